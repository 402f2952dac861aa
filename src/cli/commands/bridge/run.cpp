// `bridge`: one request per sub-command, the answer printed as field lines
// or a table. Members of the answer count only with the kind they are read
// as; otherwise the line's fallback is shown or the line is left out.
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "cli/commands/bridge/bridge.hpp"
#include "cli/frame.hpp"
#include "cli/json.hpp"
#include "cli/output.hpp"
#include "cli/readers.hpp"

namespace velkor::cli::bridge {

namespace {

// A field line valued with the answer's text member, or the fallback.
struct TextLine {
    // None of the three views owns its text, so the literals and record strings behind a list must
    // stay alive until print_text_lines returns.
    std::string_view label;
    std::string_view key;
    // Where the request already settles the value this is what the user typed, as with the chains
    // of a quote. Where only the node can tell, it is a fixed word such as "pending", or an empty
    // text.
    std::string_view fallback;
};

void print_text_lines(const ordered_json& answer, std::initializer_list<TextLine> lines) {
    // Every entry leads to one print_field call in list order, found or not. A line that should
    // vanish when the answer lacks its member belongs in frame::print_text_fields instead.
    for (const TextLine& l : lines) print_field(l.label, text_or(answer, l.key, l.fallback));
}

// The string elements of an array joined with ", ", a string as it is,
// anything else empty.
std::string supported_tokens_cell(const ordered_json& route) {
    const ordered_json* tokens = json_member(route, "supported_tokens");
    if (tokens == nullptr) return {};
    if (tokens->is_string()) return tokens->get<std::string>();
    // Numbers, objects and null end here as an empty cell, so an odd route still gets its row.
    if (!tokens->is_array()) return {};
    std::string cell;
    for (const ordered_json& t : *tokens) {
        // Skipping happens before the separator is written, so ["ETH", 5, "USDC"] becomes "ETH,
        // USDC" with no gap for the number. The separator depends on the text gathered so far and
        // not on the position, which also covers a list whose first element was skipped.
        if (!t.is_string()) continue;
        if (!cell.empty()) cell += ", ";
        cell += t.get<std::string>();
    }
    return cell;
}

// The adapter's chain count, else the length of its chain list, else empty.
std::string chains_cell(const ordered_json& adapter) {
    // The count wins over the list even if the two disagree: a count of 12 beside a list of 3
    // shows "12".
    if (auto count = json_member_unsigned_text(adapter, "supported_chains_count")) return *count;
    const ordered_json* chains = json_member(adapter, "supported_chains");
    // An empty list shows "0", while a missing one leaves the cell empty.
    if (chains != nullptr && chains->is_array()) return std::to_string(chains->size());
    return {};
}

// The movement a quote, transfer or hooked order is about, as the params
// begin: source and destination chain, token and amount, all as typed.
template <class Record>
frame::Params movement_params(const Record& c) {
    // Any record with these four members fits. The object is returned by value, so each caller can
    // chain its own members behind the amount.
    frame::Params params;
    params.add("from_chain", c.from_chain).add("to_chain", c.to_chain).add("token", c.token).add("amount", c.amount);
    return params;
}

void print_routes(const ordered_json& answer) {
    const ordered_json* routes = json_member(answer, "routes");
    // A missing or wrong-kind list and an empty list get different messages, and both return
    // before the table, which therefore has at least one row.
    if (routes == nullptr || !routes->is_array()) return print_info("No routes found.");
    if (routes->empty()) return print_info("No routes available between the specified chains.");
    // Only position ties a cell to its heading, so a new column has to be added at the same place
    // in the row and in the print_table call.
    std::vector<std::vector<std::string>> rows;
    for (const ordered_json& r : *routes)
        rows.push_back({text_or(r, "protocol"), text_or(r, "estimated_fee", "N/A"),
                        text_or(r, "estimated_time", "N/A"), supported_tokens_cell(r)});
    print_table({"Protocol", "Est. Fee", "Est. Time", "Supported Tokens"}, rows);
}

void print_adapters(const ordered_json& answer) {
    const ordered_json* adapters = json_member(answer, "adapters");
    // The same split as for routes: no usable list is told apart from a list the node sent empty.
    if (adapters == nullptr || !adapters->is_array()) return print_info("No adapters found.");
    if (adapters->empty()) return print_info("No bridge adapters registered.");
    std::vector<std::vector<std::string>> rows;
    for (const ordered_json& a : *adapters)
        rows.push_back({text_or(a, "name"), text_or(a, "protocol"), chains_cell(a), text_or(a, "status", "unknown")});
    print_table({"Name", "Protocol", "Chains", "Status"}, rows);
}

}  // namespace

frame::Call call_of(const BridgeQuoteCmd& c) {
    // The print function below refers to the command instead of copying it, so the record must
    // outlive the returned call.
    return {.method = "velkor_bridgeQuote",
            .params = movement_params(c).add_opt("protocol", c.protocol),
            .header = "Bridge Quote",
            .spinner = "Fetching quote...",
            .print = [&c](const ordered_json& answer) {
                // The four movement lines fall back to the typed values, so they are filled even
                // when the node does not echo them; the later ones have fixed fallbacks, as only
                // the node can work them out.
                print_text_lines(answer, {{"From Chain", "from_chain", c.from_chain},
                                          {"To Chain", "to_chain", c.to_chain},
                                          {"Token", "token", c.token},
                                          {"Amount In", "amount_in", c.amount},
                                          {"Estimated Output", "estimated_output", "N/A"},
                                          {"Fee", "fee", "N/A"},
                                          {"Estimated Time", "estimated_time", "N/A"},
                                          {"Protocol", "protocol", "auto"}});
                // These two have no fallback and appear only when the node sends them as text.
                frame::print_text_fields(answer, {{"Route", "route"}, {"Expires At", "expires_at"}});
            }};
}

frame::Call call_of(const BridgeExecuteCmd& c) {
    return {.method = "velkor_bridgeTokens",
            .params = movement_params(c)
                          .add("sender", c.sender)
                          .add("recipient", c.recipient)
                          .add_opt("protocol", c.protocol),
            .header = "Execute Bridge Transfer",
            .spinner = "Submitting bridge transfer...",
            .print = [](const ordered_json& answer) {
                // Nothing in the answer is checked for this line; an answer without the members
                // below still prints it, followed by the fallbacks.
                print_success("Bridge transfer submitted!");
                // All fallbacks are literals, so this print function captures nothing and needs no
                // living record, unlike the one for a quote.
                print_text_lines(answer, {{"Transfer ID", "transfer_id", "unknown"},
                                          {"Tx Hash", "tx_hash", "pending"},
                                          {"Protocol", "protocol", ""},
                                          {"Fee", "fee", "N/A"},
                                          {"Estimated Arrival", "estimated_arrival", "N/A"},
                                          {"Status", "status", "Pending"}});
            }};
}

frame::Call call_of(const BridgeStatusCmd& c) {
    return {.method = "velkor_bridgeStatus",
            .params = frame::Params().add("transfer_id", c.transfer_id).add_opt("protocol", c.protocol),
            .header = "Bridge Transfer Status",
            .spinner = "Querying status...",
            .print = [&c](const ordered_json& answer) {
                // The id falls back to the one asked for. Protocol, chains, token and amount fall
                // back to an empty text, because the command knows only the id and perhaps the
                // protocol.
                print_text_lines(answer, {{"Transfer ID", "transfer_id", c.transfer_id},
                                          {"Status", "status", "Unknown"},
                                          {"Protocol", "protocol", ""},
                                          {"Source Chain", "source_chain", ""},
                                          {"Dest Chain", "dest_chain", ""},
                                          {"Token", "token", ""},
                                          {"Amount", "amount", ""}});
                // Transactions and times may not exist yet for a transfer under way, so they are
                // left out instead of shown with a placeholder.
                frame::print_text_fields(answer, {{"Source Tx", "source_tx_hash"},
                                                  {"Dest Tx", "dest_tx_hash"},
                                                  {"Created At", "created_at"},
                                                  {"Completed At", "completed_at"}});
            }};
}

frame::Call call_of(const BridgeRoutesCmd& c) {
    // Printing needs nothing from the command here, so the plain function print_routes serves
    // without a lambda.
    return {.method = "velkor_bridgeRoutes",
            .params = frame::Params()
                          .add("from_chain", c.from_chain)
                          .add("to_chain", c.to_chain)
                          .add_opt("token", c.token),
            .header = "Bridge Routes",
            .spinner = "Loading routes...",
            .print = print_routes};
}

frame::Call call_of(const BridgeAdaptersCmd&) {
    // The record holds nothing the request needs, so the params member keeps its default.
    return {.method = "velkor_listBridgeAdapters",
            .header = "Bridge Adapters",
            .spinner = "Loading adapters...",
            .print = print_adapters};
}

frame::Call call_of(const BridgeHookCmd& c) {
    return {.method = "velkor_bridgeWithHook",
            .params = movement_params(c)
                          .add("sender", c.sender)
                          .add("hook_target", c.hook_target)
                          .add("hook_calldata", c.hook_calldata)
                          .add("hook_revert_on_fail", c.hook_revert_on_fail),
            .header = "Bridge with Hook (deBridge)",
            .spinner = "Creating hooked bridge order...",
            .print = [&c](const ordered_json& answer) {
                print_success("Hooked bridge order created!");
                print_text_lines(answer, {{"Order ID", "order_id", "unknown"},
                                          {"Hook Target", "hook_target", c.hook_target}});
                // value_or steps in only when the answer holds no boolean, so a false from the
                // node overrides a typed true. Joining the two with || would lose that case.
                const bool revert = json_member_bool(answer, "hook_revert_on_fail").value_or(c.hook_revert_on_fail);
                print_field("Revert on Fail", revert ? "true" : "false");
                // Status is printed by a call of its own because the boolean line above cannot be
                // a TextLine and has to come before it.
                print_text_lines(answer, {{"Status", "status", "Pending"}});
                frame::print_text_fields(answer, {{"Tx Hash", "tx_hash"}, {"Fee", "fee"}});
            }};
}

frame::Call call_of(const BridgeAuthorizeCrosschainCmd& c) {
    return {.method = "velkor_authorizeCrosschainBridge",
            .params = frame::Params().add("transfer_id", c.transfer_id).add("authorizer", c.authorizer),
            .header = "Authorize Cross-Chain Bridge",
            .spinner = "Authorizing...",
            .print = [&c](const ordered_json& answer) {
                print_success("Bridge transfer authorized!");
                // The id is taken from the command even if the answer carries one; only the status
                // is read from the answer.
                print_field("Transfer ID", c.transfer_id);
                print_field("Status", text_or(answer, "status", "authorized"));
            }};
}

void run_bridge(const BridgeCommand& command) { frame::run_calls(command); }

}  // namespace velkor::cli::bridge
