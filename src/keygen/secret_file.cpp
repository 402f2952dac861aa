#include "keygen/secret_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "crypto/primitives.hpp"
#include "types/encoding.hpp"

namespace velkor::keygen {

namespace fs = std::filesystem;

std::string write_file_replacing(const fs::path& path, types::ByteView bytes, mode_t mode) {
    fs::path dir = path.parent_path();
    if (dir.empty()) dir = ".";
    std::string suffix;
    try {
        suffix = types::hex_encode(crypto::random_bytes(6));
    } catch (const std::exception& e) {
        return e.what();
    }
    fs::path tmp = dir / ("." + path.filename().native() + ".tmp-" + suffix);
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) return std::strerror(errno);
    auto fail = [&](int err) {
        ::close(fd);
        ::unlink(tmp.c_str());
        return std::string(std::strerror(err));
    };
    // The umask may have narrowed the mode; a secret file gets exactly it.
    if (::fchmod(fd, mode) != 0) return fail(errno);
    const std::uint8_t* p = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(errno);
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0) return fail(errno);
    if (::close(fd) != 0) {
        int err = errno;
        ::unlink(tmp.c_str());
        return std::strerror(err);
    }
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        int err = errno;
        ::unlink(tmp.c_str());
        return std::strerror(err);
    }
    // Make the rename itself durable.
    int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return {};
}

std::optional<types::SecureBytes> read_whole_file(const fs::path& path, std::string& error) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = std::strerror(errno);
        return std::nullopt;
    }
    types::SecureBytes out;
    std::uint8_t buf[4096];
    while (true) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            error = std::strerror(errno);
            types::secure_zero(buf, sizeof buf);
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0) break;
        out.insert(out.end(), buf, buf + n);
    }
    types::secure_zero(buf, sizeof buf);
    ::close(fd);
    return out;
}

}  // namespace velkor::keygen
