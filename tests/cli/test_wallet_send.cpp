// `wallet send` on the node-held road, against the fake node and through a
// pseudo-terminal for the confirmation.
#include <gtest/gtest.h>

#include <string>

#include "wallet_support.hpp"

namespace {

using namespace velkor::test;
using namespace velkor::test::wallet;

// The tests script replies on a fake node, run the real binary and then compare the recorded RPC
// requests and the printed text with what is expected. NodeSend gives each test its own node and
// home directory, and its send() answers the confirmation prompt. Replies must be scripted before
// send(), because the command runs to its end inside that call. Where a loop counts the requests
// of one run, it clears the record first, so the counts don't add up. The last test runs without a
// terminal, since its commands must be refused before they could prompt.
const std::string kFrom = "0x" + std::string(40, '1');
const std::string kTo = "0x" + std::string(40, '2');
// A step holds the text to wait for and the answer to type; pty_run adds the line end. If the
// prompt's wording changes, the wait fails and no answer is typed.
const std::vector<std::pair<std::string, std::string>> kYes{{"Do you want to send this transaction?", "y"}};

struct NodeSend : ::testing::Test {
    FakeNode node;
    std::shared_ptr<TempHome> home = std::make_shared<TempHome>();

    // Both quantities are hex text, and the request must carry them as numbers: 0x1a becomes nonce
    // 26 and 0x539 becomes chain id 1337.
    void script_nonce_and_chain() {
        node.on("eth_getTransactionCount").result("0x1a");
        node.on("eth_chainId").result("0x539");
    }
    // The default `extra` names the sender. A test that passes an empty list drops `--from`, so
    // the command has to find the sender elsewhere.
    PtyOutcome send(const std::string& amount, const std::vector<std::pair<std::string, std::string>>& steps = kYes,
                    std::vector<std::string> extra = {"--from", kFrom}) {
        std::vector<std::string> args{"wallet", "send", kTo, amount, "--rpc", node.url()};
        args.insert(args.end(), extra.begin(), extra.end());
        return pty_run(args, {}, *home, steps);
    }
};

TEST_F(NodeSend, RequestBytesAndReceiptLine) {
    script_nonce_and_chain();
    node.on("velkor_signAndSendTransaction").result(json{{"tx_hash", "0xabc"}});
    node.on("eth_getTransactionReceipt").result(json{{"blockNumber", "0x10"}});
    const auto out = send("1.5");
    ASSERT_EQ(out.status, 0) << out.output;

    const auto counts = node.requests_for("eth_getTransactionCount");
    ASSERT_EQ(counts.size(), 1u);
    EXPECT_EQ(counts[0].rpc_params->dump(), R"([")" + kFrom + R"(","latest"])");
    const auto sends = node.requests_for("velkor_signAndSendTransaction");
    ASSERT_EQ(sends.size(), 1u);
    // Comparing the dumped text pins the key order and the JSON types as well as the values. The
    // amount travels as text, 1.5 * 10^18 = 1500000000000000000, while gas, nonce and chain id are
    // numbers. No gas option was passed, so 21000 and 1000000000 are the command's own defaults.
    EXPECT_EQ(sends[0].rpc_params->dump(),
              R"({"from":")" + kFrom + R"(","to":")" + kTo +
                  R"(","value":"1500000000000000000","gas_limit":21000,"gas_price":1000000000,"nonce":26,"chain_id":1337})");
    const auto receipts = node.requests_for("eth_getTransactionReceipt");
    ASSERT_EQ(receipts.size(), 1u);
    // The receipt is asked for with the hash taken from the send answer.
    EXPECT_EQ(*receipts[0].rpc_params, json::array({"0xabc"}));

    // The address is shortened to its first eight characters, "0x" included, and its last eight.
    EXPECT_NE(out.output.find("From                 0x111111...11111111"), std::string::npos) << out.output;
    EXPECT_NE(out.output.find("Amount               1.5 VLKR"), std::string::npos) << out.output;
    EXPECT_NE(out.output.find("Transaction sent successfully!"), std::string::npos) << out.output;
    EXPECT_NE(out.output.find("Transaction Hash     0xabc"), std::string::npos) << out.output;
    EXPECT_NE(out.output.find("Block                #16"), std::string::npos) << out.output;
}

TEST_F(NodeSend, AmountsAreExact) {
    script_nonce_and_chain();
    node.on("velkor_signAndSendTransaction").result(json{{"tx_hash", "0xabc"}});
    // A null receipt is no failure: the command must still end with status 0.
    node.on("eth_getTransactionReceipt").result(nullptr);
    // The amounts would show any detour through floating point: 1.1 has no exact binary form, the
    // second is the smallest unit, and the third comes to 2^128 - 1, the largest value that fits
    // in 128 bits.
    for (const auto& [amount, wei] : std::vector<std::pair<std::string, std::string>>{
             {"1.1", "1100000000000000000"},
             {"0.000000000000000001", "1"},
             {"340282366920938463463.374607431768211455", "340282366920938463463374607431768211455"}}) {
        node.clear_requests();
        const auto out = send(amount);
        ASSERT_EQ(out.status, 0) << out.output;
        const auto sends = node.requests_for("velkor_signAndSendTransaction");
        ASSERT_EQ(sends.size(), 1u);
        EXPECT_EQ((*sends[0].rpc_params)["value"], wei) << amount;
    }
}

TEST_F(NodeSend, GasRetryUsesTheRequiredPrice) {
    script_nonce_and_chain();
    // The replies are used in order: the first send is refused, the second accepted. The new price
    // appears only inside the error message, so the command has to read 2000000000 out of that
    // text.
    node.on("velkor_signAndSendTransaction")
        .error(-32000, "gas price too low: required_gas_price=2000000000")
        .result(json{{"transaction_hash", "0xdef"}});
    node.on("eth_getTransactionReceipt").error(-32000, "not yet");
    const auto out = send("2");
    ASSERT_EQ(out.status, 0) << out.output;
    const auto sends = node.requests_for("velkor_signAndSendTransaction");
    ASSERT_EQ(sends.size(), 2u);
    EXPECT_EQ((*sends[0].rpc_params)["gas_price"], 1000000000);
    EXPECT_EQ((*sends[1].rpc_params)["gas_price"], 2000000000);
    // Starting from the first request proves that the retry keeps nonce 26, so it stands in for
    // the refused transaction and doesn't queue behind it.
    json expected = *sends[0].rpc_params;
    expected["gas_price"] = 2000000000;
    EXPECT_EQ(*sends[1].rpc_params, expected) << "only the price changes";
    EXPECT_NE(out.output.find("Transaction Hash     0xdef"), std::string::npos) << out.output;
    EXPECT_EQ(out.output.find("Block"), std::string::npos) << "a failed receipt call shows no block";
}

TEST_F(NodeSend, HashExtractionAndReceiptLine) {
    struct Case {
        json result;
        json receipt;  // null: the receipt call fails
        std::string hash;
        std::string block;  // empty: no Block line
    };
    // A `tx_hash` that is present but not text gives "<unknown>", even with a usable
    // `transaction_hash` beside it. The block must be hex text and not zero: "0x0" and the number
    // 16 print no line, while "10" without a prefix is read as hex and prints #16.
    for (const auto& c : {
             Case{json{{"tx_hash", 5}, {"transaction_hash", "0xab"}}, json{{"blockNumber", "0x10"}}, "<unknown>", "#16"},
             Case{json{{"transaction_hash", "0xab"}}, json{{"blockNumber", "0x0"}}, "0xab", ""},
             Case{json{{"tx_hash", "0xcd"}}, json{{"blockNumber", 16}}, "0xcd", ""},
             Case{json{{"tx_hash", "0xef"}}, json{{"blockNumber", "0x2a"}}, "0xef", "#42"},
             // The hash is a member of the answer: a bare text is none.
             Case{json("0xef"), json{{"blockNumber", "0x2a"}}, "<unknown>", "#42"},
             Case{json::array({1}), nullptr, "<unknown>", ""},
             // A block number read as a quantity with one "0x".
             Case{json{{"tx_hash", "0xab"}}, json{{"blockNumber", "0x0x10"}}, "0xab", ""},
             Case{json{{"tx_hash", "0xab"}}, json{{"blockNumber", "10"}}, "0xab", "#16"},
         }) {
        node.clear_requests();
        script_nonce_and_chain();
        node.on("velkor_signAndSendTransaction").result(c.result);
        if (c.receipt.is_null()) node.on("eth_getTransactionReceipt").error(-1, "unknown tx");
        else node.on("eth_getTransactionReceipt").result(c.receipt);
        const auto out = send("1");
        ASSERT_EQ(out.status, 0) << out.output;
        // The line end in the searched text makes the hash match whole; without it "0xab" would
        // also match a longer hash.
        EXPECT_NE(out.output.find("Transaction Hash     " + c.hash + "\n"), std::string::npos) << out.output;
        // The absence check looks through the whole output, so the word "Block" may not turn up in
        // any other line the command prints.
        if (c.block.empty()) EXPECT_EQ(out.output.find("Block"), std::string::npos) << out.output;
        else EXPECT_NE(out.output.find("Block                " + c.block), std::string::npos) << out.output;
        const auto receipts = node.requests_for("eth_getTransactionReceipt");
        ASSERT_EQ(receipts.size(), 1u);
        // The receipt is requested even when no hash was found, with "<unknown>" as its parameter.
        EXPECT_EQ(*receipts[0].rpc_params, json::array({c.hash}));
    }
}

TEST_F(NodeSend, NonceAndChainIdMayCarryADoubledPrefix) {
    // Nonce and chain id are read more leniently than the receipt's block number: "0x0x1a" still
    // means 26 here, whereas a block of "0x0x10" prints no line.
    node.on("eth_getTransactionCount").result("0x0x1a");
    node.on("eth_chainId").result("0x0x539");
    node.on("velkor_signAndSendTransaction").result(json{{"tx_hash", "0xabc"}});
    node.on("eth_getTransactionReceipt").result(nullptr);
    const auto out = send("1");
    ASSERT_EQ(out.status, 0) << out.output;
    const auto sends = node.requests_for("velkor_signAndSendTransaction");
    ASSERT_EQ(sends.size(), 1u);
    EXPECT_EQ((*sends[0].rpc_params)["nonce"], 26);
    EXPECT_EQ((*sends[0].rpc_params)["chain_id"], 1337);
}

TEST_F(NodeSend, MissingNonceOrChainIdStopsBeforeSending) {
    struct Case {
        std::string name;
        bool nonce_fails;
        json chain;
        std::string error;
    };
    // The chain id has to be text with digits in it: the number 1337 is refused although its value
    // would be usable, and a bare "0x" doesn't count as zero.
    for (const auto& c : {Case{"nonce_call_fails", true, json("0x1"), "the node did not give the account nonce"},
                          Case{"chain_id_not_text", false, json(1337), "the node did not give the chain id"},
                          Case{"chain_id_empty", false, json("0x"), "the node did not give the chain id"}}) {
        SCOPED_TRACE(c.name);
        node.clear_requests();
        if (c.nonce_fails) node.on("eth_getTransactionCount").error(-32000, "down");
        else node.on("eth_getTransactionCount").result("0x1");
        node.on("eth_chainId").result(c.chain);
        node.on("velkor_signAndSendTransaction").result("0xab");
        const auto out = send("1");
        EXPECT_EQ(out.status, 1) << out.output;
        EXPECT_NE(out.output.find("Error: " + c.error), std::string::npos) << out.output;
        // A reply for the send is scripted, yet no such request may arrive: a missing nonce or
        // chain id is never replaced by a guess.
        EXPECT_TRUE(node.requests_for("velkor_signAndSendTransaction").empty());
    }
}

TEST_F(NodeSend, AnsweringNoSendsNothing) {
    // The empty answer is a bare Enter, so declining is the default. Cancelling counts as a normal
    // end with status 0.
    for (const std::string answer : {"", "n"}) {
        const auto out = send("1", {{"Do you want to send this transaction?", answer}});
        EXPECT_EQ(out.status, 0) << out.output;
        EXPECT_NE(out.output.find("Transaction cancelled"), std::string::npos) << out.output;
    }
    // Not even the nonce or chain id was requested, which shows that the node is first contacted
    // after the confirmation.
    EXPECT_TRUE(node.requests().empty());
}

TEST_F(NodeSend, SenderFromTheConfiguration) {
    // The file has to be in place before the run, and the empty `extra` below leaves it as the
    // only source of the sender.
    write_fixture(home->velkor_home() / "config.json", R"({"wallet_address": ")" + kFrom + R"("})");
    script_nonce_and_chain();
    node.on("velkor_signAndSendTransaction").result(json{{"tx_hash", "0xabc"}});
    node.on("eth_getTransactionReceipt").result(nullptr);
    const auto out = send("1", kYes, {});
    ASSERT_EQ(out.status, 0) << out.output;
    EXPECT_EQ((*node.requests_for("velkor_signAndSendTransaction").at(0).rpc_params)["from"], kFrom);
}

TEST(WalletSend, RefusedBeforeAnyQuestion) {
    struct Case {
        std::vector<std::string> args;
        std::string error;
    };
    FakeNode node;
    // The last two amounts sit just past the limits: 19 decimals where 18 are allowed, and
    // 340282366920938463464, the first whole amount whose 10^18 multiple exceeds 2^128 - 1.
    for (const auto& c : {
             Case{{"0xab", "1"}, "Error: --from address is required (or run `velkor-cli wallet import` first)\n"},
             Case{{"", "1", "--from", "0x1"}, "Error: recipient address is empty\n"},
             Case{{"0x", "1", "--from", "0x1"}, "Error: recipient address is empty\n"},
             Case{{"0xab", "1e3", "--from", "0x1"}, "Error: scientific notation not supported: 1e3 (use plain decimal)\n"},
             Case{{"0xab", "nan", "--from", "0x1"}, "Error: invalid VLKR amount: nan\n"},
             Case{{"0xab", "0.0000000000000000001", "--from", "0x1"},
                  "Error: too many decimal places (max 18): 0.0000000000000000001\n"},
             Case{{"0xab", "340282366920938463464", "--from", "0x1"},
                  "Error: amount overflows u128: 340282366920938463464\n"},
         }) {
        std::vector<std::string> args{"wallet", "send"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.insert(args.end(), {"--rpc", node.url()});
        // A new home for each run means no configured address can stand in for the missing
        // `--from`. Without a terminal a prompt would fail at once, and the exact comparison of
        // standard error would show it.
        auto r = run_velkor_without_terminal(args, {}, std::make_shared<TempHome>());
        EXPECT_EQ(r.status, 1) << r;
        EXPECT_EQ(r.err, c.error) << r;
    }
    EXPECT_TRUE(node.requests().empty());
}

}  // namespace
