/*
 * Carries chat requests to a sorvane batch engine and waits for the replies. launch_batch_engine
 * wraps a started engine in a BatchServedModel, whose send hands requests over. Each request
 * carries the sending end of its own reply channel, while the caller blocks on the receiving end.
 * Text requests take generate_batched, which prepares the parameters; requests with media are
 * built directly in BatchServedModel::generate.
 */
#include "model/batched.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <utility>

#include "catalog/catalog.hpp"
#include "model/error.hpp"
#include "model/reply_text.hpp"
#include "model/tool_grammar.hpp"

namespace velkor::model {

// Reached by an engine that does not override send: it refuses each request, and generate_batched
// passes that on as a ModelError.
void ServingEngine::send(sorvane::EngineRequest /*request*/) const {
    throw sorvane::EngineError::other(fmt::format("batch engine for {} is no longer running", model_id()));
}

void BatchServedModel::send(sorvane::EngineRequest request) const {
    sorvane::send_engine_request(engine_, std::move(request));
}

EngineReply BatchServedModel::generate(ChatInput input, GenerationParams params,
                                       std::vector<MediaAttachment> attachments) {
    if (attachments.empty()) return generate_batched(*this, std::move(input), params);
    std::vector<std::vector<std::uint8_t>> media;
    media.reserve(attachments.size());
    // Only the bytes of an attachment go on to the engine, in the order given.
    for (auto& a : attachments) media.push_back(std::move(a.bytes));
    auto [reply, receiver] = sorvane::make_reply_channel();
    sorvane::EngineRequest request{std::move(input), std::move(params), std::move(media), {}, std::move(reply)};
    try {
        send(std::move(request));
        return receiver.get();
    } catch (const sorvane::EngineError& e) {
        throw ModelError::from_engine(e);
    } catch (const sorvane::RequestDropped& e) {
        throw ModelError::other(e.what());
    }
}

std::shared_ptr<ServingEngine> launch_batch_engine(const std::string& model_id, ModelBundle bundle,
                                                   bool thinking_default) {
    auto owned = std::make_shared<ModelBundle>(std::move(bundle));
    sorvane::EngineModel model;
    // The engine model holds raw pointers into the bundle, and the drafter may hold one too.
    // keep_alive shares ownership of the bundle for that reason; without it the bundle would be
    // freed when this function returns.
    model.model = owned->model.get();
    model.projector = owned->projector.get();
    model.n_ctx = owned->n_ctx;
    model.thinking_default = thinking_default;
    model.keep_alive = owned;
    sorvane::DrafterConfig drafter = owned->drafter;
    if (drafter.present && owned->drafter_model) drafter.model = owned->drafter_model.get();
    sorvane::EngineOptions options;
    options.render = render_engine_prompt;
    return std::make_shared<BatchServedModel>(
        sorvane::start_batch_engine(model_id, std::move(model), drafter, std::move(options)));
}

EngineReply generate_batched(const ServingEngine& engine, ChatInput input, const GenerationParams& params,
                             sorvane::StreamSender stream, const std::shared_ptr<std::atomic<bool>>& cancel) {
    auto [reply, receiver] = sorvane::make_reply_channel();
    GenerationParams copy = clone_generation_params(params);
    copy.stop = with_default_stops(copy.stop);
    // This view points into copy.reasoning_effort, so it must not be read once that string is
    // replaced below. When the catalog resolves nothing, the effort and its key stay as the caller
    // set them.
    const std::optional<std::string_view> requested =
        copy.reasoning_effort ? std::optional<std::string_view>(*copy.reasoning_effort) : std::nullopt;
    if (auto effort = catalog::resolve_reasoning_effort(engine.model_id(), requested)) {
        copy.reasoning_effort = std::move(effort->second);
        copy.reasoning_effort_key = std::move(effort->first);
    }
    sorvane::EngineRequest request{std::move(input), std::move(copy), {}, std::move(stream), std::move(reply)};
    try {
        engine.send(std::move(request));
        // A cancelled request lets go of its receiver, which is what tells
        // the engine that its caller is gone.
        while (cancel && !receiver.wait_for(std::chrono::milliseconds(5))) {
            // The flag is read only after a 5 ms wait has ended without a reply, so a reply that
            // is already there wins over a cancel. Without a cancel flag the loop is skipped and
            // get does all the waiting.
            if (cancel->load()) {
                { const sorvane::ReplyReceiver dropped = std::move(receiver); }
                throw ModelError::other(kRequestCancelled);
            }
        }
        return receiver.get();
    } catch (const sorvane::EngineError& e) {
        throw ModelError::from_engine(e);
    } catch (const sorvane::RequestDropped& e) {
        throw ModelError::other(e.what());
    }
}

}  // namespace velkor::model
