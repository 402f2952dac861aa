// The `node` sub-commands that read a running node: status, stop, peers,
// sync state and block ranges, the DID document, the fee market, network
// counters and the mempool's admission lanes. Each builds its client from
// its own `--rpc`; params are a JSON array (the DID document alone takes an
// empty object). A reply of the wrong shape never fails a readout: a
// missing or mistyped figure prints as its fixed fallback.
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "cli/commands/node/node.hpp"
#include "cli/frame.hpp"
#include "cli/output.hpp"
#include "cli/readers.hpp"
#include "cli/shared.hpp"
#include "types/error.hpp"
#include "types/utf8.hpp"

namespace velkor::cli::node {

namespace {

// Asks a running node for its figures and prints them as labelled lines or, where the command has
// a format option, as JSON. The small text helpers turn one reply member into printable text, so
// the printers need no error handling for absent members. Simple queries hand frame::run a method,
// its parameters and a printer. Status, stop, peers and the fee market make their calls directly,
// the first and last because they merge several replies, stop because it gives one kind of failure
// its own meaning. Arguments that need checking are checked before the first request, and no state
// is kept between commands.
ordered_json no_params() { return ordered_json::array(); }


// Gives three decimals whatever the size, so 0.12345 becomes "0.123" and 2 becomes "2.000".
// snprintf is told the buffer size, so a huge double is cut short and cannot overrun the 64 bytes.
std::string fixed3(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.3f", v);
    return buf;
}

// A member that cannot be read as a number prints as "0.000", because the 0.0 fallback goes
// through the same formatting.
std::string rate_text(const ordered_json& object, std::string_view key) {
    return fixed3(number_or(object, key, 0.0));
}

std::string count_text(const ordered_json& object, std::string_view key) {
    return std::to_string(count_or(object, key));
}

// Kept apart from count_text because the two go through different readers; the table in
// print_network_stats picks one of them for each row.
std::string gauge_text(const ordered_json& object, std::string_view key) {
    return std::to_string(gauge_or(object, key));
}

// A request that never reached a node because nothing accepted the
// connection: the node is down. A node's own error reply that happens to
// mention a connection, or any other failure, is not.
bool connection_refused(const Error& e) {
    // rfind with position 0 can only match at the very start, so this is a prefix test. Text that
    // merely contains the phrase further on fails it, which keeps other errors out before the
    // causes are looked at.
    if (e.message().rfind("error sending request for url", 0) != 0) return false;
    // The reason lies in the chain of causes and not in the top message. One matching cause is
    // enough, and the match is case-sensitive.
    for (const auto& c : e.causes())
        if (c.find("refused") != std::string::npos || c.find("connection") != std::string::npos ||
            c.find("Couldn't connect") != std::string::npos)
            return true;
    return false;
}

}  // namespace

// ------------------------------------------------------------------ status

void node_status(const NodeStatusCmd& cmd) {
    frame::print_header_for(cmd.format, "Node Status");
    // The wait indicator covers all the requests below and is cleared before the first result is
    // printed.
    frame::Waiting waiting("Querying node status...");
    const RpcClient client(cmd.rpc);
    // This call and the next two are required: none is caught here, so a failure in any of them
    // ends the command before a result is shown. The listening flag and the status document that
    // follow are optional.
    const ordered_json info = rpc_call<ordered_json>(client, "velkor_nodeInfo", no_params());
    const std::string block_text = rpc_call<std::string>(client, "eth_blockNumber", no_params());
    const std::string peers_text = rpc_call<std::string>(client, "net_peerCount", no_params());
    bool listening = false;
    try {
        const ordered_json l = rpc_call<ordered_json>(client, "net_listening", no_params());
        // Only a JSON true counts; a string or number reply leaves the flag false without raising
        // an error.
        listening = l.is_boolean() && l.get<bool>();
    } catch (const Error&) {
        // A node that cannot say whether it listens counts as not listening.
    }
    // Starts as an empty object, so when no status document can be had the lookups below simply
    // find no members.
    ordered_json status_doc = ordered_json::object();
    try {
        status_doc = client.api_get_json("/status");
    } catch (const Error&) {
        try {
            status_doc = RpcClient(grammar::kDefaultRpc).api_get_json("/status");
        } catch (const Error&) {
            status_doc = ordered_json::object();
        }
    }
    waiting.clear();

    const std::uint64_t best = parse_hex_u64(block_text);
    // The finalized height is worked out here and not asked of the node: three blocks behind the
    // best one. A best block of 10 gives 7. Below 3 it is held at 0, since the unsigned
    // subtraction would otherwise wrap to a huge number.
    const std::uint64_t finalized = best >= 3 ? best - 3 : 0;
    const std::uint64_t peers = parse_hex_u64(peers_text);

    // `node_state` wins whenever it is there, whatever its type.
    std::optional<std::string> status_text;
    if (status_doc.is_object()) {
        const ordered_json* s = json_member(status_doc, "node_state");
        // The second key is tried only when the first is absent. A `node_state` that is present
        // but not a string leaves status_text empty even if `status` holds a usable string.
        if (s == nullptr) s = json_member(status_doc, "status");
        if (s != nullptr && s->is_string()) status_text = s->get<std::string>();
    }

    if (frame::wants_json(cmd.format)) {
        ordered_json doc = ordered_json::object();
        doc["node_id"] = text_or(info, "node_id", "unknown");
        const ordered_json* roles = json_member(info, "roles");
        // The roles value is copied as the node sent it, with no check of its type; only a missing
        // member becomes an empty array. The text output below is stricter and wants an array of
        // strings.
        doc["roles"] = roles != nullptr ? *roles : ordered_json::array();
        doc["version"] = text_or(info, "version", "unknown");
        doc["chain"] = text_or(info, "chain", "unknown");
        // With no status text the JSON says "unknown", while the text output further down falls
        // back to "Running". A change to one fallback does not carry over to the other.
        doc["status"] = status_text.value_or("unknown");
        doc["best_block"] = best;
        doc["finalized_block"] = finalized;
        doc["peers"] = peers;
        doc["listening"] = listening;
        frame::print_json(doc);
        // Returning here keeps the JSON document free of the success line and the labelled fields
        // that follow.
        return;
    }

    print_success("Node is running");
    write_stdout("\n");
    if (info.is_object()) {
        // The id is shortened for reading only in this output; the JSON document carries it in
        // full. In this block an absent member drops its line instead of printing a placeholder.
        if (auto id = json_member_text(info, "node_id")) print_field("Node ID", shorten_middle(*id));
        if (const ordered_json* roles = json_member(info, "roles"); roles != nullptr && roles->is_array()) {
            std::string joined;
            for (const auto& r : *roles) {
                // Entries that are not strings are skipped, and the separator depends on what was
                // already joined, so a skipped first entry leaves no leading comma. If nothing
                // remains, the Roles line is left out.
                if (!r.is_string()) continue;
                if (!joined.empty()) joined += ", ";
                joined += r.get<std::string>();
            }
            if (!joined.empty()) print_field("Roles", joined);
        }
        if (auto v = json_member_text(info, "version")) print_field("Version", *v);
        if (auto c = json_member_text(info, "chain")) print_field("Chain", *c);
    }
    write_stdout("\n");
    const std::string shown = status_text.value_or("Running");
    // A case-sensitive substring test, so longer texts that contain either word also count as
    // good. "Syncing" contains neither and is shown as not good. The "Running" fallback passes by
    // design of the same test.
    const bool good = shown.find("Synced") != std::string::npos || shown.find("Running") != std::string::npos;
    print_status_line("Status", shown, good);
    write_stdout("\n");
    print_field("Best Block", std::to_string(best));
    print_field("Finalized Block", std::to_string(finalized));
    print_field("Connected Peers", std::to_string(peers));
    if (status_doc.is_object()) {
        // Seconds are preferred and split here: 3725 gives 1h, then 125 left over gives 2m, then
        // 5s. Hours are not rolled into days, so 90000 prints as "25h 0m 0s". A ready-made
        // `uptime` text is used only when the seconds cannot be read.
        if (auto secs = json_member_u64(status_doc, "uptime_secs")) {
            const std::uint64_t s = *secs;
            print_field("Uptime", std::to_string(s / 3600) + "h " + std::to_string((s % 3600) / 60) + "m " +
                                      std::to_string(s % 60) + "s");
        } else if (auto up = json_member_text(status_doc, "uptime")) {
            print_field("Uptime", *up);
        }
    }
}

// ------------------------------------------------------------------ stop, peers, sync

void node_stop(const NodeStopCmd& cmd) {
    print_header("Stopping Node");
    if (cmd.force) print_warning("Force stop requested - no graceful shutdown");
    frame::Waiting waiting("Sending stop signal to node...");
    const RpcClient client(cmd.rpc);
    try {
        (void)rpc_call<ordered_json>(client, "velkor_shutdown",
                                     frame::in_array(frame::Params().add("force", cmd.force)));
    } catch (const Error& e) {
        waiting.clear();
        // For a stop request, a node that cannot be connected to is already in the wanted state,
        // so the command ends normally with a note. Every other failure is thrown on to the caller
        // with its original type and causes.
        if (connection_refused(e)) {
            print_info("Node is not running or already stopped");
            return;
        }
        throw;
    }
    // Reached only when the node answered the request. The reply's content is ignored, so the
    // message below speaks of the signal being sent and not of the node having exited.
    waiting.clear();
    print_success("Node stop signal sent successfully");
}

void node_peers(const NodePeersCmd& cmd) {
    // Printed before the request is made, so the heading is already on screen if the call then
    // fails.
    print_header("Connected Peers");
    const std::string text = rpc_call<std::string>(RpcClient(cmd.rpc), "velkor_peerCount", no_params());
    // The count arrives as hexadecimal text and is shown in decimal, so "0x10" prints as 16.
    print_field("Peer Count", std::to_string(parse_hex_u64(text)));
}

void node_syncing(const NodeSyncingCmd& cmd) {
    frame::run(cmd.rpc, {.method = "velkor_syncing",
                         .params = no_params(),
                         .header = "Sync Status",
                         .print = [](const ordered_json& r) {
                             // The reply comes in two forms. A bare boolean says only whether the
                             // node is syncing; otherwise the members are read for the heights.
                             // The early return keeps the boolean form away from the member
                             // lookups.
                             if (r.is_boolean()) {
                                 if (r.get<bool>()) print_info("Node is syncing...");
                                 else print_success("Node is fully synced.");
                                 return;
                             }
                             // Each height is hexadecimal text and is printed only if present, so
                             // a reply with neither leaves just the heading.
                             if (auto cur = json_member_text(r, "currentBlock"))
                                 print_field("Current Block", std::to_string(parse_hex_u64(*cur)));
                             if (auto high = json_member_text(r, "highestBlock"))
                                 print_field("Highest Block", std::to_string(parse_hex_u64(*high)));
                         }});
}

void node_sync_range(const NodeSyncRangeCmd& cmd) {
    // Checked before anything is printed or sent. Equal bounds pass, which asks for a single
    // height.
    if (cmd.start > cmd.end)
        throw Error("--start (" + std::to_string(cmd.start) + ") must be <= --end (" + std::to_string(cmd.end) + ")");
    frame::print_header_for(cmd.format, "Block Range Sync");
    frame::run(cmd.rpc,
               {.method = "velkor_getBlockRange",
                .params = frame::in_array(
                    frame::Params().add("startHeight", cmd.start).add("endHeight", cmd.end).add_opt("maxResults", cmd.max)),
                .print = frame::by_format(cmd.format, [](const ordered_json& r) {
                    // A missing or mistyped list is reported as 0 blocks. Only the number of
                    // blocks is shown in text, not their contents.
                    const ordered_json* blocks = json_member(r, "blocks");
                    print_field("Blocks Returned",
                                std::to_string(blocks != nullptr && blocks->is_array() ? blocks->size() : 0));
                    // Read once and used twice, so the height in the hint below is the same as the
                    // one on this line.
                    const std::uint64_t next = count_or(r, "nextHeight");
                    print_field("Next Height", std::to_string(next));
                    const bool more = json_member_bool(r, "moreAvailable").value_or(false);
                    print_field("More Available", more ? "true" : "false");
                    print_field("Local Tip", count_text(r, "localTip"));
                    // The batch may end before the requested range does. When the node says more
                    // is available, its own next height is offered as the new start; an absent
                    // flag counts as false and gives no hint.
                    if (more) print_info("Continue with --start " + std::to_string(next) + " to fetch the next batch");
                })});
}

// ------------------------------------------------------------------ DID document

void node_did_document(const NodeDidDocumentCmd& cmd) {
    // The header follows the answer: a node that cannot be reached prints nothing.
    frame::run(cmd.rpc, {.method = "velkor_nodeDidDocument", .print = [](const ordered_json& doc) {
                             print_header("Node DID Document");
                             print_field("DID", text_or(doc, "id", "?"));
                             const ordered_json* services = json_member(doc, "service");
                             // Each service becomes one line with its type as the label and its
                             // endpoint as the value. Both fall back to "?", so an incomplete
                             // entry still shows up.
                             if (services != nullptr && services->is_array())
                                 for (const auto& s : *services)
                                     print_field(text_or(s, "type", "?"), text_or(s, "serviceEndpoint", "?"));
                             print_info("Also served at /.well-known/did.json on this node's web API, for generic "
                                        "DID resolvers.");
                             write_stdout("\n");
                             // The whole document follows the summary, so nothing the summary
                             // skipped is lost. There is no format choice in this command.
                             frame::print_json(doc);
                         }});
}

// ------------------------------------------------------------------ fee market

std::vector<double> parse_percentiles(std::string_view text) {
    std::vector<double> out;
    for (const std::string& piece : split_commas(text, CommaPieces::Raw)) {
        // This looks at the raw piece, before trimming. In "25,,75" the middle piece is dropped
        // and two values result, while a piece made of blanks goes on to parse_f64 as an empty
        // text.
        if (piece.empty()) continue;
        const std::string trimmed(types::trim(piece));
        try {
            out.push_back(parse_f64(trimmed));
        } catch (const Error& e) {
            // Names the option in front of the parser's own message, and one bad piece rejects the
            // whole list.
            throw Error("invalid --percentiles: " + e.message());
        }
    }
    return out;
}

// Turns hexadecimal text into decimal for display: "0x3b9aca00" gives "1000000000". The value is
// held in 128 bits, so amounts beyond 64 bits still convert. Whatever cannot be read comes back
// exactly as given, prefix included, so the reader sees what the node sent and no error is raised.
std::string hex_quantity_to_decimal(std::string_view text) {
    std::string_view rest = text;
    while (rest.substr(0, 2) == "0x") rest.remove_prefix(2);
    // With no digits left there is nothing to convert, so the original text is returned before the
    // number reader is asked.
    if (rest.empty() || rest == "+" || rest == "-") return std::string(text);
    const auto value = read_plain_u128(rest, 16);
    if (!value) return std::string(text);
    return u128_to_string(*value);
}

void node_fee_market(const NodeFeeMarketCmd& cmd) {
    // The limits and the percentile list below are both checked before a client exists, so a bad
    // argument costs no request.
    if (cmd.blocks < 1 || cmd.blocks > 1024)
        throw Error("--blocks must be in 1..=1024 (got " + std::to_string(cmd.blocks) + ")");
    const std::vector<double> percentiles = parse_percentiles(cmd.percentiles);
    const RpcClient client(cmd.rpc);
    const std::string gas_price = rpc_call<std::string>(client, "eth_gasPrice", no_params());
    const std::string tip = rpc_call<std::string>(client, "eth_maxPriorityFeePerGas", no_params());
    char count[32];
    // eth_feeHistory takes its block count as a hexadecimal quantity, so 20 is sent as "0x14".
    std::snprintf(count, sizeof count, "0x%llx", static_cast<unsigned long long>(cmd.blocks));
    ordered_json ps = ordered_json::array();
    for (double p : percentiles) ps.push_back(frame::Params::to_json(p));
    // The parameters are positional: block count, newest block, then the percentiles. The inner
    // list is sent even when it is empty, which keeps the three positions fixed.
    ordered_json params = ordered_json::array();
    params.push_back(count);
    params.push_back("latest");
    params.push_back(std::move(ps));
    const ordered_json history = rpc_call<ordered_json>(client, "eth_feeHistory", std::move(params));

    // The JSON form keeps the node's values untouched, with prices still in hexadecimal;
    // conversion to decimal happens only in the text form.
    if (frame::wants_json(cmd.format)) {
        ordered_json doc = ordered_json::object();
        doc["gasPrice"] = gas_price;
        doc["maxPriorityFeePerGas"] = tip;
        doc["feeHistory"] = history;
        frame::print_json(doc);
        return;
    }
    print_header("Fee Market (EIP-1559)");
    print_field("Effective Gas Price (wei)", hex_quantity_to_decimal(gas_price));
    print_field("Suggested Priority Tip (wei)", hex_quantity_to_decimal(tip));
    if (const ordered_json* base = json_member(history, "baseFeePerGas"); base != nullptr && base->is_array()) {
        // The history holds one base fee more than the blocks it covers, the extra one being for
        // the block after the newest. A full answer for 20 blocks therefore shows 21 entries.
        print_field("Base Fee Samples", std::to_string(base->size()) + " entries (last = next-block prediction)");
        // back() must not be called on an empty array, so emptiness is tested first.
        if (!base->empty() && base->back().is_string())
            print_field("Next-Block Base Fee (wei)", hex_quantity_to_decimal(base->back().get<std::string>()));
    }
    if (const ordered_json* ratios = json_member(history, "gasUsedRatio"); ratios != nullptr && ratios->is_array()) {
        double sum = 0.0;
        for (const auto& r : *ratios)
            if (const auto ratio = json_as_f64(r)) sum += *ratio;
        // Plain mean over the list: 0.25 and 0.75 print as "0.500". An entry that json_as_f64
        // cannot read adds nothing to the sum yet still counts in the divisor. An empty list
        // divides by 1 instead of 0 and prints "0.000".
        const double avg = sum / static_cast<double>(ratios->empty() ? 1 : ratios->size());
        print_field("Avg Gas-Used Ratio", fixed3(avg));
    }
}

// ------------------------------------------------------------------ network stats

static void print_network_stats(const ordered_json& r) {
    print_header("Network Stats");
    // Only an explicit true goes on to the figures. A missing or mistyped flag is treated like
    // false, which avoids a page of fallback values that could pass for real readings.
    if (json_member_bool(r, "available") != std::optional<bool>(true)) {
        print_warning(text_or(r, "reason", "network service not initialized"));
        return;
    }
    // Selects the reader for a row: gauge_text for figures that describe the present state,
    // count_text for running totals.
    enum class Read { Gauge, Counter };
    struct Row {
        std::string_view title, key, label;
        Read read;
    };
    // Rows print in this order. A non-empty title opens a new section and the rows after it, with
    // empty titles, belong to that section, so moving a titled row also moves the section's start.
    static constexpr Row kRows[] = {
        {"Connections", "connections_established", "  Established (current)", Read::Gauge},
        {"", "connections_inbound_total", "  Inbound total", Read::Counter},
        {"", "connections_outbound_total", "  Outbound total", Read::Counter},
        {"", "peers_connected", "  Peers connected", Read::Gauge},
        {"", "peers_banned", "  Peers banned", Read::Gauge},
        {"Gossipsub", "gossip_published", "  Published", Read::Counter},
        {"", "gossip_accepted", "  Accepted", Read::Counter},
        {"", "gossip_rejected_validator_only", "  Rejected (validator-only)", Read::Counter},
        {"", "gossip_rejected_invalid", "  Rejected (invalid)", Read::Counter},
        {"", "gossip_rejected_duplicate", "  Rejected (duplicate)", Read::Counter},
        {"", "gossipsub_mesh_size", "  Mesh size", Read::Gauge},
        {"Discovery & Dialing", "kad_routing_table_size", "  Kademlia routing table", Read::Gauge},
        {"", "dials_rejected_per_ip", "  Dials rejected (per-IP)", Read::Counter},
        {"", "dials_rejected_global", "  Dials rejected (global)", Read::Counter},
        {"", "events_dropped", "  Swarm events dropped", Read::Counter},
        {"Path Migration", "peer_address_migrations_total", "  Peer address migrations", Read::Counter},
    };
    // Puts the blank line between sections but not before the first one.
    bool first = true;
    for (const Row& row : kRows) {
        if (!row.title.empty()) {
            if (!first) write_stdout("\n");
            first = false;
            print_info(row.title);
        }
        print_field(row.label, row.read == Read::Gauge ? gauge_text(r, row.key) : count_text(r, row.key));
    }
}

// ------------------------------------------------------------------ mempool

static void print_mempool_stats(const ordered_json& r) {
    print_header("Mempool Admission Stats (Spec 2)");
    print_field("Active Buckets", count_text(r, "bucket_count"));
    // Read as text and printed unchanged, so its size is not limited by an integer type here.
    print_field("Min Verified Stake (smallest unit)", text_or(r, "min_verified_stake", "0"));
    print_field("Bond → Delegated Promotion",
                json_member_bool(r, "bond_promotes_to_delegated").value_or(false) ? "enabled" : "disabled");
    const ordered_json* lanes = json_member(r, "lanes");
    // The general figures above stay on screen even when the reply carries no lane list.
    if (lanes == nullptr || !lanes->is_array()) return;
    for (const auto& lane : *lanes) {
        write_stdout("\n");
        print_info("Lane: " + text_or(lane, "lane", "(unknown)"));
        print_field("  Admitted", count_text(lane, "admitted"));
        print_field("  Rejected (rate-limited)", count_text(lane, "rejected_rate_limited"));
        print_field("  Rejected (fee-floor)", count_text(lane, "rejected_fee_floor"));
        print_field("  Rejected (mempool-full)", count_text(lane, "rejected_mempool_full"));
        print_field("  Refill (tx/s)", rate_text(lane, "refill_per_sec"));
        print_field("  Burst Capacity", count_text(lane, "burst_capacity"));
        // The factor is printed with three decimals and an "x", so 1.5 reads "1.500x".
        print_field("  Fee Floor Multiplier", rate_text(lane, "fee_floor_mult") + "x");
        print_field("  Leader Weight", count_text(lane, "weight"));
    }
}

static void print_mempool_lane(const ordered_json& r) {
    print_header("Mempool Lane Resolution");
    print_field("Address", text_or(r, "address", "(unknown)"));
    print_field("Assigned Lane", text_or(r, "lane", "(unknown)"));
    print_field("Bucket Key", text_or(r, "bucket_key", "(unknown)"));
    print_field("Fee Floor Multiplier", rate_text(r, "fee_floor_mult") + "x");
    print_field("Lane Refill (tx/s)", rate_text(r, "refill_per_sec"));
    print_field("Lane Burst Capacity", count_text(r, "burst_capacity"));
    const ordered_json* bucket = json_member(r, "bucket");
    // A missing bucket is a normal answer and not a failure: the lane assignment above still
    // holds, and the note in the other branch explains why there are no live figures.
    if (bucket != nullptr && bucket->is_object()) {
        write_stdout("\n");
        print_info("Current Bucket State");
        print_field("  Tokens Available", rate_text(*bucket, "tokens"));
        print_field("  Capacity", count_text(*bucket, "capacity"));
        print_field("  Refill (tx/s)", rate_text(*bucket, "refill_per_sec"));
    } else {
        print_info("Bucket has not been instantiated yet (no traffic from this address)");
    }
}

void node_stats(const NodeStatsCmd& cmd) {
    // The printer checks availability itself, so a node whose network service is not up gives a
    // warning and not an error.
    frame::run(cmd.rpc, {.method = "velkor_getNetworkStats",
                         .params = no_params(),
                         .print = frame::by_format(cmd.format, print_network_stats)});
}

void node_mempool_stats(const NodeMempoolStatsCmd& cmd) {
    frame::run(cmd.rpc, {.method = "velkor_getMempoolStats",
                         .params = no_params(),
                         .print = frame::by_format(cmd.format, print_mempool_stats)});
}

void node_mempool_lane(const NodeMempoolLaneCmd& cmd) {
    // The address is sent as typed; no check of its form is made here.
    frame::run(cmd.rpc, {.method = "velkor_getMempoolLane",
                         .params = frame::in_array(frame::Params().add("address", cmd.address)),
                         .print = frame::by_format(cmd.format, print_mempool_lane)});
}

}  // namespace velkor::cli::node
