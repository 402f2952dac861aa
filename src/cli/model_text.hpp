#pragma once
// Model output shown to the user always carries the "[AI]" mark.
#include <string>
#include <string_view>

namespace velkor::cli {

// `text` unchanged when, after its leading Unicode white space, it begins
// with "[AI]"; otherwise "[AI] " followed by the whole text. Nothing else is
// trimmed or changed.
std::string ensure_ai_prefix(std::string_view text);

}  // namespace velkor::cli
