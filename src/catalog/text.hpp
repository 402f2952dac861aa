#pragma once
// Internal to the catalog: the few text helpers the thinking and reasoning
// controls need (UTF-8 checks, Unicode white-space trimming, environment).
#include <optional>
#include <string>
#include <string_view>

namespace velkor::catalog::detail {

bool is_valid_utf8(std::string_view text);

// Drops Unicode white space (the White_Space property: ASCII tab to carriage
// return and space, U+0085, U+00A0, U+1680, U+2000-U+200A, U+2028, U+2029,
// U+202F, U+205F, U+3000) from the front, the back, or both. Bytes that are
// not well-formed UTF-8 count as non-space.
std::string_view trim_space_front(std::string_view text);
std::string_view trim_space_back(std::string_view text);
std::string_view trim_space(std::string_view text);

// The value of an environment variable; unset when it is absent or its value
// is not valid UTF-8. Read afresh on every call.
std::optional<std::string> environment_text(const char* name);

}  // namespace velkor::catalog::detail
