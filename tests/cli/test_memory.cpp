// `memory` against the fake node: per sub-command the exact request and the
// printed answer, the metadata check that stops `grant` before anything is
// sent, the parser's refusals, and the error policy.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "command_case.hpp"

namespace velkor::test {
namespace {

// Apart from the last check, each row is one run. The sub-commands print their header before doing
// anything else that can fail, so the rows that end in an error still expect it.
TEST(Memory, EachSubCommandSendsItsParamsAndPrintsTheAnswer) {
    // Metadata has three cases: absent sends `{}`, ` null ` sends null, and an empty argument is
    // no JSON and stops the command with no request made. `--kind`, `--source` and `--mode` are
    // forwarded unchecked, for the node to judge. `Hits` and `Total` come from the `count` member
    // and not from the length of `records`: 7 with an empty list prints 7 and the warning, while
    // the fractional 3.0 prints 0. A record that is no object, like `"bare"`, still takes a number
    // but prints no fields. Text members print in escaped form with the quotes at both ends
    // trimmed.
    const CommandCase rows[] = {
        {.name = "grant: defaults, metadata {} when absent; members of the answer",
         .args = {"memory", "grant", "--agent-did", "A", "--text", "hello"},
         .method = "velkor_memoryGrant",
         .params = R"({"agent_did":"A","text":"hello","kind":"granted","source":"controller","metadata":{}})",
         .reply = json::parse(R"({"record_id":"r1","score":0.5,"tags":["a"],"none":null})"),
         .out = header("Grant Agent Memory") + success("Memory granted") + "\n" + field("record_id", "r1") +
                field("score", "0.5") + field("tags", R"(["a"])") + field("none", "null")},
        {.name = "grant: metadata null, kind and source as typed; a non-object answer",
         .args = {"memory", "grant", "--agent-did", "A", "--text", "", "--kind", "bogus", "--source", "anyone",
                  "--metadata", " null "},
         .method = "velkor_memoryGrant",
         .params = R"({"agent_did":"A","text":"","kind":"bogus","source":"anyone","metadata":null})",
         .reply = true,
         .out = header("Grant Agent Memory") + success("Memory granted") + "\n"},
        {.name = "grant: metadata as written, keys in order",
         .args = {"memory", "grant", "--agent-did", "A", "--text", "t", "--metadata", R"({"z":1,"a":"x"})"},
         .method = "velkor_memoryGrant",
         .params = R"({"agent_did":"A","text":"t","kind":"granted","source":"controller","metadata":{"z":1,"a":"x"}})",
         .reply = json::object(),
         .out = header("Grant Agent Memory") + success("Memory granted") + "\n"},
        {.name = "grant: metadata that is not JSON stops after the header",
         .args = {"memory", "grant", "--agent-did", "A", "--text", "t", "--metadata", ""},
         .out = header("Grant Agent Memory"),
         .status = 1,
         .err = "line 1 column"},
        {.name = "recall: defaults; records numbered; a string ending in a quote loses it",
         .args = {"memory", "recall", "--agent-did", "A", "--query", "tasks"},
         .method = "velkor_memoryRecall",
         .params = R"({"agent_did":"A","query":"tasks","k":10,"mode":"hybrid"})",
         .reply = json::parse(R"({"count":2,"records":[{"text":"say \"hi\"","o":{"k":"v"}},"bare"]})"),
         .out = header("Recall Agent Memory") + field("Hits", "2") + "\n" + "Memory #1\n" +
                field("text", "say \\\"hi\\") + field("o", R"({"k":"v"})") + "\n" + "Memory #2\n" + "\n"},
        {.name = "recall: an empty object",
         .args = {"memory", "recall", "--agent-did", "A", "--query", "q", "--k", "0", "--mode", "VECTOR"},
         .method = "velkor_memoryRecall",
         .params = R"({"agent_did":"A","query":"q","k":0,"mode":"VECTOR"})",
         .reply = json::object(),
         .out = header("Recall Agent Memory") + field("Hits", "0") + "\n" + warning("No memories matched.")},
        {.name = "archive",
         .args = {"memory", "archive", "--agent-did", "A", "--record-id", "not-a-uuid"},
         .method = "velkor_memoryArchive",
         .params = R"({"record_id":"not-a-uuid","agent_did":"A"})",
         .reply = json::parse(R"({"da_pointer":"p"})"),
         .out = header("Archive Agent Memory") + success("Memory archived (DA pointer attached)") + "\n" +
                field("da_pointer", "p")},
        {.name = "list: limit 50; a fractional count is 0; an empty records list",
         .args = {"memory", "list", "--agent-did", "A"},
         .method = "velkor_listMemoryRecords",
         .params = R"({"agent_did":"A","limit":50})",
         .reply = json::parse(R"({"count":3.0,"records":[]})"),
         .out = header("List Agent Memories") + field("Total", "0") + "\n" + warning("No memories on file.")},
        {.name = "list: a count with no records",
         .args = {"memory", "list", "--agent-did", "A", "--limit", "4294967295"},
         .method = "velkor_listMemoryRecords",
         .params = R"({"agent_did":"A","limit":4294967295})",
         .reply = json::parse(R"({"count":7,"records":[]})"),
         .out = header("List Agent Memories") + field("Total", "7") + "\n" + warning("No memories on file.")},
        {.name = "a node error",
         .args = {"memory", "archive", "--agent-did", "A", "--record-id", "R"},
         .method = "velkor_memoryArchive",
         .params = R"({"record_id":"R","agent_did":"A"})",
         .error = NodeError{-32000, "boom"},
         .out = header("Archive Agent Memory"),
         .status = 1,
         .err = "Error: RPC error [-32000]: boom\n"},
    };
    // The rows together cover both bounds of the unsigned 32-bit options: `--k 0` and `--limit
    // 4294967295` are sent as typed, with no clamping to a smaller range.
    for (const auto& row : rows) check(row);

    // Port 1 on the loopback address stands for a node that is not there, on the assumption that
    // nothing listens on it. No fake node is needed, as the connection itself is meant to fail.
    const RunResult r = run_velkor({"memory", "list", "--agent-did", "A", "--rpc", "http://127.0.0.1:1"});
    // Only the status is pinned, because the text of a connection error depends on the system; the
    // output is shown when the check fails.
    EXPECT_EQ(r.status, 1) << r;
}

TEST(Memory, ParserRefusals) {
    // The first three rows each leave out one required option. The others concern the numbers: a
    // negative limit is refused, `--k` has no short form `-k`, and 4294967296 is 2^32, one more
    // than an unsigned 32-bit value can hold. The largest value that fits, 4294967295, is accepted
    // for `--limit` in the test above, so the two tests pin the limit from both sides.
    const std::vector<UsageCase> rows = {
        {{"memory", "grant", "--agent-did", "A"}, "--text"},
        {{"memory", "recall", "--agent-did", "A"}, "--query"},
        {{"memory", "archive", "--agent-did", "A"}, "--record-id"},
        {{"memory", "list", "--agent-did", "A", "--limit", "-1"}, "--limit"},
        {{"memory", "recall", "--agent-did", "A", "--query", "q", "-k", "5"}, "-k"},
        {{"memory", "recall", "--agent-did", "A", "--query", "q", "--k", "4294967296"}, "4294967296"},
    };
    // Each pair holds the arguments and a fragment that the usage error must name, so the user
    // learns which option or value was refused.
    check_usage_errors(rows);
}

}  // namespace
}  // namespace velkor::test
