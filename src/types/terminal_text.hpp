#pragma once
// Text for the terminal, where much of it comes from the node or a model.
#include <string>
#include <string_view>

namespace velkor::types {

// Control characters other than line feed and tab are shown in caret form
// (ESC as "^[", a lone carriage return as "^M"; a carriage return before a
// line feed is dropped). C1 controls become U+FFFD, as do the bidirectional
// embeddings, overrides and isolates (U+202A..U+202E, U+2066..U+2069), which
// could reorder what follows them, and so does each stretch
// of bytes that is not valid UTF-8, counted as Unicode's substitution of
// maximal subparts counts them: a lone 0x9B (an 8-bit CSI to some
// terminals), a sequence cut short, an overlong form, a surrogate. So a text
// cannot clear the screen, rewrite lines or switch a colour or concealment
// on over what follows it: every escape sequence in it is shown, colours
// included. Applying it twice gives the same text as once. JSON printed to
// the terminal reaches it with those characters already written as \u
// escapes (types/json_text.hpp), which the guard leaves as they are.
std::string terminal_text(std::string_view text);

// Whether `s` starts with one of the bidirectional embeddings, overrides and
// isolates (U+202A..U+202E, U+2066..U+2069) in UTF-8: on a terminal that
// lays out bidirectional text they can show the characters after them in
// another order, an address or an amount among them.
bool is_bidi_control(std::string_view s);

}  // namespace velkor::types
