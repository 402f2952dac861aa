#pragma once
// One chat turn for one model id, through whichever route serves it: an
// external OpenAI-compatible engine, the model's batch engine, or
// single-stream generation. Holds the model's queue slot while it runs and
// shapes the raw reply into content, reasoning, tool calls, a stop reason and
// usage figures. Also the small pieces chat uses around it.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/external_engine.hpp"
#include "model/records.hpp"
#include "model/runtime.hpp"
#include "model/vurn_tambour.hpp"

namespace velkor::model {

// Throws ModelError (GateRefused, Inference, QueueFull, Other, or what a route reports).
ChatReply chat_completion(ModelRuntime& runtime, const std::string& model_id, const std::vector<ChatMessage>& messages,
                          const std::vector<MediaAttachment>& attachments, const std::vector<ToolDefinition>& tools,
                          const GenerationParams& params);

// A process-wide gate that may refuse models; nothing installs one, so every
// model is admitted.
class ModelGate {
public:
    virtual ~ModelGate() = default;
    // Nothing admits; a text refuses.
    virtual std::optional<std::string> check(const std::optional<std::string>& context_a,
                                             const std::optional<std::string>& context_b,
                                             const std::string& model_id) = 0;
};
void check_model_gate(const std::string& model_id);

// The projector's default media marker.
std::string media_marker();

// Puts one media marker per attachment in front of the last user turn when
// the turns carry none. Throws ModelError::Inference.
void place_media_markers(std::vector<ChatMessage>& messages, std::size_t attachments);

std::vector<ChatMessage> messages_with_tool_preamble(const std::vector<ChatMessage>& messages,
                                                     const std::vector<ToolDefinition>& tools);

bool has_tool_call_marker(std::string_view text);

struct NativeMessage {
    std::string content;
    std::optional<std::string> reasoning;
    std::vector<ToolCall> tool_calls;
};
// The assistant message the inference library's reply parser produced.
std::optional<NativeMessage> parse_native_message(std::string_view json_text);
std::optional<NativeMessage> keep_native_parse(std::optional<NativeMessage> parsed, std::string_view raw);

using ReplyReader = VurnTambourReply (*)(std::string_view, std::optional<std::string>);
std::optional<ReplyReader> is_vurn_tambour_model(std::string_view model_id);
// Re-reads the reply of a Vurn Tambour model in place; other models unchanged.
void vurn_tambour_reply(std::string_view model_id, EngineReply& reply);

// The model's own draft head: 0 multi-token prediction, 1 DFlash.
std::optional<std::uint32_t> inline_mtp_kind(std::string_view model_id);

std::string join_message_contents(const std::vector<ChatMessage>& messages, std::size_t n);

// The next entry of a directory listing whose name ends in ".json" (and is
// not just ".json").
std::optional<std::filesystem::directory_entry> next_json_file(std::filesystem::directory_iterator& it);

// What a route gave, before shaping.
struct RawReply {
    EngineReply reply;
    std::vector<ToolCall> engine_calls;  // external route: the engine's structured calls
    std::optional<std::string> parsed;   // single-stream: the library's parsed message (JSON text)
    enum class Route : std::uint8_t { External, Engine, SingleText, SingleMedia } route = Route::Engine;
};
ChatReply shape_reply(const std::string& model_id, RawReply raw);

}  // namespace velkor::model
