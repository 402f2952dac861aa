/*
 * Composes the program's console text and carries it to its descriptor. Builders return Styled
 * values, and the printers hand them to write_stdout or write_stderr, which end in put_stdout or
 * put_stderr. Two atomic counters, raised while a LinesBesideData lives, swap the destinations,
 * and g_stdout_failure keeps the first failed write so that later ones stop early. A
 * ProgressHandle redraws its lines under mutex_ and mirrors their number and descriptor in two
 * globals, so that clear_progress_lines_now can wipe them without that lock.
 */
#include "cli/output.hpp"

#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <stdio_ext.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <system_error>

#include "cli/config.hpp"
#include "types/ending_signals.hpp"
#include "types/file_write.hpp"
#include "types/log.hpp"
#include "types/utf8.hpp"

namespace velkor::cli {

namespace {

constexpr std::string_view kRule = "─";

// `n` counts units, not bytes: 60 rule glyphs of 3 bytes each make a string of 180 bytes that
// fills 60 columns.
std::string repeat(std::string_view unit, std::size_t n) {
    std::string out;
    out.reserve(unit.size() * n);
    for (std::size_t i = 0; i < n; ++i) out += unit;
    return out;
}

// The mark and the message become Styled through the implicit conversions, so both pass
// terminal_text; only `colour` and the reset go in as raw sequences.
Styled message_line(Sgr colour, std::string_view mark, std::string_view message) {
    return painted(colour, mark) + " " + message + "\n";
}

// Lines of progress drawn on the terminal right now, and the descriptor of
// that terminal, for the signal handler.
volatile std::sig_atomic_t g_progress_lines = 0;
// draw_locked overwrites this before it raises the line count, so the initial value is not used
// for a wipe.
volatile std::sig_atomic_t g_progress_fd = STDERR_FILENO;

// Ctrl-C (or a hang-up, or kill) while a spinner or bar is drawn: the drawn
// lines are removed so the shell's prompt starts on a clean line, then the
// signal ends the process as it would have without us. Armed once, on the
// first drawing, for the signals that still have their default action (an
// ignored signal stays ignored).
void arm_interrupt_cleanup() {
    static std::once_flag once;
    std::call_once(once, [] { types::on_ending_signal(&clear_progress_lines_now); });
}

// Falls back to 80 when the size cannot be read or the terminal reports zero columns, so the bar's
// width has something to be computed from.
std::size_t terminal_columns(int fd) {
    winsize ws{};
    if (ioctl(fd, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
    return 80;
}

// Binary units with two decimals: 1536 gives "1.50 KiB", and 1048576 is divided twice to give
// "1.00 MiB".
std::string human_bytes(std::uint64_t bytes) {
    static const char* prefixes[] = {"Ki", "Mi", "Gi", "Ti", "Pi", "Ei"};
    // This early return also guarantees that the loop below runs at least once, so `i` is no
    // longer -1 when it indexes `prefixes`.
    if (bytes < 1024) return std::to_string(bytes) + " B";
    double v = static_cast<double>(bytes);
    int i = -1;
    while (v >= 1024.0 && i < 5) {
        v /= 1024.0;
        ++i;
    }
    char buf[48];
    std::snprintf(buf, sizeof buf, "%.2f %sB", v, prefixes[i]);
    return buf;
}

// Only the largest whole unit is shown and the rest is cut, not rounded: 3599 seconds give "59m",
// 3600 give "1h".
std::string human_duration(std::uint64_t secs) {
    if (secs < 60) return std::to_string(secs) + "s";
    if (secs < 3600) return std::to_string(secs / 60) + "m";
    if (secs < 86400) return std::to_string(secs / 3600) + "h";
    return std::to_string(secs / 86400) + "d";
}

// The last entry of each array is kept for the finished state; render_locked cycles through the
// ones before it (modulo 9 here, modulo 8 for the bar). A change in length must be matched there.
constexpr const char* kSpinnerFrames[] = {"⠋", "⠙", "⠹", "⠸", "⠼", "⠴", "⠦", "⠧", "⠇", "⠏"};
constexpr const char* kBarSpinnerFrames[] = {"⠁", "⠂", "⠄", "⡀", "⢀", "⠠", "⠐", "⠈", " "};

}  // namespace

void clear_progress_lines_now() {
    // Runs inside a signal handler, so it uses nothing but the two sig_atomic_t globals and
    // write(): no stdio, no allocation, no mutex that the interrupted thread may hold.
    const int lines = g_progress_lines;
    if (lines > 0) {
        static const char kOne[] = "\r\x1b[J";
        // A bar takes two lines with the cursor left on the second, hence one step up before
        // erasing to the end of the screen.
        static const char kTwo[] = "\r\x1b[1A\x1b[J";
        const int fd = g_progress_fd;
        if (lines > 1) (void)!::write(fd, kTwo, sizeof(kTwo) - 1);
        else (void)!::write(fd, kOne, sizeof(kOne) - 1);
        // A second call then finds nothing to do and does not erase lines that were printed above
        // the indicator.
        g_progress_lines = 0;
    }
}

namespace {
// How many LinesBesideData send standard output's lines to standard error,
// and standard error's to standard output.
std::atomic<int> g_output_lines_aside{0};
// Counters rather than flags, so that when several LinesBesideData overlap, the lines return to
// their usual stream only when the last one is gone.
std::atomic<int> g_error_lines_aside{0};

bool output_lines_aside() { return g_output_lines_aside.load(std::memory_order_relaxed) > 0; }
bool error_lines_aside() { return g_error_lines_aside.load(std::memory_order_relaxed) > 0; }

void move_error_lines(int by) {
    // fetch_add gives the old value, so `by` is added again to get the new one: leaving the last
    // scope computes 1 - 1 = 0 and turns the log's redirection off.
    const int now = g_error_lines_aside.fetch_add(by, std::memory_order_relaxed) + by;
    // The log lines go with the others.
    log::set_lines_on_standard_output(now > 0);
}
}  // namespace

LinesBesideData::LinesBesideData(const std::optional<std::string>& output) {
    // With no path, aside_ stays None and the destructor undoes nothing.
    if (!output) return;
    // Where standard output and standard error are both open on the data's
    // file (`> f 2>&1`), the lines cannot be kept from the data: they go to
    // standard error as for standard output alone, and land in the file.
    if (types::names_standard_output(*output)) {
        aside_ = Aside::OutputToError;
        g_output_lines_aside.fetch_add(1, std::memory_order_relaxed);
    } else if (types::names_standard_error(*output)) {
        aside_ = Aside::ErrorToOutput;
        move_error_lines(1);
    }
}

// Undoes exactly the one increment recorded in aside_, which is why the class cannot be copied: a
// copy would decrement twice.
LinesBesideData::~LinesBesideData() {
    if (aside_ == Aside::OutputToError) g_output_lines_aside.fetch_sub(1, std::memory_order_relaxed);
    if (aside_ == Aside::ErrorToOutput) move_error_lines(-1);
}

int standard_error_lines_descriptor() { return error_lines_aside() ? STDOUT_FILENO : STDERR_FILENO; }

namespace {
// The error number of the first failed write to standard output; 0 while
// there was none.
std::atomic<int> g_stdout_failure{0};

void note_stdout_failure(int err) {
    // The exchange succeeds only while the stored value is still 0, so the first failure stays as
    // the reported reason even when several threads fail together. An `err` of 0 becomes EIO,
    // since 0 means "no failure".
    int none = 0;
    g_stdout_failure.compare_exchange_strong(none, err != 0 ? err : EIO);
}

// Flushes stdio's buffer of standard output; on a failure its bytes are
// dropped, so that nothing is tried again at exit.
bool flush_stdio_buffer() {
    if (std::fflush(stdout) == 0) return true;
    note_stdout_failure(errno);
    ::__fpurge(stdout);
    return false;
}

// All of `bytes` on descriptor 1, going on where a signal cut a write
// short. False, with the failure noted, when standard output failed now or
// before.
bool put_stdout(std::string_view bytes) {
    // A failure is final: once noted, nothing more is written to descriptor 1 through this
    // function, even if the descriptor would accept bytes again.
    if (g_stdout_failure.load() != 0) return false;
    // What stdio holds goes first (a line editor's output).
    if (!flush_stdio_buffer()) return false;
    // write() may take only part of the bytes; the part taken is dropped from the front and the
    // loop goes on with the rest, so 10 bytes of which 4 were taken leave 6 for the next round.
    while (!bytes.empty()) {
        const ssize_t n = ::write(STDOUT_FILENO, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // A descriptor left non-blocking by whoever shares it: wait
            // until it takes more, as a blocking one would.
            pollfd ready{STDOUT_FILENO, POLLOUT, 0};
            // Waits without a time limit. Both readiness and an interrupted poll lead back to
            // write(); any other poll error falls through to the failure branch, where errno is
            // now poll's.
            if (::poll(&ready, 1, -1) >= 0 || errno == EINTR) continue;
        }
        if (n <= 0) {
            note_stdout_failure(n < 0 ? errno : EIO);  // a write that takes nothing would take nothing again
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// All of `bytes` on standard error, as stdio writes it; a failure is not
// reported.
void put_stderr(std::string_view bytes) {
    std::fwrite(bytes.data(), 1, bytes.size(), stderr);
    std::fflush(stderr);
}

Error stdout_failure_error(int err) {
    return Error(std::string("write failure on standard output: ") + std::strerror(err));
}
}  // namespace

std::optional<Error> stdout_failure() {
    const int err = g_stdout_failure.load();
    if (err == 0) return std::nullopt;
    return stdout_failure_error(err);
}

void flush_stdio_stdout() { flush_stdio_buffer(); }

void write_stdout_raw(std::string_view bytes) {
    if (output_lines_aside()) {
        put_stderr(bytes);
        return;
    }
    // Dereferencing is sound because put_stdout returns false only after a failure has been noted,
    // now or earlier, and the noted value is not cleared.
    if (!put_stdout(bytes)) throw StopRun(*stdout_failure());
}

// While the lines are sent to standard error this reports success whatever happens there, as
// failures of that stream are not tracked.
bool try_write_stdout(const Styled& text) {
    if (output_lines_aside()) {
        put_stderr(text.str());
        return true;
    }
    return put_stdout(text.str());
}

void write_stderr_raw(std::string_view bytes) {
    // Standard output takes it in place of standard error: a failure there
    // is noted as any on standard output, and the next line the command
    // writes there ends the run.
    if (error_lines_aside()) {
        (void)put_stdout(bytes);
        return;
    }
    put_stderr(bytes);
}

// The reset ends every style in force, not just this one, so a painted piece placed inside another
// leaves the text after it unstyled.
Styled painted(Sgr style, const Styled& text) { return Styled(style) + text + style::reset; }

void write_stdout(const Styled& text) { write_stdout_raw(text.str()); }

void write_stderr(const Styled& text) { write_stderr_raw(text.str()); }

bool stdout_is_terminal() {
    // The static keeps the first answer for the whole run; redirecting descriptor 1 later does not
    // change it.
    static const bool terminal = isatty(STDOUT_FILENO) == 1;
    return terminal;
}

void write_stdout_exact(std::string_view payload) {
    // Standard error takes it in place of standard output: the guard goes
    // by where it lands.
    const bool terminal = output_lines_aside() ? ::isatty(STDERR_FILENO) == 1 : stdout_is_terminal();
    // The two calls differ in the conversion to Styled: write_stdout takes the payload through
    // terminal_text, write_stdout_raw leaves its bytes alone.
    if (terminal) write_stdout(payload);
    else write_stdout_raw(payload);
}

std::string pad_chars(std::string_view text, std::size_t width) {
    std::string out(text);
    // Counts characters, not bytes, so "é" (2 bytes) padded to 4 gets three spaces.
    std::size_t n = types::char_count(text);
    if (n < width) out.append(width - n, ' ');
    return out;
}

Styled info_line(std::string_view m) { return message_line(style::blue, "ℹ", m); }
Styled success_line(std::string_view m) { return message_line(style::green, "✓", m); }
Styled warning_line(std::string_view m) { return message_line(style::yellow, "⚠", m); }
Styled error_line(std::string_view m) { return message_line(style::red, "✗", m); }

Styled field_line(std::string_view label, const Styled& value) {
    // The label is guarded before it is padded, since caret forms can lengthen it; padding first
    // would push the value out of line.
    return "  " + painted(style::bold, pad_chars(terminal_text(label), 20)) + " " + value + "\n";
}

void print_info(std::string_view message) { write_stdout(info_line(message)); }
void print_success(std::string_view message) { write_stdout(success_line(message)); }
void print_warning(std::string_view message) { write_stdout(warning_line(message)); }
void print_error(std::string_view message) { write_stderr(error_line(message)); }

void print_blank_line() { write_stdout("\n"); }

Styled header_text(std::string_view title) {
    return "\n" + Styled(style::bold) + style::cyan + title + style::reset + ":\n" + repeat(kRule, 60) + "\n";
}

void print_header(std::string_view title) { write_stdout(header_text(title)); }

void print_field(std::string_view label, const Styled& value) { write_stdout(field_line(label, value)); }

void print_status_line(std::string_view label, std::string_view detail, bool positive) {
    write_stdout(field_line(label, painted(positive ? style::green : style::red, positive ? "●" : "○")));
    // The indent follows field_line's layout: 2 + 20 + 1 puts the dot in column 23, counted from
    // 0, and 25 spaces start the detail two columns after it. Change them together.
    write_stdout(std::string(25, ' ') + std::string(detail) + "\n");
}

Styled styled_table_text(const std::vector<std::string>& headers_in, const std::vector<std::vector<Styled>>& rows) {
    // Cells often hold the node's texts: they are Styled, so guarded.
    std::vector<std::string> headers;
    for (const auto& h : headers_in) headers.push_back(terminal_text(h));
    std::vector<std::size_t> widths;
    widths.reserve(headers.size());
    // Widths are byte sizes, which are never below the character counts that the padding uses.
    for (const auto& h : headers) widths.push_back(h.size());
    // Cells beyond the last header have no entry in `widths` and are left out here; they get a
    // fixed width when the row is written.
    for (const auto& row : rows)
        for (std::size_t i = 0; i < row.size() && i < headers.size(); ++i)
            if (row[i].str().size() > widths[i]) widths[i] = row[i].str().size();

    std::string head;
    // Padded as plain text and painted afterwards as one piece, so the bold sequence does not
    // count towards a column's width.
    for (std::size_t i = 0; i < headers.size(); ++i) head += pad_chars(headers[i], widths[i] + 2);
    Styled out = "  " + painted(style::bold, head) + "\n";

    std::string rule = "  ";
    // Each column adds its width plus the same gap of 2 as the header, so widths 4 and 6 give a
    // rule of 6 + 8 = 14 glyphs.
    for (auto w : widths) rule += repeat(kRule, w + 2);
    out += rule + "\n";

    for (const auto& row : rows) {
        out += "  ";
        // A row may be shorter or longer than the headers: missing cells are simply not written,
        // and a cell past the last header is padded to 17 characters.
        for (std::size_t i = 0; i < row.size(); ++i) {
            // Padded as pad_chars pads: a cell's styles count as characters.
            const std::size_t width = i < widths.size() ? widths[i] + 2 : 17;
            const std::size_t chars = types::char_count(row[i].str());
            out += row[i];
            // The test also protects the unsigned subtraction, which would wrap to a huge count
            // for a cell wider than its column.
            if (chars < width) out += std::string(width - chars, ' ');
        }
        out += "\n";
    }
    out += "\n";
    return out;
}

Styled table_text(const std::vector<std::string>& headers, const std::vector<std::vector<std::string>>& rows) {
    std::vector<std::vector<Styled>> cells;
    cells.reserve(rows.size());
    // Builds each row's vector from an iterator range, which converts every string to a Styled and
    // so takes it through terminal_text.
    for (const auto& r : rows) cells.emplace_back(r.begin(), r.end());
    return styled_table_text(headers, cells);
}

void print_table(const std::vector<std::string>& headers,
                 const std::vector<std::vector<std::string>>& rows) {
    write_stdout(table_text(headers, rows));
}

void print_styled_table(const std::vector<std::string>& headers, const std::vector<std::vector<Styled>>& rows) {
    write_stdout(styled_table_text(headers, rows));
}

void print_banner() {
    const std::string bar = repeat("═", 59);
    const std::string blank = "║" + std::string(59, ' ') + "║\n";
    write_stdout(style::bold + "\n");
    write_stdout("╔" + bar + "╗\n");
    write_stdout(blank);
    // The spaces must bring the text to the frame's inner width of 59: 14 + 25 + 20 here, 6 + 46 +
    // 7 for the line below. A longer or shorter title needs new counts.
    write_stdout("║" + std::string(14, ' ') + style::cyan + "Velkor Network CLI v0.1.0" + style::bold +
                 std::string(20, ' ') + "║\n");
    write_stdout(blank);
    write_stdout("║" + std::string(6, ' ') + "AI-Native, Agentic, Tokenized Settlement Layer" +
                 std::string(7, ' ') + "║\n");
    write_stdout(blank);
    write_stdout("╚" + bar + "╝\n");
    write_stdout(style::reset + "\n");
}

// ---------------------------------------------------------------- progress

ProgressHandle::ProgressHandle(Kind kind, std::uint64_t total, std::string message)
    : kind_(kind),
      total_(total),
      fd_(standard_error_lines_descriptor()),
      enabled_(isatty(fd_) == 1),
      started_(std::chrono::steady_clock::now()),
      message_(std::move(message)) {}

ProgressHandle::~ProgressHandle() {
    bool done;
    {
        // The lock covers only the read. finish_and_clear takes the same non-recursive mutex, so
        // calling it from inside this block would deadlock.
        std::lock_guard lock(mutex_);
        done = finished_;
    }
    if (!done) finish_and_clear();
}

// Builds the frame without writing it; the caller holds mutex_. A spinner is one line, a bar is
// the message line followed by the bar line, and draw_locked's line count relies on that.
std::string ProgressHandle::render_locked() {
    std::string out;
    if (kind_ == Kind::Spinner) {
        out += style::green.code;
        out += finished_ ? kSpinnerFrames[9] : kSpinnerFrames[tick_ % 9];
        out += style::reset.code;
        out += ' ';
        out += terminal_text(message_);
        return out;
    }
    const auto elapsed = std::chrono::steady_clock::now() - started_;
    const auto secs = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::seconds>(elapsed).count());
    char clock[32];
    std::snprintf(clock, sizeof clock, "%02llu:%02llu:%02llu",
                  static_cast<unsigned long long>(secs / 3600),
                  static_cast<unsigned long long>((secs / 60) % 60),
                  static_cast<unsigned long long>(secs % 60));
    std::uint64_t eta = 0;
    const double seconds = std::chrono::duration<double>(elapsed).count();
    // The estimate uses the average rate since the start: 50 of 200 bytes after 10 seconds is 5
    // per second, so the remaining 150 take 30 seconds. Without progress, or at the end, it stays
    // 0, which also avoids dividing by zero.
    if (position_ > 0 && position_ < total_ && seconds > 0) {
        double rate = static_cast<double>(position_) / seconds;
        eta = static_cast<std::uint64_t>(static_cast<double>(total_ - position_) / rate);
    }
    const char* glyph = finished_ ? kBarSpinnerFrames[8] : kBarSpinnerFrames[tick_ % 8];
    std::string head = std::string(glyph) + " [" + clock + "] [";  // measured, then styled
    std::string tail = "] " + human_bytes(position_) + "/" + human_bytes(total_) + " (" +
                       human_duration(eta) + ")";
    // Measured on the unstyled text, because escape sequences take no columns but would be counted
    // as characters.
    std::size_t used = types::char_count(head) + types::char_count(tail);
    std::size_t cols = terminal_columns(fd_);
    // One column is left free at the right edge. On a terminal too narrow for the figures the bar
    // shrinks to one cell instead of wrapping below zero.
    std::size_t width = cols > used + 1 ? cols - used - 1 : 1;
    // An unknown total of 0 draws a full bar, and a position past the total is clamped. With width
    // 40 and 50 of 200 done, 10 cells are '#', one is '>' and 29 are '-'.
    std::size_t filled = total_ == 0 ? width
                                     : static_cast<std::size_t>(
                                           static_cast<double>(width) *
                                           (static_cast<double>(std::min(position_, total_)) /
                                            static_cast<double>(total_)));
    std::string bar;
    bar += style::cyan.code;
    bar.append(filled, '#');
    std::size_t rest = width - filled;
    if (rest > 0) {
        bar += '>';
        --rest;
    }
    bar += style::reset.code;
    bar += style::blue.code;
    bar.append(rest, '-');
    bar += style::reset.code;
    out = terminal_text(message_) + "\n";
    out += style::green.code;
    out += glyph;
    out += style::reset.code;
    out += " [";
    out += clock;
    out += "] [";
    out += bar;
    out += tail;
    return out;
}

// On the descriptor it was made for, whichever way the lines go by now.
void ProgressHandle::put(std::string_view bytes) const {
    if (fd_ == STDOUT_FILENO) (void)put_stdout(bytes);
    else put_stderr(bytes);
}

void ProgressHandle::clear_locked() {
    // The cursor rests at the end of the last drawn line, so going up drawn_lines_ - 1 times
    // reaches the first one; without drawn lines there is nothing to erase.
    if (!enabled_ || drawn_lines_ == 0) return;
    std::string seq = "\r";
    for (int i = 1; i < drawn_lines_; ++i) seq += "\x1b[1A";
    seq += "\x1b[J";
    put(seq);
    drawn_lines_ = 0;
    g_progress_lines = 0;
}

void ProgressHandle::draw_locked(bool force) {
    if (!enabled_) return;
    auto now = std::chrono::steady_clock::now();
    // Unforced redraws are held to one per 50 ms, so frequent inc() calls do not flood the
    // terminal. A skipped update is not lost: the next frame shows the current position and
    // message.
    if (!force && drawn_lines_ > 0 && now - last_draw_ < std::chrono::milliseconds(50)) return;
    last_draw_ = now;
    // A bar has no ticker thread, so its glyph advances with each drawn frame; a spinner's tick_
    // is advanced by its thread.
    if (kind_ == Kind::DownloadBar) ++tick_;
    std::string frame;
    frame += '\r';
    // Wiping the old frame and drawing the new one go out in a single put, so no separate erase is
    // written in between.
    for (int i = 1; i < drawn_lines_; ++i) frame += "\x1b[1A";
    frame += "\x1b[J";
    frame += render_locked();  // the message guarded, the styles our own
    arm_interrupt_cleanup();
    // Counted before the frame is out: a signal that comes as soon as the
    // frame shows must find it to wipe.
    drawn_lines_ = kind_ == Kind::Spinner ? 1 : 2;
    // Set before the count, because clear_progress_lines_now reads the descriptor once it sees a
    // count above zero.
    g_progress_fd = fd_;
    g_progress_lines = drawn_lines_;
    put(frame);
}

void ProgressHandle::set_message(std::string message) {
    std::lock_guard lock(mutex_);
    message_ = std::move(message);
    if (!finished_) draw_locked(false);
}

void ProgressHandle::set_position(std::uint64_t position) {
    std::lock_guard lock(mutex_);
    position_ = position;
    // After the end the value is still stored, but nothing is drawn, so a late update cannot bring
    // the indicator back.
    if (!finished_) draw_locked(false);
}

void ProgressHandle::inc(std::uint64_t delta) {
    std::lock_guard lock(mutex_);
    position_ += delta;
    if (!finished_) draw_locked(false);
}

std::uint64_t ProgressHandle::position() const {
    std::lock_guard lock(mutex_);
    return position_;
}

void ProgressHandle::stop_ticker() {
    // Not joinable when no thread was started or it was already joined, so repeated calls do
    // nothing.
    if (ticker_.joinable()) {
        ticker_.request_stop();
        ticker_.join();
    }
}

void ProgressHandle::finish_and_clear() {
    // Must come before the lock: the ticker takes mutex_ for each frame, and joining it while
    // holding the mutex could wait forever.
    stop_ticker();
    std::lock_guard lock(mutex_);
    finished_ = true;
    clear_locked();
}

void ProgressHandle::finish() {
    stop_ticker();
    std::lock_guard lock(mutex_);
    // Set before the drawing so that render_locked picks the final glyph.
    finished_ = true;
    draw_locked(true);
    if (enabled_) put("\n");
    // Forgetting the lines is what leaves them on the screen: a later finish_and_clear, or the
    // signal handler, finds none to wipe.
    drawn_lines_ = 0;
    g_progress_lines = 0;
}

std::unique_ptr<ProgressHandle> new_spinner(std::string_view message) {
    // The constructor is private and open only to this friend, so std::make_unique could not call
    // it.
    std::unique_ptr<ProgressHandle> h(
        new ProgressHandle(ProgressHandle::Kind::Spinner, 0, std::string(message)));
    if (h->enabled_) {
        ProgressHandle* self = h.get();
        {
            std::lock_guard lock(self->mutex_);
            self->draw_locked(true);
        }
        try {
            // The thread holds a plain pointer to the handle. That holds because the object stays
            // at its heap address when the unique_ptr moves, and the destructor joins the thread
            // unless an earlier finish already did.
            self->ticker_ = std::jthread([self](std::stop_token stop) {
                std::mutex m;
                std::condition_variable_any cv;
                std::unique_lock lk(m);
                while (!stop.stop_requested()) {
                    // An interruptible sleep: the predicate is always false, so the wait ends
                    // after 100 ms or as soon as a stop is requested. The local mutex only serves
                    // the wait; mutex_ stays free meanwhile.
                    cv.wait_for(lk, stop, std::chrono::milliseconds(100), [] { return false; });
                    if (stop.stop_requested()) break;
                    std::lock_guard lock(self->mutex_);
                    ++self->tick_;
                    self->draw_locked(true);
                }
            });
        } catch (const std::system_error&) {
            // No thread to be had (the limit on processes): the spinner
            // stands still, and the work it shows goes on.
        }
    }
    return h;
}

std::unique_ptr<ProgressHandle> new_download_bar(std::uint64_t total, std::string_view message) {
    std::unique_ptr<ProgressHandle> h(
        new ProgressHandle(ProgressHandle::Kind::DownloadBar, total, std::string(message)));
    // No thread here: after this first frame the bar changes only when its position or message is
    // set, so its clock stands still during a stall.
    std::lock_guard lock(h->mutex_);
    h->draw_locked(true);
    return h;
}

// ---------------------------------------------------------------- formatters

std::string shorten_middle(std::string_view text) {
    if (text.size() <= 16) return std::string(text);
    std::size_t head = 8;
    while (head > 0 && !types::is_char_boundary(text, head)) --head;
    // The head cut moves back and the tail cut moves forward, so a character split by either one
    // is dropped whole and neither side exceeds 8 bytes.
    std::size_t tail = text.size() - 8;
    while (!types::is_char_boundary(text, tail)) ++tail;
    std::string out(text.substr(0, head));
    out += "...";
    out += text.substr(tail);
    return out;
}

std::string shorten_hex(std::string_view text) { return shorten_middle(text); }

std::string first_chars(std::string_view text, std::size_t n) {
    std::size_t end = 0;
    for (std::size_t count = 0; end < text.size() && count < n; ++count) {
        // Steps over the first byte and then to the next boundary, which takes one whole character
        // per round.
        ++end;
        while (!types::is_char_boundary(text, end)) ++end;
    }
    return std::string(text.substr(0, end));
}

std::string last_chars(std::string_view text, std::size_t n) {
    std::size_t start = text.size();
    for (std::size_t count = 0; start > 0 && count < n; ++count) {
        --start;
        while (start > 0 && !types::is_char_boundary(text, start)) --start;
    }
    return std::string(text.substr(start));
}

std::string first_bytes(std::string_view text, std::size_t n) {
    // For "aé" and a limit of 2, byte 2 lies inside "é", so the cut moves back to 1 and gives "a".
    if (text.size() <= n) return std::string(text);
    while (n > 0 && !types::is_char_boundary(text, n)) --n;
    return std::string(text.substr(0, n));
}

std::string cut_with_ellipsis(std::string_view text, std::size_t n) {
    if (text.size() <= n) return std::string(text);
    // The dots come on top of the limit, so the result can be up to n + 3 bytes long.
    return first_bytes(text, n) + "...";
}

std::string format_amount(u128 value, std::uint8_t decimals) {
    u128 whole = 0, remainder = value;
    // 10^38 is the largest power of ten that fits in 128 bits. With more decimals the divisor
    // would overflow, but any value is then below one whole unit, so whole stays 0 and everything
    // is fraction.
    if (decimals <= 38) {
        u128 divisor = 1;
        for (int i = 0; i < decimals; ++i) divisor *= 10;
        whole = value / divisor;
        remainder = value - whole * divisor;
    }
    if (remainder == 0) return u128_to_string(whole);
    std::string frac = u128_to_string(remainder);
    // Restores the zeros lost in printing the remainder: 1050 with 3 decimals leaves 50, which
    // becomes "050", is trimmed to "05" and gives "1.05" rather than "1.5".
    if (frac.size() < decimals) frac.insert(0, decimals - frac.size(), '0');
    while (!frac.empty() && frac.back() == '0') frac.pop_back();
    return u128_to_string(whole) + "." + frac;
}

Styled format_load_summary(const ordered_json& load) {
    auto count = [&](std::string_view key) -> std::uint64_t {
        // A missing member, or one of another kind, counts as 0, so an incomplete reply still
        // gives a line such as "unknown (0/0  0%)".
        return json_member_u64(load, key).value_or(0);
    };
    std::string level = json_member_text(load, "load_level").value_or("unknown");
    Sgr colour = style::reset;
    if (level == "idle")
        colour = style::cyan;
    else if (level == "available")
        colour = style::green;
    else if (level == "busy" || level == "near_capacity")
        colour = style::yellow;
    else if (level == "at_capacity")
        colour = style::red;
    return painted(colour, level + " (" + std::to_string(count("active_requests")) + "/" +
                               std::to_string(count("max_concurrent")) + "  " +
                               std::to_string(count("utilization_percent")) + "%)");
}

void print_placement(const ordered_json& result) {
    const ordered_json* placement = json_member(result, "placement");
    // An absent, empty or non-array member takes the local line at the end.
    if (placement && placement->is_array() && !placement->empty()) {
        // Counts every entry, while the loop below prints only those that are strings.
        print_field("Placed on", std::to_string(placement->size()) + " node(s)");
        for (const auto& node : *placement)
            if (node.is_string()) print_field("  node", node.get_ref<const std::string&>());
        return;
    }
    print_field("Placement", "local (no remote node leased)");
}

std::string plain_number(double value) {
    // NaN and the infinities are spelled out here, so to_chars sees finite values only.
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    // Large enough for any double in fixed form: 309 digits near 1.8e308, and "-0." with 324
    // decimals near the smallest values.
    char buf[400];
    const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
    // to_chars writes no terminating zero, so the length comes from r.ptr.
    return std::string(buf, r.ptr);
}

}  // namespace velkor::cli
