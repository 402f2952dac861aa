#pragma once
// The descriptors this program was given when it started, as against those
// it opens itself.
//
// At entry, before anything of the program opens a file, each standard
// stream (0, 1, 2) that was closed is held by /dev/null: standard input open
// for writing only, standard output and error for reading only, so that the
// program's own reads and writes there fail as on a closed descriptor. No
// socket or file of the program's then takes one of those numbers (where it
// would receive what the program prints, or be read as its input). Processes
// the program starts inherit the held streams.
//
// Then the open descriptors are read once. A path that names a descriptor
// (/dev/fd/N, /dev/stdout, /proc/self/fd/N) names the user's only when N is
// one of these; a standard stream held by /dev/null is none of them.

namespace velkor::types {

// Whether descriptor `fd` was open when the program started, given by
// whoever started it (the shell's `3> file`, a pipe), rather than opened by
// the program or held for a standard stream that was closed.
bool given_descriptor(int fd);

}  // namespace velkor::types
