#pragma once
// Writing whole files without losing what was there.
//
// Files the program owns (keys, seeds, tokens, caches, the only copy of the
// user's data) are replaced: the new content goes to a temporary file in the
// same directory, is synced, and is renamed over the old file, so a failure
// at any point leaves the old file whole. A symlink or anything else at such
// a path is replaced too, never followed.
//
// A path the user named (an --output) is written as cp and curl write it,
// and what is there keeps what makes it the user's:
// - A descriptor given to the program when it started (/dev/stdout,
//   /dev/fd/N, /proc/self/fd/N, /proc/<our pid>/fd/N, /proc/thread-self/fd/N,
//   or a symlink to one) is written through that descriptor at its offset,
//   without truncating it, whatever it is open on. A descriptor not open for
//   writing (`3< f`, /dev/stdin) is refused before anything changes. A
//   regular file behind it is narrowed first, or refused, as a regular file
//   named by its path is (ExistingMode::Narrow below). Such a path names
//   nothing when N is a descriptor the program opened itself, a standard
//   stream that was closed at the start (given_descriptors.hpp), or none:
//   "No such file or directory", as the shell and cp find it.
// - A new name (or a dangling symlink's target) is made whole or not at all,
//   with the mode the caller gives as the umask narrows it.
// - A regular file keeps its inode's identity: its mode, owner, group,
//   links, attributes and mount. It is replaced by a rename only when the
//   new file would be the same in all of these (its one name, ours, in a
//   folder we may write, not mounted over, not open as a standard stream),
//   so that a failed write still leaves it whole. Otherwise it is written in
//   place, as cp writes: under an flock on the file, so that two writes by
//   this program come one after the other, the new length is reserved
//   first, so that a full disk or the file-size limit (ulimit -f) refuses
//   the write with the old content whole; then the content is written from
//   the start, the file is cut to its length and synced. A write stopped
//   part way after that (the process killed, an I/O error, a copy-on-write
//   file system that needs new blocks even to overwrite) can leave a mix of
//   the new content and the old, as cp's can. On a file system that cannot
//   reserve blocks only the growth past the old end is reserved. A file we
//   may not write is refused with the system's reason. Through symlinks, the
//   file they end at is written and the links stay.
// - Anything else (a FIFO, a terminal, a device) is opened and written in
//   place.
//
// Temporary files are named ".velkor-" + 12 random hex digits + ".tmp", so
// every legal target name has one. A writer that fails (a full disk, the
// file-size limit) removes its own. The writer holds an flock on its
// temporary file until the file is in place; a temporary file that nobody
// holds belongs to a writer that died, and every write removes those it
// finds in its directory.
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include <sys/types.h>

#include "types/error.hpp"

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

// A replacement of the file at `path` made ready before its content is
// known, for a caller that must know the content can be kept before it does
// what the content records. A file is made in the folder of `path` now, and
// `room` bytes are reserved in it, so that a directory that takes no new
// file (its permissions, a read-only mount, no inode left), a full disk or
// the file-size limit (ulimit -f) refuses here. Until replace() the file has
// no name (O_TMPFILE): nothing of it shows in the folder, and it goes with
// the process however that ends. replace() links it in under a temporary
// name, locked so that no other writer takes it for an abandoned one, and
// renames it over `path`; a failed rename removes the name again. On a file
// system without unnamed files it is the temporary file
// replace_file_contents would write, named from the start and removed when
// the reservation goes or a signal from the terminal or from outside ends
// the process. Throws velkor::Error carrying the operating system's text of
// the failure (os_error_text).
class ReservedFile {
public:
    ReservedFile(const std::filesystem::path& path, std::size_t room);
    ~ReservedFile();
    ReservedFile(ReservedFile&&) noexcept;
    ReservedFile& operator=(ReservedFile&&) noexcept;

    // Writes `content` as the whole file at `path` with permission bits
    // `mode`, into the room reserved: from the start, cut to its length,
    // synced and renamed over what is there. Content longer than the room
    // grows the reservation first, and only that can still fail for want of
    // room. The reservation is spent by the first call, whatever its
    // outcome. Throws as replace_file_contents does.
    void replace(std::string_view content, mode_t mode);

private:
    struct Held;
    std::unique_ptr<Held> held_;
};

// Makes a new file at `path` the user will own, with `content` and `mode` as
// the umask narrows it, only while nothing is at `path`, a symlink (even a
// dangling one) included: false, writing nothing, when something is; true
// when the file was made. For a name that someone else chose.
[[nodiscard]] bool create_user_file(const std::filesystem::path& path, std::string_view content, mode_t mode);

// The name of the user `uid`, or its number when it has none.
std::string user_name(uid_t uid);

// What an existing regular file's permission bits become.
enum class ExistingMode {
    Keep,    // as they are
    Narrow,  // only those of `mode` that it has (a secret narrows to 0600)
};

// An existing file's permission bits before and after a narrowing write.
struct ModeNarrowed {
    mode_t from;
    mode_t to;
};

// The permission bits in octal, as chmod takes them: "0600".
std::string octal_mode(mode_t mode);

// Thrown by a narrowing write when the existing file's permission bits
// cannot be narrowed (a file of another user's, a file system that keeps
// no modes); nothing has been written. The message names the file, its
// mode and owner, and the system's reason: "the mode of f (0666, owned by
// root) cannot be narrowed to 0600: Operation not permitted".
class ModeNotNarrowed : public Error {
public:
    ModeNotNarrowed(const std::filesystem::path& path, mode_t from, mode_t to, const std::string& owner, int err);
    mode_t from;
    mode_t to;
    int code;
};

// Thrown when a descriptor named as a path (/dev/fd/3 given as `3< f`,
// /dev/stdin) is not open for writing; nothing has been written and the
// file behind it keeps its mode and content. The message names the path:
// "/dev/fd/3 is not open for writing".
class NotOpenForWriting : public Error {
public:
    explicit NotOpenForWriting(const std::filesystem::path& path);
};

// Writes `content` to a path the user named (see above). A new file is made
// with `mode` as the umask narrows it; an existing regular file keeps its
// mode, or with ExistingMode::Narrow loses the bits outside `mode`, which is
// then returned, before anything is written (ModeNotNarrowed when it
// cannot), also when a descriptor of the user's is open on it; a FIFO, a
// terminal or a device keeps its own. A descriptor of the user's that is not
// open for writing is refused before anything changes (NotOpenForWriting).
// Throws velkor::Error as replace_file_contents does.
std::optional<ModeNarrowed> write_user_file(const std::filesystem::path& path, std::string_view content, mode_t mode,
                                            ExistingMode existing = ExistingMode::Keep);

// The user's descriptor that `path` names: /dev/stdout, /dev/fd/N,
// /proc/self/fd/N, /proc/<our pid>/fd/N, /proc/thread-self/fd/N, itself or
// through symlinks, where N was open when the program started and is open
// still. Such a path is written through the descriptor, at its offset, as
// the shell set it up; opening it again would truncate what the shell wrote
// there before. Nothing when `path` is no such name. Any other descriptor
// (one the program opened itself, a closed standard stream that is held,
// one not open) is not the user's to name: throws velkor::Error with the
// system's "No such file or directory", as reading or writing it must fail.
std::optional<int> named_descriptor(const std::filesystem::path& path);

// Whether write_user_file(path, ...) would write to what standard output is
// open on: /dev/stdout and the like, or the same file by another name.
// Then a command's own lines belong on standard error, so that standard
// output holds the data alone. Never so when standard output was closed at
// the start (its number is held, not the user's).
bool names_standard_output(const std::filesystem::path& path);

// The same for standard error: whether write_user_file(path, ...) would
// write to what standard error is open on (/dev/stderr, /dev/fd/2,
// /proc/self/fd/2, or the same file by another name). Then a command's
// standard-error lines belong on standard output. Never so when standard
// error was closed at the start.
bool names_standard_error(const std::filesystem::path& path);

// As std::filesystem::create_directories, but every directory it creates is
// readable, writable and searchable by the owner alone (0700, whatever the
// umask), so no other local user can place or replace files in it.
// Directories that exist already are left as they are; something else in
// the way of one is "Not a directory", as for the parts before it.
void create_private_directories(const std::filesystem::path& dir, std::error_code& ec);

}  // namespace velkor::types
