/*
 * Reads, writes and lists files for tests, and collects what a program writes to a FIFO. Failed
 * writes and FIFO set-up throw, whereas reading a file that cannot be opened gives an empty
 * result. FifoCatcher holds both pipe ends from construction; take() gives up the writing end
 * before it drains the pipe.
 */
#include "support/file_util.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>

namespace velkor::test {

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::uint8_t> read_file_bytes(const std::filesystem::path& path) {
  const std::string text = read_file(path);
  return std::vector<std::uint8_t>(text.begin(), text.end());
}

std::filesystem::path write_fixture(const std::filesystem::path& path, std::string_view bytes) {
  // A bare file name has an empty parent, which create_directories would reject.
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Closing flushes the buffer, so the check below also sees late errors such as a full disk.
  out.close();
  if (!out) throw std::runtime_error("cannot write " + path.string());
  return path;
}

std::vector<std::string> names_in(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

void write_meminfo(const std::filesystem::path& path, std::uint64_t total, std::uint64_t available) {
  // The new file sits beside the old one, so the rename stays within one file system and replaces
  // it in a single step.
  const std::filesystem::path fresh = path.string() + ".new";
  // Shifting by 10 turns bytes into kB: 8589934592 becomes 8388608. MemFree is given the available
  // figure too.
  write_fixture(fresh, "MemTotal:       " + std::to_string(total >> 10) + " kB\nMemFree:        " +
                           std::to_string(available >> 10) + " kB\nMemAvailable:   " +
                           std::to_string(available >> 10) + " kB\n");
  std::filesystem::rename(fresh, path);
}

std::vector<std::filesystem::path> source_files(const std::filesystem::path& root) {
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root / "src")) {
    const std::string ext = entry.path().extension().string();
    if (entry.is_regular_file() && (ext == ".cpp" || ext == ".hpp" || ext == ".h" || ext == ".cc"))
      files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

FifoCatcher::FifoCatcher(const std::filesystem::path& path) {
  if (::mkfifo(path.c_str(), 0644) != 0) throw std::system_error(errno, std::generic_category(), "mkfifo");
  // The reading end comes first: opened non-blocking, it succeeds without a writer, and the
  // writing end then finds a reader and does not wait.
  read_end_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (read_end_ >= 0) write_end_ = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (write_end_ < 0) throw std::system_error(errno, std::generic_category(), "open " + path.string());
}

FifoCatcher::~FifoCatcher() {
  if (read_end_ >= 0) ::close(read_end_);
  if (write_end_ >= 0) ::close(write_end_);
}

std::string FifoCatcher::take() {
  // While our own writing end is open, read() could never report the end of the data.
  if (write_end_ >= 0) ::close(write_end_);
  write_end_ = -1;
  std::string out;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(read_end_, buf, sizeof buf);
    if (n > 0) {
      out.append(buf, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return out;  // the end, or nothing more without a writer
  }
}

}  // namespace velkor::test
