// A bounded child that stands still (as one stuck on a lock that another
// thread held when it was forked) is ended long before its clock limit; the
// child of an entry, a fresh image of the program, holds no such lock.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <latch>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>

#include "model/bounded_child.hpp"

namespace velkor::model::bounded {
namespace {

const Names kNames{"the work", "the step", "the engine"};

TEST(BoundedChild, AChildThatStandsStillIsEndedAsStuck) {
    const Limits limits{10, std::chrono::seconds{600}, rlim_t{1} << 30, std::chrono::seconds{1}};
    const ChildRun run = run_in_child(
        limits, kNames,
        [] {
            ::pause();  // waits, using no CPU time, until it is ended
            return std::string("woke");
        },
        nullptr);
    EXPECT_TRUE(run.stopped);
    EXPECT_EQ(run.bound, Bound::Stall);
    EXPECT_EQ(run.stop_reason, "the step stopped making progress");
    for (const Record& r : run.records) EXPECT_NE(r.tag, kResult);
}

// A lock of this program that the entries below take.
std::mutex g_lock;

std::string echo(std::string_view argument) {
    const std::lock_guard held(g_lock);
    return "echo " + std::string(argument);
}
std::string refuse(std::string_view argument) { throw std::runtime_error("no to " + std::string(argument)); }
std::string abort_now(std::string_view) { std::abort(); }
// The descriptors above standard error that a program the entry starts
// would inherit (those open without close-on-exec).
std::string inherited(std::string_view) {
    std::string out;
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
        const int fd = std::stoi(e.path().filename().string());
        const int flags = ::fcntl(fd, F_GETFD);
        if (fd > 2 && flags >= 0 && (flags & FD_CLOEXEC) == 0) out += " " + std::to_string(fd);
    }
    return "inherited:" + out;
}

const Entry kEcho{"test-echo", &echo};
const Entry kRefuse{"test-refuse", &refuse};
const Entry kAbort{"test-abort", &abort_now};
const Entry kInherited{"test-inherited", &inherited};

std::string answer(const ChildRun& run) {
    for (const Record& r : run.records) {
        if (r.tag == kResult && !run.stopped) return "result " + r.payload;
    }
    return "failed: " + ending_of(run, Limits{}, kNames).first;
}

// An entry runs on its argument and answers like any work. With another
// thread holding a lock that it takes at the moment its child starts (as a
// thread of the program may hold the allocator's, or ggml's), the entry
// takes the lock of its own image and finishes; a forked copy of this
// process would wait for ever.
TEST(BoundedChild, AnEntryRunsOnItsArgumentInAFreshImage) {
    struct Row {
        std::string name;
        const Entry& entry;
        std::string argument;
        bool lock_held;
        std::string answer;
        bool no_stdin = false;  // this process has closed its standard input
    };
    const Row rows[] = {
        {"a result", kEcho, std::string("bytes \0 and \xFF", 13), false,
         "result echo " + std::string("bytes \0 and \xFF", 13)},
        {"a lock held by another thread", kEcho, "held", true, "result echo held"},
        {"an exception", kRefuse, "this", false, "failed: no to this"},
        {"an abort", kAbort, "", false, "failed: the engine aborted"},
        {"no standard input", kEcho, "alone", false, "result echo alone", true},
        // Of its descriptors, what it starts gets those this process's own would.
        {"nothing more for what it starts", kInherited, "", false, "result " + inherited({})},
    };
    // Only a hang ends a run here: no stall limit, a clock of minutes.
    const Limits limits{60, std::chrono::seconds{300}, rlim_t{1} << 30, std::chrono::seconds{0}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::latch held(1), done(1);
        std::jthread holder;
        if (row.lock_held) {
            holder = std::jthread([&] {
                const std::lock_guard lock(g_lock);
                held.count_down();
                done.wait();
            });
            held.wait();
        }
        const int saved_stdin = row.no_stdin ? ::dup(STDIN_FILENO) : -1;
        if (row.no_stdin) ::close(STDIN_FILENO);
        const ChildRun run = run_in_child(limits, kNames, row.entry, row.argument, nullptr);
        if (saved_stdin >= 0) {
            ::dup2(saved_stdin, STDIN_FILENO);
            ::close(saved_stdin);
        }
        done.count_down();
        EXPECT_EQ(answer(run), row.answer);
    }
}

}  // namespace
}  // namespace velkor::model::bounded
