#pragma once
// The wizard's console track: a rounded title box, step headings ("◇"),
// labelled values and notes hanging off a dim "│" bar, warnings ("▲"),
// command blocks and a closing "└" line, all on standard output; and its
// prompts, drawn on standard error in a theme of the same glyphs.
//
// Unlike the program's other output, colour is written only where the
// stream can show it: a terminal whose TERM is set and not "dumb", unless
// CLICOLOR is "0"; a CLICOLOR_FORCE other than "0" forces it on. The line
// routines are judged against standard output, the prompts against standard
// error, once per process.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/output.hpp"
#include "cli/prompt.hpp"

namespace velkor::cli {
struct HardwareProfile;
}

namespace velkor::cli::setup {

// Whether colour goes to standard output / standard error.
bool stdout_colour();
bool stderr_colour();

// ANSI SGR styling: the colour code first, then attributes, each in a
// sequence of its own, then the text and a reset. Nothing when `on` is off.
enum class Paint { Dim, Bold, Green, GreenBold, Cyan, CyanBold, Yellow, Red, Magenta, BrightBlack };
Styled paint(Paint p, std::string_view text, bool on);

// The line routines (standard output).
void print_setup_intro();
void print_bar();
void print_step(std::string_view title);
void print_step_done(std::string_view text);
void print_step_note(std::string_view text);
void print_step_warning(std::string_view text);
void print_step_field(std::string_view label, std::string_view value);
void print_command_block(const std::vector<std::string>& lines);
void print_setup_outro(std::string_view message);
void print_box_line(std::string_view plain, const Styled& shown);
void print_hardware_summary(const HardwareProfile& profile);

// The prompt theme, styled for standard error.
prompt::Theme wizard_theme();

// Without interaction each returns its default at once and touches no
// terminal: the default index; the indices ticked at first (ascending);
// the default text (empty when there is none).
std::size_t prompt_select(bool interactive, std::string_view prompt, const std::vector<std::string>& items,
                          std::size_t default_index);
std::vector<std::size_t> prompt_multi_select(bool interactive, std::string_view prompt,
                                             const std::vector<std::string>& items, const std::vector<bool>& defaults);
std::string prompt_input(bool interactive, std::string_view prompt, const std::optional<std::string>& default_value);

}  // namespace velkor::cli::setup
