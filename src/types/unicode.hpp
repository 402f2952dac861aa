#pragma once
// Small UTF-8 helpers shared by the model host: Unicode white-space trimming,
// validity checks and lossy decoding.
#include <string>
#include <string_view>

#include "types/utf8.hpp"

namespace velkor::types {


// `s` with every maximal ill-formed subsequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view s);

// Removes Unicode white space (the White_Space property) at the ends.
std::string_view trim(std::string_view s);
std::string_view trim_start(std::string_view s);
std::string_view trim_end(std::string_view s);

// ASCII lower-casing; other bytes are kept.
std::string ascii_lower(std::string_view s);

// Whether byte `i` of `s` starts a UTF-8 character (or is the end).
inline bool is_char_boundary(std::string_view s, std::size_t i) {
    return i >= s.size() || (static_cast<unsigned char>(s[i]) & 0xC0) != 0x80;
}

}  // namespace velkor::types
