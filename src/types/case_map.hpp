#pragma once
// Unicode case mapping of whole texts, the full mappings (a character may
// map to several, as U+00DF to "SS" and U+0130 to "i" and U+0307), without
// any language-specific rules. The same in every process: it does not follow
// the user's locale.
#include <string>
#include <string_view>

namespace velkor::types {

// The full lower-case form: U+0130 becomes "i" and U+0307, and a capital
// sigma that ends a word becomes the final form U+03C2. Bytes that are not
// UTF-8 become U+FFFD.
std::string unicode_lower(std::string_view text);

// The full upper-case form: U+00DF becomes "SS", the ligature U+FB01 "FI",
// U+0149 U+02BC and "N". Bytes that are not UTF-8 become U+FFFD.
std::string unicode_upper(std::string_view text);

}  // namespace velkor::types
