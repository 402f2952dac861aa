// `faucet` end to end against the fake node.
#include <gtest/gtest.h>

#include <string>

#include "cli/output.hpp"
#include "command_case.hpp"
#include "support/fake_node.hpp"
#include "support/run_velkor.hpp"
#include "test_rpc_env.hpp"

namespace velkor::cli {
namespace {

using velkor::test::FakeNode;
using velkor::test::json;
using velkor::test::run_velkor;

const std::string kHeader = test::header("Testnet Faucet");

std::string success(const std::string& address, const std::string& middle) {
    return kHeader + "\n\x1b[32m✓\x1b[0m Faucet transaction submitted\n" + field_line("Address", address).str() + middle +
           "\x1b[34mℹ\x1b[0m Queued for consensus. Run `velkor wallet balance --address " + address +
           "` to confirm it landed.\n";
}

TEST(FaucetCommand, Successes) {
    const std::string hash = "0x" + std::string(64, 'a');
    struct Case {
        const char* name;
        json result;
        std::string middle;  // the optional lines
    };
    const Case cases[] = {
        {"empty object", json::object(), ""},
        {"amount and hash", json{{"amount_wei", "10000000000000000000"}, {"tx_hash", hash}},
         field_line("Amount", "10 VLKR").str() + field_line("Transaction", hash).str()},
        {"fractional amount", json{{"amount_wei", "1500000000000000000"}}, field_line("Amount", "1.500000 VLKR").str()},
        {"amount as a number gives no line", json{{"amount_wei", 1000}, {"tx_hash", 5}}, ""},
        {"bare string", json("queued"), ""},
    };
    for (const auto& c : cases) {
        FakeNode node;
        node.on("velkor_faucet").result(c.result);
        auto r = run_velkor({"faucet", "ABC", "--rpc", node.url()});
        EXPECT_EQ(r.status, 0) << c.name << r;
        EXPECT_EQ(r.out, success("ABC", c.middle)) << c.name << r;
        EXPECT_EQ(r.err, "") << c.name;
        // The address goes out exactly as typed, as the first request.
        ASSERT_EQ(node.requests().size(), 1u);
        EXPECT_EQ(node.requests()[0].body,
                  R"({"jsonrpc":"2.0","method":"velkor_faucet","params":{"address":"ABC"},"id":1})");
    }
}

TEST(FaucetCommand, AFailedRequestEndsWithStatusOne) {
    const std::string dead = velkor::test::refused_url();
    auto r = run_velkor({"faucet", "0xabc", "--rpc", dead});
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_EQ(r.out, kHeader);
    EXPECT_EQ(r.err, "Error: Faucet request failed: error sending request for url (" + dead + "/)\n");

    FakeNode node;
    node.on("velkor_faucet").null_result().error(-32000, "faucet is dry", json{{"retry_after", 60}});
    r = run_velkor({"faucet", "0xabc", "--rpc", node.url()});
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_EQ(r.err, "Error: Faucet request failed: Empty RPC response\n");
    r = run_velkor({"faucet", "0xabc", "--rpc", node.url()});
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_EQ(r.err, "Error: Faucet request failed: RPC error [-32000]: faucet is dry\n");
}

}  // namespace
}  // namespace velkor::cli
