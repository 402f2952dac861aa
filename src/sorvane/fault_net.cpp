#include "sorvane/fault_net.hpp"

#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <iterator>
#include <cstdio>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <ggml.h>

#include "types/thread_start.hpp"

namespace velkor::sorvane {
namespace {

// ---------------------------------------------------------------- the notes

// Model names, never freed: a note or the failing thread may read one at any
// moment, so a name stays valid once it was handed out.
struct Names {
    std::mutex mutex;
    std::unordered_map<std::string, const std::string*> by_id;
    std::unordered_map<const llama_model*, std::string> id_of_model;
    std::vector<std::unique_ptr<const std::string>> kept;

    // The name of a model id, kept from now on. The caller holds the mutex.
    const std::string* name_of(std::string_view model_id) {
        auto& slot = by_id[std::string(model_id)];
        if (slot == nullptr) slot = keep(model_id);
        return slot;
    }

    const std::string* keep(std::string_view text) {
        kept.push_back(std::make_unique<const std::string>(text));
        return kept.back().get();
    }
};

Names& names() {
    static Names* n = new Names;  // never destroyed: read until the process ends
    return *n;
}

thread_local const std::string* t_note = nullptr;
std::atomic<FaultPrelude> g_prelude{nullptr};

// The calls running now, process-wide: each thread that runs a model's calls
// holds a seat, and its seat names the call it runs (the innermost note, so a
// drafter's call within its target's names the drafter, and the target again
// once the drafter's call is over), or nothing between calls. A thread that
// found every seat taken runs its calls unseen by other threads.
constexpr std::size_t kSeats = 64;
std::atomic<const std::string*> g_seats[kSeats];
std::atomic<bool> g_seat_taken[kSeats];

thread_local std::size_t t_seat = kSeats;  // kSeats: none

class Seat {
public:
    Seat() {
        for (std::size_t i = 0; i < kSeats; ++i) {
            if (!g_seat_taken[i].exchange(true)) {
                t_seat = i;
                return;
            }
        }
    }
    ~Seat() {
        if (t_seat == kSeats) return;
        g_seats[t_seat].store(nullptr);
        g_seat_taken[t_seat].store(false);
        t_seat = kSeats;
    }
    Seat(const Seat&) = delete;
    Seat& operator=(const Seat&) = delete;

    void hold(const std::string* note) const {
        if (t_seat != kSeats) g_seats[t_seat].store(note);
    }
};

// A thread of an OpenMP parallel region, which ggml computes a graph on,
// carries the note of the thread that started the region while it runs the
// region's work: ggml's workers run the call of the thread that waits for
// them, whatever runs elsewhere at the time.
struct RegionTag {
    bool inside = false;
    const std::string* note = nullptr;
};
thread_local RegionTag t_region;

// Set on a thread while it starts a parallel region: the threads OpenMP
// starts then are the region's team.
thread_local bool t_starting_region = false;

std::atomic<ThreadFailure> g_thread_failure{nullptr};

// The note this thread's work runs under: its own, else its region's.
const std::string* own_note() { return t_note != nullptr || !t_region.inside ? t_note : t_region.note; }

// A parallel region's work, run under the note of the thread that started it.
struct Region {
    void (*fn)(void*);
    void* data;
    const std::string* note;
};

void run_region(void* region) {
    t_starting_region = false;  // the team is there
    const auto* r = static_cast<const Region*>(region);
    const RegionTag outer = t_region;
    t_region = {true, r->note};
    r->fn(r->data);
    t_region = outer;
}

// The models a failure on this thread is blamed on: the call this thread
// runs, or the call of the thread whose parallel region it works in; on any
// other thread (one of llama.cpp's own) the calls running now, which is one
// model unless calls of several run at once (then all of them, in the order
// of their names). Nothing outside a model's call. Safe in a signal handler.
struct Blame {
    const std::string* models[kSeats] = {};
    std::size_t count = 0;

    void add(const std::string* model) {
        if (model == nullptr || count == kSeats) return;
        std::size_t at = 0;
        while (at < count && *models[at] < *model) ++at;
        if (at < count && *models[at] == *model) return;
        for (std::size_t i = count; i > at; --i) models[i] = models[i - 1];
        models[at] = model;
        ++count;
    }
};

Blame failing_models() {
    Blame blame;
    if (t_note != nullptr) {
        blame.add(t_note);
    } else if (t_region.inside) {
        blame.add(t_region.note);
    } else {
        for (const auto& seat : g_seats) blame.add(seat.load());
    }
    return blame;
}

constexpr std::string_view kOrTheModel = " or the model ";

std::string current_model() {
    const Blame blame = failing_models();
    std::string text;
    for (std::size_t i = 0; i < blame.count; ++i) {
        if (i > 0) text += kOrTheModel;
        text += *blame.models[i];
    }
    return text;
}

// Room for a signal handler on each thread that runs a model's calls, so
// that a stack overflow there is reported too. A thread that has one already
// (a sanitizer's) keeps it.
class SignalStack {
public:
    SignalStack() {
        stack_t current{};
        if (::sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE) == 0) return;
        const long page = ::sysconf(_SC_PAGESIZE);
        const long least = ::sysconf(_SC_SIGSTKSZ);
        size_ = static_cast<std::size_t>(std::max<long>(least, 64 * 1024));
        guard_ = static_cast<std::size_t>(page > 0 ? page : 4096);
        void* base = ::mmap(nullptr, size_ + guard_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK,
                            -1, 0);
        if (base == MAP_FAILED) return;
        (void)::mprotect(base, guard_, PROT_NONE);  // an overflow of the handler's own stack stops there
        stack_t own{};
        own.ss_sp = static_cast<char*>(base) + guard_;
        own.ss_size = size_;
        if (::sigaltstack(&own, nullptr) != 0) {
            ::munmap(base, size_ + guard_);
            return;
        }
        base_ = base;
    }
    ~SignalStack() {
        if (base_ == nullptr) return;
        stack_t off{};
        off.ss_flags = SS_DISABLE;
        (void)::sigaltstack(&off, nullptr);
        ::munmap(base_, size_ + guard_);
    }
    SignalStack(const SignalStack&) = delete;
    SignalStack& operator=(const SignalStack&) = delete;

private:
    void* base_ = nullptr;
    std::size_t size_ = 0;
    std::size_t guard_ = 0;
};

// What a thread that runs model calls keeps: its signal stack and its seat.
struct CallerThread {
    SignalStack stack;
    Seat seat;
};

const CallerThread& caller_thread() {
    thread_local const CallerThread caller;
    return caller;
}

// ---------------------------------------------------------------- the line

std::string one_line(std::string_view text) {
    std::string out;
    for (const char c : text) out += c == '\n' || c == '\r' ? ' ' : c;
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

// ggml's "{path}:{line}: {what}" as "{what} ({file}:{line})".
std::string check_text(std::string_view message) {
    const std::string text = one_line(message);
    const std::size_t sep = text.find(": ");
    if (sep == std::string::npos) return text;
    std::string where = text.substr(0, sep);
    const std::size_t colon = where.rfind(':');
    if (colon == std::string::npos || colon + 1 == where.size() ||
        where.find_first_not_of("0123456789", colon + 1) != std::string::npos) {
        return text;  // not a place in a source file
    }
    if (const std::size_t slash = where.rfind('/'); slash != std::string::npos) where.erase(0, slash + 1);
    return text.substr(sep + 2) + " (" + where + ")";
}

constexpr std::string_view kCrashPrefix = "Error: llama.cpp crashed on ";
constexpr std::string_view kWhileRunning = " while running the model ";
constexpr std::string_view kLikelyCause =
    ". The model file is the likely cause: it is damaged, or it asks for something this build of llama.cpp "
    "cannot do.";

// One thread reports; another that fails meanwhile waits for the end.
std::atomic_flag g_reporting = ATOMIC_FLAG_INIT;

void begin_report() {
    if (g_reporting.test_and_set()) {
        for (;;) ::pause();
    }
    if (const FaultPrelude prelude = g_prelude.load()) prelude();
}

void write_all(const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(STDERR_FILENO, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

void write_all(std::string_view text) { write_all(text.data(), text.size()); }

// Writes the line and ends the process.
[[noreturn]] void end_with(const std::string& line) {
    begin_report();
    // What the program wrote before goes first, unless another thread holds
    // the stream (it may be stuck writing).
    if (::ftrylockfile(stdout) == 0) {
        std::fflush(stdout);
        ::funlockfile(stdout);
    }
    write_all(line + "\n");
    ::_exit(1);
}

void on_failed_check(const char* message) {
    end_with(failed_check_line(message != nullptr ? message : "", current_model()));
}

void on_terminate() {
    std::string what = "std::terminate was called with no exception";
    if (const std::exception_ptr e = std::current_exception()) {
        try {
            std::rethrow_exception(e);
        } catch (const std::exception& x) {
            what = x.what();
        } catch (...) {
            what = "an exception of an unknown type";
        }
    }
    end_with(uncaught_exception_line(what, current_model()));
}

// ---------------------------------------------------------------- crashes

constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL};
struct sigaction g_previous[std::size(kCrashSignals)];

std::string_view crash_name(int sig) {
    switch (sig) {
        case SIGSEGV: return "SIGSEGV (an invalid memory access)";
        case SIGBUS: return "SIGBUS (a bus error)";
        case SIGFPE: return "SIGFPE (an arithmetic fault)";
        case SIGILL: return "SIGILL (an illegal instruction)";
        default: return "a fatal signal";
    }
}

// A model's name on one line, a piece at a time.
void write_name(const std::string& model) {
    char piece[128];
    std::size_t used = 0;
    for (const char c : model) {
        piece[used++] = c == '\n' || c == '\r' ? ' ' : c;
        if (used == sizeof piece) {
            write_all(piece, used);
            used = 0;
        }
    }
    write_all(piece, used);
}

// The same line as crash_line, written with nothing but write(2): the pieces
// are constants and the models' names, which are never freed.
void write_crash_line(int sig, const Blame& blame) {
    write_all(kCrashPrefix);
    write_all(crash_name(sig));
    write_all(kWhileRunning);
    for (std::size_t i = 0; i < blame.count; ++i) {
        if (i > 0) write_all(kOrTheModel);
        write_name(*blame.models[i]);
    }
    write_all(kLikelyCause);
    write_all("\n");
}

void on_crash(int sig, siginfo_t* info, void* /*context*/) {
    const int saved_errno = errno;
    if (const Blame blame = failing_models(); blame.count > 0) {
        begin_report();
        write_crash_line(sig, blame);
        ::_exit(1);
    }
    // Outside a model's call the net steps aside: the signal gets the
    // handling it had before. A fault comes back when the instruction runs
    // again; a signal that was sent is sent again.
    for (std::size_t i = 0; i < std::size(kCrashSignals); ++i) {
        if (kCrashSignals[i] == sig) (void)::sigaction(sig, &g_previous[i], nullptr);
    }
    if (info == nullptr || info->si_code <= 0) (void)::raise(sig);
    errno = saved_errno;
}

// A child forked from the program (a bounded trial, the template worker)
// crashes as it would without the net: its parent reads the signal. The
// parent's other threads are not in the child, nor are their calls.
void restore_in_child() {
    for (std::size_t i = 0; i < std::size(kCrashSignals); ++i) {
        (void)::sigaction(kCrashSignals[i], &g_previous[i], nullptr);
    }
    for (std::size_t i = 0; i < kSeats; ++i) {
        if (i == t_seat) continue;
        g_seats[i].store(nullptr);
        g_seat_taken[i].store(false);
    }
}

void install_crash_handlers() {
    struct sigaction action {};
    action.sa_sigaction = on_crash;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    ::sigemptyset(&action.sa_mask);
    for (std::size_t i = 0; i < std::size(kCrashSignals); ++i) {
        (void)::sigaction(kCrashSignals[i], &action, &g_previous[i]);
    }
    (void)::pthread_atfork(nullptr, nullptr, restore_in_child);
}

// Makes `name` the note of this thread's calls from now on.
void set_note(const std::string* name) {
    t_note = name;
    caller_thread().seat.hold(own_note());
}

}  // namespace

void install_fault_net() {
    static std::once_flag once;
    std::call_once(once, [] {
        (void)names();
        ggml_set_abort_callback(on_failed_check);
        std::set_terminate(on_terminate);
        install_crash_handlers();
        (void)caller_thread();
    });
}

ModelNote::ModelNote(std::string_view model_id) : previous_(t_note) {
    Names& n = names();
    const std::string* name = nullptr;
    {
        std::lock_guard lock(n.mutex);
        name = n.name_of(model_id);
    }
    set_note(name);
}

ModelNote::ModelNote(const llama_model* model) : previous_(t_note) {
    Names& n = names();
    const std::string* name = previous_;
    {
        std::lock_guard lock(n.mutex);
        if (const auto it = n.id_of_model.find(model); it != n.id_of_model.end()) name = n.name_of(it->second);
    }
    set_note(name);
}

ModelNote::~ModelNote() { set_note(previous_); }

void describe_model(std::string_view model_id, std::string_view description) {
    Names& n = names();
    std::lock_guard lock(n.mutex);
    n.by_id[std::string(model_id)] = n.keep(description);
}

void name_model_handle(const llama_model* model, std::string_view model_id) {
    Names& n = names();
    std::lock_guard lock(n.mutex);
    n.id_of_model.insert_or_assign(model, std::string(model_id));
}

std::optional<std::string> model_handle_id(const llama_model* model) {
    Names& n = names();
    std::lock_guard lock(n.mutex);
    const auto it = n.id_of_model.find(model);
    if (it == n.id_of_model.end()) return std::nullopt;
    return it->second;
}

std::string failed_check_line(std::string_view message, std::string_view model) {
    const std::string check = check_text(message);
    if (model.empty()) return "Error: llama.cpp stopped on a failed check: " + check;
    return "Error: llama.cpp stopped on a failed check while running the model " + one_line(model) + ": " + check +
           std::string(kLikelyCause);
}

std::string crash_line(int signal, std::string_view model) {
    return std::string(kCrashPrefix) + std::string(crash_name(signal)) + std::string(kWhileRunning) +
           one_line(model) + std::string(kLikelyCause);
}

std::string uncaught_exception_line(std::string_view what, std::string_view model) {
    if (model.empty()) return "Error: an exception that nothing caught ended the program: " + one_line(what);
    return "Error: an exception that nothing caught ended the program while running the model " + one_line(model) +
           ": " + one_line(what) + std::string(kLikelyCause);
}

void set_fault_prelude(FaultPrelude prelude) { g_prelude.store(prelude); }

void set_thread_failure(ThreadFailure handler) { g_thread_failure.store(handler); }

}  // namespace velkor::sorvane

// ---------------------------------------------------------------- ggml's workers

// The link sends every call of libgomp's GOMP_parallel (what the compiler
// makes of "#pragma omp parallel", ggml's graph computation among them) here
// instead (see this folder's CMakeLists.txt): the region's threads carry the
// note of the thread that starts it while they run its work.
extern "C" void __real_GOMP_parallel(void (*fn)(void*), void* data, unsigned num_threads, unsigned flags);

extern "C" void __wrap_GOMP_parallel(void (*fn)(void*), void* data, unsigned num_threads, unsigned flags) {
    velkor::sorvane::Region region{fn, data, velkor::sorvane::own_note()};
    velkor::sorvane::t_starting_region = true;
    __real_GOMP_parallel(velkor::sorvane::run_region, &region, num_threads, flags);
    velkor::sorvane::t_starting_region = false;
}

// libgomp ends the process when it cannot start the threads of a region's
// team, with a line of its own ("libgomp: Thread creation failed"). The link
// sends pthread_create here too (see this folder's CMakeLists.txt): a thread
// of a team that cannot be started ends the program with the line of any
// thread that cannot start, before libgomp would. Every other caller gets
// the error as pthread_create gives it.
extern "C" int __real_pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*start)(void*),
                                     void* arg);

extern "C" int __wrap_pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*start)(void*),
                                     void* arg) {
    const int error = __real_pthread_create(thread, attr, start, arg);
    if (error != 0 && velkor::sorvane::t_starting_region) {
        if (const auto handler = velkor::sorvane::g_thread_failure.load()) handler(error);
        velkor::sorvane::end_with("Error: " + velkor::types::thread_start_failure(error));
    }
    return error;
}
