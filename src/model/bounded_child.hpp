#pragma once
// Work that can end this process from inside llama.cpp (a template engine
// that overflows its stack, a tokenizer that runs away on a hostile
// vocabulary) runs in a child process forked for it, under a limit on CPU
// time and on memory, and with a clock limit and the caller's cancel flag
// watched from here. The child sends its results and llama.cpp's log lines
// back through a pipe as records; a crash or a limit ends the child, never
// this program.
//
// Work that sets itself up once and then answers many requests (a chat
// template, applied to every turn) runs in a Worker instead: a child forked
// once that keeps what it set up and serves one request at a time, under the
// same limits per request.
#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <cstddef>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model/generate.hpp"

namespace velkor::model::bounded {

// The child gave no usable result. The text says why.
class Failure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// No child could be started: the machine had no process, descriptor or
// memory to give at that moment (the limit on processes, `ulimit -u`, or on
// open files). Nothing ran, so nothing is known of the work's input.
class CouldNotStart : public Failure {
public:
    using Failure::Failure;
};

// Whether the caller has stopped waiting for the child: its cancel flag
// raised, or a question asked each time the parent looks (a request whose
// reply nobody reads any more).
class Cancel {
public:
    Cancel() = default;
    Cancel(std::nullptr_t) {}
    Cancel(CancelFlag flag) : flag_(std::move(flag)) {}
    Cancel(std::function<bool()> ask) : ask_(std::move(ask)) {}
    bool operator()() const { return (flag_ && flag_->load()) || (ask_ && ask_()); }

private:
    CancelFlag flag_;
    std::function<bool()> ask_;
};

struct Limits {
    rlim_t cpu_seconds = 10;
    std::chrono::seconds clock{120};
    rlim_t memory_bytes = rlim_t{1} << 30;  // address space the child may add
    // A child whose CPU time stands still this long is stuck, most likely on
    // a lock that another thread of this process held when it was forked;
    // it is ended then (0: never). A child that computes never waits.
    std::chrono::seconds stall{0};
    // memory_bytes bounds the child's private memory alone (its heap, its
    // anonymous and private writable mappings), not its address space: a
    // file it maps read-only shares the page cache and is not counted.
    bool private_memory = false;
    // Past `clock`, a child that is still getting CPU time (it got some
    // within the last `running`) is not ended: on a machine that others
    // share, it gets its CPU time slowly, and its CPU limit still decides.
    // It is ended once it stops getting any, or at `outer_clock`. 0: the
    // clock limit ends it whatever it is doing.
    std::chrono::seconds outer_clock{0};
    std::chrono::seconds running{30};
    // When a child has run this long and has had less than half of a
    // processor's time, the caller's Slow note is told once (0: never).
    std::chrono::seconds slow_after{0};
};

// The limits of a check that runs beside a load, on a machine that others
// may share: `limits`, whose clock limit then ends only a child that has
// stopped getting CPU time (one that is stopped, or that the machine does
// not run at all, for 30 s); an outer clock limit of thirty times its CPU
// limit, for a machine shared that many ways; and a note after a minute.
Limits on_shared_machine(Limits limits);

// Told, on the caller's thread, that the child has run `clock` and had
// `cpu_seconds` of CPU time: less than half of one processor's.
using Slow = std::function<void(std::chrono::seconds clock, double cpu_seconds)>;

// How a child's ending is named in the reasons ("the template went past
// its CPU time limit of 10 s", "the template step ended on signal 9").
struct Names {
    std::string subject;  // "the template"
    std::string step;     // "the template step"
    std::string engine;   // "the template engine"
};

// The records: one tag byte, a 64-bit length and the bytes.
enum Tag : char {
    kLibraryLine = 'C',  // a line of llama.cpp's helper library (level byte, text)
    kLlamaLine = 'L',    // a line of llama.cpp itself (level byte, text)
    kSetUp = 'S',        // set-up done; what follows depends on the request
    kResult = 'R',       // the result
    kFailure = 'E',      // the library's error text
    kRequest = 'Q',      // to a Worker: one request
    kPastMemory = 'M',   // an allocation of the work failed (sent when it fails); its failure, or its result, follows
    kNoThread = 'T',     // a thread of the work could not be started (the system's reason)
    kWorkTime = 'W',     // the child's CPU time is its work's: its threads wait without spinning
};

// The limit that ended a child's work, if one did.
enum class Bound { None, Cpu, Memory, Clock, Stall, Threads };

class Encoder {
public:
    void byte(std::uint8_t v) { out_.push_back(static_cast<char>(v)); }
    void u64(std::uint64_t v) {
        for (int i = 0; i < 8; ++i) byte(static_cast<std::uint8_t>(v >> (8 * i)));
    }
    void i32(std::int32_t v) { u64(static_cast<std::uint32_t>(v)); }
    void text(std::string_view v) {
        u64(v.size());
        out_.append(v);
    }
    void texts(const std::vector<std::string>& v) {
        u64(v.size());
        for (const auto& t : v) text(t);
    }
    std::string take() { return std::move(out_); }

private:
    std::string out_;
};

// Reads what an Encoder wrote; a record cut short throws Failure.
class Decoder {
public:
    explicit Decoder(std::string_view in) : in_(in) {}
    std::uint8_t byte();
    std::uint64_t u64();
    std::int32_t i32() { return static_cast<std::int32_t>(static_cast<std::uint32_t>(u64())); }
    std::string text();
    std::vector<std::string> texts();
    // A count of items, each at least a byte long.
    std::size_t count();
    bool done() const { return at_ == in_.size(); }

private:
    void need(std::uint64_t n) const;
    std::string_view in_;
    std::size_t at_ = 0;
};

struct Record {
    Tag tag;
    std::string payload;
};

struct ChildRun {
    std::vector<Record> records;
    int status = 0;        // from waitpid, when it ended on its own
    bool stopped = false;  // ended by us: cancelled, out of time or stuck
    std::string stop_reason;
    Bound bound = Bound::None;  // the limit it met; a cancel, a crash or a failure of its own is none
    // The child said that its CPU time counts its work alone (kWorkTime): a
    // fresh image of the program, whose threads wait for each other asleep.
    bool work_time = false;
};

// The bytes of a figure of /proc/self/statm (0: the address space, 1: the
// resident memory, 5: the private data and the stack), 0 when unknown.
// Nothing is allocated.
std::size_t statm_bytes(int field);

// The most this process image has held: its resident memory (VmHWM of
// /proc/self/status) and its address space (VmPeak), each 0 when unknown.
// Nothing is allocated.
struct Peaks {
    std::size_t resident = 0;
    std::size_t space = 0;
};
Peaks peak_bytes();

// Reads the start of the file at `path` (a file of /proc) into `buf` of
// `size` bytes, ended by a NUL; false when nothing could be read. Nothing is
// allocated.
bool read_text_start(const char* path, char* buf, std::size_t size);
// The decimal figure after `key` ("VmHWM:", "MemAvailable:") where it begins
// a line of `text`, spaces between; 0 when there is none.
std::uint64_t figure_after(const char* text, const char* key);

// In the child: standard output and standard error go to /dev/null, so
// nothing the work prints reaches the terminal; llama.cpp's lines and a
// failed check's message go to the parent as records.
void silence_output();

// In the child: sends one record to the parent (ends the child when the
// parent stopped listening). Records from several threads go out whole, one
// after another; one of up to 256 bytes is sent without allocating.
void send_record(Tag tag, std::string_view payload);

// In the child: whether an allocation has failed since its work began (the
// parent has had a kPastMemory record then), whatever the code that asked
// for it made of the failure.
bool allocation_failed();

// Forks a child under `limits`, runs `work` there and sends its result as a
// kResult record (an exception it throws as kFailure). Returns when the child
// is gone: on its own, or killed for the cancel flag or the clock limit.
// Throws CouldNotStart when no child can be had. The child is a copy of this
// process: work that takes a lock or allocates while other threads run is
// better run as an Entry (below).
ChildRun run_in_child(const Limits& limits, const Names& names, const std::function<std::string()>& work,
                      const Cancel& cancel);

// Work that runs in a fresh image of this program, not in a copy of this
// process. A child forked while other threads run inherits every lock that
// one of them held at that moment, with no thread left to release it (the
// address sanitizer's allocator, ggml's critical section, a static being
// initialized): the child waits on it for ever, or spins on it until its CPU
// limit. The child of an entry is forked and at once executes this program's
// own file again, which runs the entry in place of main, on its argument;
// what it shares with this process is its channel and the descriptors this
// process lets its children inherit. Its threads wait for each other without
// spinning (OpenMP's passive wait, which ggml's threads wait by), so that its
// CPU time is the time its work takes, the same on a busy machine as on an
// idle one: a thread that spins while it waits for another that the machine
// does not run uses CPU time for nothing. An entry is a function of bytes to
// bytes, defined once at namespace scope under a name of its own:
//   const bounded::Entry kTrial{"vocabulary-trial", &run_trial};
// Every program that links this library runs its entries (--wrap=main).
class Entry {
public:
    using Function = std::string (*)(std::string_view argument);
    Entry(const char* name, Function function);
    Entry(const Entry&) = delete;
    Entry& operator=(const Entry&) = delete;
    const char* const name;
    const Function function;
};

// Runs `entry` on `argument` in a child under `limits`, as the other form runs
// its work. Where this program's file cannot be executed again (no /proc),
// the entry runs in the fork itself, whose threads wait as this process's
// do: its CPU time is not taken for its work's (work_time stays unset).
ChildRun run_in_child(const Limits& limits, const Names& names, const Entry& entry, std::string_view argument,
                      const Cancel& cancel, const Slow& slow = {});

// Whether the child may have ended only because the machine was busy: it
// met the clock limit, a stall, or a thread of its computation that the
// machine would not start (its limit on processes), or the CPU time limit
// where its CPU time may count waiting too (work_time unset: threads that
// spun while the machine ran others). The same input may pass when tried
// again; such an ending tells nothing of it. The CPU time of work_time does
// not grow on a busy machine: a limit set well above what the work takes
// is met by the work's own doing.
bool busy_ending(const ChildRun& run);

// Hands the child's log lines to this process's loggers, on this thread.
void replay_lines(const std::vector<Record>& records);

// Why a child that sent no result ended, and whether that is the work's own
// doing (the same input would end the same way again; never so for a busy
// ending).
std::pair<std::string, bool> ending_of(const ChildRun& run, const Limits& limits, const Names& names);

// A child process that runs `set_up` once, then `serve` for each request, one
// at a time, each under the CPU limit of `limits` (the set-up too); the memory
// limit holds for its whole life, the clock limit, the stall limit and the
// cancel flag are watched for each request. The child outlives the thread that started it,
// holds no descriptor of this process but its own channel (and standard
// error), and ends when this process does. A request that gives no result
// (the work failed, a limit, a crash, a stop) ends the child; a Worker is
// then done and another takes its place. Not thread-safe: one caller at a
// time.
class Worker {
public:
    using SetUp = std::function<void()>;
    using Serve = std::function<std::string(std::string_view request)>;

    // Forks the child, which sets itself up at once. Throws CouldNotStart
    // when it cannot start.
    Worker(const Limits& limits, const Names& names, const SetUp& set_up, const Serve& serve);
    ~Worker();  // ends the child
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

    // Sends the request and returns when its answer is in: the records since
    // the last request (the set-up's before the first), the last a kResult,
    // or the child's ending.
    ChildRun request(std::string_view request, const Cancel& cancel);
    // Whether the child is there to take a request (one that ended on its own
    // while idle is reaped here).
    bool running();
    // Whether the child said its set-up was done.
    bool set_up() const { return set_up_; }

private:
    void end(bool kill, int& status);
    Limits limits_;
    Names names_;
    pid_t pid_ = -1;
    int channel_ = -1;
    bool set_up_ = false;
};

}  // namespace velkor::model::bounded
