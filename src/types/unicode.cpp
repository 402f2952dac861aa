/*
 * Replaces ill-formed UTF-8 and trims Unicode white space by working on byte positions. One
 * checker decides what is well formed: lossy copying uses it to step over good and bad bytes, and
 * the decoder behind trimming is built on it. Trimming the front decodes forwards, while trimming
 * the end first finds a likely character start and then decodes it to confirm. Trimmed results are
 * views into the caller's text, which must outlive them.
 */
#include "types/unicode.hpp"

#include <cstdint>

namespace velkor::types {
namespace {

// Length of the well-formed UTF-8 sequence at `i`, or 0 with `bad` set to the
// length of the maximal ill-formed subpart to replace.
std::size_t utf8_sequence(std::string_view s, std::size_t i, std::size_t& bad) {
    // Reads the lead byte unchecked, so `i` must be below `s.size()`.
    const auto b0 = static_cast<unsigned char>(s[i]);
    bad = 1;
    if (b0 < 0x80) return 1;
    std::size_t need = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2;
        // A narrower second byte rules out overlong forms after E0 and F0, surrogates after ED,
        // and values above U+10FFFF after F4.
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        return 0;
    }
    for (std::size_t k = 1; k <= need; ++k) {
        if (i + k >= s.size()) {
            bad = k;
            return 0;
        }
        const auto b = static_cast<unsigned char>(s[i + k]);
        const unsigned char l = k == 1 ? lo : 0x80;
        const unsigned char h = k == 1 ? hi : 0xBF;
        if (b < l || b > h) {
            // The offending byte is left out of the count: E2 82 41 fails at k = 2, so two bytes
            // are replaced and 41 is read afresh.
            bad = k;
            return 0;
        }
    }
    return need + 1;
}

// Decodes the code point at `i` of valid UTF-8; sets `len`.
std::uint32_t decode_at(std::string_view s, std::size_t i, std::size_t& len) {
    std::size_t bad = 0;
    len = utf8_sequence(s, i, bad);
    if (len == 0) {
        len = bad;
        return 0xFFFD;
    }
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (len == 1) return b0;
    std::uint32_t cp = b0 & (0x7F >> len);
    for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    return cp;
}

bool is_white_space(std::uint32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

// Start of the character that ends just before `end`.
std::size_t previous_char(std::string_view s, std::size_t end) {
    // `end` must be above 0, or the subtraction wraps around.
    std::size_t i = end - 1;
    std::size_t steps = 0;
    while (i > 0 && steps < 3 && !is_char_boundary(s, i)) {
        --i;
        ++steps;
    }
    return i;
}

}  // namespace

std::string utf8_lossy(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        std::size_t bad = 0;
        const std::size_t n = utf8_sequence(s, i, bad);
        if (n == 0) {
            out += "\xEF\xBF\xBD";
            i += bad;
        } else {
            out.append(s.substr(i, n));
            i += n;
        }
    }
    return out;
}

std::string_view trim_start(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        std::size_t len = 0;
        const std::uint32_t c = decode_at(s, i, len);
        if (!is_white_space(c) || c == 0xFFFD) break;
        i += len;
    }
    return s.substr(i);
}

std::string_view trim_end(std::string_view s) {
    std::size_t end = s.size();
    while (end > 0) {
        const std::size_t start = previous_char(s, end);
        std::size_t len = 0;
        const std::uint32_t c = decode_at(s, start, len);
        // The decoded character must reach exactly to `end`. For 20 80 the step back lands on the
        // space, but 0 + 1 is not 2, so the stray 80 stops trimming and both bytes stay.
        if (start + len != end || !is_white_space(c) || c == 0xFFFD) break;
        end = start;
    }
    return s.substr(0, end);
}

std::string_view trim(std::string_view s) { return trim_end(trim_start(s)); }

std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

}  // namespace velkor::types
