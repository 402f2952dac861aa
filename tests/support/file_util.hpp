// Whole-file reads and writes for tests.
//
//   EXPECT_EQ(velkor::test::read_file(home.path() / "config.json"), expected);
//   const auto blob = velkor::test::read_file_bytes(dir / "sig.bin");
//   velkor::test::write_file(dir / "spec.json", "{}");
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace velkor::test {

// The file's bytes as they are on disk; empty when it cannot be opened.
std::string read_file(const std::filesystem::path& path);
std::vector<std::uint8_t> read_file_bytes(const std::filesystem::path& path);

// Creates or replaces the file with exactly these bytes (and the folders
// above it).
void write_file(const std::filesystem::path& path, const std::string& bytes);

}  // namespace velkor::test
