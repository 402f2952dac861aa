#pragma once
// Environment settings of the model host. A value that is not valid UTF-8
// counts as unset; numbers are trimmed and read as unsigned decimals with an
// optional leading "+". Unset or unreadable values give the caller's default.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velkor::types {

// The variable's text, or nothing when it is unset or not valid UTF-8.
std::optional<std::string> env_text(const char* name);
// As env_text, and nothing when the value is empty.
std::optional<std::string> env_nonempty_text(const char* name);

// An unsigned decimal: optional "+", then one or more ASCII digits and nothing
// else, after trimming Unicode white space. Nothing on overflow.
std::optional<std::uint64_t> parse_unsigned(std::string_view text);

std::optional<std::uint64_t> env_u64(const char* name);
// As env_u64, and nothing when the value is above the u32 range.
std::optional<std::uint32_t> env_u32(const char* name);

}  // namespace velkor::types
