// `info` end to end against the fake node.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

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

// Runs the `info` command against a fake node and compares its whole output with text built by
// report. Each table case scripts some replies, runs the command, then checks the exit status,
// both output streams and the log of requests the node kept. A value whose call fails is printed
// as "unavailable" and the command still exits 0. The finalized block is the exception: when its
// call fails it is worked out as the best block less 3.
const std::string kHeader = test::header("Network Information");

// The whole report for the values shown (optional lines given or empty).
std::string report(const std::string& chain, const std::string& best, const std::string& finalized,
                   const std::string& peers, const std::string& node_lines, const std::string& supply) {
    // Network name, protocol version and block time are fixed text here, so they must appear even
    // when no call succeeds. The node_lines argument holds complete lines with their own newlines;
    // when empty it adds nothing, not even a blank line.
    return kHeader + "\n" + field_line("Chain ID", chain).str() + field_line("Network", "Velkor Network").str() +
           field_line("Protocol Version", "1.0.0").str() + "\n" + field_line("Best Block", best).str() +
           field_line("Finalized Block", finalized).str() + field_line("Block Time", "~6 seconds").str() + "\n" +
           field_line("Connected Peers", peers).str() + node_lines + "\n" + field_line("VLKR Total Supply", supply).str();
}

TEST(InfoCommand, NodeUnreachable) {
    const std::string url = velkor::test::refused_url();
    auto r = run_velkor({"info", "--rpc", url});
    // An unreachable node is no failure for `info`: the status stays 0 and stderr stays empty.
    EXPECT_EQ(r.status, 0) << r;
    EXPECT_EQ(r.out, report("unavailable", "unavailable", "unavailable", "unavailable", "", "unavailable"));
    EXPECT_EQ(r.err, "");
}

TEST(InfoCommand, ReportsAndFallbacks) {
    struct Case {
        const char* name;
        std::function<void(FakeNode&)> script;
        std::string out;
        // False only where no best block is known, which cuts the expected requests from six to
        // five.
        bool finalized_asked = true;
    };
    // A method the script leaves out counts as a failed call, so its value is expected as
    // "unavailable".
    const Case cases[] = {
        {"typical values; the finalized block fails",
         [](FakeNode& n) {
             // 0x10 is 16, and the failed finalized call below gives 16 - 3 = 13.
             n.on("eth_blockNumber").result("0x10");
             n.on("eth_chainId").result("0x539");
             n.on("net_peerCount").result(8);  // not a text: the call fails
             // The version is a number, not a text, so only the role line is expected.
             n.on("velkor_nodeInfo").result(json{{"role", "validator"}, {"version", 5}});
             n.on("velkor_totalSupply").result("0x14d1120d7b160000");  // 1.5e18
             n.on("velkor_getFinalizedBlock").error(-32000, "not yet");
         },
         report("1337", "#16", "#13", "unavailable", field_line("Node Role", "validator").str(), "1.500000 VLKR")},
        {"a finalized block that is no hex number",
         [](FakeNode& n) {
             n.on("eth_blockNumber").result("0x2");
             // Text that is not hex still counts as an answer: the chain ID reads as 0, not
             // "unavailable".
             n.on("eth_chainId").result("zz");
             n.on("net_peerCount").result("0x3");
             n.on("velkor_nodeInfo").result(json{{"role", "rpc"}, {"version", "1.2.3"}});
             n.on("velkor_totalSupply").result("0x0");
             n.on("velkor_getFinalizedBlock").result("zz");
         },
         report("0", "#2", "#0", "3", field_line("Node Role", "rpc").str() + field_line("Node Version", "1.2.3").str(), "0 VLKR")},
        {"a finalized block given as a number reads as 0x0",
         [](FakeNode& n) {
             n.on("eth_blockNumber").result("0x10");
             // A successful reply of the wrong type does not trigger the fallback, which would
             // have given #13.
             n.on("velkor_getFinalizedBlock").result(5);
             // Without an object there is neither a role nor a version line.
             n.on("velkor_nodeInfo").result("not an object");
         },
         report("unavailable", "#16", "#0", "unavailable", "", "unavailable")},
        {"a null finalized block is a failed call",
         [](FakeNode& n) {
             n.on("eth_blockNumber").result("0x10");
             n.on("velkor_getFinalizedBlock").null_result();
         },
         report("unavailable", "#16", "#13", "unavailable", "", "unavailable")},
        {"every leading 0x is removed",
         [](FakeNode& n) {
             n.on("eth_blockNumber").result("0x40");
             // What is left after both prefixes is 1f, which is 31.
             n.on("velkor_getFinalizedBlock").result("0x0x1f");
         },
         report("unavailable", "#64", "#31", "unavailable", "", "unavailable")},
        {"0x alone falls back; a best block below 3 gives 0",
         [](FakeNode& n) {
             // 1 less 3 would be negative, so the result stops at 0.
             n.on("eth_blockNumber").result("0x1");
             n.on("velkor_getFinalizedBlock").result("0x");
         },
         report("unavailable", "#1", "#0", "unavailable", "", "unavailable")},
        {"no best block: no finalized request",
         [](FakeNode& n) {
             n.on("eth_chainId").result("0x1");
             n.on("velkor_totalSupply").result("0x3635c9adc5dea00000");  // 1000 VLKR
         },
         report("1", "unavailable", "unavailable", "unavailable", "", "1000 VLKR"), false},
    };
    for (const auto& c : cases) {
        // A new node for each case starts with an empty request log, so counts and ids belong to
        // this run alone.
        FakeNode node;
        c.script(node);
        auto r = run_velkor({"info", "--rpc", node.url()});
        EXPECT_EQ(r.status, 0) << c.name << r;
        EXPECT_EQ(r.out, c.out) << c.name << r;
        EXPECT_EQ(r.err, "") << c.name;
        // Calls one to five strictly in order with ids 1 to 5, params [].
        auto reqs = node.requests();
        const std::vector<std::string> order = {"eth_blockNumber", "eth_chainId", "net_peerCount",
                                                "velkor_nodeInfo", "velkor_totalSupply",
                                                "velkor_getFinalizedBlock"};
        // ASSERT ends the test on a wrong count, which keeps order[i] below within its six
        // entries.
        ASSERT_EQ(reqs.size(), c.finalized_asked ? 6u : 5u) << c.name;
        for (std::size_t i = 0; i < reqs.size(); ++i) {
            EXPECT_EQ(reqs[i].rpc_method, order[i]) << c.name;
            EXPECT_EQ(reqs[i].rpc_id, i + 1) << c.name;
            EXPECT_EQ(reqs[i].rpc_params, json::array()) << c.name;
        }
    }
}

}  // namespace
}  // namespace velkor::cli
