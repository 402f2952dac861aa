#pragma once
// Default stop strings and the reasoning split of finished replies.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velkor::model {

// The end-of-turn markers of the common chat formats, in order.
inline constexpr const char* kDefaultStops[] = {"<|im_end|>", "<end_of_turn>", "<|eot_id|>",
                                                "<|end|>",    "<|endoftext|>", "<|eot|>",
                                                "<|end_of_text|>"};

// `stops` followed by the markers it does not already hold (exact matches).
std::vector<std::string> with_default_stops(const std::vector<std::string>& stops);

struct ReasoningSplit {
    std::string content;
    std::optional<std::string> reasoning_content;

    bool operator==(const ReasoningSplit&) const = default;
};

// Splits a reply at the first "<think>" and "</think>".
ReasoningSplit split_reasoning(std::string_view text);

}  // namespace velkor::model
