#pragma once
// The plain records of the local model host (chat turns, generation settings,
// tools, tool calls, media, template results and replies). The ones the
// generators share live in sorvane and are named here as well.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sorvane/records.hpp"

struct common_chat_params;  // llama.cpp's own template result, handed back to it

namespace velkor::model {

using Json = nlohmann::ordered_json;
using sorvane::ChatInput;
using sorvane::ChatMessage;
using sorvane::clone_generation_params;
using sorvane::EngineError;
using sorvane::EngineReply;
using sorvane::FinishReason;
using sorvane::GenerationParams;
using sorvane::MediaAttachment;
using sorvane::PromptInput;
using sorvane::ReasoningMarkers;
using sorvane::TopLogitEntry;
using sorvane::TopLogits;

struct ToolDefinition {
    std::string name;
    std::optional<std::string> description;
    Json parameters;  // JSON Schema of the arguments

    bool operator==(const ToolDefinition&) const = default;
};

struct ToolCall {
    std::string id;  // "toolu_" + 32 hex digits when the model gave none
    std::string name;
    Json arguments;  // normally an object; text that is not JSON stays a string

    bool operator==(const ToolCall&) const = default;
};

struct GrammarTrigger {
    enum class Kind : std::uint8_t { Word, Pattern, PatternFull, Token };
    Kind kind = Kind::Word;
    std::string text;
    std::int32_t token = -1;  // for Token

    bool operator==(const GrammarTrigger&) const = default;
};

// The result of applying a model's chat template through llama.cpp's
// OpenAI-compatible template application, kept whole.
struct ChatTemplateResult {
    std::string prompt;
    std::optional<std::string> grammar;
    bool grammar_lazy = false;
    std::vector<GrammarTrigger> grammar_triggers;
    std::vector<std::string> preserved_tokens;
    std::vector<std::string> additional_stops;
    std::int32_t chat_format = 0;
    // The library's parser description and flags, only handed back to it.
    std::shared_ptr<const common_chat_params> library;
};

// A grammar that applies only once one of its triggers shows up in the output.
struct LazyToolGrammar {
    std::string grammar;  // llama.cpp grammar text, root rule "root"
    std::vector<std::string> trigger_patterns;
    std::vector<std::int32_t> trigger_tokens;
};

struct ChatReply {
    std::string content;
    std::vector<ToolCall> tool_calls;
    std::string stop_reason;  // "tool_use", "end_turn", "max_tokens", "stop_sequence"
    std::optional<std::string> reasoning_content;
    std::optional<TopLogits> top_logits;
    std::uint64_t elapsed_ms = 0;
    double tokens_per_second = 0.0;
    std::uint32_t prompt_tokens = 0;
    std::uint32_t completion_tokens = 0;
};

}  // namespace velkor::model
