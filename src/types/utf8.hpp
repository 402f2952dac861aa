#pragma once
// Small UTF-8 helpers: validation, walking code points, lossy decoding,
// Unicode white-space trimming.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace velkor::types {

// Nothing when `text` is valid UTF-8; else a description of the first fault
// ("invalid utf-8 sequence of 1 bytes from index 3", or
// "incomplete utf-8 byte sequence from index 5").
std::optional<std::string> utf8_error(std::string_view text);
inline bool is_valid_utf8(std::string_view text) { return !utf8_error(text).has_value(); }

// The length of the well-formed UTF-8 sequence that starts at byte `i` of
// `text` (1 to 4), or 0 when the bytes there are no such sequence.
std::size_t utf8_char_length(std::string_view text, std::size_t i);

// Decodes the code point starting at `pos` of valid UTF-8 and advances `pos`
// past it. On malformed input one byte is consumed and U+FFFD returned.
char32_t next_code_point(std::string_view text, std::size_t& pos);

// Appends the UTF-8 encoding of `cp`.
void append_utf8(std::string& out, char32_t cp);

// Unicode White_Space property.
bool is_unicode_white_space(char32_t cp);

// `text` with every maximal ill-formed subsequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view text);

// Remove Unicode white space at the start, the end, or both ends. Malformed
// bytes count as U+FFFD, which is not white space.
std::string_view trim_start(std::string_view text);
std::string_view trim_end(std::string_view text);
std::string_view trim(std::string_view text);

// ASCII lower-casing; other bytes are kept.
std::string ascii_lower(std::string_view s);

// Whether byte `i` of `s` starts a UTF-8 character (or is the end).
inline bool is_char_boundary(std::string_view s, std::size_t i) {
    return i >= s.size() || (static_cast<unsigned char>(s[i]) & 0xC0) != 0x80;
}

// The number of characters in `s`, counted as the bytes that do not continue
// a UTF-8 sequence (for widths on screen; a stray byte counts as one).
inline std::size_t char_count(std::string_view s) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < s.size(); ++i) n += is_char_boundary(s, i);
    return n;
}

// A character as a quoted literal for messages: 'a', '\'', '\\', '\t', '\n',
// '\r', '\0', and '\u{hex}' for control, format, separator, private-use and
// combining characters.
std::string char_literal(char32_t c);

}  // namespace velkor::types
