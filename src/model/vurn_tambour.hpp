#pragma once
// The reply format of the Vurn Tambour model family: addressed messages
// ("to=RECIPIENT ... <|message|>BODY<|end|>") and "<atem:invoke>" function-call
// elements, read into visible content, tool calls and reasoning.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/records.hpp"

namespace velkor::model {

struct VurnTambourReply {
    std::string content;
    std::vector<ToolCall> tool_calls;
    std::optional<std::string> reasoning;
};

// Never fails. A reasoning text given by the caller replaces what the reply's
// "self" messages hold.
VurnTambourReply parse_vurn_tambour_reply(std::string_view text, std::optional<std::string> reasoning);

// A JSON object body, or "<atem:parameter name=...>" elements, as arguments.
Json parse_invoke_arguments(std::string_view body);

}  // namespace velkor::model
