/*
 * Stores small text lists as whole files and guards them with byte locks on a file beside each
 * list. Neither read nor write takes a lock, so a caller that changes a list must hold one
 * ByteLock across both, or a concurrent change is lost. The lock sits on its own file, so
 * replacing the list leaves it in force.
 */
#include "model/trial_list.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <system_error>
#include <thread>

#include "types/file_write.hpp"
#include "types/paths.hpp"

namespace velkor::model::trial_list {

std::optional<std::filesystem::path> path_of(std::string_view name) {
    try {
        return types::data_root() / "cache" / name;
    } catch (...) {
        return std::nullopt;  // no data root
    }
}

std::vector<std::string> read(const std::filesystem::path& list, std::string_view header, std::uintmax_t max_bytes) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(list, ec) || std::filesystem::file_size(list, ec) > max_bytes || ec) return {};
    std::ifstream in(list, std::ios::binary);
    std::string line;
    // getline drops the line feed that the header ends in, so it is put back before comparing.
    if (!std::getline(in, line) || line + "\n" != header) return {};
    std::vector<std::string> out;
    while (std::getline(in, line)) out.push_back(line);
    return out;
}

void write(const std::filesystem::path& list, std::string_view header, const std::vector<std::string>& entries) {
    std::error_code ec;
    types::create_private_directories(list.parent_path(), ec);
    if (ec) throw std::system_error(ec);
    std::string text(header);
    for (const std::string& e : entries) text += e + "\n";
    types::replace_file_contents(list, text, 0600);
}

bool hash_prefix(types::Sha256& sha, int fd, std::uint64_t size) {
    std::vector<std::uint8_t> buf(std::size_t{1} << 16);
    // A size of 100000 takes reads of 65536 and 34464 bytes. pread leaves the descriptor's offset
    // alone; a file that ends early gives 0 and fails, with sha already partly fed.
    for (std::uint64_t at = 0; at < size;) {
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), size - at));
        const ssize_t got = ::pread(fd, buf.data(), want, static_cast<off_t>(at));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        sha.update(types::ByteView(buf.data(), static_cast<std::size_t>(got)));
        at += static_cast<std::uint64_t>(got);
    }
    return true;
}

ByteLock::ByteLock(const std::filesystem::path& list, off_t at, const CancelFlag& cancel) {
    std::error_code ec;
    types::create_private_directories(list.parent_path(), ec);
    if (ec) return;
    fd_ = ::open((list.string() + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ < 0) return;
    // Zeroed because open file description locks require l_pid to be 0.
    struct flock l {};
    l.l_type = F_WRLCK;
    l.l_whence = SEEK_SET;
    l.l_start = at;
    l.l_len = 1;
    for (;;) {
        // Without a flag the kernel does the waiting; with one, the lock is polled every 10 ms so
        // that cancelling is noticed.
        if (::fcntl(fd_, cancel ? F_OFD_SETLK : F_OFD_SETLKW, &l) == 0) return;
        if (errno == EINTR) continue;
        if (!cancel || (errno != EAGAIN && errno != EACCES) || cancel->load()) break;
        std::this_thread::sleep_for(std::chrono::milliseconds{10});
    }
    ::close(fd_);
    fd_ = -1;
}

ByteLock::~ByteLock() {
    if (fd_ >= 0) ::close(fd_);  // releases the lock
}

}  // namespace velkor::model::trial_list
