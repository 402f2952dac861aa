/*
 * Reads settings in layers: env_text fetches and checks the text, parse_unsigned turns it into a
 * number, and the numeric readers chain the two, so a failure at any step comes back as the same
 * nullopt.
 */
#include "types/env.hpp"

#include <cstdlib>
#include <limits>

#include "types/utf8.hpp"

namespace velkor::types {

std::optional<std::string> env_text(const char* name) {
    const char* v = std::getenv(name);
    if (v == nullptr) return std::nullopt;
    std::string text(v);
    if (!is_valid_utf8(text)) return std::nullopt;
    return text;
}

std::optional<std::string> env_nonempty_text(const char* name) {
    auto text = env_text(name);
    if (text && text->empty()) return std::nullopt;
    return text;
}

std::optional<std::uint64_t> parse_unsigned(std::string_view text) {
    std::string_view t = trim(text);
    if (!t.empty() && t.front() == '+') t.remove_prefix(1);
    // Also catches a lone "+", which is empty once its sign is gone.
    if (t.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : t) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Checked before multiplying, because unsigned arithmetic would wrap silently: after
        // 1844674407370955161 a digit 5 still fits, a 6 is refused.
        if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

std::optional<std::uint64_t> env_u64(const char* name) {
    const auto text = env_text(name);
    if (!text) return std::nullopt;
    return parse_unsigned(*text);
}

std::optional<std::uint32_t> env_u32(const char* name) {
    const auto v = env_u64(name);
    if (!v || *v > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    return static_cast<std::uint32_t>(*v);
}

}  // namespace velkor::types
