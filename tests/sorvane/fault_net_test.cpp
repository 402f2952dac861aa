// The net under llama.cpp's fatal checks, in child processes of their own: a
// failed GGML_ASSERT or GGML_ABORT, an exception that nothing catches, and a
// crash during a model's call end the process with status 1 and one error
// line naming the model whose call runs; no debugger, no abort, no core, and
// what the program printed before is flushed first where that is safe. A
// crash outside any model's call is the ordinary one.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include <ggml-cpu.h>
#include <ggml.h>
#include <llama.h>

#include "sorvane/fault_net.hpp"
#include "sorvane/llama_util.hpp"
#include "support/temp_dir.hpp"
#include "support/tiny_gguf.hpp"

namespace velkor::sorvane {
namespace {

struct Ending {
    bool exited = false;
    int status = -1;
    int signal = 0;
    std::string out;
    std::string err;
};

std::string drain(int fd) {
    std::string text;
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) break;
        text.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return text;
}

// Runs `body` under the net in a child process and tells how it ended.
Ending run_under_net(void (*body)()) {
    int out[2];
    int err[2];
    if (::pipe(out) != 0 || ::pipe(err) != 0) throw std::runtime_error("pipe");
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork");
    if (pid == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        ::dup2(err[1], STDERR_FILENO);
        ::close(out[0]);
        ::close(err[0]);
        const rlimit no_core{0, 0};  // an ordinary crash leaves nothing behind
        ::setrlimit(RLIMIT_CORE, &no_core);
        // As the program sets it up: llama.cpp's constructors (ggml's own
        // terminate handler among them), then the net.
        run_llama_constructors();
        install_fault_net();
        std::printf("before ");  // buffered: the net flushes it
        body();
        ::_exit(99);  // the body was to end the process
    }
    ::close(out[1]);
    ::close(err[1]);
    std::string out_text;
    std::thread reader([&] { out_text = drain(out[0]); });
    Ending e;
    e.err = drain(err[0]);
    reader.join();
    e.out = out_text;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
    }
    e.exited = WIFEXITED(status);
    if (e.exited) e.status = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) e.signal = WTERMSIG(status);
    return e;
}

const std::string kCause =
    ". The model file is the likely cause: it is damaged, or it asks for something this build of llama.cpp cannot do.";

std::string at(int line) { return " (fault_net_test.cpp:" + std::to_string(line) + ")"; }

// ggml's own computation of a graph on four threads, one operation whose
// share on one of ggml's workers (index 1; the calling thread's is 0) runs
// `failure`, as a model's broken weights would make a worker fail.
void (*g_worker_failure)() = nullptr;

void fail_on_a_worker(ggml_tensor* /*dst*/, const ggml_tensor* /*a*/, int ith, int /*nth*/, void* /*userdata*/) {
    if (ith == 1) g_worker_failure();
}

void compute_on_ggml_workers(void (*failure)()) {
    g_worker_failure = failure;
    ggml_cpu_init();
    ggml_init_params params{};
    params.mem_size = 1 << 20;
    ggml_context* ctx = ggml_init(params);
    ggml_tensor* in = ggml_new_tensor_1d(ctx, GGML_TYPE_F32, 64);
    ggml_tensor* out = ggml_map_custom1(ctx, in, fail_on_a_worker, GGML_N_TASKS_MAX, nullptr);
    ggml_cgraph* graph = ggml_new_graph(ctx);
    ggml_build_forward_expand(graph, out);
    (void)ggml_graph_compute_with_ctx(ctx, graph, 4);
}

// A drafter, as the notes of its calls know it: by its llama.cpp handle.
const llama_model* drafter_handle() {
    static int drafter = 0;
    const auto* handle = reinterpret_cast<const llama_model*>(&drafter);
    name_model_handle(handle, "draft");
    return handle;
}

// Another thread in the call of `model_id` from now on (it never leaves).
void another_thread_running(const char* model_id) {
    static std::mutex mutex;
    static std::condition_variable cv;
    static bool begun = false;
    std::thread([model_id] {
        const ModelNote note(model_id);
        {
            std::lock_guard lock(mutex);
            begun = true;
        }
        cv.notify_all();
        for (;;) ::pause();
    }).detach();
    std::unique_lock lock(mutex);
    cv.wait(lock, [] { return begun; });
}

// The bodies of the rows; each one that fails a check does it on the line
// after its constant.
constexpr int kAssertLine = __LINE__ + 1;
void assertion_in_a_call() { const ModelNote note("tiny"); GGML_ASSERT(1 + 1 == 3); }

constexpr int kComputeThreadLine = __LINE__ + 1;
void abort_on_a_compute_thread() { const ModelNote note("other"); std::thread([] { GGML_ABORT("fatal error"); }).join(); }

constexpr int kOutsideLine = __LINE__ + 1;
void abort_outside_a_call() { { const ModelNote note("tiny"); } GGML_ABORT("%s: memory buffer mismatch\n", "state_read"); }

constexpr int kWorkerAbortLine = __LINE__ + 1;
void abort_here() { GGML_ABORT("fatal error"); }
void abort_on_a_worker_after_a_drafters_call() {
    const ModelNote target("tiny");
    { const ModelNote drafter(drafter_handle()); }
    compute_on_ggml_workers(abort_here);
}

void exception_leaving_a_thread() {
    const ModelNote note("tiny");
    std::thread([] { throw std::out_of_range("unordered_map::at"); }).join();
}

void exception_outside_a_call() {
    std::thread([] { throw std::runtime_error("lost"); }).join();
}

TEST(FaultNet, AFatalCheckEndsTheProgramWithOneLine) {
    describe_model("tiny", "tiny (/models/tiny.gguf)");
    struct Row {
        std::string name;
        void (*body)();
        std::string line;  // what standard error holds, without the line feed
    };
    const Row rows[] = {
        {"a failed assertion in a model's call", assertion_in_a_call,
         "Error: llama.cpp stopped on a failed check while running the model tiny (/models/tiny.gguf): "
         "GGML_ASSERT(1 + 1 == 3) failed" + at(kAssertLine) + kCause},
        {"an abort on a thread of llama.cpp's own computing", abort_on_a_compute_thread,
         "Error: llama.cpp stopped on a failed check while running the model other: fatal error" +
             at(kComputeThreadLine) + kCause},
        {"an abort on one of ggml's workers in a target's call, after its drafter's", abort_on_a_worker_after_a_drafters_call,
         "Error: llama.cpp stopped on a failed check while running the model tiny (/models/tiny.gguf): fatal error" +
             at(kWorkerAbortLine) + kCause},
        {"a check outside any model's call", abort_outside_a_call,
         "Error: llama.cpp stopped on a failed check: state_read: memory buffer mismatch" + at(kOutsideLine)},
        {"an exception that leaves a thread", exception_leaving_a_thread,
         "Error: an exception that nothing caught ended the program while running the model tiny "
         "(/models/tiny.gguf): unordered_map::at" + kCause},
        {"an exception outside any model's call", exception_outside_a_call,
         "Error: an exception that nothing caught ended the program: lost"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const Ending e = run_under_net(row.body);
        EXPECT_TRUE(e.exited) << "signal " << e.signal << "\n" << e.err;
        EXPECT_EQ(e.status, 1) << e.err;
        EXPECT_EQ(e.out, "before ");
        EXPECT_EQ(e.err, row.line + "\n");
    }
}

// ---------------------------------------------------------------- crashes

volatile int* volatile g_nowhere = nullptr;
volatile bool g_bottom = false;  // never set: the recursion has no end

// A real invalid access: the undefined-behaviour checker would stop at the
// null store before the processor faults, so it is left out here.
__attribute__((no_sanitize("undefined"))) void write_nowhere() { *g_nowhere = 1; }

int recurse(int depth) {
    volatile char frame[4096];
    frame[0] = static_cast<char>(depth);
    if (g_bottom) return frame[0];
    return recurse(depth + 1) + frame[0];
}

void segfault_in_a_call() { const ModelNote note("tiny"); write_nowhere(); }
void segfault_on_a_compute_thread() { const ModelNote note("other"); std::thread(write_nowhere).join(); }
void stack_overflow_in_a_call() { const ModelNote note("tiny"); (void)recurse(0); }
void stack_overflow_on_a_model_thread() {
    std::thread([] { const ModelNote note("tiny"); (void)recurse(0); }).join();
}
void trap_in_a_call() { const ModelNote note("tiny"); __builtin_trap(); }
void bus_error_in_a_call() { const ModelNote note("tiny"); std::raise(SIGBUS); }
void arithmetic_fault_in_a_call() { const ModelNote note("tiny"); std::raise(SIGFPE); }
void segfault_outside_a_call() {
    { const ModelNote note("tiny"); }
    write_nowhere();
}
void bus_error_outside_a_call() { std::raise(SIGBUS); }

// A drafter's calls within a target's name themselves by the drafter's handle.
void segfault_in_a_drafters_call() {
    const ModelNote target("tiny");
    const ModelNote note(drafter_handle());
    write_nowhere();
}

// On ggml's workers: the call whose graph they compute, which is the
// thread's innermost note, whatever note began last anywhere.
void segfault_on_a_worker_after_a_drafters_call() {
    const ModelNote target("tiny");
    { const ModelNote drafter(drafter_handle()); }
    compute_on_ggml_workers(write_nowhere);
}
void segfault_on_a_worker_in_a_drafters_call() {
    const ModelNote target("tiny");
    const ModelNote drafter(drafter_handle());
    compute_on_ggml_workers(write_nowhere);
}
void segfault_on_a_worker_while_another_model_runs() {
    const ModelNote note("tiny");
    another_thread_running("other");
    compute_on_ggml_workers(write_nowhere);
}
void segfault_on_a_worker_outside_a_call_while_another_model_runs() {
    another_thread_running("other");
    compute_on_ggml_workers(write_nowhere);
}
// A thread that is none of ggml's workers and runs no call of its own, while
// two models' calls run: either may have started it.
void segfault_on_a_thread_of_its_own_while_two_models_run() {
    const ModelNote note("tiny");
    another_thread_running("other");
    std::thread(write_nowhere).join();
}

// llama.cpp itself, on a model whose attention matrix has a type ggml's CPU
// back end has no dot product for: it calls a null function.
std::filesystem::path g_unmultipliable;

void llama_cpp_crash_in_a_call() {
    llama_log_set([](ggml_log_level, const char*, void*) {}, nullptr);
    llama_backend_init();
    describe_model("tiny-i32", "tiny-i32 (" + g_unmultipliable.string() + ")");
    const ModelNote note("tiny-i32");
    llama_model_params mp = llama_model_default_params();
    mp.n_gpu_layers = 0;
    llama_model* model = llama_model_load_from_file(g_unmultipliable.c_str(), mp);
    if (model == nullptr) ::_exit(98);
    llama_context_params cp = llama_context_default_params();
    cp.n_ctx = 64;
    llama_context* ctx = llama_init_from_model(model, cp);
    if (ctx == nullptr) ::_exit(97);
    llama_token token = 10;
    (void)llama_decode(ctx, llama_batch_get_one(&token, 1));
}

TEST(FaultNet, ACrashInAModelsCallEndsTheProgramWithOneLine) {
    describe_model("tiny", "tiny (/models/tiny.gguf)");
    describe_model("draft", "draft (/models/draft.gguf)");
    const test::TempDir dir;
    g_unmultipliable = dir / "tiny-i32.gguf";
    test::TinyModelSpec spec = test::tiny_hello_model();
    spec.tensor_types = {{"blk.0.attn_q.weight", GGML_TYPE_I32}};
    test::write_tiny_gguf(g_unmultipliable, spec);
    const std::string tiny = "tiny (/models/tiny.gguf)";
    struct Row {
        std::string name;
        void (*body)();
        std::optional<std::string> line;  // nothing: the ordinary death by the signal
        int signal = 0;
    };
    const Row rows[] = {
        {"a segmentation fault in a model's call", segfault_in_a_call, crash_line(SIGSEGV, tiny)},
        {"a segmentation fault on a thread of llama.cpp's own computing", segfault_on_a_compute_thread,
         crash_line(SIGSEGV, "other")},
        {"a stack overflow in a model's call", stack_overflow_in_a_call, crash_line(SIGSEGV, tiny)},
        {"a stack overflow on a thread that runs a model's calls", stack_overflow_on_a_model_thread,
         crash_line(SIGSEGV, tiny)},
        {"an illegal instruction in a model's call", trap_in_a_call, crash_line(SIGILL, tiny)},
        {"a bus error in a model's call", bus_error_in_a_call, crash_line(SIGBUS, tiny)},
        {"an arithmetic fault in a model's call", arithmetic_fault_in_a_call, crash_line(SIGFPE, tiny)},
        {"a drafter's call within its target's", segfault_in_a_drafters_call,
         crash_line(SIGSEGV, "draft (/models/draft.gguf)")},
        {"a crash on one of ggml's workers in a target's call, after its drafter's",
         segfault_on_a_worker_after_a_drafters_call, crash_line(SIGSEGV, tiny)},
        {"a crash on one of ggml's workers in a drafter's call within its target's",
         segfault_on_a_worker_in_a_drafters_call, crash_line(SIGSEGV, "draft (/models/draft.gguf)")},
        {"a crash on one of ggml's workers while another model's call runs on another thread",
         segfault_on_a_worker_while_another_model_runs, crash_line(SIGSEGV, tiny)},
        {"a crash on a thread of its own while two models' calls run", segfault_on_a_thread_of_its_own_while_two_models_run,
         crash_line(SIGSEGV, "other or the model tiny (/models/tiny.gguf)")},
        {"llama.cpp multiplying by an i32 matrix", llama_cpp_crash_in_a_call,
         crash_line(SIGSEGV, "tiny-i32 (" + g_unmultipliable.string() + ")")},
        {"a segmentation fault outside any model's call", segfault_outside_a_call, std::nullopt, SIGSEGV},
        {"a bus error sent outside any model's call", bus_error_outside_a_call, std::nullopt, SIGBUS},
        {"a crash on one of ggml's workers outside any call, while another model's call runs",
         segfault_on_a_worker_outside_a_call_while_another_model_runs, std::nullopt, SIGSEGV},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const Ending e = run_under_net(row.body);
        if (row.line) {
            EXPECT_TRUE(e.exited) << "signal " << e.signal << "\n" << e.err;
            EXPECT_EQ(e.status, 1) << e.err;
            EXPECT_EQ(e.err, *row.line + "\n");
            continue;
        }
#if defined(__SANITIZE_ADDRESS__)  // the sanitizer's own handler reports it
        EXPECT_NE(e.err.find("AddressSanitizer"), std::string::npos) << e.err;
#else
        EXPECT_FALSE(e.exited) << e.status << "\n" << e.err;
        EXPECT_EQ(e.signal, row.signal) << e.err;
        EXPECT_EQ(e.err, "");
#endif
    }
}

// A child forked during a model's call (a bounded trial, the template
// worker) crashes as usual: its parent reads the signal.
void child_crashing_in_a_call() {
    const ModelNote note("tiny");
    const pid_t child = ::fork();
    if (child == 0) write_nowhere();
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
    }
    ::_exit(WIFSIGNALED(status) && WTERMSIG(status) == SIGSEGV ? 7 : 8);
}

TEST(FaultNet, AChildForkedDuringAModelsCallCrashesAsUsual) {
    const Ending e = run_under_net(child_crashing_in_a_call);
    EXPECT_TRUE(e.exited) << "signal " << e.signal << "\n" << e.err;
#if !defined(__SANITIZE_ADDRESS__)  // the sanitizer's own handler reports the child's fault
    EXPECT_EQ(e.status, 7) << e.err;
    EXPECT_EQ(e.err, "");
#endif
}

}  // namespace
}  // namespace velkor::sorvane
