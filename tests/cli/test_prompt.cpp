// The terminal prompts, driven through a pseudo-terminal by way of a small
// program around the module (prompt_probe).
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/hang_limit.hpp"
#include "support/pty_driver.hpp"
#include "support/run_velkor.hpp"
#include "support/screen.hpp"
#include "support/temp_dir.hpp"

namespace {

using velkor::test::PtySession;
using velkor::test::Screen;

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

// The probe's command line with `args`.
std::vector<std::string> probe(const std::vector<std::string>& args) {
    std::vector<std::string> argv{PROMPT_PROBE};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

class PromptThroughPty : public ::testing::TestWithParam<Case> {};

TEST_P(PromptThroughPty, Answers) {
    const Case& c = GetParam();
    PtySession s(probe(c.args), velkor::test::make_env({}, nullptr));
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

// What a window shows once the program's output so far is drawn in it.
Screen drawn(const PtySession& s, std::size_t rows, std::size_t cols) {
    Screen screen(rows, cols);
    screen.feed(s.output());
    return screen;
}

const std::string kLeft = "\x1b[D";
const std::string kRight = "\x1b[C";
const std::string kHome = "\x1b[H";
const std::string kEnd = "\x1b[F";
const std::string kBackspace = "\x7f";

// A text prompt edited with keys in a small window: what the window shows
// (the question's rows, the cursor) before Enter, then the answer.
struct EditCase {
    std::string name;
    std::vector<std::string> args;
    unsigned short cols;
    std::string keys;
    std::vector<std::string> rows;  // the top rows of the window before Enter
    std::size_t cursor_row, cursor_col;
    std::string result;
};

void PrintTo(const EditCase& c, std::ostream* os) { *os << c.name; }

class PromptEditing : public ::testing::TestWithParam<EditCase> {};

TEST_P(PromptEditing, KeysEditTheLine) {
    const EditCase& c = GetParam();
    PtySession s(probe(c.args), velkor::test::make_env({}, nullptr), {}, c.cols, 10);
    ASSERT_TRUE(s.expect(c.args.at(1))) << s.output();
    ASSERT_TRUE(s.wait_for_key_input()) << s.output();
    s.send(c.keys);
    const bool shown = s.wait_until([&](const std::string&) {
        const Screen screen = drawn(s, 10, c.cols);
        const auto rows = screen.rows();
        return std::equal(c.rows.begin(), c.rows.end(), rows.begin()) && rows.at(c.rows.size()).empty() &&
               screen.cursor_row() == c.cursor_row && screen.cursor_col() == c.cursor_col;
    });
    const Screen before = drawn(s, 10, c.cols);
    EXPECT_TRUE(shown) << before.dump() << "cursor " << before.cursor_row() << "," << before.cursor_col();
    s.send("\r");
    const auto r = s.wait();
    EXPECT_EQ(result_line(r.out), c.result) << r.out;
    Screen after(10, c.cols);
    after.feed(r.out);
    EXPECT_EQ(after.row(0).rfind("\u2714 ", 0), 0u) << "the question is replaced by the answer\n" << after.dump();
    EXPECT_TRUE(after.scrolled_off().empty()) << after.dump();
}

INSTANTIATE_TEST_SUITE_P(
    Prompts, PromptEditing,
    ::testing::Values(
        EditCase{"moves_inserts_and_deletes",
                 {"input", "Name"},
                 40,
                 "ab" + kLeft + "X" + kHome + "Y" + kEnd + "Z" + kBackspace + kHome + kRight + "\x1b[3~",
                 {"? Name \u203a YXb"},
                 0,
                 10,
                 "RESULT:YXb"},
        // A lone Escape, arrows up and down, F1, F5 and a bracketed paste's
        // marks are not text; Ctrl-Right is a move.
        EditCase{"escape_sequences_are_not_text",
                 {"input", "Name"},
                 40,
                 "\x1b" "ab\x1b[A\x1b[B\x1bOP\x1b[15~\x1b[200~c\x1b[201~\x1b[1;5C",
                 {"? Name \u203a abc"},
                 0,
                 12,
                 "RESULT:abc"},
        EditCase{"characters_of_several_bytes_and_columns",
                 {"input", "Name"},
                 40,
                 "\u00e9\u6570" + kLeft + kBackspace + "a",
                 {"? Name \u203a a\u6570"},
                 0,
                 10,
                 "RESULT:a\u6570"},
        EditCase{"kill_word_and_line",
                 {"input", "Name"},
                 40,
                 "one two\x17x" + kLeft + "\x15",
                 {"? Name \u203a x"},
                 0,
                 9,
                 "RESULT:x"},
        // The question takes 9 columns of 20: 11 characters fill the row,
        // and the cursor waits at the start of the next one.
        EditCase{"row_filled_to_the_edge",
                 {"input", "Name"},
                 20,
                 "abcdefghijk" + kLeft + "Y" + kHome + "Z",
                 {"? Name \u203a Zabcdefghij", "Yk"},
                 0,
                 10,
                 "RESULT:ZabcdefghijYk"},
        EditCase{"backspace_back_over_a_row_end",
                 {"input", "Name"},
                 20,
                 "abcdefghijkl" + kBackspace + kBackspace,
                 {"? Name \u203a abcdefghij"},
                 0,
                 19,
                 "RESULT:abcdefghij"},
        // A wide character that does not fit in the row's last column goes
        // whole to the next row.
        EditCase{"wide_character_at_the_row_end",
                 {"input", "Name"},
                 20,
                 "abcdefghij\u6570" + kHome + "x" + kEnd,
                 {"? Name \u203a xabcdefghij", "\u6570"},
                 1,
                 2,
                 "RESULT:xabcdefghij\u6570"},
        EditCase{"confirm_ignores_arrows",
                 {"confirm", "Proceed?", "no"},
                 40,
                 "\x1b[Ay\x1b[B",
                 {"? Proceed? (y/N) \u203a y"},
                 0,
                 20,
                 "RESULT:yes"}),
    [](const auto& info) { return info.param.name; });

// A prompt whose input is closed (Ctrl-D) takes its question (and the lines
// of the prompt above it) away, so that the error starts a row of its own.
struct ClosedCase {
    std::string name;
    std::vector<std::string> args;
    std::vector<Step> steps;  // before the end of input, sent at the last step's text
};

void PrintTo(const ClosedCase& c, std::ostream* os) { *os << c.name; }

class PromptClosed : public ::testing::TestWithParam<ClosedCase> {};

TEST_P(PromptClosed, LeavesNothingOnTheErrorsRow) {
    const ClosedCase& c = GetParam();
    PtySession s(probe(c.args), velkor::test::make_env({}, nullptr), {}, 20, 10);
    for (const auto& step : c.steps) {
        ASSERT_TRUE(s.expect(step.expect)) << s.output();
        s.send(step.send);
    }
    const auto r = s.wait();
    Screen screen(10, 20);
    screen.feed(r.out);
    // The probe prints "ERROR:" and the message where the prompt was.
    EXPECT_EQ(screen.row(0), "ERROR:the terminal i") << screen.dump();
    EXPECT_EQ(screen.row(1), "nput was closed") << screen.dump();
    EXPECT_EQ(screen.row(2), "") << screen.dump();
}

INSTANTIATE_TEST_SUITE_P(
    Prompts, PromptClosed,
    ::testing::Values(
        ClosedCase{"text", {"input", "Address (hex)"}, {{"Address (hex)", "\x04"}}},
        ClosedCase{"text_after_a_rejection",
                   {"input-number", "Port"},
                   {{"Port", "abc\r"}, {"digits only", "\x04"}}},
        ClosedCase{"confirmation", {"confirm", "Proceed?", "no"}, {{"(y/N)", "\x04"}}},
        // The question fills the first row and wraps to the second.
        ClosedCase{"single_key_confirmation", {"confirm-key", "Proceed now?", "no"}, {{"[y/N]", "\x04"}}},
        ClosedCase{"hidden", {"password", "Key password"}, {{"Key password", "\x04"}}},
        ClosedCase{"hidden_confirmation",
                   {"new-password", "New key password", "Confirm password"},
                   {{"New key password", "one\n"}, {"Confirm password", "\x04"}}},
        ClosedCase{"menu", {"select", "Pick", "0", "alpha", "beta"}, {{"beta", "\x04"}}}),
    [](const auto& info) { return info.param.name; });

// A menu in a small window: the question and the item under the cursor stay
// on screen at every step, and no frame leaves a copy behind (nothing
// scrolls off: the window was empty when the menu started).
struct WindowCase {
    std::string name;
    unsigned short rows, cols;
    std::vector<std::string> items;
    // A key and the text that the row of the item then under the cursor
    // starts with (after the cursor mark).
    std::vector<std::pair<std::string, std::string>> keys;
    std::string result;
};

void PrintTo(const WindowCase& c, std::ostream* os) { *os << c.name; }

class MenuWindow : public ::testing::TestWithParam<WindowCase> {};

TEST_P(MenuWindow, StaysOnScreen) {
    const WindowCase& c = GetParam();
    std::vector<std::string> args{"select", "What would you like to do?", "0"};
    args.insert(args.end(), c.items.begin(), c.items.end());
    PtySession s(probe(args), velkor::test::make_env({}, nullptr), {}, c.cols, c.rows);
    ASSERT_TRUE(s.wait_for_key_input()) << s.output();
    for (const auto& [key, at] : c.keys) {
        s.send(key);
        const auto cursor_on = [&](const Screen& screen) {
            bool question = false;
            std::size_t marks = 0;
            bool right = false;
            for (const auto& row : screen.rows()) {
                question = question || row.rfind("? What would", 0) == 0;
                if (row.rfind("\u276f ", 0) != 0) continue;
                ++marks;
                right = row.rfind("\u276f " + at, 0) == 0;
            }
            return question && marks == 1 && right;
        };
        ASSERT_TRUE(s.wait_until([&](const std::string&) { return cursor_on(drawn(s, c.rows, c.cols)); }))
            << "at " << at << "\n" << drawn(s, c.rows, c.cols).dump();
    }
    s.send("\r");
    const auto r = s.wait();
    EXPECT_EQ(result_line(r.out), c.result) << r.out;
    Screen screen(c.rows, c.cols);
    screen.feed(r.out);
    EXPECT_TRUE(screen.scrolled_off().empty()) << screen.dump();
    EXPECT_EQ(screen.row(0).rfind("\u2714 What would", 0), 0u) << screen.dump();
}

const std::vector<std::string> kCategories = {"Wallet & Tokens",
                                              "AI Models & Inference",
                                              "Agents & Swarms",
                                              "Bridge & Cross-Chain",
                                              "Identity & Credentials",
                                              "Payments & Settlement",
                                              "Security (Crypto, TEE, ZK)",
                                              "Developer (Contracts, Skills, Tools)",
                                              "Network & Governance",
                                              "Exit"};

INSTANTIATE_TEST_SUITE_P(
    Prompts, MenuWindow,
    ::testing::Values(
        // The question takes two rows and some items wrap.
        WindowCase{"items_that_wrap",
                   10,
                   20,
                   kCategories,
                   {{"j", "AI Models"},
                    {"j", "Agents"},
                    {"j", "Bridge"},
                    {"j", "Identity"},
                    {"j", "Payments"},
                    {"j", "Security"},
                    {"j", "Developer"},
                    {"j", "Network"},
                    {"j", "Exit"},
                    {"j", "Wallet"},
                    {"k", "Exit"},
                    {"k", "Network"},
                    {"\x1b[H", "Wallet"},
                    {"\x1b[F", "Exit"}},
                   "RESULT:9"},
        // Nine characters of two columns and one of one, behind the cursor
        // mark: 21 columns, two rows of a 20-column window.
        WindowCase{"wide_characters",
                   10,
                   20,
                   {"1\u6570\u636e\u6570\u636e\u6570\u636e\u6570\u636e\u6570",
                    "2\u6570\u636e\u6570\u636e\u6570\u636e\u6570\u636e\u6570",
                    "3\u6570\u636e\u6570\u636e\u6570\u636e\u6570\u636e\u6570",
                    "4\u6570\u636e\u6570\u636e\u6570\u636e\u6570\u636e\u6570",
                    "5\u6570\u636e\u6570\u636e\u6570\u636e\u6570\u636e\u6570",
                    "6\u6570\u636e\u6570\u636e\u6570\u636e\u6570\u636e\u6570",
                    "7\u6570\u636e\u6570\u636e\u6570\u636e\u6570\u636e\u6570"},
                   {{"j", "2"}, {"j", "3"}, {"j", "4"}, {"j", "5"}, {"j", "6"}, {"j", "7"}, {"k", "6"}},
                   "RESULT:5"},
        // An item taller than the window is cut short.
        WindowCase{"item_taller_than_the_window",
                   6,
                   20,
                   {"short", std::string(200, 'x'), "end"},
                   {{"j", "xxxxxxxx"}, {"j", "end"}, {"k", "xxxxxxxx"}, {"j", "end"}},
                   "RESULT:2"}),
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
    const auto deadline = std::chrono::steady_clock::now() + velkor::test::kHangLimit;
    while (seen.find("Key password") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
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
                                       velkor::test::make_env({}, nullptr));
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_EQ(r.out.rfind("ERROR:cannot ask \"Proceed?\": no terminal is available", 0), 0u) << r;
    EXPECT_EQ(r.err, "") << "nothing is drawn without a terminal";
}

TEST(PromptWithStandardErrorElsewhere, FailsWithoutDrawingOrWaiting) {
    // A terminal to type on, but the questions would go to a file: nobody
    // would see them. Hidden password entries are not among these.
    struct Row {
        std::vector<std::string> args;
        std::string question;
    };
    const Row rows[] = {
        {{"confirm", "Proceed?", "no"}, "Proceed?"},
        {{"confirm-key", "Proceed?", "yes"}, "Proceed?"},
        {{"select", "Pick", "0", "alpha", "beta"}, "Pick"},
        {{"multi", "Pick", "01", "alpha", "beta"}, "Pick"},
        {{"input", "Name", "anon"}, "Name"},
        {{"input-nonempty", "Name"}, "Name"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.args.front());
        velkor::test::TempDir dir;
        const auto run = velkor::test::run_with_stderr_in_file(probe(row.args), velkor::test::make_env({}, nullptr),
                                                               dir / "log", row.question);
        ASSERT_FALSE(run.asked) << "asked into the file:\n" << run.log;
        EXPECT_EQ(run.result.status, 1) << run.result;
        EXPECT_EQ(result_line(run.result.out), "ERROR:IO error: not a terminal") << run.result;
        EXPECT_EQ(run.log, "") << "nothing is drawn";
    }
}

}  // namespace
