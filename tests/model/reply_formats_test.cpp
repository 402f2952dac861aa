// The Vurn Tambour reply format, the fallback tool preamble, and tool calls
// in the layouts families put inside their tool-call tags.
#include <gtest/gtest.h>

#include "model/tool_calls.hpp"
#include "model/tool_grammar.hpp"
#include "model/vurn_tambour.hpp"
#include "types/strict_json.hpp"

namespace velkor::model {
namespace {

// Feeds raw model replies to the two reply readers and compares the content, reasoning and tool
// calls they split out, then checks how tool definitions are written for a model. Both reply
// tables end in expect_calls, which drops the call ids through strip_ids and compares names and
// parsed arguments in order. The preamble tests go the other way, from definitions to exact text,
// as a system turn and as template JSON. Numbers too large for 64 bits must come through that path
// digit for digit.
struct Call {
    std::string name;
    Json arguments;
};

// Ids are checked for their prefix only, as the tables state no exact id. rfind with position 0
// can match only at the start, so it works as a "starts with" test. A bad id is reported but its
// call is still returned, so the comparison goes on.
std::vector<Call> strip_ids(const std::vector<ToolCall>& calls) {
    std::vector<Call> out;
    for (const auto& c : calls) {
        EXPECT_EQ(c.id.rfind("toolu_", 0), 0U) << c.id;
        out.push_back({c.name, c.arguments});
    }
    return out;
}

void expect_calls(const std::vector<ToolCall>& got, const std::vector<Call>& want) {
    const auto calls = strip_ids(got);
    // The loop below indexes both lists by the wanted size, so the sizes must agree first. The
    // ASSERT leaves only this helper; the caller's table carries on with its next case.
    ASSERT_EQ(calls.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(calls[i].name, want[i].name);
        EXPECT_EQ(calls[i].arguments, want[i].arguments) << calls[i].arguments.dump();
    }
}

TEST(VurnTambour, RepliesOfBothForms) {
    struct Case {
        const char* name;
        std::string reply;
        // Reasoning the caller already has. When present it replaces what the reply itself sends
        // to self, as "theirs" does over "mine".
        std::optional<std::string> given_reasoning;
        std::string content;
        std::optional<std::string> reasoning;
        std::vector<Call> calls;
    };
    // With its body of {} this would read as a call without arguments if the name were accepted;
    // at 65 characters it is dropped.
    const std::string long_name(65, 'a');
    // In the message form the recipient decides: self gives reasoning, user gives content with
    // several messages joined by a newline, and other names give a call. A body ends at an end,
    // eot or eom mark or at the end of the text, and is trimmed. In the invoke form parameter
    // values are typed, so 3 becomes a number and true a boolean, while cats stays text. An
    // unnamed invoke ends the scan: calls before it stand, and the rest stays in the content
    // without its closing invoke tags.
    const std::vector<Case> cases = {
        {"reasoning then answer",
         "<|start|>assistant to=self<|message|>think first<|end|><|start|>assistant to=user<|message|>Hello<|end|>",
         std::nullopt, "Hello", "think first", {}},
        {"two user messages", "to=user<|message|>one<|end|>to=user<|message|>two<|eot|>", std::nullopt, "one\ntwo",
         std::nullopt, {}},
        {"dotted tool", "to=functions.get_weather<|message|>{\"city\":\"Paris\"}<|eom|>", std::nullopt, "",
         std::nullopt, {{"functions.get_weather", Json{{"city", "Paris"}}}}},
        {"empty tool body", "to=ping<|message|><|eom|>", std::nullopt, "", std::nullopt, {{"ping", Json::object()}}},
        {"recipient too long", "to=" + long_name + "<|message|>{}<|end|>", std::nullopt, "", std::nullopt, {}},
        {"recipient with a space", "to=a b<|message|>{\"x\":1}<|end|>to=user<|message|>ok", std::nullopt, "ok",
         std::nullopt, {}},
        {"body runs to the end", "to=user<|message|>  no end mark  ", std::nullopt, "no end mark", std::nullopt, {}},
        {"given reasoning wins", "to=self<|message|>mine<|end|>to=user<|message|>hi", "theirs", "hi", "theirs", {}},
        {"invoke elements",
         "Let me check.<atem:function_calls><atem:invoke name=\"search\"><atem:parameter name=\"q\">cats"
         "</atem:parameter><atem:parameter name=\"n\">3</atem:parameter><atem:parameter name=\"exact\">true"
         "</atem:parameter></atem:invoke><atem:invoke name=\"open\">{\"id\": 7}</atem:invoke></atem:function_calls>",
         std::nullopt, "Let me check.", std::nullopt,
         {{"search", Json{{"q", "cats"}, {"n", 3}, {"exact", true}}}, {"open", Json{{"id", 7}}}}},
        {"unnamed invoke stops the scan",
         "<atem:invoke name=\"a\">{}</atem:invoke><atem:invoke name=\"\">x</atem:invoke><atem:invoke name=\"b\">{}"
         "</atem:invoke>",
         std::nullopt, "<atem:invoke name=\"\">x<atem:invoke name=\"b\">{}", std::nullopt, {{"a", Json::object()}}},
        {"first invoke unnamed: the general reader runs",
         "<atem:invoke>x</atem:invoke> <tool_call>{\"name\": \"f\", \"arguments\": {}}</tool_call>", std::nullopt,
         "<atem:invoke>x</atem:invoke>", std::nullopt, {{"f", Json::object()}}},
        {"neither form", "Sure. <tool_call>{\"name\": \"f\", \"input\": {\"a\": 1}}</tool_call>", std::nullopt, "Sure.",
         std::nullopt, {{"f", Json{{"a", 1}}}}},
        {"a start marker alone gives no content", "<|start|>assistant<|channel|>final", std::nullopt, "", std::nullopt,
         {}},
        {"unterminated parameter keeps what was read",
         "<atem:invoke name=\"f\"><atem:parameter name=\"a\">1</atem:parameter><atem:parameter name=\"b\">2"
         "</atem:invoke>",
         std::nullopt, "", std::nullopt, {{"f", Json{{"a", 1}}}}},
    };
    for (const auto& c : cases) {
        // Names the table row in failures, including those raised inside expect_calls.
        SCOPED_TRACE(c.name);
        const VurnTambourReply r = parse_vurn_tambour_reply(c.reply, c.given_reasoning);
        EXPECT_EQ(r.content, c.content);
        EXPECT_EQ(r.reasoning, c.reasoning);
        expect_calls(r.tool_calls, c.calls);
    }
}

TEST(ToolPreamble, SystemTurnAndText) {
    // The second tool has no description and an empty schema: its description element must be left
    // out altogether, while the schema is still written as {}.
    const std::vector<ToolDefinition> tools = {
        {"get_weather", "Weather for a city", Json{{"type", "object"}, {"properties", {{"city", {{"type", "string"}}}}}}},
        {"ping", std::nullopt, Json::object()},
    };
    const std::string text = build_tool_preamble(tools);
    // substr clips its count at the end of the text, so a size of 326 shows that the text is at
    // least that long.
    EXPECT_EQ(text.substr(0, 326).size(), 326U);
    // The last 8 of the 326 bytes, 318 to 325, so the next check starts right at the first tool. A
    // change to the fixed wording moves all three numbers.
    EXPECT_EQ(text.substr(318, 8), "<tools>\n");  // the nine fixed lines are 326 bytes
    // The schema is printed compactly with its keys in the order given: "type" stays ahead of
    // "properties", which sorting would reverse.
    EXPECT_EQ(text.substr(326),
              "  <tool>\n    <name>get_weather</name>\n    <description>Weather for a city</description>\n"
              "    <input_schema>\n{\"type\":\"object\",\"properties\":{\"city\":{\"type\":\"string\"}}}\n"
              "    </input_schema>\n  </tool>\n  <tool>\n    <name>ping</name>\n    <input_schema>\n{}\n"
              "    </input_schema>\n  </tool>\n</tools>");

    struct Case {
        const char* name;
        std::vector<ChatMessage> before;
        std::vector<ChatMessage> after;
    };
    const ChatMessage user{"user", "hi"};
    // An existing system turn is extended after a blank line; otherwise a new one goes in front.
    // The role is compared with its case, so "System" gets a new turn before it.
    const std::vector<Case> cases = {
        {"system turn extended", {{"system", "Be brief."}, user}, {{"system", "Be brief.\n\n" + text}, user}},
        {"capitalised role is not a system turn", {{"System", "x"}}, {{"system", text}, {"System", "x"}}},
        {"user first", {user}, {{"system", text}, user}},
        {"empty conversation", {}, {{"system", text}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // tool_preamble edits the turns in place, so each case works on a copy.
        auto turns = c.before;
        tool_preamble(turns, tools);
        EXPECT_EQ(turns, c.after);
    }
    std::vector<ChatMessage> unchanged = {{"system", "s"}, user};
    // Without tools nothing is added, not even the fixed lines.
    tool_preamble(unchanged, {});
    EXPECT_EQ(unchanged, (std::vector<ChatMessage>{{"system", "s"}, user}));
}

// Integers beyond 64 bits (as the program's JSON reader holds them) reach
// the model's template and the preamble with every digit, never as bytes.
TEST(ToolPreamble, BigIntegersKeepTheirDigits) {
    // 18446744073709551616 is 2^64, one more than an unsigned 64-bit integer holds, so a reader
    // that fell back to a double would lose digits.
    const Json schema = types::parse_json(R"({"type":"integer","maximum":18446744073709551616})");
    const std::vector<ToolDefinition> tools = {{"t", std::nullopt, schema}};
    // Here a missing description is written as an empty string, while the preamble leaves the
    // element out.
    EXPECT_EQ(tools_json(tools), R"([{"type":"function","function":{"name":"t","description":"",)"
                                 R"("parameters":{"type":"integer","maximum":18446744073709551616}}}])");
    EXPECT_NE(build_tool_preamble(tools).find(
                  "<input_schema>\n{\"type\":\"integer\",\"maximum\":18446744073709551616}\n    </input_schema>"),
              std::string::npos)
        << build_tool_preamble(tools);
    // The number lies below the signed 64-bit minimum of -9223372036854775808, so the negative
    // side is covered too. The two unset fields must not appear in the JSON, but the empty content
    // must.
    const ChatMessage assistant{"assistant", "", std::nullopt, std::nullopt,
                                types::parse_json(R"([{"id":"c","arguments":{"n":-99999999999999999999}}])")};
    EXPECT_EQ(chat_messages_json({assistant}),
              R"([{"role":"assistant","content":"","tool_calls":[{"id":"c","arguments":{"n":-99999999999999999999}}]}])");
}

TEST(ToolCalls, FamilyLayoutsInsideToolCallTags) {
    struct Case {
        const char* name;
        std::string reply;
        std::string content;
        std::vector<Call> calls;
    };
    // Parameter values lose the line breaks around them and are typed, so "3" becomes the number
    // 3. A value that holds JSON with its own "name" becomes an argument and must not be taken for
    // the call. With key and value tags, the text before the first key gives the name, even from
    // an unfinished JSON head. If only punctuation stands there, no call results, yet the block is
    // still removed from the content.
    const std::vector<Case> cases = {
        {"function block inside tool_call",
         "Checking.\n<tool_call>\n<function=get_weather>\n<parameter=city>\nParis\n</parameter>\n<parameter=days>\n3\n"
         "</parameter>\n</function>\n</tool_call>",
         "Checking.", {{"get_weather", Json{{"city", "Paris"}, {"days", 3}}}}},
        {"function block whose value holds JSON",
         "<tool_call><function=run><parameter=query>{\"name\": \"x\", \"arguments\": {}}</parameter></function>"
         "</tool_call>",
         "", {{"run", Json{{"query", Json{{"name", "x"}, {"arguments", Json::object()}}}}}}},
        {"two calls", "<tool_call><function=a></function></tool_call><tool_call><function=b></function></tool_call>",
         "", {{"a", Json::object()}, {"b", Json::object()}}},
        {"key and value tags",
         "<tool_call>get_weather\n<arg_key>city</arg_key>\n<arg_value>Paris</arg_value>\n</tool_call>", "",
         {{"get_weather", Json{{"city", "Paris"}}}}},
        {"key and value tags after a JSON head",
         "<tool_call>{\"name\": \"get_weather\", <arg_key>city</arg_key><arg_value>Oslo</arg_value></tool_call>", "",
         {{"get_weather", Json{{"city", "Oslo"}}}}},
        {"punctuation alone names nothing", "<tool_call>\", <arg_key>a</arg_key><arg_value>1</arg_value></tool_call>",
         "", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ParsedToolCalls r = parse_tool_calls(c.reply);
        EXPECT_EQ(r.content, c.content);
        expect_calls(r.calls, c.calls);
    }
}

}  // namespace
}  // namespace velkor::model
