/*
 * Builds JSON text by appending to a string. The three wrappers differ only in the layout they
 * hand to append_json_value, which comes back to append_json_string for each key and string. That
 * function makes one pass over the bytes, trying the multi-byte printable escapes before the
 * ordinary ones.
 */
#include "types/json_text.hpp"

#include "types/terminal_text.hpp"

namespace velkor::types {

void append_json_string(std::string& out, std::string_view text, bool printable) {
    static constexpr char kHex[] = "0123456789abcdef";
    // Reads past the end give 0, so a C2 cut off at the end of the text matches no pair and is
    // copied as it is.
    const auto byte_at = [&](std::size_t at) { return at < text.size() ? static_cast<unsigned char>(text[at]) : 0; };
    const auto escape = [&](unsigned code) {
        out += "\\u";
        for (int shift = 12; shift >= 0; shift -= 4) out.push_back(kHex[(code >> shift) & 0x0f]);
    };
    out.push_back('"');
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char ch = text[i];
        auto c = static_cast<unsigned char>(ch);
        if (printable) {
            const unsigned b1 = byte_at(i + 1);
            // DEL, or U+0080..U+009F (C2 80..C2 9F in UTF-8).
            if (c == 0x7f) {
                escape(c);
                continue;
            }
            if (c == 0xc2 && b1 >= 0x80 && b1 <= 0x9f) {
                escape(b1);
                ++i;
                continue;
            }
            if (is_bidi_control(text.substr(i))) {
                // Joins the low six bits of the last two bytes: E2 80 AE gives 0x202e, E2 81 A6
                // gives 0x2066. The loop's own step skips the third byte.
                escape(0x2000 | ((b1 & 0x3f) << 6) | (byte_at(i + 2) & 0x3f));
                i += 2;
                continue;
            }
        }
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\f': out += "\\f"; break;
            case '\r': out += "\\r"; break;
            default:
                // `c` is unsigned, so bytes from 0x80 up are copied; a signed char would count as
                // below 0x20.
                if (c < 0x20) {
                    out += "\\u00";
                    out.push_back(kHex[c >> 4]);
                    out.push_back(kHex[c & 0x0f]);
                } else {
                    out.push_back(ch);
                }
        }
    }
    out.push_back('"');
}

std::string to_compact(const nlohmann::ordered_json& value) {
    std::string out;
    append_json_value(out, value, {});
    return out;
}

std::string to_compact_printable(const nlohmann::ordered_json& value) {
    std::string out;
    append_json_value(out, value, {.printable = true});
    return out;
}

std::string to_pretty(const nlohmann::ordered_json& value) {
    std::string out;
    append_json_value(out, value, {.indent = 2, .printable = true});
    return out;
}

}  // namespace velkor::types
