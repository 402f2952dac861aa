#include "support/shared_cpu.hpp"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

namespace velkor::test {

SharedCpu::SharedCpu(int loops) {
    if (::sched_getaffinity(0, sizeof saved_, &saved_) != 0) {
        throw std::runtime_error(std::string("sched_getaffinity: ") + std::strerror(errno));
    }
    // One of the processors this thread may run on, picked by the process
    // id, so that tests side by side mostly pick different ones.
    const int count = CPU_COUNT(&saved_);
    if (count == 0) throw std::runtime_error("no processor in this thread's affinity mask");
    for (int c = 0, seen = 0; c < CPU_SETSIZE && cpu_ < 0; ++c) {
        if (CPU_ISSET(c, &saved_) && seen++ == ::getpid() % count) cpu_ = c;
    }
    // This process in a session of its own too, where it can be (it leads
    // no process group): the scheduler shares a session's time over all the
    // processors its processes run on, and a session that runs much
    // elsewhere (a test runner's) would leave this processor a sliver.
    ::setsid();
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu_, &one);
    const pid_t parent = ::getpid();
    for (int i = 0; i < loops; ++i) {
        const pid_t pid = ::fork();
        if (pid < 0) {
            const int error = errno;
            end_loops();
            throw std::runtime_error(std::string("fork: ") + std::strerror(error));
        }
        if (pid == 0) {
            // System calls alone here: the other threads' locks are held in
            // this copy of the process.
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (::getppid() != parent) ::_exit(0);
            ::setsid();
            ::sched_setaffinity(0, sizeof one, &one);
            for (;;) {
                asm volatile("" ::: "memory");
            }
        }
        loops_.push_back(pid);
    }
    if (::sched_setaffinity(0, sizeof one, &one) != 0) {
        const int error = errno;
        end_loops();
        throw std::runtime_error(std::string("sched_setaffinity: ") + std::strerror(error));
    }
    pinned_ = true;
}

SharedCpu::~SharedCpu() {
    end_loops();
    if (pinned_) ::sched_setaffinity(0, sizeof saved_, &saved_);
}

void SharedCpu::end_loops() {
    for (const pid_t pid : loops_) ::kill(pid, SIGKILL);
    for (const pid_t pid : loops_) {
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    loops_.clear();
}

}  // namespace velkor::test
