/*
 * Decodes UTF-8 by hand, one code point at a time, to validate text, trim Unicode white space and
 * read environment variables. The decoders report failure or empty input as length 0, and every
 * loop over them stops on that. Trimming works on views and returns a part of the caller's buffer,
 * so the result lives no longer than that buffer.
 */
#include "catalog/text.hpp"

#include <cstdint>
#include <cstdlib>

namespace velkor::catalog::detail {
namespace {

struct Decoded {
    char32_t code_point = 0;
    std::size_t length = 0;  // 0: not a well-formed sequence
};

// Decodes one well-formed UTF-8 sequence at the start of `text`.
Decoded decode_front(std::string_view text) {
    if (text.empty()) {
        return {};
    }
    // Plain char may be signed; without the cast a byte such as 0xE2 could be negative and pass
    // the ASCII test below.
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
    const std::uint8_t lead = byte(0);
    if (lead < 0x80) {
        return {lead, 1};
    }
    std::size_t length = 0;
    char32_t cp = 0;
    char32_t min = 0;  // smallest code point the length may carry
    if ((lead & 0xE0) == 0xC0) {
        length = 2;
        cp = lead & 0x1F;
        min = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        cp = lead & 0x0F;
        min = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        cp = lead & 0x07;
        min = 0x10000;
    } else {
        return {};
    }
    // Must precede the loop, which reads up to length - 1 without a bounds check.
    if (text.size() < length) {
        return {};
    }
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) {
            return {};
        }
        // Each continuation byte adds six bits: E2 80 83 goes 0x2, 0x80, 0x2003.
        cp = (cp << 6) | (byte(i) & 0x3F);
    }
    // C0 A0 decodes to 0x20, below the two-byte minimum 0x80, so it is not taken for a space.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        return {};  // overlong, out of range, or a surrogate
    }
    return {cp, length};
}

// Decodes the well-formed UTF-8 sequence that ends `text`, if any.
Decoded decode_back(std::string_view text) {
    // A sequence is at most four bytes; find its lead byte.
    for (std::size_t length = 1; length <= 4 && length <= text.size(); ++length) {
        const auto b = static_cast<std::uint8_t>(text[text.size() - length]);
        if ((b & 0xC0) != 0x80) {
            const Decoded d = decode_front(text.substr(text.size() - length));
            // The lengths differ when stray continuation bytes follow a complete sequence: "A"
            // then 0x80 is found at length 2 but decodes as 1.
            return d.length == length ? d : Decoded{};
        }
    }
    return {};
}

bool is_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
    while (!text.empty()) {
        const Decoded d = decode_front(text);
        if (d.length == 0) {
            return false;
        }
        text.remove_prefix(d.length);
    }
    return true;
}

std::string_view trim_space_front(std::string_view text) {
    for (;;) {
        const Decoded d = decode_front(text);
        if (d.length == 0 || !is_space(d.code_point)) {
            return text;
        }
        text.remove_prefix(d.length);
    }
}

std::string_view trim_space_back(std::string_view text) {
    for (;;) {
        const Decoded d = decode_back(text);
        if (d.length == 0 || !is_space(d.code_point)) {
            return text;
        }
        text.remove_suffix(d.length);
    }
}

std::string_view trim_space(std::string_view text) {
    return trim_space_back(trim_space_front(text));
}

std::optional<std::string> environment_text(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) {
        return std::nullopt;
    }
    // Copied at once, because a later change to the environment may invalidate the pointer. A
    // variable set to nothing yields an empty string, not nullopt.
    std::string text(value);
    if (!is_valid_utf8(text)) {
        return std::nullopt;
    }
    return text;
}

}  // namespace velkor::catalog::detail
