// Texts from the node reach the terminal with their control characters in
// caret form, whichever command prints them: a clipboard write (ESC ] 52), a
// screen clear (ESC [ 2 J), a colour or a concealment (ESC [ 8 m) in an
// answer is shown, never acted on. A payload that a command prints exactly
// (a keystore) goes out byte for byte when the output is redirected.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/fake_node.hpp"
#include "support/file_util.hpp"
#include "support/run_velkor.hpp"
#include "support/temp_dir.hpp"

namespace velkor::test {
namespace {

namespace fs = std::filesystem;

// The right-to-left override and the isolate could show "0x12ab" as
// "0xba21" on a terminal that lays out bidirectional text.
const std::string kHostile = "A\x1b]52;c;SGVsbG8=\x07" "B\x1b[2J" "C\xc2\x9b" "2J" "0x12\u202eab\u2066!";
const std::string kShown = "A^[]52;c;SGVsbG8=^GB^[[2JC\uFFFD2J0x12\uFFFDab\uFFFD!";

// The bytes a terminal would act on in `text`, as <XX>, once the colour
// sequences (ESC [ digits m) are taken out.
std::string controls_left(const std::string& text) {
    static const std::regex colour("\x1b\\[[0-9;]*m");
    const std::string rest = std::regex_replace(text, colour, "");
    std::string out;
    for (std::size_t i = 0; i < rest.size(); ++i) {
        const auto c = static_cast<unsigned char>(rest[i]);
        const bool c1 = c == 0xc2 && i + 1 < rest.size() && (static_cast<unsigned char>(rest[i + 1]) & 0xe0) == 0x80;
        const std::string_view next3 = std::string_view(rest).substr(i, 3);
        const bool bidi = next3.size() == 3 && c == 0xe2 &&
                          ((next3[1] == '\x80' && next3[2] >= '\xaa' && next3[2] <= '\xae') ||
                           (next3[1] == '\x81' && next3[2] >= '\xa6' && next3[2] <= '\xa9'));
        if ((c < 0x20 && c != '\n' && c != '\t') || c == 0x7f || c1 || bidi) {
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
        {{"status"}, {{"velkor_modelLifecycle", json{{"warm", json::array({json{{"model_id", kHostile}}})}}}}},
        // The node's error text in the error report.
        {{"rpc", "call", "eth_chainId"}, {}, 1},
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
        if (c.answers.empty()) node.on(c.args.back()).error(-32000, kHostile);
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

// JSON output keeps every value the node sent: a bidirectional control (or a
// C1 control) in a string, a member name or an element is written as its
// \u escape, so a JSON reader gets the code point back, while no raw control
// reaches a terminal. Pretty JSON, a command's own --json and JSON lines,
// through a pipe and on a terminal.
TEST(TerminalText, JsonOutputEscapesBidirectionalControlsAndKeepsTheirValue) {
    const json value = {{"addr", "0xab\u202e12\u202c"},
                        {"k\u2066", json::array({"\u2069", json{{"n", "\u202a\u202b\u202d\u2067\u2068"}}})},
                        {"c1", "\u0085"}};
    const json event = {{"sequence", 1}, {"event_type", "0xab\u202e12\u202c"}, {"details", value}};
    const std::vector<std::string> escapes = {"\"0xab\\u202e12\\u202c\"", "\"k\\u2066\"", "\"\\u2069\"",
                                              "\"\\u202a\\u202b\\u202d\\u2067\\u2068\"", "\"\\u0085\""};
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::vector<std::pair<std::string, json>> answers;  // method, result
        json printed;                                       // the value each JSON text on standard output holds
        bool lines = false;                                 // one JSON text per line
        bool terminal = false;
    };
    const Case cases[] = {
        {"the global --format json", {"--format", "json", "rpc", "call", "velkor_test"}, {{"velkor_test", value}}, value},
        {"the global --format json on a terminal",
         {"--format", "json", "rpc", "call", "velkor_test"},
         {{"velkor_test", value}},
         value,
         false,
         true},
        {"a command's --json", {"cortex", "list", "--json"}, {{"velkor_listCortexWorkers", value}}, value},
        {"JSON lines",
         {"events", "subscribe", "--limit", "1", "--format", "json"},
         {{"velkor_eventStatus", json{{"current_sequence", 1}}},
          {"velkor_getEvents", json{{"events", json::array({event})}}}},
         event,
         true},
        {"JSON lines on a terminal",
         {"events", "subscribe", "--limit", "1", "--format", "json"},
         {{"velkor_eventStatus", json{{"current_sequence", 1}}},
          {"velkor_getEvents", json{{"events", json::array({event})}}}},
         event,
         true,
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeNode node;
        for (const auto& [method, result] : c.answers) node.on(method).result(result);
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--rpc", node.url()});
        const RunResult r = c.terminal ? run_velkor_pty(args) : run_velkor(args);
        ASSERT_EQ(r.status, 0) << r;
        for (const std::string& escaped : escapes) {
            EXPECT_NE(r.out.find(escaped), std::string::npos) << escaped << r;
        }
        EXPECT_EQ(r.out.find("\uFFFD"), std::string::npos) << r;
        for (const char* raw : {"\u202a", "\u202b", "\u202c", "\u202d", "\u202e", "\u2066", "\u2067", "\u2068",
                                "\u2069", "\u0085"}) {
            EXPECT_EQ(r.out.find(raw), std::string::npos) << r;
        }
        // On a terminal the spinner's own cursor control is there too.
        if (c.terminal) continue;
        EXPECT_EQ(controls_left(r.out), "") << r;
        EXPECT_EQ(controls_left(r.err), "") << r;
        // Python's own JSON reader gets back the node's code points.
        const std::string check =
            "import json, sys\n"
            "text = sys.stdin.read()\n"
            "docs = [json.loads(l) for l in text.splitlines() if l.strip()] if sys.argv[2] == 'lines' else "
            "[json.loads(text)]\n"
            "want = json.loads(sys.argv[1])\n"
            "print('same' if docs and all(d == want for d in docs) else 'differs: %r' % docs)\n";
        const RunResult read = run_process({"python3", "-c", check, c.printed.dump(), c.lines ? "lines" : "one"},
                                           make_env({}, nullptr), {.input = r.out});
        EXPECT_EQ(read.out, "same\n") << read;
    }
}

// A node's colour, or a concealment that would hide the program's own text
// after it, is shown in caret form wherever node text is printed: table
// cells, fields, cells next to the program's own colours, error reports and
// chat replies. The program's own styling still reaches the terminal.
TEST(TerminalText, NodeColoursAreShownNotApplied) {
    const std::string sgr = "\x1b[31mRED\x1b[8mHIDDEN";
    const std::string shown = "^[[31mRED^[[8mHIDDEN";
    struct Case {
        std::vector<std::string> args;
        std::string method;
        json result;
        std::string own_style;  // a style of the program's that must still be there
        int status = 0;
        std::string input;
    };
    const Case cases[] = {
        {{"wallet", "list"}, "velkor_listAccounts", json::array({json{{"address", "0xabc" + sgr}, {"name", "n"}}}),
         "\x1b[1mName"},
        {{"custody", "create-wallet"}, "velkor_createWallet", json{{"address", "0x" + sgr}},
         "  \x1b[1mAddress             \x1b[0m "},
        {{"model", "endpoints"}, "velkor_listModelEndpoints",
         json::array({json{{"model_name", "m" + sgr},
                           {"status", "online"},
                           {"load", json{{"load_level", "busy" + sgr}, {"max_concurrent", 1}}}}}),
         "\x1b[32monline\x1b[0m"},
        {{"chat", "net/model"}, "velkor_chat",
         json{{"output", "hi " + sgr}, {"input_tokens", 1}, {"output_tokens", 1}, {"cost_wei", "0"}},
         "\x1b[1m[1 in, 1 out tokens", 0, "hello\n/exit\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.front() + " " + c.args[1]);
        FakeNode node;
        node.on(c.method).result(c.result);
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--rpc", node.url()});
        RunOptions options;
        if (!c.input.empty()) options.input = c.input;
        const RunResult r = run_velkor(args, options);
        EXPECT_EQ(r.status, c.status) << r;
        EXPECT_NE(r.out.find(shown), std::string::npos) << r;
        EXPECT_EQ((r.out + r.err).find("\x1b[31mRED"), std::string::npos) << r;
        EXPECT_EQ((r.out + r.err).find("\x1b[8m"), std::string::npos) << r;
        EXPECT_NE(r.out.find(c.own_style), std::string::npos) << r;
    }

    // The node's error text in the error report, and a cell whose colour is
    // the program's own around the node's text.
    FakeNode node;
    node.on("eth_chainId").error(-32000, "boom" + sgr);
    const RunResult r = run_velkor({"rpc", "call", "eth_chainId", "--rpc", node.url()});
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_NE(r.err.find("RPC error [-32000]: boom" + shown), std::string::npos) << r;
    EXPECT_EQ(r.err.find('\x1b'), std::string::npos) << r;
}

// The keystore of `custody export` is printed as the node sent it: into a
// pipe or a file its bytes are the node's (a lone carriage return, a C1
// character, the carriage return of a final CRLF), while a terminal shows
// it through the guard.
TEST(TerminalText, AnExportedKeystoreIsWrittenByteForByteWhenRedirected) {
    const std::string keystore = "{\"crypto\":\"a\rb\"}\xc2\x85" "end\r\n";
    FakeNode node;
    node.on("velkor_exportKeystore").result(json{{"keystore_json", keystore}});
    const std::vector<std::string> args = {"custody", "export", "--address", "0xab", "--password", "pw",
                                           "--rpc",   node.url()};

    const RunResult piped = run_velkor(args);
    ASSERT_EQ(piped.status, 0) << piped;
    EXPECT_NE(piped.out.find("\n" + keystore + "\n"), std::string::npos) << piped;

    TempDir dir;
    const fs::path saved = dir.path() / "keystore.out";
    std::vector<std::string> shell = {"/bin/sh", "-c", "exec \"$0\" \"$@\" > \"$SAVED\"", VELKOR_BINARY};
    shell.insert(shell.end(), args.begin(), args.end());
    const auto home = std::make_shared<TempHome>();
    RunOptions options;
    options.home = home;
    auto env = make_env({{"SAVED", saved.string()}}, home.get());
    const RunResult filed = run_process(shell, env, options);
    ASSERT_EQ(filed.status, 0) << filed;
    const std::string in_file = read_file(saved);
    EXPECT_NE(in_file.find("\n" + keystore + "\n"), std::string::npos) << in_file;

    const RunResult on_terminal = run_velkor_pty(args);
    ASSERT_EQ(on_terminal.status, 0) << on_terminal;
    EXPECT_NE(on_terminal.out.find("\n{\"crypto\":\"a^Mb\"}\uFFFDend\n\n"), std::string::npos) << on_terminal;
    EXPECT_EQ(on_terminal.out.find("\xc2\x85"), std::string::npos) << on_terminal;
}

}  // namespace
}  // namespace velkor::test
