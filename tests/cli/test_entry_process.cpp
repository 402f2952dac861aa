// The program entry, end to end: statuses, streams, help, version, banner.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "cli/commands/words.hpp"
#include "support/fake_node.hpp"
#include "support/run_velkor.hpp"

namespace velkor::cli {
namespace {

using test::run_velkor;
using test::run_velkor_pty;

// Counts newline characters, so a last line without one is not counted and an empty string gives
// 0. A leading blank line does count.
std::size_t count_lines(const std::string& s) {
    std::size_t n = 0;
    for (char c : s)
        if (c == '\n') ++n;
    return n;
}

TEST(EntryProcess, EveryCommandWordAnswersHelp) {
    // The size is asserted first because the indexed reads below would run past a shorter table. A
    // word added before `8004` also shifts positions 59 and 60, so the count and both indexes
    // change together.
    ASSERT_EQ(kCommandRows.size(), 124u);
    EXPECT_EQ(kCommandRows.front().name, "join");
    EXPECT_EQ(kCommandRows[59].name, "aap");
    EXPECT_EQ(kCommandRows[60].name, "8004");
    EXPECT_EQ(kCommandRows.back().name, "version");
    // `rfind` with start position 0 can match only at the very beginning, so comparing its result
    // with 0 is a prefix test: nothing may be printed before the about text.
    for (const auto& row : kCommandRows) {
        auto r = run_velkor({std::string(row.name), "--help"});
        EXPECT_EQ(r.status, 0) << row.name << r;
        // The row's one-line about text replaces any module description.
        EXPECT_EQ(r.out.rfind(std::string(row.about) + "\n\nUsage: velkor " + std::string(row.name), 0), 0u)
            << row.name << r;
        EXPECT_EQ(r.err, "") << row.name;
    }
}

TEST(EntryProcess, TopLevelHelpListsTheWordsInOrder) {
    auto r = run_velkor({"--help"});
    ASSERT_EQ(r.status, 0);
    // The search starts at this heading so that a word in the text above it cannot pass for a list
    // entry.
    std::size_t at = r.out.find("Commands:\n");
    ASSERT_NE(at, std::string::npos);
    for (const auto& row : kCommandRows) {
        // The newline, two-space indent and trailing space tie the match to a whole word at the
        // start of an entry. Searching on from the previous hit enforces the order: a word listed
        // before its predecessor is no longer found. For the first word, the newline ending
        // `Commands:` serves as the leading one.
        std::size_t next = r.out.find("\n  " + std::string(row.name) + " ", at);
        ASSERT_NE(next, std::string::npos) << row.name;
        // The search begins at the previous hit itself, so a name repeated in the next row would
        // match the same entry again; the strict comparison rejects that.
        EXPECT_GT(next, at) << row.name;
        at = next;
    }
    EXPECT_EQ(r.out.rfind("Velkor Network CLI \u2014 AI-Native, Agentic, Tokenized Settlement Layer\n", 0), 0u);
    EXPECT_NE(r.out.find("--format <FORMAT>  Output format (text, json) [default: text]"), std::string::npos);
    EXPECT_EQ(run_velkor({"-h"}).out, r.out);
}

TEST(EntryProcess, StatusesAndStreams) {
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out;          // exact standard output
        // An empty prefix matches whatever standard error holds.
        std::string err_prefix;   // standard error begins with this
    };
    const std::vector<Case> cases = {
        {{"--version"}, 0, "velkor 0.2.0\n", ""},
        {{"-V"}, 0, "velkor 0.2.0\n", ""},
        {{"version"}, 0, "velkor 0.2.0\n", ""},
        {{}, 2, "", "Velkor Network CLI \u2014 AI-Native"},
        {{"frobnicate"}, 2, "", "error: unrecognized subcommand 'frobnicate'"},
        {{"Wallet"}, 2, "", "error: unrecognized subcommand 'Wallet'"},
        {{"-v"}, 2, "", "error: 'velkor' requires a subcommand"},
        {{"--format", "json"}, 2, "", "error: 'velkor' requires a subcommand"},
        {{"version", "-V"}, 2, "", "error: unexpected argument '-V' found"},
        {{"node"}, 2, "", "Node management commands\n\nUsage: velkor node"},
        {{"aap"}, 2, "", "AAP (Agent Access Protocol)"},
        {{"faucet"}, 2, "", "error: the following required arguments were not provided:\n  <ADDRESS>"},
        {{"help", "version"}, 0, "", ""},
        {{"version", "\xc3\x28"}, 2, "", "error: invalid UTF-8 was detected in one or more arguments"},
    };
    for (const auto& c : cases) {
        auto r = run_velkor(c.args);
        EXPECT_EQ(r.status, c.status) << r;
        // An empty `out` with status 0 means the output is not compared, as for `help version`.
        // With a non-zero status it is compared, so a failed run must leave standard output empty.
        if (c.status != 0 || !c.out.empty()) {
            EXPECT_EQ(r.out, c.out) << r;
        }
        EXPECT_EQ(r.err.rfind(c.err_prefix, 0), 0u) << r;
    }
}

TEST(EntryProcess, VersionDetailedPrintsNineteenLines) {
    auto r = run_velkor({"version", "--detailed"});
    ASSERT_EQ(r.status, 0);
    // The 19 include the blank line the output opens with.
    EXPECT_EQ(count_lines(r.out), 19u) << r.out;
    EXPECT_EQ(r.out.rfind("\n\x1b[1m\x1b[36mVelkor Network CLI\x1b[0m:\n", 0), 0u);
    // Labels are padded to 20 columns inside the bold codes, and an indent counts towards the
    // width: `velkor-types` is 2 + 12 + 6 spaces.
    EXPECT_NE(r.out.find("  \x1b[1mVersion             \x1b[0m 0.2.0\n"), std::string::npos);
    EXPECT_NE(r.out.find("  \x1b[1m  velkor-types      \x1b[0m 0.2.0\n"), std::string::npos);
    EXPECT_NE(r.out.find("\x1b[1mComponents:\x1b[0m\n"), std::string::npos);
}

TEST(EntryProcess, BannerRules) {
    const std::string banner_title = "Velkor Network CLI v0.1.0";
    struct Case {
        std::vector<std::string> args;
        std::optional<std::string> no_banner;
        bool shown;
    };
    // Of the values tried, just the exact text `1` hides the banner; `true`, `0`, the empty string
    // and a `1` after a space leave it shown. The last two rows lose it without the variable,
    // through `-v` and through the `version` command.
    const std::vector<Case> cases = {
        {{"model", "list"}, std::nullopt, true},
        {{"model", "list"}, "1", false},
        {{"model", "list"}, "true", true},
        {{"model", "list"}, "0", true},
        {{"model", "list"}, "", true},
        {{"model", "list"}, " 1", true},
        {{"-v", "model", "list"}, std::nullopt, false},
        {{"version"}, std::nullopt, false},
    };
    for (const auto& c : cases) {
        test::RunOptions o;
        o.env["VELKOR_NO_BANNER"] = c.no_banner;
        // Both runs take the same arguments and options, so the terminal is the one difference
        // between them.
        auto r = run_velkor_pty(c.args, o);
        EXPECT_EQ(r.out.find(banner_title) != std::string::npos, c.shown) << r;
        // Never on a pipe.
        auto piped = run_velkor(c.args, o);
        EXPECT_EQ(piped.out.find(banner_title), std::string::npos);
    }
}

// `--format` rules the banner out only where the command really prints JSON:
// its own `--format json` (typed before the word too) or its `--json` flag.
TEST(EntryProcess, BannerAndJsonOutput) {
    const std::string banner_title = "Velkor Network CLI v0.1.0";
    // These replies let the `wallet`, `cortex` and `siwv` rows finish with status 0, which is
    // asserted before the banner is looked for.
    test::FakeNode node;
    node.on("eth_getBalance").result("0x0");
    node.on("velkor_listCortexWorkers").result(nlohmann::json::array());
    node.on("velkor_siwvBuildMessage").result(nlohmann::json{{"message", "m"}});
    struct Case {
        std::vector<std::string> args;
        bool shown;
    };
    const std::vector<Case> cases = {
        {{"--format=json", "wallet", "balance", "--address", "0xabc"}, true},
        {{"wallet", "balance", "--address", "0xabc", "--format", "json"}, true},
        {{"--format", "json", "model", "list"}, false},
        {{"model", "list", "--format=json"}, false},
        {{"model", "list", "--format", "table"}, true},
        {{"cortex", "list", "--json"}, false},
        {{"cortex", "list"}, true},
        // A value option that happens to be called --json is input, not output.
        {{"siwv", "build", "--json", "{}"}, true},
    };
    for (const auto& c : cases) {
        std::string name;
        for (const auto& a : c.args) name += a + " ";
        SCOPED_TRACE(name);
        std::vector<std::string> args = c.args;
        // The `model` rows run without a node address; the others get the fake node's, appended
        // after their own arguments.
        if (std::find(args.begin(), args.end(), "model") == args.end()) {
            args.push_back("--rpc");
            args.push_back(node.url());
        }
        test::RunOptions o;
        // `BannerRules` expects the banner for `model list` under this same setting, so a banner
        // missing here comes from the row's arguments.
        o.env["VELKOR_NO_BANNER"] = std::nullopt;
        const auto r = run_velkor_pty(args, o);
        ASSERT_EQ(r.status, 0) << r;
        EXPECT_EQ(r.out.find(banner_title) != std::string::npos, c.shown) << r;
    }
}

}  // namespace
}  // namespace velkor::cli
