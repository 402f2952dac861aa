// The tests run as root on CI, and some name system paths on purpose
// (/dev/stdout, /dev/stderr, /dev/fd/3, /dev/null) to check how the
// program writes through them: a fault of the writer under test (a rename
// over the name, say) would then replace them for the whole machine. Every
// program a test runs, and a forked child that writes in the test's own
// process, calls this first: as root, it gets a mount namespace of its own
// in which /dev is read-only. Its devices and the descriptors behind
// /dev/fd read and write as before; only the names under /dev can no longer
// be made, replaced or removed, so such a fault fails the test instead.
// Mounts made outside later still reach it. An ordinary user, who cannot
// replace them anyway, and a root without the right to make a namespace,
// keep things as they are.
#pragma once

namespace velkor::test {

// Async-signal-safe (system calls alone): for a child between fork and exec.
void keep_system_paths_unchanged() noexcept;

}  // namespace velkor::test
