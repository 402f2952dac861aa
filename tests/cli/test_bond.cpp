// `bond` against the fake node: the three node-signed transactions with
// their exact objects and the amount as decimal text, the two read views,
// and the parser's refusals.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "command_case.hpp"

namespace velkor::test {
namespace {

// Checks how the bond commands turn a command line into a request and a reply into text. The write
// rows go through check_tx and the read rows through check, each giving the exact parameters and
// the exact output. The test of the gas price retry sets up its own node instead, because it needs
// two failing answers in turn and a look at the second send. Amounts stay decimal text throughout,
// since the largest one allowed is far beyond what a 64-bit number can hold.
const std::string kFrom = "0xc0ffee";
// Expected after a successful withdrawal only; the row where the node refuses must end without it.
const std::string kCooldown =
    "Bond enters Cooldown lifecycle; principal returns to controller after the configured cooldown window finalizes.";

TEST(Bond, NodeSignedTransactions) {
    // The transactions go to the zero address with a fixed gas limit for each kind: 80000 to post,
    // 60000 to increase, 50000 to withdraw. The largest amount is 2^128 - 1, and its plus sign and
    // leading zero are gone from both the request and the output. For the hash, tx_hash comes
    // first and transaction_hash is read only when the former is missing: a tx_hash of 5 gives
    // "<unknown>" although the other member holds text.
    const TxCase rows[] = {
        {.name = "post: one VLKR in wei as text",
         .args = {"bond", "post", "--amount", "1000000000000000000", "--controller-did", "did:c", "--from", kFrom,
                  "--agent-did", "did:a"},
         .params = node_signed_params(
             kFrom, kZeroAddress, 80000,
             json{{"PostAgentBond",
                   {{"agent_did", "did:a"}, {"controller_did", "did:c"}, {"amount", "1000000000000000000"}}}}),
         .out = header("Post AgentBond") + success("PostAgentBond transaction submitted") + "\n" +
                field("Agent DID", "did:a") + field("Controller DID", "did:c") +
                field("Amount (wei)", "1000000000000000000") + field("Transaction Hash", "0xfeed")},
        {.name = "increase: the largest amount, leading zeros dropped",
         .args = {"bond", "increase", "--from", kFrom, "--agent-did", "did:a", "--amount",
                  "+0340282366920938463463374607431768211455"},
         .params = node_signed_params(
             kFrom, kZeroAddress, 60000,
             json{{"IncreaseAgentBond",
                   {{"agent_did", "did:a"}, {"amount", "340282366920938463463374607431768211455"}}}}),
         .reply = json{{"tx_hash", 5}, {"transaction_hash", "0xignored"}},
         .out = header("Increase AgentBond") + success("IncreaseAgentBond transaction submitted") + "\n" +
                field("Agent DID", "did:a") +
                field("Additional Amount (wei)", "340282366920938463463374607431768211455") +
                field("Transaction Hash", "<unknown>")},
        {.name = "increase: zero goes out",
         .args = {"bond", "increase", "--from", kFrom, "--agent-did", "did:a", "--amount", "0"},
         .params = node_signed_params(kFrom, kZeroAddress, 60000,
                                      json{{"IncreaseAgentBond", {{"agent_did", "did:a"}, {"amount", "0"}}}}),
         .reply = json{{"transaction_hash", "0xt"}},
         .out = header("Increase AgentBond") + success("IncreaseAgentBond transaction submitted") + "\n" +
                field("Agent DID", "did:a") + field("Additional Amount (wei)", "0") + field("Transaction Hash", "0xt")},
        {.name = "withdraw: only the agent, the cooldown warning",
         .args = {"bond", "withdraw", "--from", kFrom, "--agent-did", "did:a"},
         .params =
             node_signed_params(kFrom, kZeroAddress, 50000, json{{"WithdrawAgentBond", {{"agent_did", "did:a"}}}}),
         .out = header("Withdraw AgentBond") + success("WithdrawAgentBond transaction submitted (cooldown started)") +
                "\n" + field("Agent DID", "did:a") + field("Transaction Hash", "0xfeed") + warning(kCooldown)},
        {.name = "a refusal by the node",
         .args = {"bond", "withdraw", "--from", kFrom, "--agent-did", "did:a"},
         .params =
             node_signed_params(kFrom, kZeroAddress, 50000, json{{"WithdrawAgentBond", {{"agent_did", "did:a"}}}}),
         .error = NodeError{-32000, "no bond"},
         .out = header("Withdraw AgentBond"),
         .status = 1,
         .err = "Error: RPC error [-32000]: no bond\n"},
    };
    for (const auto& row : rows) check_tx(row);

    // A required gas price named by the node: one more send at that price.
    FakeNode node;
    // Answers for the lookups that go with a node-signed send; 0x2a is 42.
    node.on("eth_getTransactionCount").result("0x7");
    node.on("eth_chainId").result("0x2a");
    // The two errors are given out in order, one for each send. Their prices differ, so the test
    // can tell which of them the retry used and which the final message reports.
    node.on("velkor_signAndSendTransaction")
        .error(-32012, "underpriced", json{{"required", "2000000000"}})
        .error(-32012, "still underpriced", json{{"required", "3000000000"}});
    const RunResult r = run_velkor({"bond", "withdraw", "--from", kFrom, "--agent-did", "did:a", "--rpc", node.url()});
    // The second refusal ends the command. Its price, 3000000000, is reported but not tried.
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_EQ(r.err, "Error: RPC error [-32012]: still underpriced (required_gas_price=3000000000)\n");
    const auto sends = node.requests_for("velkor_signAndSendTransaction");
    // Fatal, because sends[1] is read below. A count of 2 also proves that there is no third
    // attempt.
    ASSERT_EQ(sends.size(), 2u);
    // Starts from the normal parameters of a withdrawal, so that the gas price is the only
    // difference allowed in the second send.
    json second = json::parse(
        node_signed_params(kFrom, kZeroAddress, 50000, json{{"WithdrawAgentBond", {{"agent_did", "did:a"}}}}));
    // The node names the price as text, but it must go out as a JSON number.
    second["gas_price"] = 2000000000;
    // The 4 marks this as the command's fourth request, after the two lookups and the first send.
    EXPECT_EQ(sends[1].body, rpc_body("velkor_signAndSendTransaction", second.dump(), 4));
}

// These calls send a plain params object and sign nothing.
TEST(Bond, ReadViews) {
    // In a get, text is shown without quotes and other values as JSON, so 5 prints as 5 and an
    // object keeps its braces. An array is accepted but has no members to show, while null is an
    // error. In a list, each bond has a numbered block, which stays empty for an entry such as 7.
    // The aggregate is shown only when it is text and there is at least one bond: the number 5000
    // is left out, and so is "5000" beside an empty list.
    const CommandCase rows[] = {
        {.name = "get: members in the node's order, unquoted",
         .args = {"bond", "get", "did:a"},
         .method = "velkor_getAgentBond",
         .params = R"({"agent_did":"did:a"})",
         .reply = json::parse(R"({"state":"Active","amount":5,"meta":{"k":"v"},"a very long member name":true})"),
         .out = header("AgentBond Details") + "\n" + field("state", "Active") + field("amount", "5") +
                field("meta", R"({"k":"v"})") + field("a very long member name", "true")},
        {.name = "get: an answer that is no object",
         .args = {"bond", "get", "did:a"},
         .method = "velkor_getAgentBond",
         .params = R"({"agent_did":"did:a"})",
         .reply = json::array({1}),
         .out = header("AgentBond Details") + "\n"},
        {.name = "get: a null answer is an error",
         .args = {"bond", "get", "did:a"},
         .method = "velkor_getAgentBond",
         .params = R"({"agent_did":"did:a"})",
         .reply = nullptr,
         .out = header("AgentBond Details"),
         .status = 1,
         .err = "Error: Empty RPC response\n"},
        {.name = "list: numbered blocks and the aggregate",
         .args = {"bond", "list", "did:c"},
         .method = "velkor_listAgentBondsByController",
         .params = R"({"controller_did":"did:c"})",
         .reply = json::parse(R"({"bonds":[{"agent":"a1"},{"agent":"a2"}],"aggregate_bond":"5000"})"),
         .out = header("AgentBonds by Controller") + "\nBond #1\n" + field("agent", "a1") + "\nBond #2\n" +
                field("agent", "a2") + "\n" + field("Aggregate Bond (promotion-eligible, wei)", "5000")},
        {.name = "list: a numeric aggregate is not shown; a non-object bond",
         .args = {"bond", "list", "did:c"},
         .method = "velkor_listAgentBondsByController",
         .params = R"({"controller_did":"did:c"})",
         .reply = json::parse(R"({"bonds":[7],"aggregate_bond":5000})"),
         .out = header("AgentBonds by Controller") + "\nBond #1\n\n"},
        {.name = "list: none, and no aggregate either",
         .args = {"bond", "list", "did:c"},
         .method = "velkor_listAgentBondsByController",
         .params = R"({"controller_did":"did:c"})",
         .reply = json::parse(R"({"bonds":[],"aggregate_bond":"5000"})"),
         .out = header("AgentBonds by Controller") + "\n" + warning("No bonds found for this controller.")},
    };
    for (const auto& row : rows) check(row);
}

TEST(Bond, ParserRefusals) {
    // The long amount is 2^128, one more than the largest accepted in the test above. Signs,
    // fractions, exponents and separators are refused too, although a plus sign before digits is
    // allowed. Other rows hold options that belong to a sibling: increase takes no controller and
    // withdraw no amount. The read commands take their DID as a plain word, exactly one of them.
    const std::vector<std::vector<std::string>> refused = {
        {"bond", "post", "--from", "f", "--agent-did", "a", "--controller-did", "c"},
        {"bond", "post", "--from", "f", "--agent-did", "a", "--controller-did", "c", "--amount",
         "340282366920938463463374607431768211456"},
        {"bond", "increase", "--from", "f", "--agent-did", "a", "--amount", "-1"},
        {"bond", "increase", "--from", "f", "--agent-did", "a", "--amount", "1.5"},
        {"bond", "increase", "--from", "f", "--agent-did", "a", "--amount", "1e18"},
        {"bond", "increase", "--from", "f", "--agent-did", "a", "--amount", "1_000"},
        {"bond", "increase", "--from", "f", "--agent-did", "a", "--amount", "+"},
        {"bond", "increase", "--from", "f", "--agent-did", "a", "--amount", ""},
        {"bond", "increase", "--from", "f", "--agent-did", "a", "--controller-did", "c", "--amount", "1"},
        {"bond", "withdraw", "--from", "f", "--agent-did", "a", "--amount", "1"},
        {"bond", "get", "--agent-did", "a"},
        {"bond", "get"},
        {"bond", "list", "c", "d"},
        {"bond", "burn"},
    };
    for (const auto& args : refused) {
        // Names the failing row by its last word, which is mostly the part being refused.
        SCOPED_TRACE(args.back());
        check_usage_error(args, "");
    }
    // The bare group is a usage error with status 2, and the message must list the sub-commands.
    const RunResult r = run_velkor({"bond"});
    EXPECT_EQ(r.status, 2) << r;
    EXPECT_NE(r.err.find("withdraw"), std::string::npos) << r;
}

}  // namespace
}  // namespace velkor::test
