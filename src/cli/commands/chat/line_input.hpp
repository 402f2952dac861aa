#pragma once
// The chat's input lines. On a terminal they are read with line editing and
// a history that lasts across runs (kept in a file of the user's own);
// otherwise plain lines are read from standard input after the prompt.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace velkor::cli::chat {

class LineInput {
public:
    // `history_file`: where the typed lines are kept between runs.
    explicit LineInput(std::filesystem::path history_file);
    ~LineInput();
    LineInput(const LineInput&) = delete;
    LineInput& operator=(const LineInput&) = delete;

    // Shows the prompt ("> " in cyan) and reads one line without its line
    // end; nothing at the end of input. Throws velkor::Error when standard
    // input or output fails, or the line is not UTF-8.
    std::optional<std::string> read_line();
    // Keeps a line in the history (and its file).
    void remember(const std::string& line);

private:
    struct Editor;
    std::filesystem::path history_file_;
    std::unique_ptr<Editor> editor_;  // none without a terminal
};

}  // namespace velkor::cli::chat
