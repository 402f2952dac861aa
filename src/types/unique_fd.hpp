#pragma once
// A file descriptor with one owner, closed when the owner goes: the holder
// of every descriptor the program opens for a while and must close on every
// way out (a failure, an exception).
#include <unistd.h>

#include <utility>

namespace velkor::types {

class UniqueFd {
public:
    UniqueFd() = default;
    // Owns `fd` (-1: nothing).
    explicit UniqueFd(int fd) noexcept : fd_(fd) {}
    ~UniqueFd() { reset(); }
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    // The descriptor, still owned; -1 when there is none.
    int get() const noexcept { return fd_; }
    bool valid() const noexcept { return fd_ >= 0; }
    // Gives the descriptor up, unclosed, to a caller that closes it.
    int release() noexcept { return std::exchange(fd_, -1); }
    // Closes the descriptor held, if any, and owns `fd` in its place.
    void reset(int fd = -1) noexcept {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_ = -1;
};

}  // namespace velkor::types
