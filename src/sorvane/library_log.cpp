#include "sorvane/library_log.hpp"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <string>

struct common_log;

namespace velkor::sorvane {
namespace {

std::atomic<LibraryLogSink> g_sink{nullptr};

}  // namespace

void set_common_log_sink(LibraryLogSink sink) { g_sink.store(sink, std::memory_order_release); }

LibraryLogSink common_log_sink() { return g_sink.load(std::memory_order_acquire); }

}  // namespace velkor::sorvane

// The link sends every call of the library's common_log_add here instead
// (see this folder's CMakeLists.txt; the name is the C++ symbol of
// `common_log_add(common_log*, ggml_log_level, const char*, ...)`): the line is
// formatted on the caller's thread and handed to the sink, never to the
// library's own writer.
__attribute__((format(printf, 3, 4))) void wrapped_common_log_add(common_log* log, ggml_log_level level,
                                                                  const char* fmt, ...)
    __asm__("__wrap__Z14common_log_addP10common_log14ggml_log_levelPKcz");

void wrapped_common_log_add(common_log* /*log*/, ggml_log_level level, const char* fmt, ...) {
    const auto sink = velkor::sorvane::g_sink.load(std::memory_order_acquire);
    if (sink == nullptr || fmt == nullptr) return;
    char small[512];
    va_list args;
    va_start(args, fmt);
    va_list again;
    va_copy(again, args);
    const int n = std::vsnprintf(small, sizeof small, fmt, args);
    va_end(args);
    if (n < 0) {
        va_end(again);
        return;
    }
    if (static_cast<std::size_t>(n) < sizeof small) {
        va_end(again);
        sink(level, small, nullptr);
        return;
    }
    std::string text(static_cast<std::size_t>(n) + 1, '\0');
    std::vsnprintf(text.data(), text.size(), fmt, again);
    va_end(again);
    text.resize(static_cast<std::size_t>(n));
    sink(level, text.c_str(), nullptr);
}
