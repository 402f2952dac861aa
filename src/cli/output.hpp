#pragma once
// The console vocabulary of the program: coloured one-line messages, section
// headers, label/value fields, status lines, tables, the banner, the spinner
// and the download bar, and a few text formatters.
//
// The escape sequences are written whatever the stream is; only the spinner
// and the download bar look at the terminal (they draw where the
// standard-error lines go, standard error or standard output (see
// LinesBesideData), and only when that is a terminal).
//
// Every text goes out as a `Styled`: plain texts become one through
// terminal_text, and the program's own styles (`Sgr`) are the only escape
// sequences that reach the terminal. A colour or a concealment in a node's
// text is shown in caret form, never acted on.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "cli/json.hpp"
#include "types/error.hpp"
#include "types/terminal_text.hpp"

namespace velkor::cli {

// Text for the terminal, where much of it comes from the node: see
// types/terminal_text.hpp (control characters in caret form).
using types::terminal_text;

// One of the program's own styles: a Select Graphic Rendition sequence
// (ESC [ ... m) that the program writes itself.
struct Sgr {
    std::string_view code;
};

namespace style {
inline constexpr Sgr bold{"\x1b[1m"};
inline constexpr Sgr reset{"\x1b[0m"};
inline constexpr Sgr red{"\x1b[31m"};
inline constexpr Sgr green{"\x1b[32m"};
inline constexpr Sgr yellow{"\x1b[33m"};
inline constexpr Sgr blue{"\x1b[34m"};
inline constexpr Sgr cyan{"\x1b[36m"};
}  // namespace style

// Text for the terminal: texts that went through terminal_text, and the
// program's own styles between them. A text becomes one only through the
// guard (the implicit conversions below), so whatever the node sent carries
// no escape sequence of its own, colours included; styles come in only as
// `Sgr`.
class Styled {
public:
    Styled() = default;
    Styled(std::string_view text) : bytes_(terminal_text(text)) {}
    Styled(const std::string& text) : Styled(std::string_view(text)) {}
    Styled(const char* text) : Styled(std::string_view(text)) {}
    Styled(Sgr style) : bytes_(style.code) {}

    Styled& operator+=(const Styled& more) {
        bytes_ += more.bytes_;
        return *this;
    }
    // The bytes to write.
    const std::string& str() const { return bytes_; }

private:
    std::string bytes_;
};

inline Styled operator+(Styled text, const Styled& more) { return text += more; }

// `text` in `style`, then the reset.
Styled painted(Sgr style, const Styled& text);

// One write of `text` to standard output / standard error.
//
// Standard output that takes no more (a full disk; a reader that has gone,
// when SIGPIPE is ignored; a descriptor that cannot be written) ends the
// run: the failed write throws StopRun with "write failure on standard
// output: " and the system's reason, which `main` reports with status 1.
// From then on every write to standard output throws the same, writing
// nothing, so no loop goes on writing into the void. A failed write to
// standard error is not reported.
void write_stdout(const Styled& text);
void write_stderr(const Styled& text);

// For threads that cannot end the run (a reply streamed from a model's
// thread): writes as write_stdout does, but gives false instead of throwing
// once standard output has failed. The run then ends at the main thread's
// next write, or at its end.
bool try_write_stdout(const Styled& text);

// The failure of standard output, once a write to it has failed.
std::optional<Error> stdout_failure();

// Writes out what stdio still holds for standard output (what a line editor
// wrote through it); a failure counts as a failed write.
void flush_stdio_stdout();

// For a command that writes its data to a path the user named: when that
// path is standard output (/dev/stdout, /proc/self/fd/1, or the file
// standard output is open on), whatever the program writes to standard
// output while this lives (headers, fields, notices, JSON readouts) goes to
// standard error instead, so that the stream holds the data alone, as curl
// keeps its progress off `-o /dev/stdout`. The mirror holds for standard
// error (/dev/stderr, /dev/fd/2, /proc/self/fd/2, or its file by a name):
// what goes to standard error meanwhile (notices, warnings, log lines, the
// spinner, a question) goes to standard output. For any other path, or
// none, it changes nothing.
//
//   const LinesBesideData lines(c.out);   // before the command's first line
class LinesBesideData {
public:
    explicit LinesBesideData(const std::optional<std::string>& output);
    explicit LinesBesideData(const std::string& output) : LinesBesideData(std::optional<std::string>(output)) {}
    ~LinesBesideData();
    LinesBesideData(const LinesBesideData&) = delete;
    LinesBesideData& operator=(const LinesBesideData&) = delete;

private:
    enum class Aside { None, OutputToError, ErrorToOutput };
    Aside aside_ = Aside::None;
};

// The descriptor the program's standard-error lines go to now: standard
// error, or standard output while a command's data goes to standard error's
// file (LinesBesideData). For what draws on the terminal there (the
// spinner, a question).
int standard_error_lines_descriptor();

// Whether standard output is a terminal (read once).
bool stdout_is_terminal();

// A payload that the command prints exactly as received (a keystore, a
// document the user saves by redirecting the output): byte for byte when
// standard output is not a terminal, through the guard when it is one.
void write_stdout_exact(std::string_view payload);

// One write of `bytes` exactly as they are: for the program's own cursor
// control (the spinner, a full-screen refresh). Never for texts from the
// node or the user. Standard output that fails ends the run, as for
// write_stdout.
void write_stdout_raw(std::string_view bytes);
void write_stderr_raw(std::string_view bytes);

// Takes a drawn spinner or bar off the terminal at once, from any thread and
// without locks: for the program's abrupt ends (a signal, a failed check
// inside llama.cpp).
void clear_progress_lines_now();

// `text` padded with spaces to `width` characters (Unicode scalar values);
// a longer text is returned whole.
std::string pad_chars(std::string_view text, std::size_t width);

// The line texts, for callers that compose output (they end in a line feed).
Styled info_line(std::string_view message);
Styled success_line(std::string_view message);
Styled warning_line(std::string_view message);
Styled error_line(std::string_view message);
Styled field_line(std::string_view label, const Styled& value);
// A section header: an empty line, the bold cyan title and ":", a 60-column rule.
Styled header_text(std::string_view title);

void print_info(std::string_view message);
void print_success(std::string_view message);
void print_warning(std::string_view message);
void print_error(std::string_view message);
void print_header(std::string_view title);
// One empty line on standard output.
void print_blank_line();
void print_field(std::string_view label, const Styled& value);
void print_status_line(std::string_view label, std::string_view detail, bool positive);
// The table's text: a bold header row, a rule, one line per row; each
// column as wide as its longest cell plus 2 (in bytes, a cell's styles
// included).
Styled table_text(const std::vector<std::string>& headers,
                  const std::vector<std::vector<std::string>>& rows);
void print_table(const std::vector<std::string>& headers,
                 const std::vector<std::vector<std::string>>& rows);
// The same with cells that carry the program's own styles.
Styled styled_table_text(const std::vector<std::string>& headers,
                         const std::vector<std::vector<Styled>>& rows);
void print_styled_table(const std::vector<std::string>& headers,
                        const std::vector<std::vector<Styled>>& rows);
void print_banner();

// A progress indicator drawn where the standard-error lines go when it is
// made (standard_error_lines_descriptor). Drawing happens only when that is
// a terminal; otherwise the handle does nothing.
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

    void put(std::string_view bytes) const;

    const Kind kind_;
    const std::uint64_t total_;
    const int fd_;  // where it draws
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
// The last `n` characters of `text`; all of it when shorter.
std::string last_chars(std::string_view text, std::size_t n);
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
Styled format_load_summary(const ordered_json& load);
void print_placement(const ordered_json& result);

}  // namespace velkor::cli
