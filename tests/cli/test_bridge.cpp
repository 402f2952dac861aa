// `bridge` and `bridge-fee` against the fake node: the exact params of each
// sub-command (optional keys present, absent or empty), what is printed of
// each answer and its fallbacks, the credentials carried as headers, the
// parser's refusals, and the status of a failed call.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "command_case.hpp"

namespace velkor::test {
namespace {

// Checks two command groups as tables of cases: each row gives a command line, the method and
// exact params it must send, a canned answer and the exact text printed from it. Argument lists
// and param fragments used by several rows are built once and extended by copying, so rows differ
// only in the point they test. Credentials get a loop of their own, which reads the request's
// headers and runs under a chosen environment. Separate tests cover what the parser refuses and
// what a failed call prints. The constant here is the dash used in the bridge-fee headings.
const std::string kDash = "\u2014";

// An answer member is used only if it has the expected kind. Otherwise the output falls back to
// what was typed or to a fixed word, or the line is left out.
TEST(BridgeCommand, RequestsAndPrintedAnswers) {
    // The amount is text with a fraction. It must reach the node as "1.5", neither turned into a
    // number nor scaled to token units.
    const std::vector<std::string> quote = {"bridge", "quote", "--from-chain", "ethereum", "--to-chain", "base",
                                            "--token", "USDC", "--amount", "1.5"};
    // The same quote with a protocol, which must come last in the params. Because the answer is
    // plain text, the output shows the typed values, yet the protocol is printed as "auto" and not
    // as the ccip that was asked for.
    std::vector<std::string> quote_ccip = quote;
    quote_ccip.insert(quote_ccip.end(), {"--protocol", "ccip"});
    // Leaves out the revert flag, and the request must still carry it as false.
    const std::vector<std::string> hook = {"bridge", "hook", "--from-chain", "ethereum", "--to-chain", "arbitrum",
                                           "--token", "USDC", "--amount", "10", "--sender", "0xS",
                                           "--hook-target", "0xT", "--hook-calldata", "0xdead"};
    // The flag is given as a bare word, because its presence alone means true.
    std::vector<std::string> hook_flag = hook;
    hook_flag.push_back("--hook-revert-on-fail");
    // The object is left open after the last comma, and each hook row closes it with its own
    // hook_revert_on_fail member.
    const std::string hook_params = R"({"from_chain":"ethereum","to_chain":"arbitrum","token":"USDC","amount":"10",)"
                                    R"("sender":"0xS","hook_target":"0xT","hook_calldata":"0xdead",)";

    // The adapter rows show the order of fallbacks for the chain count: a whole, non-negative
    // supported_chains_count wins, so 3 is printed beside a list of five; else the length of the
    // list is used, so 1.5 gives way to 1; with neither, as for -1 without a list, the cell is
    // empty. An empty status stays empty, and only a missing one becomes "unknown". An entry that
    // is no object still gets a table row. For routes, an empty list and a value that is no list
    // print different messages.
    const CommandCase rows[] = {
        {.name = "quote: amount as typed, fee of another kind falls back",
         .args = quote,
         .method = "velkor_bridgeQuote",
         .params = R"({"from_chain":"ethereum","to_chain":"base","token":"USDC","amount":"1.5"})",
         .reply = json::parse(R"({"from_chain":"Ethereum","amount_in":"1500000","estimated_output":"1.49",
                                  "fee":0.01,"estimated_time":"2m","protocol":"ccip","route":"eth>base",
                                  "expires_at":"2026-01-01T00:00:00Z","extra":"not shown"})"),
         .out = header("Bridge Quote") + field("From Chain", "Ethereum") + field("To Chain", "base") +
                field("Token", "USDC") + field("Amount In", "1500000") + field("Estimated Output", "1.49") +
                field("Fee", "N/A") + field("Estimated Time", "2m") + field("Protocol", "ccip") +
                field("Route", "eth>base") + field("Expires At", "2026-01-01T00:00:00Z")},
        {.name = "quote: protocol last; an answer that is no object",
         .args = quote_ccip,
         .method = "velkor_bridgeQuote",
         .params = R"({"from_chain":"ethereum","to_chain":"base","token":"USDC","amount":"1.5","protocol":"ccip"})",
         .reply = "just text",
         .out = header("Bridge Quote") + field("From Chain", "ethereum") + field("To Chain", "base") +
                field("Token", "USDC") + field("Amount In", "1.5") + field("Estimated Output", "N/A") +
                field("Fee", "N/A") + field("Estimated Time", "N/A") + field("Protocol", "auto")},
        {.name = "execute: fallbacks of an empty answer",
         .args = {"bridge", "execute", "--from-chain", "ethereum", "--to-chain", "arbitrum", "--token", "ETH",
                  "--amount", "0.25", "--sender", "0xA", "--recipient", "0xB"},
         .method = "velkor_bridgeTokens",
         .params = R"({"from_chain":"ethereum","to_chain":"arbitrum","token":"ETH","amount":"0.25",)"
                   R"("sender":"0xA","recipient":"0xB"})",
         .reply = json::object(),
         .out = header("Execute Bridge Transfer") + success("Bridge transfer submitted!") +
                field("Transfer ID", "unknown") + field("Tx Hash", "pending") + field("Protocol", "") +
                field("Fee", "N/A") + field("Estimated Arrival", "N/A") + field("Status", "Pending")},
        {.name = "execute: protocol given, answer read whole",
         .args = {"bridge", "execute", "--from-chain", "a", "--to-chain", "b", "--token", "T", "--amount", "1",
                  "--sender", "s", "--recipient", "r", "--protocol", "someday"},
         .method = "velkor_bridgeTokens",
         .params = R"({"from_chain":"a","to_chain":"b","token":"T","amount":"1","sender":"s","recipient":"r",)"
                   R"("protocol":"someday"})",
         .reply = json::parse(R"({"transfer_id":"X1","tx_hash":"0xabc","protocol":"someday","fee":"3",
                                  "estimated_arrival":"soon","status":"Submitted"})"),
         .out = header("Execute Bridge Transfer") + success("Bridge transfer submitted!") +
                field("Transfer ID", "X1") + field("Tx Hash", "0xabc") + field("Protocol", "someday") +
                field("Fee", "3") + field("Estimated Arrival", "soon") + field("Status", "Submitted")},
        {.name = "status: an empty protocol is sent as empty",
         .args = {"bridge", "status", "T1", "--protocol", ""},
         .method = "velkor_bridgeStatus",
         .params = R"({"transfer_id":"T1","protocol":""})",
         .reply = json::parse(R"({"status":"Done","source_chain":"ethereum","dest_tx_hash":"0xd",
                                  "created_at":"c","completed_at":7})"),
         .out = header("Bridge Transfer Status") + field("Transfer ID", "T1") + field("Status", "Done") +
                field("Protocol", "") + field("Source Chain", "ethereum") + field("Dest Chain", "") +
                field("Token", "") + field("Amount", "") + field("Dest Tx", "0xd") + field("Created At", "c")},
        {.name = "status: no protocol key without the option",
         .args = {"bridge", "status", "T1"},
         .method = "velkor_bridgeStatus",
         .params = R"({"transfer_id":"T1"})",
         .reply = json::object(),
         .out = header("Bridge Transfer Status") + field("Transfer ID", "T1") + field("Status", "Unknown") +
                field("Protocol", "") + field("Source Chain", "") + field("Dest Chain", "") + field("Token", "") +
                field("Amount", "")},
        {.name = "routes: a table; tokens of other kinds skipped",
         .args = {"bridge", "routes", "--from-chain", "ethereum", "--to-chain", "base"},
         .method = "velkor_bridgeRoutes",
         .params = R"({"from_chain":"ethereum","to_chain":"base"})",
         .reply = json::parse(R"({"routes":[
             {"protocol":"ccip","estimated_fee":"0.1","estimated_time":"20m","supported_tokens":["USDC",5,"ETH"]},
             {"protocol":"lifi","supported_tokens":"VLKR"},
             7,
             {"protocol":"x","estimated_fee":1,"supported_tokens":[1]}]})"),
         .out = header("Bridge Routes") +
                table({"Protocol", "Est. Fee", "Est. Time", "Supported Tokens"},
                      {{"ccip", "0.1", "20m", "USDC, ETH"},
                       {"lifi", "N/A", "N/A", "VLKR"},
                       {"", "N/A", "N/A", ""},
                       {"x", "N/A", "N/A", ""}})},
        {.name = "routes: token filter; no routes between the chains",
         .args = {"bridge", "routes", "--from-chain", "a", "--to-chain", "b", "--token", "usdc"},
         .method = "velkor_bridgeRoutes",
         .params = R"({"from_chain":"a","to_chain":"b","token":"usdc"})",
         .reply = json::parse(R"({"routes":[]})"),
         .out = header("Bridge Routes") + info("No routes available between the specified chains.")},
        {.name = "routes: routes of another kind",
         .args = {"bridge", "routes", "--from-chain", "a", "--to-chain", "b"},
         .method = "velkor_bridgeRoutes",
         .params = R"({"from_chain":"a","to_chain":"b"})",
         .reply = json::parse(R"({"routes":"none"})"),
         .out = header("Bridge Routes") + info("No routes found.")},
        {.name = "adapters: empty params object; the chain count and its fallbacks",
         .args = {"bridge", "adapters"},
         .method = "velkor_listBridgeAdapters",
         .params = "{}",
         .reply = json::parse(R"({"adapters":[
             {"name":"ccip","protocol":"chainlink","supported_chains_count":3,"supported_chains":[1,2,3,4,5],
              "status":"active"},
             {"name":"wh","supported_chains":["a","b"]},
             {"name":"neg","supported_chains_count":-1},
             {"name":"frac","supported_chains_count":1.5,"supported_chains":[1],"status":""},
             "odd"]})"),
         .out = header("Bridge Adapters") +
                table({"Name", "Protocol", "Chains", "Status"},
                      {{"ccip", "chainlink", "3", "active"},
                       {"wh", "", "2", "unknown"},
                       {"neg", "", "", "unknown"},
                       {"frac", "", "1", ""},
                       {"", "", "", "unknown"}})},
        {.name = "adapters: none registered",
         .args = {"bridge", "adapters"},
         .method = "velkor_listBridgeAdapters",
         .params = "{}",
         .reply = json::parse(R"({"adapters":[]})"),
         .out = header("Bridge Adapters") + info("No bridge adapters registered.")},
        {.name = "adapters: an answer that is no object",
         .args = {"bridge", "adapters"},
         .method = "velkor_listBridgeAdapters",
         .params = "{}",
         .reply = json::array(),
         .out = header("Bridge Adapters") + info("No adapters found.")},
        {.name = "hook: the flag goes out false; a flag of another kind falls back to the record",
         .args = hook,
         .method = "velkor_bridgeWithHook",
         .params = hook_params + R"("hook_revert_on_fail":false})",
         .reply = json::parse(R"({"order_id":"O1","hook_revert_on_fail":"yes","fee":"0.2"})"),
         .out = header("Bridge with Hook (deBridge)") + success("Hooked bridge order created!") +
                field("Order ID", "O1") + field("Hook Target", "0xT") + field("Revert on Fail", "false") +
                field("Status", "Pending") + field("Fee", "0.2")},
        {.name = "hook: the flag goes out true; the node's false is shown",
         .args = hook_flag,
         .method = "velkor_bridgeWithHook",
         .params = hook_params + R"("hook_revert_on_fail":true})",
         .reply = json::parse(R"({"hook_target":"0xN","hook_revert_on_fail":false,"status":"Open","tx_hash":"0x1"})"),
         .out = header("Bridge with Hook (deBridge)") + success("Hooked bridge order created!") +
                field("Order ID", "unknown") + field("Hook Target", "0xN") + field("Revert on Fail", "false") +
                field("Status", "Open") + field("Tx Hash", "0x1")},
        {.name = "authorize: the record's transfer id, whatever the node says",
         .args = {"bridge", "authorize-crosschain", "--transfer-id", "T9", "--authorizer", "0xAu"},
         .method = "velkor_authorizeCrosschainBridge",
         .params = R"({"transfer_id":"T9","authorizer":"0xAu"})",
         .reply = json::parse(R"({"transfer_id":"OTHER"})"),
         .out = header("Authorize Cross-Chain Bridge") + success("Bridge transfer authorized!") +
                field("Transfer ID", "T9") + field("Status", "authorized")},
    };
    // In the hook rows the node's flag is shown when it is a boolean, so a false answer appears
    // even though true was sent; the text "yes" is passed over for the value sent. The authorize
    // row always shows the transfer id that was typed.
    for (const auto& row : rows) check(row);
}

// Pairs a command line with the text its refusal should name: a missing option by its name, a
// stray word by itself.
TEST(BridgeCommand, ParserRefusals) {
    // The transfer id is a plain word for status but an option for authorize-crosschain, and each
    // form is refused by the other command. After the revert flag, "true" is an extra word, since
    // the flag takes no value.
    check_usage_errors({
        {{"bridge", "execute", "--from-chain", "a", "--to-chain", "b", "--token", "T", "--amount", "1",
          "--recipient", "r"},
         "--sender"},
        {{"bridge", "status"}, "TRANSFER_ID"},
        {{"bridge", "status", "--transfer-id", "T1"}, "--transfer-id"},
        {{"bridge", "authorize-crosschain", "T1", "--authorizer", "a"}, "T1"},
        {{"bridge", "hook", "--from-chain", "a", "--to-chain", "b", "--token", "T", "--amount", "1", "--sender",
          "s", "--hook-target", "t", "--hook-calldata", "c", "--hook-revert-on-fail", "true"},
         "true"},
        {{"bridge", "teleport"}, "teleport"},
    });
}

// The heading is printed before the call, so it must be there however the call ends.
TEST(BridgeCommand, FailedCallsExitOne) {
    // The node's error: the header is all that was printed.
    check({.name = "node error",
           .args = {"bridge", "status", "T1"},
           .method = "velkor_bridgeStatus",
           .params = R"({"transfer_id":"T1"})",
           .error = kNodeBoom,
           .out = header("Bridge Transfer Status"),
           .status = 1,
           .err = "Error: RPC error [-32000]: boom"});
    // No reply is given, so this relies on the case's default answer being null. The command must
    // report that as an error and not as an empty list of adapters.
    check({.name = "null result",
           .args = {"bridge", "adapters"},
           .method = "velkor_listBridgeAdapters",
           .params = "{}",
           .out = header("Bridge Adapters"),
           .status = 1,
           .err = "Error: Empty RPC response"});
    // The command line is complete on purpose, so that the run gets past the parser and fails at
    // the connection.
    check_dead_node({"bridge", "routes", "--from-chain", "a", "--to-chain", "b"}, header("Bridge Routes"));
}

// ------------------------------------------------------------------ bridge-fee

const std::vector<std::string> kSponsor = {
    "bridge-fee", "sponsor", "--quote-id-hex", "0xq", "--adapter", "ccip", "--dest-chain", "eip155:1",
    "--native-fee-smallest-unit", "12 34", "--vlkr-amount-wei", "5 wei", "--rate-q18-hex", "zz",
    "--issued-at-ms", "1", "--valid-until-ms", "18446744073709551615", "--payer-did", "not-a-did"};

// Unlike the bridge commands, these print the whole answer as JSON, whatever its kind.
TEST(BridgeFee, RequestsAndPrintedAnswers) {
    // kSponsor carries amounts and names that are not well formed, such as "12 34" and "zz", to
    // show that they pass through as typed. Only the two times are parsed; the later one is 2^64 -
    // 1, the largest a 64-bit number holds.
    std::vector<std::string> sponsor_backed = kSponsor;
    sponsor_backed.insert(sponsor_backed.end(), {"--oracle-backing", "chainlink"});
    // Left open like the hook params, so that each row can add its oracle_backing, followed by
    // payer_did. The times stand without quotes because they go out as numbers.
    const std::string sponsor_params =
        R"([{"quote_id_hex":"0xq","adapter":"ccip","dest_chain":"eip155:1","native_fee_smallest_unit":"12 34",)"
        R"("vlkr_amount_wei":"5 wei","rate_q18_hex":"zz","issued_at_ms":1,"valid_until_ms":18446744073709551615,)";
    // The member z comes before a, so a printer that sorts names would fail. The empty object and
    // the empty array check that these stay on one line.
    const json answer = json::parse(R"({"z":1,"a":{"nested":[]},"b":{}})");
    // The expected print of the answer above: two spaces for each level and a newline at the end.
    // It is written out by hand so that the layout is not checked against the serializer's own
    // output.
    const std::string answer_text = "{\n  \"z\": 1,\n  \"a\": {\n    \"nested\": []\n  },\n  \"b\": {}\n}\n";

    // The params take three shapes: a plain object for quote and price, null where nothing is
    // asked of list-pools and the analytics calls, and an array of one object for set-rate,
    // set-refill and sponsor. Symbols from repeated options join into one list in typed order, and
    // the single symbol goes first even when typed between them. Left out, the markup is 100 and
    // the window 60000. The number limits are 2^32 - 1 and 2^64 - 1, and a threshold is not held
    // to 10000, which would be one hundred per cent.
    const CommandCase rows[] = {
        {.name = "quote: the fee as text under its long key",
         .args = {"bridge-fee", "quote", "--adapter", "someday", "--dest-chain", "eip155:1", "--native-fee", "12345"},
         .method = "velkor_quoteBridgeFeeInVlkr",
         .params = R"({"adapter":"someday","dest_chain":"eip155:1","native_fee_smallest_unit":"12345"})",
         .reply = answer,
         .out = header("Bridge Fee in VLKR " + kDash + " Quote") + answer_text},
        {.name = "quote: a fee that is no number goes out unchanged; a string answer printed as JSON",
         .args = {"bridge-fee", "quote", "--adapter", "ccip", "--dest-chain", "x", "--native-fee", "abc"},
         .method = "velkor_quoteBridgeFeeInVlkr",
         .params = R"({"adapter":"ccip","dest_chain":"x","native_fee_smallest_unit":"abc"})",
         .reply = "hello",
         .out = header("Bridge Fee in VLKR " + kDash + " Quote") + "\"hello\"\n"},
        {.name = "price: nothing asked is an empty object",
         .args = {"bridge-fee", "price"},
         .method = "velkor_getPrice",
         .params = "{}",
         .reply = json::object(),
         .out = header("Asset Prices " + kDash + " Oracle") + "{}\n"},
        {.name = "price: one symbol",
         .args = {"bridge-fee", "price", "--symbol", "VLKR"},
         .method = "velkor_getPrice",
         .params = R"({"symbol":"VLKR"})",
         .reply = 1.25,
         .out = header("Asset Prices " + kDash + " Oracle") + "1.25\n"},
        {.name = "price: symbol first, then every listed symbol in order",
         .args = {"bridge-fee", "price", "--symbols", "VLKR,ETH", "--symbol", "X", "--symbols", "USDC"},
         .method = "velkor_getPrice",
         .params = R"({"symbol":"X","symbols":["VLKR","ETH","USDC"]})",
         .reply = true,
         .out = header("Asset Prices " + kDash + " Oracle") + "true\n"},
        {.name = "list-pools: null params",
         .args = {"bridge-fee", "list-pools"},
         .method = "velkor_listBridgeSponsorshipPools",
         .params = "null",
         .reply = json::array(),
         .out = header("Bridge Sponsorship Pools") + "[]\n"},
        {.name = "set-rate: defaults as numbers, the rate as text, in a one-element array",
         .args = {"bridge-fee", "set-rate", "--adapter", "ccip", "--dest-chain", "eip155:1", "--rate-q18",
                  "2000000000000000000", "--admin-token", "t"},
         .method = "velkor_setBridgeFeeRate",
         .params = R"([{"adapter":"ccip","dest_chain":"eip155:1","rate_q18":"2000000000000000000",)"
                   R"("markup_bps":100,"valid_window_ms":60000}])",
         .reply = answer,
         .out = header("Bridge Fee " + kDash + " Set Governance Rate") + answer_text},
        {.name = "set-rate: the largest values the parser takes",
         .args = {"bridge-fee", "set-rate", "--adapter", "a", "--dest-chain", "d", "--rate-q18", "x",
                  "--markup-bps", "4294967295", "--valid-window-ms", "18446744073709551615", "--admin-token", "t"},
         .method = "velkor_setBridgeFeeRate",
         .params = R"([{"adapter":"a","dest_chain":"d","rate_q18":"x","markup_bps":4294967295,)"
                   R"("valid_window_ms":18446744073709551615}])",
         .reply = "ok",
         .out = header("Bridge Fee " + kDash + " Set Governance Rate") + "\"ok\"\n"},
        {.name = "sponsor: every text as typed, oracle backing by default",
         .args = kSponsor,
         .method = "velkor_sponsorBridgeFee",
         .params = sponsor_params + R"("oracle_backing":"governance","payer_did":"not-a-did"}])",
         .reply = "ok",
         .out = header("Bridge Fee " + kDash + " Sponsor Quote") + "\"ok\"\n"},
        {.name = "sponsor: oracle backing given",
         .args = sponsor_backed,
         .method = "velkor_sponsorBridgeFee",
         .params = sponsor_params + R"("oracle_backing":"chainlink","payer_did":"not-a-did"}])",
         .reply = "ok",
         .out = header("Bridge Fee " + kDash + " Sponsor Quote") + "\"ok\"\n"},
        {.name = "set-refill: a threshold above one hundred per cent",
         .args = {"bridge-fee", "set-refill", "--adapter", "ccip", "--refill-threshold-bps", "4294967295",
                  "--admin-token", "t"},
         .method = "velkor_setSponsorshipRefillThreshold",
         .params = R"([{"adapter":"ccip","refill_threshold_bps":4294967295}])",
         .reply = "ok",
         .out = header("Bridge Fee " + kDash + " Set Sponsorship Refill Threshold") + "\"ok\"\n"},
        {.name = "analytics: null params",
         .args = {"bridge-fee", "analytics", "--api-key", "k"},
         .method = "velkor_getBridgeAnalytics",
         .params = "null",
         .reply = answer,
         .out = header("Bridge Analytics " + kDash + " Subject Self-Read") + answer_text},
        {.name = "list-analytics: null without a key id",
         .args = {"bridge-fee", "list-analytics", "--admin-token", "t"},
         .method = "velkor_listBridgeAnalytics",
         .params = "null",
         .reply = json::array({1, 2}),
         .out = header("Bridge Analytics " + kDash + " Operator List") + "[\n  1,\n  2\n]\n"},
        {.name = "list-analytics: the key id alone",
         .args = {"bridge-fee", "list-analytics", "--admin-token", "t", "--key-id", "k 1"},
         .method = "velkor_listBridgeAnalytics",
         .params = R"({"key_id":"k 1"})",
         .reply = "ok",
         .out = header("Bridge Analytics " + kDash + " Operator List") + "\"ok\"\n"},
    };
    for (const auto& row : rows) check(row);
}

// Admin tokens and API keys travel as headers, from the option or else the
// environment, never in the params; an empty one is not set.
TEST(BridgeFee, CredentialsTravelAsHeaders) {
    // Complete except for the admin token, so that each row decides where the token comes from.
    // The threshold of 0 also has to be accepted.
    const std::vector<std::string> set_refill = {"bridge-fee", "set-refill", "--adapter", "a",
                                                 "--refill-threshold-bps", "0"};
    // These two lists hold no credential either; the rows add one by option or by variable.
    const std::vector<std::string> list_analytics = {"bridge-fee", "list-analytics"};
    const std::vector<std::string> analytics = {"bridge-fee", "analytics"};
    // One command line with its sources of credentials. Rows are filled in by position, so the
    // order of the fields matters, above all for the two headers at the end, which have the same
    // type.
    struct Row {
        std::string name;
        std::vector<std::string> args;
        // Options added after args, kept apart so that several rows can share one base command.
        std::vector<std::string> extra;
        EnvVars env;
        std::string method;
        // No value means that the header must be absent, which is not the same as present but
        // empty.
        std::optional<std::string> admin_header;
        std::optional<std::string> api_key_header;
    };
    // The option wins over the variable. An empty admin token satisfies the parser but sends no
    // header, whereas leaving out both sources is refused in ParserRefusals. The key for sponsor
    // is optional: without one the call still goes out. Each row also names the header it does not
    // expect, so a key sent as an admin token would be noticed.
    const Row rows[] = {
        {"set-refill: token from the option", set_refill, {"--admin-token", "opt"}, {},
         "velkor_setSponsorshipRefillThreshold", "opt", std::nullopt},
        {"set-refill: token from the environment", set_refill, {}, {{"VELKOR_ADMIN_TOKEN", "env"}},
         "velkor_setSponsorshipRefillThreshold", "env", std::nullopt},
        {"set-refill: the option wins", set_refill, {"--admin-token", "opt"}, {{"VELKOR_ADMIN_TOKEN", "env"}},
         "velkor_setSponsorshipRefillThreshold", "opt", std::nullopt},
        {"set-refill: an empty token sets none", set_refill, {"--admin-token", ""}, {},
         "velkor_setSponsorshipRefillThreshold", std::nullopt, std::nullopt},
        {"set-rate: token from the environment",
         {"bridge-fee", "set-rate", "--adapter", "a", "--dest-chain", "d", "--rate-q18", "1"}, {},
         {{"VELKOR_ADMIN_TOKEN", "env"}}, "velkor_setBridgeFeeRate", "env", std::nullopt},
        {"list-analytics: token from the environment", list_analytics, {}, {{"VELKOR_ADMIN_TOKEN", "env"}},
         "velkor_listBridgeAnalytics", "env", std::nullopt},
        {"analytics: key from the option", analytics, {"--api-key", "opt"}, {{"VELKOR_API_KEY", "env"}},
         "velkor_getBridgeAnalytics", std::nullopt, "opt"},
        {"analytics: key from the environment", analytics, {}, {{"VELKOR_API_KEY", "env"}},
         "velkor_getBridgeAnalytics", std::nullopt, "env"},
        {"sponsor: without a key none is sent", kSponsor, {}, {}, "velkor_sponsorBridgeFee", std::nullopt,
         std::nullopt},
        {"sponsor: key from the option", kSponsor, {"--api-key", "k1"}, {}, "velkor_sponsorBridgeFee", std::nullopt,
         "k1"},
        {"sponsor: key from the environment", kSponsor, {}, {{"VELKOR_API_KEY", "k2"}}, "velkor_sponsorBridgeFee",
         std::nullopt, "k2"},
        {"quote: no credential of its own", {"bridge-fee", "quote", "--adapter", "a", "--dest-chain", "d",
                                             "--native-fee", "1"},
         {}, {}, "velkor_quoteBridgeFeeInVlkr", std::nullopt, std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // A new node for each row, so the count of requests starts from zero.
        FakeNode node;
        node.on(row.method).result("ok");
        // A copy, because the base lists are used again by later rows.
        std::vector<std::string> args = row.args;
        args.insert(args.end(), row.extra.begin(), row.extra.end());
        args.insert(args.end(), {"--rpc", node.url()});
        // The variables are set for this run only and do not carry over into the next row.
        RunOptions options;
        options.env = row.env;
        const RunResult r = run_velkor(args, options);
        EXPECT_EQ(r.status, 0) << r;
        const auto requests = node.requests();
        // Fatal, since the first request is read below. As this stands in the test body itself, a
        // failure here ends the whole test, with the later rows and the help check.
        ASSERT_EQ(requests.size(), 1u) << r;
        // Both headers are compared in every row, including the one that should be missing.
        EXPECT_EQ(requests[0].header("X-Velkor-Admin-Token"), row.admin_header);
        EXPECT_EQ(requests[0].header("X-Velkor-Api-Key"), row.api_key_header);
        // These four are all the credential values in the rows. Each is searched for with its
        // quotes, as a complete JSON string, so the letters "opt" or "env" inside a longer word do
        // not count as a leak.
        for (const char* secret : {"opt", "env", "k1", "k2"})
            EXPECT_EQ(requests[0].body.find(std::string("\"") + secret + "\""), std::string::npos) << requests[0].body;
    }

    // Help names the variable but never shows its value.
    RunOptions options;
    // A value unlike anything in the help text, so finding it there could only mean that the
    // variable was printed.
    options.env = {{"VELKOR_ADMIN_TOKEN", "s3cr3t-token"}};
    // Help has to work without the required options, and showing the variable's name tells the
    // user of the other way to pass the token.
    for (const char* sub : {"set-rate", "set-refill"}) {
        const RunResult help = run_velkor({"bridge-fee", sub, "--help"}, options);
        EXPECT_EQ(help.status, 0) << help;
        EXPECT_NE(help.out.find("VELKOR_ADMIN_TOKEN"), std::string::npos) << help;
        EXPECT_EQ(help.out.find("s3cr3t-token"), std::string::npos) << help;
    }
}

// Most rows take a command line that would work and spoil it in one place, so that the refusal can
// have only one cause.
TEST(BridgeFee, ParserRefusals) {
    // Complete and valid as it stands, with the token included; the rows add one bad number to it.
    const std::vector<std::string> rate = {"bridge-fee", "set-rate", "--adapter", "a", "--dest-chain", "d",
                                           "--rate-q18", "1", "--admin-token", "t"};
    // Takes the list by value, so the shared base stays as it was and each row gets its own
    // extended copy.
    auto with = [](std::vector<std::string> args, std::initializer_list<std::string> more) {
        args.insert(args.end(), more);
        return args;
    };
    // Built from kSponsor, so it stays in step if that list changes.
    std::vector<std::string> sponsor_no_issued;
    for (std::size_t i = 0; i < kSponsor.size(); ++i) {
        // Skips the option together with its value. The match is at index 14; the extra step moves
        // to 15, the value "1", and the loop's own step goes on to 16. Without the extra step, a
        // stray "1" would remain and could be the thing refused.
        if (kSponsor[i] == "--issued-at-ms") { ++i; continue; }
        sponsor_no_issued.push_back(kSponsor[i]);
    }
    // The first four rows give a required credential neither as an option nor as a variable.
    // 4294967296 is 2^32 and 18446744073709551616 is 2^64, each one more than the largest value
    // accepted above. An adapter may be given only once, while symbols may repeat. Each use of
    // --symbols takes a single word, so further symbols need a comma or another --symbols, and a
    // loose "ETH" is refused.
    check_usage_errors({
        {{"bridge-fee", "set-rate", "--adapter", "a", "--dest-chain", "d", "--rate-q18", "1"}, "--admin-token"},
        {{"bridge-fee", "set-refill", "--adapter", "a", "--refill-threshold-bps", "1"}, "--admin-token"},
        {{"bridge-fee", "list-analytics"}, "--admin-token"},
        {{"bridge-fee", "analytics"}, "--api-key"},
        {with(rate, {"--markup-bps", "4294967296"}), "4294967296"},
        {with(rate, {"--markup-bps", "-1"}), "--markup-bps"},
        {with(rate, {"--valid-window-ms", "18446744073709551616"}), "18446744073709551616"},
        {sponsor_no_issued, "--issued-at-ms"},
        {{"bridge-fee", "set-refill", "--adapter", "a", "--refill-threshold-bps", "12.5", "--admin-token", "t"},
         "12.5"},
        {{"bridge-fee", "quote", "--adapter", "a", "--adapter", "b", "--dest-chain", "d", "--native-fee", "1"},
         "--adapter"},
        {{"bridge-fee", "price", "--symbols", "VLKR", "ETH"}, "ETH"},
        {{"bridge-fee", "quote", "--dest-chain", "d", "--native-fee", "1"}, "--adapter"},
    });
}

// These commands also print their heading first, so it is all that standard output holds after a
// failure.
TEST(BridgeFee, FailedCallsExitOne) {
    check({.name = "node error: the header only",
           .args = {"bridge-fee", "list-pools"},
           .method = "velkor_listBridgeSponsorshipPools",
           .params = "null",
           .error = kNodeBoom,
           .out = header("Bridge Sponsorship Pools"),
           .status = 1,
           .err = "Error: RPC error [-32000]: boom"});
    // Price can print any JSON value, but a null result counts as no answer and must end in an
    // error, not in a printed "null".
    check({.name = "null result",
           .args = {"bridge-fee", "price"},
           .method = "velkor_getPrice",
           .params = "{}",
           .out = header("Asset Prices " + kDash + " Oracle"),
           .status = 1,
           .err = "Error: Empty RPC response"});
    // The key is needed here because the parser refuses analytics without one, and the run would
    // then never reach the connection.
    check_dead_node({"bridge-fee", "analytics", "--api-key", "k"},
                    header("Bridge Analytics " + kDash + " Subject Self-Read"));
}

}  // namespace
}  // namespace velkor::test
