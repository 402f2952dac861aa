#pragma once
// Text for the terminal, where much of it comes from the node or a model.
#include <string>
#include <string_view>

namespace velkor::types {

// Control characters other than line feed and tab are shown in caret form
// (ESC as "^[", a lone carriage return as "^M"; a carriage return before a
// line feed is dropped) and C1 controls become U+FFFD. So a text cannot
// clear the screen, rewrite lines or switch a colour or concealment on over
// what follows it: every escape sequence in it is shown, colours included.
// Applying it twice gives the same text as once.
std::string terminal_text(std::string_view text);

}  // namespace velkor::types
