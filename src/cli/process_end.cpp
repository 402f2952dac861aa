#include "cli/process_end.hpp"

#include <unistd.h>

#include <atomic>
#include <cstdio>

#include "cli/output.hpp"
#include "types/error.hpp"

namespace velkor::cli {

namespace {
std::atomic<bool> g_end_without_waiting{false};
}  // namespace

void end_without_waiting() { g_end_without_waiting.store(true); }

int end_process(int status) {
    // A failed write to standard output that nothing has reported yet (one
    // made on another thread, or stdio's last bytes) ends the run as a
    // failure: a script must not take lost output for success.
    flush_stdio_stdout();
    if (status == 0) {
        if (const auto failure = stdout_failure()) {
            write_stderr(format_error_report(*failure));
            status = 1;
        }
    }
    if (g_end_without_waiting.load()) {
        std::fflush(stderr);
        ::_exit(status);
    }
    return status;
}

}  // namespace velkor::cli
