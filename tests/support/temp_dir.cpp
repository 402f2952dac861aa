/*
 * Makes uniquely named directories and deletes them again, first restoring the owner's rights on
 * folders that would block the removal.
 */
#include "support/temp_dir.hpp"

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include <unistd.h>

namespace velkor::test {

namespace fs = std::filesystem;

fs::path make_temp_dir(const std::string& prefix) {
  const char* tmp = std::getenv("TMPDIR");
  std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/" + prefix + "-XXXXXX";
  // mkdtemp fills in the X's in place, so templ then holds the real path.
  if (::mkdtemp(templ.data()) == nullptr) {
    throw std::system_error(errno, std::generic_category(), "mkdtemp " + templ);
  }
  return templ;
}

TempDir::~TempDir() {
  if (keep_) return;
  std::error_code ec;
  // The program under test may leave read-only folders behind; make them
  // removable.
  for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    // is_directory follows links; a link's target may lie outside the tree and must keep its
    // rights.
    if (it->is_directory(ec) && !it->is_symlink(ec)) {
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
  }
  fs::remove_all(path_, ec);
}

}  // namespace velkor::test
