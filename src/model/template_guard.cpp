#include "model/template_guard.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <new>
#include <optional>
#include <string_view>

#include <common.h>
#include <fmt/format.h>
#include <llama.h>

#include "sorvane/library_log.hpp"

namespace velkor::model {
namespace {

// The bounds of one template step. A real template (tool lists, long
// conversations) sets up and renders in well under a second of CPU time; the
// CPU limit leaves room for a slow machine many times over. CPU time, not the
// clock, is what counts, so a busy machine does not fail a good template; the
// clock limit only ends a child that stopped making progress at all.
constexpr rlim_t kCpuSeconds = 10;
constexpr std::chrono::seconds kClockLimit{120};
constexpr rlim_t kMemoryBytes = rlim_t{1} << 30;  // address space the child may add

// ---------------------------------------------------------------- the pipe's records

// The child writes records of one tag byte, a 64-bit length and the bytes.
enum Tag : char {
    kLibraryLine = 'C',  // a line of llama.cpp's helper library (level byte, text)
    kLlamaLine = 'L',    // a line of llama.cpp itself (level byte, text)
    kSetUp = 'S',        // the template is set up; what follows depends on the turns
    kResult = 'R',       // the rendered result
    kFailure = 'E',      // the library's error text
};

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

class Decoder {
public:
    explicit Decoder(std::string_view in) : in_(in) {}
    std::uint8_t byte() {
        need(1);
        return static_cast<std::uint8_t>(in_[at_++]);
    }
    std::uint64_t u64() {
        std::uint64_t v = 0;
        for (int i = 0; i < 8; ++i) v |= std::uint64_t{byte()} << (8 * i);
        return v;
    }
    std::int32_t i32() { return static_cast<std::int32_t>(static_cast<std::uint32_t>(u64())); }
    std::string text() {
        const std::uint64_t n = u64();
        need(n);
        std::string v(in_.substr(at_, n));
        at_ += n;
        return v;
    }
    std::vector<std::string> texts() {
        std::vector<std::string> v(count());
        for (auto& t : v) t = text();
        return v;
    }
    // A count of items, each at least a byte long.
    std::size_t count() {
        const std::uint64_t n = u64();
        need(n);
        return n;
    }
    bool done() const { return at_ == in_.size(); }

private:
    void need(std::uint64_t n) const {
        if (n > in_.size() - at_) throw TemplateFailure("the template step sent a short record");
    }
    std::string_view in_;
    std::size_t at_ = 0;
};

std::string encode(const common_chat_params& p) {
    Encoder e;
    e.u64(static_cast<std::uint64_t>(p.format));
    e.text(p.prompt);
    e.text(p.grammar);
    e.byte(p.grammar_lazy ? 1 : 0);
    e.text(p.generation_prompt);
    e.byte(p.supports_thinking ? 1 : 0);
    e.text(p.thinking_start_tag);
    e.texts(p.thinking_end_tags);
    e.u64(p.grammar_triggers.size());
    for (const auto& t : p.grammar_triggers) {
        e.u64(static_cast<std::uint64_t>(t.type));
        e.text(t.value);
        e.i32(t.token);
    }
    e.texts(p.preserved_tokens);
    e.texts(p.additional_stops);
    e.text(p.parser);
    e.u64(p.message_delimiters.delimiters.size());
    for (const auto& d : p.message_delimiters.delimiters) {
        e.u64(static_cast<std::uint64_t>(d.role));
        e.text(d.delimiter);
        e.u64(d.tokens.size());
        for (const llama_token t : d.tokens) e.i32(t);
    }
    return e.take();
}

common_chat_params decode(std::string_view bytes) {
    Decoder d(bytes);
    common_chat_params p;
    p.format = static_cast<common_chat_format>(d.u64());
    p.prompt = d.text();
    p.grammar = d.text();
    p.grammar_lazy = d.byte() != 0;
    p.generation_prompt = d.text();
    p.supports_thinking = d.byte() != 0;
    p.thinking_start_tag = d.text();
    p.thinking_end_tags = d.texts();
    p.grammar_triggers.resize(d.count());
    for (auto& t : p.grammar_triggers) {
        t.type = static_cast<common_grammar_trigger_type>(d.u64());
        t.value = d.text();
        t.token = d.i32();
    }
    p.preserved_tokens = d.texts();
    p.additional_stops = d.texts();
    p.parser = d.text();
    p.message_delimiters.delimiters.resize(d.count());
    for (auto& m : p.message_delimiters.delimiters) {
        m.role = static_cast<common_chat_role>(d.u64());
        m.delimiter = d.text();
        m.tokens.resize(d.count());
        for (auto& t : m.tokens) t = d.i32();
    }
    if (!d.done()) throw TemplateFailure("the template step sent a record longer than its result");
    return p;
}

// ---------------------------------------------------------------- the child

int g_child_pipe = -1;

// Writes everything or ends the child: the parent stopped listening.
void write_all(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(g_child_pipe, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) ::_exit(3);
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

void send_record(Tag tag, std::string_view payload) {
    Encoder head;
    head.byte(static_cast<std::uint8_t>(tag));
    head.u64(payload.size());
    write_all(head.take());
    write_all(payload);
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

#if !defined(__SANITIZE_ADDRESS__)
// The address space this process holds now, in bytes (0 when unknown).
rlim_t address_space() {
    const int fd = ::open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    char buf[64] = {};
    const ssize_t n = ::read(fd, buf, sizeof buf - 1);
    ::close(fd);
    if (n <= 0) return 0;
    rlim_t pages = 0;
    for (const char* c = buf; *c >= '0' && *c <= '9'; ++c) pages = pages * 10 + static_cast<rlim_t>(*c - '0');
    return pages * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE));
}
#endif

// The child's limits and signals. Ctrl-C and the like end it at once (the
// parent decides what they mean), it never dumps core, and it ends with the
// thread that forked it.
void enter_child(int pipe, pid_t parent) {
    g_child_pipe = pipe;
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(3);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGXCPU, SIGPIPE}) ::signal(sig, SIG_DFL);
    const rlimit cpu{kCpuSeconds, kCpuSeconds + 1};
    ::setrlimit(RLIMIT_CPU, &cpu);
    const rlimit core{0, 0};
    ::setrlimit(RLIMIT_CORE, &core);
#if !defined(__SANITIZE_ADDRESS__)
    // The address sanitizer reserves its shadow memory up front and does not
    // run under an address-space limit.
    if (const rlim_t now = address_space(); now != 0) {
        const rlimit memory{now + kMemoryBytes, now + kMemoryBytes};
        ::setrlimit(RLIMIT_AS, &memory);
    }
#endif
    llama_log_set(forward_llama_line, nullptr);
    if (sorvane::common_log_sink() != nullptr) sorvane::set_common_log_sink(forward_library_line);
}

// ---------------------------------------------------------------- the parent

struct Record {
    Tag tag;
    std::string payload;
};

struct ChildRun {
    std::vector<Record> records;
    int status = 0;          // from waitpid, when it ended on its own
    bool stopped = false;    // ended by us: cancelled or out of time
    std::string stop_reason;
};

std::vector<Record> split_records(std::string_view bytes) {
    std::vector<Record> out;
    Decoder d(bytes);
    while (!d.done()) {
        try {
            const auto tag = static_cast<Tag>(d.byte());
            out.push_back({tag, d.text()});
        } catch (const TemplateFailure&) {
            break;  // a record cut short by the child's end
        }
    }
    return out;
}

void reap(pid_t pid, int& status) {
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

ChildRun run_in_child(const std::function<std::string()>& work, const CancelFlag& cancel) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        throw TemplateFailure(fmt::format("the template step could not start: {}", std::strerror(errno)));
    }
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) {
        const int e = errno;
        ::close(fds[0]);
        ::close(fds[1]);
        throw TemplateFailure(fmt::format("the template step could not start: {}", std::strerror(e)));
    }
    if (pid == 0) {
        ::close(fds[0]);
        enter_child(fds[1], parent);
        try {
            const std::string result = work();
            send_record(kResult, result);
        } catch (const std::bad_alloc&) {
            send_record(kFailure, "the template needed more memory than it may have");
        } catch (const std::exception& e) {
            send_record(kFailure, e.what());
        } catch (...) {
            send_record(kFailure, "unknown error");
        }
        ::_exit(0);
    }

    ::close(fds[1]);
    ChildRun run;
    std::string bytes;
    const auto deadline = std::chrono::steady_clock::now() + kClockLimit;
    char buf[1 << 16];
    for (;;) {
        if (cancel && cancel->load()) {
            run.stopped = true;
            run.stop_reason = "interrupted";
        } else if (std::chrono::steady_clock::now() >= deadline) {
            run.stopped = true;
            run.stop_reason = fmt::format("the template step went past its time limit of {} s", kClockLimit.count());
        }
        if (run.stopped) {
            ::kill(pid, SIGKILL);
            break;
        }
        pollfd p{fds[0], POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;  // nothing yet, or a signal
        const ssize_t n = ::read(fds[0], buf, sizeof buf);
        if (n > 0) {
            bytes.append(buf, static_cast<std::size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            break;  // the child is gone
        }
    }
    ::close(fds[0]);
    reap(pid, run.status);
    run.records = split_records(bytes);
    return run;
}

// Hands the child's log lines to this process's loggers, on this thread.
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

// Why a child that sent no result ended, and whether that is the template's
// own doing (the same template would end the same way again).
std::pair<std::string, bool> ending_of(const ChildRun& run) {
    if (run.stopped) return {run.stop_reason, false};
    for (const Record& r : run.records) {
        if (r.tag == kFailure) return {r.payload, true};
    }
    const int status = run.status;
    if (WIFSIGNALED(status)) {
        switch (WTERMSIG(status)) {
            case SIGXCPU:
                return {fmt::format("the template went past its CPU time limit of {} s", kCpuSeconds), true};
            case SIGSEGV:
            case SIGBUS:
                return {"the template overflowed the stack", true};
            case SIGABRT:
                return {"the template engine aborted", true};
            default:
                return {fmt::format("the template step ended on signal {}", WTERMSIG(status)), false};
        }
    }
    // A sanitizer reports a stack overflow and exits with a status.
    return {fmt::format("the template step ended with status {}", WEXITSTATUS(status)),
            WIFEXITED(status) && WEXITSTATUS(status) != 3};
}

// ---------------------------------------------------------------- templates that failed

// What the set-up reads besides the template: the begin and end token texts.
std::string setup_key(const llama_model* model, const std::string& source) {
    std::string key = source;
    if (model != nullptr) {
        const llama_vocab* vocab = llama_model_get_vocab(model);
        for (const llama_token t : {llama_vocab_bos(vocab), llama_vocab_eos(vocab)}) {
            key += '\0';
            if (t != LLAMA_TOKEN_NULL) key += common_token_to_piece(vocab, t, true);
        }
    }
    return key;
}

std::mutex g_failed_mutex;
std::map<std::string, std::string> g_failed_setups;  // key -> why

std::optional<std::string> failed_setup(const std::string& key) {
    std::lock_guard lock(g_failed_mutex);
    const auto it = g_failed_setups.find(key);
    if (it == g_failed_setups.end()) return std::nullopt;
    return it->second;
}

void remember_failed_setup(const std::string& key, const std::string& why) {
    std::lock_guard lock(g_failed_mutex);
    g_failed_setups.emplace(key, why);
}

}  // namespace

common_chat_params apply_chat_template_bounded(const llama_model* model, const std::string& source,
                                               const common_chat_templates_inputs& inputs,
                                               const CancelFlag& cancel) {
    const std::string key = setup_key(model, source);
    if (auto why = failed_setup(key)) throw TemplateFailure(*why);
    const ChildRun run = run_in_child(
        [&] {
            auto templates = common_chat_templates_init(model, source);
            send_record(kSetUp, {});
            return encode(common_chat_templates_apply(templates.get(), inputs));
        },
        cancel);
    replay_lines(run.records);
    bool set_up = false;
    for (const Record& r : run.records) {
        if (r.tag == kSetUp) set_up = true;
        if (r.tag == kResult && !run.stopped) return decode(r.payload);
    }
    auto [why, the_templates_own] = ending_of(run);
    if (!set_up && the_templates_own) remember_failed_setup(key, why);
    throw TemplateFailure(why);
}

}  // namespace velkor::model
