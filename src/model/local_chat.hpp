#pragma once
// One text-only chat request answered by the local model host: by the
// external engine registered for the model, by the model's batch engine, or
// by one single-stream generation. Takes the request's place in the model's
// queue and records the conversation's prefix for later reuse.
#include <string>
#include <vector>

#include "model/generate.hpp"
#include "model/records.hpp"
#include "model/runtime.hpp"
#include "sorvane/stream.hpp"

namespace velkor::model {

// `stream`, when set, receives the visible reply as the batch engine produces
// it (the other routes give the reply whole); it returns false to stop the
// generation. A model whose reply is re-read once it is whole (Vurn Tambour)
// streams empty chunks only: the reply returned is the text to show.
// `cancel`, when set, stops the request once raised, also while its prompt is
// evaluated: a single-stream generation returns what it has generated so far
// (nothing, when the prompt was still being evaluated); an engine request is
// withdrawn and kRequestCancelled is thrown. Throws ModelError ("Model {} not
// loaded", "Generation task error: {}", the queue-full refusal, the gate's
// refusal, an engine's error).
EngineReply local_chat(ModelRuntime& runtime, const std::string& model_id, const std::vector<ChatMessage>& messages,
                       const GenerationParams& params, sorvane::StreamSender stream = {},
                       CancelFlag cancel = nullptr);

}  // namespace velkor::model
