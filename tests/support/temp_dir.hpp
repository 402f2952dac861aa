// Throw-away directories for tests.
#pragma once

#include <filesystem>
#include <string>

namespace velkor::test {

// Creates a fresh directory "<prefix>-XXXXXX" under $TMPDIR (else /tmp);
// throws std::system_error when it cannot.
std::filesystem::path make_temp_dir(const std::string& prefix);

// A fresh temporary directory, removed with all it holds (read-only folders
// included) when the holder dies, unless keep() was called.
class TempDir {
 public:
  explicit TempDir(const std::string& prefix = "velkor-test") : path_(make_temp_dir(prefix)) {}
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }
  // Leave the directory on disk (prints nothing; the path is in path()).
  void keep() { keep_ = true; }

 private:
  std::filesystem::path path_;
  bool keep_ = false;
};

}  // namespace velkor::test
