// The wizard's "join the public network" path: names, reachability, who
// operates the machine, roles, identity and wallet (the join, or an
// autonomous registration against the hardware root), how provided
// resources are offered, the configuration, the on-chain machine name, and
// either a validator's preparation or how to start the node.
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "cli/commands/join/join.hpp"
#include "cli/commands/node_alias/node_alias.hpp"
#include "cli/commands/setup/choices.hpp"
#include "cli/commands/setup/config_writer.hpp"
#include "cli/commands/setup/presentation.hpp"
#include "cli/commands/setup/provision.hpp"
#include "cli/commands/setup/setup.hpp"
#include "cli/config.hpp"
#include "cli/frame.hpp"
#include "cli/readers.hpp"
#include "cli/rpc.hpp"
#include "cli/shared.hpp"
#include "keygen/storage.hpp"
#include "keygen/validator.hpp"
#include "types/encoding.hpp"
#include "types/error.hpp"
#include "types/paths.hpp"
#include "types/roles.hpp"

namespace velkor::cli::setup {

namespace fs = std::filesystem;

namespace {

bool has_provider_role(const types::NodeRoleSet& roles) {
    using R = types::NodeRole;
    for (R r : {R::Tee, R::Ai, R::Compute, R::Storage, R::Database, R::Cloud})
        if (roles.contains(r)) return true;
    return false;
}

bool choose_public(const SetupCmd& cmd, bool interactive) {
    if (cmd.visibility) return *cmd.visibility == "public";
    return prompt_select(interactive, "How should this node be reachable?",
                         {"Private — reachable on your local network only",
                          "Public — also reachable from the internet by machine name"},
                         0) == 1;
}

bool choose_autonomous(const SetupCmd& cmd, bool interactive, const HardwareProfile& hardware) {
    const SecureStorageProbe probe = probe_secure_key_storage(hardware);
    if (cmd.operator_) {
        if (*cmd.operator_ != "autonomous") return false;
        if (!probe.usable)
            throw Error("--operator autonomous is not available on this machine: " + probe.reason);
        return true;
    }
    if (!probe.usable) {
        print_step_note("Autonomous operation unavailable — " + probe.reason);
        return false;
    }
    return prompt_select(interactive, "Who operates this machine?",
                         {"I operate this machine — my passkey controls it",
                          "Autonomous — the machine answers for itself via its TPM or Secure Enclave"},
                         0) == 1;
}

// The machine registers itself against its hardware root. The DID it is
// given is kept in the data root's config.json, where the claim of the
// machine name and every later run look for it.
void register_autonomous(const SetupCmd& cmd, const std::string& display_name) {
    print_step_note("Registering this machine against its hardware root...");
    ConfigSave record = reserve_config_save(kRoomForIdentity);  // the DID is kept only there
    const RpcClient client(rpc_or_public_endpoint(cmd.rpc));
    frame::Waiting anchoring("Anchoring machine identity...");
    ordered_json result;
    try {
        result = rpc_call<ordered_json>(client, "velkor_registerIdentity",
                                        frame::Params().add("identity_type", "autonomous").add("display_name", display_name));
    } catch (const Error& e) {
        throw Error("autonomous registration failed: " + e.message() +
                    "\nThe machine must present an attestable hardware root; re-run with --operator self to use a "
                    "passkey instead.");
    }
    anchoring.clear();
    const ordered_json* identity = json_member(result, "identity");
    const auto did = identity != nullptr && identity->is_object() ? json_member_text(*identity, "did") : std::nullopt;
    if (!did) return;
    print_step_field("Machine DID", *did);
    record.save([&](PersistedConfig& config) { config.did = *did; },
                "the node registered this machine as " + *did + ", but the record was not kept");
}

void claim_machine_name(const SetupCmd& cmd, const std::string& machine_name) {
    print_step("Public name");
    const PersistedConfig config = load_cli_config();
    try {
        if (!config.wallet_address)
            throw Error("no wallet address on this machine yet — identity setup must complete first");
        node_alias::AliasClaimCmd claim;
        claim.name = machine_name;
        claim.from = *config.wallet_address;
        claim.did = config.did;
        claim.rpc = config.endpoint ? *config.endpoint : rpc_or_public_endpoint(cmd.rpc);
        node_alias::claim_node_alias(claim);
        print_step_done("Claimed `" + machine_name + "` on-chain");
        print_step_note("Ownership is settled by block order, so no operator can take it.");
    } catch (const Error& e) {
        print_step_warning("Could not claim `" + machine_name + "`: " + e.message());
        print_step_note("Retry later with: velkor node alias claim " + machine_name);
    }
    print_bar();
}

// A validator's data directory takes its keys and the node's unit, and the
// data root its record, after the wizard's calls: all are settled before
// the first, so that a folder that cannot hold them refuses before the node
// is asked anything.
struct ValidatorFolder {
    fs::path data_dir;
    NodeServiceUnit unit;
    ConfigSave record;  // the data root's
};

ValidatorFolder settle_validator_folder(const SetupCmd& cmd, bool interactive) {
    const fs::path data_dir =
        cmd.data_dir ? expand_tilde(*cmd.data_dir)
                     : expand_tilde_owned(prompt_input(interactive, "Node data directory",
                                                       types::path_display_text(types::instance_dir("default"))));
    NodeServiceUnit unit(data_dir, std::nullopt, std::nullopt, "validator");
    return {data_dir, std::move(unit), reserve_config_save(kRoomForIdentity)};
}

void prepare_validator(ValidatorFolder folder, const std::string& display_name) {
    print_step("Validator setup");
    const fs::path& data_dir = folder.data_dir;
    const keygen::ValidatorKeys keys = ensure_validator_keys(data_dir);
    const keygen::ValidatorPublicKeys public_keys = keygen::validator_public_keys(keys);
    const std::string peer_id = local_peer_id(data_dir);
    const std::string shown_dir = types::path_display_text(data_dir);
    print_bar();
    print_step_field("Data directory", shown_dir);
    print_step_field("Validator pubkey", "0x" + types::hex_encode(public_keys.public_key));
    print_step_field("Peer id", peer_id);
    const fs::path unit = folder.unit.write();

    print_step("Next steps");
    print_step_note("1. Start your validator (bootstrap discovery is automatic):");
    print_command_block({"velkor-node --roles validator --data-dir " + shown_dir});
    print_step_note("2. Fund and bond stake — validators join the active set through");
    print_step_note("   stake admission at the next epoch:");
    print_command_block({"velkor faucet             # testnet VLKR", "velkor stake deposit 10000"});
    print_step_note("3. Optional: run the node as a service.");
    print_step_note("   A unit file was written to " + types::path_display_text(unit));

    folder.record.save([&](PersistedConfig& config) {
        config.endpoint = std::string(grammar::kDefaultRpc);
        config.display_name = display_name;
        config.role = "validator";
    });
    print_setup_outro("Setup complete — configuration saved");
}

}  // namespace

void setup_network_path(const SetupCmd& cmd, bool interactive, const HardwareProfile& hardware) {
    // The wizard's own record is saved after its calls: the folder it goes
    // to (--data-dir, or the data root) is proved before the first
    // question. Its saves come one after the other (the join's, the
    // autonomous registration's, this one, the validator's), each holding
    // the lock for its own step alone, also where they share a folder.
    ConfigSave record = reserve_setup_config(cmd);
    const std::string display_name = cmd.name ? *cmd.name : prompt_input(interactive, "Display name", "Velkor User");

    print_step("Machine name");
    print_step_note("A short name for this machine, used to address it on the network.");
    const std::string machine_name = choose_machine_name(cmd, interactive);
    print_step_field("Machine", machine_name);
    print_bar();

    print_step("Reachability");
    const bool is_public = choose_public(cmd, interactive);
    if (is_public) {
        print_step_field("Reachable", "Public + local network");
        print_step_note("The machine name is claimed on-chain, so no node operator can take it from you.");
    } else {
        print_step_field("Reachable", "Local network only");
        print_step_note("No public name is claimed. You can turn this on later.");
    }
    print_bar();

    print_step("Operator");
    const bool autonomous = choose_autonomous(cmd, interactive, hardware);
    print_step_field("Operator", autonomous ? "Autonomous (hardware-rooted)" : "You (passkey)");
    keygen::set_operator_autonomous(autonomous);
    print_bar();

    print_step("Roles");
    const types::NodeRoleSet roles = choose_node_roles(cmd, interactive, hardware);
    print_step_field("Serving", types::format_node_roles(roles));
    std::optional<ValidatorFolder> validator;
    if (roles.contains(types::NodeRole::Validator)) validator = settle_validator_folder(cmd, interactive);
    print_bar();

    print_step("Identity and wallet");
    if (autonomous) {
        if (cmd.data_dir) print_step_note("Scoped --data-dir run: skipping on-chain autonomous identity registration.");
        else register_autonomous(cmd, display_name);
    } else {
        join::JoinCmd join_cmd;
        join_cmd.rpc = cmd.rpc;
        join_cmd.name = display_name;
        join_cmd.origin = "cli";
        join_cmd.type = "human";
        join_cmd.provider = has_provider_role(roles);
        join::run_join(join_cmd);
    }
    print_step_done("Identity and wallet ready");
    print_bar();

    std::vector<std::string> offer_modes;
    if (has_provider_role(roles)) {
        print_step("Access");
        offer_modes = choose_offer_modes(cmd, interactive);
        std::string joined;
        for (const auto& m : offer_modes) joined += (joined.empty() ? "" : ", ") + m;
        print_step_field("Offered as", joined);
        print_bar();
    }

    write_setup_config(std::move(record), cmd, display_name, machine_name, is_public, autonomous, roles, offer_modes);

    if (is_public) claim_machine_name(cmd, machine_name);

    if (validator) {
        prepare_validator(std::move(*validator), display_name);
        return;
    }
    print_step("Next steps");
    print_step_note("Start the node with:");
    print_command_block({"velkor node start --roles " + types::format_node_roles(roles)});
    if (is_public) {
        print_step_note("Then point the name at it — the node signs its own consent, so a name");
        print_step_note("cannot be bound to a machine its operator does not control:");
        print_command_block({"velkor node alias bind " + machine_name});
    }
    print_setup_outro("Setup complete");
}

}  // namespace velkor::cli::setup
