#pragma once
// Reads the tool calls a local model wrote into its reply, in the dialects of
// the catalog's model families, and returns the rest of the text.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model/records.hpp"

namespace velkor::model {

struct ParsedToolCalls {
    std::string content;
    std::vector<ToolCall> calls;
};

// Never fails: text it cannot read yields fewer calls.
ParsedToolCalls parse_tool_calls(std::string_view text);

// A call from a JSON object with a string "name"; arguments from "input",
// "arguments" or "parameters" (a string holding JSON is parsed); "id" when it
// is a string, else a fresh id.
std::optional<ToolCall> tool_call_from_value(const Json& value);

// "<arg_key>k</arg_key><arg_value>v</arg_value>" and "<parameter=k>v</parameter>"
// pairs as an ordered object.
Json parse_xml_params(std::string_view text);

// The trimmed text as JSON when it is JSON, else as a JSON string.
Json parse_param_value(std::string_view text);

// "toolu_" followed by a fresh version-4 UUID as 32 lower-case hex digits.
std::string fresh_tool_call_id();

// The whole text as exactly one JSON value (JSON white space around it only).
std::optional<Json> parse_json_exact(std::string_view text);

}  // namespace velkor::model
