// What the spinner leaves on the terminal when its call fails: commands that
// report the failure on one line take the spinner off first, so the error
// line follows the header; the others leave its last frame above the error.
// Driven through a terminal against a node that refuses every method.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "command_case.hpp"
#include "support/pty_driver.hpp"
#include "support/screen.hpp"

namespace velkor::test {
namespace {

TEST(SpinnerOnAFailedCall, ClearedBeforeAFailureLineElseLeft) {
    struct Row {
        std::vector<std::string> args;  // without --rpc
        std::string spinner;
        bool cleared;
    };
    const Row rows[] = {
        {{"skill", "list"}, "Fetching skills...", true},
        {{"skill", "register", "--name", "n", "--description", "d", "--capabilities", "", "--creator-did", "c"},
         "Registering skill...",
         true},
        {{"skill", "search", "q"}, "Searching for \"q\"...", true},
        {{"skill", "use", "s1"}, "Invoking skill s1...", true},
        {{"skill", "get", "s1"}, "Fetching skill...", true},
        {{"tool", "list"}, "Fetching tools...", true},
        {{"tool", "register", "--name", "n", "--description", "d", "--endpoint", "e"}, "Registering tool...", true},
        {{"tool", "search", "q"}, "Searching for \"q\"...", true},
        {{"tool", "use", "t1"}, "Invoking tool t1...", true},
        {{"tool", "get", "t1"}, "Fetching tool...", true},
        {{"task", "list"}, "Fetching tasks...", true},
        {{"task", "post", "--title", "t", "--description", "d", "--max-price", "1", "--input", "i"},
         "Posting task to marketplace...",
         true},
        {{"task", "get", "t1"}, "Fetching task...", true},
        {{"task", "cancel", "t1"}, "Cancelling task...", true},
        {{"task", "quote", "t1", "--price", "1", "--model-id", "m"}, "Submitting quote...", true},
        {{"task", "assign", "t1", "--provider", "p"}, "Assigning task...", true},
        {{"task", "complete", "t1", "--output", "o"}, "Submitting task output...", true},
        {{"marketplace", "list"}, "Fetching agent templates...", true},
        {{"marketplace", "get", "T1"}, "Fetching template...", true},
        {{"marketplace", "search", "q"}, "Searching for \"q\"...", true},
        {{"marketplace", "register", "--name", "N", "--creator", "0xab", "--description", "D", "--system-prompt", "S"},
         "Registering template...",
         true},
        {{"marketplace", "run", "--agent-id", "A"}, "Invoking agent...", true},
        // Listing the node's wallets: a failure used to read as no wallets,
        // so the spinner goes whatever the outcome.
        {{"wallet", "list"}, "Loading wallets...", true},
        {{"wallet", "balance"}, "Fetching balances...", true},
        // The failure is passed on as it is: the last frame stays.
        {{"skill", "usage", "s1"}, "Fetching usage...", false},
        {{"skill", "update", "s1"}, "Updating...", false},
        {{"tool", "prune"}, "Running tool reconcile on node...", false},
        {{"task", "update", "t1"}, "Updating...", false},
        {{"task", "prune"}, "Running task reconcile on node...", false},
        {{"marketplace", "download", "T9"}, "Downloading...", false},
        {{"marketplace", "update", "T"}, "Updating...", false},
        {{"inference", "stream", "m1", "hi"}, "Streaming...", false},
    };
    FakeNode node;  // every method: -32601 "Method not found"
    for (const Row& row : rows) {
        SCOPED_TRACE(row.args.at(0) + " " + row.args.at(1));
        TempHome home;
        std::vector<std::string> argv{VELKOR_BINARY};
        argv.insert(argv.end(), row.args.begin(), row.args.end());
        argv.insert(argv.end(), {"--rpc", node.url()});
        PtySession s(argv, make_env({{"VELKOR_NO_BANNER", "1"}}, &home), {}, 120, 40);
        const RunResult r = s.wait();
        EXPECT_EQ(r.status, 1) << r;
        Screen screen(40, 120);
        screen.feed(r.out);
        const std::vector<std::string> shown = screen.rows();
        const auto error = std::find_if(shown.begin(), shown.end(),
                                        [](const std::string& line) { return line.starts_with("Error: "); });
        ASSERT_NE(error, shown.end()) << screen.dump();
        ASSERT_NE(error, shown.begin()) << screen.dump();
        if (row.cleared) {
            for (const auto& line : shown) EXPECT_EQ(line.find(row.spinner), std::string::npos) << screen.dump();
        } else {
            EXPECT_EQ(*(error - 1), "\u280f " + row.spinner) << screen.dump();
        }
    }
}

}  // namespace
}  // namespace velkor::test
