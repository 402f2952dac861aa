#pragma once
// While a StoppedChildren that is asked to lives, every child that this
// process forks stops at once (SIGSTOP, before it can run anything of its
// own), as a stop signal, a debugger or a machine that swaps would hold it: a
// bounded child that stands still from its start. One holder at a time.
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <stdexcept>

namespace velkor::model::testing {

class StoppedChildren {
public:
    explicit StoppedChildren(bool stop = true) {
        static const int registered = ::pthread_atfork(nullptr, nullptr, stop_if_asked);
        if (registered != 0) throw std::runtime_error("pthread_atfork failed");
        asked().store(stop);
    }
    ~StoppedChildren() { asked().store(false); }
    StoppedChildren(const StoppedChildren&) = delete;
    StoppedChildren& operator=(const StoppedChildren&) = delete;

private:
    static std::atomic<bool>& asked() {
        static std::atomic<bool> flag{false};
        return flag;
    }
    static void stop_if_asked() {
        if (asked().load()) ::raise(SIGSTOP);
    }
};

}  // namespace velkor::model::testing
