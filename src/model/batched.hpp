#pragma once
// Engine-served models: the batch engine started for a loaded model, and the
// batched generation call through which one text request reaches it.
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "model/records.hpp"
#include "model/runtime.hpp"
#include "sorvane/engine.hpp"

namespace velkor::model {

// A model served by its continuous-batching engine. Dropping the last
// reference stops the engine once it has answered its seated requests.
class BatchServedModel final : public ServingEngine {
public:
    explicit BatchServedModel(sorvane::BatchEngine engine) : engine_(std::move(engine)) {}
    const std::string& model_id() const override { return engine_.model_id(); }
    void send(sorvane::EngineRequest request) const override;
    // A text request goes as generate_batched sends it; a request with media
    // comes with its stops and reasoning effort already settled.
    EngineReply generate(ChatInput input, GenerationParams params,
                         std::vector<MediaAttachment> attachments) override;
    const sorvane::BatchEngine& engine() const { return engine_; }

private:
    sorvane::BatchEngine engine_;
};

// Starts the batch engine of a freshly loaded model; the engine thread takes
// the bundle over. Throws sorvane::EngineError.
std::shared_ptr<ServingEngine> launch_batch_engine(const std::string& model_id, ModelBundle bundle,
                                                   bool thinking_default);

// Sends one text request to the model's engine and waits for the reply. The
// caller's parameters stay as they are: the request carries a copy with the
// default stops and the model's reasoning-effort argument. `stream`, when
// set, receives the visible text as it is produced. A failure is the engine
// error as a ModelError (ModelError::from_engine). Raising `cancel` withdraws
// the request: the engine frees its slot at its next step (at once when no
// other request shares the step), and this throws ModelError::Other
// kRequestCancelled.
EngineReply generate_batched(const ServingEngine& engine, ChatInput input, const GenerationParams& params,
                             sorvane::StreamSender stream = {},
                             const std::shared_ptr<std::atomic<bool>>& cancel = nullptr);
inline constexpr const char* kRequestCancelled = "the request was cancelled";

}  // namespace velkor::model
