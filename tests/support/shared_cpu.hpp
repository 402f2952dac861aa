// One processor shared many ways, as a machine under a heavy build shares
// its processors. While a SharedCpu lives, the thread that made it (and
// every thread and process it starts from then on) runs on one processor
// of its affinity mask, beside busy loops that spin there, each a process in
// a session of its own: the scheduler gives each session its share, so what
// the thread runs gets about one share in loops + 1 of that processor (the
// test's process is put in a session of its own for that). The loops end
// with the SharedCpu, or with the thread that made it, however the test
// ends.
#pragma once

#include <sched.h>
#include <sys/types.h>

#include <vector>

namespace velkor::test {

class SharedCpu {
public:
    explicit SharedCpu(int loops = 6);
    ~SharedCpu();
    SharedCpu(const SharedCpu&) = delete;
    SharedCpu& operator=(const SharedCpu&) = delete;

    int cpu() const { return cpu_; }

private:
    void end_loops();
    int cpu_ = -1;
    cpu_set_t saved_{};
    bool pinned_ = false;
    std::vector<pid_t> loops_;
};

}  // namespace velkor::test
