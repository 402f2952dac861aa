#pragma once
// Model output shown to the user always carries the "[AI]" mark; the rule is
// shared with the layers below.
#include "types/ai_prefix.hpp"

namespace velkor::cli {

using types::ensure_ai_prefix;

}  // namespace velkor::cli
