#pragma once
// `chat`: an interactive conversation with one language model, answered by
// the model host in this process when the model is a catalog model present
// on disk that the node does not already serve, and by the node otherwise.
// Slash commands list and load saved sessions and attach images; every
// completed turn saves the session under the identity's chat history.
#include <cstdint>
#include <optional>
#include <string>

#include "cli/grammar/grammar.hpp"

namespace velkor::cli::chat {

struct ChatCmd {
    std::optional<std::string> model_id;
    std::optional<std::string> use_case;
    std::optional<std::string> budget;  // a decimal amount, passed on as typed
    std::optional<float> optimize;
    std::optional<std::string> quality_floor;
    std::uint32_t max_tokens = 512;
    float temperature = 0.7F;
    std::optional<std::uint8_t> draft_n;  // 1 to 6
    std::optional<std::string> jurisdiction;  // comma-separated, kept as one text
    bool require_jurisdiction_receipt = false;
    std::string rpc;
};

VELKOR_DECLARE_GRAMMAR(ChatCmd);

void run_chat(const ChatCmd& cmd);

}  // namespace velkor::cli::chat
