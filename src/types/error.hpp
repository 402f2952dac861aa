#pragma once
// The one error type of the program: a message and a chain of causes,
// outermost context first. Thrown as an exception; `main` prints the report.
#include <exception>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace velkor {

class Error : public std::exception {
public:
    explicit Error(std::string message) : message_(std::move(message)) {}
    Error(std::string message, std::vector<std::string> causes)
        : message_(std::move(message)), causes_(std::move(causes)) {}

    const char* what() const noexcept override { return message_.c_str(); }
    const std::string& message() const noexcept { return message_; }
    const std::vector<std::string>& causes() const noexcept { return causes_; }

    // What the user can do about it, where the error tells: one line that
    // goes after the report, where the command's notes go. Not part of the
    // message.
    const std::optional<std::string>& hint() const noexcept { return hint_; }
    void set_hint(std::optional<std::string> hint) { hint_ = std::move(hint); }

    // A new error whose message is `context` and whose causes are this
    // error's message followed by its own causes; the hint stays.
    Error context(std::string context) const {
        std::vector<std::string> chain;
        chain.reserve(causes_.size() + 1);
        chain.push_back(message_);
        chain.insert(chain.end(), causes_.begin(), causes_.end());
        Error out(std::move(context), std::move(chain));
        out.hint_ = hint_;
        return out;
    }

private:
    std::string message_;
    std::vector<std::string> causes_;
    std::optional<std::string> hint_;
};

// Runs `f`; any velkor::Error or std::exception leaving it is rethrown with
// `context` as the outer message.
template <class F>
decltype(auto) with_context(std::string context, F&& f) {
    try {
        return std::forward<F>(f)();
    } catch (const Error& e) {
        throw e.context(std::move(context));
    } catch (const std::exception& e) {
        throw Error(std::move(context), {e.what()});
    }
}

// The operating system's text of an error number in the form every OS error
// of this program takes: "No such file or directory (os error 2)".
std::string os_error_text(int errnum);

// The message followed by each cause, joined by ": " on one line.
std::string error_chain_text(const Error& error);

// The report `main` writes: "Error: msg", then the causes (one indented by
// four spaces, several numbered from 0 in five columns).
std::string format_error_report(const Error& error);

}  // namespace velkor
