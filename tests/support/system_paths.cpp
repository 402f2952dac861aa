#include "support/system_paths.hpp"

#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

namespace velkor::test {

void keep_system_paths_unchanged() noexcept {
  if (::geteuid() != 0) return;
  if (::unshare(CLONE_NEWNS) != 0) return;
  // A slave of the namespace it came from: mounts made there still arrive,
  // and nothing made here goes back.
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_SLAVE, nullptr) != 0) return;
  // /dev bound over itself with what is mounted below it (/dev/pts,
  // /dev/shm), then that one mount made read-only.
  if (::mount("/dev", "/dev", nullptr, MS_BIND | MS_REC, nullptr) != 0) return;
  (void)::mount(nullptr, "/dev", nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr);
}

}  // namespace velkor::test
