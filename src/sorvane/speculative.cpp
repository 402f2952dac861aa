#include "sorvane/speculative.hpp"

namespace velkor::sorvane {

EngineReply generate_speculative(const llama_model* /*target*/, std::uint32_t /*target_ctx*/,
                                 const llama_model* /*draft*/, std::uint32_t /*draft_ctx*/,
                                 std::uint32_t /*mode*/, const std::string& /*prompt*/,
                                 const GenerationParams& /*params*/, const StreamSender* /*stream*/,
                                 std::uint8_t n,
                                 const std::shared_ptr<std::atomic<bool>>& /*cancel_flag*/) {
    if (n < 1) throw EngineError::speculative_unavailable("invalid MTP speculative parameters");
    throw EngineError::speculative_unavailable("llama.cpp failed to initialize MTP speculative decoding");
}

}  // namespace velkor::sorvane
