// `events` against the fake node: `subscribe` through several pages with
// its cursor, filter, count limit, JSON lines, the error that ends it and
// Ctrl-C through a pseudo-terminal; `history`, `logs`, the webhook
// sub-commands and `info` with their exact params and printed lines; the
// stream endpoints derived from `--rpc`; the parser's refusals.
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include "cli/commands/events/events.hpp"
#include "cli/output.hpp"
#include "command_case.hpp"
#include "support/pty_driver.hpp"
#include "test_rpc_env.hpp"

namespace velkor::test {
namespace {

// With no --types and with --types all alike, subscribe opens with these lines. They reach
// standard output in the compact form and standard error under --format json, so the cases below
// compare the same text against either stream.
const std::string kOpen = header("Event Subscription") + info("Subscribing to events (types: all)...") +
                          info("Press Ctrl+C to stop");

// One event in the compact form: sequence and block padded to 8.
std::string line(std::string_view seq, std::string_view block, std::string_view type) {
    // Padding widens a short value but does not cut a long one: 123456789012 keeps its 12 digits
    // and pushes the type to the right. Sequence 120 gets 5 spaces of padding, then the space
    // before "block=".
    return "  #" + cli::pad_chars(seq, 8) + " block=" + cli::pad_chars(block, 8) + " " + std::string(type) + "\n";
}
// Detail lines such as tx= and amount= are indented by this much under their event.
const std::string kIndent(11, ' ');

// Builds the exact body of one poll, so member order counts in the comparison. The 50 is the page
// size subscribe asks for on each poll and is independent of the user's --limit. The id is the
// request id: the status call takes the first one, so the first poll carries 2.
std::string get_events(std::string_view filter, std::uint64_t from, int id) {
    return rpc_body("velkor_getEvents",
                    R"({"filter":)" + std::string(filter) + R"(,"from_sequence":)" + std::to_string(from) +
                        R"(,"limit":50})",
                    id);
}

// The extra options go before --rpc. The call returns when the program has exited, so each script
// needs something that ends the loop: an error reply or a --limit that the scripted events reach.
RunResult subscribe(FakeNode& node, std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"events", "subscribe"};
    args.insert(args.end(), extra.begin(), extra.end());
    args.insert(args.end(), {"--rpc", node.url()});
    return run_velkor(args);
}

// Follows the cursor through the pages. The status answer gives 120 as the start; sequences 120
// and 125 move it to 126; an event without a sequence counts as 0 and moves it back to 1; sequence
// 3 moves it to 4. The page's next_cursor of 999 is ignored, since subscribe derives the cursor
// from the events themselves.
TEST(EventsSubscribe, ThreePagesThenAnErrorPrintEveryEventOnceAndCarryTheCursor) {
    const std::string hash = "0x" + std::string(64, 'a');
    FakeNode node;
    node.on("velkor_eventStatus").result(json{{"current_sequence", 120}});
    // Chained replies are served in order, one per call. The pages mix in odd values on purpose: a
    // negative block, a numeric type, a numeric amount, a bare string as an event and details that
    // are an array.
    node.on("velkor_getEvents")
        .result(json::parse(R"({"events":[{"sequence":120,"block_height":1234,"event_type":"transfer",)"
                            R"("details":{"tx_hash":")" + hash + R"(","amount":"5"}},)"
                            R"({"sequence":125,"event_type":7}]})"))
        .result(json::parse(R"({"next_cursor":999,"events":[{"block_height":-1,)"
                            R"("details":{"amount":5,"tx_hash":"short"}}]})"))
        .result(json::parse(R"({"events":["x",{"sequence":3,"block_height":123456789012,)"
                            R"("event_type":"a-very-long-type","details":[1]}]})"))
        .error(-32000, "stream reset");
    const RunResult r = subscribe(node);
    EXPECT_EQ(r.status, 1) << r;
    // The first event is written out in full rather than through line(), so the padding is also
    // checked against plain text. The long hash is cut without dots while "short" stays whole. A
    // block of -1 shows as "-", the type 7 as "unknown", and the numeric amount and the array of
    // details print nothing.
    EXPECT_EQ(r.out, kOpen + "  #120      block=1234     transfer\n" + kIndent + "tx=0xaaaaaaaaaaaaaaaa\n" + kIndent +
                         "amount=5\n" + line("125", "-", "unknown") + line("0", "-", "unknown") + kIndent +
                         "tx=short\n" + line("0", "-", "unknown") + line("3", "123456789012", "a-very-long-type"));
    // The failing fourth poll ends the program with status 1, but the events printed before it
    // stay on standard output and the message goes to standard error alone.
    EXPECT_EQ(r.err, "Error: RPC error [-32000]: stream reset\n");
    const auto requests = node.requests();
    // One status call plus four polls. This has to be an ASSERT because the lines below index into
    // the list, and a shorter list would be read out of bounds.
    ASSERT_EQ(requests.size(), 5u) << r;
    EXPECT_EQ(requests[0].body, rpc_body("velkor_eventStatus", "{}"));
    EXPECT_EQ(requests[1].body, get_events("{}", 120, 2));
    EXPECT_EQ(requests[2].body, get_events("{}", 126, 3));
    // The cursor goes down from 126 to 1 here: it follows the page just read and is not held at
    // the highest sequence seen so far.
    EXPECT_EQ(requests[3].body, get_events("{}", 1, 4));
    EXPECT_EQ(requests[4].body, get_events("{}", 4, 5));
}

TEST(EventsSubscribe, FilterLimitAndFormat) {
    // Five events that serve two cases below, each of which reaches its limit inside this page.
    const json five = json::parse(R"({"events":[{"sequence":1},{"sequence":2},{"sequence":3},{"sequence":4},)"
                                  R"({"sequence":5}]})");
    {
        // The types text is cut at each comma with nothing trimmed or dropped: "newHeads,
        // logs,,ALL," gives five pieces, among them " logs" with its space and two empty ones. ALL
        // inside such a list is sent as an ordinary type and does not clear the filter.
        SCOPED_TRACE("the filter is built once, pieces as typed; the limit stops mid-page");
        FakeNode node;
        // A status answer without current_sequence starts the polling at 0.
        node.on("velkor_eventStatus").result(json::object());
        node.on("velkor_getEvents").result(five);
        const RunResult r = subscribe(node, {"--types", "newHeads, logs,,ALL,", "--vm", "evm", "--topic", "T",
                                             "--address", "A", "--limit", "3"});
        EXPECT_EQ(r.status, 0) << r;
        EXPECT_EQ(r.out, header("Event Subscription") +
                             info("Subscribing to events (types: newHeads, logs,,ALL,)...") +
                             info("Press Ctrl+C to stop") + line("1", "-", "unknown") + line("2", "-", "unknown") +
                             line("3", "-", "unknown") + info("Reached limit of 3 events"));
        const auto requests = node.requests();
        // Two requests prove that no further poll follows once the third of the five events has
        // reached the limit.
        ASSERT_EQ(requests.size(), 2u) << r;
        // The filter's keys come in a fixed order, whatever the order on the command line:
        // vm_types is last here although --vm was typed before --topic and --address. The topic is
        // wrapped in two arrays, while the address sits in one.
        EXPECT_EQ(requests[1].body,
                  get_events(R"({"event_types":["newHeads"," logs","","ALL",""],"addresses":["A"],)"
                             R"("topics":[["T"]],"vm_types":["evm"]})",
                             0, 2));
    }
    {
        SCOPED_TRACE("the limit counts across pages; JSON lines keep the node's members and are alone on "
                     "standard output");
        FakeNode node;
        // A negative current_sequence is read as 0, which the first poll below confirms.
        node.on("velkor_eventStatus").result(json{{"current_sequence", -4}});
        node.on("velkor_getEvents")
            .result(json::parse(R"({"events":[{"z":1,"sequence":10,"details":{"tx_hash":"h"}},{"sequence":11},)"
                                R"({"sequence":12}]})"))
            .result(five);
        // Three events from the first page and one from the second make up the limit of 4. A lone
        // --types all leaves the filter empty, so the polls carry {} just as they do without the
        // option.
        const RunResult r = subscribe(node, {"--limit", "4", "--format", "json", "--types", "all"});
        EXPECT_EQ(r.status, 0) << r;
        // The "z" member stays ahead of "sequence", so events are written in the node's order and
        // not sorted. The last one has sequence 1 although the poll asked from 13: subscribe
        // prints what the page holds and does not drop events below its cursor.
        EXPECT_EQ(r.out, R"({"z":1,"sequence":10,"details":{"tx_hash":"h"}})" "\n" R"({"sequence":11})"
                         "\n" R"({"sequence":12})" "\n" R"({"sequence":1})" "\n");
        // The opening lines and the closing notice move to standard error, so a program reading
        // standard output gets one JSON object per line and nothing else.
        EXPECT_EQ(r.err, kOpen + info("Reached limit of 4 events"));
        const auto requests = node.requests();
        ASSERT_EQ(requests.size(), 3u) << r;
        EXPECT_EQ(requests[1].body, get_events("{}", 0, 2));
        EXPECT_EQ(requests[2].body, get_events("{}", 13, 3));
    }
    {
        SCOPED_TRACE("an empty page polls again with the same cursor; JSON in capitals is the compact form");
        FakeNode node;
        node.on("velkor_eventStatus").result(json{{"current_sequence", 7}});
        // The second reply is a plain string instead of an object; it is treated like a page
        // without events, so polling goes on and the cursor stays at 7.
        node.on("velkor_getEvents")
            .result(json::parse(R"({"events":[]})"))
            .result(json("odd"))
            .result(json::parse(R"({"events":[{"sequence":7,"block_height":1}]})"));
        const RunResult r = subscribe(node, {"--limit", "1", "--format", "JSON"});
        EXPECT_EQ(r.status, 0) << r;
        EXPECT_EQ(r.out, kOpen + line("7", "1", "unknown") + info("Reached limit of 1 events"));
        const auto requests = node.requests();
        ASSERT_EQ(requests.size(), 4u) << r;
        // Request 0 is the status call, so poll i sits at index i and carries id i + 1. All three
        // ask from 7, because no event has moved the cursor yet.
        for (int i = 1; i <= 3; ++i) EXPECT_EQ(requests[i].body, get_events("{}", 7, i + 1));
    }
    {
        SCOPED_TRACE("a failing status call ends it before any poll");
        FakeNode node;
        node.on("velkor_eventStatus").error(-32601, "Method not found");
        const RunResult r = subscribe(node);
        EXPECT_EQ(r.status, 1) << r;
        // The opening lines are printed before the status call is made, so they appear even when
        // that call fails.
        EXPECT_EQ(r.out, kOpen);
        EXPECT_EQ(r.err, "Error: RPC error [-32601]: Method not found\n");
        EXPECT_EQ(node.requests().size(), 1u);
    }
}

// Runs the program on a pseudo-terminal, because there the terminal itself turns the Ctrl-C
// character into SIGINT for the foreground program, as it does for a real user.
TEST(EventsSubscribe, CtrlCEndsItCleanly) {
    FakeNode node;
    node.on("velkor_eventStatus").result(json{{"current_sequence", 0}});
    node.on("velkor_getEvents")
        .result(json::parse(R"({"events":[{"sequence":0,"event_type":"first"}]})"))
        .result(json::parse(R"({"events":[]})"));
    TempHome home;
    PtySession s({VELKOR_BINARY, "events", "subscribe", "--rpc", node.url()},
                 make_env({{"VELKOR_NO_BANNER", "1"}}, &home));
    // Waiting for the first event makes sure the program is already streaming when the key is
    // sent. Without it the signal could arrive during start-up and the test would say nothing
    // about the loop.
    ASSERT_TRUE(s.expect(line("0", "-", "first"))) << s.output();
    s.send("\x03");
    const RunResult r = s.wait();
    // The process is expected to end by the signal itself and not through an exit status, so a
    // calling shell can tell that it was interrupted. No error text may go with it.
    EXPECT_EQ(r.signal, SIGINT) << r;
    EXPECT_EQ(r.out.find("Error"), std::string::npos) << r;
    // The cursor moved past the event: any later poll asks from 1.
    const auto polls = node.requests_for("velkor_getEvents");
    // How many polls happen before the key arrives depends on timing, so the loop checks however
    // many there are and passes with none after the first. The comma in the searched text keeps 1
    // from matching 10 or 12.
    for (std::size_t i = 1; i < polls.size(); ++i)
        EXPECT_NE(polls[i].body.find(R"("from_sequence":1,)"), std::string::npos) << polls[i].body;
}

TEST(Events, HistoryAndLogs) {
    // The two hashes sit on both sides of the cut in the logs table: 66 characters are shortened
    // to the first 18 plus "...", while exactly 18 are shown whole.
    const std::string long_hash = "0x" + std::string(64, 'b');
    const std::string hash18 = "0x" + std::string(16, 'c');
    // Unlike subscribe, history sends "all" as a type and takes its cursor hint from next_cursor:
    // 42 and 0 print one, 2.5 does not. Sequences that are not numbers show as 0. For logs the
    // limit stays out of the params and cuts the rows afterwards, so "Found 3 logs" can stand
    // above two rows. The data size is the characters after "0x" halved and rounded down: "0x1234"
    // gives 2 bytes, "0x123" gives 1, and an empty text gives 0.
    const CommandCase rows[] = {
        {.name = "history: no options",
         .args = {"events", "history"},
         .method = "velkor_getEvents",
         .params = R"({"filter":{},"limit":100})",
         .reply = json::parse(R"({"events":[],"next_cursor":42})"),
         .out = header("Event History") + info("No events found.") + info("Next cursor: 42 (use --from-sequence 42)")},
        {.name = "history: filter keys in their order; types split as typed; a table of the events",
         .args = {"events", "history", "--types", "a,,b", "--from-sequence", "3", "--to-block", "20", "--from-block",
                  "10", "--limit", "0"},
         .method = "velkor_getEvents",
         .params = R"({"filter":{"from_block":10,"to_block":20,"from_sequence":3,"event_types":["a","","b"]},)"
                   R"("limit":0})",
         .reply = json::parse(R"({"events":[{"sequence":5,"block_height":11,"event_type":"transfer",)"
                              R"("summary":"a long summary that stays whole"},{"sequence":"7"},3],"next_cursor":2.5})"),
         .out = header("Event History") + info("Found 3 events") +
                table({"Seq", "Block", "Type", "Details"},
                      {{"5", "11", "transfer", "a long summary that stays whole"}, {"0", "-", "", ""},
                       {"0", "-", "", ""}})},
        {.name = "history: all is one type here; no events member prints only the cursor",
         .args = {"events", "history", "--types", "all"},
         .method = "velkor_getEvents",
         .params = R"({"filter":{"event_types":["all"]},"limit":100})",
         .reply = json::parse(R"({"next_cursor":0})"),
         .out = header("Event History") + info("Next cursor: 0 (use --from-sequence 0)")},
        {.name = "history: an answer that is no object prints nothing more",
         .args = {"events", "history"},
         .method = "velkor_getEvents",
         .params = R"({"filter":{},"limit":100})",
         .reply = json::array({1}),
         .out = header("Event History")},
        {.name = "logs: no options send an empty object",
         .args = {"events", "logs"},
         .method = "eth_getLogs",
         .params = "{}",
         .reply = json::array(),
         .out = header("Event Logs (eth_getLogs)") + info("No logs found.")},
        {.name = "logs: block numbers as hex quantities; the limit caps the rows, not the count",
         .args = {"events", "logs", "--to-block", "0", "--from-block", "255", "--topic0", "T0", "--address", "0xA",
                  "--limit", "2"},
         .method = "eth_getLogs",
         .params = R"({"address":"0xA","topics":["T0"],"fromBlock":"0xff","toBlock":"0x0"})",
         .reply = json::parse(R"([{"blockNumber":"0x10","transactionHash":")" + long_hash +
                              R"(","address":"0xA","topics":[")" + hash18 + R"("],"data":"0x1234"},)"
                              R"({"transactionHash":")" + hash18 + R"(","topics":[5],"data":"0x123"},)"
                              R"({"data":"0x"}])"),
         .out = header("Event Logs (eth_getLogs)") + info("Found 3 logs") +
                table({"Block", "TxHash", "Address", "Topic0", "Data"},
                      {{"0x10", long_hash.substr(0, 18) + "...", "0xA", hash18, "2 bytes"},
                       {"", hash18, "", "", "1 bytes"}})},
        {.name = "logs: short data texts and odd elements",
         .args = {"events", "logs", "--limit", "4294967295"},
         .method = "eth_getLogs",
         .params = "{}",
         .reply = json::parse(R"([{"data":"0x"},{"data":""},{"data":7},null])"),
         .out = header("Event Logs (eth_getLogs)") + info("Found 4 logs") +
                table({"Block", "TxHash", "Address", "Topic0", "Data"},
                      {{"", "", "", "", "0 bytes"}, {"", "", "", "", "0 bytes"}, {"", "", "", "", ""},
                       {"", "", "", "", ""}})},
        {.name = "logs: a limit of 0 leaves the bare table",
         .args = {"events", "logs", "--limit", "0"},
         .method = "eth_getLogs",
         .params = "{}",
         .reply = json::parse(R"([{}])"),
         .out = header("Event Logs (eth_getLogs)") + info("Found 1 logs") +
                table({"Block", "TxHash", "Address", "Topic0", "Data"}, {})},
        {.name = "logs: an object answer prints nothing more",
         .args = {"events", "logs"},
         .method = "eth_getLogs",
         .params = "{}",
         .reply = json::object(),
         .out = header("Event Logs (eth_getLogs)")},
    };
    for (const auto& row : rows) check(row);
}

TEST(Events, Webhooks) {
    // The fixed part has 26 characters, so 14 more make exactly 40, the longest URL the table
    // shows whole. One character more gives the first 40 followed by "...".
    const std::string url40 = "https://hooks.example.com/" + std::string(14, 'p');
    const std::string url41 = url40 + "q";
    // Register prints the URL the user typed, not the one in the answer, and a webhook_id that is
    // not text leaves its field blank. In the list, "active" must be a real boolean, so the text
    // "true" shows as "?". Delivery counts that are negative, fractional or text show as 0. The
    // refused registration still prints its header, because that comes before the call.
    const CommandCase rows[] = {
        {.name = "register: defaults send an empty filter and confirmed_delivery false; the secret is not shown",
         .args = {"events", "register-webhook", "--url", "https://h", "--secret", "s3cr3t-value", "--owner-did",
                  "did:v:o", "--did-envelope", "ee"},
         .method = "velkor_registerWebhook",
         .params = R"({"url":"https://h","owner_did":"did:v:o","did_envelope":"ee","filter":{},)"
                   R"("secret":"s3cr3t-value","confirmed_delivery":false})",
         .reply = json::parse(R"({"webhook_id":"wh-1","url":"ignored"})"),
         .out = header("Register Webhook") + success("Webhook registered!") + field("Webhook ID", "wh-1") +
                field("URL", "https://h") + field("Confirmed Delivery", "false") +
                info("Payloads will include X-Velkor-Signature header (HMAC-SHA256)")},
        {.name = "register: types as typed, one address, confirmed delivery",
         .args = {"events", "register-webhook", "--confirmed-delivery", "--address", "0xA", "--types",
                  "newHeads, logs", "--url", "u", "--secret", "s", "--owner-did", "o", "--did-envelope", "e"},
         .method = "velkor_registerWebhook",
         .params = R"({"url":"u","owner_did":"o","did_envelope":"e","filter":{"event_types":["newHeads"," logs"],)"
                   R"("addresses":["0xA"]},"secret":"s","confirmed_delivery":true})",
         .reply = json::parse(R"({"webhook_id":5})"),
         .out = header("Register Webhook") + success("Webhook registered!") + field("Webhook ID", "") +
                field("URL", "u") + field("Confirmed Delivery", "true") +
                info("Payloads will include X-Velkor-Signature header (HMAC-SHA256)")},
        {.name = "register: ALL and an empty text are lists",
         .args = {"events", "register-webhook", "--types", "", "--url", "u", "--secret", "s", "--owner-did", "o",
                  "--did-envelope", "e"},
         .method = "velkor_registerWebhook",
         .params = R"({"url":"u","owner_did":"o","did_envelope":"e","filter":{"event_types":[""]},"secret":"s",)"
                   R"("confirmed_delivery":false})",
         .error = NodeError{-32003, "envelope rejected"},
         .out = header("Register Webhook"),
         .status = 1,
         .err = "Error: RPC error [-32003]: envelope rejected\n"},
        {.name = "list: a table of the rows",
         .args = {"events", "list-webhooks", "--owner-did", "o", "--did-envelope", "e"},
         .method = "velkor_listWebhooks",
         .params = R"({"owner_did":"o","did_envelope":"e"})",
         .reply = json::parse(R"({"webhooks":[{"id":"wh-1","url":")" + url40 + R"(","active":true,)"
                              R"("total_deliveries":12,"failed_deliveries":1},)"
                              R"({"id":"wh-2","url":")" + url41 + R"(","active":"true","total_deliveries":-1,)"
                              R"("failed_deliveries":2.5},{"active":false,"total_deliveries":"7"},0]})"),
         .out = header("Registered Webhooks") +
                table({"ID", "URL", "Active", "Deliveries", "Failures"},
                      {{"wh-1", url40, "yes", "12", "1"},
                       {"wh-2", url40 + "...", "?", "0", "0"},
                       {"", "", "no", "0", "0"},
                       {"", "", "?", "0", "0"}})},
        {.name = "list: none registered",
         .args = {"events", "list-webhooks", "--owner-did", "o", "--did-envelope", "e"},
         .method = "velkor_listWebhooks",
         .params = R"({"owner_did":"o","did_envelope":"e"})",
         .reply = json::parse(R"({"webhooks":[]})"),
         .out = header("Registered Webhooks") + info("No webhooks registered.")},
        {.name = "list: no webhooks member prints only the header",
         .args = {"events", "list-webhooks", "--owner-did", "o", "--did-envelope", "e"},
         .method = "velkor_listWebhooks",
         .params = R"({"owner_did":"o","did_envelope":"e"})",
         .reply = json::array(),
         .out = header("Registered Webhooks")},
        {.name = "delete: the typed id, whatever the answer",
         .args = {"events", "delete-webhook", "--did-envelope", "e", "wh-1"},
         .method = "velkor_deleteWebhook",
         .params = R"({"webhook_id":"wh-1","did_envelope":"e"})",
         .reply = false,
         .out = header("Delete Webhook") + success("Webhook wh-1 deleted")},
    };
    for (const auto& row : rows) check(row);
}

TEST(Events, InfoShowsTheCountersAndTheStreamEndpoints) {
    FakeNode node;
    // The first run gets the counters and the second run the null. The total is 2^64 - 1, which
    // prints exactly only if it is kept as an unsigned 64-bit value; the -1 and the 3.5 are no
    // valid counts and show as 0.
    node.on("velkor_eventStatus")
        .result(json::parse(R"({"current_sequence":5,"total_events":18446744073709551615,"active_subscribers":-1,)"
                            R"("active_webhooks":3.5})"))
        .null_result();
    // The WebSocket line keeps the port of --rpc and adds /ws, so it has to be built from the
    // node's port at run time. The gRPC line swaps that port for 3008.
    const std::string tail = field("WebSocket", "ws://127.0.0.1:" + std::to_string(node.port()) + "/ws") +
                             field("gRPC Stream", "http://127.0.0.1:3008") + "\n" +
                             info("Subscription types: newHeads, logs, newPendingTransactions, syncing, velkorEvents") +
                             info("Use 'velkor events subscribe' for real-time event streaming");
    RunResult r = run_velkor({"events", "info", "--rpc", node.url()});
    EXPECT_EQ(r.status, 0) << r;
    EXPECT_EQ(r.out, header("Event Streaming Info") + field("Current Sequence", "5") +
                         field("Total Events", "18446744073709551615") + field("Active Subscribers", "0") +
                         field("Active Webhooks", "0") + "\n" + tail);
    EXPECT_EQ(node.requests().at(0).body, rpc_body("velkor_eventStatus", "{}"));

    // A null result is no answer.
    r = run_velkor({"events", "info", "--rpc", node.url()});
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_EQ(r.out, header("Event Streaming Info"));
    EXPECT_EQ(r.err, "Error: Empty RPC response\n");

    const std::string dead = velkor::test::refused_url();
    // Each of these sub-commands must fail the same way when nothing answers at the address. Only
    // the start of standard error is compared, so text after the report does not matter.
    for (const std::string sub : {"info", "history", "logs", "subscribe"}) {
        r = run_velkor({"events", sub, "--rpc", dead});
        EXPECT_EQ(r.status, 1) << r;
        EXPECT_TRUE(starts_with(r.err, unreachable_report(dead))) << r;
    }
}

TEST(Events, StreamEndpointsFromTheRpcText) {
    struct Row {
        std::string rpc, ws, grpc;
    };
    const Row rows[] = {
        {"http://127.0.0.1:8545", "ws://127.0.0.1:8545/ws", "http://127.0.0.1:3008"},
        // A node served over TLS streams over TLS.
        {"https://10.0.0.5:9000/rpc", "wss://10.0.0.5:9000/rpc/ws", "https://10.0.0.5:3008"},
        {"https://10.0.0.5", "wss://10.0.0.5/ws", "https://10.0.0.5:3008"},
        {"https://10.0.0.5/rpc", "wss://10.0.0.5/rpc/ws", "https://10.0.0.5/rpc:3008"},
        {"10.0.0.5:8545", "ws://10.0.0.5:8545/ws", "10.0.0.5:8545:3008"},
        {"http://http://10.0.0.5", "ws://10.0.0.5/ws", "http://http:3008"},
        {"HTTP://x", "ws://HTTP://x/ws", "HTTP://x:3008"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(cli::events::websocket_endpoint(row.rpc), row.ws) << row.rpc;
        EXPECT_EQ(cli::events::grpc_stream_endpoint(row.rpc), row.grpc) << row.rpc;
    }
}

TEST(Events, TheParserRefusesBadCommandLines) {
    // Each row pairs a command line with the text the refusal has to name: a missing option, a bad
    // value or an unknown option. The limit is an unsigned 32-bit number, so 4294967296 is one too
    // many, while the logs case above accepts 4294967295. The negative limits are joined with "="
    // so that -1 is read as the value and not as an option.
    const std::pair<std::vector<std::string>, std::string> rows[] = {
        {{"events", "register-webhook", "--url", "u", "--owner-did", "o", "--did-envelope", "e"}, "--secret"},
        {{"events", "register-webhook", "--url", "u", "--secret", "s", "--owner-did", "o", "--did-envelope", "e",
          "--confirmed-delivery=yes"},
         "--confirmed-delivery"},
        {{"events", "delete-webhook", "--did-envelope", "e"}, "WEBHOOK_ID"},
        {{"events", "list-webhooks", "--owner-did", "o"}, "--did-envelope"},
        {{"events", "history", "--limit=-1"}, "-1"},
        {{"events", "history", "--limit", "4294967296"}, "4294967296"},
        {{"events", "history", "--from-block", "1.5"}, "1.5"},
        {{"events", "subscribe", "--limit", "x"}, "x"},
        {{"events", "subscribe", "--limit=-1"}, "-1"},
        {{"events", "logs", "--topic", "t"}, "--topic"},
        {{"events", "info", "--limit", "1"}, "--limit"},
    };
    for (const auto& [args, holds] : rows) {
        SCOPED_TRACE(args.back());
        check_usage_error(args, holds);
    }
    // Without a sub-command the program exits with 2, not with the 1 used for failed calls, and
    // standard error names the sub-commands to choose from.
    const RunResult r = run_velkor({"events"});
    EXPECT_EQ(r.status, 2) << r;
    EXPECT_NE(r.err.find("register-webhook"), std::string::npos) << r;
}

}  // namespace
}  // namespace velkor::test
