#pragma once
// The engine thread's own side: the step loop that seats requests in slots,
// keeps their KV in one shared pool, reuses cached prefixes and decodes every
// slot's next token in one batch.
#include <atomic>
#include <future>
#include <memory>
#include <optional>
#include <string>

#include "sorvane/engine.hpp"
#include "sorvane/llama_util.hpp"

namespace velkor::sorvane {

inline constexpr const char* kBatchingLog = "sorvane_runtime::batching";

// Everything the engine thread owns.
struct EngineLoopInput {
    std::string model_id;
    EngineModel model;
    DrafterConfig drafter;
    EngineOptions options;  // completed by start_batch_engine
    std::shared_ptr<std::atomic<bool>> shutdown;
    Channel<EngineRequest>::Receiver requests;
    // Given the start's outcome once the context is made or has failed:
    // nothing, or the error that keeps the engine from serving.
    std::shared_ptr<std::promise<std::optional<EngineError>>> started;
};

// The request's sampler chain: grammar (when given), penalties, top-k (40
// unless set), temperature, top-p, min-p (when set), seeded distribution.
LlamaSamplerPtr build_sampler_chain(const GenerationParams& p, llama_sampler* grammar, std::int32_t n_vocab);

// Serves requests until shutdown or until every sender is gone. Gives the
// error that kept the engine from starting (its context could not be made).
std::optional<EngineError> run_batch_engine(EngineLoopInput input);

}  // namespace velkor::sorvane
