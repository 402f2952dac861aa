#pragma once
// Text for the terminal, where much of it comes from the node or a model.
#include <string>
#include <string_view>

namespace velkor::types {

// Control characters other than line feed and tab are shown in caret form
// (ESC as "^[", a lone carriage return as "^M"; a carriage return before a
// line feed is dropped), C1 controls become U+FFFD, and colour sequences
// (ESC [ ... m) stay unless `keep_colours` is false. So a text cannot clear
// the screen or rewrite lines. Applying it twice gives the same text as once.
std::string terminal_text(std::string_view text, bool keep_colours = true);

}  // namespace velkor::types
