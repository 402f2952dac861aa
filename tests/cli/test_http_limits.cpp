// The bounded waits of the HTTP road, end to end: a node that never answers,
// one that stalls mid-body, one whose reply never ends, and a slow stream
// that keeps sending. The limits are shortened through the test-only seam so
// each run ends in seconds; nothing here measures time.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <string>
#include <vector>

#include "support/pty_driver.hpp"
#include "support/raw_server.hpp"
#include "support/run_velkor.hpp"

namespace velkor::cli {
namespace {

using velkor::test::RawServer;
using velkor::test::run_velkor;

// connect 2 s, silence 1 s, replies up to 1 MiB
const velkor::test::EnvVars kShortLimits = {{"VELKOR_TEST_HTTP_LIMITS", "2000,1000,1048576"}};

TEST(HttpLimits, MisbehavingNodesEndTheCommand) {
    struct Case {
        const char* name;
        RawServer::Mode mode;
        std::vector<std::string> args;
        std::string body;
        int status;
        std::vector<std::string> err_holds;  // with {url} for the server's URL
        std::string out_holds;
    };
    const std::string stream_reply = R"({"jsonrpc":"2.0","result":{"result":{"response":"slow but steady"}},"id":1})";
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
        // 1 s silence limit as a whole: the stream is not cut.
        {"a stream that keeps sending slowly", RawServer::Mode::Trickle, {"inference", "stream", "m1", "hi"},
         stream_reply, 0, {}, "[AI] slow but steady"},
        {"a query that keeps sending slowly", RawServer::Mode::Trickle, {"rpc", "call", "eth_chainId"},
         R"({"jsonrpc":"2.0","result":"0x1","id":1})", 0, {}, "\"0x1\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RawServer server(c.mode, c.body);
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
