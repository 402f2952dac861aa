// `crosschain`: one request per sub-command; every printed value comes from
// the node's answer (a missing or mistyped member prints its fallback).
#include <string>
#include <vector>

#include "cli/answer_lines.hpp"
#include "cli/commands/crosschain/crosschain.hpp"
#include "cli/frame.hpp"
#include "cli/output.hpp"
#include "cli/readers.hpp"

namespace velkor::cli::crosschain {

namespace {

using Kind = frame::Labelled::Kind;

// The four limits, each the typed text or null.
template <class Record>
frame::Params& add_limits(frame::Params& params, const Record& c) {
    // All four keys are in the request even when nothing was typed: with only --daily-mint-limit
    // 500, that key holds "500" and the other three are null. The same Params object is returned,
    // so the result can go straight into a call.
    return params.add_or_null("max_mint_per_tx", c.max_mint_per_tx)
        .add_or_null("max_burn_per_tx", c.max_burn_per_tx)
        .add_or_null("daily_mint_limit", c.daily_mint_limit)
        .add_or_null("daily_burn_limit", c.daily_burn_limit);
}

// A daily limit cell: the node's text, else unlimited.
std::string limit_cell(const ordered_json& bridge, std::string_view key) {
    // Only an absent text turns into "unlimited"; a limit of "0" prints as 0.
    return json_member_text(bridge, key).value_or("unlimited");
}

// Collects all rows before printing, since print_table takes the table as a whole. The
// per-transaction limits are not among its columns.
void print_bridges(const ordered_json& answer) {
    const ordered_json* bridges = json_member(answer, "bridges");
    // A missing or mistyped list prints nothing here, whereas an empty array gets a notice of its
    // own.
    if (bridges == nullptr || !bridges->is_array()) return;
    if (bridges->empty()) return print_info("No bridges authorized.");
    std::vector<std::vector<std::string>> rows;
    for (const ordered_json& b : *bridges) {
        // Kept as an optional so that an unknown state prints "?" and is not mistaken for "no".
        const auto enabled = json_member_bool(b, "enabled");
        rows.push_back({text_or(b, "address"), text_or(b, "name"), enabled ? (*enabled ? "yes" : "no") : "?",
                        limit_cell(b, "daily_mint_limit"), limit_cell(b, "daily_burn_limit")});
    }
    // The titles must match the cells pushed above in number and order, five of each.
    print_table({"Address", "Name", "Enabled", "Daily Mint Limit", "Daily Burn Limit"}, rows);
}

}  // namespace

// The recipient and amount are optional expectations, so they go as null when not typed; the other
// four values are always text.
frame::Call call_of(const CrosschainMintCmd& c) {
    return {.method = "velkor_crosschainMint",
            .params = frame::Params()
                          .add("bridge", c.bridge)
                          .add("adapter", c.adapter)
                          .add("source_chain", c.source_chain)
                          .add("payload", c.payload)
                          .add_or_null("to", c.to)
                          .add_or_null("amount", c.amount),
            .header = "Cross-Chain Mint (ERC-7802)",
            .spinner = "Minting tokens...",
            .print = [](const ordered_json& answer) {
                print_success("Cross-chain mint successful!");
                // Each entry gives the answer's key, the label, the kind of value and the
                // fallback. A missing nonce prints as 0, and the other members fall back to an
                // empty text.
                print_answer_lines(answer, {{"nonce", "Nonce", Kind::Unsigned, "0"},
                                            {"to", "To", Kind::Text, ""},
                                            {"amount", "Amount", Kind::Text, ""},
                                            {"bridge", "Bridge", Kind::Text, ""},
                                            {"source_chain", "Source Chain", Kind::Text, ""},
                                            {"message_hash", "Message Hash", Kind::Text, ""}});
            }};
}

// All four values are required, so no null is ever sent, unlike the mint.
frame::Call call_of(const CrosschainBurnCmd& c) {
    return {.method = "velkor_crosschainBurn",
            .params = frame::Params()
                          .add("bridge", c.bridge)
                          .add("from", c.from)
                          .add("amount", c.amount)
                          .add("destination", c.destination),
            .header = "Cross-Chain Burn (ERC-7802)",
            .spinner = "Burning tokens...",
            .print = [](const ordered_json& answer) {
                print_success("Cross-chain burn successful!");
                // The destination is sent but is not among the lines printed back.
                print_answer_lines(answer, {{"nonce", "Nonce", Kind::Unsigned, "0"},
                                            {"from", "From", Kind::Text, ""},
                                            {"amount", "Amount", Kind::Text, ""},
                                            {"bridge", "Bridge", Kind::Text, ""}});
            }};
}

frame::Call call_of(const AuthorizeBridgeCmd& c) {
    // A named object is needed because add_limits takes a non-const reference, which a bare
    // temporary cannot bind to.
    frame::Params params;
    params.add("bridge", c.bridge).add("name", c.name);
    return {.method = "velkor_authorizeBridge",
            .params = add_limits(params, c),
            .header = "Authorize Bridge (ERC-7802)",
            .spinner = "Authorizing bridge...",
            .print = [](const ordered_json& answer) {
                print_success("Bridge authorized!");
                // If the answer has no status, the line reads "authorized".
                print_answer_lines(answer, {{"bridge", "Bridge", Kind::Text, ""},
                                            {"name", "Name", Kind::Text, ""},
                                            {"status", "Status", Kind::Text, "authorized"}});
            }};
}

// The bridge address alone identifies the authorization to revoke; no limits are sent.
frame::Call call_of(const RevokeBridgeCmd& c) {
    return {.method = "velkor_revokeBridge",
            .params = frame::Params().add("bridge", c.bridge),
            .header = "Revoke Bridge Authorization",
            .spinner = "Revoking...",
            .print = [](const ordered_json& answer) {
                print_success("Bridge authorization revoked!");
                print_answer_lines(answer, {{"bridge", "Bridge", Kind::Text, ""}});
                // This status is fixed text, not read from the answer, so it prints the same
                // whatever status the node returns.
                print_field("Status", "revoked");
            }};
}

// The record is unnamed because it holds nothing but the endpoint; no params are set either.
frame::Call call_of(const ListBridgesCmd&) {
    return {.method = "velkor_listAuthorizedBridges",
            .header = "Authorized Bridges (ERC-7802)",
            .spinner = "Loading bridges...",
            .print = print_bridges};
}

// Shares add_limits with the authorize command, so both send the same four limit keys; only the
// name is missing here. A limit left out goes as null and not as its previous value, which this
// code does not look up.
frame::Call call_of(const UpdateLimitsCmd& c) {
    frame::Params params;
    params.add("bridge", c.bridge);
    return {.method = "velkor_updateBridgeLimits",
            .params = add_limits(params, c),
            .header = "Update Bridge Limits",
            .spinner = "Updating limits...",
            .print = [](const ordered_json& answer) {
                print_success("Bridge limits updated!");
                // The status falls back to "updated", and the new limits themselves are not
                // echoed.
                print_answer_lines(answer, {{"bridge", "Bridge", Kind::Text, ""},
                                            {"status", "Status", Kind::Text, "updated"}});
            }};
}

// Every alternative of the command has a call_of overload above, so no sub-command needs steps of
// its own before its request.
void run_crosschain(const CrosschainCommand& command) { frame::run_calls(command); }

}  // namespace velkor::cli::crosschain
