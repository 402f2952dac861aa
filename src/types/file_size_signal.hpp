#pragma once
// The file-size limit (ulimit -f). A write past it raises SIGXFSZ, whose
// default action ends the process on the spot: the file is left cut short
// and nothing is said. With the signal ignored, the write fails instead
// with EFBIG ("File too large"), which the writer reports, naming the file,
// and the writers leave no temporary file behind.
//
// An ignored signal stays ignored across exec, so the programs this one
// starts that are not its own (the TPM tools, the node, the browser
// opener, the hardware probes) are given SIGXFSZ back as this program was
// given it. Its own bounded steps, started anew from its own executable,
// keep it ignored: their writes fail as the program's do.
#include <spawn.h>

namespace velkor::types {

// At program start, before any file is written: SIGXFSZ is ignored from
// here on. Remembers whether it was ignored already, for the programs this
// one starts.
void ignore_file_size_signal();

// In a forked child, before it runs a program that is not this one: SIGXFSZ
// as this program was given it. Async-signal-safe.
void give_back_file_size_signal();

// Attributes for posix_spawn that do the same for the program it starts.
class ForeignProgramAttributes {
public:
    ForeignProgramAttributes();
    ~ForeignProgramAttributes();
    ForeignProgramAttributes(const ForeignProgramAttributes&) = delete;
    ForeignProgramAttributes& operator=(const ForeignProgramAttributes&) = delete;

    const posix_spawnattr_t* get() const { return ok_ ? &attr_ : nullptr; }

private:
    posix_spawnattr_t attr_;
    bool ok_ = false;
};

}  // namespace velkor::types
