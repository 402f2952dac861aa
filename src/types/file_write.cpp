#include "types/file_write.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "types/error.hpp"

namespace velkor::types {

namespace {

[[noreturn]] void fail(int err) { throw Error(os_error_text(err)); }

}  // namespace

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
    const auto dir = path.parent_path();
    std::string tmp;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        tmp = (dir / ("." + path.filename().string() + ".tmp-" + std::to_string(::getpid()) + "-" +
                      std::to_string(attempt)))
                  .string();
        fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd < 0 && errno != EEXIST) fail(errno);
    }
    if (fd < 0) fail(EEXIST);
    auto abandon = [&](int err) {
        ::close(fd);
        ::unlink(tmp.c_str());
        fail(err);
    };
    while (!content.empty()) {
        const ssize_t n = ::write(fd, content.data(), content.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            abandon(errno);
        }
        content.remove_prefix(static_cast<std::size_t>(n));
    }
    if (::fchmod(fd, mode) != 0) abandon(errno);  // the umask may have narrowed it
    if (::fsync(fd) != 0) abandon(errno);
    if (::close(fd) != 0) {
        const int err = errno;
        ::unlink(tmp.c_str());
        fail(err);
    }
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        const int err = errno;
        ::unlink(tmp.c_str());
        fail(err);
    }
    const int dfd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        (void)::fsync(dfd);
        ::close(dfd);
    }
}

}  // namespace velkor::types
