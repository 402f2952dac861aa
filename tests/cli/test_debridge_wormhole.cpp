// `debridge`, `wormhole`, `wormhole-ntt` and `stargate-v2` against the fake
// node: the exact params (chain ids as numbers, `sender` only when given,
// null and empty-object params), what is printed, a bridge adapter's
// refusal, the parser's refusals, and failed calls.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "command_case.hpp"

namespace velkor::test {
namespace {

// Runs four bridge command groups against a fake node, comparing the request sent, the text
// printed and the exit status. Each test fills a table of CommandCase rows for answered calls,
// then gives command lines the parser must refuse, then a call that brings back an error or no
// result, and last a dead node. The constants shared by the rows are only read, so one row cannot
// affect another through them. A command's header is expected even when its call fails, because it
// is printed before the answer is known.
const json kAnswer = json::parse(R"({"b":1,"a":[]})");
// Member b stands before a here as in kAnswer, so a printer that sorted the keys would fail the
// rows that use this text. The empty array stays on one line as [], and the text includes the
// newline after the closing brace.
const std::string kAnswerText = "{\n  \"b\": 1,\n  \"a\": []\n}\n";

// The chain ids are text on the command line but must arrive as the numbers 1 and 56, while the
// amount stays the string "1.5". The sender is absent, so a case that needs one must add it to a
// copy.
const std::vector<std::string> kCreateTx = {"debridge", "create-tx", "--src-chain", "1", "--dst-chain", "56",
                                            "--src-token", "0xA", "--dst-token", "0xB", "--amount", "1.5",
                                            "--recipient", "0xR"};
// This is an unfinished object: a user must append either the closing brace or a sender member
// followed by the brace. Used alone it is not valid JSON.
const std::string kCreateTxParams =
    R"({"src_chain_id":1,"dst_chain_id":56,"src_token":"0xA","dst_token":"0xB","amount":"1.5","recipient":"0xR")";

TEST(DebridgeCommand, RequestsAndPrintedAnswers) {
    std::vector<std::string> with_sender = kCreateTx;
    // An option given with an empty value differs from an option left out. Here the request must
    // carry "sender":"", whereas plain kCreateTx must produce no sender key at all.
    with_sender.insert(with_sender.end(), {"--sender", ""});
    // Rows that set no status or err rely on the defaults of CommandCase. Answers are printed as
    // JSON whatever their kind, so a bare string keeps its quotes and 5 prints as 5. In the swap
    // row "+56" is accepted and sent as the number 56, while "1e18" goes through as a string and
    // is not turned into a number.
    const CommandCase rows[] = {
        {.name = "search-tokens: the query only",
         .args = {"debridge", "search-tokens", "USD Coin"},
         .method = "velkor_debridgeSearchTokens",
         .params = R"({"query":"USD Coin"})",
         .reply = kAnswer,
         .out = header("deBridge Token Search") + kAnswerText},
        {.name = "search-tokens: the chain id last, as a number",
         .args = {"debridge", "search-tokens", "USDC", "--chain-id", "56"},
         .method = "velkor_debridgeSearchTokens",
         .params = R"({"query":"USDC","chain_id":56})",
         .reply = "a string",
         .out = header("deBridge Token Search") + "\"a string\"\n"},
        {.name = "chains: an empty object",
         .args = {"debridge", "chains"},
         .method = "velkor_debridgeGetChains",
         .params = "{}",
         .reply = json::array(),
         .out = header("deBridge Supported Chains") + "[]\n"},
        {.name = "instructions: an empty object",
         .args = {"debridge", "instructions"},
         .method = "velkor_debridgeGetInstructions",
         .params = "{}",
         .reply = 5,
         .out = header("deBridge Instructions") + "5\n"},
        {.name = "create-tx: no sender key without the option",
         .args = kCreateTx,
         .method = "velkor_debridgeCreateTx",
         .params = kCreateTxParams + "}",
         .reply = kAnswer,
         .out = header("deBridge Create Transaction") + success("Transaction created!") + kAnswerText},
        {.name = "create-tx: an empty sender is sent, last",
         .args = with_sender,
         .method = "velkor_debridgeCreateTx",
         .params = kCreateTxParams + R"(,"sender":""})",
         .reply = kAnswer,
         .out = header("deBridge Create Transaction") + success("Transaction created!") + kAnswerText},
        {.name = "swap: no recipient, the sender last",
         .args = {"debridge", "swap", "--chain-id", "+56", "--token-in", "a", "--token-out", "b", "--amount", "1e18",
                  "--sender", "0xS"},
         .method = "velkor_debridgeSameChainSwap",
         .params = R"({"chain_id":56,"token_in":"a","token_out":"b","amount":"1e18","sender":"0xS"})",
         .reply = kAnswer,
         .out = header("deBridge Same-Chain Swap") + success("Swap transaction created!") + kAnswerText},
    };
    for (const auto& row : rows) check(row);

    // Each pair is a command line and the argument its refusal concerns. Chain ids must be decimal
    // and fit 64 bits: 0x38 is refused although it equals 56, and 18446744073709551616 is one more
    // than the largest unsigned 64-bit value. The swap command has no recipient option, although
    // create-tx takes one.
    check_usage_errors({
        {{"debridge", "search-tokens"}, "QUERY"},
        {{"debridge", "search-tokens", "a", "b"}, "b"},
        {{"debridge", "search-tokens", "a", "--chain-id", "0x38"}, "--chain-id"},
        {{"debridge", "create-tx", "--src-chain", "18446744073709551616", "--dst-chain", "1", "--src-token", "a",
          "--dst-token", "b", "--amount", "1", "--recipient", "r"},
         "--src-chain"},
        {{"debridge", "swap", "--chain-id", "1", "--token-in", "a", "--token-out", "b", "--amount", "1",
          "--recipient", "r"},
         "--recipient"},
    });
    // The success line may be printed only once an answer has arrived, so with a node error
    // standard output ends after the header and the exit status is 1.
    check({.name = "node error: no success line, no JSON",
           .args = kCreateTx,
           .method = "velkor_debridgeCreateTx",
           .params = kCreateTxParams + "}",
           .error = kNodeBoom,
           .out = header("deBridge Create Transaction"),
           .status = 1,
           .err = "Error: RPC error [-32000]: boom"});
    check_dead_node({"debridge", "chains"}, header("deBridge Supported Chains"));
}

const std::vector<std::string> kBridge = {"wormhole", "bridge", "--source-chain", "ethereum", "--dest-chain",
                                          "solana", "--amount", "1.5", "--sender", "0xS", "--recipient", "So1"};
// The arguments in kBridge name no asset, yet the request must hold "asset":"VLKR", which the
// command fills in itself. The two adjacent literals join into one object.
const std::string kBridgeParams = R"({"source_chain":"ethereum","dest_chain":"solana","asset":"VLKR","amount":"1.5",)"
                                  R"("sender":"0xS","recipient":"So1"})";

TEST(WormholeCommand, RequestsAndPrintedAnswers) {
    // Members of an unexpected kind are handled in two ways. Numeric lines vanish: emitter_chain
    // -1 and sequence 2.5 print nothing. Text lines stay but are empty: the numeric fee_paid 2
    // gives a blank Fee Paid, as does a missing source chain. An arrival time of 0 is a real value
    // and prints as 0. Only the string status "rejected" makes the last row a refusal, with exit
    // status 1; its adapter list [7] holds no strings, so the line prints empty.
    const CommandCase rows[] = {
        {.name = "chain-id: the node's chain name and the number",
         .args = {"wormhole", "chain-id", "--chain", "eth"},
         .method = "velkor_wormholeChainId",
         .params = R"({"chain":"eth"})",
         .reply = json::parse(R"({"chain":"ethereum","wormhole_chain_id":2})"),
         .out = header("Wormhole Chain ID Lookup") + field("Chain", "ethereum") + field("Wormhole Chain ID", "2")},
        {.name = "chain-id: an id of digits as a string is left out; no object",
         .args = {"wormhole", "chain-id", "--chain", "eth"},
         .method = "velkor_wormholeChainId",
         .params = R"({"chain":"eth"})",
         .reply = 7,
         .out = header("Wormhole Chain ID Lookup") + field("Chain", "")},
        {.name = "parse-vaa: any text; numbers of other kinds left out",
         .args = {"wormhole", "parse-vaa", "--vaa-id", "no-slashes"},
         .method = "velkor_wormholeParseVaaId",
         .params = R"({"vaa_id":"no-slashes"})",
         .reply = json::parse(R"({"emitter_chain":-1,"emitter_address":"0xE","sequence":2.5})"),
         .out = header("Parse Wormhole VAA ID") + field("Emitter Address", "0xE")},
        {.name = "parse-vaa: every part",
         .args = {"wormhole", "parse-vaa", "--vaa-id", "2/0xE/9"},
         .method = "velkor_wormholeParseVaaId",
         .params = R"({"vaa_id":"2/0xE/9"})",
         .reply = json::parse(R"({"emitter_chain":2,"emitter_address":"0xE","sequence":9})"),
         .out = header("Parse Wormhole VAA ID") + field("Emitter Chain", "2") + field("Emitter Address", "0xE") +
                field("Sequence", "9")},
        {.name = "bridge: accepted; a numeric status is no refusal",
         .args = kBridge,
         .method = "velkor_wormholeBridge",
         .params = kBridgeParams,
         .reply = json::parse(R"({"status":1,"transfer_id":"W1","fee_paid":2,"estimated_arrival_ms":0,"adapter":"x"})"),
         .out = header("Wormhole Bridge Transfer") + success("Transfer submitted") + field("Transfer ID", "W1") +
                field("Source Chain", "") + field("Dest Chain", "") + field("Tx Hash", "") + field("Fee Paid", "") +
                field("ETA (ms)", "0")},
        {.name = "bridge: a refusal with an empty adapter list",
         .args = kBridge,
         .method = "velkor_wormholeBridge",
         .params = kBridgeParams,
         .reply = json::parse(R"({"status":"rejected","error":"paused","registered_adapters":[7]})"),
         .out = header("Wormhole Bridge Transfer") + field("Registered Adapters", ""),
         .status = 1,
         .err = cli::error_line("Transfer rejected: paused").str() + "Error: the bridge adapter refused the transfer"},
    };
    for (const auto& row : rows) check(row);

    // The bridge needs a recipient as well as a sender, and --vaa-id has no short form -v.
    check_usage_errors({
        {{"wormhole", "chain-id"}, "--chain"},
        {{"wormhole", "bridge", "--source-chain", "a", "--dest-chain", "b", "--amount", "1", "--sender", "s"},
         "--recipient"},
        {{"wormhole", "parse-vaa", "-v", "x"}, "-v"},
    });
    // Here the call itself fails, unlike the refusal above, which arrives as an ordinary reply.
    // Both exit with 1, but only the refusal prints an adapter list and its own error text.
    check({.name = "node error",
           .args = kBridge,
           .method = "velkor_wormholeBridge",
           .params = kBridgeParams,
           .error = kNodeBoom,
           .out = header("Wormhole Bridge Transfer"),
           .status = 1,
           .err = "Error: RPC error [-32000]: boom"});
    check_dead_node({"wormhole", "chain-id", "--chain", "base"}, header("Wormhole Chain ID Lookup"));
}

TEST(WormholeNttStargate, RequestsAndPrintedAnswers) {
    // The two commands take no arguments but differ in what they send: list-chains sends null and
    // known-pools sends an empty object. An empty array is a valid answer and prints as [].
    const CommandCase rows[] = {
        {.name = "list-chains: null params",
         .args = {"wormhole-ntt", "list-chains"},
         .method = "velkor_wormholeNttListChains",
         .params = "null",
         .reply = kAnswer,
         .out = header("Wormhole NTT \u2014 Chain Catalog") + kAnswerText},
        {.name = "known-pools: an empty object",
         .args = {"stargate-v2", "known-pools"},
         .method = "velkor_stargateV2KnownPools",
         .params = "{}",
         .reply = json::array(),
         .out = header("Stargate V2 Hydra \u2014 Known Pools") + "[]\n"},
    };
    for (const auto& row : rows) check(row);
    check_usage_errors({{{"stargate-v2", "known-pools", "--chain", "x"}, "--chain"}});
    // Neither reply nor error is set, so the call gives a null result. Unlike the empty array
    // above, that counts as a failure with exit status 1.
    check({.name = "null result",
           .args = {"stargate-v2", "known-pools"},
           .method = "velkor_stargateV2KnownPools",
           .params = "{}",
           .out = header("Stargate V2 Hydra \u2014 Known Pools"),
           .status = 1,
           .err = "Error: Empty RPC response"});
    check_dead_node({"wormhole-ntt", "list-chains"}, header("Wormhole NTT \u2014 Chain Catalog"));
}

}  // namespace
}  // namespace velkor::test
