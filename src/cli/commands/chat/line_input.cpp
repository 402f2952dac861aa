#include "cli/commands/chat/line_input.hpp"

#include <cerrno>
#include <csignal>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>

#include <histedit.h>
#include <sys/stat.h>
#include <unistd.h>

#include "cli/output.hpp"
#include "types/error.hpp"
#include "types/utf8.hpp"

namespace velkor::cli::chat {

namespace {

// The prompt, "> " in cyan, with its escape codes marked as taking no
// columns. The line editor draws a marked sequence together with the
// character after it and drops one that ends the prompt, so the reset rides
// on the space's cell: the space and the reset, a step back, and the space
// again as the cell's own character. The terminal gets the prompt's bytes,
// and the cursor stands where the editor counts it.
const char* editor_prompt(EditLine*) { return "\1\x1b[36m\1>\1 \x1b[0m\b\1 "; }

constexpr int kHistorySize = 1000;

// While a line is edited, the signals that end a program from the terminal
// or from outside keep their default action, whatever handler the program
// had installed for them (one that wipes a spinner, which the prompt never
// shows). The line editor catches them to put the terminal back, then sends
// them on to the action it found: the default one ends the process there,
// before the editor can return. A handler would leave the process running a
// moment longer, with the read interrupted.
class DefaultEndingSignals {
public:
    DefaultEndingSignals() {
        for (std::size_t i = 0; i < std::size(kSignals); ++i) {
            struct sigaction now {};
            if (::sigaction(kSignals[i], nullptr, &saved_[i]) != 0) continue;
            const bool handled = (saved_[i].sa_flags & SA_SIGINFO) != 0 || (saved_[i].sa_handler != SIG_DFL &&
                                                                             saved_[i].sa_handler != SIG_IGN);
            if (!handled) continue;  // an ignored signal stays ignored
            now.sa_handler = SIG_DFL;
            sigemptyset(&now.sa_mask);
            changed_[i] = ::sigaction(kSignals[i], &now, nullptr) == 0;
        }
    }
    ~DefaultEndingSignals() {
        for (std::size_t i = 0; i < std::size(kSignals); ++i) {
            if (changed_[i]) ::sigaction(kSignals[i], &saved_[i], nullptr);
        }
    }
    DefaultEndingSignals(const DefaultEndingSignals&) = delete;
    DefaultEndingSignals& operator=(const DefaultEndingSignals&) = delete;

private:
    static constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
    struct sigaction saved_[std::size(kSignals)] {};
    bool changed_[std::size(kSignals)] {};
};

// A line goes into requests and session files as text: one that is not UTF-8
// cannot be read, and ends the conversation like any other read failure.
std::string readable(std::string line) {
    if (!types::is_valid_utf8(line)) throw Error("read the input line: stream did not contain valid UTF-8");
    return line;
}

}  // namespace

struct LineInput::Editor {
    EditLine* el = nullptr;
    History* history = nullptr;
    HistEvent event{};

    ~Editor() {
        if (el) el_end(el);
        if (history) history_end(history);
    }
};

LineInput::LineInput(std::filesystem::path history_file) : history_file_(std::move(history_file)) {
    if (::isatty(STDIN_FILENO) != 1 || ::isatty(STDOUT_FILENO) != 1) return;
    // Multi-byte characters are edited as characters in a UTF-8 locale.
    std::setlocale(LC_CTYPE, "");
    auto editor = std::make_unique<Editor>();
    editor->history = history_init();
    editor->el = el_init("velkor", stdin, stdout, stderr);
    if (!editor->history || !editor->el) return;
    history(editor->history, &editor->event, H_SETSIZE, kHistorySize);
    history(editor->history, &editor->event, H_SETUNIQUE, 1);
    // A missing or unreadable file is an empty history.
    history(editor->history, &editor->event, H_LOAD, history_file_.c_str());
    el_set(editor->el, EL_EDITOR, "emacs");
    el_set(editor->el, EL_SIGNAL, 1);
    el_set(editor->el, EL_PROMPT_ESC, &editor_prompt, '\1');
    el_set(editor->el, EL_HIST, history, editor->history);
    el_source(editor->el, nullptr);  // the user's ~/.editrc, when there is one
    editor_ = std::move(editor);
}

LineInput::~LineInput() = default;

std::optional<std::string> LineInput::read_line() {
    const DefaultEndingSignals ending;
    if (editor_) {
        int count = 0;
        const char* line = nullptr;
        do {
            errno = 0;
            line = el_gets(editor_->el, &count);
            // A signal that did not end the process (an ignored Ctrl-C)
            // interrupts nothing: the line is read again.
        } while (count < 0 && errno == EINTR);
        if (count < 0) throw Error(std::string("read the input line: ") + std::strerror(errno ? errno : EIO));
        if (!line || count == 0) return std::nullopt;
        std::string text(line, static_cast<std::size_t>(count));
        if (!text.empty() && text.back() == '\n') text.pop_back();
        return readable(std::move(text));
    }
    write_stdout(painted(style::cyan, "> "));
    // Read through stdio rather than std::cin: <iostream> would set up the
    // standard streams and their locale at every start of the program.
    char* buffer = nullptr;
    std::size_t capacity = 0;
    const ssize_t count = ::getline(&buffer, &capacity, stdin);
    const std::unique_ptr<char, decltype(&std::free)> owned(buffer, &std::free);
    if (count < 0) {
        if (std::ferror(stdin)) throw Error("read the input line: standard input failed");
        return std::nullopt;  // end of input with nothing read
    }
    std::string text(buffer, static_cast<std::size_t>(count));
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return readable(std::move(text));
}

void LineInput::remember(const std::string& line) {
    if (!editor_ || line.empty()) return;
    history(editor_->history, &editor_->event, H_ENTER, line.c_str());
    // The new history goes to a file of its own, then replaces the old one.
    std::error_code ec;
    std::filesystem::create_directories(history_file_.parent_path(), ec);
    const std::filesystem::path temp = history_file_.string() + ".tmp";
    const mode_t old_mask = ::umask(077);
    const int saved = history(editor_->history, &editor_->event, H_SAVE, temp.c_str());
    ::umask(old_mask);
    if (saved < 0) {
        std::filesystem::remove(temp, ec);
        return;  // line recall is a convenience: the chat goes on without it
    }
    std::filesystem::rename(temp, history_file_, ec);
}

}  // namespace velkor::cli::chat
