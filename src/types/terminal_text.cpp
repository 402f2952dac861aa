#include "types/terminal_text.hpp"

#include "types/utf8.hpp"

namespace velkor::types {

bool is_bidi_control(std::string_view s) {
    if (s.size() < 3 || static_cast<unsigned char>(s[0]) != 0xe2) return false;
    const auto b1 = static_cast<unsigned char>(s[1]);
    const auto b2 = static_cast<unsigned char>(s[2]);
    return (b1 == 0x80 && b2 >= 0xaa && b2 <= 0xae) || (b1 == 0x81 && b2 >= 0xa6 && b2 <= 0xa9);
}

std::string terminal_text(std::string_view text) {
    // A terminal reads a byte that is no part of valid UTF-8 as it likes: a
    // lone 0x9B is an 8-bit CSI to some. Each such stretch is one U+FFFD.
    const std::string valid = utf8_lossy(text);
    std::string out;
    out.reserve(valid.size());
    for (std::size_t i = 0; i < valid.size(); ++i) {
        const auto c = static_cast<unsigned char>(valid[i]);
        if (c == '\r' && i + 1 < valid.size() && valid[i + 1] == '\n') continue;
        if (c == '\n' || c == '\t') {
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            out += '^';
            out += static_cast<char>(c + 0x40);
        } else if (c == 0x7f) {
            out += "^?";
        } else if (c == 0xc2 && i + 1 < valid.size() && static_cast<unsigned char>(valid[i + 1]) <= 0x9f) {
            out += "\uFFFD";  // a C1 control (U+0080..U+009F)
            ++i;
        } else if (c == 0xe2 && is_bidi_control(std::string_view(valid).substr(i))) {
            out += "\uFFFD";
            i += 2;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

}  // namespace velkor::types
