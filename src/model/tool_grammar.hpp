#pragma once
// How tools reach a local model: through the model's own chat template
// (llama.cpp's OpenAI-compatible template application) with a lazy tool
// grammar that constrains only a started tool call, or, when that template is
// not available, through a plain-text preamble in the system turn.
#include <optional>
#include <string>
#include <vector>

#include "model/generate.hpp"
#include "model/records.hpp"
#include "sorvane/engine.hpp"

struct llama_model;

namespace velkor::model {

// The VELKOR_TOOL_GRAMMAR switch ("false", "no" or "0" turn it off), read once.
bool tool_grammar_enabled();
bool tool_grammar_enabled_from(const std::optional<std::string>& value);

// One message and one tool in the OpenAI chat-completions form.
Json openai_message(const ChatMessage& message);
Json openai_tool(const ToolDefinition& tool);

// The OpenAI-form tool list and message list, serialised compactly.
std::string tools_json(const std::vector<ToolDefinition>& tools);
std::string chat_messages_json(const std::vector<ChatMessage>& messages);

// The prompt rendered by the model's built-in template, with a lazy tool
// grammar when tools were given and the template provides one; nothing when
// the model has no usable template, or when `cancel` is set while the
// template step runs.
std::optional<NativeToolPrompt> render_native_tool_prompt(const llama_model* model, const std::string& model_id,
                                                          const std::vector<ChatMessage>& messages,
                                                          const std::vector<ToolDefinition>& tools, bool thinking,
                                                          const TemplateArgument& argument,
                                                          const CancelFlag& cancel = nullptr);

// The batch engine's prompt for chat turns: the model's own template through
// llama.cpp's OpenAI-compatible application (Jinja), then its built-in
// application, then ChatML. Throws EngineError (Other "Invalid chat message:
// ...") where the built-in application cannot take a turn.
std::string render_engine_prompt(const llama_model* model, const std::vector<ChatMessage>& turns,
                                 const sorvane::TemplateOptions& options);

// The assistant message llama.cpp's reply parser reads out of a reply that
// was prompted through `result`, as OpenAI-form JSON text.
std::optional<std::string> parse_native_reply(const ChatTemplateResult& result, const std::string& content);

// The text that tells a model about tools when its template cannot.
std::string build_tool_preamble(const std::vector<ToolDefinition>& tools);
// Puts the preamble into the system turn (a new one in front when the
// conversation does not start with one). No tools: nothing changes.
void tool_preamble(std::vector<ChatMessage>& messages, const std::vector<ToolDefinition>& tools);

// The native route, the preamble and the reply parser for single-stream generation.
PromptRoutes prompt_routes();

}  // namespace velkor::model
