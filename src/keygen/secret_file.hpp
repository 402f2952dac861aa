#pragma once
// Files that hold a key or the only copy of something, for callers that put
// the system's error text into an error of their own.
#include <filesystem>
#include <optional>
#include <string>
#include <sys/types.h>

#include "types/bytes.hpp"

namespace velkor::keygen {

// Replaces `path` with `bytes`, the file getting `mode` (types::
// replace_file_contents: temporary file, sync, rename). On failure returns
// the system error's text (and leaves no temporary file behind); on success
// an empty text.
std::string write_file_replacing(const std::filesystem::path& path, types::ByteView bytes, mode_t mode = 0600);

// Reads a whole file; on failure returns nothing and sets `error` to the
// system error's text.
std::optional<types::SecureBytes> read_whole_file(const std::filesystem::path& path, std::string& error);

}  // namespace velkor::keygen
