// The interoperability commands (`interop`, `axelar`, `hyperlane`, `babylon`,
// `caip`, `ibc-eureka`, `hyperbridge`, `near-chain-sig`, `bitvm2`) against
// the fake node: the exact params (optional keys left out, numbers and flags
// as JSON numbers and booleans, the steps and participants of a saga), the
// pretty JSON printed, the local refusal of bad steps JSON, the parser's
// refusals, and failed calls.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "command_case.hpp"

namespace velkor::test {
namespace {

// Table-driven tests that pair a command line with the request it must send and the text it must
// print. Rows for successful calls come from json_row and share one canned answer; rows for
// failures are written out with their own status and error text. Each of the three request tests
// passes its rows to check, then tries command lines the parser must refuse, and ends with a node
// that cannot be reached. A separate test runs each command group without a sub-command.
const std::string kDash = " \u2014 ";
// The key b stands before a on purpose: the printed answer must keep the order the node sent. A
// JSON type that sorted its keys would print a first and break the json_row cases.
const json kAnswer = json::parse(R"({"b":1,"a":[]})");
// The expected layout is a two-space indent, an empty array kept on its line and one newline at
// the end.
const std::string kAnswerText = "{\n  \"b\": 1,\n  \"a\": []\n}\n";

// A row whose answer is printed whole under the title.
CommandCase json_row(std::string name, std::vector<std::string> args, std::string method, std::string params,
                     const std::string& title) {
    // Designated initializers must follow the order in which CommandCase declares its fields.
    // Those not named here, such as status and err, keep their defaults, so a row made this way
    // describes a successful run.
    return {.name = std::move(name),
            .args = std::move(args),
            .method = std::move(method),
            .params = std::move(params),
            .reply = kAnswer,
            .out = header(title) + kAnswerText};
}

// Covers the saga commands and verify-envelope. An option left out must leave its key out, while
// one given as an empty text must still send the key; --payer "" shows this. The cascade flag
// differs, since it is sent as false when absent.
TEST(InteropCommand, RequestsAndPrintedAnswers) {
    // The participants text "did:a, did:b,,\tdid:c ," splits at its four commas into five entries;
    // blanks and the tab are trimmed and the two empty entries stay. An empty text therefore gives
    // one empty entry, whereas no option gives an empty list. Step numbers accept a leading plus,
    // so +3 is sent as 3, and reach 18446744073709551615, the largest unsigned 64-bit value. In
    // the bad steps rows the header is still expected on stdout, because it is printed before the
    // steps are parsed; "[] x" fails on the text after a complete value.
    const CommandCase rows[] = {
        json_row("open: empty steps, no participants, four keys",
                 {"interop", "workflow-open", "W1", "did:velkor:o", "[]"}, "velkor_workflowOpen",
                 R"({"workflow_id":"W1","orchestrator_did":"did:velkor:o","saga_steps":[],"participants":[]})",
                 "Saga: Open Workflow"),
        json_row("open: steps rewritten compactly with their key order; participants trimmed, empties kept",
                 {"interop", "workflow-open", "W", "o", "[ {\"z\": 1,\n \"a\": \"x\"} ]", "--participants",
                  "did:a, did:b,,\tdid:c ,"},
                 "velkor_workflowOpen",
                 R"({"workflow_id":"W","orchestrator_did":"o","saga_steps":[{"z":1,"a":"x"}],)"
                 R"("participants":["did:a","did:b","","did:c",""]})",
                 "Saga: Open Workflow"),
        json_row("open: steps of any kind; an empty participant list is one empty entry",
                 {"interop", "workflow-open", "W", "o", "5", "--participants", ""}, "velkor_workflowOpen",
                 R"({"workflow_id":"W","orchestrator_did":"o","saga_steps":5,"participants":[""]})",
                 "Saga: Open Workflow"),
        json_row("execute: only the ids, the step a number", {"interop", "workflow-execute", "W", "3"},
                 "velkor_workflowStepExecute", R"({"workflow_id":"W","step_idx":3})", "Saga: Execute Step"),
        json_row("execute: optional keys in their order, whatever the command line's",
                 {"interop", "workflow-execute", "--payee", "e", "W", "--proof", "p", "+3", "--escrow-amount", "1.5",
                  "--payer", ""},
                 "velkor_workflowStepExecute",
                 R"({"workflow_id":"W","step_idx":3,"proof":"p","escrow_amount":"1.5","payer":"","payee":"e"})",
                 "Saga: Execute Step"),
        json_row("verify: no score key without the option", {"interop", "workflow-verify", "W", "0"},
                 "velkor_workflowStepVerify", R"({"workflow_id":"W","step_idx":0})", "Saga: Verify Step"),
        json_row("verify: a score past the help's range", {"interop", "workflow-verify", "W", "1", "--outcome-score", "150"},
                 "velkor_workflowStepVerify", R"({"workflow_id":"W","step_idx":1,"outcome_score":150})",
                 "Saga: Verify Step"),
        json_row("compensate: cascade always sent", {"interop", "workflow-compensate", "W", "18446744073709551615"},
                 "velkor_workflowStepCompensate",
                 R"({"workflow_id":"W","step_idx":18446744073709551615,"cascade":false})", "Saga: Compensate Step"),
        json_row("compensate: cascade given", {"interop", "workflow-compensate", "--cascade", "W", "2"},
                 "velkor_workflowStepCompensate", R"({"workflow_id":"W","step_idx":2,"cascade":true})",
                 "Saga: Compensate Step"),
        json_row("finalize", {"interop", "workflow-finalize", "W1"}, "velkor_workflowFinalize",
                 R"({"workflow_id":"W1"})", "Saga: Finalize Workflow"),
        json_row("get", {"interop", "workflow-get", "W1"}, "velkor_getWorkflowSaga", R"({"workflow_id":"W1"})",
                 "Saga: Workflow State"),
        json_row("verify-envelope: not hex, sent unchanged", {"interop", "verify-envelope", "zz"},
                 "velkor_verifyDidEnvelope", R"({"envelope":"zz"})", "Verify DID Envelope"),
        {.name = "open: steps that are not one JSON value; the header, nothing sent",
         .args = {"interop", "workflow-open", "W", "o", "[] x"},
         .out = header("Saga: Open Workflow"),
         .status = 1,
         .err = "Error: parsing steps_json\n"},
        {.name = "open: empty steps",
         .args = {"interop", "workflow-open", "W", "o", ""},
         .out = header("Saga: Open Workflow"),
         .status = 1,
         .err = "Error: parsing steps_json\n"},
        {.name = "a node error is reported as calling the method",
         .args = {"interop", "workflow-verify", "W", "1"},
         .method = "velkor_workflowStepVerify",
         .params = R"({"workflow_id":"W","step_idx":1})",
         .error = kNodeBoom,
         .out = header("Saga: Verify Step"),
         .status = 1,
         .err = "Error: calling velkor_workflowStepVerify\n\nCaused by:\n    RPC error [-32000]: boom"},
    };
    for (const auto& row : rows) check(row);

    // Each entry pairs a command line with the argument or option at fault. Step numbers are
    // decimal, so 0x1 is refused; an option may not be repeated, and --cascade takes no value. A
    // score of -1 is refused here although 150 passes above: the parser rejects a negative number
    // but sets no limit at 100.
    check_usage_errors({
        {{"interop", "workflow-open", "W", "o"}, "STEPS_JSON"},
        {{"interop", "workflow-open", "W", "o", "[]", "extra"}, "extra"},
        {{"interop", "workflow-execute", "W", "0x1"}, "STEP_IDX"},
        {{"interop", "workflow-execute", "W", "1", "--proof", "a", "--proof", "b"}, "--proof"},
        {{"interop", "workflow-compensate", "W", "1", "--cascade=yes"}, "--cascade"},
        {{"interop", "workflow-verify", "W", "1", "--outcome-score", "-1"}, "--outcome-score"},
    });
    // A node that is gone: the same wrapping, the transport's error below it.
    const std::string dead = refused_url();
    // This run is written out instead of going through check_dead_node because the saga commands
    // put their own "calling" line above the transport error.
    const RunResult r = run_velkor({"interop", "workflow-get", "W1", "--rpc", dead});
    EXPECT_EQ(r.status, 1) << r;
    // The header is printed before the request is made, so it is on stdout even though the call
    // fails.
    EXPECT_EQ(r.out, header("Saga: Workflow State")) << r;
    // Only the start is compared, since what follows is the transport's own wording.
    EXPECT_TRUE(starts_with(r.err, "Error: calling velkor_getWorkflowSaga\n\nCaused by:\n")) << r;
    // The reported url carries a slash after the address given with --rpc, so the expected text
    // adds one.
    EXPECT_NE(r.err.find("error sending request for url (" + dead + "/)"), std::string::npos) << r;
}

// Each group given alone shows its help, listing its sub-commands, as a
// usage error.
TEST(InteropCommand, GroupsAloneShowTheirHelp) {
    // Each pair holds a group's word and one of its sub-commands, enough to show that the right
    // help was printed. The words erc8004 and 8004 expect the same sub-command, as both must be
    // accepted. A renamed sub-command has to be changed here too.
    const std::pair<std::string, std::string> rows[] = {
        {"lifi", "connections"},      {"ccip", "rate-limits"},      {"crosschain", "update-limits"},
        {"cct", "get-pool"},          {"erc8004", "encode-get-validation"}, {"8004", "encode-get-validation"},
        {"debridge", "instructions"}, {"wormhole", "parse-vaa"},    {"wormhole-ntt", "list-chains"},
        {"stargate-v2", "known-pools"}, {"interop", "verify-envelope"}, {"axelar", "get-message"},
        {"hyperlane", "quote-dispatch"}, {"babylon", "list-delegations"}, {"caip", "caip19"},
        {"ibc-eureka", "commitment-tag"}, {"hyperbridge", "mint-controls-default"},
        {"near-chain-sig", "epsilon"}, {"bitvm2", "verifier-kinds"},
    };
    for (const auto& [word, sub] : rows) {
        // Adds the group's word to any failure in this pass of the loop, so the message tells
        // which row broke.
        SCOPED_TRACE(word);
        const RunResult r = run_velkor({word});
        // Status 2 marks a usage error, apart from the 1 expected when a command starts and then
        // fails.
        EXPECT_EQ(r.status, 2) << r;
        // The help goes to stderr, so a script reading stdout gets nothing from an incomplete
        // command.
        EXPECT_EQ(r.out, "") << r;
        // A substring search leaves the rest of the help text free to change.
        EXPECT_NE(r.err.find(sub), std::string::npos) << r;
    }
}

// Covers the commands that pass messages between chains. Payloads and bodies go to the node as
// typed, so "zz" and "not hex" are valid input here, and gas amounts such as 1.5 stay texts while
// domains become numbers.
TEST(AxelarHyperlaneCommands, RequestsAndPrintedAnswers) {
    // The object is left open on purpose. The quote row adds only the closing brace; the dispatch
    // row first adds the sender and gas payment keys, which must follow these four.
    const std::string dispatch_params = R"({"origin_domain":1,"destination_domain":4294967295,"recipient":"0xR",)"
                                        R"("body_hex":"not hex")";
    // These options must match dispatch_params above, key for key; change both together.
    // 4294967295 is the largest unsigned 32-bit value and so the highest domain accepted.
    const std::vector<std::string> dispatch = {"--origin-domain", "1", "--destination-domain", "4294967295",
                                               "--recipient", "0xR", "--body-hex", "not hex"};
    // Joins the words that differ to a shared list of options. The head is taken by value and
    // extended as a copy, and the tail is only read, so dispatch can serve several rows.
    auto with = [](std::vector<std::string> head, const std::vector<std::string>& tail) {
        head.insert(head.end(), tail.begin(), tail.end());
        return head;
    };
    // Some Hyperlane headers show the RPC method and others a plain title: list-chains,
    // quote-dispatch and dispatch print the method name, while get-message prints "Get Message".
    // The rows for optional keys put those options ahead of others on the command line, which
    // shows that the order of the request comes from the command and not from the user. An empty
    // --gas-token or --sender is still sent as an empty text.
    const CommandCase rows[] = {
        json_row("axelar list-chains: an empty object", {"axelar", "list-chains"}, "velkor_axelarListChains", "{}",
                 "Axelar" + kDash + "List Chains"),
        json_row("axelar call-contract: four keys",
                 {"axelar", "call-contract", "--source-chain", "a", "--destination-chain", "b",
                  "--destination-address", "0xD", "--payload-hex", "0x01"},
                 "velkor_axelarCallContract",
                 R"({"source_chain":"a","destination_chain":"b","destination_address":"0xD","payload_hex":"0x01"})",
                 "Axelar" + kDash + "Call Contract"),
        json_row("axelar call-contract: gas keys last and in order",
                 {"axelar", "call-contract", "--gas-amount", "1.5", "--source-chain", "a", "--destination-chain", "b",
                  "--destination-address", "0xD", "--payload-hex", "zz", "--gas-token", ""},
                 "velkor_axelarCallContract",
                 R"({"source_chain":"a","destination_chain":"b","destination_address":"0xD","payload_hex":"zz",)"
                 R"("gas_token":"","gas_amount":"1.5"})",
                 "Axelar" + kDash + "Call Contract"),
        json_row("axelar pay-gas",
                 {"axelar", "pay-gas", "--payload-hash", "h", "--source-chain", "a", "--destination-chain", "b",
                  "--destination-address", "d", "--gas-token", "t", "--gas-amount", "5"},
                 "velkor_axelarPayGas",
                 R"({"payload_hash":"h","source_chain":"a","destination_chain":"b","destination_address":"d",)"
                 R"("gas_token":"t","gas_amount":"5"})",
                 "Axelar" + kDash + "Pay Gas"),
        json_row("axelar get-message", {"axelar", "get-message", "--payload-hash", "h"}, "velkor_axelarGetMessage",
                 R"({"payload_hash":"h"})", "Axelar" + kDash + "Get Message"),
        json_row("hyperlane list-chains: the method in the header", {"hyperlane", "list-chains"},
                 "velkor_hyperlaneListChains", "{}", "Hyperlane" + kDash + "velkor_hyperlaneListChains"),
        json_row("hyperlane quote-dispatch: domains as numbers", with({"hyperlane", "quote-dispatch"}, dispatch),
                 "velkor_hyperlaneQuoteDispatch", dispatch_params + "}",
                 "Hyperlane" + kDash + "velkor_hyperlaneQuoteDispatch"),
        json_row("hyperlane dispatch: optional keys last and in order",
                 with({"hyperlane", "dispatch", "--interchain-gas-payment", "100", "--sender", ""}, dispatch),
                 "velkor_hyperlaneDispatch", dispatch_params + R"(,"sender":"","interchain_gas_payment":"100"})",
                 "Hyperlane" + kDash + "velkor_hyperlaneDispatch"),
        json_row("hyperlane get-message", {"hyperlane", "get-message", "--message-id", "m"},
                 "velkor_hyperlaneGetMessage", R"({"message_id":"m"})", "Hyperlane" + kDash + "Get Message"),
    };
    for (const auto& row : rows) check(row);

    // The domain 4294967296 is one past the 32-bit limit and must be refused, not wrapped round to
    // 0. Its options are spelled out because dispatch already holds a --destination-domain, and a
    // second one would make the line wrong for another reason. The first entry lacks only
    // --gas-amount, which pay-gas requires though call-contract does not.
    check_usage_errors({
        {{"axelar", "pay-gas", "--payload-hash", "h", "--source-chain", "a", "--destination-chain", "b",
          "--destination-address", "d", "--gas-token", "t"},
         "--gas-amount"},
        {with({"hyperlane", "dispatch", "--destination-domain", "4294967296"},
              {"--origin-domain", "1", "--recipient", "r", "--body-hex", "b"}),
         "--destination-domain"},
    });
    // Unlike the saga commands, this group reports the RPC error directly, with no "calling" line
    // and no "Caused by" part. The header still comes first on stdout.
    check({.name = "node error unchanged",
           .args = {"axelar", "get-message", "--payload-hash", "h"},
           .method = "velkor_axelarGetMessage",
           .params = R"({"payload_hash":"h"})",
           .error = kNodeBoom,
           .out = header("Axelar" + kDash + "Get Message"),
           .status = 1,
           .err = "Error: RPC error [-32000]: boom"});
    // The same command succeeds in the table above, so the only change is the unreachable node;
    // the header is expected here as well.
    check_dead_node({"hyperlane", "list-chains"}, header("Hyperlane" + kDash + "velkor_hyperlaneListChains"));
}

// Covers the groups whose commands each make one request and print the answer unaltered. Commands
// without arguments send an empty object as params, not an empty array as `info` does.
TEST(BabylonCaipSingleCalls, RequestsAndPrintedAnswers) {
    // The commission is sent as a number and may be as large as 4294967295, the unsigned 32-bit
    // limit, whereas --nft-token-id 42 is sent as the text "42". For caip19 only the ids given
    // appear, in the order token, collection, NFT token, even though the command line starts with
    // the last of them. Empty texts for --address and --path are sent, not dropped. The final row
    // has a bare string as its answer and expects the quotes to be printed, so the output remains
    // valid JSON.
    const CommandCase rows[] = {
        json_row("babylon register: commission as a number",
                 {"babylon", "register-finality-provider", "--validator", "v", "--btc-pk", "02AB", "--commission-bps",
                  "4294967295"},
                 "velkor_babylonRegisterFinalityProvider",
                 R"({"validator":"v","btc_pk":"02AB","commission_bps":4294967295})",
                 "Babylon" + kDash + "Register Finality Provider"),
        json_row("babylon get: the method in the header", {"babylon", "get-finality-provider", "--validator", "v"},
                 "velkor_babylonGetFinalityProvider", R"({"validator":"v"})",
                 "Babylon" + kDash + "velkor_babylonGetFinalityProvider"),
        json_row("babylon list: an empty object", {"babylon", "list-finality-providers"},
                 "velkor_babylonListFinalityProviders", "{}", "Babylon" + kDash + "List Finality Providers"),
        json_row("babylon total stake", {"babylon", "total-stake-for-provider", "--validator", "v"},
                 "velkor_babylonTotalStakeForProvider", R"({"validator":"v"})",
                 "Babylon" + kDash + "velkor_babylonTotalStakeForProvider"),
        json_row("babylon submit",
                 {"babylon", "submit-finality-signature", "--validator", "v", "--block-hash", "h", "--eots-signature",
                  "s"},
                 "velkor_babylonSubmitFinalitySignature", R"({"validator":"v","block_hash":"h","eots_signature":"s"})",
                 "Babylon" + kDash + "Submit Finality Signature"),
        json_row("babylon delegations", {"babylon", "list-delegations", "--validator", "v"},
                 "velkor_babylonListDelegations", R"({"validator":"v"})",
                 "Babylon" + kDash + "velkor_babylonListDelegations"),
        json_row("caip2: an empty object", {"caip", "caip2"}, "velkor_caip2", "{}", "CAIP-2"),
        json_row("caip10: an empty address is sent", {"caip", "caip10", "--address", ""}, "velkor_caip10",
                 R"({"address":""})", "CAIP-10"),
        json_row("caip19: the kind only", {"caip", "caip19", "--kind", "slip44"}, "velkor_caip19",
                 R"({"kind":"slip44"})", "CAIP-19"),
        json_row("caip19: ids in their order, as texts",
                 {"caip", "caip19", "--nft-token-id", "42", "--kind", "nft", "--collection-id", "0xC", "--token-id",
                  "0xT"},
                 "velkor_caip19", R"({"kind":"nft","token_id":"0xT","collection_id":"0xC","nft_token_id":"42"})",
                 "CAIP-19"),
        json_row("ibc-eureka", {"ibc-eureka", "commitment-tag"}, "velkor_ibcEurekaCommitmentTag", "{}",
                 "IBC-Eureka Commitment Tag"),
        json_row("hyperbridge", {"hyperbridge", "mint-controls-default"}, "velkor_hyperbridgeMintControlsDefault",
                 "{}", "Hyperbridge Mint Controls (default)"),
        json_row("bitvm2", {"bitvm2", "verifier-kinds"}, "velkor_bitvm2VerifierKinds", "{}", "BitVM2 Verifier Kinds"),
        json_row("near-chain-sig: predecessor first whatever the order",
                 {"near-chain-sig", "epsilon", "--path", "", "--predecessor", "alice.near"},
                 "velkor_nearChainSigEpsilon", R"({"predecessor":"alice.near","path":""})",
                 "NEAR Chain Signatures Epsilon"),
        {.name = "a string answer keeps its quotes",
         .args = {"caip", "caip2"},
         .method = "velkor_caip2",
         .params = "{}",
         .reply = "eip155:1",
         .out = header("CAIP-2") + "\"eip155:1\"\n"},
    };
    for (const auto& row : rows) check(row);

    // A commission must be a whole number, so 1.5 is refused before anything is sent. Leaving out
    // --path is an error although the table accepts an empty one: the option must be present, but
    // its value may be blank.
    check_usage_errors({
        {{"babylon", "register-finality-provider", "--validator", "v", "--btc-pk", "k", "--commission-bps", "1.5"},
         "--commission-bps"},
        {{"caip", "caip19"}, "--kind"},
        {{"near-chain-sig", "epsilon", "--predecessor", "a"}, "--path"},
    });
    // A command with no arguments fails in the same way as the Axelar one: header on stdout, plain
    // RPC error on stderr, status 1.
    check({.name = "node error unchanged",
           .args = {"bitvm2", "verifier-kinds"},
           .method = "velkor_bitvm2VerifierKinds",
           .params = "{}",
           .error = kNodeBoom,
           .out = header("BitVM2 Verifier Kinds"),
           .status = 1,
           .err = "Error: RPC error [-32000]: boom"});
    // The expected header holds the method name, as in this command's successful row, so a change
    // of title must be made in both places.
    check_dead_node({"babylon", "list-delegations", "--validator", "v"},
                    header("Babylon" + kDash + "velkor_babylonListDelegations"));
}

}  // namespace
}  // namespace velkor::test
