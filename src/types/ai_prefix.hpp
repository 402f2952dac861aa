#pragma once
// The mark put on model output before it is shown.
#include <string>
#include <string_view>

namespace velkor::types {

// `text` unchanged when, after leading Unicode white space, it begins with
// "[AI]"; otherwise "[AI] " followed by `text`.
std::string ensure_ai_prefix(std::string_view text);

}  // namespace velkor::types
