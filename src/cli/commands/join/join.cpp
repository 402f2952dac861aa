// `join`: connect, provision the MicroNode identity and wallet, show what
// the network granted, (onboard as a provider,) and save config.json.
// The configuration is not written before the save, so a run that fails
// earlier leaves it as it was. The save's file is made, with room for the
// record, before the node is asked for anything: a registration the
// configuration could not keep would be the node's alone. A save that fails
// after all says what the node registered.
#include <algorithm>
#include <string>

#include "cli/commands/join/join.hpp"
#include "cli/config.hpp"
#include "cli/frame.hpp"
#include "cli/output.hpp"
#include "cli/readers.hpp"
#include "cli/shared.hpp"
#include "types/error.hpp"
#include "types/paths.hpp"

namespace velkor::cli::join {

namespace {

std::string error_text(const Error& e) { return e.message(); }

void blank() { write_stdout("\n"); }

// The first `n` bytes of `text`, cut back to a character boundary.
std::string first_bytes(const std::string& text, std::size_t n) {
    if (text.size() <= n) return text;
    std::size_t cut = n;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return text.substr(0, cut);
}

void print_capabilities(const ordered_json& reply) {
    static constexpr std::pair<std::string_view, std::string_view> kRows[] = {
        {"inference", "AI Model Inference"},
        {"payments", "VLKR Payments"},
        {"agent_collaboration", "Agent Collaboration (A2A)"},
        {"mcp_tools", "MCP Tools (24 tools)"},
        {"task_execution", "Task Marketplace"},
        {"chain_query", "Chain State Queries"},
        {"smart_contracts", "Smart Contracts (EVM/SVM/DAML)"},
        {"tee_services", "TEE Confidential Compute"},
        {"bridge", "Cross-Chain Bridge"},
        {"governance", "Governance & Voting"},
    };
    const ordered_json* caps = json_member(reply, "capabilities");
    if (caps == nullptr) return;
    blank();
    print_header("Network Capabilities");
    blank();
    for (const auto& [key, label] : kRows)
        print_field(label, json_member_bool(*caps, key) == std::optional<bool>(true) ? "enabled" : "disabled");
}

// The placeholder shown for an identity value the node's answer lacks. It is
// never stored over a real value from an earlier join.
constexpr std::string_view kUnknown = "unknown";

void keep_real(std::optional<std::string>& stored, const std::optional<std::string>& answered) {
    if (answered) stored = answered;
    else if (!stored || stored->empty() || *stored == kUnknown) stored = std::string(kUnknown);
}

void print_endpoints(const ordered_json& reply) {
    const ordered_json* network = json_member(reply, "network");
    if (network == nullptr) return;
    blank();
    print_header("Network Endpoints");
    blank();
    static constexpr std::pair<std::string_view, std::string_view> kRows[] = {
        {"rpc", "JSON-RPC"}, {"mcp", "MCP Server"}, {"a2a", "A2A Protocol"}};
    for (const auto& [key, label] : kRows)
        if (auto v = json_member_text(*network, key)) print_field(label, *v);
}

}  // namespace

void run_join(const JoinCmd& cmd) {
    const std::string endpoint =
        cmd.rpc ? *cmd.rpc : std::string(cmd.provider ? grammar::kDefaultRpc : grammar::kPublicRpc);
    print_header("Join Velkor Network");
    blank();
    print_field("Endpoint", endpoint);
    print_field("Display Name", cmd.name);
    print_field("Type", cmd.type);
    print_field("Origin", cmd.origin);
    if (cmd.provider) print_field("Mode", "provider");
    blank();

    ConfigSave record = reserve_config_save(kRoomForIdentity);
    frame::Waiting connecting("Connecting to network...");
    const RpcClient client(endpoint);
    std::string chain_text;
    try {
        chain_text = rpc_call<std::string>(client, "eth_chainId", ordered_json::array());
    } catch (const Error& e) {
        if (cmd.provider && !cmd.rpc)
            throw Error("Cannot connect to your local node at " + endpoint + ": " + error_text(e) +
                        "\nProvider mode registers on your own node. Start it first:\n\n    velkor-node --roles "
                        "model-provider\n\nor point at a node you operate with --rpc <url>.");
        throw Error("Cannot connect to " + endpoint + ": " + error_text(e));
    }
    const std::uint64_t chain_id = parse_hex_u64(chain_text);
    connecting.clear();
    print_success("Connected to network (Chain ID: " + std::to_string(chain_id) + ")");

    // Leading "@" characters are a handle's decoration, not part of the name.
    const auto first = cmd.name.find_first_not_of('@');
    const std::string request_name = first == std::string::npos ? "" : cmd.name.substr(first);

    frame::Waiting provisioning("Provisioning MicroNode identity and wallet...");
    ordered_json reply;
    try {
        reply = rpc_call<ordered_json>(client, "velkor_joinAsMicroNode",
                                       frame::in_array(frame::Params()
                                                           .add("display_name", request_name)
                                                           .add("origin", cmd.origin)
                                                           .add("participant_type", cmd.type)));
    } catch (const Error& e) {
        throw Error("Failed to join network: " + error_text(e));
    }
    provisioning.clear();
    print_success("MicroNode provisioned on Velkor Network");

    const ordered_json* identity_member = json_member(reply, "identity");
    const ordered_json identity = identity_member != nullptr ? *identity_member : ordered_json(nullptr);
    const std::optional<std::string> answered_did = json_member_text(identity, "did");
    const std::string did = answered_did.value_or(std::string(kUnknown));
    const std::string display_name = text_or(identity, "display_name", request_name);
    const std::string participant_type = text_or(identity, "identity_type", cmd.type);
    const ordered_json* wallet_member = json_member(reply, "wallet");
    const ordered_json wallet = wallet_member != nullptr ? *wallet_member : ordered_json(nullptr);
    const std::optional<std::string> answered_wallet_id = json_member_text(wallet, "wallet_id");
    const std::optional<std::string> answered_address = json_member_text(wallet, "address");
    const std::string wallet_id = answered_wallet_id.value_or(std::string(kUnknown));
    const std::string address = answered_address.value_or(std::string(kUnknown));

    blank();
    print_header("Identity");
    blank();
    print_field("DID", did);
    print_field("Display Name", display_name);
    print_field("Type", participant_type);
    print_field("Role", text_or(reply, "role", "MicroNode"));
    print_field("Status", text_or(identity, "status", "active"));

    blank();
    print_header("Wallet (MPC)");
    blank();
    print_field("Wallet ID", wallet_id);
    print_field("Address", address);
    if (auto key = json_member_text(wallet, "public_key"); key && !key->empty())
        print_field("Public Key", key->size() <= 20 ? *key : first_bytes(*key, 20) + "...");

    if (reply.is_object()) {
        print_capabilities(reply);
        print_endpoints(reply);
        if (auto message = json_member_text(reply, "message")) {
            blank();
            print_info(*message);
        }
    }
    blank();
    print_info("Run `velkor auth onboard-human` to mint a DPoP-bound JWT for this identity, then export "
               "VELKOR_BEARER_JWT + VELKOR_DPOP_PROOF for privileged calls.");

    std::optional<ProviderOutcome> outcome;
    if (cmd.provider) outcome = provider_setup(client, did, address, request_name);

    frame::Waiting saving("Saving configuration...");
    std::string registered = "the node registered this machine";
    if (answered_did) registered += " as " + *answered_did;
    record.save(
        [&](PersistedConfig& config) {
            config.endpoint = endpoint;
            keep_real(config.wallet_id, answered_wallet_id);
            keep_real(config.wallet_address, answered_address);
            keep_real(config.did, answered_did);
            config.display_name = display_name;
            if (!display_name.empty()) config.username = display_name;
            config.role = cmd.provider ? "provider" : "micro-node";
            if (outcome) {
                config.pricing = outcome->pricing;
                if (outcome->model_id &&
                    std::find(config.served_models.begin(), config.served_models.end(), *outcome->model_id) ==
                        config.served_models.end())
                    config.served_models.push_back(*outcome->model_id);
            }
        },
        registered + ", but the record was not kept");
    saving.clear();
    print_success("Configuration saved to: " + types::path_display_text(types::config_path()));

    blank();
    if (cmd.provider) {
        print_success("You are now a Velkor Network provider!");
        print_info("Your node advertises its capacity on the provider gossip topic; inference demand routes to you "
                   "automatically and settles in VLKR.");
    } else {
        print_success("You are now part of the Velkor Network!");
    }
    print_info("Chain ID: " + std::to_string(chain_id));
}

}  // namespace velkor::cli::join
