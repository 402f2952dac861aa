/*
 * Turns parsed options into JSON-RPC parameters for the node and prints what comes back. Six of
 * the sub-commands are described by a call_of overload, which only fills a frame::Call with
 * method, parameters, captions and a print callback; run_events passes the parsed variant to
 * frame::run_calls. Following live events needs more than one request, so run_steps asks for the
 * current sequence first and then polls in a loop, moving a cursor past each event it prints. That
 * cursor and the event count are locals, so nothing carries over from one run to the next.
 */
#include "cli/commands/events/events.hpp"

#include <chrono>
#include <limits>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "cli/args.hpp"
#include "cli/commands/words.hpp"
#include "cli/frame.hpp"
#include "cli/output.hpp"
#include "cli/readers.hpp"

namespace velkor::cli::events {

// ------------------------------------------------------------------ grammar

VELKOR_ARGS(EventSubscribeCmd,
    opt<&Self::types>("types", "types").def("all")
        .help("Event types to subscribe to (comma-separated: newHeads,logs,transfers,all)"),
    opt<&Self::address>("address", "address").help("Filter by contract address (hex)"),
    opt<&Self::topic>("topic", "topic").help("Filter by topic[0] (event signature hash, hex)"),
    opt<&Self::vm>("vm", "vm").help("Filter by VM type: evm, svm, daml"),
    opt<&Self::limit>("limit", "limit").def("0").help("Maximum events to receive (0 = unlimited)"),
    opt<&Self::format>("format", "format").def("compact").help("Output format: json, compact"),
    args::rpc<&Self::rpc>().help("RPC endpoint (WebSocket will be derived)"))

VELKOR_ARGS(EventHistoryCmd,
    opt<&Self::from_block>("from_block", "from-block").help("Starting block height"),
    opt<&Self::to_block>("to_block", "to-block").help("Ending block height"),
    opt<&Self::from_sequence>("from_sequence", "from-sequence").help("Starting sequence number"),
    opt<&Self::types>("types", "types").help("Event types to filter (comma-separated)"),
    opt<&Self::limit>("limit", "limit").def("100").help("Maximum events to return"),
    args::rpc<&Self::rpc>())

VELKOR_ARGS(EventLogsCmd,
    opt<&Self::address>("address", "address").help("Contract address to filter (hex)"),
    opt<&Self::topic0>("topic0", "topic0").help("Topic[0] filter (event signature hash, hex)"),
    opt<&Self::from_block>("from_block", "from-block").help("From block"),
    opt<&Self::to_block>("to_block", "to-block").help("To block"),
    opt<&Self::limit>("limit", "limit").def("100").help("Maximum logs to return"),
    args::rpc<&Self::rpc>())

VELKOR_ARGS(RegisterWebhookCmd,
    opt<&Self::url>("url", "url").help("Webhook URL (HTTPS recommended)"),
    opt<&Self::types>("types", "types").def("all").help("Event types to filter (comma-separated, or \"all\")"),
    opt<&Self::address>("address", "address").help("Contract address to filter (hex)"),
    opt<&Self::secret>("secret", "secret").help("Secret for HMAC-SHA256 signature verification"),
    opt<&Self::owner_did>("owner_did", "owner-did").help("DID that owns this webhook. Only this DID can list or delete it"),
    opt<&Self::did_envelope>("did_envelope", "did-envelope")
        .help("Hex DID envelope proving control of --owner-did, bound to method `velkor_registerWebhook` with the URL "
              "as the params hash"),
    flag<&Self::confirmed_delivery>("confirmed_delivery", "confirmed-delivery")
        .help("Enable dual delivery (unconfirmed + confirmed)"),
    args::rpc<&Self::rpc>())

VELKOR_ARGS(ListWebhooksCmd,
    opt<&Self::owner_did>("owner_did", "owner-did").help("DID whose webhooks to list"),
    opt<&Self::did_envelope>("did_envelope", "did-envelope")
        .help("Hex DID envelope proving control of --owner-did, bound to method `velkor_listWebhooks` with the DID "
              "string as the params hash"),
    args::rpc<&Self::rpc>())

VELKOR_ARGS(DeleteWebhookCmd,
    pos<&Self::webhook_id>("webhook_id").help("Webhook ID to delete"),
    opt<&Self::did_envelope>("did_envelope", "did-envelope")
        .help("Hex DID envelope proving control of the webhook's recorded owner_did, bound to method "
              "`velkor_deleteWebhook` with the webhook id as the params hash"),
    args::rpc<&Self::rpc>())

VELKOR_ARGS(EventInfoCmd, args::rpc<&Self::rpc>())

VELKOR_SUBCOMMANDS(EventsCommand,
    {"subscribe", "Subscribe to real-time events (prints events to stdout)"},
    {"history", "Query historical events"},
    {"logs", "Get event logs (eth_getLogs compatible)"},
    {"register-webhook", "Register a webhook for event notifications"},
    {"list-webhooks", "List registered webhooks"},
    {"delete-webhook", "Delete a webhook"},
    {"info", "Show event streaming server info"})

// ------------------------------------------------------------------ helpers

namespace {

// A type list, unless it is exactly "all": every piece as typed.
void add_event_types(frame::Params& filter, std::string_view types) {
    // Only the exact word leaves the key out, and so leaves the types unfiltered. "logs,transfers"
    // gives a two-element array, while "all,logs" is not special and sends both words.
    if (types != "all") filter.add("event_types", ordered_json(split_commas(types, CommaPieces::Raw)));
}

// Builds a one-element array for filter members that take a list although the command line accepts
// a single value. Calling array() makes the result an array whatever the braces hold.
ordered_json one_text(const std::string& text) { return ordered_json::array({text}); }

// The array member `key` of an object answer, or null.
const ordered_json* array_member(const ordered_json& answer, std::string_view key) {
    // A missing member and one of another type both come back as null, so callers need one check
    // before they iterate. The pointer leads into the answer, which must outlive it.
    const ordered_json* v = json_member(answer, key);
    return v != nullptr && v->is_array() ? v : nullptr;
}

// Writes a number the way Ethereum JSON-RPC expects quantities: 0x, lowercase digits and no
// leading zeros.
std::string hex_quantity(std::uint64_t value) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    // The body runs before the test so that 0 yields "0x0" and not a bare "0x". Digits come out
    // lowest first and are put in front: 256 gives 0, then 0, then 1, hence "0x100".
    do {
        out.insert(out.begin(), digits[value & 0xF]);
        value >>= 4;
    } while (value != 0);
    return "0x" + out;
}

// Table cells and fields are strings, so this joins the lenient count reader to the conversion
// they all need.
std::string count_text(const ordered_json& object, std::string_view key) {
    return std::to_string(count_or(object, key));
}

// ------------------------------------------------------------------ subscribe

ordered_json subscription_filter(const EventSubscribeCmd& c) {
    // Options that were not given leave their key out instead of sending null or an empty list.
    frame::Params filter;
    add_event_types(filter, c.types);
    if (c.address) filter.add("addresses", one_text(*c.address));
    // Nested on purpose: the outer array is indexed by topic position and the inner one lists the
    // values accepted there, so one topic T is sent as [[T]].
    if (c.topic) filter.add("topics", ordered_json::array({one_text(*c.topic)}));
    if (c.vm) filter.add("vm_types", one_text(*c.vm));
    return filter.take();
}

// Formats one event as a main line with sequence, block and type, plus indented lines for the
// details that are present. Every line carries its own newline, so the caller writes the result
// unchanged.
std::string compact_event(const ordered_json& event) {
    // Kept optional so that an event without a block shows "-" and cannot be mistaken for one in
    // block 0.
    const auto block = json_member_u64(event, "block_height");
    std::string out = "  #" + pad_chars(std::to_string(count_or(event, "sequence")), 8) + " block=" +
                      pad_chars(block ? std::to_string(*block) : "-", 8) + " " +
                      text_or(event, "event_type", "unknown") + "\n";
    const ordered_json* details = json_member(event, "details");
    // The details vary with the event, so anything but an object is passed over and the main line
    // stands alone.
    if (details != nullptr && details->is_object()) {
        const std::string indent(11, ' ');
        // Eighteen bytes hold "0x" and the first 16 hex digits of the hash, enough to recognise it
        // while keeping the line short.
        if (auto hash = json_member_text(*details, "tx_hash")) out += indent + "tx=" + first_bytes(*hash, 18) + "\n";
        if (auto amount = json_member_text(*details, "amount")) out += indent + "amount=" + *amount + "\n";
    }
    return out;
}

}  // namespace

// Polls until the count limit is reached or a call fails; an interrupt ends
// the process where it stands. Each page that brought events is followed by
// the next poll at once; an empty one by a one-second pause.
void run_steps(const EventSubscribeCmd& c) {
    // With JSON lines standard output holds only the events; the header and
    // the notices go to standard error.
    const bool json_lines = frame::wants_json(c.format);
    // Every line that is not an event must go through this helper; written straight to standard
    // output it would break a reader that parses one JSON value per line.
    const auto notice = [json_lines](const Styled& text) {
        if (json_lines) write_stderr(text);
        else write_stdout(text);
    };
    notice(header_text("Event Subscription"));
    const RpcClient client = frame::client(c.rpc);
    // Built once before the loop, so every poll asks with the same filter.
    const ordered_json filter = subscription_filter(c);
    notice(info_line("Subscribing to events (types: " + c.types + ")..."));
    notice(info_line("Press Ctrl+C to stop"));

    // The starting point comes from the node's present sequence, which makes the loop follow new
    // events and not replay the stored history. This call must come before the first poll.
    const ordered_json status = frame::send(client, "velkor_eventStatus", ordered_json::object());
    std::uint64_t cursor = count_or(status, "current_sequence");
    std::uint64_t received = 0;
    for (;;) {
        // Asks for at most 50 events a time. A larger backlog is drained over several polls
        // without a pause, since only a page without events leads to the sleep.
        const ordered_json page = frame::send(
            client, "velkor_getEvents",
            frame::Params().add("filter", filter).add("from_sequence", cursor).add("limit", 50));
        const ordered_json* events = array_member(page, "events");
        if (events != nullptr) {
            for (const auto& event : *events) {
                ++received;
                write_stdout(json_lines ? to_compact_printable(event) + "\n" : compact_event(event));
                // The next poll starts one past the event just printed: after sequence 41 the
                // cursor is 42. Adding one to the largest 64-bit value would wrap to 0 and start
                // the stream over, hence the exception. The cursor moves before the limit check
                // and once per event, so it ends at the last event of the page.
                const std::uint64_t sequence = count_or(event, "sequence");
                // The last sequence a node can name keeps the cursor there.
                cursor = sequence == std::numeric_limits<std::uint64_t>::max() ? sequence : sequence + 1;
                // Tested after each printed event, so a limit of 3 stops in the middle of a page
                // of 50. A limit of 0 skips the test and the loop goes on.
                if (c.limit != 0 && received >= c.limit) {
                    notice(info_line("Reached limit of " + std::to_string(c.limit) + " events"));
                    return;
                }
            }
        }
        // A reply without an events array is treated like an empty page, which keeps the loop from
        // flooding the node with requests.
        if (events == nullptr || events->empty()) std::this_thread::sleep_for(std::chrono::seconds(1));
    }
}

namespace {

// ------------------------------------------------------------------ printers

void print_history(const ordered_json& answer) {
    // Prints the page as a table and then the cursor for the next one. An answer that is not an
    // object prints nothing.
    if (!answer.is_object()) return;
    if (const ordered_json* events = array_member(answer, "events")) {
        if (events->empty()) {
            print_info("No events found.");
        } else {
            print_info("Found " + std::to_string(events->size()) + " events");
            std::vector<std::vector<std::string>> rows;
            for (const auto& e : *events) {
                const auto block = json_member_u64(e, "block_height");
                rows.push_back({count_text(e, "sequence"), block ? std::to_string(*block) : "-",
                                text_or(e, "event_type"), text_or(e, "summary")});
            }
            print_table({"Seq", "Block", "Type", "Details"}, rows);
        }
    }
    // Independent of the events above: a cursor is shown even when the page was empty or had no
    // events array.
    if (auto cursor = json_member_u64(answer, "next_cursor")) {
        // The same text is used twice, so the option in the hint can be copied as it stands.
        const std::string n = std::to_string(*cursor);
        print_info("Next cursor: " + n + " (use --from-sequence " + n + ")");
    }
}

// Builds the five cells in the order of the headings in print_logs; change both together. Absent
// topics or data leave an empty cell, so the columns stay aligned.
std::vector<std::string> log_row(const ordered_json& log) {
    std::string topic0;
    // A log may have no topics at all, so emptiness is tested before front(). The string test
    // comes before get_ref, which throws on a value of another type.
    if (const ordered_json* topics = array_member(log, "topics"); topics != nullptr && !topics->empty() &&
                                                                   topics->front().is_string())
        topic0 = cut_with_ellipsis(topics->front().get_ref<const std::string&>(), 18);
    std::string data;
    // Shows the size of the data and not its content. The "0x" prefix is taken off and two hex
    // digits make a byte: 66 characters give 32 bytes and "0x" gives 0. Text shorter than the
    // prefix is caught first, because the unsigned subtraction would wrap.
    if (auto text = json_member_text(log, "data"))
        data = std::to_string(text->size() < 2 ? 0 : (text->size() - 2) / 2) + " bytes";
    return {text_or(log, "blockNumber"), cut_with_ellipsis(text_or(log, "transactionHash"), 18),
            text_or(log, "address"), topic0, data};
}

// The limit is applied here, to the rows, because it is not part of the request.
void print_logs(const ordered_json& answer, std::uint32_t limit) {
    if (!answer.is_array()) return;
    if (answer.empty()) {
        print_info("No logs found.");
        return;
    }
    // Counts everything the node returned, which can be more than the rows listed: 250 logs with a
    // limit of 100 report 250 and list 100.
    print_info("Found " + std::to_string(answer.size()) + " logs");
    std::vector<std::vector<std::string>> rows;
    for (const auto& log : answer) {
        if (rows.size() >= limit) break;
        rows.push_back(log_row(log));
    }
    print_table({"Block", "TxHash", "Address", "Topic0", "Data"}, rows);
}

// Keeps three states apart: a row that lacks the flag shows "?" and is not reported as inactive.
std::string active_text(const ordered_json& row) {
    const auto active = json_member_bool(row, "active");
    if (!active) return "?";
    return *active ? "yes" : "no";
}

void print_webhooks(const ordered_json& answer) {
    const ordered_json* hooks = array_member(answer, "webhooks");
    // No array prints nothing, whereas an empty array is a real answer and gets its own message.
    if (hooks == nullptr) return;
    if (hooks->empty()) {
        print_info("No webhooks registered.");
        return;
    }
    std::vector<std::vector<std::string>> rows;
    for (const auto& h : *hooks)
        rows.push_back({text_or(h, "id"), cut_with_ellipsis(text_or(h, "url"), 40), active_text(h),
                        count_text(h, "total_deliveries"), count_text(h, "failed_deliveries")});
    print_table({"ID", "URL", "Active", "Deliveries", "Failures"}, rows);
}

// The counters come from the node's answer, but both endpoints are worked out from the RPC address
// the user gave, with no check that anything listens there.
void print_stream_info(const ordered_json& answer, std::string_view rpc) {
    print_field("Current Sequence", count_text(answer, "current_sequence"));
    print_field("Total Events", count_text(answer, "total_events"));
    print_field("Active Subscribers", count_text(answer, "active_subscribers"));
    print_field("Active Webhooks", count_text(answer, "active_webhooks"));
    print_blank_line();
    print_field("WebSocket", websocket_endpoint(rpc));
    print_field("gRPC Stream", grpc_stream_endpoint(rpc));
    print_blank_line();
    print_info("Subscription types: newHeads, logs, newPendingTransactions, syncing, velkorEvents");
    print_info("Use 'velkor events subscribe' for real-time event streaming");
}

}  // namespace

// ------------------------------------------------------------------ endpoints

std::string websocket_endpoint(std::string_view rpc) {
    // Removes a prefix as often as it repeats and tells whether it was there at all. It shortens
    // the captured view only, so the caller's string is untouched.
    auto strip = [&rpc](std::string_view prefix) {
        bool stripped = false;
        while (rpc.starts_with(prefix)) {
            rpc.remove_prefix(prefix.size());
            stripped = true;
        }
        return stripped;
    };
    strip("http://");
    // A node served over TLS streams over TLS too.
    const bool secure = strip("https://");
    return std::string(secure ? "wss://" : "ws://") + std::string(rpc) + "/ws";
}

std::string grpc_stream_endpoint(std::string_view rpc) {
    const auto first = rpc.find(':');
    const auto second = first == std::string_view::npos ? first : rpc.find(':', first + 1);
    return std::string(rpc.substr(0, second)) + ":3008";
}

// ------------------------------------------------------------------ calls

frame::Call call_of(const EventHistoryCmd& c) {
    frame::Params filter;
    // The range and the starting sequence go inside the filter object, while the limit is sent
    // beside it.
    filter.add_opt("from_block", c.from_block).add_opt("to_block", c.to_block).add_opt("from_sequence", c.from_sequence);
    // Leaving the option out is what means no type filter here; the word "all" has no special
    // meaning and would be sent as a type.
    if (c.types) filter.add("event_types", ordered_json(split_commas(*c.types, CommaPieces::Raw)));
    return {.method = "velkor_getEvents",
            .params = frame::Params().add("filter", filter.take()).add("limit", c.limit),
            .header = "Event History",
            .spinner = "Querying events...",
            .print = frame::text(print_history)};
}

// The limit stays out of the parameters and is copied into the print callback, which then holds no
// reference to the command.
frame::Call call_of(const EventLogsCmd& c) {
    frame::Params p;
    p.add_opt("address", c.address);
    // A flat array, unlike the nested one that subscribe sends: position 0 holds the single topic
    // itself.
    if (c.topic0) p.add("topics", one_text(*c.topic0));
    // Block numbers are sent as hex strings because this method follows the Ethereum convention;
    // the velkor_ calls send plain numbers.
    if (c.from_block) p.add("fromBlock", hex_quantity(*c.from_block));
    if (c.to_block) p.add("toBlock", hex_quantity(*c.to_block));
    return {.method = "eth_getLogs",
            .params = p.take(),
            .header = "Event Logs (eth_getLogs)",
            .spinner = "Querying logs...",
            .print = [limit = c.limit](const ordered_json& answer) { print_logs(answer, limit); }};
}

// The envelope is bound to this method name and to the URL, as the option's help says, so both
// must be sent exactly as they were signed.
frame::Call call_of(const RegisterWebhookCmd& c) {
    frame::Params filter;
    add_event_types(filter, c.types);
    if (c.address) filter.add("addresses", one_text(*c.address));
    return {.method = "velkor_registerWebhook",
            .params = frame::Params()
                          .add("url", c.url)
                          .add("owner_did", c.owner_did)
                          .add("did_envelope", c.did_envelope)
                          .add("filter", filter.take())
                          .add("secret", c.secret)
                          .add("confirmed_delivery", c.confirmed_delivery),
            .header = "Register Webhook",
            .spinner = "Registering...",
            .print = [url = c.url, confirmed = c.confirmed_delivery](const ordered_json& answer) {
                // URL and delivery mode are echoed from the command, and only the webhook ID is
                // read from the reply. The secret is not captured, which keeps it off the
                // terminal.
                print_success("Webhook registered!");
                print_field("Webhook ID", text_or(answer, "webhook_id"));
                print_field("URL", url);
                print_field("Confirmed Delivery", confirmed ? "true" : "false");
                print_info("Payloads will include X-Velkor-Signature header (HMAC-SHA256)");
            }};
}

frame::Call call_of(const ListWebhooksCmd& c) {
    return {.method = "velkor_listWebhooks",
            .params = frame::Params().add("owner_did", c.owner_did).add("did_envelope", c.did_envelope),
            .header = "Registered Webhooks",
            .spinner = "Loading...",
            .print = frame::text(print_webhooks)};
}

// The reply's content is not looked at: reaching the print callback is taken as success, and the
// message uses the ID the user typed.
frame::Call call_of(const DeleteWebhookCmd& c) {
    return {.method = "velkor_deleteWebhook",
            .params = frame::Params().add("webhook_id", c.webhook_id).add("did_envelope", c.did_envelope),
            .header = "Delete Webhook",
            .spinner = "Deleting...",
            .print = [id = c.webhook_id](const ordered_json&) { print_success("Webhook " + id + " deleted"); }};
}

// Sends no parameters of its own. The RPC address is copied into the callback because the
// endpoints are derived from it when the answer is printed.
frame::Call call_of(const EventInfoCmd& c) {
    return {.method = "velkor_eventStatus",
            .header = "Event Streaming Info",
            .spinner = "Loading...",
            .print = [rpc = c.rpc](const ordered_json& answer) { print_stream_info(answer, rpc); }};
}

// Six alternatives of the variant have a call_of overload and subscribe has run_steps instead; a
// new sub-command needs one or the other.
void run_events(const EventsCommand& command) { frame::run_calls(command); }

VELKOR_COMMAND_WORD(EventsCommand, run_events)

}  // namespace velkor::cli::events
