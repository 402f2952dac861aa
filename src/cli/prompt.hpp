#pragma once
// Terminal prompts: hidden password entry (optionally confirmed), yes/no
// questions with a default (answered by a typed line, or by a single key),
// single and multiple choice menus, and text input.
//
// Prompts draw on standard error and read the terminal: standard input when
// it is a terminal, else /dev/tty. Without a terminal every prompt throws
// velkor::Error ("no terminal available ...") before drawing anything, so a
// command run from a script fails cleanly instead of waiting. The questions
// (all but the hidden password entries) also need standard error to be the
// terminal: sent elsewhere (`2>log`), nobody would see what is asked, so
// they throw velkor::Error("IO error: not a terminal"). A closed input
// (end of file at the prompt, Ctrl-D) throws as well, once the prompt has
// taken its question off the screen. While a command's data goes to
// standard error's file, the prompts draw on standard output instead, as
// the program's other standard-error lines do (LinesBesideData), and the
// questions need standard output to be the terminal.
//
// Lines are measured as the terminal wraps them (wide characters take two
// columns), and a menu shows only as many items as fit in the window.
//
// While a prompt has switched the terminal's echo or line mode off, an
// interrupt (Ctrl-C) restores the terminal before the process ends.
//
//   std::string pw = prompt::new_password("New key password", "Confirm password");
//   if (!prompt::confirm("Overwrite the existing local key?", false)) ...
//   std::size_t i = prompt::select("Network", items, 0);
//
// The look is set by a Theme; `default_theme()` is used when none is given.
// Theme pieces hold their escape sequences already, so a caller that judges
// colour by its own rules builds a theme with or without them.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "types/error.hpp"

namespace velkor::cli::prompt {

// Escape sequences put around a piece of text; both empty means unstyled.
struct Style {
    std::string on;
    std::string off;
    std::string apply(std::string_view text) const;
};

struct Theme {
    std::string prompt_prefix;       // before the question (may be empty)
    Style prompt_style;              // the question text
    std::string prompt_suffix;       // after the question (and hint)
    Style hint_style;                // "(default)" of a text prompt, "(y/N)" or "[y/N]" of a question
    std::string answered_prefix;     // the line left once answered
    std::string answered_separator;  // between the question and the answer
    Style answer_style;
    std::string error_prefix;        // line shown for a rejected answer
    Style error_style;
    std::string cursor_prefix;       // menu item under the cursor
    std::string other_prefix;        // other menu items
    Style cursor_item_style;
    Style other_item_style;
    std::string checked_prefix;      // chosen item of a multiple choice
    std::string unchecked_prefix;
};

// The program's usual look: coloured when standard error is a terminal.
Theme default_theme();

// True when a prompt could read from a terminal now.
bool terminal_available();

// Hidden entry, asked once. An empty entry is asked again unless
// `allow_empty`. The caller should wipe the returned text after use.
std::string password(std::string_view prompt, bool allow_empty = false, const Theme* theme = nullptr);

// Hidden entry asked twice. When the entries differ, `mismatch` is shown as
// an error line and both are asked again; an empty entry is asked again.
std::string new_password(std::string_view prompt, std::string_view confirm_prompt,
                         std::string_view mismatch = "Passwords do not match",
                         const Theme* theme = nullptr);

// A yes/no question answered with y/yes or n/no (any case) and Enter, typed
// as a line of `input`; an empty answer takes `default_yes`, anything else is
// asked again.
bool confirm(std::string_view question, bool default_yes, const Theme* theme = nullptr);

// A yes/no question answered by a single key, without Enter: y or Y is yes,
// n or N is no, Enter takes `default_yes`; other keys are ignored, and there
// is no way out without an answer. The question shows "[y/N]" (or "[Y/n]");
// once answered, its line shows the question and "yes" or "no".
bool confirm_key(std::string_view question, bool default_yes, const Theme* theme = nullptr);

// A menu: arrows (or j/k) move, Enter or Space chooses. Escape and q do
// nothing: a choice must be made. Returns the chosen index. `items` must not
// be empty; `default_index` is clamped into range.
std::size_t select(std::string_view prompt, const std::vector<std::string>& items, std::size_t default_index = 0,
                   const Theme* theme = nullptr);

// A multiple choice: arrows move, Space toggles, Enter accepts. `defaults`
// says which items start chosen (missing entries: not chosen). Returns the
// chosen indices in ascending order (possibly none).
std::vector<std::size_t> multi_select(std::string_view prompt, const std::vector<std::string>& items,
                                      const std::vector<bool>& defaults, const Theme* theme = nullptr);

// Returns nothing when the answer is acceptable, else the message to show
// before the question is asked again.
using Validator = std::function<std::optional<std::string>(const std::string&)>;

// A line of text, typed with editing: the left and right arrows, Home and
// End move; Backspace, Delete, Ctrl-U and Ctrl-W remove; other keys and
// escape sequences are not text. An empty answer takes `default_value` when
// one is given (shown as the hint); otherwise an empty answer is returned as
// it is unless `allow_empty` is false, in which case it is asked again.
std::string input(std::string_view prompt, std::optional<std::string> default_value = std::nullopt,
                  bool allow_empty = true, const Validator& validate = {}, const Theme* theme = nullptr);

}  // namespace velkor::cli::prompt
