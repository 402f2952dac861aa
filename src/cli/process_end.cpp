#include "cli/process_end.hpp"

#include <unistd.h>

#include <atomic>
#include <cstdio>

namespace velkor::cli {

namespace {
std::atomic<bool> g_end_without_waiting{false};
}  // namespace

void end_without_waiting() { g_end_without_waiting.store(true); }

int end_process(int status) {
    std::fflush(stdout);
    if (g_end_without_waiting.load()) {
        std::fflush(stderr);
        ::_exit(status);
    }
    return status;
}

}  // namespace velkor::cli
