/*
 * Turns an Error into text, as a report of several lines or as a single joined string, both taking
 * the causes in stored order.
 */
#include "types/error.hpp"

#include <cstdio>
#include <cstring>

namespace velkor {

namespace {
// Indents only what follows a newline, so the caller must write the first line's own prefix.
void append_indented(std::string& out, const std::string& text, const std::string& indent) {
    for (char c : text) {
        out.push_back(c);
        if (c == '\n') out += indent;
    }
}
}  // namespace

std::string os_error_text(int errnum) {
    return std::string(std::strerror(errnum)) + " (os error " + std::to_string(errnum) + ")";
}

std::string format_error_report(const Error& error) {
    std::string out = "Error: " + error.message() + "\n";
    const auto& causes = error.causes();
    if (causes.empty()) return out;
    out += "\nCaused by:\n";
    if (causes.size() == 1) {
        out += "    ";
        append_indented(out, causes[0], "    ");
        out += "\n";
        return out;
    }
    for (std::size_t i = 0; i < causes.size(); ++i) {
        char num[32];
        // Five columns plus ": " make seven, the indent passed below, so further lines of cause 0
        // align with the text after "    0: ".
        std::snprintf(num, sizeof num, "%5zu: ", i);
        out += num;
        append_indented(out, causes[i], "       ");
        out += "\n";
    }
    return out;
}

std::string error_chain_text(const Error& error) {
    std::string out = error.message();
    for (const auto& c : error.causes()) out += ": " + c;
    return out;
}

}  // namespace velkor
