// Tool-call parsing over every dialect, malformed calls included.
#include <gtest/gtest.h>

#include <regex>

#include "model/tool_calls.hpp"

namespace velkor::model {
namespace {

struct WantCall {
    std::string name;
    std::string arguments;  // compact JSON text
    std::string id;         // empty: a fresh id is expected
};

struct Case {
    const char* name;
    std::string text;
    std::string content;
    std::vector<WantCall> calls;
};

bool fresh_id(const std::string& id) {
    static const std::regex re("toolu_[0-9a-f]{32}");
    return std::regex_match(id, re);
}

TEST(ToolCalls, Dialects) {
    const std::string name64(64, 'a');
    const std::string name65(65, 'a');
    const std::vector<Case> cases = {
        // 1. <tool_call> blocks
        {"JSON in a tool-call block", "Sure.\n<tool_call>{\"name\":\"get\",\"arguments\":{\"q\":1}}</tool_call>  ",
         "Sure.", {{"get", R"({"q":1})", ""}}},
        {"words before the first brace are ignored",
         "<tool_call>call this: {\"name\":\"get\",\"input\":{\"b\":2,\"a\":1},\"id\":\"c1\"}</tool_call>", "",
         {{"get", R"({"b":2,"a":1})", "c1"}}},
        {"keys followed by > are repaired",
         "<tool_call>{\"name\"> \"get\", \"arguments\"> {\"q\"> \"x\"}}</tool_call>", "", {{"get", R"({"q":"x"})", ""}}},
        {"> after a value is not a repair; the loose reading still names the call",
         "<tool_call>{\"name\": \"get\"> , \"x\": 1}</tool_call>", "", {{"get", "{}", ""}}},
        {"GLM key and value tags",
         "<tool_call>get_weather\n<arg_key>city</arg_key>\n<arg_value>Paris</arg_value>\n<arg_key>days</arg_key><arg_value> 3 </arg_value></tool_call>",
         "", {{"get_weather", R"({"city":"Paris","days":3})", ""}}},
        {"name then parameter tags inside a tool-call block",
         "<tool_call>\"name\": \"lookup\" <parameter=q>hello world</parameter></tool_call>", "",
         {{"lookup", R"({"q":"hello world"})", ""}}},
        {"call object with stray words falls to the loose reading",
         "<tool_call>{\"name\": \"get\", \"arguments\": {\"q\": \"a}b\"}} and more words</tool_call>", "",
         {{"get", R"({"q":"a}b"})", ""}}},
        {"loose name with escapes", "<tool_call>\"name\" : \"ge\\nt\" oops</tool_call>", "", {{"gent", "{}", ""}}},
        {"arguments string holding JSON", "<tool_call>{\"name\":\"f\",\"arguments\":\"{\\\"a\\\":[1,2]}\"}</tool_call>", "",
         {{"f", R"({"a":[1,2]})", ""}}},
        {"arguments string that is not JSON", "<tool_call>{\"name\":\"f\",\"arguments\":\"plain\"}</tool_call>", "",
         {{"f", R"("plain")", ""}}},
        {"unreadable block is removed", "a <tool_call>nothing here</tool_call> b", "a  b", {}},
        {"unclosed block leaves its text", "a <tool_call>{\"name\":\"f\"}", "a {\"name\":\"f\"}", {}},
        {"name that is a number gives no call", "<tool_call>{\"name\":5}</tool_call>x", "x", {}},
        {"two blocks in order",
         "<tool_call>{\"name\":\"a\"}</tool_call><tool_call>{\"name\":\"b\",\"parameters\":[1]}</tool_call>", "",
         {{"a", "{}", ""}, {"b", "[1]", ""}}},
        // 2. <function=...> blocks
        {"function block with parameters",
         "Let me check.<function=get_weather><parameter=city>\nParis\n</parameter><parameter=n>2</parameter></function>",
         "Let me check.", {{"get_weather", R"({"city":"Paris","n":2})", ""}}},
        {"function name of 64 characters", "<function=" + name64 + "></function>", "", {{name64, "{}", ""}}},
        {"function name of 65 characters is left as text",
         "<function=" + name65 + "><parameter=a>1</parameter></function>", "1", {}},
        {"function name with a space is left as text", "<function=get weather>body</function>", "body", {}},
        {"quoted function name", "<function=\"a.b-c_d\">x</function>", "", {{"a.b-c_d", "{}", ""}}},
        {"repeated parameter keeps its first place",
         "<function=f><parameter=a>1</parameter><parameter=b>2</parameter><parameter=a>3</parameter></function>", "",
         {{"f", R"({"a":3,"b":2})", ""}}},
        // 3. <tool_use> blocks
        {"tool_use with name, id and a body object",
         "Hi <tool_use name=\"search\" id=\"t1\"> {\"q\": \"x\"} </tool_use>", "Hi", {{"search", R"({"q":"x"})", "t1"}}},
        {"tool_use without a body object", "<tool_use name=\"s\">no json</tool_use>", "", {{"s", "{}", ""}}},
        {"tool_use with an empty name is removed", "a<tool_use name=\"\">{}</tool_use>b", "ab", {}},
        // 4. <|python_tag|>
        {"python tag up to the end",
         "<|python_tag|>{\"name\": \"calc\", \"parameters\": {\"x\": 1}}", "", {{"calc", R"({"x":1})", ""}}},
        {"python tag up to eom, eot kept elsewhere",
         "pre<|python_tag|>{\"name\":\"a\"}<|eom_id|>post<|eot_id|>", "prepost<|eot_id|>", {{"a", "{}", ""}}},
        // 5. [TOOL_CALLS]
        {"bracketed list of two calls",
         "[TOOL_CALLS] [{\"name\":\"a\",\"arguments\":{\"s\":\"]\"}},{\"name\":\"b\",\"id\":\"9\"}] tail", "tail",
         {{"a", R"({"s":"]"})", ""}, {"b", "{}", "9"}}},
        {"bracketed list without a closing bracket stays", "[TOOL_CALLS] [{\"name\":\"a\"}", "[TOOL_CALLS] [{\"name\":\"a\"}", {}},
        // 6. bare object
        {"whole reply is a call object", "  {\"name\":\"f\",\"arguments\":{}}  ", "", {{"f", "{}", ""}}},
        {"object without name stays content", "{\"x\": 1}", "{\"x\": 1}", {}},
        // 7, 8, 9: cleaning
        {"stray closing tags removed", "a</tool_call></function></parameter></invoke><|eom_id|>b", "ab", {}},
        {"open tags removed through >", "x<parameter=k>v y", "xv y", {}},
        {"open tag without > cuts the content", "keep <function=broken", "keep", {}},
        {"no dialect: trimmed only", "  plain answer \n", "plain answer", {}},
    };
    for (const auto& c : cases) {
        const auto r = parse_tool_calls(c.text);
        EXPECT_EQ(r.content, c.content) << c.name;
        ASSERT_EQ(r.calls.size(), c.calls.size()) << c.name;
        for (std::size_t i = 0; i < c.calls.size(); ++i) {
            EXPECT_EQ(r.calls[i].name, c.calls[i].name) << c.name;
            EXPECT_EQ(r.calls[i].arguments.dump(), c.calls[i].arguments) << c.name;
            if (c.calls[i].id.empty()) {
                EXPECT_TRUE(fresh_id(r.calls[i].id)) << c.name << ": " << r.calls[i].id;
            } else {
                EXPECT_EQ(r.calls[i].id, c.calls[i].id) << c.name;
            }
        }
    }
}

TEST(ToolCalls, FreshIdsAreVersion4AndDistinct) {
    const auto a = fresh_tool_call_id();
    const auto b = fresh_tool_call_id();
    EXPECT_NE(a, b);
    EXPECT_TRUE(fresh_id(a));
    EXPECT_EQ(a[6 + 12], '4');  // version nibble
    EXPECT_NE(std::string("89ab").find(a[6 + 16]), std::string::npos);  // variant
}

TEST(ToolCalls, ValueReaders) {
    EXPECT_EQ(parse_param_value(" 12 ").dump(), "12");
    EXPECT_EQ(parse_param_value(" true").dump(), "true");
    EXPECT_EQ(parse_param_value("\"q\"").dump(), "\"q\"");
    EXPECT_EQ(parse_param_value(" two words ").dump(), "\"two words\"");
    EXPECT_FALSE(parse_json_exact("{} x"));
    EXPECT_TRUE(parse_json_exact(" {}\r\n\t "));
    auto call = tool_call_from_value(Json::parse(R"({"name":"n","id":"","input":null,"arguments":{}})"));
    ASSERT_TRUE(call);
    EXPECT_EQ(call->id, "");
    EXPECT_TRUE(call->arguments.is_null());  // the first present member wins
}

}  // namespace
}  // namespace velkor::model
