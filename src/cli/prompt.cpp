#include "cli/prompt.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <iterator>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>

#include "types/bytes.hpp"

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
struct termios g_restore_state {};

constexpr int kRestoreSignals[] = {SIGINT, SIGTERM, SIGQUIT, SIGHUP};

extern "C" void restore_and_reraise(int sig) {
    if (g_restore_armed) {
        ::tcsetattr(g_restore_fd, TCSANOW, &g_restore_state);
        static const char kShowCursor[] = "\x1b[?25h\n";
        (void)!::write(STDERR_FILENO, kShowCursor, sizeof(kShowCursor) - 1);
        g_restore_armed = 0;
    }
    ::signal(sig, SIG_DFL);
    ::raise(sig);
}

// ---------------------------------------------------------------------------
// Text measures
// ---------------------------------------------------------------------------

// Characters shown: code points outside escape sequences.
std::size_t visible_width(std::string_view s) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c == 0x1b) {
            // CSI: ESC [ parameters final-byte
            if (i + 1 < s.size() && s[i + 1] == '[') {
                i += 2;
                while (i < s.size() && !(s[i] >= 0x40 && s[i] <= 0x7e)) ++i;
            }
            continue;
        }
        if ((c & 0xC0) != 0x80) ++n;
    }
    return n;
}

std::size_t rows_for(std::size_t width, std::size_t cols) {
    if (cols == 0 || width == 0) return 1;
    return (width + cols - 1) / cols;
}

// ---------------------------------------------------------------------------
// The terminal of one prompt
// ---------------------------------------------------------------------------

class Session {
public:
    explicit Session(std::string_view what) {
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
        out_tty_ = ::isatty(STDERR_FILENO) == 1;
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
        if (::ioctl(out_tty_ ? STDERR_FILENO : in_, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
        return 80;
    }
    std::size_t rows() const {
        struct winsize ws {};
        if (::ioctl(out_tty_ ? STDERR_FILENO : in_, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0) return ws.ws_row;
        return 24;
    }

    void write(std::string_view text) const {
        while (!text.empty()) {
            const ssize_t n = ::write(STDERR_FILENO, text.data(), text.size());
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

    // Character-at-a-time reading without echo, for menus.
    void enter_raw() {
        struct termios t = saved_;
        t.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
        t.c_cc[VMIN] = 1;
        t.c_cc[VTIME] = 0;
        apply(t);
        write("\x1b[?25l");
        cursor_hidden_ = true;
    }

    enum Key { KeyOther, KeyUp, KeyDown, KeyHome, KeyEnd, KeyEnter, KeySpace, KeyEscape };

    Key read_key() {
        const int c = read_byte(-1);
        switch (c) {
        case '\r':
        case '\n': return KeyEnter;
        case ' ': return KeySpace;
        case 'k': return KeyUp;
        case 'j': return KeyDown;
        case 0x04: throw Error("the terminal input was closed");
        case 0x1b: break;
        default: return KeyOther;
        }
        const int c1 = read_byte(50);
        if (c1 < 0) return KeyEscape;
        if (c1 != '[' && c1 != 'O') return KeyOther;
        int last = read_byte(50);
        while (last >= 0 && !(last >= 0x40 && last <= 0x7e)) last = read_byte(50);
        switch (last) {
        case 'A': return KeyUp;
        case 'B': return KeyDown;
        case 'H': return KeyHome;
        case 'F': return KeyEnd;
        default: return KeyOther;
        }
    }

    // Zeroes the whole buffer, not only the used part: a string moved from
    // keeps its old bytes in its own short buffer.
    static void wipe(std::string& s) {
        types::secure_zero(s.data(), s.capacity());
        s.clear();
    }

private:
    static constexpr std::size_t kLineStart = 128;

    // A byte, or -1 when `timeout_ms` (>= 0) passed first. End of input throws.
    int read_byte(int timeout_ms) {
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
            g_restore_state = saved_;
            g_restore_armed = 1;
            struct sigaction sa {};
            sa.sa_handler = &restore_and_reraise;
            sigemptyset(&sa.sa_mask);
            for (std::size_t i = 0; i < std::size(kRestoreSignals); ++i) {
                ::sigaction(kRestoreSignals[i], nullptr, &old_actions_[i]);
                // A signal the process ignores stays ignored.
                if (old_actions_[i].sa_handler != SIG_IGN) ::sigaction(kRestoreSignals[i], &sa, nullptr);
            }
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
        for (std::size_t i = 0; i < std::size(kRestoreSignals); ++i)
            ::sigaction(kRestoreSignals[i], &old_actions_[i], nullptr);
        armed_ = false;
    }

    void close_owned() {
        if (owned_ && in_ >= 0) ::close(in_);
        owned_ = false;
    }

    int in_ = -1;
    bool owned_ = false;
    bool out_tty_ = false;
    bool armed_ = false;
    bool flushed_ = false;
    bool cursor_hidden_ = false;
    struct termios saved_ {};
    struct sigaction old_actions_[std::size(kRestoreSignals)] {};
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

void ask_line(Session& s, const std::string& question, bool hidden, Asked& out) {
    s.line_mode(!hidden);
    s.write(question);
    s.read_line(out.text);
    if (hidden) s.write("\n");
    const std::size_t width = visible_width(question) + (hidden ? 0 : visible_width(out.text));
    out.rows = rows_for(width, s.cols());
}

}  // namespace

Theme default_theme() {
    const bool c = ::isatty(STDERR_FILENO) == 1;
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
    Session s(prompt);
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
    Session s(prompt);
    const std::string q1 = question_line(th, prompt, {});
    const std::string q2 = question_line(th, confirm_prompt, {});
    std::size_t error_rows = 0;
    for (;;) {
        Asked first;
        ask_line(s, q1, true, first);
        if (first.text.empty()) {
            s.erase_rows(first.rows);
            continue;
        }
        Asked second;
        ask_line(s, q2, true, second);
        s.erase_rows(first.rows + second.rows);
        if (second.text == first.text) {
            s.erase_rows(error_rows);
            if (s.out_tty()) s.write(answered_line(th, prompt, "********"));
            return std::move(first.text);
        }
        s.erase_rows(error_rows);
        const std::string e = error_line(th, mismatch);
        s.write(e);
        error_rows = rows_for(visible_width(e) - 1, s.cols());  // without its line end
    }
}

bool confirm(std::string_view question, bool default_yes, const Theme* theme) {
    Theme storage;
    const Theme& th = pick(theme, storage);
    Session s(question);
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
        if (s.out_tty()) s.write(answered_line(th, question, *answer ? "yes" : "no"));
        return *answer;
    }
}

std::string input(std::string_view prompt, std::optional<std::string> default_value, bool allow_empty,
                  const Validator& validate, const Theme* theme) {
    Theme storage;
    const Theme& th = pick(theme, storage);
    Session s(prompt);
    const bool has_default = default_value && !default_value->empty();
    const std::string hint = has_default ? "(" + *default_value + ")" : std::string();
    const std::string q = question_line(th, prompt, hint);
    std::size_t error_rows = 0;
    for (;;) {
        Asked a;
        ask_line(s, q, false, a);
        std::string answer = a.text;
        if (answer.empty() && has_default) answer = *default_value;
        s.erase_rows(a.rows);
        if (answer.empty() && !allow_empty && !has_default) continue;
        if (validate) {
            if (auto msg = validate(answer)) {
                s.erase_rows(error_rows);
                const std::string e = error_line(th, *msg);
                s.write(e);
                error_rows = rows_for(visible_width(e) - 1, s.cols());
                continue;
            }
        }
        s.erase_rows(error_rows);
        if (s.out_tty()) s.write(answered_line(th, prompt, answer));
        return answer;
    }
}

namespace {

// Shared drawing and key loop of the two menus.
template <class LineFn, class KeyFn>
void run_menu(Session& s, const std::string& question, std::size_t count, std::size_t& cursor, LineFn line_of,
              KeyFn on_key) {
    s.enter_raw();
    std::size_t drawn = 0;
    for (;;) {
        const std::size_t cols = s.cols();
        const std::size_t term_rows = s.rows();
        const std::size_t window = term_rows > 3 ? std::min(count, term_rows - 2) : count;
        std::size_t first = 0;
        if (cursor >= window) first = cursor - window + 1;
        std::string frame;
        std::size_t rows = rows_for(visible_width(question), cols);
        frame += question + "\n";
        for (std::size_t i = first; i < first + window && i < count; ++i) {
            const std::string l = line_of(i, i == cursor);
            rows += rows_for(visible_width(l), cols);
            frame += l + "\n";
        }
        s.erase_rows(drawn);
        s.write(frame);
        drawn = s.out_tty() ? rows : 0;
        const auto key = s.read_key();
        if (key == Session::KeyUp) cursor = cursor == 0 ? count - 1 : cursor - 1;
        else if (key == Session::KeyDown) cursor = cursor + 1 >= count ? 0 : cursor + 1;
        else if (key == Session::KeyHome) cursor = 0;
        else if (key == Session::KeyEnd) cursor = count - 1;
        else if (on_key(key)) break;
    }
    s.erase_rows(drawn);
}

}  // namespace

std::size_t select(std::string_view prompt, const std::vector<std::string>& items, std::size_t default_index,
                   const Theme* theme) {
    if (items.empty()) throw Error("cannot ask \"" + std::string(prompt) + "\": there is nothing to choose from");
    Theme storage;
    const Theme& th = pick(theme, storage);
    Session s(prompt);
    std::size_t cursor = std::min(default_index, items.size() - 1);
    const std::string q = question_line(th, prompt, {});
    run_menu(
        s, q, items.size(), cursor,
        [&](std::size_t i, bool at) {
            return (at ? th.cursor_prefix : th.other_prefix) + " " +
                   (at ? th.cursor_item_style : th.other_item_style).apply(items[i]);
        },
        [&](Session::Key k) { return k == Session::KeyEnter || k == Session::KeySpace; });
    if (s.out_tty()) s.write(answered_line(th, prompt, items[cursor]));
    return cursor;
}

std::vector<std::size_t> multi_select(std::string_view prompt, const std::vector<std::string>& items,
                                      const std::vector<bool>& defaults, const Theme* theme) {
    Theme storage;
    const Theme& th = pick(theme, storage);
    Session s(prompt);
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
            [&](Session::Key k) {
                if (k == Session::KeySpace) chosen[cursor] = !chosen[cursor];
                return k == Session::KeyEnter;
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
    if (s.out_tty()) s.write(answered_line(th, prompt, shown));
    return out;
}

}  // namespace velkor::cli::prompt
