// `ccip`, `crosschain` and `cct` against the fake node: the exact params of
// each sub-command (optional values as null or left out, key order), what is
// printed of each answer and its fallbacks, a bridge adapter's refusal, the
// parser's refusals, and the status of a failed call.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "command_case.hpp"

namespace velkor::test {
namespace {

// Argument lists shared by the `ccip` tests: with() extends them for single rows, and the failure
// cases reuse them unchanged. kGetFee holds just the required options of get-fee, so the optional
// --data-hex and --fee-token show up in the params as an empty string and null. Rows pair such
// arguments with the exact request and printed answer; the tests that follow the tables cover
// parser refusals, node errors and a dead node for `ccip`, `crosschain` and `cct` in turn.
const std::vector<std::string> kGetFee = {"ccip", "get-fee", "--source-chain", "ethereum", "--dest-chain", "base",
                                          "--receiver", "0xabc"};
// Leaves out --asset on purpose of the default: three of the four bridge rows send it as it
// stands, and the fourth appends an asset through with().
const std::vector<std::string> kBridge = {"ccip", "bridge", "--source-chain", "ethereum", "--dest-chain", "base",
                                          "--amount", "1.5", "--sender", "0xS", "--recipient", "0xR"};
// Request expected for kBridge without changes. The asset VLKR comes from the command's default,
// not from the arguments, and the amount stays the string "1.5" as typed. Change this together
// with kBridge, or every row that uses the pair fails; the USDC row spells out its own params.
const std::string kBridgeParams = R"({"source_chain":"ethereum","dest_chain":"base","asset":"VLKR","amount":"1.5",)"
                                  R"("sender":"0xS","recipient":"0xR"})";

// Takes the list by value, so the shared constants stay as they are and the caller gets an
// extended copy. The extra options land at the end: with(kBridge, {"--asset", "USDC"}) yields the
// bridge call followed by that one option and its value.
std::vector<std::string> with(std::vector<std::string> args, std::initializer_list<std::string> more) {
    args.insert(args.end(), more);
    return args;
}

// For `ccip bridge`, the type of "status" decides the outcome, not its text. A string means
// refusal, so even "ok" with a transfer_id gives exit status 1 and "Transfer ok: " with no reason
// after it. The number 7, or an answer that is no object at all, counts as accepted and prints the
// success line, with empty values where fields are missing. Adapters that are no strings are
// skipped in a refusal, so ["a",1,"b"] becomes "a, b".
TEST(CcipCommand, RequestsAndPrintedAnswers) {
    // The keys stand as b, then a, so that a printer which sorts them would fail the rows that use
    // this answer: supported-chains, lanes with a selector, and rate-limits.
    const json answer = json::parse(R"({"b":1,"a":[]})");
    // The same answer as pretty JSON: two spaces of indent, an empty array kept on one line, and a
    // line break at the end.
    const std::string answer_text = "{\n  \"b\": 1,\n  \"a\": []\n}\n";
    // Two kinds of printed line need keeping apart. A plain text line is always there and turns
    // empty when its value is missing or no string, as with fee_wei 12. An optional line
    // disappears instead: note 5 and the gas limit "200000" leave nothing, while the integer
    // 300000 prints. The execution state follows the second rule, so "2" gives no State line and 2
    // does. In requests, "+300000" becomes the number 300000, but a lane selector stays a string,
    // which keeps all 19 digits exact for readers that hold numbers as doubles.
    const CommandCase rows[] = {
        {.name = "get-fee: empty data, no token amounts, a null fee token; a fee as a number prints empty",
         .args = kGetFee,
         .method = "velkor_ccipGetFee",
         .params = R"({"source_chain":"ethereum","dest_chain":"base","receiver":"0xabc","data_hex":"",)"
                   R"("token_amounts":[],"fee_token":null})",
         .reply = json::parse(R"({"source_chain":"ethereum","router_address":"0xR","dest_chain_selector":"15971",
                                  "fee_wei":12,"fee_native":"0.1"})"),
         .out = header("CCIP Fee Quote") + field("Source", "ethereum") + field("Router", "0xR") +
                field("Dest selector", "15971") + field("Fee (wei)", "") + field("Fee (native)", "0.1")},
        {.name = "get-fee: data and fee token given",
         .args = with(kGetFee, {"--data-hex", "0xdead", "--fee-token", "0xL"}),
         .method = "velkor_ccipGetFee",
         .params = R"({"source_chain":"ethereum","dest_chain":"base","receiver":"0xabc","data_hex":"0xdead",)"
                   R"("token_amounts":[],"fee_token":"0xL"})",
         .reply = "text",
         .out = header("CCIP Fee Quote") + field("Source", "") + field("Router", "") + field("Dest selector", "") +
                field("Fee (wei)", "") + field("Fee (native)", "")},
        {.name = "send: gas limit null when not given; note and gas lines left out",
         .args = {"ccip", "send", "--source-chain", "a", "--dest-chain", "b", "--receiver", "r"},
         .method = "velkor_ccipSend",
         .params = R"({"source_chain":"a","dest_chain":"b","receiver":"r","data_hex":"","token_amounts":[],)"
                   R"("fee_token":null,"gas_limit":null})",
         .reply = json::parse(R"({"status":"prepared","gas_limit_destination":"200000","note":5})"),
         .out = header("CCIP Send Envelope") + field("Status", "prepared") + field("Router", "") +
                field("Dest selector", "") + field("msg.value (wei)", "") + field("Calldata", "")},
        {.name = "send: gas limit as a number",
         .args = {"ccip", "send", "--source-chain", "a", "--dest-chain", "b", "--receiver", "r", "--gas-limit",
                  "+300000"},
         .method = "velkor_ccipSend",
         .params = R"({"source_chain":"a","dest_chain":"b","receiver":"r","data_hex":"","token_amounts":[],)"
                   R"("fee_token":null,"gas_limit":300000})",
         .reply = json::parse(R"({"msg_value_wei":"7","gas_limit_destination":300000,"calldata":"0x96","note":"n"})"),
         .out = header("CCIP Send Envelope") + field("Status", "") + field("Router", "") +
                field("Dest selector", "") + field("msg.value (wei)", "7") + field("Dest gas limit", "300000") +
                field("Calldata", "0x96") + field("Note", "n")},
        {.name = "track: a state of another kind leaves its line out",
         .args = {"ccip", "track", "--message-id", "0xM", "--dest-chain", "base", "--offramp-address", "0xO"},
         .method = "velkor_ccipTrack",
         .params = R"({"message_id":"0xM","dest_chain":"base","offramp_address":"0xO"})",
         .reply = json::parse(R"({"message_id":"0xM","execution_state":"2","state_name":"SUCCESS"})"),
         .out = header("CCIP Execution State") + field("Message id", "0xM") + field("Dest", "") +
                field("Name", "SUCCESS") + field("Description", "")},
        {.name = "track: a state as an integer",
         .args = {"ccip", "track", "--message-id", "m", "--dest-chain", "d", "--offramp-address", "o"},
         .method = "velkor_ccipTrack",
         .params = R"({"message_id":"m","dest_chain":"d","offramp_address":"o"})",
         .reply = json::parse(R"({"execution_state":2})"),
         .out = header("CCIP Execution State") + field("Message id", "") + field("Dest", "") + field("State", "2") +
                field("Name", "") + field("Description", "")},
        {.name = "supported-chains: the default environment; pretty JSON",
         .args = {"ccip", "supported-chains"},
         .method = "velkor_ccipSupportedChains",
         .params = R"({"environment":"mainnet"})",
         .reply = answer,
         .out = header("CCIP Supported Chains") + answer_text},
        {.name = "supported-tokens: any environment; a string answer",
         .args = {"ccip", "supported-tokens", "--environment", "devnet"},
         .method = "velkor_ccipSupportedTokens",
         .params = R"({"environment":"devnet"})",
         .reply = "x",
         .out = header("CCIP Supported Tokens") + "\"x\"\n"},
        {.name = "lanes: selectors null when not given",
         .args = {"ccip", "lanes"},
         .method = "velkor_ccipLanes",
         .params = R"({"environment":"mainnet","source_chain_selector":null,"dest_chain_selector":null})",
         .reply = json::array(),
         .out = header("CCIP Lanes") + "[]\n"},
        {.name = "lanes: a selector as text",
         .args = {"ccip", "lanes", "--source-chain-selector", "5009297550715157269"},
         .method = "velkor_ccipLanes",
         .params = R"({"environment":"mainnet","source_chain_selector":"5009297550715157269",)"
                   R"("dest_chain_selector":null})",
         .reply = answer,
         .out = header("CCIP Lanes") + answer_text},
        {.name = "token-pool",
         .args = {"ccip", "token-pool", "--chain", "base", "--pool-address", "0xP"},
         .method = "velkor_ccipTokenPool",
         .params = R"({"chain":"base","pool_address":"0xP"})",
         .reply = json::parse(R"({"chain":"base","token_address":"0xT","note":"v1.6"})"),
         .out = header("CCIP Token Pool") + field("Chain", "base") + field("Pool", "") + field("Token", "0xT") +
                field("Note", "v1.6")},
        {.name = "rate-limits",
         .args = {"ccip", "rate-limits", "--chain", "base", "--pool-address", "0xP", "--remote-chain", "42"},
         .method = "velkor_ccipRateLimits",
         .params = R"({"chain":"base","pool_address":"0xP","remote_chain":"42"})",
         .reply = answer,
         .out = header("CCIP Rate Limits") + answer_text},
        {.name = "bridge: accepted; the default asset",
         .args = kBridge,
         .method = "velkor_ccipBridge",
         .params = kBridgeParams,
         .reply = json::parse(R"({"transfer_id":"T1","source_chain":"ethereum","tx_hash":"0xH","fee_paid":3,
                                  "estimated_arrival_ms":1500,"adapter":"ccip","status":7})"),
         .out = header("CCIP Bridge Transfer") + success("Transfer submitted via Chainlink CCIP") +
                field("Transfer ID", "T1") + field("Source", "ethereum") + field("Dest", "") +
                field("Tx Hash", "0xH") + field("Fee Paid", "") + field("ETA (ms)", "1500") +
                field("Adapter", "ccip")},
        {.name = "bridge: an answer that is no object is accepted with empty values",
         .args = with(kBridge, {"--asset", "USDC"}),
         .method = "velkor_ccipBridge",
         .params = R"({"source_chain":"ethereum","dest_chain":"base","asset":"USDC","amount":"1.5",)"
                   R"("sender":"0xS","recipient":"0xR"})",
         .reply = json::array(),
         .out = header("CCIP Bridge Transfer") + success("Transfer submitted via Chainlink CCIP") +
                field("Transfer ID", "") + field("Source", "") + field("Dest", "") + field("Tx Hash", "") +
                field("Fee Paid", "") + field("Adapter", "")},
        {.name = "bridge: a status string is a refusal, shown and failed",
         .args = kBridge,
         .method = "velkor_ccipBridge",
         .params = kBridgeParams,
         .reply = json::parse(R"({"status":"failed","error":"no route","registered_adapters":["a",1,"b"]})"),
         .out = header("CCIP Bridge Transfer") + field("Registered Adapters", "a, b"),
         .status = 1,
         .err = cli::error_line("Transfer failed: no route").str()},
        {.name = "bridge: even a status that reads like success; no reason, no adapters",
         .args = kBridge,
         .method = "velkor_ccipBridge",
         .params = kBridgeParams,
         .reply = json::parse(R"({"status":"ok","transfer_id":"T"})"),
         .out = header("CCIP Bridge Transfer"),
         .status = 1,
         .err = cli::error_line("Transfer ok: ").str() + "Error: the bridge adapter refused the transfer"},
    };
    for (const auto& row : rows) check(row);
}

// Covers calls that end without an answer to print: arguments the parser turns down, an error
// returned by the node, and a node that does not respond.
TEST(CcipCommand, ParserRefusalsAndFailedCalls) {
    // The gas limit has to fit an unsigned 64-bit integer: -1 lies below the range, and
    // 18446744073709551616 is 2^64, one more than the largest value. Two entries leave out a
    // required option. The last gives --receiver twice, which must be refused and not settled by
    // taking the first or last value. The second item of an entry is the text that ties the
    // refusal to its option.
    check_usage_errors({
        {{"ccip", "send", "--source-chain", "a", "--dest-chain", "b", "--receiver", "r", "--gas-limit", "-1"},
         "--gas-limit"},
        {{"ccip", "send", "--source-chain", "a", "--dest-chain", "b", "--receiver", "r", "--gas-limit",
          "18446744073709551616"},
         "--gas-limit"},
        {{"ccip", "track", "--message-id", "m", "--dest-chain", "d"}, "--offramp-address"},
        {{"ccip", "token-pool", "--chain", "base"}, "--pool-address"},
        {{"ccip", "get-fee", "--source-chain", "a", "--dest-chain", "b", "--receiver", "r", "--receiver", "s"},
         "--receiver"},
    });
    // Unlike `capability`, these commands pass the node's error on without a "calling <method>"
    // line, so the expected message starts directly with the RPC error. Only the header may reach
    // standard output; the fee lines need an answer.
    check({.name = "node error",
           .args = kGetFee,
           .method = "velkor_ccipGetFee",
           .params = R"({"source_chain":"ethereum","dest_chain":"base","receiver":"0xabc","data_hex":"",)"
                     R"("token_amounts":[],"fee_token":null})",
           .error = kNodeBoom,
           .out = header("CCIP Fee Quote"),
           .status = 1,
           .err = "Error: RPC error [-32000]: boom"});
    // Bridge is the sub-command with two ways to fail. Here no answer arrives at all, so the
    // header is the only output handed over as expected, without the success line or any adapter
    // list.
    check_dead_node(kBridge, header("CCIP Bridge Transfer"));
}

// ------------------------------------------------------------------ crosschain

TEST(CrosschainCommand, RequestsAndPrintedAnswers) {
    // Nonce lines need an integer: 7 prints as 7, while "7" and 1.5 both fall back to 0. An option
    // left out is sent as null, but --to with an empty value is sent as an empty string, so the
    // two must not be merged. Limits travel as typed text; "lots" is passed on without a number
    // check. For authorize and update-limits a status in the reply replaces the default word,
    // whereas revoke prints "revoked" even when the reply says "pending".
    const CommandCase rows[] = {
        {.name = "mint: expected values null when not given; the nonce fallback",
         .args = {"crosschain", "mint", "--bridge", "0xB", "--adapter", "wormhole", "--source-chain", "eth",
                  "--payload", "0xP"},
         .method = "velkor_crosschainMint",
         .params = R"({"bridge":"0xB","adapter":"wormhole","source_chain":"eth","payload":"0xP","to":null,)"
                   R"("amount":null})",
         .reply = json::parse(R"({"nonce":"7","to":"0xT","amount":"5","message_hash":"0xM"})"),
         .out = header("Cross-Chain Mint (ERC-7802)") + success("Cross-chain mint successful!") +
                field("Nonce", "0") + field("To", "0xT") + field("Amount", "5") + field("Bridge", "") +
                field("Source Chain", "") + field("Message Hash", "0xM")},
        {.name = "mint: an empty recipient is an empty string; the nonce as a number",
         .args = {"crosschain", "mint", "--bridge", "b", "--adapter", "a", "--source-chain", "s", "--payload", "p",
                  "--to", "", "--amount", "1.5"},
         .method = "velkor_crosschainMint",
         .params = R"({"bridge":"b","adapter":"a","source_chain":"s","payload":"p","to":"","amount":"1.5"})",
         .reply = json::parse(R"({"nonce":7})"),
         .out = header("Cross-Chain Mint (ERC-7802)") + success("Cross-chain mint successful!") +
                field("Nonce", "7") + field("To", "") + field("Amount", "") + field("Bridge", "") +
                field("Source Chain", "") + field("Message Hash", "")},
        {.name = "burn: a fractional nonce falls back",
         .args = {"crosschain", "burn", "--bridge", "b", "--from", "f", "--amount", "10", "--destination", "d"},
         .method = "velkor_crosschainBurn",
         .params = R"({"bridge":"b","from":"f","amount":"10","destination":"d"})",
         .reply = json::parse(R"({"nonce":1.5,"from":"f","amount":"10","bridge":"b"})"),
         .out = header("Cross-Chain Burn (ERC-7802)") + success("Cross-chain burn successful!") +
                field("Nonce", "0") + field("From", "f") + field("Amount", "10") + field("Bridge", "b")},
        {.name = "authorize: limits null; an answer that is no object",
         .args = {"crosschain", "authorize", "--bridge", "0xB", "--name", "Hyperlane"},
         .method = "velkor_authorizeBridge",
         .params = R"({"bridge":"0xB","name":"Hyperlane","max_mint_per_tx":null,"max_burn_per_tx":null,)"
                   R"("daily_mint_limit":null,"daily_burn_limit":null})",
         .reply = "ok",
         .out = header("Authorize Bridge (ERC-7802)") + success("Bridge authorized!") + field("Bridge", "") +
                field("Name", "") + field("Status", "authorized")},
        {.name = "authorize: one limit given, as text",
         .args = {"crosschain", "authorize", "--bridge", "b", "--name", "n", "--daily-burn-limit", "250"},
         .method = "velkor_authorizeBridge",
         .params = R"({"bridge":"b","name":"n","max_mint_per_tx":null,"max_burn_per_tx":null,)"
                   R"("daily_mint_limit":null,"daily_burn_limit":"250"})",
         .reply = json::parse(R"({"bridge":"b","name":"n","status":"active"})"),
         .out = header("Authorize Bridge (ERC-7802)") + success("Bridge authorized!") + field("Bridge", "b") +
                field("Name", "n") + field("Status", "active")},
        {.name = "revoke: the status is always revoked",
         .args = {"crosschain", "revoke", "--bridge", "b"},
         .method = "velkor_revokeBridge",
         .params = R"({"bridge":"b"})",
         .reply = json::parse(R"({"bridge":"b","status":"pending"})"),
         .out = header("Revoke Bridge Authorization") + success("Bridge authorization revoked!") +
                field("Bridge", "b") + field("Status", "revoked")},
        {.name = "bridges: an empty object as params; a table with its fallbacks",
         .args = {"crosschain", "bridges"},
         .method = "velkor_listAuthorizedBridges",
         .params = "{}",
         .reply = json::parse(R"({"bridges":[{"address":"0xA","name":"wh","enabled":true,"daily_burn_limit":"9"},
                                             {"enabled":1,"daily_mint_limit":5,"daily_burn_limit":""},
                                             {"enabled":false},3]})"),
         .out = header("Authorized Bridges (ERC-7802)") +
                table({"Address", "Name", "Enabled", "Daily Mint Limit", "Daily Burn Limit"},
                      {{"0xA", "wh", "yes", "unlimited", "9"},
                       {"", "", "?", "unlimited", ""},
                       {"", "", "no", "unlimited", "unlimited"},
                       {"", "", "?", "unlimited", "unlimited"}})},
        {.name = "bridges: none authorized",
         .args = {"crosschain", "bridges"},
         .method = "velkor_listAuthorizedBridges",
         .params = "{}",
         .reply = json::parse(R"({"bridges":[]})"),
         .out = header("Authorized Bridges (ERC-7802)") + info("No bridges authorized.")},
        {.name = "bridges: no list, nothing after the header",
         .args = {"crosschain", "bridges"},
         .method = "velkor_listAuthorizedBridges",
         .params = "{}",
         .reply = json::object(),
         .out = header("Authorized Bridges (ERC-7802)")},
        {.name = "update-limits: only the bridge; limits null",
         .args = {"crosschain", "update-limits", "--bridge", "b"},
         .method = "velkor_updateBridgeLimits",
         .params = R"({"bridge":"b","max_mint_per_tx":null,"max_burn_per_tx":null,"daily_mint_limit":null,)"
                   R"("daily_burn_limit":null})",
         .reply = json::object(),
         .out = header("Update Bridge Limits") + success("Bridge limits updated!") + field("Bridge", "") +
                field("Status", "updated")},
        {.name = "update-limits: texts as typed",
         .args = {"crosschain", "update-limits", "--bridge", "b", "--max-mint-per-tx", "250", "--daily-mint-limit",
                  "lots"},
         .method = "velkor_updateBridgeLimits",
         .params = R"({"bridge":"b","max_mint_per_tx":"250","max_burn_per_tx":null,"daily_mint_limit":"lots",)"
                   R"("daily_burn_limit":null})",
         .reply = json::parse(R"({"bridge":"b","status":"done"})"),
         .out = header("Update Bridge Limits") + success("Bridge limits updated!") + field("Bridge", "b") +
                field("Status", "done")},
    };
    // The `bridges` rows also separate an empty list, which prints a notice, from a missing one,
    // which prints nothing after the header. In its table only true and false give yes and no; 1
    // or a missing value gives "?". A limit given as a string is shown as it is, even when empty,
    // and anything else, such as 5 or no value, reads "unlimited".
    for (const auto& row : rows) check(row);
}

// The failure paths of `crosschain`, kept apart from the answers above because here no success
// line may appear.
TEST(CrosschainCommand, ParserRefusalsAndFailedCalls) {
    // The burn entry leaves out --destination, and the text to look for is the upper-case
    // DESTINATION, not the spelling of the option. Giving --bridge twice to revoke is refused, so
    // a call can never silently pick one of two bridges. The `bridges` sub-command takes no
    // --bridge and must reject it, not ignore it.
    check_usage_errors({
        {{"crosschain", "burn", "--bridge", "b", "--from", "f", "--amount", "1"}, "DESTINATION"},
        {{"crosschain", "revoke", "--bridge", "a", "--bridge", "b"}, "--bridge"},
        {{"crosschain", "bridges", "--bridge", "b"}, "--bridge"},
    });
    // A revoke that the node rejects must not claim success: "Bridge authorization revoked!" is
    // absent from the expected output, and the exit status is 1. This matters here because the
    // command prints its final status without looking at the reply's own.
    check({.name = "node error",
           .args = {"crosschain", "revoke", "--bridge", "b"},
           .method = "velkor_revokeBridge",
           .params = R"({"bridge":"b"})",
           .error = kNodeBoom,
           .out = header("Revoke Bridge Authorization"),
           .status = 1,
           .err = "Error: RPC error [-32000]: boom"});
    // Uses the sub-command that needs no options, so the missing node is the one thing that can go
    // wrong.
    check_dead_node({"crosschain", "bridges"}, header("Authorized Bridges (ERC-7802)"));
}

// ------------------------------------------------------------------ cct

std::string pool_lines(const std::vector<std::string>& v) {
    // Labels in the order they are printed. The values passed in are matched by position alone, so
    // a label moved or added here shifts the meaning of every list given to this helper.
    const char* labels[] = {"Chain ID",     "Chain Selector",    "Pool Address",     "Token Address", "Pool Type",
                            "Contract Name", "Outbound Capacity", "Inbound Capacity", "Refill Rate"};
    std::string out;
    // Values that run out become empty text, so a short list still yields all nine lines and
    // pool_lines({}) gives nine labels with nothing after them. The bound 9 is the length of the
    // label array and has to change with it; values past the ninth are ignored.
    for (std::size_t i = 0; i < 9; ++i) out += field(labels[i], i < v.size() ? v[i] : "");
    return out;
}

// Besides the answers, this test holds the `cct` failure cases, which the other two command groups
// keep in a test of their own.
TEST(CctCommand, RequestsAndPrintedAnswers) {
    // Pool fields are printed from strings only: the chain_selector sent as a bare number leaves
    // its line empty, while the outbound capacity, far beyond 64 bits, survives because it is
    // text. The entry "x" is no object yet still prints a full block of empty lines. In list-pools
    // a blank line comes before each block; get-pool prints its single block straight after the
    // header. A count of "2" is no integer, so its line is left out, and a "pools" value that is
    // an object lists nothing.
    const CommandCase rows[] = {
        {.name = "list-pools: count and each pool after an empty line",
         .args = {"cct", "list-pools"},
         .method = "velkor_cctListPools",
         .params = "{}",
         .reply = json::parse(R"({"count":2,"pools":[{"chain_id":"1","chain_selector":5009297550715157269,
             "pool_address":"0xP","token_address":"0xT","pool_type":"LockRelease","contract_name":"Pool",
             "outbound_capacity":"1000000000000000000000000","inbound_capacity":"5","refill_rate":"1"},"x"]})"),
         .out = header("VLKR CCT Pools") + field("Pool Count", "2") + "\n" +
                pool_lines({"1", "", "0xP", "0xT", "LockRelease", "Pool", "1000000000000000000000000", "5", "1"}) +
                "\n" + pool_lines({})},
        {.name = "list-pools: a count of another kind, no pools",
         .args = {"cct", "list-pools"},
         .method = "velkor_cctListPools",
         .params = "{}",
         .reply = json::parse(R"({"count":"2","pools":{}})"),
         .out = header("VLKR CCT Pools")},
        {.name = "get-pool: the chain only; an answer that is no object",
         .args = {"cct", "get-pool", "--chain", "base"},
         .method = "velkor_cctGetPool",
         .params = R"({"chain":"base"})",
         .reply = json::array(),
         .out = header("VLKR CCT Pool") + pool_lines({})},
    };
    for (const auto& row : rows) check(row);
    // The chain is the one option get-pool requires, and the parser has to name it when it is
    // missing.
    check_usage_errors({{{"cct", "get-pool"}, "--chain"}});
    // Sets neither a reply nor an error, which stands for a null result. Null is treated as a
    // failed call with exit status 1, in contrast to other unexpected answers: the empty array in
    // the get-pool row above is accepted and printed with empty values.
    check({.name = "null result",
           .args = {"cct", "list-pools"},
           .method = "velkor_cctListPools",
           .params = "{}",
           .out = header("VLKR CCT Pools"),
           .status = 1,
           .err = "Error: Empty RPC response"});
    // Passes a complete get-pool call, so the parser has nothing to refuse and the failure comes
    // from the connection.
    check_dead_node({"cct", "get-pool", "--chain", "base"}, header("VLKR CCT Pool"));
}

}  // namespace
}  // namespace velkor::test
