// Texts from the node reach the terminal with their control characters in
// caret form, whichever command prints them: a clipboard write (ESC ] 52) or
// a screen clear (ESC [ 2 J) in an answer is shown, never acted on.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "support/fake_node.hpp"
#include "support/file_util.hpp"
#include "support/run_velkor.hpp"

namespace velkor::test {
namespace {

namespace fs = std::filesystem;

const std::string kHostile = "A\x1b]52;c;SGVsbG8=\x07" "B\x1b[2J" "C\xc2\x9b" "2J";
const std::string kShown = "A^[]52;c;SGVsbG8=^GB^[[2JC\uFFFD2J";

// The bytes a terminal would act on in `text`, as <XX>, once the colour
// sequences (ESC [ digits m) are taken out.
std::string controls_left(const std::string& text) {
    static const std::regex colour("\x1b\\[[0-9;]*m");
    const std::string rest = std::regex_replace(text, colour, "");
    std::string out;
    for (std::size_t i = 0; i < rest.size(); ++i) {
        const auto c = static_cast<unsigned char>(rest[i]);
        const bool c1 = c == 0xc2 && i + 1 < rest.size() && (static_cast<unsigned char>(rest[i + 1]) & 0xe0) == 0x80;
        if ((c < 0x20 && c != '\n' && c != '\t') || c == 0x7f || c1) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "<%02x>", c);
            out += buf;
        }
    }
    return out;
}

TEST(TerminalText, NodeTextsNeverReachTheTerminalRaw) {
    struct Case {
        std::vector<std::string> args;
        std::vector<std::pair<std::string, json>> answers;  // method, result
        int status = 0;
    };
    const Case cases[] = {
        {{"skill", "use", "s1"}, {{"velkor_useSkill", json{{"output", kHostile}}}}},
        {{"tool", "use", "t1"}, {{"velkor_useTool", json{{"output", kHostile}}}}},
        {{"custody", "export", "--address", "0xab", "--password", "pw"},
         {{"velkor_exportKeystore", json{{"keystore_json", kHostile}}}}},
        {{"iroh", "endpoint-id"}, {{"velkor_iroh_getEndpointId", json{{"endpoint_id", kHostile}}}}},
        {{"events", "subscribe", "--limit", "1"},
         {{"velkor_eventStatus", json{{"current_sequence", 1}}},
          {"velkor_getEvents", json{{"events", json::array({json{{"sequence", 1}, {"event_type", kHostile}}})}}}}},
        {{"site", "domain", "add", "--hostname", "h", "--site-id", "s", "--owner-did", "did:o", "--did-envelope", "ee"},
         {{"velkor_siteClaimDomain",
           json{{"dns_records", json::array({json{{"name", kHostile}, {"record_type", "TXT"}, {"value", kHostile}}})}}}}},
        {{"rpc", "methods"},
         {{"velkor_listRpcMethods", json{{"methods", json::array({json{{"method", kHostile}, {"scope", kHostile}}})},
                                         {"total", 1}}}}},
        {{"rpc", "methods", "--namespaces"}, {{"velkor_listRpcMethods", json{{"namespaces", json::array({kHostile})}}}}},
        // The browser ceremony's link is built from the node's path.
        {{"passkey", "login"},
         {{"velkor_createPasskeySession", json{{"session_id", "s"}, {"verification_path", "/v" + kHostile}}},
          {"velkor_getPasskeySession", json{{"status", "expired"}}}},
         1},
    };
    // No browser opens: the opener does nothing.
    TempDir bin;
    write_fixture(bin.path() / "xdg-open", "#!/bin/sh\nexit 0\n");
    fs::permissions(bin.path() / "xdg-open", fs::perms::owner_all);
    for (const auto& c : cases) {
        std::string name;
        for (const auto& a : c.args) name += a + " ";
        SCOPED_TRACE(name);
        FakeNode node;
        for (const auto& [method, result] : c.answers) node.on(method).result(result);
        std::vector<std::string> args = c.args;
        const bool passkey = args.front() == "passkey";
        if (!passkey) args.insert(args.end(), {"--rpc", node.url()});
        const EnvVars env = {{"VELKOR_RPC_URL", node.url()},
                             {"PATH", bin.path().string() + ":" + std::getenv("PATH")}};
        const RunResult r = run_velkor(args, {.env = env});
        EXPECT_EQ(r.status, c.status) << r;
        EXPECT_NE((r.out + r.err).find(kShown), std::string::npos) << r;
        EXPECT_EQ(controls_left(r.out), "") << r;
        EXPECT_EQ(controls_left(r.err), "") << r;
    }
}

}  // namespace
}  // namespace velkor::test
