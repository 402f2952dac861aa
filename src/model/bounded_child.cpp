#include "model/bounded_child.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <limits>
#include <mutex>
#include <new>
#include <optional>
#include <thread>

#include <fmt/format.h>
#include <llama.h>

#include "sorvane/fault_net.hpp"
#include "sorvane/library_log.hpp"
#include "sorvane/llama_util.hpp"
#include "types/thread_start.hpp"

extern "C" char** environ;

namespace velkor::model::bounded {

std::uint8_t Decoder::byte() {
    need(1);
    return static_cast<std::uint8_t>(in_[at_++]);
}

std::uint64_t Decoder::u64() {
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v |= std::uint64_t{byte()} << (8 * i);
    return v;
}

std::string Decoder::text() {
    const std::uint64_t n = u64();
    need(n);
    std::string v(in_.substr(at_, n));
    at_ += n;
    return v;
}

std::vector<std::string> Decoder::texts() {
    std::vector<std::string> v(count());
    for (auto& t : v) t = text();
    return v;
}

std::size_t Decoder::count() {
    const std::uint64_t n = u64();
    need(n);
    return n;
}

void Decoder::need(std::uint64_t n) const {
    if (n > in_.size() - at_) throw Failure("the child process sent a short record");
}

namespace {

// A record as it goes through a channel: its tag, its length and its bytes.
std::string record_bytes(Tag tag, std::string_view payload) {
    Encoder e;
    e.byte(static_cast<std::uint8_t>(tag));
    e.text(payload);
    return e.take();
}

// ---------------------------------------------------------------- the child

int g_child_pipe = -1;
// Held while a record goes out, so that records of several threads never
// mix; recursive, for an allocation that fails while a record is being made
// sends its own record first.
std::recursive_mutex g_send;

// Writes everything or ends the child: the parent stopped listening.
void write_all(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(g_child_pipe, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) ::_exit(3);
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

void send_line(Tag tag, ggml_log_level level, const char* text) {
    if (text == nullptr) return;
    std::string payload(1, static_cast<char>(level));
    payload += text;
    send_record(tag, payload);
}

void forward_library_line(ggml_log_level level, const char* text, void* /*user*/) {
    send_line(kLibraryLine, level, text);
}
void forward_llama_line(ggml_log_level level, const char* text, void* /*user*/) {
    send_line(kLlamaLine, level, text);
}

// Set when an allocation failed in the child since the work began: the work
// then ran out of its memory, whatever error a library made of that.
bool g_out_of_memory = false;
// Whether this work's kPastMemory record has gone out.
bool g_past_memory_sent = false;

// Tells the parent once per work, at once, that an allocation failed: a
// library that catches the failure and then crashes on what it did not get
// leaves no later chance to say so. The record is written from bytes made
// beforehand, for nothing may be allocated here.
void note_out_of_memory() {
    g_out_of_memory = true;
    if (g_past_memory_sent || g_child_pipe < 0) return;
    g_past_memory_sent = true;
    static constexpr char kRecord[9] = {static_cast<char>(kPastMemory)};  // the tag, and a length of 0
    const std::lock_guard lock(g_send);
    write_all(std::string_view(kRecord, sizeof kRecord));
}

void on_out_of_memory() {
    note_out_of_memory();
    throw std::bad_alloc();
}

// A failed check of llama.cpp ends the child as an abort, the way the parent
// reads it: the message goes to the log records (not to the terminal, nor
// through the parent's own report of such a check), and no debugger is
// attached.
//
// ggml's own allocations end in such a check when malloc gives nothing
// (ggml_init's, ggml_malloc's), which a limit on memory makes it do, leaving
// ENOMEM: that check is the limit's doing, and the parent hears so first.
void on_child_abort(const char* message) {
    if (errno == ENOMEM) note_out_of_memory();
    send_line(kLlamaLine, GGML_LOG_LEVEL_ERROR, message);
}

// A thread of the work's computation that cannot be started: a limit of the
// machine (ulimit -u), not the work's fault. The parent hears so, and the
// child ends.
[[noreturn]] void on_no_thread(int error) {
    send_record(kNoThread, types::thread_start_failure(error));
    ::_exit(1);
}
[[noreturn]] void on_child_terminate() { std::abort(); }


// What every child sets up first: Ctrl-C and the like end it at once (the
// parent decides what they mean), it never dumps core, it may add no more
// than its share of address space (or of private memory), and llama.cpp's
// log lines go to the parent.
void enter_bounds([[maybe_unused]] const Limits& limits) {
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGXCPU, SIGPIPE}) ::signal(sig, SIG_DFL);
    const rlimit core{0, 0};
    ::setrlimit(RLIMIT_CORE, &core);
#if !defined(__SANITIZE_ADDRESS__)
    // The address sanitizer reserves its shadow memory up front and runs
    // under neither limit. RLIMIT_DATA counts private writable mappings and
    // the heap (Linux 4.7 on), and no mapping of a file that is read-only or
    // shared; /proc/self/statm's data figure holds those and the stack.
    const int resource = limits.private_memory ? RLIMIT_DATA : RLIMIT_AS;
    if (const rlim_t now = statm_bytes(limits.private_memory ? 5 : 0); now != 0) {
        const rlimit memory{now + limits.memory_bytes, now + limits.memory_bytes};
        ::setrlimit(resource, &memory);
    }
#endif
    llama_log_set(forward_llama_line, nullptr);
    if (sorvane::common_log_sink() != nullptr) sorvane::set_common_log_sink(forward_library_line);
    ggml_set_abort_callback(on_child_abort);
    sorvane::set_thread_failure(on_no_thread);
    std::set_terminate(on_child_terminate);
    std::set_new_handler(on_out_of_memory);
}

}  // namespace

bool allocation_failed() { return g_out_of_memory; }

void silence_output() {
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null >= 0) {
        ::dup2(null, STDOUT_FILENO);
        ::dup2(null, STDERR_FILENO);
        ::close(null);
    }
}

namespace {

// A one-shot child also has its CPU limit for its whole life, and ends with
// the thread that forked it.
void enter_child(int pipe, pid_t parent, const Limits& limits) {
    g_child_pipe = pipe;
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(3);
    const rlimit cpu{limits.cpu_seconds, limits.cpu_seconds + 1};
    ::setrlimit(RLIMIT_CPU, &cpu);
    enter_bounds(limits);
}

// Runs `work`, then sends its result under `tag`, or its exception as a
// kFailure record. Returns whether it gave a result.
bool run_work(const std::function<std::string()>& work, Tag tag, const Names& names) {
    g_out_of_memory = false;
    g_past_memory_sent = false;
    std::string failure;
    try {
        const std::string result = work();
        // An allocation failed on the way, whatever the work made of that
        // (a library that gave up on what it was making, and said so): the
        // result may be the limit's doing. The parent heard so when it
        // failed (a bad_alloc thrown by the work itself says so here).
        if (g_out_of_memory) note_out_of_memory();
        send_record(tag, result);
        return true;
    } catch (const std::bad_alloc&) {
        g_out_of_memory = true;
    } catch (const std::exception& e) {
        failure = e.what();
    } catch (...) {
        failure = "unknown error";
    }
    if (g_out_of_memory) {
        note_out_of_memory();
        failure = fmt::format("{} needed more memory than it may have", names.subject);
    }
    send_record(kFailure, failure);
    return false;
}

// ---------------------------------------------------------------- the worker child

// RLIMIT_CPU counts the whole life of the process: the next step may use
// `seconds` from now (rounded up to the next whole second of what it used).
void limit_cpu_from_now(rlim_t seconds) {
    rusage use{};
    ::getrusage(RUSAGE_SELF, &use);
    // User and system time are summed before rounding: each alone rounded
    // down can lose most of a second, and a step then gets far less than it may.
    const auto micros = static_cast<rlim_t>(use.ru_utime.tv_sec + use.ru_stime.tv_sec) * 1'000'000 +
                        static_cast<rlim_t>(use.ru_utime.tv_usec + use.ru_stime.tv_usec);
    const rlim_t used = micros / 1'000'000 + 1;
    rlimit cpu{};
    ::getrlimit(RLIMIT_CPU, &cpu);
    cpu.rlim_cur = used + seconds;
    if (cpu.rlim_max != RLIM_INFINITY && cpu.rlim_cur > cpu.rlim_max) cpu.rlim_cur = cpu.rlim_max;
    ::setrlimit(RLIMIT_CPU, &cpu);
}

void close_from(unsigned first, unsigned last) {
    if (first > last) return;
    if (::close_range(first, last, 0) == 0) return;
    // A kernel without close_range: the open descriptors as the kernel lists them.
    std::vector<int> open;
    if (DIR* dir = ::opendir("/proc/self/fd")) {
        while (const dirent* e = ::readdir(dir)) {
            const long fd = std::strtol(e->d_name, nullptr, 10);
            if (e->d_name[0] >= '0' && e->d_name[0] <= '9' && fd != ::dirfd(dir) &&
                static_cast<unsigned long>(fd) >= first && static_cast<unsigned long>(fd) <= last) {
                open.push_back(static_cast<int>(fd));
            }
        }
        ::closedir(dir);
    }
    for (const int fd : open) ::close(fd);
}

// The worker holds its channel and standard error, nothing else of the
// parent's: a worker forked later must not keep an earlier one's channel
// open, nor one of them the parent's files, sockets or terminal. Returns the
// channel's descriptor.
int keep_only(int channel) {
    const int given = channel;
    if (channel <= 2) {
        channel = ::fcntl(channel, F_DUPFD, 3);
        if (channel < 0) ::_exit(3);
    }
    close_from(3, static_cast<unsigned>(channel) - 1);
    close_from(static_cast<unsigned>(channel) + 1, ~0U);
    const int null = ::open("/dev/null", O_RDWR);
    if (null >= 0) {
        ::dup2(null, 0);
        ::dup2(null, 1);
        if (given == 2) ::dup2(null, 2);  // not the channel's old place
        if (null > 2) ::close(null);
    }
    return channel;
}

// The worker ends as soon as the parent is gone (its end of the channel
// closes), even in the middle of a step.
void watch_parent(int channel) {
    try {
        std::thread([channel] {
            pollfd p{channel, POLLRDHUP, 0};
            for (;;) {
                if (::poll(&p, 1, -1) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0) ::_exit(0);
            }
        }).detach();
    } catch (const std::exception&) {
        // Without the watch an idle worker still ends on the end of its channel.
    }
}

bool read_exact(int fd, char* out, std::size_t n) {
    while (n > 0) {
        const ssize_t got = ::read(fd, out, n);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        out += got;
        n -= static_cast<std::size_t>(got);
    }
    return true;
}

// The CPUs the worker may run on. The parent hands each request over on its
// own CPU (Worker::request); once it has the request, the worker may run
// anywhere again, so a long render can move where there is room.
cpu_set_t g_cpus;
bool g_cpus_known = false;

void remember_cpus() { g_cpus_known = ::sched_getaffinity(0, sizeof g_cpus, &g_cpus) == 0; }

void widen_cpus() {
    if (g_cpus_known) ::sched_setaffinity(0, sizeof g_cpus, &g_cpus);
}

// The next request; nothing when the parent closed the channel.
std::optional<std::string> next_request(int channel) {
    char head[9];
    if (!read_exact(channel, head, sizeof head)) return std::nullopt;
    Decoder d(std::string_view(head, sizeof head));
    if (d.byte() != static_cast<std::uint8_t>(kRequest)) ::_exit(3);
    std::string payload(d.u64(), '\0');
    if (!read_exact(channel, payload.data(), payload.size())) return std::nullopt;
    return payload;
}

// The worker's life: in its own session (the terminal's Ctrl-C is the
// parent's to judge), not tied to the thread that forked it.
[[noreturn]] void serve_requests(int channel, const Limits& limits, const Names& names, const Worker::SetUp& set_up,
                                 const Worker::Serve& serve) {
    ::setsid();
    channel = keep_only(channel);
    g_child_pipe = channel;
    sigset_t none;
    sigemptyset(&none);
    ::pthread_sigmask(SIG_SETMASK, &none, nullptr);
    watch_parent(channel);
    enter_bounds(limits);
    remember_cpus();
    limit_cpu_from_now(limits.cpu_seconds);
    if (!run_work([&] { set_up(); return std::string(); }, kSetUp, names)) ::_exit(0);
    for (;;) {
        const auto request = next_request(channel);
        if (!request) ::_exit(0);
        widen_cpus();
        limit_cpu_from_now(limits.cpu_seconds);
        if (!run_work([&] { return serve(*request); }, kResult, names)) ::_exit(0);
    }
}

// ---------------------------------------------------------------- the parent

std::vector<Record> split_records(std::string_view bytes) {
    std::vector<Record> out;
    Decoder d(bytes);
    while (!d.done()) {
        try {
            const auto tag = static_cast<Tag>(d.byte());
            out.push_back({tag, d.text()});
        } catch (const Failure&) {
            break;  // a record cut short by the child's end
        }
    }
    return out;
}

// The CPU time used, in clock ticks, as the stat file at `path` gives it
// (after the name in parentheses: the state, ten fields, then utime and
// stime); -1 when unknown.
long long stat_ticks(const char* path) {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    char buf[512] = {};
    const ssize_t n = ::read(fd, buf, sizeof buf - 1);
    ::close(fd);
    if (n <= 0) return -1;
    const char* c = std::strrchr(buf, ')');
    if (c == nullptr) return -1;
    long long fields[13] = {};
    int i = 0;
    for (++c; *c != '\0' && i < 13; ++i) {
        while (*c == ' ') ++c;
        for (; *c >= '0' && *c <= '9'; ++c) fields[i] = fields[i] * 10 + (*c - '0');
        while (*c != ' ' && *c != '\0') ++c;
    }
    return i == 13 ? fields[11] + fields[12] : -1;
}

// The CPU time the child's own thread (the one that runs the work, not a
// helper thread of its own) has used, in clock ticks; -1 when unknown.
long long thread_ticks(pid_t pid) {
    char path[48];
    std::snprintf(path, sizeof path, "/proc/%d/task/%d/stat", static_cast<int>(pid), static_cast<int>(pid));
    return stat_ticks(path);
}

// The CPU time all the child's threads have used, in clock ticks; -1 when
// unknown.
long long process_ticks(pid_t pid) {
    char path[32];
    std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
    return stat_ticks(path);
}

// What the parent watches while a child works: the caller's cancel, the
// clock limit (held, when the limits say so, to a child that stopped getting
// CPU time) and, when the limits ask for it, CPU time that stands still.
class Watch {
public:
    using Clock = std::chrono::steady_clock;

    Watch(pid_t pid, const Limits& limits, const Names& names, const Slow* slow = nullptr)
        : pid_(pid), limits_(limits), names_(names), slow_(slow != nullptr && *slow ? slow : nullptr),
          start_(Clock::now()), deadline_(start_ + limits.clock), outer_(start_ + limits.outer_clock),
          sampled_(start_), moved_(start_), progress_sampled_(start_), progressed_(start_) {}

    // Whether the child is to be ended now; `run` then says why.
    bool stop(const Cancel& cancel, ChildRun& run) {
        const auto now = Clock::now();
        if (cancel()) {
            run.stop_reason = "interrupted";
        } else if (past_clock(now, run)) {
            run.bound = Bound::Clock;
        } else if (stalled(now)) {
            run.bound = Bound::Stall;
            run.stop_reason = fmt::format("{} stopped making progress", names_.step);
        } else {
            note_if_slow(now);
            return false;
        }
        run.stopped = true;
        return true;
    }

private:
    // Whether the child's CPU time is watched for progress: it may outlive
    // its clock limit, or be noted as slow.
    bool watches_progress() const { return outer_clock() > limits_.clock || slow_ != nullptr; }
    std::chrono::seconds outer_clock() const { return std::max(limits_.outer_clock, limits_.clock); }

    bool past_clock(Clock::time_point now, ChildRun& run) {
        if (now < deadline_) return false;
        std::chrono::seconds limit = limits_.clock;
        if (outer_clock() > limits_.clock) {
            if (now >= outer_) {
                limit = outer_clock();
            } else if (getting_cpu_time(now)) {
                return false;
            }
        }
        run.stop_reason = fmt::format("{} went past its time limit of {} s", names_.step, limit.count());
        return true;
    }

    // Whether the child's threads got CPU time within the last
    // `limits.running`. Its CPU time is read a few times a second from the
    // start, so that at its clock limit the recent past is known; a child
    // whose CPU time cannot be read gets none.
    bool getting_cpu_time(Clock::time_point now) {
        sample_progress(now);
        return progress_ticks_ >= 0 && now - progressed_ < limits_.running;
    }

    void sample_progress(Clock::time_point now) {
        if (!watches_progress() || now - progress_sampled_ < std::chrono::milliseconds(250)) return;
        progress_sampled_ = now;
        const long long t = process_ticks(pid_);
        if (t < 0) return;
        if (progress_ticks_ >= 0 && t > progress_ticks_) progressed_ = now;
        progress_ticks_ = t;
    }

    // Past `limits.slow_after`, a child that still gets CPU time, but less
    // than half of one processor's, is held up by a busy machine: the caller
    // hears so once.
    void note_if_slow(Clock::time_point now) {
        if (watches_progress()) sample_progress(now);
        if (slow_ == nullptr || noted_ || limits_.slow_after.count() <= 0 || now - start_ < limits_.slow_after ||
            !getting_cpu_time(now)) {
            return;
        }
        static const long kTicksPerSecond = ::sysconf(_SC_CLK_TCK);
        if (kTicksPerSecond <= 0) return;
        const auto clock = std::chrono::duration_cast<std::chrono::seconds>(now - start_);
        const double cpu = static_cast<double>(progress_ticks_) / static_cast<double>(kTicksPerSecond);
        if (cpu >= static_cast<double>(clock.count()) / 2) return;
        noted_ = true;
        (*slow_)(clock, cpu);
    }

    // The child's own thread's CPU time is read a few times a second, not
    // on every look: a short request never reads it.
    bool stalled(Clock::time_point now) {
        if (limits_.stall.count() <= 0) return false;
        if (now - sampled_ >= std::chrono::milliseconds(100)) {
            sampled_ = now;
            if (const long long t = thread_ticks(pid_); t < 0 || t != ticks_) {  // unknown counts as moving
                ticks_ = t;
                moved_ = now;
            }
        }
        return now - moved_ >= limits_.stall;
    }

    pid_t pid_;
    const Limits& limits_;
    const Names& names_;
    const Slow* slow_;
    Clock::time_point start_;
    Clock::time_point deadline_;
    Clock::time_point outer_;
    Clock::time_point sampled_;
    Clock::time_point moved_;
    long long ticks_ = -1;
    Clock::time_point progress_sampled_;
    Clock::time_point progressed_;
    long long progress_ticks_ = -1;
    bool noted_ = false;
};

// After the child's end: what it said of its CPU time, and the limits it
// met on its own side.
void settle(ChildRun& run) {
    for (const Record& r : run.records) {
        if (r.tag == kWorkTime) run.work_time = true;
    }
    if (run.bound != Bound::None || run.stopped) return;
    if (WIFSIGNALED(run.status) && WTERMSIG(run.status) == SIGXCPU) {
        run.bound = Bound::Cpu;
        return;
    }
    for (const Record& r : run.records) {
        if (r.tag == kPastMemory) run.bound = Bound::Memory;
        if (r.tag == kNoThread) run.bound = Bound::Threads;
    }
}

// For one request, the caller's thread and the worker share the CPU the
// caller runs on: the request wakes the worker there as the caller goes to
// sleep, and the answer wakes the caller there as the worker goes to sleep.
// Woken anywhere else, either would wait for an idle CPU to wake up first,
// or for one that the threads of a model's computation keep busy while they
// spin between steps; on one CPU the hand-over costs what a call does. The
// caller's own CPU set comes back when the request is done (the worker
// widens its own as soon as it has the request).
class SameCpu {
public:
    explicit SameCpu(pid_t worker) {
        const int cpu = ::sched_getcpu();
        if (cpu < 0 || cpu >= CPU_SETSIZE || ::sched_getaffinity(0, sizeof saved_, &saved_) != 0) return;
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(cpu, &one);
        if (::sched_setaffinity(worker, sizeof one, &one) != 0) return;
        pinned_ = ::sched_setaffinity(0, sizeof one, &one) == 0;
    }
    ~SameCpu() {
        if (pinned_) ::sched_setaffinity(0, sizeof saved_, &saved_);
    }
    SameCpu(const SameCpu&) = delete;
    SameCpu& operator=(const SameCpu&) = delete;

private:
    cpu_set_t saved_{};
    bool pinned_ = false;
};

[[noreturn]] void could_not_start(const Names& names, int error) {
    throw CouldNotStart(fmt::format("{} could not start: {}", names.step, std::strerror(error)));
}

// Forks a child that will talk over the channel `fds`; when the fork fails,
// both ends are closed and the failure thrown.
pid_t fork_over(int fds[2], const Names& names) {
    const pid_t pid = ::fork();
    if (pid < 0) {
        const int e = errno;
        ::close(fds[0]);
        ::close(fds[1]);
        could_not_start(names, e);
    }
    return pid;
}

void reap(pid_t pid, int& status) {
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

// Moves the whole records at the front of `bytes` to `out`. Returns whether
// one of them ends a request (a result or a failure).
bool take_records(std::string& bytes, std::vector<Record>& out) {
    bool answered = false;
    std::size_t at = 0;
    for (;;) {
        constexpr std::size_t kHead = 9;
        if (bytes.size() - at < kHead) break;
        Decoder head(std::string_view(bytes).substr(at, kHead));
        const auto tag = static_cast<Tag>(head.byte());
        const std::uint64_t n = head.u64();
        if (n > bytes.size() - at - kHead) break;
        out.push_back({tag, bytes.substr(at + kHead, n)});
        at += kHead + n;
        if (tag == kResult || tag == kFailure) {
            answered = true;
            break;
        }
    }
    bytes.erase(0, at);
    return answered;
}

// Reads the records of the child `pid` from `channel` (and closes it) until
// the child is gone: on its own, or killed for the cancel flag or a limit.
ChildRun watch_child(pid_t pid, int channel, const Limits& limits, const Names& names, const Cancel& cancel,
                     const Slow* slow = nullptr) {
    ChildRun run;
    std::string bytes;
    Watch watch(pid, limits, names, slow);
    char buf[1 << 16];
    for (;;) {
        if (watch.stop(cancel, run)) {
            ::kill(pid, SIGKILL);
            break;
        }
        pollfd p{channel, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;  // nothing yet, or a signal
        const ssize_t n = ::read(channel, buf, sizeof buf);
        if (n > 0) {
            bytes.append(buf, static_cast<std::size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            break;  // the child is gone
        }
    }
    ::close(channel);
    reap(pid, run.status);
    run.records = split_records(bytes);
    settle(run);
    return run;
}

// ---------------------------------------------------------------- entries

// `fd`, moved above standard input, output and error (where a process that
// closed one of them gets its next descriptor), so that the child of an
// entry finds its own where the program's standard streams are not. -1 when
// it cannot be moved (and it is closed).
int above_standard_streams(int fd) {
    if (fd < 0 || fd > 2) return fd;
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    ::close(fd);
    return moved;
}

// The child of an entry finds its name and its descriptors here: "NAME
// CHANNEL INPUT". The input holds the parent's pid, the memory limit and
// what it bounds, the subject's name and the argument.
constexpr const char* kEntryVariable = "VELKOR_BOUNDED_ENTRY";
// OpenMP's wait, as the child of an entry starts with it: a thread that
// waits for the others (ggml's at the end of every operation of a step)
// sleeps at once. OpenMP reads it when the image starts; GOMP_SPINCOUNT
// would override it, so the child has none.
constexpr std::string_view kWaitPolicy = "OMP_WAIT_POLICY";
constexpr std::string_view kPassive = "passive";
constexpr std::string_view kSpinCount = "GOMP_SPINCOUNT";

// Whether `item` ("NAME=VALUE") sets the variable `name`.
bool sets(std::string_view item, std::string_view name) {
    return item.size() > name.size() && item.substr(0, name.size()) == name && item[name.size()] == '=';
}

// Whether this image's threads wait as an entry's child wants them to.
bool waits_passively() {
    const char* policy = std::getenv(std::string(kWaitPolicy).c_str());
    return policy != nullptr && policy == kPassive && std::getenv(std::string(kSpinCount).c_str()) == nullptr;
}

// The name the parent gives the input's memory file.
constexpr const char* kInputName = "velkor-entry";

std::vector<const Entry*>& registered_entries() {
    static auto* entries = new std::vector<const Entry*>;
    return *entries;
}

bool read_input(int fd, std::string& out) {
    char buf[1 << 16];
    for (off_t at = 0;;) {
        const ssize_t n = ::pread(fd, buf, sizeof buf, at);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        out.append(buf, static_cast<std::size_t>(n));
        at += n;
    }
}

// Whether `fd` is open as an entry's parent opens the channel: the writing
// end of a pipe.
bool is_entry_channel(int fd) {
    struct stat st {};
    const int flags = ::fcntl(fd, F_GETFL);
    return fd > 2 && flags >= 0 && (flags & O_ACCMODE) == O_WRONLY && ::fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode);
}

// Whether `fd` is open as an entry's parent opens the input: its memory
// file, by the name it gives it. The parent starts the child through
// /proc/self/exe, so /proc is there to tell.
bool is_entry_input(int fd) {
    struct stat st {};
    if (fd <= 2 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    char link[32];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char target[64] = {};
    const ssize_t n = ::readlink(link, target, sizeof target - 1);
    char expected[64];
    std::snprintf(expected, sizeof expected, "/memfd:%s (deleted)", kInputName);
    return n >= 0 && std::string_view(target, static_cast<std::size_t>(n)) == expected;
}

// In a process started for an entry (the variable names a live hand-off: its
// two descriptors open as the parent opens them): runs the entry and ends,
// with status 3 when the hand-off fails from there on, for the program's
// own work is not what such a process was started for. Otherwise returns,
// and the program runs as it would: the variable unset, or empty, or a value
// that some environment carries by mistake, which is dropped so that what
// the program starts never sees it either.
void run_entry_if_asked() {
    const char* value = std::getenv(kEntryVariable);
    if (value == nullptr) return;
    const std::string text = value;
    ::unsetenv(kEntryVariable);  // not for what the entry may start
    char name[64] = {};
    int channel = -1;
    int input_fd = -1;
    int used = -1;
    if (std::sscanf(text.c_str(), "%63s %d %d%n", name, &channel, &input_fd, &used) != 3 ||
        static_cast<std::size_t>(used) != text.size() || channel == input_fd || !is_entry_channel(channel) ||
        !is_entry_input(input_fd))
        return;
    ::fcntl(channel, F_SETFD, FD_CLOEXEC);  // not for what the entry may start either
    ::fcntl(input_fd, F_SETFD, FD_CLOEXEC);
    const Entry* entry = nullptr;
    for (const Entry* e : registered_entries()) {
        if (std::strcmp(e->name, name) == 0) entry = e;
    }
    if (entry == nullptr) ::_exit(3);
    std::string input;
    const bool read = read_input(input_fd, input);
    ::close(input_fd);
    g_child_pipe = channel;
    if (!read) ::_exit(3);
    Limits limits;
    Names names;
    std::string argument;
    pid_t parent = 0;
    try {
        Decoder d(input);
        parent = static_cast<pid_t>(d.u64());
        limits.memory_bytes = static_cast<rlim_t>(d.u64());
        limits.private_memory = d.byte() != 0;
        names.subject = d.text();
        argument = d.text();
    } catch (const Failure&) {
        ::_exit(3);
    }
    if (::getppid() != parent) ::_exit(3);
    // The signal mask of the thread that forked it carries over the exec.
    sigset_t none;
    sigemptyset(&none);
    ::pthread_sigmask(SIG_SETMASK, &none, nullptr);
    // As in the parent (llama_backend): llama.cpp's constructors, then the
    // net under its checks, which the child's own handlers then replace.
    sorvane::run_llama_constructors();
    sorvane::install_fault_net();
    enter_bounds(limits);
    // The parent replays the helper library's lines when it has a sink.
    sorvane::set_common_log_sink(forward_library_line);
    if (waits_passively()) send_record(kWorkTime, {});
    run_work([&] { return entry->function(argument); }, kResult, names);
    ::_exit(0);
}

}  // namespace

bool read_text_start(const char* path, char* buf, std::size_t size) {
    if (size == 0) return false;
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    std::size_t got = 0;
    while (got < size - 1) {
        const ssize_t n = ::read(fd, buf + got, size - 1 - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    buf[got] = '\0';
    return got > 0;
}

std::uint64_t figure_after(const char* text, const char* key) {
    const std::size_t length = std::strlen(key);
    for (const char* at = text; (at = std::strstr(at, key)) != nullptr; at += length) {
        if (at != text && at[-1] != '\n') continue;
        const char* c = at + length;
        while (*c == ' ' || *c == '\t') ++c;
        std::uint64_t figure = 0;
        for (; *c >= '0' && *c <= '9'; ++c) {
            const auto digit = static_cast<std::uint64_t>(*c - '0');
            constexpr std::uint64_t kMost = std::numeric_limits<std::uint64_t>::max();
            if (figure > (kMost - digit) / 10) return kMost;
            figure = figure * 10 + digit;
        }
        return figure;
    }
    return 0;
}

std::size_t statm_bytes(int field) {
    char buf[128];
    if (!read_text_start("/proc/self/statm", buf, sizeof buf)) return 0;
    const char* c = buf;
    for (int skip = 0; skip < field; ++skip) {
        while (*c >= '0' && *c <= '9') ++c;
        while (*c == ' ') ++c;
    }
    std::size_t pages = 0;
    for (; *c >= '0' && *c <= '9'; ++c) pages = pages * 10 + static_cast<std::size_t>(*c - '0');
    return pages * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

Peaks peak_bytes() {
    char buf[4096];
    if (!read_text_start("/proc/self/status", buf, sizeof buf)) return {};
    return {static_cast<std::size_t>(figure_after(buf, "VmHWM:") * 1024),
            static_cast<std::size_t>(figure_after(buf, "VmPeak:") * 1024)};
}

void send_record(Tag tag, std::string_view payload) {
    // One write: the parent wakes once for a record, not for its head first.
    const std::lock_guard lock(g_send);
    constexpr std::size_t kSmall = 256;
    if (payload.size() <= kSmall) {
        char record[9 + kSmall];
        record[0] = static_cast<char>(tag);
        for (int i = 0; i < 8; ++i) record[1 + i] = static_cast<char>(static_cast<std::uint64_t>(payload.size()) >> (8 * i));
        if (!payload.empty()) std::memcpy(record + 9, payload.data(), payload.size());
        write_all(std::string_view(record, 9 + payload.size()));
        return;
    }
    write_all(record_bytes(tag, payload));
}

ChildRun run_in_child(const Limits& limits, const Names& names, const std::function<std::string()>& work,
                      const Cancel& cancel) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) could_not_start(names, errno);
    const pid_t parent = ::getpid();
    const pid_t pid = fork_over(fds, names);
    if (pid == 0) {
        ::close(fds[0]);
        enter_child(fds[1], parent, limits);
        run_work(work, kResult, names);
        ::_exit(0);
    }
    ::close(fds[1]);
    return watch_child(pid, fds[0], limits, names, cancel);
}

ChildRun run_in_child(const Limits& limits, const Names& names, const Entry& entry, std::string_view argument,
                      const Cancel& cancel, const Slow& slow) {
    // All that the child needs is made here: between the fork and the exec it
    // makes system calls only (the other threads' locks are held there too).
    const pid_t parent = ::getpid();
    Encoder e;
    e.u64(static_cast<std::uint64_t>(parent));
    e.u64(limits.memory_bytes);
    e.byte(limits.private_memory ? 1 : 0);
    e.text(names.subject);
    e.text(argument);
    const std::string input = e.take();
    const int input_fd = above_standard_streams(::memfd_create(kInputName, MFD_CLOEXEC));
    if (input_fd < 0) could_not_start(names, errno);
    for (std::size_t at = 0; at < input.size();) {
        const ssize_t n = ::pwrite(input_fd, input.data() + at, input.size() - at, static_cast<off_t>(at));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            const int error = n < 0 ? errno : EIO;
            ::close(input_fd);
            could_not_start(names, error);
        }
        at += static_cast<std::size_t>(n);
    }
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        const int error = errno;
        ::close(input_fd);
        could_not_start(names, error);
    }
    fds[0] = above_standard_streams(fds[0]);
    fds[1] = above_standard_streams(fds[1]);
    if (fds[0] < 0 || fds[1] < 0) {
        const int error = errno;
        for (const int fd : {input_fd, fds[0], fds[1]}) {
            if (fd >= 0) ::close(fd);
        }
        could_not_start(names, error);
    }
    const std::string variable = fmt::format("{}={} {} {}", kEntryVariable, entry.name, fds[1], input_fd);
    const std::string wait = fmt::format("{}={}", kWaitPolicy, kPassive);
    std::vector<char*> env;
    for (char** v = environ; v != nullptr && *v != nullptr; ++v) {
        const std::string_view item(*v);
        if (sets(item, kEntryVariable) || sets(item, kWaitPolicy) || sets(item, kSpinCount)) continue;
        env.push_back(*v);
    }
    env.push_back(const_cast<char*>(variable.c_str()));
    env.push_back(const_cast<char*>(wait.c_str()));
    env.push_back(nullptr);
    std::string name = fmt::format("velkor: {}", names.step);
    char* argv[] = {name.data(), nullptr};
    const rlimit cpu{limits.cpu_seconds, limits.cpu_seconds + 1};

    const pid_t pid = ::fork();
    if (pid < 0) {
        const int error = errno;
        ::close(input_fd);
        ::close(fds[0]);
        ::close(fds[1]);
        could_not_start(names, error);
    }
    if (pid == 0) {
        ::close(fds[0]);
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) ::_exit(3);
        ::setrlimit(RLIMIT_CPU, &cpu);  // counts the new image's start too
        if (::fcntl(fds[1], F_SETFD, 0) == 0 && ::fcntl(input_fd, F_SETFD, 0) == 0) {
            ::execve("/proc/self/exe", argv, env.data());
        }
        // This program's file cannot be executed again: the entry runs here.
        ::close(input_fd);
        enter_child(fds[1], parent, limits);
        run_work([&] { return entry.function(argument); }, kResult, names);
        ::_exit(0);
    }
    ::close(fds[1]);
    ::close(input_fd);
    return watch_child(pid, fds[0], limits, names, cancel, &slow);
}

Entry::Entry(const char* name, Function function) : name(name), function(function) {
    registered_entries().push_back(this);
}

Limits on_shared_machine(Limits limits) {
    constexpr rlim_t kShares = 30;
    const auto outer = std::chrono::seconds{static_cast<std::int64_t>(
        std::min<rlim_t>(limits.cpu_seconds, std::numeric_limits<std::int32_t>::max() / kShares) * kShares)};
    limits.outer_clock = std::max(limits.clock, outer);
    limits.running = std::chrono::seconds{30};
    limits.slow_after = std::chrono::seconds{60};
    return limits;
}

bool busy_ending(const ChildRun& run) {
    return (run.bound == Bound::Cpu && !run.work_time) || run.bound == Bound::Clock || run.bound == Bound::Stall ||
           run.bound == Bound::Threads;
}

// ---------------------------------------------------------------- the worker

Worker::Worker(const Limits& limits, const Names& names, const SetUp& set_up, const Serve& serve)
    : limits_(limits), names_(names) {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) could_not_start(names, errno);
    const pid_t pid = fork_over(fds, names);
    if (pid == 0) {
        ::close(fds[0]);
        serve_requests(fds[1], limits, names, set_up, serve);
    }
    ::close(fds[1]);
    ::fcntl(fds[0], F_SETFL, ::fcntl(fds[0], F_GETFL) | O_NONBLOCK);
    pid_ = pid;
    channel_ = fds[0];
}

Worker::~Worker() {
    int status = 0;
    end(true, status);
}

void Worker::end(bool kill, int& status) {
    if (pid_ <= 0) return;
    if (kill) ::kill(pid_, SIGKILL);
    ::close(channel_);
    channel_ = -1;
    reap(pid_, status);
    pid_ = -1;
}

bool Worker::running() {
    if (pid_ <= 0) return false;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == 0) return true;
    ::close(channel_);  // it ended (and is reaped now)
    channel_ = -1;
    pid_ = -1;
    return false;
}

ChildRun Worker::request(std::string_view request, const Cancel& cancel) {
    if (pid_ <= 0) throw Failure(fmt::format("{} is not running", names_.step));
    const std::string out = record_bytes(kRequest, request);
    const SameCpu hand_over(pid_);
    std::size_t sent = 0;
    // What the channel takes now goes out at once; the rest as it drains.
    const auto send_some = [&] {
        const ssize_t n = ::send(channel_, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
        } else if (n < 0 && errno != EINTR && errno != EAGAIN) {
            sent = out.size();  // the child is gone: what it sent before is still to read
        }
    };
    send_some();

    ChildRun run;
    std::string bytes;
    bool answered = false;
    Watch watch(pid_, limits_, names_);
    char buf[1 << 16];
    for (;;) {
        if (watch.stop(cancel, run)) break;
        // The request goes out while the answer (the set-up's log lines
        // first) comes in, so that neither side waits on a full channel.
        pollfd p{channel_, static_cast<short>(POLLIN | (sent < out.size() ? POLLOUT : 0)), 0};
        if (::poll(&p, 1, 50) <= 0) continue;  // nothing yet, or a signal
        if ((p.revents & POLLOUT) != 0) send_some();
        if ((p.revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
            const ssize_t n = ::read(channel_, buf, sizeof buf);
            if (n > 0) {
                bytes.append(buf, static_cast<std::size_t>(n));
                if (take_records(bytes, run.records)) {
                    answered = true;
                    break;
                }
            } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
                break;  // the child is gone
            }
        }
    }
    for (const Record& r : run.records) {
        if (r.tag == kSetUp) set_up_ = true;
    }
    const bool result = answered && !run.records.empty() && run.records.back().tag == kResult;
    if (run.stopped || (answered && !result)) {
        end(true, run.status);
    } else if (!answered) {
        end(false, run.status);
    }
    settle(run);
    return run;
}

void replay_lines(const std::vector<Record>& records) {
    ggml_log_callback llama_logger = nullptr;
    void* llama_user = nullptr;
    llama_log_get(&llama_logger, &llama_user);
    const auto library_logger = sorvane::common_log_sink();
    for (const Record& r : records) {
        if ((r.tag != kLibraryLine && r.tag != kLlamaLine) || r.payload.empty()) continue;
        const auto level = static_cast<ggml_log_level>(static_cast<unsigned char>(r.payload[0]));
        const std::string text = r.payload.substr(1);
        if (r.tag == kLibraryLine && library_logger) library_logger(level, text.c_str(), nullptr);
        if (r.tag == kLlamaLine && llama_logger) llama_logger(level, text.c_str(), llama_user);
    }
}

std::pair<std::string, bool> ending_of(const ChildRun& run, const Limits& limits, const Names& names) {
    if (run.stopped) return {run.stop_reason, false};
    for (const Record& r : run.records) {
        if (r.tag == kNoThread) return {fmt::format("{} {}", names.subject, r.payload), false};
    }
    for (const Record& r : run.records) {
        if (r.tag == kFailure) return {r.payload, true};
    }
    const int status = run.status;
    if (WIFSIGNALED(status)) {
        switch (WTERMSIG(status)) {
            case SIGXCPU:  // a busy ending, unless the CPU time was the work's alone
                return {fmt::format("{} went past its CPU time limit of {} s", names.subject, limits.cpu_seconds),
                        run.work_time};
            case SIGSEGV:
            case SIGBUS:
                return {fmt::format("{} overflowed the stack", names.subject), true};
            case SIGABRT:
                return {fmt::format("{} aborted", names.engine), true};
            default:
                return {fmt::format("{} ended on signal {}", names.step, WTERMSIG(status)), false};
        }
    }
    // A sanitizer reports a stack overflow and exits with a status.
    return {fmt::format("{} ended with status {}", names.step, WEXITSTATUS(status)),
            WIFEXITED(status) && WEXITSTATUS(status) != 3};
}

}  // namespace velkor::model::bounded

// Every program linking this library starts here: a process started for an
// entry runs it and ends; any other goes on to its main.
extern "C" int __real_main(int argc, char** argv, char** envp);
extern "C" int __wrap_main(int argc, char** argv, char** envp) {
    velkor::model::bounded::run_entry_if_asked();
    return __real_main(argc, argv, envp);
}
