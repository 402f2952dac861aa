// Output meant for programs: every command that takes `--format json` or
// `--json` prints, on standard output, exactly one JSON document that an
// independent reader (python's json module) accepts.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "support/fake_node.hpp"
#include "support/run_velkor.hpp"

namespace velkor::cli {
namespace {

// Reads documents separated by NUL bytes (which JSON text never holds) and
// prints the number and error of each that is not exactly one JSON document.
constexpr const char* kJsonCheck = R"(import json, sys
bad = 0
for i, doc in enumerate(sys.stdin.buffer.read().split(b"\0")):
    try:
        json.loads(doc)
    except ValueError as e:
        print(i, e)
        bad += 1
sys.exit(1 if bad else 0)
)";

using velkor::test::FakeNode;
using velkor::test::json;
using velkor::test::run_velkor;

// Each case starts its own fake node, runs one command against it and requires exit status 0. The
// standard outputs are only collected in the loop; a single Python run judges them all afterwards.
TEST(JsonOutput, EveryJsonCommandPrintsOnlyJson) {
    struct Case {
        std::vector<std::string> args;
        // What the fake node replies for each RPC method the command is expected to call. A
        // command that makes several calls needs an entry for each, as `status --json` does with
        // five.
        std::vector<std::pair<std::string, json>> answers;  // method, result
        bool no_rpc = false;  // a local command: no --rpc
    };
    // Shared by the commands that handle a single challenge. The nested object makes the output
    // more than a flat list of members.
    const json challenge = json{{"challenge_id", "c1"}, {"status", "upheld"}, {"verification", json{{"a", 1}}}};
    // Texts that a terminal would act on, where a node may put them.
    const std::string hostile = "x\x1b[2J\x1b]52;c;SGk=\x07\u009b\x7f";
    // A general reply for commands whose exact fields do not matter here. Its name carries the
    // hostile text, which includes ESC and BEL. JSON forbids these bytes unescaped inside a string
    // and Python's reader refuses them, so a command that copied the name through raw would fail
    // the check.
    const json record = json{{"id", "r1"}, {"name", hostile}, {"status", "ok"}};
    // To add a command, give its arguments without --rpc and the methods it calls. The options can
    // change the method: `inference route` asks velkor_routeIntent, but with --message it asks
    // velkor_chatByIntent. Local commands such as `model list` have no answers and set the last
    // field to true.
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
        // node
        {{"node", "status", "--format", "json"},
         {{"velkor_nodeInfo", json{{"node_id", hostile}, {"roles", json::array({"ai"})}}},
          {"eth_blockNumber", "0x10"},
          {"net_peerCount", "0x2"},
          {"net_listening", true}}},
        {{"node", "sync-range", "--start", "1", "--end", "2", "--format", "json"},
         {{"velkor_getBlockRange", json{{"blocks", json::array()}, {"nextHeight", 3}, {"moreAvailable", true}}}}},
        {{"node", "fee-market", "--format", "json"},
         {{"eth_gasPrice", "0x1"}, {"eth_maxPriorityFeePerGas", "0x2"}, {"eth_feeHistory", json{{"oldestBlock", "0x1"}}}}},
        {{"node", "mempool-stats", "--format", "json"}, {{"velkor_getMempoolStats", record}}},
        {{"node", "mempool-lane", "0xab", "--format", "json"}, {{"velkor_getMempoolLane", record}}},
        {{"node", "stats", "--format", "json"}, {{"velkor_getNetworkStats", json{{"available", true}}}}},
        // model
        {{"model", "list", "--format", "json"}, {}, true},
        {{"model", "endpoints", "--format", "json"}, {{"velkor_listModelEndpoints", json::array({record})}}},
        {{"model", "endpoint", "i1", "--format", "json"}, {{"velkor_getModelEndpoint", record}}},
        {{"model", "get-hash", "m", "--format", "json"}, {{"velkor_getModelHash", record}}},
        {{"model", "list-hashes", "--format", "json"}, {{"velkor_listModelHashes", json::array({record})}}},
        {{"model", "prune", "--format", "json"}, {{"velkor_pruneModelRegistry", json{{"reloaded", 1}}}}},
        {{"model", "seal", "m", "--path", "/x.gguf", "--owner-did", "did:o", "--format", "json"},
         {{"velkor_sealModel", record}}},
        {{"model", "install-sealed", "--recipient-did", "did:r", "--model-id", "m", "--format", "json"},
         {{"velkor_installSealedModel", record}}},
        {{"model", "sealed-list", "--format", "json"}, {{"velkor_listSealedModels", json::array({record})}}},
        {{"model", "recipient-key", "--format", "json"}, {{"velkor_modelRecipientKey", record}}},
        // agents, tasks, registries
        {{"agent", "prune", "--format", "json"}, {{"velkor_pruneAgentRegistry", record}}},
        {{"agent", "suspend", "--agent-id", "a1", "--format", "json"}, {{"velkor_suspendAgent", record}}},
        {{"agent", "resume", "--agent-id", "a1", "--format", "json"}, {{"velkor_resumeAgent", record}}},
        {{"agent", "heartbeat", "--agent-id", "a1", "--format", "json"}, {{"velkor_agentHeartbeat", record}}},
        {{"task", "prune", "--format", "json"}, {{"velkor_pruneTaskRegistry", record}}},
        {{"skill", "prune", "--format", "json"}, {{"velkor_pruneSkillRegistry", record}}},
        {{"tool", "prune", "--format", "json"}, {{"velkor_pruneToolRegistry", record}}},
        // media, training, provenance
        {{"media-gen", "catalog", "--format", "json"}, {{"velkor_mediaGen_listCatalog", json::array({record})}}},
        {{"media-gen", "list-jobs", "--format", "json"}, {{"velkor_mediaGen_listJobs", json::array({record})}}},
        {{"media-gen", "list-workers", "--format", "json"}, {{"velkor_mediaGen_listWorkers", json::array({record})}}},
        {{"train", "list-runs", "--format", "json"}, {{"velkor_training_listRuns", json::array({record})}}},
        {{"train", "daemon-status", "--format", "json"}, {{"velkor_getTrainerDaemonStatus", record}}},
        {{"provenance", "get", std::string(64, 'a'), "--format", "json"}, {{"velkor_getContentProvenance", record}}},
        // governance, events, hardware
        {{"governance", "list", "--format", "json"}, {{"velkor_listProposals", json::array({record})}}},
        {{"governance", "economic-policy", "--json"}, {{"velkor_getEconomicPolicy", record}}},
        {{"events", "subscribe", "--limit", "1", "--format", "json"},
         {{"velkor_eventStatus", json{{"current_sequence", 4}}},
          {"velkor_getEvents", json{{"events", json::array({json{{"sequence", 4}, {"event_type", hostile}}})}}}}},
        {{"hardware", "--format", "json"}, {}, true},
        // the --json flags
        {{"cortex", "list", "--json"}, {{"velkor_listCortexWorkers", json::array({record})}}},
        {{"cortex", "reason", "--model-id", "m", "--input", "q", "--json"}, {{"velkor_cortexReason", record}}},
        {{"device", "list", "did:x", "--json"}, {{"velkor_listBoundDevices", record}}},
        {{"rails", "list", "--json"}, {{"velkor_settlementNetworks", record}}},
        {{"identity", "jwks", "--json"}, {{"velkor_listAgentJwks", record}}},
        {{"identity", "jwks-get", "did:x#k", "--json"}, {{"velkor_getAgentJwk", record}}},
    };
    // One checker run for all the outputs: a python start costs seconds on a
    // busy machine.
    std::vector<std::string> names;
    // All outputs in one buffer, split by NUL bytes. The order must match `names`, because the
    // checker reports a failing document only by its index.
    std::string outputs;
    for (const auto& c : cases) {
        std::string name;
        for (const auto& a : c.args) name += a + " ";
        // Names the command in any failure reported during this round of the loop.
        SCOPED_TRACE(name);
        // A fresh node for each case, so that an answer set for one command cannot satisfy a call
        // made by the next.
        FakeNode node;
        for (const auto& [method, result] : c.answers) {
            node.on(method).result(result);
        }
        // A copy, since the case is const and the node's address is known only at run time.
        std::vector<std::string> args = c.args;
        // Local commands run without a node address. The node above is still started for them, but
        // it has no answers and its address is not passed on.
        if (!c.no_rpc) {
            args.push_back("--rpc");
            args.push_back(node.url());
        }
        const auto r = run_velkor(args);
        // ASSERT ends the whole test at the first command that fails, so the Python check runs
        // only when every command has exited with 0.
        ASSERT_EQ(r.status, 0) << r;
        // The separator goes before each output except the first; one after the last would add an
        // empty document, which the checker rejects. The test asks `names` and not `outputs`,
        // because a first command that printed nothing would leave `outputs` empty, and its
        // missing separator would shift every later index by one.
        if (!names.empty()) outputs += '\0';
        outputs += r.out;
        names.push_back(name);
    }
    // The script arrives through -c, which leaves standard input free for the documents.
    // json.loads allows whitespace around a document, so a final newline is fine, but an empty
    // output, a banner or a second document raises an error. ValueError also covers bytes that
    // cannot be decoded as text. The script exits with 1 if at least one document was bad.
    const auto check = velkor::test::run_process({"python3", "-c", kJsonCheck}, velkor::test::make_env({}, nullptr),
                                                 {.input = outputs});
    std::string listed;
    // Builds the legend for the checker's report. If the script prints "3" and an error, the line
    // "3: ..." here names the command to look at.
    for (std::size_t i = 0; i < names.size(); ++i) listed += std::to_string(i) + ": " + names[i] + "\n";
    EXPECT_EQ(check.status, 0) << "these standard outputs are not one JSON document each:\n"
                               << check << "\nthe commands:\n" << listed;
}

// On a terminal too: no banner or anything else around the JSON.
TEST(JsonOutput, OnATerminalToo) {
    // The option is tried after the subcommand and before it. Both places have to select JSON, and
    // a banner decided on before the subcommand is known must respect the early form too.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"inference", "router-metrics", "--format", "json"},
          std::vector<std::string>{"--format", "json", "inference", "router-metrics"}}) {
        FakeNode node;
        node.on("velkor_getRouterMetrics").result(json{{"routed", 3}});
        // `args` is a const reference into the list, so the node's address is added to a copy.
        std::vector<std::string> full = args;
        full.push_back("--rpc");
        full.push_back(node.url());
        // Runs the command on a pseudo-terminal, where it takes its output to be read by a person.
        // The other test captures output without one and would miss text that is added for
        // terminals only.
        const auto r = velkor::test::run_velkor_pty(full);
        ASSERT_EQ(r.status, 0) << r;
        // Compares the whole output, not just whether it parses. That pins the two-space layout
        // and the single final newline, and leaves no room for colour codes or a banner.
        EXPECT_EQ(r.out, "{\n  \"routed\": 3\n}\n") << r;
    }
}

}  // namespace
}  // namespace velkor::cli
