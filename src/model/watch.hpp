#pragma once
// A latest-value channel: the sender replaces the value, observers read the
// newest one or wait for the next change. Older values are never queued.
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

namespace velkor::model {

template <class T>
class Watch {
public:
    explicit Watch(T initial) : value_(std::move(initial)) {}

    void send(T value) {
        {
            std::lock_guard lock(mutex_);
            value_ = std::move(value);
            ++version_;
        }
        changed_.notify_all();
    }

    T borrow() const {
        std::lock_guard lock(mutex_);
        return value_;
    }

    std::uint64_t version() const {
        std::lock_guard lock(mutex_);
        return version_;
    }

    // Waits until the version differs from `seen`; returns the new version
    // and the value then current.
    std::pair<std::uint64_t, T> wait_changed(std::uint64_t seen) const {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return version_ != seen; });
        return {version_, value_};
    }

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    T value_;
    std::uint64_t version_ = 0;
};

}  // namespace velkor::model
