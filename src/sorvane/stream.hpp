#pragma once
// The stream filter: sorts generated token pieces into visible content and
// reasoning, removes the reasoning markers, cuts the output at stop strings,
// and streams content that can no longer be taken back.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sorvane/records.hpp"

namespace velkor::sorvane {

// Delivers one chunk of final content; false when the reader has gone away.
using StreamSender = std::function<bool(std::string chunk)>;

// The markers a prompt implies: "<|channel>thought"/"<channel|>" for prompts in
// the "<|turn>" format, else "<think>"/"</think>"; `starts_inside` when the
// prompt (trailing white space ignored) ends with the opening marker.
ReasoningMarkers detect_reasoning_markers(std::string_view prompt);

// The largest k (1 <= k < marker length) such that `text` ends with the first k
// bytes of `marker` and the held bytes start on a character boundary; else 0.
std::size_t held_back(std::string_view text, std::string_view marker);

// Turns token pieces (bytes) into text without splitting a character: an
// incomplete sequence waits for the next piece; invalid bytes become U+FFFD.
class Utf8Decoder {
public:
    std::string push(std::string_view bytes);

private:
    std::string tail_;
};

class StreamFilter {
public:
    explicit StreamFilter(std::vector<std::string> stops);

    // Puts in the request's markers; generation starts inside the reasoning
    // when they say so.
    void set_markers(ReasoningMarkers markers);

    // Adds one token's piece. False when the stream's reader is gone.
    bool push(std::string_view piece, const StreamSender* stream = nullptr);
    // Streams what is safe. False when the reader is gone.
    bool emit(const StreamSender* stream = nullptr);

    struct Finished {
        std::string content;
        std::optional<std::string> reasoning;
    };
    // Streams the rest and returns the content (untrimmed) and the trimmed
    // reasoning (absent when empty).
    Finished finish(const StreamSender* stream = nullptr) &&;

    bool stopped() const noexcept { return stopped_; }
    bool inside_reasoning() const noexcept { return inside_reasoning_; }
    const std::string& content() const noexcept { return content_; }
    const std::string& reasoning() const noexcept { return reasoning_; }
    std::size_t emitted() const noexcept { return emitted_; }
    std::size_t max_stop_len() const noexcept { return max_stop_len_; }

private:
    void sort_pending();
    void apply_stops();

    std::string content_;
    std::string reasoning_;
    std::string pending_;
    std::vector<std::string> stops_;
    ReasoningMarkers markers_;
    std::size_t emitted_ = 0;
    std::size_t max_stop_len_ = 0;
    bool stopped_ = false;
    bool inside_reasoning_ = false;
};

}  // namespace velkor::sorvane
