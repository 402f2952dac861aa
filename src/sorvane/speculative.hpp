#pragma once
// Speculative single-stream decoding: a drafter (a separate model, or the
// target's own draft head) proposes tokens that the target verifies in one
// decode. It needs the inference library's MTP drafting handle.
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sorvane/records.hpp"
#include "sorvane/stream.hpp"

struct llama_model;

namespace velkor::sorvane {

inline constexpr const char* kSpeculativeLog = "sorvane_runtime::speculative";

// Generates one reply to the tokenized `prompt` with speculation: `draft` (a
// separate drafter, or the target itself for its own draft head) proposes up
// to `n` tokens per step and the target verifies them in one decode, so the
// reply is the one the target's sampler chain gives without speculation.
// `mode` 0 drafts with a prediction head where the draft model has one; other
// values with an ordinary drafter context (1 DFlash, 2 DSpark where the
// drafter is one). Context sizes of 0 mean 8192. Throws EngineError:
// Inference for an empty prompt or one that fills the context, Other for
// context and decode failures, SpeculativeUnavailable when the drafting
// handle cannot be made or refuses a call. `threads` runs both
// contexts on that many threads (unset: llama.cpp's default).
EngineReply generate_speculative(const llama_model* target, std::uint32_t target_ctx,
                                 const llama_model* draft, std::uint32_t draft_ctx,
                                 std::uint32_t mode, const std::vector<std::int32_t>& prompt,
                                 const GenerationParams& params, const StreamSender* stream,
                                 std::uint8_t n,
                                 const std::shared_ptr<std::atomic<bool>>& cancel_flag,
                                 std::optional<std::int32_t> threads = std::nullopt);

}  // namespace velkor::sorvane
