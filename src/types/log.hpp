#pragma once
// Diagnostics: one process-wide logging set-up with targets named after the
// emitting module ("velkor_model::runtime"). Only targets beginning with
// "velkor" pass the filter; events before `init_logging` are dropped.
#include <memory>
#include <string_view>

namespace spdlog {
class logger;
}

namespace velkor::log {

// The logger of a target, created on first use.
std::shared_ptr<spdlog::logger> get(std::string_view target);

// Installs the filter and the line formatter on standard error (see
// set_lines_on_standard_output): info and above for the program's own
// targets, debug and above under `verbose`.
void init_logging(bool verbose);

// Whether the line format shows the target (verbose runs).
bool shows_target();

// Sends the log lines to standard output instead of standard error (`on`),
// or back: for the time a command writes its data to standard error's file,
// so that the file holds the data alone.
void set_lines_on_standard_output(bool on);

}  // namespace velkor::log
