#include "types/file_write.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "types/ending_signals.hpp"
#include "types/error.hpp"
#include "types/given_descriptors.hpp"
#include "types/named_reservation.hpp"
#include "types/unique_fd.hpp"

namespace velkor::types {

namespace {

namespace fs = std::filesystem;

// A failure of the system, with its error number for the callers here that
// choose another way on some of them.
class OsFailure : public Error {
public:
    explicit OsFailure(int err) : Error(os_error_text(err)), code(err) {}
    int code;
};

[[noreturn]] void fail(int err) { throw OsFailure(err); }

constexpr std::string_view kTempPrefix = ".velkor-";
constexpr std::string_view kTempSuffix = ".tmp";
constexpr std::size_t kTempTagDigits = 12;
// As the kernel's limit on symlinks followed in one lookup.
constexpr int kMaxLinks = 40;

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

bool is_temp_name(std::string_view name) {
    if (name.size() != kTempPrefix.size() + kTempTagDigits + kTempSuffix.size()) return false;
    if (!name.starts_with(kTempPrefix) || !name.ends_with(kTempSuffix)) return false;
    for (char c : name.substr(kTempPrefix.size(), kTempTagDigits))
        if (!is_hex_digit(c)) return false;
    return true;
}

std::string temp_name() {
    unsigned char raw[kTempTagDigits / 2];
    std::size_t got = 0;
    while (got < sizeof raw) {
        const ssize_t n = ::getrandom(raw + got, sizeof raw - got, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail(errno);
        }
        got += static_cast<std::size_t>(n);
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string name(kTempPrefix);
    for (unsigned char b : raw) {
        name += kHex[b >> 4];
        name += kHex[b & 0xF];
    }
    name += kTempSuffix;
    return name;
}

// The process id in an earlier release's temporary name for `target`:
// "." + target + ".tmp-" + pid + "-" + attempt. Those writers held no lock.
std::optional<pid_t> earlier_temp_pid(std::string_view name, std::string_view target) {
    if (name.size() < 1 + target.size() + 5 || name[0] != '.' || name.substr(1, target.size()) != target) return {};
    std::string_view rest = name.substr(1 + target.size());
    if (!rest.starts_with(".tmp-")) return {};
    rest.remove_prefix(5);
    const auto dash = rest.find('-');
    if (dash == 0 || dash == std::string_view::npos || dash > 9 || dash + 1 == rest.size()) return {};
    pid_t pid = 0;
    for (std::size_t i = 0; i < rest.size(); ++i) {
        if (i == dash) continue;
        if (rest[i] < '0' || rest[i] > '9') return {};
        if (i < dash) pid = pid * 10 + (rest[i] - '0');
    }
    if (pid <= 0) return {};
    return pid;
}

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Removes `name` in `dfd` when it is a regular file of ours and, with
// `unless_locked`, nobody holds an flock on it.
void remove_abandoned_file(int dfd, const char* name, bool unless_locked) {
    const int fd = ::openat(dfd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return;
    struct stat held {};
    struct stat now {};
    if (::fstat(fd, &held) == 0 && S_ISREG(held.st_mode) && held.st_uid == ::geteuid() &&
        (!unless_locked || ::flock(fd, LOCK_EX | LOCK_NB) == 0) &&
        ::fstatat(dfd, name, &now, AT_SYMLINK_NOFOLLOW) == 0 && same_file(held, now))
        (void)::unlinkat(dfd, name, 0);
    ::close(fd);
}

// Removes the temporary files in `dir` whose writers are gone: ours that no
// writer holds, and an earlier release's for `target` whose process ended.
void remove_abandoned(const fs::path& dir, std::string_view target) {
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) return;
    const int dfd = ::dirfd(d);
    while (const dirent* e = ::readdir(d)) {
        const std::string_view name = e->d_name;
        if (is_temp_name(name)) {
            remove_abandoned_file(dfd, e->d_name, true);
        } else if (const auto pid = earlier_temp_pid(name, target)) {
            if (::kill(*pid, 0) != 0 && errno == ESRCH) remove_abandoned_file(dfd, e->d_name, false);
        }
    }
    ::closedir(d);
}

void sync_directory(const fs::path& dir) {
    const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        (void)::fsync(dfd);
        ::close(dfd);
    }
}

fs::path directory_of(const fs::path& path) {
    const fs::path dir = path.parent_path();
    return dir.empty() ? fs::path(".") : dir;
}

// A temporary file beside the target, created with `create_mode` (0600 for
// the program's own files; a new file of the user's is created with its
// final mode, which the umask narrows as for any new file) and locked for as
// long as it is open. Removed again unless it was put in place.
class TempFile {
public:
    explicit TempFile(const fs::path& target, mode_t create_mode = 0600)
        : dir_(directory_of(target)), create_mode_(create_mode) {
        remove_abandoned(dir_, target.filename().native());
        for (int attempt = 0; attempt < 100; ++attempt) {
            path_ = (dir_ / temp_name()).native();
            fd_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, create_mode_);
            if (fd_ < 0) {
                if (errno == EEXIST) continue;
                fail(errno);
            }
            if (lock_still_named()) return;
            ::close(fd_);
            fd_ = -1;
        }
        fail(EEXIST);
    }
    ~TempFile() {
        if (fd_ < 0) return;
        // A folder that refuses the removal (made read-only meanwhile) keeps
        // the name, but not the content it was not to keep.
        if (!placed_ && ::unlink(path_.c_str()) != 0) (void)::ftruncate(fd_, 0);
        ::close(fd_);
        signalled_.reset();
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    int fd() const { return fd_; }

    // From now until it is put in place or removed, a signal that ends the
    // process (SIGINT, SIGTERM, SIGHUP, SIGQUIT) removes the file too: for
    // one held open for long.
    void remove_if_signalled() {
        std::error_code ec;
        const fs::path absolute = fs::absolute(path_, ec);
        signalled_.emplace(ec ? path_ : absolute.native());
    }

    // Writes the content, gives the file `mode` when one is given (the
    // umask may have narrowed the mode it was created with), and syncs it.
    void fill(std::string_view content, std::optional<mode_t> mode) {
        write_all(fd_, content);
        if (mode && ::fchmod(fd_, *mode) != 0) fail(errno);
        if (::fsync(fd_) != 0) fail(errno);
    }

    void rename_over(const fs::path& target) {
        if (::rename(path_.c_str(), target.c_str()) != 0) fail(errno);
        placed_ = true;
        finish();
    }

    // Puts the file at `target` only when nothing is there; false when
    // something is.
    bool place_new(const fs::path& target, std::string_view content, std::optional<mode_t> mode) {
        if (::renameat2(AT_FDCWD, path_.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
            placed_ = true;
            finish();
            return true;
        }
        if (errno == EEXIST) return false;
        if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) fail(errno);
        // A file system without the flag: a hard link fails as well when the
        // name is taken.
        if (::link(path_.c_str(), target.c_str()) == 0) {
            finish();
            return true;
        }
        if (errno == EEXIST) return false;
        if (errno != EPERM && errno != ENOTSUP && errno != EMLINK) fail(errno);
        // Neither: the file is made under its name, which nobody else can
        // then take; a failure part way removes it.
        const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, create_mode_);
        if (fd < 0) {
            if (errno == EEXIST) return false;
            fail(errno);
        }
        try {
            write_all(fd, content);
            if (mode && ::fchmod(fd, *mode) != 0) fail(errno);
            if (::fsync(fd) != 0) fail(errno);
        } catch (...) {
            ::unlink(target.c_str());
            ::close(fd);
            throw;
        }
        ::close(fd);
        finish();
        return true;
    }

private:
    // Takes the lock, then checks that the name still names this file: a
    // writer that cleaned up between our create and our lock took it for an
    // abandoned one. A file system without locks is written without.
    bool lock_still_named() {
        while (::flock(fd_, LOCK_EX) != 0) {
            if (errno == EINTR) continue;
            if (errno == ENOLCK || errno == EOPNOTSUPP || errno == EINVAL) return true;
            fail(errno);
        }
        struct stat held {};
        struct stat named {};
        return ::fstat(fd_, &held) == 0 && ::lstat(path_.c_str(), &named) == 0 && same_file(held, named);
    }

    void finish() {
        if (!placed_) ::unlink(path_.c_str());  // the link made the file; the name goes
        placed_ = true;
        ::close(fd_);  // releases the lock, now on the file in place
        fd_ = -1;
        signalled_.reset();
        sync_directory(dir_);
    }

    fs::path dir_;
    mode_t create_mode_;
    std::string path_;
    int fd_ = -1;
    bool placed_ = false;
    std::optional<RemovedIfSignalled> signalled_;
};

// The path the symlink `link` (whose lstat is `st`) points to, a relative
// target taken from the link's folder; nullopt with errno set when it cannot
// be read.
std::optional<fs::path> link_step(const fs::path& link, const struct stat& st) {
    std::string target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
    for (;;) {
        const ssize_t n = ::readlink(link.c_str(), target.data(), target.size());
        if (n < 0) return std::nullopt;
        if (static_cast<std::size_t>(n) < target.size()) {
            target.resize(static_cast<std::size_t>(n));
            break;
        }
        target.resize(target.size() * 2);
    }
    const fs::path next(target);
    return next.is_absolute() ? next : link.parent_path() / next;
}

// The file a chain of symlinks at `path` ends at (`path` itself when it is
// none): the name that a write through the links would create or replace.
fs::path link_target(const fs::path& path) {
    fs::path current = path;
    for (int hops = 0; hops <= kMaxLinks; ++hops) {
        struct stat st {};
        if (::lstat(current.c_str(), &st) != 0) {
            if (errno == ENOENT) return current;
            fail(errno);
        }
        if (!S_ISLNK(st.st_mode)) return current;
        const auto next = link_step(current, st);
        if (!next) fail(errno);
        current = *next;
    }
    fail(ELOOP);
}

// The flock on an open file, taken for the whole of a write in place, so
// that two writes of the same file by this program come one after the
// other. A file system without locks is written without.
class FileLock {
public:
    explicit FileLock(int fd) : fd_(fd) {
        while (::flock(fd_, LOCK_EX) != 0) {
            if (errno == EINTR) continue;
            if (errno == ENOLCK || errno == EOPNOTSUPP || errno == EINVAL) {
                fd_ = -1;
                return;
            }
            fail(errno);
        }
    }
    ~FileLock() {
        if (fd_ >= 0) (void)::flock(fd_, LOCK_UN);
    }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

private:
    int fd_;
};

// Makes room for `length` bytes in the regular file open on `fd`, which is
// `old_length` long, without changing a byte of it: the blocks are
// reserved and the file grows to `length` when that is longer. A write past
// the file-size limit (ulimit -f) or one the disk has no room for fails
// here, with the file as it was.
void reserve(int fd, off_t old_length, std::size_t length) {
    if (length == 0) return;
    // The limit holds for every byte written past it, even inside the file.
    rlimit limit {};
    if (::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && length > limit.rlim_cur)
        fail(EFBIG);
    const off_t want = static_cast<off_t>(length);
    int err = 0;
    do {
        err = ::fallocate(fd, 0, 0, want) == 0 ? 0 : errno;
    } while (err == EINTR);
    if (err == EOPNOTSUPP || err == ENOSYS) {
        // A file system that cannot reserve blocks (some network and FUSE
        // ones): only the part past the old end is made, by glibc's
        // posix_fallocate writing zeros there. Blocks the old file left as
        // holes are then not reserved.
        err = want > old_length ? ::posix_fallocate(fd, old_length, want - old_length) : 0;
    }
    if (err == 0) return;
    // Whatever part was made goes again: the file is its old length.
    struct stat st {};
    if (::fstat(fd, &st) == 0 && st.st_size != old_length) (void)::ftruncate(fd, old_length);
    fail(err);
}

// Writes all of `content` at the start of the open file, whatever its offset.
void write_all_from_start(int fd, std::string_view content) {
    off_t at = 0;
    while (!content.empty()) {
        const ssize_t n = ::pwrite(fd, content.data(), content.size(), at);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) fail(errno);
        if (n == 0) fail(EIO);
        content.remove_prefix(static_cast<std::size_t>(n));
        at += n;
    }
}

// Writes `content` over the regular file open for writing on `fd`, in place
// (its inode, and so its mode, owner, links and mount, stay): under the
// file's flock, the new length is reserved before any byte changes, then
// the content is written from the start, the file is cut to its length and
// synced. `before` runs under the lock, before the reservation.
void rewrite_in_place(int fd, std::string_view content, const std::function<void()>& before = {}) {
    const FileLock lock(fd);
    if (before) before();
    struct stat st {};
    if (::fstat(fd, &st) != 0) fail(errno);
    reserve(fd, st.st_size, content.size());
    write_all_from_start(fd, content);
    if (::ftruncate(fd, static_cast<off_t>(content.size())) != 0) fail(errno);
    if (::fsync(fd) != 0) fail(errno);
}

// Opens what is at `path`, not a regular file when it was looked at (a FIFO,
// a terminal, a device), and writes the content into it. False, having
// written nothing, when a regular file has taken the name meanwhile: that is
// written as one.
bool write_through(const fs::path& path, std::string_view content) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) fail(errno);
    try {
        struct stat st {};
        if (::fstat(fd, &st) != 0) fail(errno);
        if (S_ISREG(st.st_mode)) {
            ::close(fd);
            return false;
        }
        write_all(fd, content);
    } catch (...) {
        ::close(fd);
        throw;
    }
    if (::close(fd) != 0 && errno != EINTR) fail(errno);
    return true;
}

// The folder that holds this process's descriptors, as the file system
// names it ("/proc/<pid>/fd", or a thread's "/proc/<pid>/task/<tid>/fd"),
// for each of the two names /proc gives it.
std::vector<std::string> descriptor_folders() {
    std::vector<std::string> out;
    for (const char* name : {"/proc/self/fd", "/proc/thread-self/fd"}) {
        char resolved[PATH_MAX];
        if (::realpath(name, resolved) != nullptr) out.emplace_back(resolved);
    }
    return out;
}

// What a path names among this process's descriptors.
struct DescriptorName {
    bool in_folder = false;   // an entry of the descriptor folder, under any of its names
    std::optional<int> fd;    // the user's descriptor it names, open now
};

// What `path` names when it is an entry of this process's descriptor folder
// under any name (/dev/fd/N, /proc/self/fd/N, /proc/<our pid>/fd/N,
// /proc/thread-self/fd/N), itself: the descriptor N only when the program
// was given it at its start (given_descriptor) and it is open still. Any
// other entry (a descriptor the program opened itself, a standard stream
// held for one that was closed, a name that is no descriptor's) names
// nothing that is the user's.
DescriptorName descriptor_entry(const fs::path& path, const std::vector<std::string>& folders) {
    const std::string name = path.filename().native();
    if (name.empty()) return {};  // the folder itself
    char resolved[PATH_MAX];
    if (::realpath(directory_of(path).c_str(), resolved) == nullptr) return {};
    if (std::find(folders.begin(), folders.end(), std::string(resolved)) == folders.end()) return {};
    // The kernel's own spelling of a number: digits, no leading zero.
    const bool number = !name.empty() && name.size() <= 9 && (name == "0" || name[0] != '0') &&
                        std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (!number) return {.in_folder = true};
    const int fd = std::stoi(name);
    if (!given_descriptor(fd) || ::fcntl(fd, F_GETFD) < 0) return {.in_folder = true};
    return {.in_folder = true, .fd = fd};
}

// What `path` names among this process's descriptors, itself or through
// symlinks; not in_folder when it is no such path.
DescriptorName descriptor_named(const fs::path& path) {
    const std::vector<std::string> folders = descriptor_folders();
    if (folders.empty()) return {};
    fs::path current = path;
    for (int hops = 0; hops <= kMaxLinks; ++hops) {
        if (DescriptorName named = descriptor_entry(current, folders); named.in_folder) return named;
        struct stat st {};
        if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return {};
        const auto next = link_step(current, st);
        if (!next) return {};
        current = *next;
    }
    return {};
}

// Whether `st` is the file that one of the standard descriptors is open on:
// a file replaced under them would leave them on the old one.
bool open_as_standard_stream(const struct stat& st) {
    for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        struct stat open {};
        if (::fstat(fd, &open) == 0 && same_file(open, st)) return true;
    }
    return false;
}

// The extended attributes of the open file (access control lists, security
// labels, the user's own), names and values, in order.
std::vector<std::pair<std::string, std::string>> extended_attributes(int fd) {
    std::vector<std::pair<std::string, std::string>> out;
    const ssize_t size = ::flistxattr(fd, nullptr, 0);
    if (size <= 0) return out;
    std::string names(static_cast<std::size_t>(size), '\0');
    const ssize_t got = ::flistxattr(fd, names.data(), names.size());
    if (got < 0) return {{"", "unreadable"}};
    names.resize(static_cast<std::size_t>(got));
    for (std::size_t at = 0; at < names.size();) {
        const std::string name = names.c_str() + at;
        at += name.size() + 1;
        std::string value(static_cast<std::size_t>(std::max<ssize_t>(0, ::fgetxattr(fd, name.c_str(), nullptr, 0))), '\0');
        const ssize_t n = ::fgetxattr(fd, name.c_str(), value.data(), value.size());
        value.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
        out.emplace_back(name, std::move(value));
    }
    std::sort(out.begin(), out.end());
    return out;
}

// Replaces the regular file `existing` (open for writing, status `st`, with
// permission bits `perms` to have) by a new file renamed over it, when the
// new file would be the same to its users: the one name of a file that is
// ours, with the same group, mode and attributes, in a folder we may write,
// not mounted over the name, and not a file the shell opened for us. False,
// having changed nothing, when it would not be; then the file is written in
// place.
bool replace_keeping_identity(const fs::path& path, int existing, const struct stat& st, mode_t perms,
                              std::string_view content) {
    if (st.st_nlink != 1 || st.st_uid != ::geteuid() || open_as_standard_stream(st)) return false;
    const fs::path target = link_target(path);
    struct stat named {};
    if (::lstat(target.c_str(), &named) != 0 || !same_file(named, st)) return false;
    struct stat folder {};
    if (::stat(directory_of(target).c_str(), &folder) != 0 || folder.st_dev != st.st_dev) return false;
    std::optional<TempFile> temp;
    try {
        temp.emplace(target);
    } catch (const OsFailure& e) {
        if (e.code == EACCES || e.code == EPERM || e.code == EROFS) return false;
        throw;
    }
    struct stat made {};
    if (::fstat(temp->fd(), &made) != 0) fail(errno);
    if (made.st_uid != st.st_uid || made.st_gid != st.st_gid) return false;
    if (::fchmod(temp->fd(), perms) != 0 || ::fstat(temp->fd(), &made) != 0 || (made.st_mode & 07777) != perms)
        return false;
    if (extended_attributes(existing) != extended_attributes(temp->fd())) return false;
    temp->fill(content, std::nullopt);
    try {
        temp->rename_over(target);
    } catch (const OsFailure& e) {
        // A file mounted over its name (a bind mount, as a container's
        // volume is) cannot be renamed over.
        if (e.code == EBUSY || e.code == EXDEV) return false;
        throw;
    }
    return true;
}

// Gives the open file `fd` (status `st`, named `path`) the permission bits
// `to`, or refuses: the content must never go into a file wider than asked.
void narrow_or_refuse(const fs::path& path, int fd, const struct stat& st, mode_t to) {
    int err = ::fchmod(fd, to) == 0 ? 0 : errno;
    struct stat now {};
    // A file system that keeps no modes may take the change and not make it.
    if (err == 0 && (::fstat(fd, &now) != 0 || (now.st_mode & 07777) != to)) err = EOPNOTSUPP;
    if (err != 0) throw ModeNotNarrowed(path, st.st_mode & 07777, to, user_name(st.st_uid), err);
}

// Writes a regular file the user named that is there already. It keeps what
// makes it the user's file (its inode, mode, owner, links, mount); a file
// we may not write is refused with the system's reason. Nullopt, having
// written nothing, when what is at the path is no longer a regular file.
std::optional<std::optional<ModeNarrowed>> write_existing_user_file(const fs::path& path, std::string_view content,
                                                                    mode_t mode, ExistingMode existing_mode) {
    UniqueFd file(::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!file.valid()) fail(errno);
    struct stat st {};
    if (::fstat(file.get(), &st) != 0) fail(errno);
    if (!S_ISREG(st.st_mode)) return std::nullopt;  // something else took the name meanwhile
    const mode_t was = st.st_mode & 07777;
    const mode_t perms = existing_mode == ExistingMode::Narrow ? (was & mode) : was;
    std::optional<ModeNarrowed> narrowed;
    if (perms != was) narrowed = ModeNarrowed{was, perms};
    if (replace_keeping_identity(path, file.get(), st, perms, content)) return narrowed;
    // In place: narrowed first, so the content is never in a file wider than
    // asked; the old content changes only once the new has room.
    rewrite_in_place(file.get(), content, [&] {
        if (narrowed) narrow_or_refuse(path, file.get(), st, perms);
    });
    const int fd = file.release();
    if (::close(fd) != 0 && errno != EINTR) fail(errno);
    return narrowed;
}

// Writes `content` through the user's descriptor `fd`, which `path` names,
// at its offset; one not open for writing is refused (NotOpenForWriting).
// A regular file behind it (the shell's `> f`, `3>> f`) is a file like one
// named by its path: with ExistingMode::Narrow it loses the bits outside
// `mode` before any byte goes in, or is refused, written to nothing, when it
// cannot (ModeNotNarrowed). A pipe, a terminal or a device keeps its own
// mode.
std::optional<ModeNarrowed> write_descriptor(const fs::path& path, int fd, std::string_view content, mode_t mode,
                                             ExistingMode existing_mode) {
    // A descriptor the user gave only to be read (`3< f`, /dev/stdin) takes
    // no byte: it is refused before its file is narrowed or written.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0) fail(errno);
    if ((flags & O_ACCMODE) != O_WRONLY && (flags & O_ACCMODE) != O_RDWR) throw NotOpenForWriting(path);
    std::optional<ModeNarrowed> narrowed;
    struct stat st {};
    if (existing_mode == ExistingMode::Narrow) {
        if (::fstat(fd, &st) != 0) fail(errno);
        const mode_t was = st.st_mode & 07777;
        if (S_ISREG(st.st_mode) && (was & mode) != was) {
            narrow_or_refuse(path, fd, st, was & mode);
            narrowed = ModeNarrowed{was, static_cast<mode_t>(was & mode)};
        }
    }
    write_all(fd, content);
    return narrowed;
}

// Whether `path` names what the standard stream `stream` is open on: a
// descriptor named as a path that is open on the same file, or the file
// itself by a name. Never so for a stream held because it was closed at the
// start. Only looks: nothing is opened.
bool names_standard_stream(const fs::path& path, int stream) {
    struct stat open {};
    if (!given_descriptor(stream) || ::fstat(stream, &open) != 0) return false;
    struct stat st {};
    if (const DescriptorName named = descriptor_named(path); named.in_folder)
        return named.fd && ::fstat(*named.fd, &st) == 0 && same_file(st, open);
    return ::stat(path.c_str(), &st) == 0 && same_file(st, open);
}

// Makes the new file `target` with `content`, its mode `mode` as the umask
// narrows it, only while nothing is at the name; false when something is.
bool create_new_user_file(const fs::path& target, std::string_view content, mode_t mode) {
    TempFile temp(target, mode);
    temp.fill(content, std::nullopt);
    return temp.place_new(target, content, std::nullopt);
}

}  // namespace

std::string octal_mode(mode_t mode) {
    char text[16];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

ModeNotNarrowed::ModeNotNarrowed(const std::filesystem::path& path, mode_t from_mode, mode_t to_mode,
                                 const std::string& owner, int err)
    : Error("the mode of " + path.native() + " (" + octal_mode(from_mode) + ", owned by " + owner +
            ") cannot be narrowed to " + octal_mode(to_mode) + ": " + std::strerror(err)),
      from(from_mode),
      to(to_mode),
      code(err) {}

NotOpenForWriting::NotOpenForWriting(const std::filesystem::path& path)
    : Error(path.native() + " is not open for writing") {}

void write_all(int fd, std::string_view content) {
    while (!content.empty()) {
        const ssize_t n = ::write(fd, content.data(), content.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) fail(errno);
        if (n == 0) fail(EIO);  // a write that takes nothing would take nothing again
        content.remove_prefix(static_cast<std::size_t>(n));
    }
}

void create_private_directories(const std::filesystem::path& dir, std::error_code& ec) {
    ec.clear();
    std::filesystem::path current;
    for (const auto& part : dir) {
        current /= part;
        if (part.empty() || ::mkdir(current.c_str(), 0700) == 0) continue;
        const int err = errno;
        struct stat st {};
        if (::stat(current.c_str(), &st) == 0) {
            if (S_ISDIR(st.st_mode)) continue;
            // mkdir's EEXIST on a file: that file is what is not a folder.
            ec = std::error_code(ENOTDIR, std::system_category());
            return;
        }
        ec = std::error_code(err, std::system_category());
        return;
    }
}

void replace_file_contents(const std::filesystem::path& path, std::string_view content, mode_t mode) {
    TempFile temp(path);
    temp.fill(content, mode);
    temp.rename_over(path);
}

bool create_file_contents(const std::filesystem::path& path, std::string_view content, mode_t mode) {
    TempFile temp(path);
    temp.fill(content, mode);
    return temp.place_new(path, content, mode);
}

// ---- reserved replacements

namespace {

// Writes `content` as the whole of the reserved file `fd`, whose room is
// `room` bytes, and gives it `mode`: from the start, cut to its length and
// synced. Content longer than the room grows the reservation first.
void fill_reserved(int fd, std::size_t room, std::string_view content, mode_t mode) {
    if (content.size() > room) {
        struct stat st {};
        if (::fstat(fd, &st) != 0) fail(errno);
        reserve(fd, st.st_size, content.size());
    }
    write_all_from_start(fd, content);
    if (::ftruncate(fd, static_cast<off_t>(content.size())) != 0) fail(errno);
    if (::fchmod(fd, mode) != 0) fail(errno);
    if (::fsync(fd) != 0) fail(errno);
}

// The name /proc gives the open file `fd`, through which a file that no
// folder names is linked into one.
std::string descriptor_path(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// A file in `dir` that no folder names (O_TMPFILE), open for reading and
// writing with mode 0600: it goes with the process, however that ends. A
// folder that takes no new file (its permissions, a read-only mount, no
// inode left) refuses it as it would refuse a named one. -1 when the file
// system has none (EOPNOTSUPP; EISDIR from a kernel without the flag), or
// when /proc cannot name it for the link at the save.
UniqueFd open_unnamed(const fs::path& dir) {
    UniqueFd fd(::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
    if (!fd.valid()) {
        if (errno == EOPNOTSUPP || errno == EISDIR) return fd;
        fail(errno);
    }
    struct stat held {};
    struct stat named {};
    if (::fstat(fd.get(), &held) != 0 || ::stat(descriptor_path(fd.get()).c_str(), &named) != 0 ||
        !same_file(held, named)) {
        fd.reset();
    }
    return fd;
}

// The room of a ReservedFile in a file without a name, given one at the
// save: linked into the folder under a temporary name, then renamed over
// the target. It is locked from the start, so that the clean-up of other
// writers never takes the briefly named file for a dead writer's.
class UnnamedRoom {
public:
    UnnamedRoom(fs::path target, UniqueFd file, std::size_t room)
        : target_(std::move(target)), file_(std::move(file)), lock_(file_.get()), room_(room) {
        reserve(file_.get(), 0, room_);
    }
    UnnamedRoom(const UnnamedRoom&) = delete;
    UnnamedRoom& operator=(const UnnamedRoom&) = delete;

    void replace(std::string_view content, mode_t mode) {
        fill_reserved(file_.get(), room_, content, mode);
        const fs::path dir = directory_of(target_);
        const std::string from = descriptor_path(file_.get());
        std::string named;
        // From the link to the rename the file has a name of its own, which
        // a signal that ends the process meanwhile removes: it holds the
        // whole new content, which the caller never kept. The name is held
        // before the link is made, so that no moment of it is left out.
        std::optional<RemovedIfSignalled> signalled;
        for (int attempt = 0; attempt < 100 && named.empty(); ++attempt) {
            const std::string name = (dir / temp_name()).native();
            std::error_code ec;
            const fs::path absolute = fs::absolute(name, ec);
            signalled.emplace(ec ? name : absolute.native());
            if (::linkat(AT_FDCWD, from.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
                named = name;
                break;
            }
            const int err = errno;
            signalled.reset();  // another writer's name, or none
            if (err != EEXIST) fail(err);
        }
        if (named.empty()) fail(EEXIST);
        if (detail::between_link_and_rename != nullptr) detail::between_link_and_rename();
        if (::rename(named.c_str(), target_.c_str()) != 0) {
            // The file must not stay under its temporary name, holding what
            // the caller will say was not kept.
            const int err = errno;
            if (::unlink(named.c_str()) != 0) (void)::ftruncate(file_.get(), 0);
            fail(err);
        }
        signalled.reset();
        sync_directory(dir);
    }

private:
    fs::path target_;
    UniqueFd file_;   // closed last,
    FileLock lock_;   // once the lock is let go
    std::size_t room_;
};

}  // namespace

struct detail::NamedReservation::Held {
    Held(const std::filesystem::path& path, std::size_t room) : target(path), temp(path), room(room) {
        temp.remove_if_signalled();
        reserve(temp.fd(), 0, room);
    }
    std::filesystem::path target;
    TempFile temp;
    std::size_t room;
};

detail::NamedReservation::NamedReservation(const std::filesystem::path& path, std::size_t room)
    : held_(std::make_unique<Held>(path, room)) {}
detail::NamedReservation::~NamedReservation() = default;
detail::NamedReservation::NamedReservation(NamedReservation&&) noexcept = default;
detail::NamedReservation& detail::NamedReservation::operator=(NamedReservation&&) noexcept = default;

void detail::NamedReservation::replace(std::string_view content, mode_t mode) {
    if (!held_) throw std::logic_error("a reserved file was replaced twice");
    // Spent from here: a failure removes the temporary file with it.
    const std::unique_ptr<Held> held = std::move(held_);
    fill_reserved(held->temp.fd(), held->room, content, mode);
    held->temp.rename_over(held->target);
}

struct ReservedFile::Held {
    std::optional<UnnamedRoom> unnamed;
    std::optional<detail::NamedReservation> named;
};

ReservedFile::ReservedFile(const std::filesystem::path& path, std::size_t room) : held_(std::make_unique<Held>()) {
    const fs::path dir = directory_of(path);
    // The clean-up every write makes in its folder.
    remove_abandoned(dir, path.filename().native());
    UniqueFd unnamed = open_unnamed(dir);
    if (unnamed.valid()) held_->unnamed.emplace(path, std::move(unnamed), room);
    else held_->named.emplace(path, room);
}
ReservedFile::~ReservedFile() = default;
ReservedFile::ReservedFile(ReservedFile&&) noexcept = default;
ReservedFile& ReservedFile::operator=(ReservedFile&&) noexcept = default;

void ReservedFile::replace(std::string_view content, mode_t mode) {
    if (!held_) throw std::logic_error("a reserved file was replaced twice");
    // Spent from here: a failure takes the room with it.
    const std::unique_ptr<Held> held = std::move(held_);
    if (held->named) held->named->replace(content, mode);
    else held->unnamed->replace(content, mode);
}

std::optional<int> named_descriptor(const std::filesystem::path& path) {
    const DescriptorName named = descriptor_named(path);
    // Not the user's: as the shell and cp find it, there is no such file.
    if (named.in_folder && !named.fd) fail(ENOENT);
    return named.fd;
}

bool names_standard_output(const std::filesystem::path& path) { return names_standard_stream(path, STDOUT_FILENO); }

bool names_standard_error(const std::filesystem::path& path) { return names_standard_stream(path, STDERR_FILENO); }

std::optional<ModeNarrowed> write_user_file(const std::filesystem::path& path, std::string_view content, mode_t mode,
                                            ExistingMode existing) {
    // A descriptor of ours (/dev/stdout, /dev/fd/N, /proc/self/fd/N): the
    // content goes where the shell set it up, at its offset, whatever it is.
    if (const auto fd = named_descriptor(path)) return write_descriptor(path, *fd, content, mode, existing);
    for (int attempt = 0; attempt < 8; ++attempt) {
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0) {
            if (errno != ENOENT) fail(errno);
            // A new name, or a symlink to one: the file is made where it
            // points, with the mode as the umask leaves it, and only while
            // the name is free.
            if (create_new_user_file(link_target(path), content, mode)) return std::nullopt;
            continue;  // something took the name meanwhile: that is written
        }
        if (!S_ISREG(st.st_mode)) {
            if (write_through(path, content)) return std::nullopt;
            continue;
        }
        if (auto written = write_existing_user_file(path, content, mode, existing)) return *written;
    }
    fail(EEXIST);
}

bool create_user_file(const std::filesystem::path& path, std::string_view content, mode_t mode) {
    return create_new_user_file(path, content, mode);
}

std::string user_name(uid_t uid) {
    std::vector<char> buffer(16384);
    passwd entry {};
    passwd* found = nullptr;
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr)
        return found->pw_name;
    return std::to_string(uid);
}

}  // namespace velkor::types
