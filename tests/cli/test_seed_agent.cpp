// `seed-agent` against the fake node: per sub-command the header, the exact
// params object (optional keys absent, an empty object as {}), the answer as
// pretty JSON, a node error and a dead node after the header, and the
// parser's refusals.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "command_case.hpp"
#include "test_rpc_env.hpp"

namespace velkor::test {
namespace {

// Checks the `seed-agent` command from its arguments to its output. Rows of the first table go
// through check, pairing a command line with the RPC method, the params, the node's reply or
// error, and the expected output. One more run then targets an address that refuses connections,
// and a second table lists command lines that must end as usage errors. Expected outputs start
// from seed_header, which puts a title after a fixed prefix, so "Charter" gives "SeedAgent —
// Charter" as the text handed to header.
std::string seed_header(std::string_view what) { return header("SeedAgent \u2014 " + std::string(what)); }

TEST(SeedAgent, EachSubCommandSendsItsParamsAndPrintsTheAnswer) {
    // A few rows pin details that are easy to lose. The reply with "z" before "a" must print in
    // that order, not sorted. "+0" must arrive as the number 0 and not be taken for an absent
    // option. 18446744073709551615 is 2^64-1, which a detour through a double would round. The
    // amount "1.5" stays a string, while the negative clock value becomes a JSON number. In the
    // last two rows the header is already on standard output when the command fails with status 1.
    const CommandCase rows[] = {
        {.name = "earmark",
         .args = {"seed-agent", "earmark"},
         .method = "velkor_getTreasuryEarmark",
         .params = "{}",
         .reply = json::parse(R"({"z":"1","a":2})"),
         .out = seed_header("TreasuryEarmark") + "{\n  \"z\": \"1\",\n  \"a\": 2\n}\n"},
        {.name = "charter: the id as typed",
         .args = {"seed-agent", "charter", "--charter-id", "0xAB"},
         .method = "velkor_getSeedAgentCharter",
         .params = R"({"charter_id":"0xAB"})",
         .reply = json::object(),
         .out = seed_header("Charter") + "{}\n"},
        {.name = "charters",
         .args = {"seed-agent", "charters"},
         .method = "velkor_listSeedAgentCharters",
         .params = "{}",
         .reply = json::array(),
         .out = seed_header("Charters") + "[]\n"},
        {.name = "list: no filter",
         .args = {"seed-agent", "list"},
         .method = "velkor_listSeedAgents",
         .params = "{}",
         .reply = json::array(),
         .out = seed_header("Provisioned Records") + "[]\n"},
        {.name = "list: by charter",
         .args = {"seed-agent", "list", "--charter-id", "abc"},
         .method = "velkor_listSeedAgents",
         .params = R"({"charter_id":"abc"})",
         .reply = json::array({1}),
         .out = seed_header("Provisioned Records") + "[\n  1\n]\n"},
        {.name = "activity: no window",
         .args = {"seed-agent", "activity"},
         .method = "velkor_getNetworkActivity",
         .params = "{}",
         .reply = json::object(),
         .out = seed_header("Network Activity Baseline") + "{}\n"},
        {.name = "activity: a window of 0 is present; the largest fits",
         .args = {"seed-agent", "activity", "--window-blocks", "+0"},
         .method = "velkor_getNetworkActivity",
         .params = R"({"window_blocks":0})",
         .reply = json::object(),
         .out = seed_header("Network Activity Baseline") + "{}\n"},
        {.name = "activity: the largest window",
         .args = {"seed-agent", "activity", "--window-blocks", "18446744073709551615"},
         .method = "velkor_getNetworkActivity",
         .params = R"({"window_blocks":18446744073709551615})",
         .reply = json::object(),
         .out = seed_header("Network Activity Baseline") + "{}\n"},
        {.name = "refill: the amount as typed, no clock",
         .args = {"seed-agent", "refill", "--agent-did", "did:v:a", "--requested-wei", "1.5"},
         .method = "velkor_refillSeedAgent",
         .params = R"({"agent_did":"did:v:a","requested_wei":"1.5"})",
         .reply = json::parse(R"({"granted":"1"})"),
         .out = seed_header("Monthly Refill") + "{\n  \"granted\": \"1\"\n}\n"},
        {.name = "refill: a negative clock override",
         .args = {"seed-agent", "refill", "--now-ms=-5", "--agent-did", "d", "--requested-wei", "7"},
         .method = "velkor_refillSeedAgent",
         .params = R"({"agent_did":"d","requested_wei":"7","now_ms":-5})",
         .reply = json::object(),
         .out = seed_header("Monthly Refill") + "{}\n"},
        {.name = "a node error after the header",
         .args = {"seed-agent", "charters"},
         .method = "velkor_listSeedAgentCharters",
         .params = "{}",
         .error = NodeError{-32000, "boom"},
         .out = seed_header("Charters"),
         .status = 1,
         .err = "Error: RPC error [-32000]: boom\n"},
        {.name = "a null result is no answer",
         .args = {"seed-agent", "earmark"},
         .method = "velkor_getTreasuryEarmark",
         .params = "{}",
         .reply = nullptr,
         .out = seed_header("TreasuryEarmark"),
         .status = 1,
         .err = "Error: Empty RPC response\n"},
    };
    for (const auto& row : rows) check(row);

    // Kept in a variable because the same address goes into --rpc and into the expected report.
    const std::string dead = velkor::test::refused_url();
    const RunResult r = run_velkor({"seed-agent", "refill", "--agent-did", "d", "--requested-wei", "1", "--rpc", dead});
    EXPECT_EQ(r.status, 1) << r;
    // An exact match: the header is printed although the call fails, and nothing else may reach
    // standard output.
    EXPECT_EQ(r.out, seed_header("Monthly Refill"));
    // Only the beginning is compared, so whatever follows the report is left open.
    EXPECT_TRUE(starts_with(r.err, unreachable_report(dead))) << r;
}

TEST(SeedAgent, TheParserRefusesBadCommandLines) {
    // Each pair holds a command line and the text handed to check_usage_error. The long numbers
    // sit one past a limit: 18446744073709551616 is 2^64, too large for the unsigned window, and
    // 9223372036854775808 is 2^63, too large for the signed clock. The last row shows that options
    // belong to their sub-command: --charter-id is accepted by charter and list but not by
    // earmark.
    const std::pair<std::vector<std::string>, std::string> rows[] = {
        {{"seed-agent", "charter"}, "--charter-id"},
        {{"seed-agent", "activity", "--window-blocks", "18446744073709551616"}, "18446744073709551616"},
        {{"seed-agent", "activity", "--window-blocks=-1"}, "-1"},
        {{"seed-agent", "activity", "--window-blocks", "1.5"}, "1.5"},
        {{"seed-agent", "activity", "--window-blocks", "1e3"}, "1e3"},
        {{"seed-agent", "refill", "--agent-did", "d"}, "--requested-wei"},
        {{"seed-agent", "refill", "--agent-did", "d", "--requested-wei", "1", "--now-ms", "9223372036854775808"},
         "9223372036854775808"},
        {{"seed-agent", "earmark", "--charter-id", "x"}, "--charter-id"},
    };
    for (const auto& [args, holds] : rows) {
        // The last word tells the rows apart in a failure message. back() needs a non-empty list,
        // so a row must hold at least one word.
        SCOPED_TRACE(args.back());
        check_usage_error(args, holds);
    }
}

}  // namespace
}  // namespace velkor::test
