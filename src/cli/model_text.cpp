/*
 * Puts "[AI] " before a text unless "[AI]" already follows its leading Unicode white space; a
 * marked text comes back unchanged, spaces included.
 */
#include "cli/model_text.hpp"

#include "types/utf8.hpp"

namespace velkor::cli {

std::string ensure_ai_prefix(std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t next = pos;
        if (!types::is_unicode_white_space(types::next_code_point(text, next))) break;
        pos = next;
    }
    if (text.substr(pos).starts_with("[AI]")) return std::string(text);
    return "[AI] " + std::string(text);
}

}  // namespace velkor::cli
