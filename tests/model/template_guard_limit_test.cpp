// The template step's worker at its limits: a worker that stands still, one
// that cannot be started, a template given up at a limit, and the engine
// abandoning the render of a caller that left.
#include <gtest/gtest.h>

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "log_capture.hpp"
#include "model/batched.hpp"
#include "model/log.hpp"
#include "model/runtime.hpp"
#include "model/template_guard.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "support/tiny_gguf.hpp"
#include "template_worker.hpp"

namespace velkor::model {
namespace {

using testing::kSpin;
using testing::stat_field;
using testing::TemplateWorker;

namespace fs = std::filesystem;

long long cpu_ticks(pid_t pid) { return std::stoll(stat_field(pid, 11)) + std::stoll(stat_field(pid, 12)); }

// Stops the process as a stop signal does (a debugger, Ctrl-Z), and waits
// until it stands still.
void stop(pid_t pid) {
    ASSERT_EQ(::kill(pid, SIGSTOP), 0);
    while (stat_field(pid, 0) != "T") std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// The warnings that a template is not applied again.
std::size_t given_up(const testing::LogCapture& log) {
    std::size_t n = 0;
    for (const auto& line : log.lines()) n += line.find("for the rest of this run") != std::string::npos ? 1 : 0;
    return n;
}

// A worker that stands still (stopped, or stuck on a lock) holds its turn
// only until its CPU time has stood still a few seconds, not until the clock
// limit: the turn falls back, the worker is ended, and the next turn has a
// new one. It is never the template's fault, however many turns in a row it
// happens to: the template is not given up (the next turn that is let run
// renders), and no warning says so.
TEST_F(TemplateWorker, AWorkerThatStandsStillFallsBackAndTheNextTurnHasANewOne) {
    testing::LogCapture log(kLogRuntime);
    const auto model = model_with("{# stopped once #}{% for m in messages %}<{{ m.role }}>{{ m.content }}{% endfor %}");
    const auto in = turns(R"([{"role":"user","content":"hi"}])");
    for (int turn = 0; turn < 3; ++turn) {
        SCOPED_TRACE(turn);
        start_chat_template_worker(model.get(), "tiny-stopped");
        const auto stopped = workers();
        ASSERT_EQ(stopped.size(), 1U);
        stop(stopped[0]);
        EXPECT_EQ(bounded_or_why(model.get(), in), "failed: the template step stopped making progress");
        EXPECT_FALSE(fs::exists("/proc/" + std::to_string(stopped[0])));  // ended and reaped
    }
    EXPECT_EQ(bounded_or_why(model.get(), in), in_process(model.get(), in));
    EXPECT_EQ(workers().size(), 1U);
    EXPECT_EQ(given_up(log), 0U);
}

// A template that runs into a limit on a turn would on the next too: the
// first turn falls back at the limit, every later one at once, without a
// worker, and one warning names the model and the limit.
TEST_F(TemplateWorker, ATemplateThatRunsIntoALimitIsNotAppliedAgain) {
    // The set-up renders the template on its own probe turns: the runaway
    // is kept to the turns that the test renders.
    const std::string plain = "{% for m in messages %}[{{ m.role }}]{{ m.content }}\n{% endfor %}";
    const auto on_turn = [](const std::string& body) {
        return "{% for m in messages %}{% if m.content == 'hi' %}" + body + "{% endif %}{% endfor %}";
    };
    struct Row {
        std::string name;
        std::string chat_template;
        int turns_at_limit;  // the turns that meet the limit
        std::string why;
    };
    std::vector<Row> rows = {
        {"CPU time", on_turn(kSpin) + plain, 1, "the template went past its CPU time limit of 10 s"},
    };
#if !defined(__SANITIZE_ADDRESS__)  // no address-space limit under the address sanitizer
    rows.push_back({"memory",
                    on_turn("{% set ns = namespace(s='xxxxxxxxxxxxxxxx') %}"
                            "{% for i in range(40) %}{% set ns.s = ns.s ~ ns.s %}{% endfor %}{{ ns.s }}") +
                        plain,
                    1, "the template needed more memory than it may have"});
#endif
    const auto in = turns(R"([{"role":"user","content":"hi"}])");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        testing::LogCapture log(kLogRuntime);
        const auto model = model_with(row.chat_template);
        const std::string id = "tiny-" + std::to_string(&row - rows.data());
        for (int turn = 0; turn < row.turns_at_limit; ++turn) {
            EXPECT_EQ(given_up(log), 0U);
            start_chat_template_worker(model.get(), id);
            ASSERT_EQ(workers().size(), 1U);
            EXPECT_EQ(bounded_or_why(model.get(), in), "failed: " + row.why);
        }
        for (int later = 0; later < 2; ++later) {
            start_chat_template_worker(model.get(), id);
            EXPECT_TRUE(workers().empty());
            EXPECT_EQ(bounded_or_why(model.get(), in), "failed: " + row.why);
            EXPECT_TRUE(workers().empty());
        }
        EXPECT_EQ(given_up(log), 1U);
        EXPECT_TRUE(log.contains("warning Model " + id + " chat template stopped (" + row.why + ") \u2014 "))
            << ::testing::PrintToString(log.lines());
    }
}

// Runs `work` on a thread of its own on which the kernel refuses to start a
// process or a thread (fork and clone fail with EAGAIN, as they do under the
// limit on processes, which root is not bound by). False when such a filter
// cannot be set here.
bool without_new_processes(const std::function<void()>& work) {
#if defined(__x86_64__)
    bool filtered = false;
    std::thread([&] {
        sock_filter filter[] = {
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_clone, 2, 0),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_clone3, 1, 0),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EAGAIN),
        };
        const sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
        // The filter and the flag hold for this thread alone, which ends here.
        filtered = ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
                   ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
        if (filtered) work();
    }).join();
    return filtered;
#else
    (void)work;
    return false;
#endif
}

// A worker that cannot be started is no fault of the template's: that turn
// falls back with one warning that says why, and the next turn, with room
// again, renders with the template.
TEST_F(TemplateWorker, AWorkerThatCannotStartFallsBackForThatTurnWithAWarning) {
    testing::LogCapture log(kLogRuntime);
    const auto model = model_with("{# no room #}{% for m in messages %}<{{ m.role }}>{{ m.content }}{% endfor %}");
    const auto in = turns(R"([{"role":"user","content":"hi"}])");
    const std::string why = "the template step could not start: Resource temporarily unavailable";
    std::string rendered;
    const bool filtered = without_new_processes([&] {
        start_chat_template_worker(model.get(), "tiny-no-room");
        rendered = bounded_or_why(model.get(), in);
    });
    if (!filtered) GTEST_SKIP() << "no system call filter to be had here (seccomp)";
    EXPECT_EQ(rendered, "failed: " + why);
    EXPECT_TRUE(workers().empty());
    EXPECT_EQ(log.lines(), std::vector<std::string>{"warning Model tiny-no-room chat template could not be applied (" +
                                                    why + ") \u2014 using the built-in prompt layout for this turn"});
    EXPECT_EQ(bounded_or_why(model.get(), in), in_process(model.get(), in));
    EXPECT_EQ(workers().size(), 1U);
}

// On the batch engine a request whose caller left while its prompt was being
// rendered has that render abandoned: the next request is rendered by the
// template at once (a render left to run would have met the CPU limit, and
// the template would be given up), and nothing is logged as failed.
TEST_F(TemplateWorker, TheEngineAbandonsTheRenderOfARequestWhoseCallerLeft) {
    test::ScopedEnv no_gpu_layers{"VELKOR_GPU_LAYERS", "0"};
    // Admission against this machine's memory is not what this test is about.
    test::ScopedEnv no_admission{"VELKOR_SKIP_MODEL_ADMISSION", "1"};
    testing::LogCapture runtime_log(kLogRuntime);
    testing::LogCapture template_log(kLogToolGrammar);
    test::TempDir dir;
    test::TinyModelSpec spec;
    spec.script = {"Hello"};
    spec.chat_template =
        "{# left #}{% for m in messages %}{% if m.content == 'spin' %}" + kSpin +
        "{% endif %}[{{ m.role }}]{{ m.content }}\n{% endfor %}[assistant]\n";
    test::write_tiny_gguf(dir / "left.gguf", spec);
    ModelRuntime rt;
    rt.load_model("tiny-left", dir / "left.gguf", 2048);
    const auto loaded = rt.loaded_model("tiny-left");
    ASSERT_TRUE(loaded);
    const auto* served = std::get_if<std::shared_ptr<ServingEngine>>(&*loaded);
    ASSERT_NE(served, nullptr);
    const auto started = workers();
    ASSERT_EQ(started.size(), 1U);
    GenerationParams params;
    params.temperature = 0.0;
    params.max_tokens = 4;

    const long long before = cpu_ticks(started[0]);
    auto [reply, receiver] = sorvane::make_reply_channel();
    (*served)->send(sorvane::EngineRequest{std::vector<ChatMessage>{{"user", "spin", {}, {}, {}}},
                                           clone_generation_params(params), {}, {}, std::move(reply)});
    while (cpu_ticks(started[0]) < before + 20) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    { const sorvane::ReplyReceiver gone = std::move(receiver); }

    const EngineReply next = generate_batched(**served, std::vector<ChatMessage>{{"user", "hi", {}, {}, {}}}, params);
    EXPECT_GT(next.prompt_tokens, 0U);
    const auto now = workers();
    ASSERT_EQ(now.size(), 1U);
    EXPECT_NE(now, started);
    EXPECT_EQ(given_up(runtime_log), 0U);
    EXPECT_FALSE(template_log.contains("failed")) << ::testing::PrintToString(template_log.lines());
}

}  // namespace
}  // namespace velkor::model
