#pragma once
// Chat turns answered by an external OpenAI-compatible engine (vLLM, SGLang,
// llama-server): one POST to "/v1/chat/completions", the reply read whole.
#include <string>
#include <vector>

#include "model/records.hpp"
#include "model/runtime.hpp"

namespace velkor::model {

struct ExternalReply : EngineReply {
    std::vector<ToolCall> tool_calls;  // the engine's structured calls
};

// Throws ModelError::Other for a failed request, a refusal or a body that is
// not JSON. Connecting is bounded (a dead engine fails promptly); waiting for
// the answer is not.
ExternalReply external_chat(const ExternalEngine& engine, const std::vector<ChatMessage>& messages,
                            const std::vector<ToolDefinition>& tools, const GenerationParams& params);

// The request body without tools.
Json chat_request_body(const ExternalEngine& engine, const std::vector<ChatMessage>& messages,
                       const GenerationParams& params, bool stream);

std::vector<ToolCall> tool_calls_from_choice(const Json& choice);
FinishReason finish_reason_of(const Json& choice);

// Words: runs of characters between Unicode white space.
std::uint32_t count_words(std::string_view text);

}  // namespace velkor::model
