/*
 * Wraps file replacement and whole-file reading so that file errors come back as text for the
 * caller to embed. The reader collects the file through a stack buffer, which it wipes before it
 * returns.
 */
#include "keygen/secret_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "types/error.hpp"
#include "types/file_write.hpp"

namespace velkor::keygen {

namespace fs = std::filesystem;

std::string write_file_replacing(const fs::path& path, types::ByteView bytes, mode_t mode) {
    try {
        types::replace_file_contents(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
                                     mode);
    } catch (const velkor::Error& e) {
        return e.message();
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
            // A signal interrupted the read before it delivered data, so the same read is tried
            // again.
            if (errno == EINTR) continue;
            // Copied before the close below, which may overwrite errno.
            error = std::strerror(errno);
            types::secure_zero(buf, sizeof buf);
            ::close(fd);
            return std::nullopt;
        }
        // End of file. An empty file therefore yields an empty buffer, not nullopt.
        if (n == 0) break;
        out.insert(out.end(), buf, buf + n);
    }
    types::secure_zero(buf, sizeof buf);
    ::close(fd);
    return out;
}

}  // namespace velkor::keygen
