// The terminal prompts, driven through a pseudo-terminal by way of a small
// program around the module (prompt_probe).
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/pty_driver.hpp"
#include "support/run_velkor.hpp"

namespace {

using velkor::test::PtySession;

struct Step {
    std::string expect;  // wait for this text (empty: do not wait)
    std::string send;    // then type this
};

struct Case {
    std::string name;
    std::vector<std::string> args;
    std::vector<Step> steps;
    std::string result;  // the probe's "RESULT:..." / "ERROR:..." line
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

std::string result_line(const std::string& out) {
    for (const char* tag : {"RESULT:", "ERROR:"}) {
        const auto at = out.rfind(tag);
        if (at != std::string::npos) return out.substr(at, out.find('\n', at) - at);
    }
    return "<none>";
}

class PromptThroughPty : public ::testing::TestWithParam<Case> {};

TEST_P(PromptThroughPty, Answers) {
    const Case& c = GetParam();
    std::vector<std::string> argv{PROMPT_PROBE};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    PtySession s(argv, velkor::test::make_env({}, nullptr));
    for (const auto& step : c.steps) {
        if (!step.expect.empty()) {
            ASSERT_TRUE(s.expect(step.expect)) << s.output();
        }
        if (step.send == "<EOF>") s.send_eof();
        else s.send(step.send);
    }
    auto r = s.wait();
    EXPECT_EQ(result_line(r.out), c.result) << r.out;
}

const std::string kDown = "\x1b[B";
const std::string kUp = "\x1b[A";

INSTANTIATE_TEST_SUITE_P(
    Prompts, PromptThroughPty,
    ::testing::Values(
        Case{"password", {"password", "Key password"}, {{"Key password", "s3cret\n"}}, "RESULT:s3cret"},
        Case{"password_empty_asked_again",
             {"password", "Key password"},
             {{"Key password", "\n"}, {"Key password", "x\n"}},
             "RESULT:x"},
        Case{"password_closed_input",
             {"password", "Key password"},
             {{"Key password", "<EOF>"}},
             "ERROR:the terminal input was closed"},
        // Longer than the first line buffer, so it is grown a few times.
        Case{"password_long",
             {"password", "Key password"},
             {{"Key password", std::string(1000, 'p') + "q\n"}},
             "RESULT:" + std::string(1000, 'p') + "q"},
        Case{"new_password_closed_at_confirm",
             {"new-password", "New key password", "Confirm password"},
             {{"New key password", "one\n"}, {"Confirm password", "<EOF>"}},
             "ERROR:the terminal input was closed"},
        Case{"new_password_mismatch_then_match",
             {"new-password", "New key password", "Confirm password"},
             {{"New key password", "one\n"},
              {"Confirm password", "two\n"},
              {"Passwords do not match", ""},
              {"New key password", "three\n"},
              {"Confirm password", "three\n"}},
             "RESULT:three"},
        Case{"confirm_default_no", {"confirm", "Proceed?", "no"}, {{"(y/N)", "\n"}}, "RESULT:no"},
        Case{"confirm_default_yes", {"confirm", "Proceed?", "yes"}, {{"(Y/n)", "\n"}}, "RESULT:yes"},
        Case{"confirm_upper_case_yes", {"confirm", "Proceed?", "no"}, {{"Proceed?", "YES\n"}}, "RESULT:yes"},
        Case{"confirm_retry_after_nonsense",
             {"confirm", "Proceed?", "yes"},
             {{"Proceed?", "maybe\n"}, {"Proceed?", "n\n"}},
             "RESULT:no"},
        Case{"select_moves_down",
             {"select", "Pick", "0", "alpha", "beta", "gamma"},
             {{"gamma", kDown + kDown + "\r"}},
             "RESULT:2"},
        Case{"select_wraps_up_from_default",
             {"select", "Pick", "1", "alpha", "beta", "gamma"},
             {{"gamma", kUp + kUp + "\r"}},
             "RESULT:2"},
        Case{"select_escape_and_q_do_not_leave",
             {"select", "Pick", "1", "alpha", "beta", "gamma"},
             {{"gamma", "\x1b"}, {"", "q"}, {"", "j\r"}},
             "RESULT:2"},
        Case{"multi_toggle",
             {"multi", "Roles", "010", "validator", "compute", "storage"},
             {{"storage", " " + kDown + " " + kDown + kDown + "\r"}},
             "RESULT:0,"},
        Case{"multi_defaults_accepted", {"multi", "Roles", "101", "a", "b", "c"}, {{"Roles", "\r"}}, "RESULT:0,2,"},
        Case{"input_default_taken", {"input", "Name", "local"}, {{"(local)", "\n"}}, "RESULT:local"},
        Case{"input_typed", {"input", "Name", "local"}, {{"(local)", "mine\n"}}, "RESULT:mine"},
        Case{"input_empty_allowed", {"input", "Name"}, {{"Name", "\n"}}, "RESULT:"},
        Case{"input_nonempty_asked_again",
             {"input-nonempty", "Name"},
             {{"Name", "\n"}, {"Name", "x\n"}},
             "RESULT:x"},
        Case{"input_rejected_then_accepted",
             {"input-number", "Port"},
             {{"Port", "abc\n"}, {"digits only", "9000\n"}},
             "RESULT:9000"}),
    [](const auto& info) { return info.param.name; });

TEST(PromptThroughPty, HiddenEntryIsNotEchoed) {
    PtySession s({PROMPT_PROBE, "password", "Key password"}, velkor::test::make_env({}, nullptr));
    ASSERT_TRUE(s.expect("Key password")) << s.output();
    s.send("hunter2\n");
    auto r = s.wait();
    ASSERT_EQ(result_line(r.out), "RESULT:hunter2") << r.out;
    EXPECT_EQ(r.out.find("hunter2"), r.out.find("RESULT:hunter2") + 7) << r.out;
}

TEST(PromptThroughPty, InterruptRestoresEcho) {
    // A terminal as a user has it (echo on); the hidden entry turns echo off
    // and Ctrl-C must not leave it off.
    int master = -1;
    const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::execl(PROMPT_PROBE, PROMPT_PROBE, "password", "Key password", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    std::string seen;
    for (int i = 0; i < 200 && seen.find("Key password") == std::string::npos; ++i) {
        struct pollfd p {master, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        char buf[256];
        const ssize_t n = ::read(master, buf, sizeof buf);
        if (n <= 0) break;
        seen.append(buf, static_cast<std::size_t>(n));
    }
    ASSERT_NE(seen.find("Key password"), std::string::npos) << seen;
    struct termios t {};
    ASSERT_EQ(::tcgetattr(master, &t), 0);
    EXPECT_EQ(t.c_lflag & ECHO, 0u) << "echo is off while the password is typed";
    ASSERT_EQ(::write(master, "\x03", 1), 1);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
    ASSERT_EQ(::tcgetattr(master, &t), 0);
    EXPECT_NE(t.c_lflag & ECHO, 0u) << "the interrupted prompt gave the terminal its echo back";
    ::close(master);
}

TEST(PromptWithoutTerminal, FailsAtOnceWithAnError) {
    // A new session has no controlling terminal: /dev/tty cannot be opened.
    auto r = velkor::test::run_process({"setsid", "-w", PROMPT_PROBE, "confirm", "Proceed?", "no"},
                                       velkor::test::make_env({}, nullptr), {.timeout = std::chrono::seconds(20)});
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_EQ(r.out.rfind("ERROR:cannot ask \"Proceed?\": no terminal is available", 0), 0u) << r;
    EXPECT_EQ(r.err, "") << "nothing is drawn without a terminal";
}

}  // namespace
