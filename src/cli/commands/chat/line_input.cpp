#include "cli/commands/chat/line_input.hpp"

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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
    if (editor_) {
        int count = 0;
        errno = 0;
        const char* line = el_gets(editor_->el, &count);
        if (count < 0) throw Error(std::string("read the input line: ") + std::strerror(errno ? errno : EIO));
        if (!line || count == 0) return std::nullopt;
        std::string text(line, static_cast<std::size_t>(count));
        if (!text.empty() && text.back() == '\n') text.pop_back();
        return readable(std::move(text));
    }
    write_stdout(painted(style::cyan, "> "));
    if (std::ferror(stdout)) throw Error("write the prompt: standard output failed");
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
