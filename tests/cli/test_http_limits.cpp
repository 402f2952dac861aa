// The bounded waits of the HTTP road, end to end: a node that never answers,
// one that stalls mid-body, one whose reply never ends, a slow stream that
// keeps sending and a query that trickles past its deadline, also across
// redirects, on http and https; work on the node that thinks longer than a
// query may stay silent, fetches of generated files larger than a query's
// reply may be, and the model hub's download under the same figures. The limits are
// shortened through the test-only seam so each run ends in seconds; nothing
// here measures time.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <future>
#include <string>
#include <utility>
#include <vector>

#include "support/fake_node.hpp"
#include "support/file_util.hpp"
#include "support/pty_driver.hpp"
#include "support/raw_server.hpp"
#include "support/run_velkor.hpp"
#include "support/temp_dir.hpp"
#include "support/test_ca.hpp"

namespace velkor::cli {
namespace {

using velkor::test::FakeNode;
using velkor::test::json;
using velkor::test::RawServer;
using velkor::test::RunResult;
using velkor::test::run_velkor;
using velkor::test::write_fixture;
namespace fs = std::filesystem;

// connect 2 s, silence 1 s, replies up to 1 MiB, a query over within 2 s
const velkor::test::EnvVars kShortLimits = {{"VELKOR_TEST_HTTP_LIMITS", "2000,1000,1048576,2000"}};

TEST(HttpLimits, MisbehavingNodesEndTheCommand) {
    struct Case {
        const char* name;
        RawServer::Mode mode;
        std::vector<std::string> args;
        std::string body;
        int status;
        std::vector<std::string> err_holds;  // with {url} for the server's URL
        std::string out_holds;
        std::chrono::milliseconds gap{300};  // between the pieces of a trickle
    };
    const std::string stream_reply = R"({"jsonrpc":"2.0","result":{"result":{"response":"slow but steady"}},"id":1})";
    // About 3 s in pieces 300 ms apart: past a query's deadline, never silent
    // for the silence limit.
    const std::string long_reply = R"({"jsonrpc":"2.0","result":"0x1","id":1,"note":"a reply long enough to last"})";
    const std::string long_embedding = R"({"jsonrpc":"2.0","result":{"embeddings":[[0.25]],"note":"long enough"},"id":1})";
    const Case cases[] = {
        {"accepts and never answers", RawServer::Mode::Silent, {"rpc", "call", "eth_chainId"}, "", 1,
         {"error sending request for url ({url}/)", "no answer within 1 s"}, ""},
        {"half a body, then nothing", RawServer::Mode::HalfBody, {"rpc", "call", "eth_chainId"}, "", 1,
         {"request or response body error", "the reply from {url}/ stalled: nothing arrived for 1 s"}, ""},
        {"a reply that never ends", RawServer::Mode::Endless, {"rpc", "call", "eth_chainId"}, "", 1,
         {"request or response body error", "the reply from {url}/ is larger than 1 MiB; refused"}, ""},
        {"work on the node that never answers", RawServer::Mode::Silent, {"embed-text", "run", "--model", "m", "--input", "x"},
         "", 1, {"error sending request for url ({url}/)", "no answer within 1 s"}, ""},
        // Pieces come 300 ms apart for about 3 s in all, well past the
        // 1 s silence limit and the 2 s deadline of a query as a whole: the
        // stream is not cut.
        {"a stream that keeps sending slowly", RawServer::Mode::Trickle, {"inference", "stream", "m1", "hi"},
         stream_reply, 0, {}, "[AI] slow but steady"},
        {"work that keeps sending slowly", RawServer::Mode::Trickle, {"embed-text", "run", "--model", "m", "--input", "x"},
         long_embedding, 0, {}, "\"note\": \"long enough\""},
        {"a query that keeps sending slowly, within its deadline", RawServer::Mode::Trickle,
         {"rpc", "call", "eth_chainId"}, R"({"jsonrpc":"2.0","result":"0x1","id":1})", 0, {}, "\"0x1\"",
         std::chrono::milliseconds(100)},
        {"a query that trickles past its deadline", RawServer::Mode::Trickle, {"rpc", "call", "eth_chainId"},
         long_reply, 1, {"request or response body error", "the reply from {url}/ did not complete within 2 s"}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RawServer server(c.mode, c.body, c.gap);
        std::vector<std::string> args = c.args;
        args.push_back("--rpc");
        args.push_back(server.url());
        const auto r = run_velkor(args, {.env = kShortLimits});
        EXPECT_FALSE(r.timed_out) << r;
        EXPECT_EQ(r.status, c.status) << r;
        for (std::string text : c.err_holds) {
            if (auto p = text.find("{url}"); p != std::string::npos) text.replace(p, 5, server.url());
            EXPECT_NE(r.err.find(text), std::string::npos) << text << "\n" << r;
        }
        EXPECT_NE(r.out.find(c.out_holds), std::string::npos) << r;
    }
}

// The query's deadline counts from its start to the end of the final reply:
// a redirect whose body drips for half the deadline, then a reply that
// drips for longer than the other half, each within the deadline alone, end
// the query, on the built-in road and on libcurl's.
TEST(HttpLimits, TheQueryDeadlineCoversEveryRedirect) {
    velkor::test::TempDir dir("velkor-ca");
    const auto ca = velkor::test::make_test_ca(dir.path());
    // About 1 s for the redirect's body and 1.4 s for the reply, 200 ms apart.
    const std::string reply = R"({"jsonrpc":"2.0","result":"0x1","id":1,"pad":"00000"})";
    for (const bool https : {false, true}) {
        SCOPED_TRACE(https ? "https" : "http");
        auto node = https ? std::make_unique<FakeNode>(ca.server) : std::make_unique<FakeNode>();
        node->route("POST", "/").trickle(std::chrono::milliseconds(200)).redirect("/next", 307, std::string(40, 'r'));
        node->route("POST", "/next").trickle(std::chrono::milliseconds(200)).raw(reply);
        velkor::test::EnvVars env = kShortLimits;
        env["CURL_CA_BUNDLE"] = ca.cert.string();
        const auto r = run_velkor({"rpc", "call", "eth_chainId", "--rpc", node->url()}, {.env = env});
        EXPECT_EQ(r.status, 1) << r;
        EXPECT_NE(r.err.find("request or response body error"), std::string::npos) << r;
        EXPECT_NE(r.err.find("did not complete within 2 s"), std::string::npos) << r;
        ASSERT_EQ(node->requests().size(), 2U);
        EXPECT_EQ(node->requests().back().path, "/next");
    }
}

// The hub's download takes the limits of its kinds: its metadata is a query
// and its file a stream, so a hub that accepts connections and says nothing
// ends the command within their silence limits.
TEST(HttpLimits, TheHubDownloadTakesTheFiguresOfItsKinds) {
    RawServer hub(RawServer::Mode::Silent);
    velkor::test::TempHome home;
    const auto r = run_velkor({"model", "download", "qwen3-0.6b"},
                              {.env = {{"VELKOR_TEST_HTTP_LIMITS", "2000,1000,1048576,2000"},
                                       {"VELKOR_TEST_HTTP_WORK_LIMITS", "2000,1500,1048576"},
                                       {"HF_ENDPOINT", hub.url()},
                                       {"VELKOR_MODELS_DIR", (home.path() / "models").string()}}});
    EXPECT_FALSE(r.timed_out) << r;
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_NE(r.err.find("Error: Download failed: Download error: HTTP request failed: error sending request for url (" +
                         hub.url() + "/unsloth/Qwen3-0.6B-GGUF/resolve/main/Qwen3-0.6B-Q4_K_M.gguf): no answer "
                         "within 1500 ms\n"),
              std::string::npos)
        << r;
    EXPECT_EQ(hub.connections(), 2);  // the metadata, then the file
}

// A query may stay silent 300 ms here; work and uploads 10 s.
const velkor::test::EnvVars kWorkOutlastsQueries = {{"VELKOR_TEST_HTTP_LIMITS", "2000,300,1048576"},
                                                    {"VELKOR_TEST_HTTP_WORK_LIMITS", "2000,10000,1048576"}};

struct Paused {
    std::string method;
    json reply;
};

struct WorkCase {
    std::vector<std::string> args;  // `--rpc <node>` is added
    std::vector<Paused> calls;      // answered after the pause; any other call at once
    velkor::test::EnvVars env = {};
};

// Runs each case against its own node, four at a time, and gives what each
// run did and which of its calls the node saw.
std::vector<std::pair<RunResult, std::vector<std::string>>> run_paused(const std::vector<WorkCase>& cases,
                                                                        std::chrono::milliseconds pause) {
    auto one = [pause](const WorkCase& c) {
        FakeNode node;
        for (const Paused& p : c.calls) node.on(p.method).delay(pause).result(p.reply);
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--rpc", node.url()});
        velkor::test::EnvVars env = kWorkOutlastsQueries;
        env.insert(c.env.begin(), c.env.end());
        RunResult r = run_velkor(args, {.env = env});
        std::vector<std::string> seen;
        for (const auto& request : node.requests()) seen.push_back(request.rpc_method);
        return std::make_pair(std::move(r), std::move(seen));
    };
    std::vector<std::pair<RunResult, std::vector<std::string>>> out;
    for (std::size_t at = 0; at < cases.size(); at += 4) {
        std::vector<std::future<std::pair<RunResult, std::vector<std::string>>>> batch;
        for (std::size_t i = at; i < std::min(at + 4, cases.size()); ++i)
            batch.push_back(std::async(std::launch::async, one, std::cref(cases[i])));
        for (auto& f : batch) out.push_back(f.get());
    }
    return out;
}

// Calls that run work on the node (inference of every family, loads of its
// models, agents, tools, proofs, generation and training jobs, deployments,
// uploads and fetches) may think longer than a query may stay silent: each
// of these commands outlasts a node that answers its work only after twice a
// query's silence limit.
TEST(HttpLimits, WorkOnTheNodeOutlastsTheQuerySilenceLimit) {
    velkor::test::TempDir dir;
    const std::string image = write_fixture(dir.path() / "in.png", "png").string();
    const std::string prompts = write_fixture(dir.path() / "prompts.json", "[]").string();
    const std::string spec = write_fixture(dir.path() / "spec.json", "{}").string();
    const std::string hidden = write_fixture(dir.path() / "hidden.f32", std::string(4, '\0')).string();
    const std::string body = write_fixture(dir.path() / "body.json", "{}").string();
    const std::string out = (dir.path() / "out.bin").string();
    fs::create_directory(dir.path() / "site");
    write_fixture(dir.path() / "site" / "index.html", "<p>");
    const std::string site = (dir.path() / "site").string();
    const json ok = json::object();
    const json data = {{"data", "aGk="}};
    const json blob = {{"velkor_uri", "velkor://blob/h"}};
    const std::vector<WorkCase> cases = {
        {{"segment", "run", "--model", "m", "--image", image, "--prompts", prompts}, {{"velkor_segment", ok}}},
        {{"text-segment", "load", "--model", "m"}, {{"velkor_loadTextSegmentationModel", ok}}},
        {{"text-segment", "run", "--model", "m", "--image", image, "--text", "cat"}, {{"velkor_textSegment", ok}}},
        {{"detect", "run", "--model", "m", "--image", image}, {{"velkor_detect", ok}}},
        {{"transcribe", "run", "--model", "m", "--audio", image}, {{"velkor_transcribe", ok}}},
        {{"forecast", "run", "--model", "m", "--context", "1,2", "--horizon", "1"}, {{"velkor_forecast", ok}}},
        {{"embed-text", "load", "--model", "m"}, {{"velkor_loadTextEmbeddingModel", ok}}},
        // Every load makes the node bring an encoder into memory first.
        {{"embed-image", "load", "--model", "m", "--path", "/m.onnx", "--catalog-id", "c"},
         {{"velkor_loadVisionModel", ok}}},
        {{"embed-video", "load", "--model", "m", "--vision-model", "v"}, {{"velkor_loadVideoModel", ok}}},
        {{"detect", "load", "--model", "m", "--path", "/m.onnx", "--catalog-id", "c"},
         {{"velkor_loadDetectionModel", ok}}},
        {{"segment", "load", "--model", "m", "--encoder-path", "/e.onnx", "--decoder-path", "/d.onnx", "--catalog-id",
          "c"},
         {{"velkor_loadSegmentationModel", ok}}},
        {{"forecast", "load", "--model", "m", "--path", "/m.onnx", "--catalog-id", "c"},
         {{"velkor_loadForecastModel", ok}}},
        {{"transcribe", "load", "--model", "m", "--encoder-path", "/e.onnx", "--decoder-path", "/d.onnx",
          "--catalog-id", "c"},
         {{"velkor_loadAudioModel", ok}}},
        {{"moe", "forward", "--model-id", "m", "--layer", "0", "--d-model", "1", "--hidden-file", hidden},
         {{"velkor_moeForward", ok}}},
        {{"moe", "prepare-experts", "--model-id", "m", "--layer", "0"}, {{"velkor_moePrepareExperts", ok}}},
        {{"moe", "load-expert", "--model-id", "m", "--layer", "0", "--expert", "1", "--uri", "velkor://blob/h"},
         {{"velkor_moeExpertLoad", ok}}},
        {{"moe", "load-gate", "--model-id", "m", "--layer", "0", "--uri", "velkor://blob/h"}, {{"velkor_moeGateLoad", ok}}},
        {{"cortex", "reason", "--model-id", "m", "--input", "why?"}, {{"velkor_cortexReason", ok}}},
        {{"agent", "run-task", "--agent-id", "a", "summarise"}, {{"velkor_runAgentTask", ok}}},
        {{"agent", "run-template", "--agent-id", "a"}, {{"velkor_runAgentTemplate", ok}}},
        {{"marketplace", "run", "--agent-id", "a"}, {{"velkor_runAgentTemplate", ok}}},
        {{"skill", "use", "s1"}, {{"velkor_useSkill", ok}}},
        {{"tool", "use", "t1"}, {{"velkor_useTool", ok}}},
        {{"media-gen", "post-job", "--spec", spec}, {{"velkor_mediaGen_postJob", ok}}},
        {{"media-gen", "publish-output", "--file", spec}, {{"velkor_mediaGen_publishOutput", ok}}},
        {{"media-gen", "fetch-output", "--job-id", "j", "--out", out}, {{"velkor_mediaGen_fetchOutput", data}}},
        {{"media-gen", "fetch-latent", "--job-id", "j", "--out", out}, {{"velkor_mediaGen_fetchLatent", data}}},
        {{"media-gen", "fetch-input", "--job-id", "j", "--out", out}, {{"velkor_mediaGen_fetchInput", data}}},
        {{"train", "post-task", "--spec", spec}, {{"velkor_training_postTask", ok}}},
        {{"zk", "prove", "--circuit-id", "c", "--witness", "{}"}, {{"velkor_createZkProof", ok}}},
        {{"database", "query", "db1", "--caller-did", "c", "--body", body}, {{"velkor_databaseQuery", ok}}},
        {{"files", "upload", spec}, {{"velkor_uploadFile", ok}}},
        {{"files", "download", "f", "--out", out}, {{"velkor_downloadFile", data}}},
        {{"iroh", "publish", "--file", spec}, {{"velkor_iroh_publishBlob", blob}}},
        {{"iroh", "fetch", "--uri", "velkor://blob/h", "--out", out}, {{"velkor_iroh_fetchBlob", {{"bytes_b64", "aGk="}}}}},
        {{"node", "storage", "store", "--object-id", "o", "--owner", "ab", "--file", spec},
         {{"velkor_storageStoreObject", ok}}},
        {{"canton", "upload-dar", "--file", spec}, {{"velkor_canton_uploadDar", ok}}, {{"VELKOR_ADMIN_TOKEN", "t"}}},
        {{"function", "deploy", "--name", "fn", "--owner-did", "o", "--wasm", spec, "--did-envelope", "e"},
         {{"velkor_iroh_publishBlob", blob}, {"velkor_functionDeploy", ok}}},
        {{"machine", "deploy", "--name", "vm", "--owner-did", "o", "--image", spec, "--internal-port", "80",
          "--did-envelope", "e"},
         {{"velkor_iroh_publishBlob", blob}, {"velkor_machineDeploy", ok}}},
        {{"site", "deploy", "--dir", site, "--name", "s", "--owner-did", "o", "--did-envelope", "e"},
         {{"velkor_iroh_publishBlob", blob}, {"velkor_sitePublish", ok}}},
    };
    const auto runs = run_paused(cases, std::chrono::milliseconds(600));
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& [r, seen] = runs[i];
        SCOPED_TRACE(cases[i].args.at(0) + " " + cases[i].args.at(1));
        EXPECT_FALSE(r.timed_out) << r;
        EXPECT_EQ(r.status, 0) << r;
        for (const Paused& p : cases[i].calls)
            EXPECT_NE(std::find(seen.begin(), seen.end(), p.method), seen.end()) << p.method << " never called\n" << r;
    }
    // `resources use` always goes to the local node.
    const test::FixedPortTurn turn(8545);
    if (auto local = FakeNode::try_at(8545)) {
        local->on("velkor_useResource").delay(std::chrono::milliseconds(600)).result(json::object());
        const RunResult r = run_velkor({"resources", "use", "--resource-id", "r1"}, {.env = kWorkOutlastsQueries});
        EXPECT_EQ(r.status, 0) << r;
    }
    // Queries keep their limit: a lookup answered as late fails.
    const auto late = run_paused({{{"media-gen", "get-job", "--job-id", "j"}, {{"velkor_mediaGen_getJob", ok}}}},
                                 std::chrono::milliseconds(600));
    EXPECT_EQ(late.at(0).first.status, 1) << late.at(0).first;
    EXPECT_NE(late.at(0).first.err.find("no answer within 300 ms"), std::string::npos) << late.at(0).first;
}

// Fetched media, latents, blobs, stored files and expert outputs are held to
// the reply cap of work, not of a query; past it the error names the cap.
TEST(HttpLimits, FetchesOfGeneratedFilesTakeTheWorkCap) {
    const velkor::test::EnvVars caps = {{"VELKOR_TEST_HTTP_LIMITS", "2000,5000,65536"},
                                        {"VELKOR_TEST_HTTP_WORK_LIMITS", "2000,5000,1048576"}};
    velkor::test::TempDir dir;
    const std::string hidden = write_fixture(dir.path() / "hidden.f32", std::string(4, '\0')).string();
    const std::string out = (dir.path() / "out.bin").string();
    struct Case {
        std::vector<std::string> args;
        std::string method;
        std::string member;  // the base64 payload's member
    };
    const Case cases[] = {
        {{"media-gen", "fetch-output", "--job-id", "j", "--out", out}, "velkor_mediaGen_fetchOutput", "data"},
        {{"media-gen", "fetch-latent", "--job-id", "j", "--out", out}, "velkor_mediaGen_fetchLatent", "data"},
        {{"media-gen", "fetch-input", "--job-id", "j", "--out", out}, "velkor_mediaGen_fetchInput", "data"},
        {{"moe", "forward", "--model-id", "m", "--layer", "0", "--d-model", "1", "--hidden-file", hidden,
          "--out-file", out},
         "velkor_moeForward", "outputs"},
        {{"iroh", "fetch", "--uri", "velkor://blob/h", "--out", out}, "velkor_iroh_fetchBlob", "bytes_b64"},
        {{"files", "download", "f", "--out", out}, "velkor_downloadFile", "data"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method);
        FakeNode node;
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--rpc", node.url()});
        // About 200 KiB of base64: over a query's cap, within work's.
        node.on(c.method).result(json{{c.member, std::string(200 * 1024, 'A')}});
        RunResult r = run_velkor(args, {.env = caps});
        EXPECT_EQ(r.status, 0) << r;
        std::error_code ec;
        EXPECT_EQ(fs::file_size(out, ec), 150u * 1024u);
        fs::remove(out, ec);
        // About 2 MiB: over work's cap too.
        node.on(c.method).result(json{{c.member, std::string(2 * 1024 * 1024, 'A')}});
        r = run_velkor(args, {.env = caps});
        EXPECT_EQ(r.status, 1) << r;
        if (c.method != "velkor_downloadFile") {  // its failures are one line, without the cause
            EXPECT_NE(r.err.find("is larger than 1 MiB; refused"), std::string::npos) << r;
        }
    }
}

// Plain http goes through the built-in client: the framings a node may use
// read the same, and neither libcurl nor OpenSSL is loaded for it.
TEST(PlainHttp, FramingsAndNoTlsLibrary) {
    const std::string reply = R"({"jsonrpc":"2.0","result":{"chain":"0x539","note":"long enough to span pieces"},"id":1})";
    for (const auto mode : {RawServer::Mode::Chunked, RawServer::Mode::UntilClose, RawServer::Mode::Trickle}) {
        RawServer server(mode, reply, std::chrono::milliseconds(1));
        const auto r = run_velkor({"rpc", "call", "eth_chainId", "--rpc", server.url()}, {.env = {{"LD_DEBUG", "libs"}}});
        EXPECT_EQ(r.status, 0) << r;
        EXPECT_NE(r.out.find("\"note\": \"long enough to span pieces\""), std::string::npos) << r;
        EXPECT_EQ(r.err.find("libcurl"), std::string::npos) << "libcurl was loaded";
        EXPECT_EQ(r.err.find("libssl"), std::string::npos) << "OpenSSL was loaded";
    }
}

// A node on Python's own http.server that closes connections left idle, or
// writes a stray line end after each reply: every call is answered, and the
// node never receives one twice.
TEST(PlainHttp, KeptConnectionsNeverCarryACallTwice) {
    struct Case {
        const char* name;
        std::vector<std::string> node;  // kept_node.py's options
        std::vector<std::string> args;
        bool all_answered;  // else some calls may fail, but none goes out twice
    };
    const Case cases[] = {
        // Each round finds every connection of the last one closed.
        {"idle connections closed", {"--idle-close", "0.2", "--lines", "3"}, {"status", "--watch", "500", "--json"},
         true},
        {"a stray line end after each reply", {"--stray-after", "0"}, {"info"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        velkor::test::TempHome home;
        std::vector<std::string> argv = {"python3", std::string(VELKOR_TEST_DIR) + "/kept_node.py"};
        argv.insert(argv.end(), c.node.begin(), c.node.end());
        argv.insert(argv.end(), {"--", VELKOR_BINARY});
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const RunResult r = velkor::test::run_process(argv, velkor::test::make_env({}, &home));
        ASSERT_EQ(r.status, 0) << r;
        const json seen = json::parse(r.out);
        std::vector<long long> ids;
        for (const auto& id : seen.at("ids")) ids.push_back(id.get<long long>());
        EXPECT_FALSE(ids.empty()) << r;
        std::vector<long long> sorted = ids;
        std::sort(sorted.begin(), sorted.end());
        EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end()) << "a call went out twice\n" << r;
        if (c.all_answered) {
            for (const auto& line : seen.at("lines")) {
                EXPECT_EQ(line.get<std::string>(), R"({"memory":{},"traffic":{},"lifecycle":{},"autotune":{},"hf":{}})")
                    << r;
            }
        }
    }
}

// Ctrl-C while the spinner waits on a silent node: the process ends by the
// signal at once, and the spinner's line is wiped from the terminal.
TEST(HttpLimits, InterruptDuringAWaitRestoresTheTerminal) {
    // The faucet looks for the data root once the request is under way; with
    // no home it would fail on its own before the Ctrl-C arrives.
    RawServer server(RawServer::Mode::Silent);
    velkor::test::TempHome home;
    auto env = velkor::test::make_env({}, &home);
    velkor::test::PtySession session({VELKOR_BINARY, "faucet", "0xabc", "--rpc", server.url()}, env);
    ASSERT_TRUE(session.expect("Requesting VLKR tokens...")) << session.output();
    session.send("\x03");
    const auto r = session.wait();
    EXPECT_EQ(r.signal, SIGINT) << r;
    EXPECT_TRUE(r.out.ends_with("\r\x1b[J")) << r;
}

}  // namespace
}  // namespace velkor::cli
