/*
 * Builds engine errors through factories, each pairing a kind with a finished display text made by
 * the private constructor. A context overflow starts as an inference error and then gains its two
 * counts, so callers see the same kind for both and tell them apart by those counts.
 */
#include "sorvane/records.hpp"

#include <fmt/format.h>

namespace velkor::sorvane {

EngineError EngineError::inference(std::string text) {
    // The bare text is kept beside the prefixed one, so a caller can add its own wording without
    // stripping the prefix.
    return {Kind::Inference, "Inference error: " + text, text};
}
EngineError EngineError::context_overflow(std::uint64_t prompt_tokens, std::uint64_t n_ctx) {
    EngineError e = inference(fmt::format("prompt of {} tokens exceeds context window {}", prompt_tokens, n_ctx));
    // Set only here, so overflow() stays empty for all other errors.
    e.overflow_ = std::pair{prompt_tokens, n_ctx};
    return e;
}
EngineError EngineError::insufficient_memory(std::string model, std::uint64_t need_mb,
                                             std::uint64_t available_mb) {
    return {Kind::InsufficientMemory,
            fmt::format("Insufficient memory to load '{}': need ~{} MB, {} MB available", model,
                        need_mb, available_mb)};
}
EngineError EngineError::queue_full(std::string model, std::uint64_t waiting, std::uint64_t max) {
    return {Kind::QueueFull,
            fmt::format("Inference queue full for '{}': {} requests already waiting (max {})",
                        model, waiting, max)};
}
EngineError EngineError::speculative_unavailable(std::string text) {
    return {Kind::SpeculativeUnavailable, "Speculative decoding unavailable: " + text};
}
EngineError EngineError::serialization(std::string json_error_text) {
    return {Kind::Serialization, "Serialization error: " + json_error_text};
}
EngineError EngineError::io(const std::error_code& ec) {
    return {Kind::Io, "I/O error: " + ec.message()};
}
EngineError EngineError::other(std::string text) { return {Kind::Other, text, text}; }

}  // namespace velkor::sorvane
