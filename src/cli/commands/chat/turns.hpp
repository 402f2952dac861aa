#pragma once
// One chat turn: on the local model host or through the node's velkor_chat,
// with the reply shown, the history extended and the session saved.
#include <memory>
#include <string>
#include <vector>

#include "cli/commands/chat/chat.hpp"
#include "cli/commands/chat/session.hpp"
#include "cli/frame.hpp"
#include "cli/rpc.hpp"
#include "model/records.hpp"
#include "model/runtime.hpp"

namespace velkor::cli::chat {

struct Conversation {
    const ChatCmd& cmd;
    std::string model_id;
    bool local = false;
    model::ModelRuntime& runtime;
    RpcClient client;  // the node, for network turns
    model::GenerationParams params;
    Session session;
};

// The node's answer to velkor_chat for a text-only turn.
struct ChatResponse {
    std::string output;
    std::uint32_t input_tokens = 0;
    std::uint32_t output_tokens = 0;
    std::string cost_wei;
    std::optional<ordered_json> load;
    std::optional<ordered_json> velkor_jurisdiction;
};

// The node's answer for a turn with images: content blocks and usage.
struct RichUsage {
    std::uint32_t input_tokens = 0;
    std::uint32_t output_tokens = 0;
};
struct RichChatResponse {
    std::vector<ordered_json> content;
    RichUsage usage;
    std::string cost_wei;
    std::optional<ordered_json> load;
    std::optional<ordered_json> velkor_jurisdiction;
};

void read_chat_response(JsonReader& r, ChatResponse& out);
void read_rich_chat_response(JsonReader& r, RichChatResponse& out);

// The params of velkor_chat for the turn whose user message ends the history.
ordered_json chat_params(const Conversation& c, const std::string& line, const std::vector<Attachment>& images);

// The footer's cost: "{amount} VLKR" for a non-zero decimal amount, else "Free".
std::string cost_text(std::string_view cost_wei);
// The footer's jurisdiction line value for a receipt.
std::string jurisdiction_line(const ordered_json& receipt);

// How a local turn ended: done (answered, or failed with the warning shown:
// the user message stays then), or interrupted by Ctrl-C (its model call was
// stopped and its user message is to leave the history).
enum class TurnEnd { Done, Interrupted };

// The turns. The loop has appended the user message and started `waiting`.
TurnEnd local_turn(Conversation& c, std::vector<Attachment> images, frame::Waiting& waiting);
void network_turn(Conversation& c, const std::string& line, std::vector<Attachment> images, frame::Waiting& waiting);

}  // namespace velkor::cli::chat
