// `task` against the fake node: per sub-command the exact request and the
// printed answer, the amount conversion that stops a command before
// anything is sent, the parser's refusals, and the error policy: every
// failed call ends with status 1.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "command_case.hpp"

namespace velkor::test {
namespace {

// Runs `velkor task` command lines from two tables and compares what they send and print with
// values written out in full. A row of the first test gives the arguments, the method and params
// expected at the node, and a reply or an error for the node to answer with; `check` takes the row
// from there. A row without a method stands for a command that stops by itself before a request.
// After the table, one command is run by hand against an address where no node answers. The second
// test covers command lines that the argument parser turns down. `kBoom` is the shared node error,
// and its code and text reappear in the expected reports as "RPC error [-32000]: boom".
const NodeError kBoom{-32000, "boom"};

// The header goes out before the amount is converted and before the call, so the refused and
// failed rows still expect it in `.out`. The blank line after it belongs to the answer: `get`
// expects header plus "\n" on success but the bare header on failure. `update` and the text form
// of `prune` have no blank line at all. With `--format json`, `prune` moves its header to standard
// error, which leaves standard output as plain JSON.
TEST(Task, EachSubCommandSendsItsParamsAndPrintsTheAnswer) {
    // Designated initializers must follow the order in which `CommandCase` declares its members,
    // so keep that order in new rows. Prices are scaled by 10^18 and sent as text: "1.5" becomes
    // "1500000000000000000". In `list`, the 19-character id is cut to 16 plus "...", yet "short"
    // gets the dots too. A numeric `max_price` of 5 prints as "?", and the null element still
    // counts towards the total of 3. `cancel` prints the id typed, t1, not the "other" of the
    // reply. Params are a one-element array except for `prune`, which sends null or a bare object.
    const CommandCase rows[] = {
        {.name = "list: limit alone; ids cut to 16 characters; fallbacks",
         .args = {"task", "list"},
         .method = "velkor_listTasks",
         .params = R"([{"limit":20}])",
         .reply = json::parse(R"([{"task_id":"0123456789abcdefXYZ","title":"T","task_type":"inference",)"
                              R"("status":"open","max_price":"1500"},{"task_id":"short","max_price":5},null])"),
         .out = header("Task Marketplace") + "\n" + field("Total Tasks", "3") + "\n" +
                field("ID", "0123456789abcdef...") + field("Title", "T") + field("Type", "inference") +
                field("Status", "open") + field("Max Price", "1500 wei") + "\n" + field("ID", "short...") +
                field("Title", "Untitled") + field("Type", "?") + field("Status", "unknown") +
                field("Max Price", "? wei") + "\n" + field("ID", "?...") + field("Title", "Untitled") +
                field("Type", "?") + field("Status", "unknown") + field("Max Price", "? wei") + "\n"},
        {.name = "list: filters in order; an object answer is an empty list",
         .args = {"task", "list", "--task-type", "code", "--status", "open", "--limit", "0"},
         .method = "velkor_listTasks",
         .params = R"([{"limit":0,"status":"open","task_type":"code"}])",
         .reply = json::object(),
         .out = header("Task Marketplace") + "\n" + field("Total Tasks", "0") + "\n" + info("No tasks found")},
        {.name = "post: the maximum price in wei",
         .args = {"task", "post", "--title", "", "--description", "d", "--max-price", "1.5", "--input", "i"},
         .method = "velkor_postTask",
         .params = R"([{"title":"","description":"d","task_type":"inference","max_price":"1500000000000000000",)"
                   R"("input":"i"}])",
         .reply = json::parse(R"({"task_id":"t1","status":7})"),
         .out = header("Post Task") + "\n" + success("Task posted successfully!") + field("Task ID", "t1")},
        {.name = "post: scientific notation is refused before anything is sent",
         .args = {"task", "post", "--title", "t", "--description", "d", "--max-price", "1e5", "--input", "i"},
         .out = header("Post Task"),
         .status = 1,
         .err = "Error: scientific notation not supported: 1e5 (use plain decimal)\n"},
        {.name = "get: every member shown",
         .args = {"task", "get", "t1"},
         .method = "velkor_getTask",
         .params = R"([{"task_id":"t1"}])",
         .reply = json::parse(R"({"title":"T","n":3,"l":[1,"a"]})"),
         .out = header("Task Details") + "\n" + field("title", "T") + field("n", "3") + field("l", R"([1,"a"])")},
        {.name = "a failed get ends with status 1",
         .args = {"task", "get", "t1"},
         .method = "velkor_getTask",
         .params = R"([{"task_id":"t1"}])",
         .error = kBoom,
         .out = header("Task Details"),
         .status = 1,
         .err = "Error: Task not found: RPC error [-32000]: boom\n"},
        {.name = "cancel: the id given",
         .args = {"task", "cancel", "t1"},
         .method = "velkor_cancelTask",
         .params = R"([{"task_id":"t1"}])",
         .reply = json::parse(R"({"task_id":"other"})"),
         .out = header("Cancel Task") + "\n" + success("Task t1 cancelled")},
        {.name = "quote: price read with its plus sign; the default estimate",
         .args = {"task", "quote", "t1", "--price", "+42", "--model-id", "m"},
         .method = "velkor_quoteTask",
         .params = R"([{"task_id":"t1","price":42,"model_id":"m","estimated_duration_secs":60}])",
         .reply = json::parse(R"({"task_id":"t1"})"),
         .out = header("Submit Quote") + "\n" + success("Quote submitted!") + field("Task ID", "t1") +
                field("Price", "42 VLKR-units") + field("Model", "m")},
        {.name = "quote: a price beyond 64 bits is refused before anything is sent",
         .args = {"task", "quote", "t1", "--price", "18446744073709551616", "--model-id", "m"},
         .out = header("Submit Quote"),
         .status = 1,
         .err = "Error: --price 18446744073709551616 is too large"},
        {.name = "assign",
         .args = {"task", "assign", "t1", "--provider", "0xp"},
         .method = "velkor_assignTask",
         .params = R"([{"task_id":"t1","provider":"0xp"}])",
         .reply = json::parse(R"({"status":"assigned"})"),
         .out = header("Assign Task") + "\n" + success("Task assigned!") + field("Task ID", "t1") +
                field("Provider", "0xp") + field("Status", "assigned")},
        {.name = "complete: the settlement id when the node gives one",
         .args = {"task", "complete", "--output", "o", "t1"},
         .method = "velkor_completeTask",
         .params = R"([{"task_id":"t1","output":"o"}])",
         .reply = json::parse(R"({"status":"completed","settlement_id":"s1"})"),
         .out = header("Complete Task") + "\n" + success("Task completed!") + field("Task ID", "t1") +
                field("Status", "completed") + field("Settlement ID", "s1")},
        {.name = "a failed complete",
         .args = {"task", "complete", "t1", "--output", "o"},
         .method = "velkor_completeTask",
         .params = R"([{"task_id":"t1","output":"o"}])",
         .error = kBoom,
         .out = header("Complete Task"),
         .status = 1,
         .err = "Error: Failed to complete task: RPC error [-32000]: boom\n"},
        {.name = "update: only what was given, the price in wei",
         .args = {"task", "update", "t1", "--max-price", "2", "--status", "open"},
         .method = "velkor_updateTask",
         .params = R"([{"task_id":"t1","status":"open","max_price":"2000000000000000000"}])",
         .reply = json::object(),
         .out = header("Update Task") + success("Task updated!") + field("Task ID", "t1")},
        {.name = "update: a failure",
         .args = {"task", "update", "t1"},
         .method = "velkor_updateTask",
         .params = R"([{"task_id":"t1"}])",
         .error = kBoom,
         .out = header("Update Task"),
         .status = 1,
         .err = "Error: RPC error [-32000]: boom\n"},
        {.name = "prune: null params; a missing count is 0; JSON in capitals is text",
         .args = {"task", "prune", "--format", "JSON"},
         .method = "velkor_pruneTaskRegistry",
         .params = "null",
         .reply = json::parse(R"({"expired":3})"),
         .out = header("Reconciling Task Registry") + success("Task reconcile complete: 3 expired, 0 purged")},
        {.name = "prune: the age as an object, not in an array; json",
         .args = {"task", "prune", "--purge-after-secs", "90", "--format", "json"},
         .method = "velkor_pruneTaskRegistry",
         .params = R"({"purge_after_secs":90})",
         .reply = json::parse(R"({"expired":0,"purged":1})"),
         .out = "{\n  \"expired\": 0,\n  \"purged\": 1\n}\n",
         .err = header("Reconciling Task Registry")},
    };
    for (const auto& row : rows) check(row);

    // Nothing is expected to listen on port 1 of the loopback address, so the call fails in the
    // connection itself and not through an error answer from a node. A listener on that port would
    // change what this part tests.
    const RunResult r = run_velkor({"task", "list", "--rpc", "http://127.0.0.1:1"});
    EXPECT_EQ(r.status, 1) << r;
    // Only the command's own prefix is matched, since the rest of the message describes the
    // connection failure and is left open here.
    EXPECT_NE(r.err.find("Error: Failed to list tasks: "), std::string::npos) << r;
}

TEST(Task, ParserRefusals) {
    // Each row pairs a command line with the text that identifies its problem: an absent option or
    // positional argument, or the value that was not accepted. 4294967296 is 2^32, one more than a
    // 32-bit limit can hold, and 18446744073709551616 is 2^64, one more than fits in 64 bits. The
    // parser refuses a `--price` of 1.5, but a `--price` of 2^64 gets past it and is refused by
    // the command after its header, which is why that case sits in the first test.
    const std::vector<UsageCase> rows = {
        {{"task", "post", "--title", "t", "--description", "d", "--max-price", "1"}, "--input"},
        {{"task", "assign", "t1"}, "--provider"},
        {{"task", "quote", "t1", "--price", "1.5", "--model-id", "m"}, "1.5"},
        {{"task", "list", "--limit", "4294967296"}, "4294967296"},
        {{"task", "prune", "--purge-after-secs", "18446744073709551616"}, "18446744073709551616"},
        {{"task", "get"}, "TASK_ID"},
    };
    check_usage_errors(rows);
}

}  // namespace
}  // namespace velkor::test
