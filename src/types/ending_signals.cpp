#include "types/ending_signals.hpp"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstring>
#include <iterator>
#include <mutex>

namespace velkor::types {

namespace {

constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// The clean-up added so far; empty slots are null. Read by the handler, so
// each slot is a lock-free atomic.
constexpr std::size_t kMaxUndo = 8;
std::atomic<void (*)()> g_undo[kMaxUndo];
std::mutex g_adding;

// Runs everything added so far.
void undo_before_ending() {
    for (auto& slot : g_undo)
        if (void (*undo)() = slot.load()) undo();
}

extern "C" void undo_and_reraise(int sig) {
    undo_before_ending();
    ::signal(sig, SIG_DFL);
    ::raise(sig);
}

// Installs the handler for the signals that have their default action; one
// that is ignored, or handled by someone else, is left as it is.
void arm() {
    for (int sig : kEndingSignals) {
        struct sigaction old {};
        if (::sigaction(sig, nullptr, &old) != 0) continue;
        if ((old.sa_flags & SA_SIGINFO) != 0 || old.sa_handler != SIG_DFL) continue;
        struct sigaction now {};
        now.sa_handler = undo_and_reraise;
        sigemptyset(&now.sa_mask);
        ::sigaction(sig, &now, nullptr);
    }
}

// The names of files to remove: a slot is filled, then marked held, so the
// handler never reads a name half written.
enum SlotState : int { kFree, kFilling, kHeld };
struct Slot {
    std::atomic<int> state{kFree};
    char path[PATH_MAX];
};
constexpr std::size_t kSlots = 16;
Slot g_files[kSlots];

void remove_held_files() {
    for (Slot& slot : g_files)
        if (slot.state.load() == kHeld) (void)::unlink(slot.path);
}

}  // namespace

void on_ending_signal(void (*undo)()) {
    {
        const std::lock_guard lock(g_adding);
        for (auto& slot : g_undo) {
            void (*now)() = slot.load();
            if (now == undo) break;
            if (now == nullptr) {
                slot.store(undo);
                break;
            }
        }
    }
    arm();
}

RemovedIfSignalled::RemovedIfSignalled(const std::string& path) {
    if (path.size() >= PATH_MAX) return;
    for (std::size_t i = 0; i < kSlots; ++i) {
        int expected = kFree;
        if (!g_files[i].state.compare_exchange_strong(expected, kFilling)) continue;
        std::memcpy(g_files[i].path, path.c_str(), path.size() + 1);
        g_files[i].state.store(kHeld);
        slot_ = static_cast<std::ptrdiff_t>(i);
        on_ending_signal(&remove_held_files);
        return;
    }
}

RemovedIfSignalled::~RemovedIfSignalled() {
    if (slot_ >= 0) g_files[static_cast<std::size_t>(slot_)].state.store(kFree);
}

}  // namespace velkor::types
