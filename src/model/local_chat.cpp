#include "model/local_chat.hpp"

#include <fmt/format.h>

#include "catalog/catalog.hpp"
#include "model/batched.hpp"
#include "model/chat_completion.hpp"
#include "model/error.hpp"
#include "model/external_engine.hpp"
#include "model/reply_text.hpp"
#include "model/tool_grammar.hpp"

namespace velkor::model {

EngineReply local_chat(ModelRuntime& runtime, const std::string& id, const std::vector<ChatMessage>& messages,
                       const GenerationParams& params, sorvane::StreamSender stream, CancelFlag cancel) {
    check_model_gate(id);

    // An external engine answers even when the model is loaded here too.
    if (const std::optional<ExternalEngine> external = runtime.external_engine(id)) {
        QueueGuard slot = runtime.enter_queue(id);
        GenerationParams copy = clone_generation_params(params);
        copy.stop = with_default_stops(copy.stop);
        return static_cast<EngineReply&&>(external_chat(*external, messages, {}, copy));
    }

    const std::optional<LoadedModel> loaded = runtime.loaded_model(id);
    if (!loaded) throw ModelError::other(fmt::format("Model {} not loaded", id));
    runtime.record_prefix_blocks(id, join_message_contents(messages, messages.size()));
    QueueGuard slot = runtime.enter_queue(id);

    EngineReply reply;
    if (const auto* engine = std::get_if<std::shared_ptr<ServingEngine>>(&*loaded)) {
        // A reply that is re-read below keeps only part of what the model
        // wrote (no reasoning channel, no call markup), which the raw text
        // cannot tell while it is being written. None of it is streamed: the
        // stream is only asked, with empty chunks, whether its reader still
        // waits, and the caller shows the reply as returned.
        if (stream && is_vurn_tambour_model(id)) {
            stream = [reader = std::move(stream)](std::string) { return reader(std::string()); };
        }
        reply = generate_batched(**engine, ChatInput(messages), params, std::move(stream), cancel);
    } else {
        SingleStreamTask task;
        task.params = clone_generation_params(params);
        // A drafter or the model's own draft head runs with the catalog's
        // default draft count unless the request names one.
        if (!task.params.draft_n && (runtime.drafter(id) || inline_mtp_kind(id))) {
            if (const auto entry = catalog::find_catalog_entry(id)) task.params.draft_n = entry->draft_n;
        }
        if (task.params.draft_n) task.drafter = runtime.drafter(id);
        task.thinking = params.thinking ? *params.thinking : catalog::thinking_enabled_for(id, params.max_tokens);
        if (task.thinking) {
            std::optional<std::string_view> requested;
            if (params.reasoning_effort) requested = *params.reasoning_effort;
            task.template_argument = catalog::resolve_reasoning_effort(id, requested);
        }
        task.model_id = id;
        task.turns = messages;
        task.model = std::get<std::shared_ptr<DirectModel>>(*loaded);
        if (cancel) task.cancel_flag = cancel;
        CancelGuard stop(task.cancel_flag);
        try {
            reply = chat_text_task(std::move(task), prompt_routes());
        } catch (const ModelError&) {
            throw;
        } catch (const std::exception& e) {
            throw ModelError::other(std::string("Generation task error: ") + e.what());
        }
    }
    vurn_tambour_reply(id, reply);
    return reply;
}

}  // namespace velkor::model
