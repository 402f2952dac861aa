#pragma once
// The console vocabulary of the program: coloured one-line messages, section
// headers, label/value fields, status lines, tables, the banner, the spinner
// and the download bar, and a few text formatters.
//
// The escape sequences are written whatever the stream is; only the spinner
// and the download bar look at the terminal (they draw on standard error and
// only when it is a terminal).
//
// Every text goes out through write_stdout or write_stderr, which pass it
// through terminal_text: whatever a printer composed from the node's texts,
// no control sequence but a colour reaches the terminal.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "cli/json.hpp"
#include "types/terminal_text.hpp"

namespace velkor::cli {

namespace style {
inline constexpr std::string_view bold = "\x1b[1m";
inline constexpr std::string_view reset = "\x1b[0m";
inline constexpr std::string_view red = "\x1b[31m";
inline constexpr std::string_view green = "\x1b[32m";
inline constexpr std::string_view yellow = "\x1b[33m";
inline constexpr std::string_view blue = "\x1b[34m";
inline constexpr std::string_view cyan = "\x1b[36m";
}  // namespace style

// One write of `text`, as terminal_text shows it, to standard output /
// standard error.
void write_stdout(std::string_view text);
void write_stderr(std::string_view text);

// One write of `bytes` exactly as they are: for the program's own cursor
// control (the spinner, a full-screen refresh). Never for texts from the
// node or the user.
void write_stdout_raw(std::string_view bytes);
void write_stderr_raw(std::string_view bytes);

// Text for the terminal, where much of it comes from the node: see
// types/terminal_text.hpp (control characters in caret form, colours kept).
using types::terminal_text;

// `text` padded with spaces to `width` characters (Unicode scalar values);
// a longer text is returned whole.
std::string pad_chars(std::string_view text, std::size_t width);

// The line texts, for callers that compose output (they end in a line feed).
std::string info_line(std::string_view message);
std::string success_line(std::string_view message);
std::string warning_line(std::string_view message);
std::string error_line(std::string_view message);
std::string field_line(std::string_view label, std::string_view value);
// A section header: an empty line, the bold cyan title and ":", a 60-column rule.
std::string header_text(std::string_view title);

void print_info(std::string_view message);
void print_success(std::string_view message);
void print_warning(std::string_view message);
void print_error(std::string_view message);
void print_header(std::string_view title);
// One empty line on standard output.
void print_blank_line();
void print_field(std::string_view label, std::string_view value);
void print_status_line(std::string_view label, std::string_view detail, bool positive);
// The table's text: a bold header row, a rule, one line per row; each
// column as wide as its longest cell plus 2.
std::string table_text(const std::vector<std::string>& headers,
                       const std::vector<std::vector<std::string>>& rows);
void print_table(const std::vector<std::string>& headers,
                 const std::vector<std::vector<std::string>>& rows);
void print_banner();

// A progress indicator drawn on standard error. Drawing happens only when
// standard error is a terminal; otherwise the handle does nothing.
class ProgressHandle {
public:
    ~ProgressHandle();
    ProgressHandle(const ProgressHandle&) = delete;
    ProgressHandle& operator=(const ProgressHandle&) = delete;

    void set_message(std::string message);
    void set_position(std::uint64_t position);
    void inc(std::uint64_t delta);
    std::uint64_t position() const;
    // Stops the animation and removes the drawn lines.
    void finish_and_clear();
    // Stops the animation and leaves the last state drawn.
    void finish();

private:
    friend std::unique_ptr<ProgressHandle> new_spinner(std::string_view message);
    friend std::unique_ptr<ProgressHandle> new_download_bar(std::uint64_t total,
                                                            std::string_view message);
    enum class Kind { Spinner, DownloadBar };
    ProgressHandle(Kind kind, std::uint64_t total, std::string message);
    void stop_ticker();
    void draw_locked(bool force);
    void clear_locked();
    std::string render_locked();

    const Kind kind_;
    const std::uint64_t total_;
    const bool enabled_;
    const std::chrono::steady_clock::time_point started_;
    mutable std::mutex mutex_;
    std::string message_;
    std::uint64_t position_ = 0;
    std::size_t tick_ = 0;
    int drawn_lines_ = 0;
    bool finished_ = false;
    std::chrono::steady_clock::time_point last_draw_{};
    std::jthread ticker_;
};

using Spinner = ProgressHandle;
using DownloadBar = ProgressHandle;

std::unique_ptr<ProgressHandle> new_spinner(std::string_view message);
std::unique_ptr<ProgressHandle> new_download_bar(std::uint64_t total, std::string_view message);

// First 8 bytes, "...", last 8 bytes for texts over 16 bytes; the cut points
// move to character boundaries so the result stays valid UTF-8.
std::string shorten_middle(std::string_view text);
std::string shorten_hex(std::string_view text);
// The first `n` characters (Unicode scalar values) of `text`; all of it when
// shorter.
std::string first_chars(std::string_view text, std::size_t n);
// At most `n` bytes of `text`, cut back to a character boundary so the
// result stays valid UTF-8.
std::string first_bytes(std::string_view text, std::size_t n);
// `text` whole when it is at most `n` bytes long, else `first_bytes` and
// "...".
std::string cut_with_ellipsis(std::string_view text, std::size_t n);

// A number for a text line: plain decimal, the fewest digits that read
// back as the same double, no exponent and no point for whole values
// (24 for 24.0, 23.5, 0.0001, 1e20 as 100000000000000000000).
std::string plain_number(double value);

// A base-unit amount with `decimals` decimals, trailing fraction zeros cut.
std::string format_amount(u128 value, std::uint8_t decimals);
// "level (active/max  percent%)" in the level's colour.
std::string format_load_summary(const ordered_json& load);
void print_placement(const ordered_json& result);

}  // namespace velkor::cli
