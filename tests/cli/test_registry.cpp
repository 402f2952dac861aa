// `skill` and `tool` against the fake node: per sub-command the exact
// request and the printed answer, the JSON checks of `use` that stop a
// command before anything is sent, the parser's refusals, and the error
// policy: every failed call ends with status 1.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "command_case.hpp"

namespace velkor::test {
namespace {

// Each failing row replies with this error, so the expected texts differ only in the prefix that
// the sub-command puts before "RPC error [-32000]: boom".
const NodeError kBoom{-32000, "boom"};

// A row holds the command line, the one request it should cause, the node's reply or error, and
// the expected output. In the failing rows the header is still expected in .out, but without the
// blank line that follows it on success: the header is printed before the call and the blank line
// only once an answer is there.
TEST(SkillTool, ListAndSearchShowEachEntryWithItsFallbacks) {
    // The expected output has 80 of these 100 letters, which pins the cut of long descriptions and
    // shows that no ellipsis is added.
    const std::string hundred(100, 'd');
    std::string accented;  // 80 two-byte characters: shown whole
    // The text is 160 bytes long but exactly 80 characters. A limit counted in bytes would cut it
    // to 40 letters, so this row fails if the cut stops counting characters.
    for (int i = 0; i < 80; ++i) accented += "\u00e9";
    // Three entries, from complete to useless. In s1 the number among the capabilities is skipped,
    // giving "a, b". In s2 the missing name falls back to the id, and both the empty capability
    // list and the digest that is not a string drop their lines. The bare 7 is not an object, yet
    // it still counts in the total of 3 and is shown with fallbacks only.
    const json skills = json::parse(R"([{"skill_id":"s1","name":"Sum","category":"math","status":"active",)"
                                    R"("description":")" + hundred + R"(","required_capabilities":["a",1,"b"],)"
                                    R"("bundle":{"sha256":"ab"}},)"
                                    R"({"skill_id":"s2","description":")" + accented + R"(",)"
                                    R"("required_capabilities":[],"bundle":{"sha256":3}},7])");
    // These are the lines for the entry 7. "Unnamed" appears only here because there is no id to
    // use as the name.
    const std::string fallbacks = field("ID", "?") + field("Name", "Unnamed") + field("Category", "?") +
                                  field("Status", "unknown") + field("Description", "No description");
    // The limit is sent even when not given: 20 for a list, 10 for a search. Other filters appear
    // only when typed, and an empty category or a limit of 0 counts as typed. The keys have a
    // fixed order whatever the order of the options, and --all is sent as active_only false. A
    // reply that is an empty object reads as an empty list. Tools without a transport show "mcp",
    // and search results leave out the category even when the node sends one.
    const CommandCase rows[] = {
        {.name = "skill list: limit alone by default; entries with their lines",
         .args = {"skill", "list"},
         .method = "velkor_listSkills",
         .params = R"([{"limit":20}])",
         .reply = skills,
         .out = header("Skill Registry") + "\n" + field("Total Skills", "3") + "\n" + field("ID", "s1") +
                field("Name", "Sum") + field("Category", "math") + field("Status", "active") +
                field("Description", std::string(80, 'd')) + field("Capabilities", "a, b") +
                field("Bundle SHA-256", "ab") + "\n" + field("ID", "s2") + field("Name", "s2") +
                field("Category", "?") + field("Status", "unknown") + field("Description", accented) + "\n" +
                fallbacks + "\n"},
        {.name = "skill list: filters in order, the two switches",
         .args = {"skill", "list", "--all", "--bundled-only", "--category", "", "--limit", "0"},
         .method = "velkor_listSkills",
         .params = R"([{"limit":0,"category":"","bundled_only":true,"active_only":false}])",
         .reply = json::object(),
         .out = header("Skill Registry") + "\n" + field("Total Skills", "0") + "\n" + info("No skills found")},
        {.name = "tool list: the transport filter; tool lines",
         .args = {"tool", "list", "--transport", "api", "--limit", "5"},
         .method = "velkor_listTools",
         .params = R"([{"limit":5,"transport":"api"}])",
         .reply = json::parse(R"([{"tool_id":"t1","capabilities":["x"]}])"),
         .out = header("Tool Registry") + "\n" + field("Total Tools", "1") + "\n" + field("ID", "t1") +
                field("Name", "t1") + field("Transport", "mcp") + field("Category", "?") + field("Status", "unknown") +
                field("Endpoint", "(no endpoint)") + field("Description", "No description") +
                field("Capabilities", "x") + "\n"},
        {.name = "tool list: empty",
         .args = {"tool", "list"},
         .method = "velkor_listTools",
         .params = R"([{"limit":20}])",
         .reply = json::array(),
         .out = header("Tool Registry") + "\n" + field("Total Tools", "0") + "\n" + info("No tools found")},
        {.name = "skill search: empty answer",
         .args = {"skill", "search", "a b", "--limit", "5"},
         .method = "velkor_searchSkills",
         .params = R"([{"query":"a b","limit":5}])",
         .reply = json::array(),
         .out = header("Search Skills") + "\n" + field("Results", "0") + "\n" + info("No skills found for \"a b\"")},
        {.name = "tool search: the positional after the options; search lines",
         .args = {"tool", "search", "--limit", "3", "web"},
         .method = "velkor_searchTools",
         .params = R"([{"query":"web","limit":3}])",
         .reply = json::parse(R"([{"tool_id":"t","name":"W","endpoint":"http://e","category":"c"}])"),
         .out = header("Search Tools") + "\n" + field("Results", "1") + "\n" + field("ID", "t") + field("Name", "W") +
                field("Transport", "mcp") + field("Status", "unknown") + field("Endpoint", "http://e") +
                field("Description", "No description") + "\n"},
        {.name = "a failed list is an error with its prefix and status 1",
         .args = {"skill", "list"},
         .method = "velkor_listSkills",
         .params = R"([{"limit":20}])",
         .error = kBoom,
         .out = header("Skill Registry"),
         .status = 1,
         .err = "Error: Failed to list skills: RPC error [-32000]: boom\n"},
        {.name = "a failed search",
         .args = {"tool", "search", "q"},
         .method = "velkor_searchTools",
         .params = R"([{"query":"q","limit":10}])",
         .error = kBoom,
         .out = header("Search Tools"),
         .status = 1,
         .err = "Error: Search failed: RPC error [-32000]: boom\n"},
    };
    for (const auto& row : rows) check(row);
}

// Register fills in defaults (category "general", version "1.0.0", and transport "mcp" for tools),
// while update sends the id and only the options that were typed, so that untouched fields are not
// overwritten by defaults. An empty description or a bundle size of 0 is still typed and therefore
// sent. A failed update has no prefix of its own before the RPC error.
TEST(SkillTool, RegisterUpdateSendWhatWasGiven) {
    // Capabilities are split at commas and trimmed but empty pieces stay: " nlp , code,," gives
    // "nlp", "code", "" and "". An empty text gives one empty name, whereas a tool without the
    // option sends an empty list. In the bundle, " ABcd " becomes "abcd" and "+42" becomes the
    // number 42, but the price stays the string "5". After success, the id and status come from
    // the reply and are left out if it has none, as with the reply true; the name is the one
    // typed, not the "other" sent back.
    const CommandCase rows[] = {
        {.name = "skill register: trimmed capabilities with empty pieces kept; the bundle normalised",
         .args = {"skill", "register", "--name", "n", "--description", "d", "--capabilities", " nlp , code,,", "--creator-did",
                  "did:x", "--bundle-uri", "velkor://blob/ab", "--bundle-sha256", " ABcd ", "--bundle-size", "+42",
                  "--price-per-call", "5"},
         .method = "velkor_registerSkill",
         .params = R"([{"name":"n","description":"d","required_capabilities":["nlp","code","",""],)"
                   R"("category":"general","version":"1.0.0","creator_did":"did:x","price_per_call":"5",)"
                   R"("bundle":{"uri":"velkor://blob/ab","sha256":"abcd","size_bytes":42}}])",
         .reply = json::parse(R"({"skill_id":"s9","status":"active","name":"other"})"),
         .out = header("Register Skill") + "\n" + success("Skill registered successfully!") + field("Skill ID", "s9") +
                field("Status", "active") + field("Name", "n") + field("Version", "1.0.0") +
                field("Category", "general")},
        {.name = "skill register: an empty capability text is one empty name",
         .args = {"skill", "register", "--name", "n", "--description", "d", "--capabilities", "", "--creator-did", "c"},
         .method = "velkor_registerSkill",
         .params = R"([{"name":"n","description":"d","required_capabilities":[""],)"
                   R"("category":"general","version":"1.0.0","creator_did":"c"}])",
         .reply = true,
         .out = header("Register Skill") + "\n" + success("Skill registered successfully!") + field("Name", "n") +
                field("Version", "1.0.0") + field("Category", "general")},
        {.name = "tool register: no capabilities is an empty list; no creator key",
         .args = {"tool", "register", "--name", "n", "--description", "d", "--endpoint", "http://e"},
         .method = "velkor_registerTool",
         .params = R"([{"name":"n","description":"d","endpoint":"http://e","transport":"mcp","capabilities":[],)"
                   R"("category":"general","version":"1.0.0"}])",
         .reply = json::parse(R"({"tool_id":"t9"})"),
         .out = header("Register Tool") + "\n" + success("Tool registered successfully!") + field("Tool ID", "t9") +
                field("Name", "n") + field("Transport", "mcp") + field("Endpoint", "http://e") +
                field("Version", "1.0.0") + field("Category", "general")},
        {.name = "a failed register",
         .args = {"tool", "register", "--name", "n", "--description", "d", "--endpoint", "e", "--capabilities", "a, b",
                  "--creator-did", "c"},
         .method = "velkor_registerTool",
         .params = R"([{"name":"n","description":"d","endpoint":"e","transport":"mcp","capabilities":["a","b"],)"
                   R"("category":"general","version":"1.0.0","creator_did":"c"}])",
         .error = kBoom,
         .out = header("Register Tool"),
         .status = 1,
         .err = "Error: Failed to register tool: RPC error [-32000]: boom\n"},
        {.name = "skill update: only what was given, the bundle last",
         .args = {"skill", "update", "s1", "--status", "archived", "--bundle-uri", "u", "--bundle-sha256", "FF",
                  "--bundle-size", "0", "--description", ""},
         .method = "velkor_updateSkill",
         .params = R"([{"skill_id":"s1","description":"","status":"archived",)"
                   R"("bundle":{"uri":"u","sha256":"ff","size_bytes":0}}])",
         .reply = json::object(),
         .out = header("Update Skill") + success("Skill updated!")},
        {.name = "tool update: id alone",
         .args = {"tool", "update", "t1"},
         .method = "velkor_updateTool",
         .params = R"([{"tool_id":"t1"}])",
         .reply = json::object(),
         .out = header("Update Tool") + success("Tool updated!")},
        {.name = "a failed update",
         .args = {"tool", "update", "t1", "--version", "2"},
         .method = "velkor_updateTool",
         .params = R"([{"tool_id":"t1","version":"2"}])",
         .error = kBoom,
         .out = header("Update Tool"),
         .status = 1,
         .err = "Error: RPC error [-32000]: boom\n"},
    };
    for (const auto& row : rows) check(row);
}

// For use, the input is parsed after the header is printed and before any request, so the two rows
// with bad JSON name no method. Any JSON value is accepted, so " 42 " is sent as a number. A
// string output is printed as it is, and an object is indented. Without an output member the
// reply's members are listed: strings lose their outer quotes but keep escapes, and arrays stay
// JSON. Get instead joins arrays and skips items that are not strings, so ["a",2,"b"] shows as "a,
// b".
TEST(SkillTool, UseGetUsagePrune) {
    // For usage, the success rate is a fraction times 100 with one decimal: 0.953 gives 95.3%. A
    // count or latency must be a non-negative integer; otherwise the count is 0 and the latency
    // N/A, as for 12.5. For prune, the params are null or a bare object, not wrapped in an array,
    // and an age of 0 still makes the object. Only lower-case json selects JSON output; the header
    // then moves to the error stream so that standard output holds nothing but the reply.
    const CommandCase rows[] = {
        {.name = "skill use: default input {}, pins when given; a string output verbatim",
         .args = {"skill", "use", "s1", "--expected-sha256", "ab"},
         .method = "velkor_useSkill",
         .params = R"([{"skill_id":"s1","input":{},"expected_sha256":"ab"}])",
         .reply = json::parse(R"({"output":"line1\nline2"})"),
         .out = header("Use Skill") + "\n" + success("Skill invoked successfully!") + "\nline1\nline2\n\n"},
        {.name = "skill use: a number input; an object output as pretty JSON",
         .args = {"skill", "use", "s1", "--input", " 42 "},
         .method = "velkor_useSkill",
         .params = R"([{"skill_id":"s1","input":42}])",
         .reply = json::parse(R"({"output":{"a":1}})"),
         .out = header("Use Skill") + "\n" + success("Skill invoked successfully!") + "\n{\n  \"a\": 1\n}\n\n"},
        {.name = "tool use: an array params; a reply without output shows its members",
         .args = {"tool", "use", "t1", "--params", "[1]", "--tool-name", "web_search"},
         .method = "velkor_useTool",
         .params = R"([{"tool_id":"t1","params":[1],"tool_name":"web_search"}])",
         .reply = json::parse(R"({"s":"x\"y","n":1.5,"l":["a"]})"),
         .out = header("Use Tool") + "\n" + success("Tool invoked successfully!") + "\n" + field("s", "x\\\"y") +
                field("n", "1.5") + field("l", "[\"a\"]") + "\n"},
        {.name = "skill use: input that is not JSON stops before anything is sent",
         .args = {"skill", "use", "s1", "--input", "{\"a\":"},
         .out = header("Use Skill"),
         .status = 1,
         .err = "Error: --input is not valid JSON: "},
        {.name = "tool use: params that are not JSON stop too, never an empty object sent",
         .args = {"tool", "use", "t1", "--params", "not json"},
         .out = header("Use Tool"),
         .status = 1,
         .err = "Error: --params is not valid JSON: "},
        {.name = "a failed use",
         .args = {"skill", "use", "s1"},
         .method = "velkor_useSkill",
         .params = R"([{"skill_id":"s1","input":{}}])",
         .error = kBoom,
         .out = header("Use Skill"),
         .status = 1,
         .err = "Error: Failed to invoke skill: RPC error [-32000]: boom\n"},
        {.name = "get: strings unquoted, arrays joined, objects compact",
         .args = {"tool", "get", "t1"},
         .method = "velkor_getTool",
         .params = R"([{"tool_id":"t1"}])",
         .reply = json::parse(R"({"name":"W","caps":["a",2,"b"],"meta":{"k":"v"},"none":null})"),
         .out = header("Tool Details") + "\n" + field("name", "W") + field("caps", "a, b") +
                field("meta", R"({"k":"v"})") + field("none", "null")},
        {.name = "a failed get",
         .args = {"skill", "get", "s1"},
         .method = "velkor_getSkill",
         .params = R"([{"skill_id":"s1"}])",
         .error = kBoom,
         .out = header("Skill Details"),
         .status = 1,
         .err = "Error: Skill not found: RPC error [-32000]: boom\n"},
        {.name = "usage: rate to one decimal, a fractional latency N/A",
         .args = {"skill", "usage", "s1"},
         .method = "velkor_getSkillUsage",
         .params = R"([{"skill_id":"s1"}])",
         .reply = json::parse(R"({"total_invocations":9,"success_rate":1,"avg_latency_ms":12.5})"),
         .out = header("Skill Usage") + field("Skill ID", "s1") + field("Total Invocations", "9") +
                field("Success Rate", "100.0%") + field("Avg Latency", "N/A")},
        {.name = "usage: an empty object",
         .args = {"tool", "usage", "t1"},
         .method = "velkor_getToolUsage",
         .params = R"([{"tool_id":"t1"}])",
         .reply = json::parse(R"({"success_rate":0.953,"avg_latency_ms":120})"),
         .out = header("Tool Usage") + field("Tool ID", "t1") + field("Total Invocations", "0") +
                field("Success Rate", "95.3%") + field("Avg Latency", "120ms")},
        {.name = "usage: integers beyond 64 bits are numbers, counts keep every digit",
         .args = {"skill", "usage", "s1"},
         .method = "velkor_getSkillUsage",
         .params = R"([{"skill_id":"s1"}])",
         .reply_text = R"({"total_invocations":18446744073709551616,"success_rate":123456789012345678901234567890,)"
                       R"("avg_latency_ms":123456789012345678901234567890})",
         .out = header("Skill Usage") + field("Skill ID", "s1") + field("Total Invocations", "18446744073709551616") +
                field("Success Rate", "12345678901234566802609541218304.0%") +
                field("Avg Latency", "123456789012345678901234567890ms")},
        {.name = "usage: negative integers beyond 64 bits are no counts",
         .args = {"tool", "usage", "t1"},
         .method = "velkor_getToolUsage",
         .params = R"([{"tool_id":"t1"}])",
         .reply_text = R"({"total_invocations":-18446744073709551617,"success_rate":-18446744073709551617,)"
                       R"("avg_latency_ms":-18446744073709551617})",
         .out = header("Tool Usage") + field("Tool ID", "t1") + field("Total Invocations", "0") +
                field("Success Rate", "-1844674407370955161600.0%") + field("Avg Latency", "N/A")},
        {.name = "prune: params null without an age; JSON in capitals is text",
         .args = {"skill", "prune", "--format", "JSON"},
         .method = "velkor_pruneSkillRegistry",
         .params = "null",
         .reply = json::object(),
         .out = header("Reconciling Skill Registry") + success("Skill reconcile complete: 0 stale skill(s) purged")},
        {.name = "prune: an age of 0 is an object; json prints the reply",
         .args = {"tool", "prune", "--purge-after-secs", "0", "--format", "json"},
         .method = "velkor_pruneToolRegistry",
         .params = R"({"purge_after_secs":0})",
         .reply = json::parse(R"({"purged":3})"),
         .out = "{\n  \"purged\": 3\n}\n",
         .err = header("Reconciling Tool Registry")},
        {.name = "prune: the purged count",
         .args = {"tool", "prune"},
         .method = "velkor_pruneToolRegistry",
         .params = "null",
         .reply = json::parse(R"({"purged":3})"),
         .out = header("Reconciling Tool Registry") + success("Tool reconcile complete: 3 stale tool(s) purged")},
    };
    // The rows with integers beyond 64 bits use .reply_text because parsing them into a json value
    // here would turn them into doubles and lose digits before the command saw them. The count and
    // latency keep every digit, but the rate is computed as a double, hence
    // 12345678901234566802609541218304.0%.
    for (const auto& row : rows) check(row);

    // A node that does not answer: every sub-command ends with status 1.
    for (const auto& args : std::vector<std::vector<std::string>>{{"skill", "list"}, {"tool", "usage", "t"}}) {
        std::vector<std::string> full = args;
        // The command is pointed at port 1 of the local machine, where nothing is expected to
        // listen, so the connection itself fails instead of the node replying with an error.
        full.insert(full.end(), {"--rpc", "http://127.0.0.1:1"});
        const RunResult r = run_velkor(full);
        // Only the status is compared, since the wording of a connection failure can depend on the
        // system; the whole result is printed if the check fails.
        EXPECT_EQ(r.status, 1) << r;
    }
}

// Each row pairs a command line with the text that identifies the problem: the option or argument
// that is missing, or the word that was refused.
TEST(SkillTool, ParserRefusals) {
    // A bundle URI needs its digest as well. A skill needs a creator, while a tool registers
    // without one. The transport is case-sensitive and "MCP" is refused, unlike prune's --format,
    // where "JSON" simply means text. Updating a tool offers no --category, a bundle size must be
    // whole, and 4294967296 is one more than an unsigned 32-bit limit can hold.
    const std::vector<UsageCase> rows = {
        {{"skill", "register", "--name", "n", "--description", "d", "--capabilities", "c", "--creator-did", "x",
          "--bundle-uri", "velkor://blob/ab"},
         "--bundle-sha256"},
        {{"skill", "register", "--name", "n", "--description", "d", "--capabilities", "c"}, "--creator-did"},
        {{"tool", "register", "--name", "n", "--description", "d", "--transport", "api"}, "--endpoint"},
        {{"tool", "list", "--transport", "MCP"}, "MCP"},
        {{"tool", "update", "t1", "--category", "x"}, "--category"},
        {{"skill", "update", "s1", "--bundle-size", "1.5"}, "1.5"},
        {{"skill", "search"}, "QUERY"},
        {{"skill", "list", "--limit", "4294967296"}, "4294967296"},
    };
    check_usage_errors(rows);
}

}  // namespace
}  // namespace velkor::test
