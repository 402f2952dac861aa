// `pq-hybrid info`, `send` and `inspect` against the fake node.
#include <gtest/gtest.h>

#include <string>

#include "cli/json.hpp"
#include "wallet_support.hpp"

namespace {

using namespace velkor::test;
using namespace velkor::test::wallet;

// Runs the `pq-hybrid` commands against a fake node whose replies are set by method name, then
// checks the params it received and the text printed. `send` combines its options with a nonce and
// a chain id read from the node and submits the result, so the tests cover both the finished
// request and the replies that must prevent it. `inspect` and `info` make one query each and show
// the reply. Each run gets its own node, so recorded requests never carry over between cases.
TEST(PqHybrid, SendBuildsTheRequestObject) {
    struct Case {
        std::string name;
        std::vector<std::string> extra;
        std::string params;  // compact text of the request's params
    };
    // Stops right after the gas limit's key, so each case continues with the number itself. The
    // value has 30 digits and stays a quoted text.
    const std::string head = R"({"from":"0xf","to":"0xt","value":"123456789012345678901234567890","gas_limit":)";
    // An explicit gas limit of 0 is sent as 0, not replaced by the default 21000. The signature
    // "zz" isn't hex and still passes through unchanged. In the last case the public key comes
    // first in the request although the command line gives the signature first.
    for (const auto& c : {
             Case{"defaults", {}, head + R"(21000,"gas_price":1000000000,"nonce":0,"chain_id":1337})"},
             Case{"signature_only",
                  {"--pq-signature", "zz", "--gas-limit", "0", "--gas-price", "+7"},
                  head + R"(0,"gas_price":7,"nonce":0,"chain_id":1337,"pq_signature":"zz"})"},
             Case{"both",
                  {"--pq-signature", "bb", "--pq-public-key", "aa", "--gas-limit", "18446744073709551615"},
                  head + R"(18446744073709551615,"gas_price":1000000000,"nonce":0,"chain_id":1337,)"
                         R"("pq_public_key":"aa","pq_signature":"bb"})"},
         }) {
        SCOPED_TRACE(c.name);
        FakeNode node;
        node.on("velkor_getNonce").result("0x0");
        node.on("eth_chainId").result("0x0x539");
        // The repeated prefix is deliberate input: "0x0x539" must still read as 0x539, which is
        // 1337.
        node.on("velkor_signAndSendTransaction").result("0xhash");
        std::vector<std::string> args{"pq-hybrid", "send",  "--from", "0xf", "--to", "0xt",
                                      "--value",   "123456789012345678901234567890"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        auto r = run_on(node, args);
        // The request checks below index the first recorded call, so a failed run ends the test
        // here.
        ASSERT_EQ(r.status, 0) << r;
        EXPECT_EQ(node.requests_for("velkor_getNonce").at(0).rpc_params->dump(), R"(["0xf"])");
        EXPECT_EQ(node.requests_for("eth_chainId").at(0).rpc_params->dump(), "[]");
        // The params are the request object itself, not an array around it as in the nonce query.
        EXPECT_EQ(node.requests_for("velkor_signAndSendTransaction").at(0).rpc_params->dump(), c.params);
        EXPECT_NE(r.out.find("Submitted\n  tx_hash              0xhash\n"), std::string::npos) << r.out;
    }
}

// Either lookup going wrong must end the command with status 1 before anything is submitted.
TEST(PqHybrid, SendStopsOnAnUnreadableNonceOrChainId) {
    struct Case {
        // Held as JSON rather than text so that a case can reply with a number.
        json nonce;
        json chain;
        std::string error;
    };
    // In order: no digits after the prefix, a minus sign, 2^64 (one past the largest 64-bit
    // value), and a reply that isn't a text.
    for (const auto& c : {
             Case{"0x", "0x1", "Error: parse hex: cannot parse integer from empty string\n"},
             Case{"0x1", "-1", "Error: parse hex: invalid digit found in string\n"},
             Case{"0x10000000000000000", "0x1", "Error: parse hex: number too large to fit in target type\n"},
             Case{json(5), "0x1", "Error: "},  // not a text: the reading error of the text form
         }) {
        FakeNode node;
        node.on("velkor_getNonce").result(c.nonce);
        node.on("eth_chainId").result(c.chain);
        // A submission would succeed if it were made, so the empty request list below shows that
        // the command itself stopped.
        node.on("velkor_signAndSendTransaction").result("0xhash");
        auto r = run_on(node, {"pq-hybrid", "send", "--from", "a", "--to", "b", "--value", "1"});
        EXPECT_EQ(r.status, 1) << r;
        // Matches only at the start of the error text, which lets the last case leave the rest of
        // the message open.
        EXPECT_EQ(r.err.rfind(c.error, 0), 0u) << r;
        EXPECT_TRUE(node.requests_for("velkor_signAndSendTransaction").empty());
    }
    // An empty recipient never reaches the node.
    FakeNode node;
    auto r = run_on(node, {"pq-hybrid", "send", "--from", "a", "--to", "", "--value", "1"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error: recipient address is empty\n");
    // Not even the nonce or chain id is asked for.
    EXPECT_TRUE(node.requests().empty());
}

// A leg counts as present when its key exists, whatever the value: the row with two nulls reports
// both and gives no warning. The warning appears when the signature alone is missing and when both
// are. A reply that isn't an object is reported as having neither leg, not as an error.
TEST(PqHybrid, InspectReportsTheLegs) {
    struct Case {
        json tx;
        std::string key, sig;
        bool warning;
    };
    for (const auto& c : {Case{json{{"hash", "0x1"}, {"pq_public_key", "aa"}}, "true", "false", true},
                          Case{json{{"pq_public_key", nullptr}, {"pq_signature", nullptr}}, "true", "true", false},
                          Case{json::array({1}), "false", "false", true}}) {
        FakeNode node;
        node.on("velkor_getTransaction").result(c.tx);
        auto r = run_on(node, {"pq-hybrid", "inspect", "--tx-hash", "0x1"});
        ASSERT_EQ(r.status, 0) << r;
        EXPECT_EQ(node.requests_for("velkor_getTransaction").at(0).rpc_params->dump(), R"(["0x1"])");
        const std::string fields = "  classical_signature_present true\n  pq_public_key_present " + c.key +
                                   "\n  pq_signature_present " + c.sig + "\n";
        EXPECT_NE(r.out.find(fields), std::string::npos) << r.out;
        // Compares "was found" with the expected flag, so the warning must also be absent where it
        // isn't due.
        EXPECT_EQ(r.out.find("Tx is classical-only \u2014 post-cutover, mainnet will reject this shape.") !=
                      std::string::npos,
                  c.warning)
            << r.out;
        EXPECT_NE(r.out.find(velkor::cli::to_pretty(c.tx) + "\n"), std::string::npos) << r.out;
    }
}

// The query sends an empty object as its params, where `inspect` sends an array.
TEST(PqHybrid, InfoPrintsTheReplyAsPrettyJson) {
    FakeNode node;
    node.on("velkor_getHybridSignerInfo").result(json{{"enabled", true}, {"algorithms", {"ed25519", "ml-dsa-65"}}});
    auto r = run_on(node, {"pq-hybrid", "info"});
    ASSERT_EQ(r.status, 0) << r;
    EXPECT_EQ(node.requests_for("velkor_getHybridSignerInfo").at(0).rpc_params->dump(), "{}");
    EXPECT_NE(r.out.find("PQ Hybrid \u2014 Signer Info:\n"), std::string::npos) << r.out;
    // "enabled" comes before "algorithms", so the reply's own key order is kept, not sorted.
    EXPECT_NE(r.out.find("{\n  \"enabled\": true,\n  \"algorithms\": [\n    \"ed25519\",\n    \"ml-dsa-65\"\n  ]\n}\n"),
              std::string::npos)
        << r.out;
}

}  // namespace
