#include "types/file_write.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <optional>
#include <string>

#include "types/error.hpp"

namespace velkor::types {

namespace {

namespace fs = std::filesystem;

[[noreturn]] void fail(int err) { throw Error(os_error_text(err)); }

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

// A temporary file beside the target, created 0600 and locked for as long as
// it is open. Removed again unless it was put in place.
class TempFile {
public:
    explicit TempFile(const fs::path& target) : dir_(directory_of(target)) {
        remove_abandoned(dir_, target.filename().native());
        for (int attempt = 0; attempt < 100; ++attempt) {
            path_ = (dir_ / temp_name()).native();
            fd_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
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
        if (!placed_) ::unlink(path_.c_str());
        ::close(fd_);
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    // Writes the content with its final mode (the umask may have narrowed
    // it) and syncs it.
    void fill(std::string_view content, mode_t mode) {
        write_all(fd_, content);
        if (::fchmod(fd_, mode) != 0) fail(errno);
        if (::fsync(fd_) != 0) fail(errno);
    }

    void rename_over(const fs::path& target) {
        if (::rename(path_.c_str(), target.c_str()) != 0) fail(errno);
        placed_ = true;
        finish();
    }

    // Puts the file at `target` only when nothing is there; false when
    // something is.
    bool place_new(const fs::path& target, std::string_view content, mode_t mode) {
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
        const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST) return false;
            fail(errno);
        }
        try {
            write_all(fd, content);
            if (::fchmod(fd, mode) != 0) fail(errno);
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
        sync_directory(dir_);
    }

    fs::path dir_;
    std::string path_;
    int fd_ = -1;
    bool placed_ = false;
};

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
        std::string target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
        for (;;) {
            const ssize_t n = ::readlink(current.c_str(), target.data(), target.size());
            if (n < 0) fail(errno);
            if (static_cast<std::size_t>(n) < target.size()) {
                target.resize(static_cast<std::size_t>(n));
                break;
            }
            target.resize(target.size() * 2);
        }
        const fs::path next(target);
        current = next.is_absolute() ? next : current.parent_path() / next;
    }
    fail(ELOOP);
}

// Opens what is at `path` and writes the content into it, in place.
void write_through(const fs::path& path, std::string_view content) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) fail(errno);
    try {
        write_all(fd, content);
    } catch (...) {
        ::close(fd);
        throw;
    }
    if (::close(fd) != 0 && errno != EINTR) fail(errno);
}

}  // namespace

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
        if (::stat(current.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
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

void write_user_file(const std::filesystem::path& path, std::string_view content, mode_t mode) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        if (errno != ENOENT) fail(errno);
        // A new name, or a symlink to one: the file is made where it points.
        replace_file_contents(link_target(path), content, mode);
        return;
    }
    if (!S_ISREG(st.st_mode)) {
        write_through(path, content);
        return;
    }
    // A regular file, maybe through symlinks: it is replaced under the name
    // the last link gives. A link that names no file of its own (a
    // descriptor of a deleted file under /proc) is written through.
    const fs::path target = link_target(path);
    struct stat named {};
    if (::lstat(target.c_str(), &named) == 0 && S_ISREG(named.st_mode) && same_file(named, st)) {
        replace_file_contents(target, content, mode);
        return;
    }
    write_through(path, content);
}

}  // namespace velkor::types
