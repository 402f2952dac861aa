// Menu categories on the chain side: wallet and tokens, bridge, payments,
// network and governance.
#include <fmt/format.h>

#include "cli/commands/menu/menu.hpp"
#include "cli/frame.hpp"
#include "cli/output.hpp"
#include "cli/prompt.hpp"
#include "cli/readers.hpp"
#include "cli/shared.hpp"
#include "types/encoding.hpp"

namespace velkor::cli::menu {

namespace {

using frame::in_array;
using frame::Params;

// An amount of VLKR as typed, checked exactly; asked again until it reads.
std::optional<std::string> amount_fault(const std::string& text) {
    try {
        (void)parse_amount_wei(text);
    } catch (const Error& e) {
        return e.message();
    }
    return std::nullopt;
}

// A whole number of base units; asked again until it reads.
std::optional<std::string> units_fault(const std::string& text) {
    if (read_plain_u64(text, 10)) return std::nullopt;
    return std::string("enter a whole number of base units (digits only)");
}

void send_vlkr(const RpcClient& client) {
    const std::string from = ask("From address");
    const std::string to = ask("To address");
    const std::string amount = prompt::input("Amount (VLKR)", std::nullopt, false, &amount_fault);
    const std::string wei = parse_amount_wei(amount);
    // Nothing is signed before the user has seen exactly what goes where.
    const std::string question = fmt::format("Send {} VLKR ({} wei) from {} to {}?",
                                             format_amount(types::u128_from_string(wei), 18), wei, from, to);
    if (!prompt::confirm(question, false)) {
        print_info("Transfer cancelled; nothing was sent.");
        return;
    }
    const ordered_json result = client.call("velkor_signAndSendTransaction",
                                            Params().add("from", from).add("to", to).add("value", wei));
    print_success("Transaction sent!");
    if (const auto hash = json_member_text(result, "tx_hash")) print_field("Tx Hash", *hash);
    else print_field("Result", to_compact(result));
}

void transaction_history(const RpcClient& client) {
    const std::string address = ask("Address");
    const ordered_json result =
        client.call("velkor_getTransactionHistory", Params().add("address", address).add("limit", 10));
    const ordered_json* list = json_member(result, "transactions");
    if (!list || !list->is_array()) {
        print_info("No transactions found.");
        return;
    }
    std::string lines;
    for (const ordered_json& t : *list)
        lines += fmt::format("  {} -> {}\n", first_chars(text_or(t, "hash", "?"), 18), text_or(t, "value", "0"));
    write_stdout(terminal_text(lines));
}

}  // namespace

void menu_wallet(const RpcClient& client) {
    run_category(
        client, "Wallet & Tokens",
        {{"Create wallet",
          [](const RpcClient& c) {
              const ordered_json r = c.call("velkor_createWallet", in_array("ed25519"));
              print_success("Wallet created!");
              print_field("Address", text_or(r, "address"));
              print_field("Type", text_or(r, "key_type", "ed25519"));
          }},
         {"Check balance",
          [](const RpcClient& c) {
              const std::string address = ask("Address (hex)");
              ordered_json params = ordered_json::array({address, "latest"});
              const ordered_json r = c.call("eth_getBalance", std::move(params));
              // Here a doubled "0x" prefix is tolerated: every leading one goes.
              const u128 wei =
                  read_hex_u128(r.is_string() ? r.get<std::string>() : "0x0", HexPrefix::Repeated).value_or(0);
              print_blank_line();
              print_field("Balance", format_vlkr(wei));
          }},
         {"Send VLKR", &send_vlkr},
         {"Request faucet tokens",
          [](const RpcClient& c) {
              const std::string address = ask("Address");
              const ordered_json r = c.call("velkor_faucet", Params().add("address", address));
              print_success("Faucet transaction submitted");
              if (const auto wei = read_amount_wei(r)) print_field("Amount", format_vlkr(*wei));
              if (const auto hash = json_member_text(r, "tx_hash")) print_field("Transaction", *hash);
          }},
         {"List accounts",
          [](const RpcClient& c) {
              const ordered_json list(c.call_list("velkor_listAccounts", ordered_json::array()));
              print_pairs(list, "address", "balance", "No accounts found.");
          }},
         {"Transaction history", &transaction_history}});
}

void menu_bridge(const RpcClient& client) {
    constexpr std::string_view kHint = "Use the full CLI for this operation: velkor bridge execute/status/routes";
    run_category(client, "Bridge & Cross-Chain",
                 {{"Get bridge quote",
                   [](const RpcClient& c) {
                       Params p;
                       p.add("from_chain", ask("From chain")).add("to_chain", ask("To chain"));
                       p.add("token", ask("Token")).add("amount", ask("Amount"));
                       const ordered_json r = c.call("velkor_bridgeQuote", p);
                       print_field("Estimated Output", text_or(r, "estimated_output", "N/A"));
                       print_field("Fee", text_or(r, "fee", "N/A"));
                   }},
                  hint("Execute bridge transfer", kHint), hint("Check transfer status", kHint),
                  hint("List bridge routes", kHint)});
}

void menu_payments(const RpcClient& client) {
    run_category(
        client, "Payments & Settlement",
        {{"Create payment challenge",
          [](const RpcClient& c) {
              const std::string resource = ask("Resource URI");
              const std::string amount = prompt::input("Amount", std::nullopt, false, &units_fault);
              const ordered_json r = c.call("velkor_createPaymentChallenge",
                                            Params()
                                                .add("resource", resource)
                                                .add("amount", *read_plain_u64(amount, 10))
                                                .add("asset", "USDC")
                                                .add("protocol", "mpp")
                                                .in_array());
              print_success("Challenge created!");
              print_field("Challenge ID", text_or(r, "challenge_id"));
          }},
         {"Pay for a resource",
          [](const RpcClient& c) {
              const std::string url = ask("Resource URL");
              const ordered_json r = c.call("velkor_payMpp", Params().add("url", url).in_array());
              print_success("Payment successful!");
              print_field("Receipt", text_or(r, "receipt_id"));
          }},
         {"List payment sessions",
          [](const RpcClient& c) {
              const ordered_json list(c.call_list("velkor_listPaymentSessions", in_array(ordered_json::object())));
              print_pairs(list, "session_id", "status", "No sessions.");
          }},
         {"Payment gateway info", [](const RpcClient& c) {
              const ordered_json r = c.call("velkor_paymentGatewayInfo", ordered_json::array());
              print_field("Status", text_or(r, "status", "active"));
              print_info("Protocols: MPP, x402, Direct");
          }}});
}

void menu_network(const RpcClient& client) {
    run_category(
        client, "Network & Governance",
        {{"Node status",
          [](const RpcClient& c) {
              const ordered_json r = c.call("velkor_nodeInfo", ordered_json::array());
              print_success("Node is running");
              using K = frame::Labelled::Kind;
              frame::print_labelled(r, {{"role", "Role"},
                                        {"version", "Version"},
                                        {"block_height", "Block", K::Unsigned},
                                        {"peer_count", "Peers", K::Unsigned}});
          }},
         {"Network info",
          [](const RpcClient& c) {
              const std::string block = c.call_text("eth_blockNumber", ordered_json::array());
              // The chain id is one item of the readout: when the node does not
              // give it, it shows as unavailable rather than as a made-up value.
              std::string chain_id = "unavailable";
              try {
                  chain_id = std::to_string(parse_hex_u64(c.call_text("eth_chainId", ordered_json::array())));
              } catch (const Error&) {
              }
              print_field("Block", std::to_string(parse_hex_u64(block)));
              print_field("Chain ID", chain_id);
          }},
         {"List proposals",
          [](const RpcClient& c) {
              const ordered_json list(c.call_list("velkor_listProposals", in_array(ordered_json::object())));
              print_pairs(list, "title", "status", "No proposals.");
          }},
         hint("Staking info", "Use the full CLI: velkor stake deposit/info"),
         {"Peer count", [](const RpcClient& c) {
              const std::string count = c.call_text("net_peerCount", ordered_json::array());
              print_field("Peer Count", std::to_string(parse_hex_u64(count)));
          }}});
}

}  // namespace velkor::cli::menu
