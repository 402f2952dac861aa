// The yes/no questions answered by a single key (`provider register`, `stake
// deposit`, `governance propose` and `vote`), driven through a terminal
// against the fake node: which keys answer, which are ignored, what the
// question and the answered line look like, and what reaches the node.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "command_case.hpp"
#include "support/file_util.hpp"
#include "support/pty_driver.hpp"
#include "support/screen.hpp"

namespace velkor::test {
namespace {

// A command that asks before it sends `method`.
struct Asking {
    std::vector<std::string> args;  // without --rpc
    std::string question;
    std::string method;     // sent only on yes
    std::string done;       // printed after a yes
    std::string cancelled;  // printed after a no
};

const Asking kRegister{{"provider", "register", "--type", "compute"},
                       "Register as provider?",
                       "velkor_registerProvider",
                       "Provider registered successfully!",
                       "Registration cancelled"};
const Asking kDeposit{
    {"stake", "deposit", "5"}, "Confirm staking transaction?", "velkor_stake", "Stake submitted", "Staking cancelled"};
const Asking kPropose{{"governance", "propose", "Raise fee", "Because"},
                      "Submit this proposal?",
                      "velkor_createProposal",
                      "Proposal created successfully!",
                      "Proposal cancelled"};
const Asking kVote{{"governance", "vote", "42", "yes"},
                   "Cast your vote 'For' on proposal 42?",
                   "velkor_vote",
                   "Vote cast successfully!",
                   "Vote cancelled"};

// The fake node answering every method the four commands send; a home whose
// configuration names the wallet that votes.
struct Setting {
    FakeNode node;
    TempHome home;
    Setting() {
        for (const char* m : {"velkor_registerProvider", "velkor_stake", "velkor_createProposal", "velkor_vote"})
            node.on(m).result(json::object());
        node.on("velkor_getVotingPower").result("10");
        write_fixture(home.velkor_home() / "config.json", R"({"wallet_address":"0xvoter"})");
    }
    std::vector<std::string> argv(const Asking& a) const {
        std::vector<std::string> v{VELKOR_BINARY};
        v.insert(v.end(), a.args.begin(), a.args.end());
        v.insert(v.end(), {"--rpc", node.url()});
        return v;
    }
    std::size_t sent(const std::string& method) const {
        std::size_t n = 0;
        for (const auto& r : node.requests()) n += r.rpc_method == method ? 1 : 0;
        return n;
    }
};

struct KeyCase {
    std::string name;
    const Asking* command;
    std::string keys;  // typed once the question shows; no Enter unless written
    bool yes;
};

void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.name; }

class SingleKeyConfirmation : public ::testing::TestWithParam<KeyCase> {};

TEST_P(SingleKeyConfirmation, AnswersOnTheKey) {
    const KeyCase& c = GetParam();
    const Asking& a = *c.command;
    Setting setting;
    PtySession s(setting.argv(a), make_env({{"VELKOR_NO_BANNER", "1"}}, &setting.home), {}, 100, 40);
    // Drawn, the question is followed by the hint.
    const auto asked = [&](const std::string& out) {
        Screen screen(40, 100);
        screen.feed(out);
        const std::vector<std::string> rows = screen.rows();
        return std::any_of(rows.begin(), rows.end(),
                           [&](const std::string& row) { return row.starts_with("? " + a.question + " [y/N]"); });
    };
    ASSERT_TRUE(s.wait_until(asked)) << s.output();
    s.send(c.keys);
    const RunResult r = s.wait();
    ASSERT_EQ(r.status, 0) << r;
    EXPECT_EQ(setting.sent(a.method), c.yes ? 1u : 0u) << r;
    EXPECT_NE(r.out.find(c.yes ? a.done : a.cancelled), std::string::npos) << r;
    EXPECT_EQ(r.out.find(c.yes ? a.cancelled : a.done), std::string::npos) << r;

    // Drawn, the question's line has become the answered one; the ignored
    // keys left nothing behind.
    Screen screen(40, 100);
    screen.feed(r.out);
    const std::vector<std::string> rows = screen.rows();
    const std::string answered = "\u2714 " + a.question + " " + (c.yes ? "yes" : "no");
    EXPECT_NE(std::find(rows.begin(), rows.end(), answered), rows.end()) << screen.dump();
    for (const auto& row : rows) EXPECT_EQ(row.find("[y/N]"), std::string::npos) << screen.dump();
}

INSTANTIATE_TEST_SUITE_P(
    Commands, SingleKeyConfirmation,
    ::testing::Values(KeyCase{"propose_y", &kPropose, "y", true},
                      KeyCase{"propose_upper_N", &kPropose, "N", false},
                      KeyCase{"propose_enter_is_no", &kPropose, "\r", false},
                      // "e" and "s" of a typed "yes", other letters, an arrow
                      // and Escape do nothing; the key that answers does.
                      KeyCase{"propose_other_keys_ignored", &kPropose, "es x\x1b[A\x1bq" "Y", true},
                      KeyCase{"propose_other_keys_then_enter", &kPropose, "x\r", false},
                      KeyCase{"vote_upper_Y", &kVote, "Y", true},
                      KeyCase{"vote_n", &kVote, "n", false},
                      KeyCase{"register_y", &kRegister, "y", true},
                      KeyCase{"register_enter_is_no", &kRegister, "\n", false},
                      KeyCase{"deposit_y", &kDeposit, "y", true},
                      KeyCase{"deposit_n", &kDeposit, "n", false}),
    [](const auto& info) { return info.param.name; });

TEST(SingleKeyConfirmation, WithoutAnAnswerNothingIsSent) {
    for (const Asking* a : {&kRegister, &kDeposit, &kPropose, &kVote}) {
        // Ctrl-D at the question: the input is closed.
        {
            Setting setting;
            PtySession s(setting.argv(*a), make_env({{"VELKOR_NO_BANNER", "1"}}, &setting.home), {}, 100, 40);
            ASSERT_TRUE(s.expect(a->question)) << s.output();
            s.send("\x04");
            const RunResult r = s.wait();
            EXPECT_EQ(r.status, 1) << r;
            EXPECT_NE(r.out.find("Error: the terminal input was closed"), std::string::npos) << r;
            EXPECT_EQ(setting.sent(a->method), 0u) << r;
        }
        // No terminal at all (a new session has none to open).
        {
            Setting setting;
            std::vector<std::string> argv = setting.argv(*a);
            argv.insert(argv.begin(), {"setsid", "-w"});
            const RunResult r = run_process(argv, make_env({}, &setting.home));
            EXPECT_EQ(r.status, 1) << r;
            EXPECT_NE(r.err.find("Error: cannot ask \"" + a->question + "\": no terminal is available"),
                      std::string::npos)
                << r;
            EXPECT_EQ(setting.sent(a->method), 0u) << r;
        }
    }
}

TEST(PromptsWithStandardErrorElsewhere, EndWithThePromptErrorAndSendNothing) {
    // `2>log` on a terminal: a question drawn there would be asked unseen.
    // The yes/no questions (typed or single-key) and the menu's choice end
    // the command with the prompt's error instead; the menu's probe of the
    // node comes before its first question.
    const std::string to = "0x" + std::string(40, '2');
    struct Row {
        std::string name;
        std::vector<std::string> args;  // without --rpc; none: the menu
        std::string question;
        std::vector<std::string> sent;  // the methods that reach the node
    };
    const Row rows[] = {
        {"provider register", kRegister.args, kRegister.question, {}},
        {"stake deposit", kDeposit.args, kDeposit.question, {}},
        {"inference request", {"inference", "request", "m", "hi"}, "Submit inference request?", {}},
        {"wallet send", {"wallet", "send", to, "1", "--from", "0xfrom"}, "Do you want to send this transaction?", {}},
        {"menu", {}, "What would you like to do?", {"velkor_nodeInfo"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        FakeNode node;
        node.on("velkor_nodeInfo").result(json{{"block_height", 1}, {"peer_count", 0}});
        TempHome home;
        write_fixture(home.velkor_home() / "config.json",
                      json{{"endpoint", node.url()}, {"wallet_address", "0xvoter"}}.dump());
        std::vector<std::string> argv{VELKOR_BINARY};
        argv.insert(argv.end(), row.args.begin(), row.args.end());
        if (!row.args.empty()) argv.insert(argv.end(), {"--rpc", node.url()});
        const auto run = run_with_stderr_in_file(argv, make_env({{"VELKOR_NO_BANNER", "1"}}, &home),
                                                 home.path() / "log", row.question);
        ASSERT_FALSE(run.asked) << "asked into the file:\n" << run.log;
        EXPECT_EQ(run.result.status, 1) << run.result;
        EXPECT_EQ(run.log, "Error: IO error: not a terminal\n") << run.result;
        EXPECT_EQ(run.result.out.find(row.question), std::string::npos) << run.result;
        std::vector<std::string> sent;
        for (const auto& r : node.requests()) sent.push_back(r.rpc_method);
        EXPECT_EQ(sent, row.sent);
    }
}

}  // namespace
}  // namespace velkor::test
