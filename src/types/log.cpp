#include "types/log.hpp"

#include <spdlog/details/log_msg.h>
#include <spdlog/formatter.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>

#include "types/terminal_text.hpp"
#include "types/utf8.hpp"

namespace velkor::log {

namespace {

struct State {
    std::mutex mu;
    bool installed = false;
    bool verbose = false;
    bool color = true;
    spdlog::sink_ptr sink;
};

State& state() {
    static State s;
    return s;
}

// Directive list: "velkor=info,velkor_cli=info" or the debug pair. Both
// entries share the prefix "velkor", so the rule is: a target beginning
// with "velkor" passes at the chosen level, everything else is off.
spdlog::level::level_enum level_for(std::string_view target, bool installed, bool verbose) {
    if (!installed) return spdlog::level::off;
    if (target.substr(0, 6) != "velkor") return spdlog::level::off;
    return verbose ? spdlog::level::debug : spdlog::level::info;
}

// Whether the lines go to standard output for now.
std::atomic<bool> g_on_standard_output{false};

// Writes each line to standard error, or to standard output while the lines
// are sent there, and flushes it at once, as stdio's standard error does.
class StandardStreamSink final : public spdlog::sinks::base_sink<std::mutex> {
protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        spdlog::memory_buf_t line;
        formatter_->format(msg, line);
        std::FILE* to = target();
        std::fwrite(line.data(), 1, line.size(), to);
        std::fflush(to);
    }
    void flush_() override { std::fflush(target()); }

private:
    static std::FILE* target() { return g_on_standard_output.load(std::memory_order_relaxed) ? stdout : stderr; }
};

class LineFormatter final : public spdlog::formatter {
public:
    LineFormatter(bool verbose, bool color) : verbose_(verbose), color_(color) {}

    void format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) override {
        using namespace std::chrono;
        auto since = msg.time.time_since_epoch();
        auto secs = duration_cast<seconds>(since);
        auto micros = duration_cast<microseconds>(since - secs).count();
        std::time_t t = static_cast<std::time_t>(secs.count());
        std::tm tm{};
        char stamp[64];
        if (gmtime_r(&t, &tm)) {
            std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02dT%02d:%02d:%02d.%06lldZ", tm.tm_year + 1900,
                          tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                          static_cast<long long>(micros));
        } else {
            std::snprintf(stamp, sizeof stamp, "<unknown time>");
        }
        const char* level = " INFO";
        const char* colour = "\x1b[32m";
        switch (msg.level) {
            case spdlog::level::trace: level = "TRACE"; colour = "\x1b[35m"; break;
            case spdlog::level::debug: level = "DEBUG"; colour = "\x1b[34m"; break;
            case spdlog::level::info: level = " INFO"; colour = "\x1b[32m"; break;
            case spdlog::level::warn: level = " WARN"; colour = "\x1b[33m"; break;
            default: level = "ERROR"; colour = "\x1b[31m"; break;
        }
        auto put = [&](std::string_view s) { dest.append(s.data(), s.data() + s.size()); };
        if (color_) put("\x1b[2m");
        put(stamp);
        if (color_) put("\x1b[0m");
        put(" ");
        if (color_) put(colour);
        put(level);
        if (color_) put("\x1b[0m");
        put(" ");
        if (verbose_) {
            if (color_) put("\x1b[2m");
            put(std::string_view(msg.logger_name.data(), msg.logger_name.size()));
            put(":");
            if (color_) put("\x1b[0m");
            put(" ");
        }
        // Messages quote what the node or a model sent: no control sequence
        // of theirs reaches the terminal, colours included.
        put(types::terminal_text(std::string_view(msg.payload.data(), msg.payload.size())));
        put("\n");
    }

    std::unique_ptr<spdlog::formatter> clone() const override {
        return std::make_unique<LineFormatter>(verbose_, color_);
    }

private:
    bool verbose_;
    bool color_;
};

}  // namespace

std::shared_ptr<spdlog::logger> get(std::string_view target) {
    auto& s = state();
    std::lock_guard lock(s.mu);
    std::string name(target);
    if (auto existing = spdlog::get(name)) return existing;
    std::shared_ptr<spdlog::logger> logger;
    if (s.sink) logger = std::make_shared<spdlog::logger>(name, s.sink);
    else logger = std::make_shared<spdlog::logger>(name);
    logger->set_level(level_for(target, s.installed, s.verbose));
    spdlog::register_logger(logger);
    return logger;
}

void init_logging(bool verbose) {
    auto& s = state();
    std::lock_guard lock(s.mu);
    if (s.installed) {
        std::fputs("internal error: logging installed twice\n", stderr);
        std::abort();
    }
    const char* no_color = std::getenv("NO_COLOR");
    // Only a set, non-empty value that is valid text turns colour off.
    s.color = !(no_color && *no_color && types::is_valid_utf8(no_color));
    s.verbose = verbose;
    s.sink = std::make_shared<StandardStreamSink>();
    s.sink->set_formatter(std::make_unique<LineFormatter>(verbose, s.color));
    s.installed = true;
    spdlog::apply_all([&](std::shared_ptr<spdlog::logger> l) {
        l->sinks().clear();
        l->sinks().push_back(s.sink);
        l->set_level(level_for(l->name(), true, verbose));
    });
    // The default logger (libraries that log through spdlog directly) has
    // an empty name and so is never shown.
    auto def = std::make_shared<spdlog::logger>("", s.sink);
    def->set_level(spdlog::level::off);
    spdlog::set_default_logger(def);
}

bool shows_target() { return state().verbose; }

void set_lines_on_standard_output(bool on) { g_on_standard_output.store(on, std::memory_order_relaxed); }

}  // namespace velkor::log
