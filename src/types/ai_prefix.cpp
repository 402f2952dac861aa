/*
 * Tests a trimmed view for the mark but builds the result from the untrimmed text.
 */
#include "types/ai_prefix.hpp"

#include "types/utf8.hpp"

namespace velkor::types {

std::string ensure_ai_prefix(std::string_view text) {
    if (trim_start(text).starts_with("[AI]")) return std::string(text);
    return "[AI] " + std::string(text);
}

}  // namespace velkor::types
