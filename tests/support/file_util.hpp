// Whole-file reads and writes for tests.
//
//   EXPECT_EQ(velkor::test::read_file(home.path() / "config.json"), expected);
//   const auto blob = velkor::test::read_file_bytes(dir / "sig.bin");
//   const auto key = velkor::test::write_fixture(dir / "key.txt", "sk-1\n");
//   EXPECT_EQ(velkor::test::names_in(dir), (std::vector<std::string>{"key.txt"}));
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace velkor::test {

// The file's bytes as they are on disk; empty when it cannot be opened.
std::string read_file(const std::filesystem::path& path);
std::vector<std::uint8_t> read_file_bytes(const std::filesystem::path& path);

// Creates or replaces the file with exactly `bytes` (and the folders above
// it); gives back `path`. Throws when the file cannot be written.
std::filesystem::path write_fixture(const std::filesystem::path& path, std::string_view bytes);

// The names in the folder (not below it), sorted.
std::vector<std::string> names_in(const std::filesystem::path& dir);

// Writes the machine's memory, in bytes, as /proc/meminfo gives it, for the
// program to read through VELKOR_TEST_MEMINFO: in place, so that a reader
// meanwhile sees the old figures or the new ones.
void write_meminfo(const std::filesystem::path& path, std::uint64_t total, std::uint64_t available);

// The C++ sources (.cpp, .hpp, .h, .cc) under `root`/src, sorted.
std::vector<std::filesystem::path> source_files(const std::filesystem::path& root);

// Makes a FIFO at `path` and holds both of its ends open, so that a writer
// that opens it neither waits for a reader nor meets a closed one, and a
// test whose writer never writes to it (replaces it, say) does not hang.
// take() gives what was written, once the writers are done (up to the
// pipe's buffer, 64 KiB).
class FifoCatcher {
 public:
  explicit FifoCatcher(const std::filesystem::path& path);
  ~FifoCatcher();
  FifoCatcher(const FifoCatcher&) = delete;
  FifoCatcher& operator=(const FifoCatcher&) = delete;
  std::string take();

 private:
  int read_end_ = -1;
  int write_end_ = -1;
};

}  // namespace velkor::test
