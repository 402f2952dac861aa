#include "cli/prompt.hpp"

#include <fcntl.h>
#include <locale.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>
#include <wchar.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "cli/output.hpp"
#include "types/bytes.hpp"
#include "types/ending_signals.hpp"
#include "types/utf8.hpp"

namespace velkor::cli::prompt {

std::string Style::apply(std::string_view text) const {
    if (on.empty() && off.empty()) return std::string(text);
    std::string s;
    s.reserve(on.size() + text.size() + off.size());
    s.append(on).append(text).append(off);
    return s;
}

namespace {

constexpr std::string_view kReset = "\x1b[0m";

Style sgr(std::initializer_list<std::string_view> codes, bool enabled) {
    if (!enabled) return {};
    Style st;
    for (auto c : codes) st.on.append("\x1b[").append(c).append("m");
    st.off = std::string(kReset);
    return st;
}

// ---------------------------------------------------------------------------
// Restoring the terminal when a signal ends the process mid-prompt
// ---------------------------------------------------------------------------

volatile std::sig_atomic_t g_restore_armed = 0;
int g_restore_fd = -1;
int g_restore_out_fd = STDERR_FILENO;
struct termios g_restore_state {};

// Run by the program's handler of the signals that end it
// (types/ending_signals.hpp): the terminal gets its settings and its cursor
// back while a prompt has them.
void restore_terminal_now() {
    if (!g_restore_armed) return;
    ::tcsetattr(g_restore_fd, TCSANOW, &g_restore_state);
    static const char kShowCursor[] = "\x1b[?25h\n";
    (void)!::write(g_restore_out_fd, kShowCursor, sizeof(kShowCursor) - 1);
    g_restore_armed = 0;
}

// ---------------------------------------------------------------------------
// Text measures: where a terminal puts the characters of a line
// ---------------------------------------------------------------------------

// The length of the escape sequence starting at byte `i` (0 when there is
// none): ESC [ parameters final-byte, or ESC and one more byte.
std::size_t escape_length(std::string_view s, std::size_t i) {
    if (s[i] != '\x1b') return 0;
    if (i + 1 >= s.size()) return 1;
    if (s[i + 1] != '[') return 2;
    std::size_t j = i + 2;
    while (j < s.size() && !(s[j] >= 0x40 && s[j] <= 0x7e)) ++j;
    return std::min(j + 1, s.size()) - i;
}

// Columns a character takes: two for wide (East Asian) characters, none for
// combining marks and controls, as the C library of a UTF-8 locale counts.
std::size_t char_width(char32_t cp) {
    if (cp < 0x20 || (cp >= 0x7f && cp < 0xa0)) return 0;
    static const locale_t utf8 = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    if (utf8 == static_cast<locale_t>(nullptr)) return 1;
    const locale_t old = ::uselocale(utf8);
    const int w = ::wcwidth(static_cast<wchar_t>(cp));
    ::uselocale(old);
    return w < 0 ? 1 : static_cast<std::size_t>(w);  // unassigned: one cell, as terminals draw them
}

// A place on the terminal, counted from the row where drawing started. A
// column equal to the width is the terminal's "pending wrap": the row is
// full and the next character goes to the start of the next one.
struct Pos {
    std::size_t row = 0;
    std::size_t col = 0;
};

// Where the cursor is after `text` (escape sequences take no room) is
// written from `p` on a terminal `cols` wide. A wide character that does not
// fit at the end of a row goes whole to the next one.
Pos advance(Pos p, std::string_view text, std::size_t cols) {
    cols = std::max<std::size_t>(cols, 2);
    for (std::size_t i = 0; i < text.size();) {
        if (const std::size_t e = escape_length(text, i)) {
            i += e;
            continue;
        }
        const std::size_t w = char_width(types::next_code_point(text, i));
        if (w == 0) continue;
        if (p.col + w > cols) {
            ++p.row;
            p.col = 0;
        }
        p.col += w;
    }
    return p;
}

// A pending wrap as the place where the next character will appear.
Pos settle(Pos p, std::size_t cols) { return p.col >= std::max<std::size_t>(cols, 2) ? Pos{p.row + 1, 0} : p; }

// Rows a line takes when written from the start of a row (at least one).
std::size_t rows_of(std::string_view line, std::size_t cols) {
    const Pos end = advance({}, line, cols);
    return end.col == 0 ? std::max<std::size_t>(end.row, 1) : end.row + 1;
}

// `line` cut so that it takes at most `max_rows` rows, ending in an ellipsis
// when something was left out (and a reset when it was styled).
std::string clip_to_rows(std::string_view line, std::size_t max_rows, std::size_t cols) {
    max_rows = std::max<std::size_t>(max_rows, 1);
    if (rows_of(line, cols) <= max_rows) return std::string(line);
    constexpr std::string_view kMore = "\u2026";
    std::string out;
    bool styled = false;
    Pos p;
    for (std::size_t i = 0; i < line.size();) {
        if (const std::size_t e = escape_length(line, i)) {
            out.append(line.substr(i, e));
            styled = true;
            i += e;
            continue;
        }
        std::size_t next = i;
        types::next_code_point(line, next);
        const Pos q = advance(p, line.substr(i, next - i), cols);
        // Room is kept for the ellipsis on the last row.
        if (q.row > max_rows - 1 || (q.row == max_rows - 1 && q.col + 1 > std::max<std::size_t>(cols, 2))) break;
        out.append(line.substr(i, next - i));
        p = q;
        i = next;
    }
    out.append(kMore);
    if (styled) out.append(kReset);
    return out;
}

// ---------------------------------------------------------------------------
// The terminal of one prompt
// ---------------------------------------------------------------------------

// What a prompt shows on standard error: a question the user must see to
// answer, or a hidden entry.
enum class Shown { Question, HiddenEntry };

class Session {
public:
    Session(std::string_view what, Shown shown) {
        if (::isatty(STDIN_FILENO) == 1) {
            in_ = STDIN_FILENO;
        } else {
            in_ = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
            if (in_ < 0) {
                const int err = errno;
                throw Error("cannot ask \"" + std::string(what) + "\": no terminal is available",
                            {"standard input is not a terminal and /dev/tty cannot be opened: " +
                             std::string(std::strerror(err))});
            }
            owned_ = true;
        }
        // Drawn where the standard-error lines go: standard output while a
        // command's data goes to standard error's file.
        out_fd_ = standard_error_lines_descriptor();
        out_tty_ = ::isatty(out_fd_) == 1;
        // A question drawn anywhere but on the terminal (standard error sent
        // to a file) would be asked where nobody sees it, and wait for ever.
        if (shown == Shown::Question && !out_tty_) {
            close_owned();
            throw Error("IO error: not a terminal");
        }
        if (::tcgetattr(in_, &saved_) != 0) {
            const int err = errno;
            close_owned();
            throw Error("cannot ask \"" + std::string(what) + "\": the terminal cannot be read",
                        {std::string(std::strerror(err))});
        }
    }

    ~Session() {
        restore();
        close_owned();
    }

    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    bool out_tty() const { return out_tty_; }

    std::size_t cols() const {
        struct winsize ws {};
        if (::ioctl(out_tty_ ? out_fd_ : in_, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
        return 80;
    }
    std::size_t rows() const {
        struct winsize ws {};
        if (::ioctl(out_tty_ ? out_fd_ : in_, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0) return ws.ws_row;
        return 24;
    }

    void write(std::string_view text) const {
        while (!text.empty()) {
            const ssize_t n = ::write(out_fd_, text.data(), text.size());
            if (n < 0) {
                if (errno == EINTR) continue;
                return;  // nothing sensible to do when standard error is gone
            }
            text.remove_prefix(static_cast<std::size_t>(n));
        }
    }

    // Moves up over `rows` lines above the cursor's line, clearing each, and
    // leaves the cursor at the start of the top one. Only on a terminal.
    void erase_rows(std::size_t rows) const {
        if (!out_tty_ || rows == 0) return;
        std::string s;
        for (std::size_t i = 0; i < rows; ++i) s += "\x1b[1A\x1b[2K";
        s += "\r";
        write(s);
    }

    // Puts the terminal in line mode, with or without echo. Done before the
    // question is drawn: switching flushes input typed ahead of the prompt.
    void line_mode(bool echo) {
        struct termios t = saved_;
        t.c_lflag |= ICANON;
        if (echo) t.c_lflag |= ECHO;
        else t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL);
        apply(t);
    }

    // One line into `line` (empty on entry); the line end is not part of it.
    // The buffer is grown by hand so that no copy of what was typed (a
    // password) is left behind in a freed block, and wiped if reading fails.
    void read_line(std::string& line) {
        try {
            line.reserve(kLineStart);
            bool got_any = false;
            for (;;) {
                char c = 0;
                const ssize_t n = ::read(in_, &c, 1);
                if (n < 0) {
                    if (errno == EINTR) continue;
                    const int err = errno;
                    throw Error("the terminal cannot be read", {std::string(std::strerror(err))});
                }
                if (n == 0) {
                    if (!got_any) throw Error("the terminal input was closed");
                    break;
                }
                got_any = true;
                if (c == '\n' || c == '\r') break;
                if (line.size() == line.capacity()) {
                    std::string bigger;
                    bigger.reserve(line.capacity() * 2);
                    bigger.assign(line);
                    wipe(line);
                    line.swap(bigger);
                }
                line.push_back(c);
            }
        } catch (...) {
            wipe(line);
            throw;
        }
    }

    // Character-at-a-time reading without echo: the program draws what is
    // typed. Done before the question is drawn, as `line_mode`.
    void key_mode() {
        struct termios t = saved_;
        t.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
        t.c_cc[VMIN] = 1;
        t.c_cc[VTIME] = 0;
        apply(t);
    }

    // Key mode with the cursor hidden, for menus.
    void enter_raw() {
        key_mode();
        write("\x1b[?25l");
        cursor_hidden_ = true;
    }

    // Goes to the start of the cursor's row and `up` rows above it, and
    // clears everything from there to the end of the screen.
    void erase_up(std::size_t up) const {
        if (!out_tty_) return;
        std::string s = "\r";
        if (up > 0) s += "\x1b[" + std::to_string(up) + "A";
        s += "\x1b[J";
        write(s);
    }

    enum class Key { Char, Enter, Up, Down, Left, Right, Home, End, Delete, Backspace, KillLine, KillWord, EndOfInput, Other };
    struct KeyPress {
        Key key = Key::Other;
        std::string text;  // the character typed, for Key::Char
    };

    // One key. Escape sequences that are not keys named here, a lone Escape
    // and other control characters come back as Key::Other; an Escape with a
    // byte that starts no sequence is dropped and the byte read as typed.
    KeyPress read_key() {
        const int c = read_byte(-1);
        switch (c) {
        case '\r':
        case '\n': return {Key::Enter, {}};
        case 0x7f:
        case 0x08: return {Key::Backspace, {}};
        case 0x04: return {Key::EndOfInput, {}};
        case 0x15: return {Key::KillLine, {}};
        case 0x17: return {Key::KillWord, {}};
        case 0x1b: return read_escape();
        default: break;
        }
        if (c < 0x20) return {};
        std::string ch(1, static_cast<char>(c));
        std::size_t need = 1;
        if (c >= 0xc2 && c <= 0xdf) need = 2;
        else if (c >= 0xe0 && c <= 0xef) need = 3;
        else if (c >= 0xf0 && c <= 0xf4) need = 4;
        else if (c >= 0x80) return {};
        while (ch.size() < need) {
            const int n = read_byte(kSequenceMs);
            if (n < 0) return {};
            if ((n & 0xc0) != 0x80) {
                pending_ = n;
                return {};
            }
            ch.push_back(static_cast<char>(n));
        }
        if (types::utf8_char_length(ch, 0) != ch.size()) return {};
        return {Key::Char, std::move(ch)};
    }

    // Zeroes the whole buffer, not only the used part: a string moved from
    // keeps its old bytes in its own short buffer.
    static void wipe(std::string& s) {
        types::secure_zero(s.data(), s.capacity());
        s.clear();
    }

private:
    static constexpr std::size_t kLineStart = 128;
    // How long the rest of a key's byte sequence may take to arrive.
    static constexpr int kSequenceMs = 50;

    // The rest of a key that began with Escape.
    KeyPress read_escape() {
        const int c1 = read_byte(kSequenceMs);
        if (c1 < 0) return {};
        if (c1 == 'O') return cursor_key(read_byte(kSequenceMs));
        if (c1 != '[') {
            pending_ = c1;
            return {};
        }
        // ESC [ parameters final-byte; the keys written ESC [ n ~ are told
        // apart by their first number (a modifier may follow it).
        std::string params;
        int last = read_byte(kSequenceMs);
        while (last >= 0 && !(last >= 0x40 && last <= 0x7e)) {
            if (params.size() < 16) params.push_back(static_cast<char>(last));
            last = read_byte(kSequenceMs);
        }
        const std::string number = params.substr(0, params.find(';'));
        if (last == '~') {
            if (number == "1" || number == "7") return {Key::Home, {}};
            if (number == "4" || number == "8") return {Key::End, {}};
            if (number == "3") return {Key::Delete, {}};
            return {};
        }
        return cursor_key(last);
    }

    // The keys whose sequences end in these letters (with ESC [ or ESC O).
    static KeyPress cursor_key(int final_byte) {
        switch (final_byte) {
        case 'A': return {Key::Up, {}};
        case 'B': return {Key::Down, {}};
        case 'C': return {Key::Right, {}};
        case 'D': return {Key::Left, {}};
        case 'H': return {Key::Home, {}};
        case 'F': return {Key::End, {}};
        default: return {};
        }
    }

    // A byte, or -1 when `timeout_ms` (>= 0) passed first. End of input throws.
    int read_byte(int timeout_ms) {
        if (pending_ >= 0) return std::exchange(pending_, -1);
        for (;;) {
            if (timeout_ms >= 0) {
                struct pollfd p {in_, POLLIN, 0};
                const int r = ::poll(&p, 1, timeout_ms);
                if (r < 0 && errno == EINTR) continue;
                if (r <= 0) return -1;
            }
            unsigned char c = 0;
            const ssize_t n = ::read(in_, &c, 1);
            if (n < 0) {
                if (errno == EINTR) continue;
                const int err = errno;
                throw Error("the terminal cannot be read", {std::string(std::strerror(err))});
            }
            if (n == 0) throw Error("the terminal input was closed");
            return c;
        }
    }

    void apply(const struct termios& t) {
        if (!armed_) {
            g_restore_fd = in_;
            g_restore_out_fd = out_fd_;
            g_restore_state = saved_;
            g_restore_armed = 1;
            types::on_ending_signal(&restore_terminal_now);
            armed_ = true;
        }
        // Input typed ahead of the question is dropped once, when it is first
        // drawn; an answer typed after a rejection line is kept.
        if (!flushed_) {
            ::tcflush(in_, TCIFLUSH);
            flushed_ = true;
        }
        ::tcsetattr(in_, TCSANOW, &t);
    }

    void restore() {
        if (cursor_hidden_) {
            write("\x1b[?25h");
            cursor_hidden_ = false;
        }
        if (!armed_) return;
        ::tcsetattr(in_, TCSANOW, &saved_);
        g_restore_armed = 0;
        armed_ = false;
    }

    void close_owned() {
        if (owned_ && in_ >= 0) ::close(in_);
        owned_ = false;
    }

    int in_ = -1;
    bool owned_ = false;
    int out_fd_ = STDERR_FILENO;
    bool out_tty_ = false;
    bool armed_ = false;
    bool flushed_ = false;
    bool cursor_hidden_ = false;
    int pending_ = -1;  // a byte read ahead of its key
    struct termios saved_ {};
};

const Theme& pick(const Theme* theme, Theme& storage) {
    if (theme) return *theme;
    storage = default_theme();
    return storage;
}

std::string question_line(const Theme& th, std::string_view prompt, std::string_view hint) {
    std::string s;
    if (!th.prompt_prefix.empty()) s.append(th.prompt_prefix).append(" ");
    s.append(th.prompt_style.apply(prompt)).append(" ");
    if (!hint.empty()) s.append(th.hint_style.apply(hint)).append(" ");
    if (!th.prompt_suffix.empty()) s.append(th.prompt_suffix).append(" ");
    return s;
}

std::string answered_line(const Theme& th, std::string_view prompt, std::string_view answer) {
    std::string s;
    if (!th.answered_prefix.empty()) s.append(th.answered_prefix).append(" ");
    s.append(th.prompt_style.apply(prompt));
    s.append(" ");
    if (!th.answered_separator.empty()) s.append(th.answered_separator).append(" ");
    s.append(th.answer_style.apply(answer));
    s.append("\n");
    return s;
}

std::string error_line(const Theme& th, std::string_view message) {
    std::string s;
    if (!th.error_prefix.empty()) s.append(th.error_prefix).append(" ");
    s.append(th.error_style.apply(message)).append("\n");
    return s;
}

// One line asked, wiped when it leaves scope (what is kept is moved out
// first). `rows` is the number of rows the question and the echoed answer
// took (the cursor is at the start of the row below them).
struct Asked {
    std::string text;
    std::size_t rows = 0;
    Asked() = default;
    Asked(const Asked&) = delete;
    Asked& operator=(const Asked&) = delete;
    ~Asked() { Session::wipe(text); }
};

// A line typed with editing on a terminal the program draws on: the cursor
// keys, Home and End move, Backspace and Delete remove a character, Ctrl-U
// and Ctrl-W what is before the cursor (all of it, the word); other keys and
// escape sequences are ignored. Each change redraws only from where the text
// changed on. Returns with the cursor at the start of the row below the
// question and the answer, whose rows are `out.rows`.
class LineEditor {
public:
    LineEditor(Session& s, const std::string& question, std::string& text)
        : s_(s), question_(question), text_(text), cols_(s.cols()) {}

    std::size_t run() {
        s_.key_mode();
        at_ = {};
        show_from(0, true);
        try {
            for (;;) {
                const Session::KeyPress k = s_.read_key();
                switch (k.key) {
                case Session::Key::Enter: return finish();
                case Session::Key::Char:
                    text_.insert(cursor_, k.text);
                    cursor_ += k.text.size();
                    show_from(cursor_ - k.text.size());
                    break;
                case Session::Key::Backspace:
                    if (cursor_ > 0) remove(previous(cursor_), cursor_);
                    break;
                case Session::Key::Delete:
                    if (cursor_ < text_.size()) remove(cursor_, next(cursor_));
                    break;
                case Session::Key::KillLine: remove(0, cursor_); break;
                case Session::Key::KillWord: {
                    std::size_t from = cursor_;
                    while (from > 0 && text_[from - 1] == ' ') --from;
                    while (from > 0 && text_[from - 1] != ' ') --from;
                    remove(from, cursor_);
                    break;
                }
                case Session::Key::Left: move_cursor(cursor_ > 0 ? previous(cursor_) : 0); break;
                case Session::Key::Right: move_cursor(next(cursor_)); break;
                case Session::Key::Home: move_cursor(0); break;
                case Session::Key::End: move_cursor(text_.size()); break;
                case Session::Key::EndOfInput:
                    if (text_.empty()) throw Error("the terminal input was closed");
                    break;
                default: break;
                }
            }
        } catch (...) {
            s_.erase_up(at_.row);  // the question goes, so that an error line starts a row of its own
            throw;
        }
    }

private:
    std::size_t previous(std::size_t i) const {
        do --i;
        while (i > 0 && !types::is_char_boundary(text_, i));
        return i;
    }
    std::size_t next(std::size_t i) const {
        if (i >= text_.size()) return text_.size();
        do ++i;
        while (!types::is_char_boundary(text_, i));
        return i;
    }

    // Where the character at byte `i` of the text is drawn.
    Pos place(std::size_t i) const {
        return settle(advance(advance({}, question_, cols_), std::string_view(text_).substr(0, i), cols_), cols_);
    }

    static std::string moves(Pos from, Pos to) {
        std::string m;
        if (from.row == to.row && from.col == to.col) return m;
        if (to.row < from.row) m += "\x1b[" + std::to_string(from.row - to.row) + "A";
        if (to.row > from.row) m += "\x1b[" + std::to_string(to.row - from.row) + "B";
        m += "\r";
        if (to.col > 0) m += "\x1b[" + std::to_string(to.col) + "C";
        return m;
    }

    void move_cursor(std::size_t i) {
        cursor_ = i;
        const Pos to = place(i);
        s_.write(moves(at_, to));
        at_ = to;
    }

    void remove(std::size_t from, std::size_t to) {
        if (from == to) return;
        text_.erase(from, to - from);
        cursor_ = from;
        show_from(from);
    }

    // Redraws from byte `i` of the text (with the question first when
    // `question`) to the end, then puts the cursor back in place. A row
    // filled to its last column is ended, so the terminal's cursor is
    // always where the next character appears.
    void show_from(std::size_t i, bool question = false) {
        const Pos from = question ? Pos{} : place(i);
        const std::string shown = (question ? question_ : std::string()) + text_.substr(i);
        std::string out = question ? shown : moves(at_, from) + "\x1b[J" + shown;
        const Pos end = advance(from, shown, cols_);
        if (end.col >= std::max<std::size_t>(cols_, 2)) out += "\r\n";
        const Pos to = place(cursor_);
        out += moves(settle(end, cols_), to);
        s_.write(out);
        at_ = to;
    }

    std::size_t finish() {
        const Pos end = place(text_.size());
        std::string out = moves(at_, end);
        // A row filled to the end has been ended already.
        const bool ended = end.col == 0 && end.row > 0;
        if (!ended) out += "\r\n";
        s_.write(out);
        at_ = {};
        return ended ? end.row : end.row + 1;
    }

    Session& s_;
    const std::string& question_;
    std::string& text_;
    std::size_t cols_;
    std::size_t cursor_ = 0;
    Pos at_;
};

// Asks one line: with the line editor when the answer is shown; a hidden
// entry is read by the terminal's own line mode. When asking fails the
// question goes, with the `above` rows of the prompt's over it (an earlier
// question, an error line), so that the error shown next starts a row of its
// own and nothing of the prompt is left behind.
void ask_line(Session& s, const std::string& question, bool hidden, Asked& out, std::size_t above = 0) {
    try {
        if (!hidden) {
            out.rows = LineEditor(s, question, out.text).run();
            return;
        }
        s.line_mode(false);
        s.write(question);
        try {
            s.read_line(out.text);
        } catch (...) {
            s.erase_up(rows_of(question, s.cols()) - 1);
            throw;
        }
    } catch (...) {
        s.erase_rows(above);
        throw;
    }
    s.write("\n");
    out.rows = rows_of(question, s.cols());
}

}  // namespace

Theme default_theme() {
    const bool c = ::isatty(standard_error_lines_descriptor()) == 1;
    Theme th;
    th.prompt_prefix = sgr({"33"}, c).apply("?");
    th.prompt_style = sgr({"1"}, c);
    th.prompt_suffix = sgr({"38;5;8"}, c).apply("\u203a");
    th.hint_style = sgr({"2"}, c);
    th.answered_prefix = sgr({"32"}, c).apply("\u2714");
    th.answered_separator = sgr({"38;5;8"}, c).apply("\u00b7");
    th.answer_style = sgr({"36"}, c);
    th.error_prefix = sgr({"31"}, c).apply("\u2718");
    th.error_style = sgr({"31"}, c);
    th.cursor_prefix = sgr({"36", "1"}, c).apply("\u276f");
    th.other_prefix = " ";
    th.cursor_item_style = sgr({"36"}, c);
    th.other_item_style = sgr({"2"}, c);
    th.checked_prefix = sgr({"32"}, c).apply("\u2714");
    th.unchecked_prefix = sgr({"35"}, c).apply("\u2b1a");
    return th;
}

bool terminal_available() {
    if (::isatty(STDIN_FILENO) == 1) return true;
    const int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

std::string password(std::string_view prompt, bool allow_empty, const Theme* theme) {
    Theme storage;
    const Theme& th = pick(theme, storage);
    Session s(prompt, Shown::HiddenEntry);
    const std::string q = question_line(th, prompt, {});
    for (;;) {
        Asked a;
        ask_line(s, q, true, a);
        s.erase_rows(a.rows);
        if (a.text.empty() && !allow_empty) continue;
        if (s.out_tty()) s.write(answered_line(th, prompt, "********"));
        return std::move(a.text);
    }
}

std::string new_password(std::string_view prompt, std::string_view confirm_prompt, std::string_view mismatch,
                         const Theme* theme) {
    Theme storage;
    const Theme& th = pick(theme, storage);
    Session s(prompt, Shown::HiddenEntry);
    const std::string q1 = question_line(th, prompt, {});
    const std::string q2 = question_line(th, confirm_prompt, {});
    std::size_t error_rows = 0;
    for (;;) {
        Asked first;
        ask_line(s, q1, true, first, error_rows);
        if (first.text.empty()) {
            s.erase_rows(first.rows);
            continue;
        }
        Asked second;
        ask_line(s, q2, true, second, first.rows + error_rows);
        s.erase_rows(first.rows + second.rows);
        if (second.text == first.text) {
            s.erase_rows(error_rows);
            if (s.out_tty()) s.write(answered_line(th, prompt, "********"));
            return std::move(first.text);
        }
        s.erase_rows(error_rows);
        const std::string e = error_line(th, mismatch);
        s.write(e);
        error_rows = rows_of(e, s.cols());
    }
}

bool confirm(std::string_view question, bool default_yes, const Theme* theme) {
    Theme storage;
    const Theme& th = pick(theme, storage);
    Session s(question, Shown::Question);
    const std::string q = question_line(th, question, default_yes ? "(Y/n)" : "(y/N)");
    for (;;) {
        Asked a;
        ask_line(s, q, false, a);
        std::string t;
        for (char ch : a.text)
            if (ch != ' ' && ch != '\t') t.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(ch))));
        std::optional<bool> answer;
        if (t.empty()) answer = default_yes;
        else if (t == "y" || t == "yes") answer = true;
        else if (t == "n" || t == "no") answer = false;
        s.erase_rows(a.rows);
        if (!answer) continue;
        s.write(answered_line(th, question, *answer ? "yes" : "no"));
        return *answer;
    }
}

bool confirm_key(std::string_view question, bool default_yes, const Theme* theme) {
    Theme storage;
    // The hint ends the question, and the answer follows it directly:
    // "Vote? [y/N]", then "Vote? yes".
    Theme th = pick(theme, storage);
    th.prompt_suffix.clear();
    th.answered_separator.clear();
    Session s(question, Shown::Question);
    const std::string q = question_line(th, question, default_yes ? "[Y/n]" : "[y/N]");
    s.key_mode();
    s.write(q);
    // The cursor stays after the question; these are the rows above it.
    const std::size_t above = rows_of(q, s.cols()) - 1;
    std::optional<bool> answer;
    try {
        while (!answer) {
            const Session::KeyPress k = s.read_key();
            if (k.key == Session::Key::Enter) answer = default_yes;
            else if (k.key == Session::Key::EndOfInput) throw Error("the terminal input was closed");
            else if (k.text == "y" || k.text == "Y") answer = true;
            else if (k.text == "n" || k.text == "N") answer = false;
        }
    } catch (...) {
        s.erase_up(above);  // the question goes, so that an error line starts a row of its own
        throw;
    }
    s.erase_up(above);
    s.write(answered_line(th, question, *answer ? "yes" : "no"));
    return *answer;
}

std::string input(std::string_view prompt, std::optional<std::string> default_value, bool allow_empty,
                  const Validator& validate, const Theme* theme) {
    Theme storage;
    const Theme& th = pick(theme, storage);
    Session s(prompt, Shown::Question);
    const bool has_default = default_value && !default_value->empty();
    const std::string hint = has_default ? "(" + *default_value + ")" : std::string();
    const std::string q = question_line(th, prompt, hint);
    std::size_t error_rows = 0;
    for (;;) {
        Asked a;
        ask_line(s, q, false, a, error_rows);
        std::string answer = a.text;
        if (answer.empty() && has_default) answer = *default_value;
        s.erase_rows(a.rows);
        if (answer.empty() && !allow_empty && !has_default) continue;
        if (validate) {
            if (auto msg = validate(answer)) {
                s.erase_rows(error_rows);
                const std::string e = error_line(th, *msg);
                s.write(e);
                error_rows = rows_of(e, s.cols());
                continue;
            }
        }
        s.erase_rows(error_rows);
        s.write(answered_line(th, prompt, answer));
        return answer;
    }
}

namespace {

// What a menu's own choice does with a key.
enum class MenuKey { Enter, Space, Other };

// Shared drawing and key loop of the two menus. The frame (the question,
// then as many items around the cursor as fit) is kept within the
// terminal's rows, the last one left for the cursor below it: were it
// taller, its top would scroll away and could not be drawn over. Lines are
// cut to fit when even one would not.
template <class LineFn, class KeyFn>
void run_menu(Session& s, const std::string& question, std::size_t count, std::size_t& cursor, LineFn line_of,
              KeyFn on_key) {
    s.enter_raw();
    std::size_t drawn = 0;
    std::size_t first = 0;  // the top item shown; kept while the cursor stays in view
    try {
        for (;;) {
            const std::size_t cols = s.cols();
            const std::size_t budget = std::max<std::size_t>(s.rows(), 3) - 1;
            const std::string q = clip_to_rows(question, budget - 1, cols);
            const std::size_t room = budget - rows_of(q, cols);
            std::vector<std::string> lines(count);
            std::vector<std::size_t> height(count);
            for (std::size_t i = 0; i < count; ++i) {
                lines[i] = clip_to_rows(line_of(i, i == cursor), room, cols);
                height[i] = rows_of(lines[i], cols);
            }
            first = std::min(first, cursor);
            std::size_t used = 0;
            for (std::size_t i = first; i <= cursor; ++i) used += height[i];
            while (used > room && first < cursor) used -= height[first++];
            std::size_t last = cursor + 1;
            while (last < count && used + height[last] <= room) used += height[last++];
            while (first > 0 && used + height[first - 1] <= room) used += height[--first];
            std::string frame = q + "\n";
            for (std::size_t i = first; i < last; ++i) frame += lines[i] + "\n";
            s.erase_rows(drawn);
            s.write(frame);
            drawn = rows_of(q, cols) + used;
            const Session::KeyPress k = s.read_key();  // k.text is empty but for a character
            if (k.key == Session::Key::Up || k.text == "k") cursor = cursor == 0 ? count - 1 : cursor - 1;
            else if (k.key == Session::Key::Down || k.text == "j") cursor = cursor + 1 >= count ? 0 : cursor + 1;
            else if (k.key == Session::Key::Home) cursor = 0;
            else if (k.key == Session::Key::End) cursor = count - 1;
            else if (k.key == Session::Key::EndOfInput) throw Error("the terminal input was closed");
            else if (on_key(k.key == Session::Key::Enter ? MenuKey::Enter
                            : k.text == " "              ? MenuKey::Space
                                                         : MenuKey::Other))
                break;
        }
    } catch (...) {
        s.erase_rows(drawn);
        throw;
    }
    s.erase_rows(drawn);
}

}  // namespace

std::size_t select(std::string_view prompt, const std::vector<std::string>& items, std::size_t default_index,
                   const Theme* theme) {
    if (items.empty()) throw Error("cannot ask \"" + std::string(prompt) + "\": there is nothing to choose from");
    Theme storage;
    const Theme& th = pick(theme, storage);
    Session s(prompt, Shown::Question);
    std::size_t cursor = std::min(default_index, items.size() - 1);
    const std::string q = question_line(th, prompt, {});
    run_menu(
        s, q, items.size(), cursor,
        [&](std::size_t i, bool at) {
            return (at ? th.cursor_prefix : th.other_prefix) + " " +
                   (at ? th.cursor_item_style : th.other_item_style).apply(items[i]);
        },
        [](MenuKey k) { return k != MenuKey::Other; });
    s.write(answered_line(th, prompt, items[cursor]));
    return cursor;
}

std::vector<std::size_t> multi_select(std::string_view prompt, const std::vector<std::string>& items,
                                      const std::vector<bool>& defaults, const Theme* theme) {
    Theme storage;
    const Theme& th = pick(theme, storage);
    Session s(prompt, Shown::Question);
    std::vector<bool> chosen(items.size(), false);
    for (std::size_t i = 0; i < items.size() && i < defaults.size(); ++i) chosen[i] = defaults[i];
    std::size_t cursor = 0;
    if (!items.empty()) {
        const std::string q = question_line(th, prompt, {});
        run_menu(
            s, q, items.size(), cursor,
            [&](std::size_t i, bool at) {
                return (chosen[i] ? th.checked_prefix : th.unchecked_prefix) + " " +
                       (at ? th.cursor_item_style : th.other_item_style).apply(items[i]);
            },
            [&](MenuKey k) {
                if (k == MenuKey::Space) chosen[cursor] = !chosen[cursor];
                return k == MenuKey::Enter;
            });
    }
    std::vector<std::size_t> out;
    std::string shown;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (!chosen[i]) continue;
        out.push_back(i);
        if (!shown.empty()) shown += ", ";
        shown += items[i];
    }
    s.write(answered_line(th, prompt, shown));
    return out;
}

}  // namespace velkor::cli::prompt
