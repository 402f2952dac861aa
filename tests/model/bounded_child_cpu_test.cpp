// The CPU time of a bounded child: in the child of an entry, a fresh image
// of the program, it is the work's alone, for its threads wait for each
// other asleep, whatever the environment says of OpenMP's wait; a child
// past its CPU limit there met it by its own doing, where a forked copy of
// this process, or one past its clock limit, may have met its limit for
// what the machine did.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <ggml-cpu.h>
#include <ggml.h>

#include "model/bounded_child.hpp"
#include "support/scoped_env.hpp"
#include "support/shared_cpu.hpp"

namespace velkor::model::bounded {
namespace {

const Names kNames{"the work", "the step", "the engine"};

double cpu_seconds() {
    rusage use{};
    ::getrusage(RUSAGE_SELF, &use);
    return static_cast<double>(use.ru_utime.tv_sec + use.ru_stime.tv_sec) +
           static_cast<double>(use.ru_utime.tv_usec + use.ru_stime.tv_usec) / 1e6;
}

// A ggml operation whose first thread sleeps while the others have nothing
// to do: they wait for it at the end of the operation, as ggml's threads
// wait for a slow one at the end of every operation of a step.
constexpr std::chrono::milliseconds kNap{500};
void nap(ggml_tensor* /*dst*/, const ggml_tensor* /*a*/, int ith, int /*nth*/, void* /*user*/) {
    if (ith == 0) std::this_thread::sleep_for(kNap);
}

// Computes two such operations on four threads; gives the CPU time the
// child used meanwhile.
std::string wait_for_a_slow_thread(std::string_view) {
    ggml_init_params params{std::size_t{16} << 20, nullptr, false};
    ggml_context* ctx = ggml_init(params);
    ggml_tensor* x = ggml_new_tensor_1d(ctx, GGML_TYPE_F32, 64);
    ggml_tensor* y = ggml_map_custom1(ctx, ggml_map_custom1(ctx, x, nap, GGML_N_TASKS_MAX, nullptr), nap,
                                      GGML_N_TASKS_MAX, nullptr);
    ggml_cgraph* graph = ggml_new_graph(ctx);
    ggml_build_forward_expand(graph, y);
    const double before = cpu_seconds();
    ggml_graph_compute_with_ctx(ctx, graph, 4);
    const double used = cpu_seconds() - before;
    ggml_free(ctx);
    return fmt::format("{:.3f}", used);
}

std::string spin(std::string_view) {
    volatile unsigned long turns = 0;
    for (;;) turns = turns + 1;
}

std::string sleep_on(std::string_view) {
    for (;;) ::pause();
}

const Entry kWaitForASlowThread{"test-wait-for-a-slow-thread", &wait_for_a_slow_thread};
const Entry kSpin{"test-spin", &spin};
const Entry kSleep{"test-sleep", &sleep_on};

// The threads that wait use next to no CPU time, where a spinning wait would
// use the whole time they wait (three threads, a second each): even with
// OpenMP told to spin, in this process's environment.
TEST(BoundedChild, TheThreadsOfAnEntryWaitAsleep) {
    const test::ScopedEnv spinning({{"OMP_WAIT_POLICY", "active"}, {"GOMP_SPINCOUNT", "infinite"}});
    const Limits limits{60, std::chrono::seconds{300}, rlim_t{1} << 30, std::chrono::seconds{0}};
    const ChildRun run = run_in_child(limits, kNames, kWaitForASlowThread, "", nullptr);
    std::string used;
    for (const Record& r : run.records) {
        if (r.tag == kResult && !run.stopped) used = r.payload;
    }
    ASSERT_FALSE(used.empty()) << ending_of(run, limits, kNames).first;
    const double slept = 2 * std::chrono::duration<double>(kNap).count();
    EXPECT_LT(std::stod(used), slept / 4) << "the CPU time of the child, whose three other threads waited " << slept
                                          << " s each";
}

// Which limit a child met, and whether that tells of the work. A child
// whose clock limit holds only while it gets no CPU time runs on past it
// while it gets some, even a seventh of a processor (one that six busy
// processes share with it), until its CPU limit; one that gets none (it
// sleeps) ends once it has had none for a while, as past its clock limit,
// and one that gets some, at its outer clock limit.
TEST(BoundedChild, OnlyTheCpuLimitOfAnEntryIsTheWorksDoing) {
    struct Row {
        std::string name;
        const Entry* entry;  // none: the spin, in a forked copy of this process
        Limits limits;
        Bound bound;
        bool work_time;
        std::string reason;
        bool own;
        bool shared = false;  // on a processor six busy processes share
    };
    const auto cpu = [](rlim_t seconds) {
        return Limits{seconds, std::chrono::seconds{300}, rlim_t{1} << 30, std::chrono::seconds{0}};
    };
    // A clock limit of 1 s, held to a child that got no CPU time for 3 s,
    // and an outer one of `outer`.
    const auto held = [](rlim_t seconds, std::chrono::seconds outer) {
        return Limits{seconds, std::chrono::seconds{1}, rlim_t{1} << 30, std::chrono::seconds{0}, false, outer,
                      std::chrono::seconds{3}};
    };
    const std::vector<Row> rows = {
        {"an entry past its CPU limit", &kSpin, cpu(1), Bound::Cpu, true,
         "the work went past its CPU time limit of 1 s", true},
        {"a forked copy past its CPU limit", nullptr, cpu(1), Bound::Cpu, false,
         "the work went past its CPU time limit of 1 s", false},
        {"an entry past its clock limit", &kSleep,
         Limits{60, std::chrono::seconds{1}, rlim_t{1} << 30, std::chrono::seconds{0}}, Bound::Clock, true,
         "the step went past its time limit of 1 s", false},
        // Two seconds of CPU time take some fourteen on the clock.
        {"an entry that gets CPU time past its clock limit", &kSpin, held(2, std::chrono::seconds{300}), Bound::Cpu,
         true, "the work went past its CPU time limit of 2 s", true, true},
        {"an entry that gets none past its clock limit", &kSleep, held(60, std::chrono::seconds{300}), Bound::Clock,
         true, "the step went past its time limit of 1 s", false, true},
        {"an entry that gets CPU time past its outer clock limit", &kSpin, held(60, std::chrono::seconds{2}),
         Bound::Clock, true, "the step went past its time limit of 2 s", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::optional<test::SharedCpu> shared;
        if (row.shared) shared.emplace();
        const ChildRun run = row.entry != nullptr
                                 ? run_in_child(row.limits, kNames, *row.entry, "", nullptr)
                                 : run_in_child(row.limits, kNames, [] { return spin({}); }, nullptr);
        shared.reset();
        EXPECT_EQ(run.bound, row.bound);
        EXPECT_EQ(run.work_time, row.work_time);
        EXPECT_EQ(busy_ending(run), !row.own);
        EXPECT_EQ(ending_of(run, row.limits, kNames), std::make_pair(row.reason, row.own));
    }
}

}  // namespace
}  // namespace velkor::model::bounded
