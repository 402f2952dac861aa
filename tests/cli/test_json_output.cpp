// Output meant for programs: every command that takes `--format json` or
// `--json` prints, on standard output, exactly one JSON document that an
// independent reader (python's json.tool) accepts.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "support/fake_node.hpp"
#include "support/run_velkor.hpp"

namespace velkor::cli {
namespace {

using velkor::test::FakeNode;
using velkor::test::json;
using velkor::test::run_velkor;

TEST(JsonOutput, EveryJsonCommandPrintsOnlyJson) {
    struct Case {
        std::vector<std::string> args;
        std::vector<std::pair<std::string, json>> answers;  // method, result
    };
    const json challenge = json{{"challenge_id", "c1"}, {"status", "upheld"}, {"verification", json{{"a", 1}}}};
    const Case cases[] = {
        {{"inference", "router-metrics", "--format", "json"}, {{"velkor_getRouterMetrics", json{{"routed", 3}}}}},
        {{"inference", "verify-commitment", "0xab", "prompt", "--format", "json"},
         {{"velkor_verifyInferenceCommitment", json{{"verified", false}, {"steps_passed", 1}}}}},
        {{"inference", "get-challenge", "c1", "--format", "json"}, {{"velkor_getInferenceChallenge", challenge}}},
        {{"inference", "list-challenges", "--format", "json"},
         {{"velkor_listInferenceChallenges", json{{"count", 1}, {"challenges", json::array({challenge})}}}}},
        {{"inference", "commit-vote", "c1", "--voter", "0x1", "--commit-hash", "0x2", "--format", "json"},
         {{"velkor_commitChallengeVote", challenge}}},
        {{"inference", "reveal-vote", "c1", "--voter", "0x1", "--salt", "0x3", "--format", "json"},
         {{"velkor_revealChallengeVote", challenge}}},
        {{"inference", "finalize-challenge", "c1", "--format", "json"}, {{"velkor_finalizeChallenge", challenge}}},
        {{"inference", "route", "--use-case", "chat", "--format", "json"},
         {{"velkor_routeIntent", json{{"model_id", "m"}, {"cluster", 2}}}}},
        {{"inference", "route", "--use-case", "chat", "--message", "hi", "--format", "json"},
         {{"velkor_chatByIntent", json{{"route", json{{"model_id", "m"}}}, {"response", "hello\x1b[2J"}}}}},
        {{"inference", "record-outcome", "--model-id", "m", "--cluster", "1", "--outcome", "resolved", "--format", "json"},
         {{"velkor_recordRouteOutcome", json{{"retained", false}}}}},
        {{"inference", "difficulty-stats", "--model-id", "m", "--format", "json"},
         {{"velkor_routeDifficultyStats", json{{"clusters", json::array()}, {"outcomes", json::array()}}}}},
        {{"status", "--json"},
         {{"velkor_memoryBudget", json{{"total_bytes", 1}}},
          {"velkor_trafficStats", json{{"requests", 2}}},
          {"velkor_modelLifecycle", json{{"warm", json::array()}}},
          {"velkor_autotuneDecisions", json{{"decisions", json::array()}}},
          {"velkor_hfTokenStatus", json{{"present", true}}}}},
    };
    for (const auto& c : cases) {
        std::string name;
        for (const auto& a : c.args) name += a + " ";
        SCOPED_TRACE(name);
        FakeNode node;
        for (const auto& [method, result] : c.answers) {
            node.on(method).result(result);
        }
        std::vector<std::string> args = c.args;
        args.push_back("--rpc");
        args.push_back(node.url());
        const auto r = run_velkor(args);
        ASSERT_EQ(r.status, 0) << r;
        const auto check = velkor::test::run_process({"python3", "-m", "json.tool"},
                                                     velkor::test::make_env({}, nullptr), {.input = r.out});
        EXPECT_EQ(check.status, 0) << "standard output is not one JSON document:\n" << r.out << "\n" << check;
    }
}

// On a terminal too: no banner or anything else around the JSON.
TEST(JsonOutput, OnATerminalToo) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"inference", "router-metrics", "--format", "json"},
          std::vector<std::string>{"--format", "json", "inference", "router-metrics"}}) {
        FakeNode node;
        node.on("velkor_getRouterMetrics").result(json{{"routed", 3}});
        std::vector<std::string> full = args;
        full.push_back("--rpc");
        full.push_back(node.url());
        const auto r = velkor::test::run_velkor_pty(full);
        ASSERT_EQ(r.status, 0) << r;
        EXPECT_EQ(r.out, "{\n  \"routed\": 3\n}\n") << r;
    }
}

}  // namespace
}  // namespace velkor::cli
