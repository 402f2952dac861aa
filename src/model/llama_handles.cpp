#include "model/llama_handles.hpp"

#include <cctype>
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

// What llama.cpp writes before the cause of a failed load: "error loading
// model: ", and before it the step that failed ("error loading model
// hyperparameters: ", "error loading model vocabulary: ").
constexpr std::string_view kErrorLoading = "error loading model";

// The length of such a head at the start of `text`: the words, then ": ".
std::size_t error_loading_head(std::string_view text) {
    if (!text.starts_with(kErrorLoading)) return 0;
    std::size_t i = kErrorLoading.size();
    while (i < text.size() && (text[i] == ' ' || std::islower(static_cast<unsigned char>(text[i])))) ++i;
    if (text.substr(i, 2) != ": ") return 0;
    if (i > kErrorLoading.size() && text[kErrorLoading.size()] != ' ') return 0;  // "error loading modelx: "
    return i + 2;
}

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

std::string in_own_words(std::string_view line) {
    std::string out;
    std::size_t at = 0;
    const auto name_at = [&](std::size_t from) -> std::size_t {
        // A snake_case name (with an underscore) followed by ": ": its length.
        std::size_t i = from;
        bool underscore = false;
        while (i < line.size() && (std::islower(static_cast<unsigned char>(line[i])) ||
                                   std::isdigit(static_cast<unsigned char>(line[i])) || line[i] == '_')) {
            underscore = underscore || line[i] == '_';
            ++i;
        }
        if (i == from || !underscore || std::isdigit(static_cast<unsigned char>(line[from])) ||
            line.substr(i, 2) != ": ") {
            return 0;
        }
        return i + 2 - from;
    };
    bool piece_start = true;  // at the start of the line or after ": "
    while (at < line.size()) {
        if (piece_start) {
            if (const std::size_t n = name_at(at)) {
                at += n;
                continue;
            }
            if (const std::size_t n = error_loading_head(line.substr(at))) {
                at += n;
                continue;
            }
        }
        const char c = line[at++];
        // Runs of spaces (llama.cpp pads the numbers of a shape) become one.
        if (c == ' ' && !out.empty() && out.back() == ' ') continue;
        out += c;
        piece_start = out.ends_with(": ");
    }
    return out;
}

std::string take_llama_load_error(std::string_view fallback) {
    // llama.cpp ends a failed load with a line of its own that says only
    // that: the first line logged names the cause.
    std::string text = last_error.empty() ? std::string(fallback) : last_error;
    if (!first_error.empty() && first_error != last_error) text = first_error;
    clear_llama_error();
    return in_own_words(text);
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
