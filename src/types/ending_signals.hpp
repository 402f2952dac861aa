#pragma once
// What the program puts right when a signal from the terminal or from
// outside ends it (SIGINT, SIGTERM, SIGHUP, SIGQUIT): the terminal a prompt
// changed, its lines of progress there, and files it made that must not
// outlive it. One handler serves them all: it runs each piece of clean-up,
// then gives the signal its default action back and raises it again, so the
// process ends as it would have without the handler, with the same status.
// A signal the process ignores stays ignored.
#include <cstddef>
#include <string>

namespace velkor::types {

// Adds `undo` to what the handler runs before the process ends, and arms the
// handler for those of the signals that have their default action now.
// `undo` runs inside a signal handler: it may make async-signal-safe calls
// alone. Adding the same function again only arms the handler again.
void on_ending_signal(void (*undo)());

// While it exists, the file at `path` is removed when one of these signals
// ends the process: for a file that only its maker could take away, which a
// signal would otherwise leave behind. A path of PATH_MAX bytes or more, or
// one past the few that can be held at once, is not held (the name would be
// left as a dead writer's is).
class RemovedIfSignalled {
public:
    explicit RemovedIfSignalled(const std::string& path);
    ~RemovedIfSignalled();
    RemovedIfSignalled(const RemovedIfSignalled&) = delete;
    RemovedIfSignalled& operator=(const RemovedIfSignalled&) = delete;

private:
    std::ptrdiff_t slot_ = -1;
};

}  // namespace velkor::types
