/*
 * Validates, decodes, encodes and trims UTF-8, and renders single characters as literals for
 * messages. One sequence checker gives the verdict on the bytes at a position; validation, length
 * queries, decoding and lossy copying each turn that verdict into their own result. Trimming goes
 * through the decoder, and the literal writer combines the table of escaped ranges with the
 * encoder. Nothing is kept between calls, and trimmed results are views into the caller's text.
 */
#include "types/utf8.hpp"

#include <algorithm>
#include <cstdio>

namespace velkor::types {

namespace {
// Both ends are inclusive, so a single character is written with `lo` equal to `hi`.
struct Range {
    char32_t lo, hi;
};

// Characters shown escaped: controls, format characters, separators other
// than the space, private use, surrogates, non-characters and the common
// blocks of combining marks.
constexpr Range kEscaped[] = {
    {0x00, 0x1F},     {0x7F, 0x9F},     {0xA0, 0xA0},     {0xAD, 0xAD},     {0x300, 0x36F},   {0x483, 0x489},
    {0x591, 0x5BD},   {0x5BF, 0x5BF},   {0x5C1, 0x5C2},   {0x5C4, 0x5C5},   {0x5C7, 0x5C7},   {0x600, 0x605},
    {0x610, 0x61A},   {0x61C, 0x61C},   {0x64B, 0x65F},   {0x670, 0x670},   {0x6D6, 0x6DD},   {0x6DF, 0x6E4},
    {0x6E7, 0x6E8},   {0x6EA, 0x6ED},   {0x70F, 0x70F},   {0x900, 0x903},   {0x93A, 0x94F},   {0x951, 0x957},
    {0x962, 0x963},   {0xE31, 0xE31},   {0xE34, 0xE3A},   {0xE47, 0xE4E},   {0x1680, 0x1680}, {0x180B, 0x180F},
    {0x1AB0, 0x1AFF}, {0x1DC0, 0x1DFF}, {0x2000, 0x200F}, {0x2028, 0x202F}, {0x205F, 0x206F}, {0x20D0, 0x20FF},
    {0x3000, 0x3000}, {0x302A, 0x302F}, {0x3099, 0x309A}, {0xD800, 0xF8FF}, {0xFE00, 0xFE0F}, {0xFE20, 0xFE2F},
    {0xFEFF, 0xFEFF}, {0xFFF0, 0xFFFB}, {0xFFFE, 0xFFFF}, {0xE0000, 0xE0FFF}, {0xF0000, 0x10FFFF},
};

bool shown_escaped(char32_t c) {
    // The mask drops the plane bits and the lowest bit, so 0x1FFFE and 0x1FFFF both become 0xFFFE.
    // The table lists this pair by itself only for the first plane.
    if ((c & 0xFFFE) == 0xFFFE) return true;  // non-characters of every plane
    return std::any_of(std::begin(kEscaped), std::end(kEscaped), [c](const Range& r) { return c >= r.lo && c <= r.hi; });
}

// Examines the sequence starting at `i`. Returns its length when it is valid
// UTF-8, else 0 with `valid_prefix` set to the bytes that were acceptable
// before the fault (at least 1) and `incomplete` when the text ended early.
std::size_t sequence_length(std::string_view s, std::size_t i, bool& incomplete, std::size_t& valid_prefix) {
    // Both outputs are set before any return, so callers need not rely on their own initial
    // values.
    incomplete = false;
    valid_prefix = 1;
    auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c = b(i);
    if (c < 0x80) return 1;
    // Counts the whole sequence, lead byte included, which is why the loop below runs while `k <
    // need`.
    std::size_t need;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
        need = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        need = 3;
        // Only the second byte has a special range. E0 80 would be an overlong form, ED A0 a
        // surrogate, F0 80 overlong again, and F4 90 a value beyond U+10FFFF.
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        need = 4;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;
    } else {
        return 0;
    }
    for (std::size_t k = 1; k < need; ++k) {
        if (i + k >= s.size()) {
            // Reached only when every byte present was acceptable. E2 82 at the end of the text is
            // incomplete, but E0 80 there is invalid, because 80 already fails the range check.
            incomplete = true;
            return 0;
        }
        unsigned char t = b(i + k);
        unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
        if (t < l || t > h) return 0;
        // Grows only after byte `k` has passed. For E2 82 41 it is 2 when 41 fails, so 41 is not
        // counted as part of the fault.
        valid_prefix = k + 1;
    }
    return need;
}
}  // namespace

std::optional<std::string> utf8_error(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        bool incomplete = false;
        std::size_t valid_prefix = 0;
        std::size_t n = sequence_length(text, i, incomplete, valid_prefix);
        if (n == 0) {
            // The index is that of the lead byte, not of the point where the text ran out: "ab"
            // followed by E2 82 reports index 2.
            if (incomplete) return "incomplete utf-8 byte sequence from index " + std::to_string(i);
            return "invalid utf-8 sequence of " + std::to_string(valid_prefix) + " bytes from index " +
                   std::to_string(i);
        }
        i += n;
    }
    return std::nullopt;
}

// `i` must be below `text.size()`. Truncated and invalid sequences both give 0 here; utf8_error
// tells them apart.
std::size_t utf8_char_length(std::string_view text, std::size_t i) {
    bool incomplete = false;
    std::size_t valid_prefix = 0;
    return sequence_length(text, i, incomplete, valid_prefix);
}

char32_t next_code_point(std::string_view text, std::size_t& pos) {
    bool incomplete = false;
    std::size_t valid_prefix = 0;
    std::size_t n = sequence_length(text, pos, incomplete, valid_prefix);
    // The cast through `unsigned char` keeps bytes from 0x80 up from being sign-extended where
    // `char` is signed.
    auto b = [&](std::size_t k) { return static_cast<char32_t>(static_cast<unsigned char>(text[pos + k])); };
    char32_t cp;
    switch (n) {
        case 1: cp = b(0); break;
        case 2: cp = ((b(0) & 0x1F) << 6) | (b(1) & 0x3F); break;
        case 3: cp = ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F); break;
        case 4: cp = ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F); break;
        default:
            // One byte is consumed whatever the length of the faulty prefix, so E2 82 41 yields
            // U+FFFD twice and then 41, whereas utf8_lossy writes a single replacement for E2 82.
            pos += 1;
            return 0xFFFD;
    }
    // Moved only after `cp` is built, since `b` reads relative to `pos`.
    pos += n;
    return cp;
}

// Picks the shortest form by value: 0x20AC falls below 0x10000 and becomes E2 82 AC. The value is
// not checked, so the output is valid UTF-8 only if `cp` is at most 0x10FFFF and no surrogate.
void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

bool is_unicode_white_space(char32_t cp) {
    return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
           (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
           cp == 0x3000;
}

std::string utf8_lossy(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        bool incomplete = false;
        std::size_t valid_prefix = 0;
        const std::size_t n = sequence_length(text, i, incomplete, valid_prefix);
        if (n == 0) {
            out += "\xEF\xBF\xBD";
            // The prefix is at least 1, so the loop advances even on a byte that cannot start a
            // sequence.
            i += valid_prefix;
        } else {
            out.append(text.substr(i, n));
            i += n;
        }
    }
    return out;
}

std::string_view trim_start(std::string_view text) {
    std::size_t start = 0;
    while (start < text.size()) {
        // Decodes from a copy, so the first character that is not white space stays in the result.
        std::size_t p = start;
        if (!is_unicode_white_space(next_code_point(text, p))) break;
        start = p;
    }
    return text.substr(start);
}

std::string_view trim_end(std::string_view text) {
    // Walk forward remembering where the last non-space code point ends.
    std::size_t end = 0, p = 0;
    while (p < text.size()) {
        char32_t cp = next_code_point(text, p);
        // Inner spaces are kept because a later character moves `end` past them: "a b  " sets it
        // to 1, then to 3. Text of white space alone leaves it at 0 and gives an empty view.
        if (!is_unicode_white_space(cp)) end = p;
    }
    return text.substr(0, end);
}

std::string_view trim(std::string_view text) { return trim_end(trim_start(text)); }

std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        // Bytes of multi-byte characters fall outside 'A' to 'Z', so valid UTF-8 stays valid and
        // the length does not change.
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

std::string char_literal(char32_t c) {
    std::string out = "'";
    // These cases must come before the table lookup: tab, newline, carriage return and NUL lie in
    // its first range and would otherwise print as hex, while the quote and backslash are not in
    // it at all.
    switch (c) {
        case '\'': out += "\\'"; break;
        case '\\': out += "\\\\"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\0': out += "\\0"; break;
        default:
            if (shown_escaped(c)) {
                char buf[24];
                std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(c));
                out += buf;
            } else {
                append_utf8(out, c);
            }
    }
    out += "'";
    return out;
}

}  // namespace velkor::types
