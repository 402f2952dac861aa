#pragma once
// The records that cross between the model host and its generators: chat
// turns, generation settings, reasoning markers, and the reply and error of
// one generation (the same for the batch engine and single-stream generation).
#include <cstdint>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "types/error.hpp"

namespace velkor::sorvane {

using Json = nlohmann::ordered_json;

// One turn of a conversation.
struct ChatMessage {
    std::string role;     // "system", "user", "assistant" or "tool"
    std::string content;  // media markers are written into it
    std::optional<std::string> name;
    std::optional<std::string> tool_call_id;
    std::optional<Json> tool_calls;  // an assistant turn's calls, OpenAI form

    bool operator==(const ChatMessage&) const = default;
};

// What one request carries: a finished prompt, or turns for the chat template.
struct PromptInput {
    std::string text;
    bool operator==(const PromptInput&) const = default;
};
using ChatInput = std::variant<PromptInput, std::vector<ChatMessage>>;

// The reasoning markers the stream filter sorts by.
struct ReasoningMarkers {
    std::string open = "<think>";
    std::string close = "</think>";
    bool starts_inside = false;  // the prompt already opened the reasoning

    bool operator==(const ReasoningMarkers&) const = default;
};

// The settings of one generation. Copies are deep (plain values throughout).
struct GenerationParams {
    std::optional<double> min_p;
    std::vector<std::string> stop;
    std::optional<std::string> reasoning_effort;
    std::optional<std::string> reasoning_effort_key;
    std::optional<Json> response_format;
    std::optional<std::uint32_t> top_k;
    std::optional<std::uint32_t> reasoning_budget;
    std::optional<ReasoningMarkers> reasoning_markers;
    double temperature = 0.7;
    double top_p = 0.9;
    std::int32_t repeat_last_n = 64;
    std::uint64_t seed = 42;
    std::uint32_t max_tokens = 512;
    float repeat_penalty = 1.1F;
    float frequency_penalty = 0.0F;
    float presence_penalty = 0.0F;
    std::optional<std::uint8_t> draft_n;
    std::optional<std::uint8_t> top_logits;
    std::optional<bool> thinking;

    bool operator==(const GenerationParams&) const = default;
};

inline GenerationParams clone_generation_params(const GenerationParams& p) { return p; }

// The complete bytes of one image or audio file.
struct MediaAttachment {
    std::vector<std::uint8_t> bytes;
    bool operator==(const MediaAttachment&) const = default;
};

enum class FinishReason : std::uint8_t { EndOfGeneration = 0, Length = 1, StopSequence = 2 };

// The most likely candidates recorded for one generated token.
struct TopLogitEntry {
    std::vector<std::pair<std::uint32_t, float>> candidates;  // most likely first
    std::int32_t token = 0;                                   // the token chosen

    bool operator==(const TopLogitEntry&) const = default;
};

struct TopLogits {
    std::vector<TopLogitEntry> entries;
    std::uint32_t prompt_tokens = 0;
    std::uint8_t k = 0;  // candidates per entry

    bool operator==(const TopLogits&) const = default;
};

struct EngineReply {
    std::string content;                   // visible output, not trimmed
    std::optional<std::string> reasoning;  // trimmed; absent when empty
    std::optional<TopLogits> top_logits;
    std::uint64_t elapsed_ms = 0;
    double tokens_per_second = 0.0;
    std::uint32_t prompt_tokens = 0;
    std::uint32_t completion_tokens = 0;
    FinishReason finish_reason = FinishReason::EndOfGeneration;
};

// The error of one engine request or of a whole engine.
class EngineError : public velkor::Error {
public:
    enum class Kind : std::uint8_t {
        Inference,
        InsufficientMemory,
        QueueFull,
        SpeculativeUnavailable,
        Serialization,
        Io,
        Other,
    };

    static EngineError inference(std::string text);
    // Inference: a prompt that leaves no room in the context window.
    static EngineError context_overflow(std::uint64_t prompt_tokens, std::uint64_t n_ctx);
    static EngineError insufficient_memory(std::string model, std::uint64_t need_mb,
                                           std::uint64_t available_mb);
    static EngineError queue_full(std::string model, std::uint64_t waiting, std::uint64_t max);
    static EngineError speculative_unavailable(std::string text);
    static EngineError serialization(std::string json_error_text);
    static EngineError io(const std::error_code& ec);
    static EngineError other(std::string text);

    Kind kind() const noexcept { return kind_; }
    // Inference and Other: the text without the kind's prefix ("Inference error: ").
    const std::string& detail() const noexcept { return detail_; }
    // The prompt's and the window's token counts of a context overflow.
    std::optional<std::pair<std::uint64_t, std::uint64_t>> overflow() const noexcept { return overflow_; }

private:
    EngineError(Kind kind, std::string display, std::string detail = {})
        : Error(std::move(display)), kind_(kind), detail_(std::move(detail)) {}
    Kind kind_;
    std::string detail_;
    std::optional<std::pair<std::uint64_t, std::uint64_t>> overflow_;
};

}  // namespace velkor::sorvane
