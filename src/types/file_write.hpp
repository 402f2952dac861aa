#pragma once
// Replacing a file whose loss would cost the user something (keys, seeds,
// the only copy of their data): the new content goes to a temporary file in
// the same directory, is synced, and is renamed over the old file, so a
// failure at any point leaves the old file whole.
#include <filesystem>
#include <string_view>
#include <system_error>

#include <sys/types.h>

namespace velkor::types {

// Writes `content` as the whole file at `path` with permission bits `mode`.
// The directory must exist. Throws velkor::Error carrying the operating
// system's text of the failure (os_error_text).
void replace_file_contents(const std::filesystem::path& path, std::string_view content, mode_t mode);

// As std::filesystem::create_directories, but every directory it creates is
// readable, writable and searchable by the owner alone (0700, whatever the
// umask), so no other local user can place or replace files in it.
// Directories that exist already are left as they are.
void create_private_directories(const std::filesystem::path& dir, std::error_code& ec);

}  // namespace velkor::types
