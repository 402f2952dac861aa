/*
 * Draws the setup wizard's rows on standard output and builds the theme for its prompts. The row
 * functions join pieces from paint, coloured or plain by the cached answer of stdout_colour, and
 * end in write_stdout. wizard_theme asks stderr_colour instead, so redirecting one stream leaves
 * the other's colour alone. The title box has a fixed geometry: rule and print_box_line must agree
 * on its inner width of 56. The prompt functions build the theme anew for each question, and only
 * once the non-interactive case has returned.
 */
#include "cli/commands/setup/presentation.hpp"

#include <unistd.h>

#include <cstdlib>

#include <fmt/format.h>

#include "cli/hardware_probe.hpp"
#include "cli/output.hpp"
#include "types/utf8.hpp"

namespace velkor::cli::setup {

namespace {

bool env_is(const char* name, std::string_view value) {
    // getenv gives null for an unset variable, and comparing a string_view with a null pointer is
    // undefined, so the null test has to come first.
    const char* v = std::getenv(name);
    return v != nullptr && value == v;
}

bool judge_colour(int fd) {
    const char* force = std::getenv("CLICOLOR_FORCE");
    // Force is tested before the terminal and before CLICOLOR: with CLICOLOR_FORCE=1 a pipe gets
    // colour even when CLICOLOR is 0. A variable set to nothing forces colour too.
    if (force != nullptr && std::string_view(force) != "0") return true;
    const char* term = std::getenv("TERM");
    const bool terminal = ::isatty(fd) == 1 && term != nullptr && std::string_view(term) != "dumb";
    return terminal && !env_is("CLICOLOR", "0");
}

constexpr std::string_view kBar = "│";
constexpr std::string_view kStepGlyph = "◇";
constexpr std::string_view kWarnGlyph = "▲";
constexpr std::string_view kCorner = "└";

// The stroke takes three bytes in UTF-8, so it is appended as a string; the fill constructor of
// std::string can repeat only a single char.
std::string rule() {
    std::string s;
    for (int i = 0; i < 56; ++i) s += "─";
    return s;
}

// Rounds to a whole number rather than cutting off: 15.6 gives 16.
std::string fixed0(double x) { return fmt::format("{:.0f}", x); }

Styled bar_line() { return paint(Paint::Dim, kBar, stdout_colour()) + "\n"; }

}  // namespace

bool stdout_colour() {
    // A function-local static is set on the first call, so a later change to the environment or a
    // redirected descriptor has no effect.
    static const bool on = judge_colour(STDOUT_FILENO);
    return on;
}

bool stderr_colour() {
    static const bool on = judge_colour(STDERR_FILENO);
    return on;
}

Styled paint(Paint p, std::string_view text, bool on) {
    if (!on) return text;
    std::string_view codes;
    switch (p) {
        case Paint::Dim: codes = "\x1b[2m"; break;
        case Paint::Bold: codes = "\x1b[1m"; break;
        case Paint::Green: codes = "\x1b[32m"; break;
        case Paint::GreenBold: codes = "\x1b[32m\x1b[1m"; break;
        case Paint::Cyan: codes = "\x1b[36m"; break;
        case Paint::CyanBold: codes = "\x1b[36m\x1b[1m"; break;
        case Paint::Yellow: codes = "\x1b[33m"; break;
        case Paint::Red: codes = "\x1b[31m"; break;
        case Paint::Magenta: codes = "\x1b[35m"; break;
        case Paint::BrightBlack: codes = "\x1b[38;5;8m"; break;
    }
    return painted(Sgr{codes}, text);
}

void print_bar() { write_stdout(bar_line()); }

// Starts with a bar row to set the step off from what came before; the done, note and warning rows
// leave it out and follow directly.
void print_step(std::string_view title) {
    const bool c = stdout_colour();
    write_stdout(bar_line() + paint(Paint::Green, kStepGlyph, c) + "  " + paint(Paint::Bold, title, c) + "\n");
}

void print_step_done(std::string_view text) {
    write_stdout(paint(Paint::Green, kStepGlyph, stdout_colour()) + "  " + std::string(text) + "\n");
}

void print_step_note(std::string_view text) {
    write_stdout(paint(Paint::Dim, kBar, stdout_colour()) + "  " + std::string(text) + "\n");
}

void print_step_warning(std::string_view text) {
    write_stdout(paint(Paint::Yellow, kWarnGlyph, stdout_colour()) + "  " + std::string(text) + "\n");
}

void print_step_field(std::string_view label, std::string_view value) {
    const bool c = stdout_colour();
    // The label is padded before it is painted, because escape bytes would otherwise count towards
    // its 18 characters.
    write_stdout(paint(Paint::Dim, kBar, c) + "    " + paint(Paint::Dim, pad_chars(label, 18), c) + " " +
                 std::string(value) + "\n");
}

void print_command_block(const std::vector<std::string>& lines) {
    const bool c = stdout_colour();
    // The block is collected first and written in one call. With no lines it comes out as two bar
    // rows.
    Styled out = bar_line();
    for (const auto& line : lines) out += paint(Paint::Dim, kBar, c) + "      " + paint(Paint::Cyan, line, c) + "\n";
    out += bar_line();
    write_stdout(out);
}

void print_setup_outro(std::string_view message) {
    const bool c = stdout_colour();
    write_stdout(bar_line() + paint(Paint::Dim, kCorner, c) + "  " + paint(Paint::GreenBold, message, c) + "\n\n");
}

// plain must be the visible text of shown: the width is counted on it, since shown may hold escape
// sequences that take up no columns.
void print_box_line(std::string_view plain, const Styled& shown) {
    const bool c = stdout_colour();
    const std::size_t count = types::char_count(plain);
    // The 2 is the left margin. A title of 12 characters leaves 56 - 14 = 42 spaces, an empty row
    // 54. The comparison guards the unsigned subtraction: 60 characters would wrap to a huge
    // filler, but give 0 and push the right bar outwards.
    const std::size_t filler = count + 2 <= 56 ? 56 - (count + 2) : 0;
    write_stdout(paint(Paint::Dim, kBar, c) + "  " + shown + std::string(filler, ' ') +
                 paint(Paint::Dim, kBar, c) + "\n");
}

void print_setup_intro() {
    const bool c = stdout_colour();
    write_stdout("\n" + paint(Paint::Dim, "╭" + rule() + "╮", c) + "\n");
    print_box_line("", "");
    constexpr std::string_view title = "Velkor Setup";
    constexpr std::string_view subtitle = "Join, provide, validate, or bootstrap a network";
    print_box_line(title, paint(Paint::CyanBold, title, c));
    print_box_line(subtitle, paint(Paint::Dim, subtitle, c));
    print_box_line("", "");
    write_stdout(paint(Paint::Dim, "╰" + rule() + "╯", c) + "\n");
}

void print_hardware_summary(const HardwareProfile& p) {
    print_step_field("CPU", p.cpu_model + " (" + std::to_string(p.cpu_cores) + " cores / " +
                                std::to_string(p.cpu_threads) + " threads)");
    print_step_field("Memory", fixed0(p.total_ram_gb) + " GB" + (p.unified_memory ? " (unified)" : ""));
    if (p.gpus.empty()) {
        print_step_field("GPU", "none detected");
    } else {
        for (const auto& gpu : p.gpus) print_step_field("GPU", gpu.name + " (" + fixed0(gpu.memory_gb) + " GB)");
    }
    // At 17 characters this is the longest label here, just within the padding of
    // print_step_field.
    print_step_field("Storage available", fixed0(p.storage_available_gb) + " GB");
    print_step_field("TEE", p.tee_type ? *p.tee_type : "not available");
}

prompt::Theme wizard_theme() {
    const bool c = stderr_colour();
    // With colour off neither sequence is assigned, so the style stays as constructed.
    auto style = [c](std::string_view on) {
        prompt::Style s;
        if (c) {
            s.on = std::string(on);
            s.off = "\x1b[0m";
        }
        return s;
    };
    prompt::Theme th;
    th.prompt_prefix = paint(Paint::Cyan, "◆", c).str();
    th.prompt_style = style("\x1b[1m");
    th.prompt_suffix = paint(Paint::BrightBlack, "›", c).str();
    th.hint_style = style("\x1b[2m");
    // The same green glyph as in print_step, so answered questions look like the printed steps.
    th.answered_prefix = paint(Paint::Green, kStepGlyph, c).str();
    th.answered_separator = paint(Paint::BrightBlack, "·", c).str();
    th.answer_style = style("\x1b[36m");
    th.error_prefix = paint(Paint::Red, kWarnGlyph, c).str();
    th.error_style = style("\x1b[31m");
    th.cursor_prefix = paint(Paint::CyanBold, "❯", c).str();
    // A single space stands where the cursor glyph would be, which keeps the item texts aligned.
    th.other_prefix = " ";
    th.cursor_item_style = style("\x1b[36m");
    th.other_item_style = style("\x1b[2m");
    th.checked_prefix = paint(Paint::Green, "✔", c).str();
    th.unchecked_prefix = paint(Paint::Magenta, "⬚", c).str();
    return th;
}

std::size_t prompt_select(bool interactive, std::string_view prompt, const std::vector<std::string>& items,
                          std::size_t default_index) {
    // The index is returned without a check against items, so the caller must pass one that fits.
    if (!interactive) return default_index;
    const prompt::Theme theme = wizard_theme();
    return prompt::select(prompt, items, default_index, &theme);
}

std::vector<std::size_t> prompt_multi_select(bool interactive, std::string_view prompt,
                                             const std::vector<std::string>& items,
                                             const std::vector<bool>& defaults) {
    if (!interactive) {
        std::vector<std::size_t> chosen;
        // Only defaults is consulted: {true, false, true} gives {0, 2}.
        for (std::size_t i = 0; i < defaults.size(); ++i)
            if (defaults[i]) chosen.push_back(i);
        return chosen;
    }
    const prompt::Theme theme = wizard_theme();
    return prompt::multi_select(prompt, items, defaults, &theme);
}

std::string prompt_input(bool interactive, std::string_view prompt, const std::optional<std::string>& default_value) {
    // A missing default and an empty one both give an empty string, so the caller cannot tell them
    // apart.
    if (!interactive) return default_value.value_or(std::string());
    const prompt::Theme theme = wizard_theme();
    return prompt::input(prompt, default_value, true, {}, &theme);
}

}  // namespace velkor::cli::setup
