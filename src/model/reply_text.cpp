/*
 * Completes a request's stop list with the default markers and separates the thinking part of a
 * reply from its visible text, working only on the arguments passed in.
 */
#include "model/reply_text.hpp"

#include <algorithm>

#include "types/utf8.hpp"

namespace velkor::model {

std::vector<std::string> with_default_stops(const std::vector<std::string>& stops) {
    std::vector<std::string> out = stops;
    for (const char* marker : kDefaultStops) {
        // The caller's stops keep their order and come first: {"<|eot|>"} stays at the front and
        // gains the other six.
        if (std::find(out.begin(), out.end(), marker) == out.end()) out.emplace_back(marker);
    }
    return out;
}

ReasoningSplit split_reasoning(std::string_view text) {
    constexpr std::string_view kOpen = "<think>";
    constexpr std::string_view kClose = "</think>";
    const std::size_t open = text.find(kOpen);
    const std::size_t close = text.find(kClose);
    const auto trimmed = [](std::string_view s) { return std::string(types::trim(s)); };
    std::string reasoning;
    ReasoningSplit out;
    if (open != std::string_view::npos && close != std::string_view::npos && open < close) {
        reasoning = trimmed(text.substr(open + kOpen.size(), close - open - kOpen.size()));
        std::string joined(text.substr(0, open));
        // The two sides meet without a separator: "A<think>x</think>B" gives "AB".
        joined.append(text.substr(close + kClose.size()));
        out.content = trimmed(joined);
    } else if (open != std::string_view::npos && close == std::string_view::npos) {
        reasoning = trimmed(text.substr(open + kOpen.size()));
        out.content = trimmed(text.substr(0, open));
    } else if (close != std::string_view::npos) {
        // Also taken when the close tag precedes the open one, which then stays in the content.
        reasoning = trimmed(text.substr(0, close));
        out.content = trimmed(text.substr(close + kClose.size()));
    } else {
        out.content = std::string(text);
        return out;
    }
    // Blank reasoning leaves the optional unset, so "<think> </think>Hi" yields just "Hi".
    if (!reasoning.empty()) out.reasoning_content = std::move(reasoning);
    return out;
}

}  // namespace velkor::model
