/*
 * Turns the error number of a failed thread start into the one line of text its error carries.
 */
#include "types/thread_start.hpp"

#include <cerrno>
#include <cstring>

namespace velkor::types {

std::string thread_start_failure(int error) {
    std::string text = std::string("could not start a thread: ") + std::strerror(error);
    if (error == EAGAIN) text += " (the limit on processes, ulimit -u, may be too low)";
    return text;
}

}  // namespace velkor::types
