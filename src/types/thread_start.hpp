#pragma once
// Threads the program starts. A thread the system cannot give (the limit on
// processes, `ulimit -u`, counts threads too; a stack that cannot be mapped)
// ends the command with an error that says so, never with the report of a
// bug.
#include <system_error>
#include <string>
#include <utility>

#include "types/error.hpp"

namespace velkor::types {

// "could not start a thread: Resource temporarily unavailable (the limit on
// processes, ulimit -u, may be too low)" for `error` EAGAIN; the hint is left
// out for any other error number.
std::string thread_start_failure(int error);

// A thread (std::thread or std::jthread) started on `args`. One that cannot
// be started throws velkor::Error with the text above.
template <class Thread, class... Args>
Thread start_thread(Args&&... args) {
    try {
        return Thread(std::forward<Args>(args)...);
    } catch (const std::system_error& e) {
        throw Error(thread_start_failure(e.code().value()));
    }
}

}  // namespace velkor::types
