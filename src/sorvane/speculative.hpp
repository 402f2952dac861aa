#pragma once
// Speculative single-stream decoding: a drafter (a separate model, or the
// target's own draft head) proposes tokens that the target verifies in one
// decode. It needs the inference library's MTP drafting handle.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "sorvane/records.hpp"
#include "sorvane/stream.hpp"

struct llama_model;

namespace velkor::sorvane {

// Generates one reply with speculation. Throws EngineError; the llama.cpp this
// program is built with has no MTP drafting handle, so it reports speculation
// as unavailable and callers fall back or refuse as their rules say.
EngineReply generate_speculative(const llama_model* target, std::uint32_t target_ctx,
                                 const llama_model* draft, std::uint32_t draft_ctx,
                                 std::uint32_t mode, const std::string& prompt,
                                 const GenerationParams& params, const StreamSender* stream,
                                 std::uint8_t n,
                                 const std::shared_ptr<std::atomic<bool>>& cancel_flag);

}  // namespace velkor::sorvane
