/*
 * Puts a logger backed by an in-memory ring into spdlog's global registry for the object's
 * lifetime, so a test can read back what code logging under that name wrote.
 */
#pragma once
// Captures the log lines of one model-host log target during a test.
#include <memory>
#include <string>
#include <vector>

#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>

namespace velkor::model::testing {

class LogCapture {
public:
    explicit LogCapture(std::string target) : target_(std::move(target)) {
        // Once 256 messages are held, each new one pushes out the oldest.
        sink_ = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(256);
        sink_->set_pattern("%l %v");
        // register_logger throws on a name already in use, so an earlier logger of this name has
        // to leave first; the destructor does not put it back.
        spdlog::drop(target_);
        auto logger = std::make_shared<spdlog::logger>(target_, sink_);
        logger->set_level(spdlog::level::trace);
        spdlog::register_logger(logger);
    }
    ~LogCapture() { spdlog::drop(target_); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // Lines as "<level> <message>".
    std::vector<std::string> lines() const {
        auto out = sink_->last_formatted();
        for (auto& l : out) {
            while (!l.empty() && (l.back() == '\n' || l.back() == '\r')) l.pop_back();
        }
        return out;
    }
    bool contains(const std::string& line) const {
        for (const auto& l : lines()) {
            if (l.find(line) != std::string::npos) return true;
        }
        return false;
    }

private:
    std::string target_;
    std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
};

}  // namespace velkor::model::testing
