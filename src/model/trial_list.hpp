#pragma once
// The lists in which load-time trials keep what they found out about model
// files (data root, cache/): a first line that names the list and its
// version, then one entry per line. A list is a cache: one that cannot be
// read is taken as empty, one that cannot be written is left as it was, and
// either way a file is tried once more. Loads in several processes share a
// list: it is read, changed and renamed under a lock.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/generate.hpp"
#include "types/digest.hpp"

namespace velkor::model::trial_list {

// The list named `name` in the data root's cache folder; nothing when there
// is no data root.
std::optional<std::filesystem::path> path_of(std::string_view name);

// The entries of the list at `list`: nothing when there is none, when it is
// larger than `max_bytes` or when its first line is not `header` (which ends
// in a line feed).
std::vector<std::string> read(const std::filesystem::path& list, std::string_view header, std::uintmax_t max_bytes);

// Puts `header` and `entries` in place of the list, as a file of the
// owner's alone in a private folder. Throws when it cannot.
void write(const std::filesystem::path& list, std::string_view header, const std::vector<std::string>& entries);

// Adds the first `size` bytes of the open file `fd` to `sha`; false when
// they cannot all be read.
bool hash_prefix(types::Sha256& sha, int fd, std::uint64_t size);

// The byte of the lock file that guards the list itself.
constexpr off_t kListByte = 0;

// A write lock on one byte of the lock file beside `list` (its name and
// ".lock"), held from construction to destruction, by an open file
// description: threads of one process exclude each other as processes do.
// Waits for it; with a cancel flag, only until the flag is set. Not held
// when it cannot be had (a file system without locks).
class ByteLock {
public:
    ByteLock(const std::filesystem::path& list, off_t at, const CancelFlag& cancel);
    ~ByteLock();
    ByteLock(const ByteLock&) = delete;
    ByteLock& operator=(const ByteLock&) = delete;

private:
    int fd_ = -1;
};

}  // namespace velkor::model::trial_list
