#include "types/json_text.hpp"

namespace velkor::types {

void append_json_string(std::string& out, std::string_view text, bool escape_c1_and_del) {
    static constexpr char kHex[] = "0123456789abcdef";
    out.push_back('"');
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char ch = text[i];
        auto c = static_cast<unsigned char>(ch);
        if (escape_c1_and_del) {
            // DEL, or U+0080..U+009F (C2 80..C2 9F in UTF-8).
            const auto next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
            if (c == 0x7f || (c == 0xc2 && next >= 0x80 && next <= 0x9f)) {
                const unsigned code = c == 0x7f ? c : next;
                out += "\\u00";
                out.push_back(kHex[code >> 4]);
                out.push_back(kHex[code & 0x0f]);
                if (c == 0xc2) ++i;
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
    append_json_value(out, value, {.escape_c1_and_del = true});
    return out;
}

std::string to_pretty(const nlohmann::ordered_json& value) {
    std::string out;
    append_json_value(out, value, {.indent = 2, .escape_c1_and_del = true});
    return out;
}

}  // namespace velkor::types
