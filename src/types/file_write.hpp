#pragma once
// Writing whole files without losing what was there.
//
// Files the program owns (keys, seeds, tokens, caches, the only copy of the
// user's data) are replaced: the new content goes to a temporary file in the
// same directory, is synced, and is renamed over the old file, so a failure
// at any point leaves the old file whole. A symlink or anything else at such
// a path is replaced too, never followed.
//
// A path the user named (an --output) is the user's to choose: a new name or
// a regular file is replaced the same way, a symlink's target is (the link
// stays), and anything else (a FIFO, a terminal, /dev/stdout on a pipe) is
// opened and written in place, as any other tool writes to it.
//
// Temporary files are named ".velkor-" + 12 random hex digits + ".tmp", so
// every legal target name has one. The writer holds an flock on its
// temporary file until the file is in place; a temporary file that nobody
// holds belongs to a writer that died, and every write removes those it
// finds in its directory.
#include <filesystem>
#include <string_view>
#include <system_error>

#include <sys/types.h>

namespace velkor::types {

// Writes all of `content` to the open file `fd`, going on where a signal cut
// a write short. Throws velkor::Error carrying the operating system's text of
// the failure (os_error_text).
void write_all(int fd, std::string_view content);

// Writes `content` as the whole file at `path` with permission bits `mode`,
// replacing whatever is there. The directory must exist. Throws
// velkor::Error carrying the operating system's text of the failure
// (os_error_text).
void replace_file_contents(const std::filesystem::path& path, std::string_view content, mode_t mode);

// As replace_file_contents, but puts the file in place only when nothing is
// at `path` by then (a rename that does not replace, or a hard link): returns
// false, leaving what is there untouched and writing nothing, when something
// is; true when the file was made.
[[nodiscard]] bool create_file_contents(const std::filesystem::path& path, std::string_view content, mode_t mode);

// Writes `content` to a path the user named (see above). A file made or
// replaced gets `mode`; a FIFO or device written in place keeps its own.
// Throws velkor::Error as replace_file_contents does.
void write_user_file(const std::filesystem::path& path, std::string_view content, mode_t mode);

// As std::filesystem::create_directories, but every directory it creates is
// readable, writable and searchable by the owner alone (0700, whatever the
// umask), so no other local user can place or replace files in it.
// Directories that exist already are left as they are.
void create_private_directories(const std::filesystem::path& dir, std::error_code& ec);

}  // namespace velkor::types
