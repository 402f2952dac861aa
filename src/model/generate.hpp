#pragma once
// Single-stream generation: one request alone on a llama.cpp context created
// for it and freed after it, for models served directly (not through the batch
// engine).
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "model/records.hpp"
#include "model/runtime.hpp"
#include "sorvane/stream.hpp"

struct llama_context;

namespace velkor::model {

// Set by the caller's guard when it stops waiting; read before every token.
using CancelFlag = std::shared_ptr<std::atomic<bool>>;
inline CancelFlag make_cancel_flag() { return std::make_shared<std::atomic<bool>>(false); }

// Sets the flag when dropped.
class CancelGuard {
public:
    explicit CancelGuard(CancelFlag flag) : flag_(std::move(flag)) {}
    ~CancelGuard() {
        if (flag_) flag_->store(true);
    }
    CancelGuard(const CancelGuard&) = delete;
    CancelGuard& operator=(const CancelGuard&) = delete;

private:
    CancelFlag flag_;
};

// Tokenises with llama.cpp (special tokens added and parsed). Throws
// ModelError::Other "Tokenization failed: ...".
std::vector<std::int32_t> tokenize_prompt(const llama_model* model, const std::string& text,
                                          bool add_special, bool parse_special);
// The same with special tokens added and parsed, a long text in pieces with
// `cancel` looked at before each: nothing once it is raised.
std::optional<std::vector<std::int32_t>> tokenize_prompt(const llama_model* model, const std::string& text,
                                                         const CancelFlag& cancel);

using sorvane::Utf8Decoder;

// The context for one request, sized to the tokens it can hold (its prompt
// plus max_tokens) but never beyond the bundle's context length (8192 when
// that is 0). Throws
// ModelError::Other "Failed to create context: ...".
LlamaContextPtr create_request_context(const ModelBundle& bundle, std::uint64_t tokens_needed);

// Decodes the prompt in chunks of the context's batch size with logits only for
// the last token; returns the row of those logits in the last chunk.
std::int32_t prefill_prompt(llama_context* ctx, const std::vector<std::int32_t>& tokens);
// The same, stopped as soon as `cancel` is raised, inside the chunk that runs:
// nothing then, and the context's memory holds an unknown part of the prompt.
std::optional<std::int32_t> prefill_prompt(llama_context* ctx, const std::vector<std::int32_t>& tokens,
                                           const CancelFlag& cancel);

EngineReply generate_single_stream(const ModelBundle& bundle, DraftModel* drafter,
                                   const std::string& prompt, const GenerationParams& params,
                                   const std::optional<LazyToolGrammar>& tool_grammar,
                                   const CancelFlag& cancel_flag);

EngineReply generate_multimodal(const ModelBundle& bundle, const std::string& prompt,
                                const std::vector<MediaAttachment>& attachments,
                                const GenerationParams& params, const CancelFlag& cancel_flag);

EngineReply run_generation_loop(const ModelBundle& bundle, llama_context* ctx, std::int32_t position,
                                std::uint32_t prompt_len, const GenerationParams& params,
                                bool logits_known, std::int32_t logits_index,
                                std::chrono::steady_clock::time_point start,
                                const std::optional<LazyToolGrammar>& tool_grammar,
                                const CancelFlag& cancel_flag);

// The native prompt of a model's own template with tools, and its grammar.
struct NativeToolPrompt {
    std::string prompt;
    ChatTemplateResult template_result;
    std::optional<LazyToolGrammar> tool_grammar;
};

using TemplateArgument = std::optional<std::pair<std::string, std::string>>;

// Where tool prompting plugs into the single-stream tasks: the native template
// route, the fallback tool preamble and the library's reply parser. An empty
// route is skipped (no native prompt, turns unchanged, no parsed reply).
struct PromptRoutes {
    std::function<std::optional<NativeToolPrompt>(
        const llama_model* model, const std::string& model_id, const std::vector<ChatMessage>& turns,
        const std::vector<ToolDefinition>& tools, bool thinking, const TemplateArgument& argument,
        const CancelFlag& cancel)>
        native;
    std::function<void(std::vector<ChatMessage>& turns, const std::vector<ToolDefinition>& tools)>
        tool_preamble;
    std::function<std::optional<std::string>(const ChatTemplateResult& result, const std::string& content)>
        parse_reply;
};

struct SingleStreamTask {
    GenerationParams params;
    std::string model_id;
    std::vector<ChatMessage> turns;
    std::vector<ToolDefinition> tools;
    TemplateArgument template_argument;
    bool thinking = false;
    std::shared_ptr<DirectModel> model;
    std::shared_ptr<DraftModel> drafter;
    std::vector<MediaAttachment> attachments;
    CancelFlag cancel_flag = make_cancel_flag();
};

struct CompletionOutput {
    EngineReply reply;
    std::optional<std::string> parsed;  // the library's parsed reply (native route)
};

EngineReply chat_text_task(SingleStreamTask task, const PromptRoutes& routes = {});
CompletionOutput completion_text_task(SingleStreamTask task, const PromptRoutes& routes = {});
CompletionOutput completion_media_task(SingleStreamTask task, const PromptRoutes& routes = {});

}  // namespace velkor::model
