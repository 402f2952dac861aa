#include "model/llama_handles.hpp"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include "model/log.hpp"
#include "sorvane/fault_net.hpp"
#include "sorvane/library_log.hpp"

namespace velkor::model {
namespace {

thread_local std::string first_error;
thread_local std::string last_error;

void log_callback(ggml_log_level level, const char* text, void* /*user*/) {
    if (text == nullptr) return;
    std::string line(text);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    if (line.empty()) return;
    // llama.cpp's own lines carry a library target, which the log filter
    // never shows; its last error is kept for the failure that follows it.
    auto logger = model_logger("llama_cpp");
    switch (level) {
        case GGML_LOG_LEVEL_ERROR:
            if (first_error.empty()) first_error = line;
            last_error = line;
            logger->error("{}", line);
            break;
        case GGML_LOG_LEVEL_WARN:
            logger->warn("{}", line);
            break;
        default:
            logger->debug("{}", line);
    }
}

}  // namespace

void clear_llama_error() {
    first_error.clear();
    last_error.clear();
}

std::string take_llama_error(std::string_view fallback) {
    std::string text = last_error.empty() ? std::string(fallback) : last_error;
    clear_llama_error();
    return text;
}

std::string take_llama_load_error(std::string_view fallback) {
    std::string text = last_error.empty() ? std::string(fallback) : last_error;
    if (!first_error.empty() && first_error != last_error) text += ": " + first_error;
    clear_llama_error();
    return text;
}

void route_llama_logs() {
    sorvane::run_llama_constructors();
    static std::once_flag once;
    std::call_once(once, [] {
        llama_log_set(log_callback, nullptr);
        mtmd_log_set(log_callback, nullptr);
        sorvane::set_common_log_sink(log_callback);
    });
}

LlamaBackend::LlamaBackend() {
    route_llama_logs();
    llama_backend_init();
}

LlamaBackend::~LlamaBackend() { llama_backend_free(); }

std::shared_ptr<LlamaBackend> llama_backend() {
    // First, so that llama.cpp's own statics outlive the ones below.
    sorvane::run_llama_constructors();
    // After them: one of them installs ggml's terminate handler, which
    // attaches a debugger to the process.
    sorvane::install_fault_net();
    static std::mutex mutex;
    static std::shared_ptr<LlamaBackend> process_wide;
    std::lock_guard lock(mutex);
    if (!process_wide) {
        try {
            process_wide = std::make_shared<LlamaBackend>();
        } catch (...) {
            std::fputs("Failed to initialize llama.cpp backend\n", stderr);
            std::exit(1);
        }
    }
    return process_wide;
}

}  // namespace velkor::model
