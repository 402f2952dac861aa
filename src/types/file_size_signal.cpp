/*
 * Switches SIGXFSZ to ignored for this process and undoes that for programs it starts, with
 * given_ignored, recorded by the first call, deciding whether there is anything to undo.
 */
#include "types/file_size_signal.hpp"

#include <signal.h>

#include <atomic>

namespace velkor::types {

namespace {
// Whether the program was started with SIGXFSZ ignored.
std::atomic<bool> given_ignored{false};
}  // namespace

void ignore_file_size_signal() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    struct sigaction was {};
    // The old handler comes from the call that replaces it; a second call would find SIG_IGN and
    // record true.
    if (::sigaction(SIGXFSZ, &ignore, &was) == 0) given_ignored.store(was.sa_handler == SIG_IGN);
}

void give_back_file_size_signal() {
    if (given_ignored.load()) return;
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    (void)::sigaction(SIGXFSZ, &dfl, nullptr);
}

ForeignProgramAttributes::ForeignProgramAttributes() {
    // On failure ok_ stays false, so get() gives null and the destructor destroys nothing.
    if (::posix_spawnattr_init(&attr_) != 0) return;
    ok_ = true;
    if (given_ignored.load()) return;
    sigset_t back;
    sigemptyset(&back);
    sigaddset(&back, SIGXFSZ);
    short flags = 0;
    (void)::posix_spawnattr_getflags(&attr_, &flags);
    (void)::posix_spawnattr_setsigdefault(&attr_, &back);
    (void)::posix_spawnattr_setflags(&attr_, static_cast<short>(flags | POSIX_SPAWN_SETSIGDEF));
}

ForeignProgramAttributes::~ForeignProgramAttributes() {
    if (ok_) ::posix_spawnattr_destroy(&attr_);
}

}  // namespace velkor::types
