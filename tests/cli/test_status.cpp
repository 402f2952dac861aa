// `status`: the gauge, the readout of a snapshot, the snapshot's requests,
// the JSON forms and a --watch round.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/commands/status/status.hpp"
#include "cli/json.hpp"
#include "cli/output.hpp"
#include "command_case.hpp"
#include "support/fake_node.hpp"
#include "support/run_velkor.hpp"
#include "test_rpc_env.hpp"

namespace velkor::cli::status {
namespace {

using velkor::test::FakeNode;
using velkor::test::json;
using velkor::test::run_process;
using velkor::test::run_velkor;

// Needed because the gauge's cells are multi-byte characters in UTF-8, which std::string(n, c)
// cannot repeat. A count of 0 gives an empty string, as the full and the empty gauge require.
std::string repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

// Every expected text readout below starts with this; the JSON forms do not contain it.
const std::string kHeader = test::header("Node Status");

// The console lines as the output routines write them.
std::string field_line(std::string_view label, std::string_view value) { return cli::field_line(label, value).str(); }
// The cli:: prefix is required here as in field_line: this wrapper hides the outer function of the
// same name, so an unqualified call would find the wrapper itself.
std::string warning_line(std::string_view message) { return cli::warning_line(message).str(); }

// Feeds a snapshot straight to render_status and returns what it wrote to standard output, so the
// readout is tested without a node or a process.
std::string render(const std::string& snapshot) {
    return testing::capture([&] { render_status(parse_json(snapshot)); }).out;
}

TEST(StatusGauge, Cells) {
    struct Case {
        std::uint64_t used, total;
        // Filled cells out of the 30 that the gauge has.
        int cells;
        const char* percent;
    };
    // Cells and percentage round differently at a half. 1/60 fills half a cell and shows 1, so
    // cells round up. The percentage goes to the even neighbour: 37.5 gives 38%, but 12.5 gives
    // 12% and 0.5 gives 0%. More used than total, as in 9 of 5, is held at 30 cells and 100%.
    const Case cases[] = {
        {3, 8, 11, "38%"}, {1, 3, 10, "33%"}, {0, 5, 0, "0%"},     {1, 60, 1, "2%"},
        {5, 5, 30, "100%"}, {9, 5, 30, "100%"}, {1, 200, 0, "0%"}, {1, 8, 4, "12%"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(fill_gauge(c.used, c.total),
                  "[" + repeat("█", c.cells) + repeat("·", 30 - c.cells) + "]  " + c.percent)
            << c.used << "/" << c.total;
    // With a total of zero there is no ratio to show, so the gauge is empty and reads n/a, even
    // when something is in use.
    EXPECT_EQ(fill_gauge(0, 0), "[" + repeat("·", 30) + "]  n/a");
    EXPECT_EQ(fill_gauge(7, 0), "[" + repeat("·", 30) + "]  n/a");
}

TEST(StatusReadout, EverySection) {
    // The byte counts are 16 GiB in total, 2 reserved, 8 in the pool and 3 committed; the free 5
    // GiB is derived as 8 - 3. The gpu tier has 1.5 of 4 GiB. Several lists hold an entry of the
    // wrong type (7, "g", 3) to show that the readout goes on past it. The idle times sit on both
    // sides of the steps from milliseconds to seconds to minutes.
    const std::string snapshot = R"({
      "memory": {"total_bytes": 17179869184, "reserve_bytes": 2147483648, "pool_bytes": 8589934592,
                 "committed_bytes": 3221225472,
                 "tiers": [{"tier": "gpu", "ceiling_bytes": 4294967296, "committed_bytes": 1610612736,
                            "commitments": [1, 2]}, 7]},
      "traffic": {"in_flight_interactive": 2, "in_flight_batch": 1, "max_concurrent": 8, "goodput_pct": 89.96,
                  "completed": 1, "refused": 4, "reserved_slots": 2, "reserved_idle": 1},
      "lifecycle": {"warm": [{"model_id": "a", "in_flight": 0, "idle_ms": 999},
                             {"model_id": "b", "idle_ms": 1000}, {"model_id": "c", "idle_ms": 59999},
                             {"model_id": "d", "idle_ms": 60000}, {"model_id": "e", "idle_ms": 90000},
                             {"model_id": "f", "in_flight": 2, "idle_ms": 5}, "g", {"model_id": 5}]},
      "autotune": {"decisions": [{"action": "shed"}, {"action": {"k": 1}}, 3, {"other": true},
                                 {"action": [1.5]}, {"action": "sixth"}, {"action": "seventh"}]},
      "hf": {"configured": true}
    })";
    // Goodput 89.96 prints as 90.0% but is graded unrounded, so it falls below 90 and counts as
    // overloaded. In flight is 2 + 1 = 3 of 8. 59999 ms rounds to 60s, 60000 becomes 1m and 90000,
    // one and a half minutes, 2m. Running requests take precedence over the idle time of model f.
    // Autotune counts all seven decisions but lists the first five, each as JSON: the action
    // member if there is one, otherwise the whole entry.
    const std::string expected =
        kHeader + "\n" +
        field_line("Memory", "3.0 GiB of 8.0 GiB committed  ·  5.0 GiB free  ·  2.0 GiB reserved for the OS and services") +
        std::string(11, ' ') + "[" + repeat("█", 11) + repeat("·", 19) + "]  38%\n" +
        field_line("  gpu", "1.5 GiB / 4.0 GiB  ·  2 model(s)") + field_line("  tier", "0.0 GiB / 0.0 GiB  ·  0 model(s)") +
        "\n" + field_line("In flight", "3 / 8 concurrent") + std::string(11, ' ') + "[" + repeat("█", 11) +
        repeat("·", 19) + "]  38%\n" +
        field_line("Goodput", "90.0%  ·  OVERLOADED — most requests are arriving too late to be useful") +
        field_line("Served", "1 completed  ·  4 refused") +
        field_line("Leased", "2 slot(s) reserved, 1 idle  ·  idle reserved slots are the price of the dedicated guarantee") +
        warning_line("Goodput is low. Shedding load raises it: fewer requests complete, but the ones that do are "
                "still useful. Check `velkor status --json` for the autotune decisions below.") +
        "\n" + field_line("Models", "8 warm") + field_line("  a", "idle 999ms") + field_line("  b", "idle 1s") +
        field_line("  c", "idle 60s") + field_line("  d", "idle 1m") + field_line("  e", "idle 2m") + field_line("  f", "2 in flight") +
        field_line("  g", "0 in flight") + field_line("  ?", "0 in flight") + "\n" +
        field_line("Autotune", "7 recent action(s)") + field_line("  ", "\"shed\"") + field_line("  ", "{\"k\":1}") +
        field_line("  ", "3") + field_line("  ", "{\"other\":true}") + field_line("  ", "[1.5]") + "\n" +
        field_line("HuggingFace", "token configured — gated models can be fetched");
    EXPECT_EQ(render(snapshot), expected);
}

TEST(StatusReadout, EdgeCases) {
    struct Case {
        const char* name;
        std::string snapshot;
        std::string expected;
    };
    // The tail shared by most cases; the closing brace is added by each case. A null in these
    // three sections prints nothing, while a null memory or traffic section prints a warning.
    const std::string nulls = R"("lifecycle":null,"autotune":null,"hf":null)";
    // No empty line stands between the header and this warning, whereas a real memory readout
    // starts with one.
    const std::string no_memory = kHeader + warning_line("Memory budget unavailable.");
    const std::string no_traffic = warning_line("Traffic stats unavailable.");
    const std::string empty_gauge = std::string(11, ' ') + "[" + repeat("·", 30) + "]  n/a\n";
    // No memory readout; traffic with nothing in flight and no capacity.
    const std::string idle_traffic = no_memory + "\n" + field_line("In flight", "0 / 0 concurrent") + empty_gauge;
    // The pool warning needs a total above zero: 5 bytes bring it, an empty memory object does
    // not. 2 GiB committed in a pool of 1 leaves 0 free, not a negative or wrapped number. Goodput
    // is ignored until a request has completed, and idle slots without reserved ones give no
    // Leased line. The limits 90 and 99 belong to the better grade. An hf section that is not an
    // object counts as having no token, while an autotune section of plain text is passed over.
    const Case cases[] = {
        {"node unreachable", R"({"memory":null,"traffic":null,)" + nulls + "}",
         no_memory + no_traffic},
        {"pool zero with a total",
         R"({"memory":{"total_bytes":5,"pool_bytes":0},"traffic":null,)" + nulls + "}",
         kHeader + "\n" +
             field_line("Memory", "0.0 GiB of 0.0 GiB committed  ·  0.0 GiB free  ·  0.0 GiB reserved for the OS and services") +
             empty_gauge +
             warning_line("The pool is zero — the reserve is consuming everything, so nothing can be served.") + no_traffic},
        {"pool zero without a total", R"({"memory":{},"traffic":null,)" + nulls + "}",
         kHeader + "\n" +
             field_line("Memory", "0.0 GiB of 0.0 GiB committed  ·  0.0 GiB free  ·  0.0 GiB reserved for the OS and services") +
             empty_gauge + no_traffic},
        {"committed above the pool",
         R"({"memory":{"pool_bytes":1073741824,"committed_bytes":2147483648},"traffic":null,)" + nulls + "}",
         kHeader + "\n" +
             field_line("Memory", "2.0 GiB of 1.0 GiB committed  ·  0.0 GiB free  ·  0.0 GiB reserved for the OS and services") +
             std::string(11, ' ') + "[" + repeat("█", 30) + "]  100%\n" + no_traffic},
        {"no completed requests",
         R"({"memory":null,"traffic":{"goodput_pct":10,"reserved_idle":3},)" + nulls + "}",
         idle_traffic +
             field_line("Goodput", "no completed requests yet — nothing measured") +
             field_line("Served", "0 completed  ·  0 refused")},
        {"goodput exactly 90",
         R"({"memory":null,"traffic":{"completed":3,"goodput_pct":90},)" + nulls + "}",
         idle_traffic +
             field_line("Goodput", "90.0%  ·  some requests are missing their deadline") +
             field_line("Served", "3 completed  ·  0 refused")},
        {"goodput exactly 99",
         R"({"memory":null,"traffic":{"completed":3,"goodput_pct":99},)" + nulls + "}",
         idle_traffic + field_line("Goodput", "99.0%  ·  healthy") +
             field_line("Served", "3 completed  ·  0 refused")},
        {"no warm model, empty decisions, hub token missing",
         R"({"memory":null,"traffic":null,"lifecycle":{},"autotune":{"decisions":[]},"hf":{"configured":false}})",
         no_memory + no_traffic + "\n" +
             field_line("Models", "none warm — the next request pays the load time") + "\n" +
             field_line("HuggingFace", "no token — gated models (FLUX.2 dev, klein-9B) will fail to download")},
        {"hub status as plain text",
         R"({"memory":null,"traffic":null,"lifecycle":null,"autotune":"x","hf":"yes"})",
         no_memory + no_traffic + "\n" +
             field_line("HuggingFace", "no token — gated models (FLUX.2 dev, klein-9B) will fail to download")},
    };
    for (const auto& c : cases) EXPECT_EQ(render(c.snapshot), c.expected) << c.name;
}

// The JSON form keeps all five members, in this order, when nothing could be fetched, so a reader
// can rely on their being there.
std::string five_nulls_pretty() {
    return "{\n  \"memory\": null,\n  \"traffic\": null,\n  \"lifecycle\": null,\n  \"autotune\": null,\n"
           "  \"hf\": null\n}\n";
}

TEST(StatusCommand, UnreachableNode) {
    const std::string dead = velkor::test::refused_url();
    auto r = run_velkor({"status", "--rpc", dead});
    // An unreachable node is a finding to report, not a failure of the command: status 0 and
    // nothing on standard error.
    EXPECT_EQ(r.status, 0) << r;
    EXPECT_EQ(r.out, kHeader + warning_line("Memory budget unavailable.") + warning_line("Traffic stats unavailable."));
    EXPECT_EQ(r.err, "");
    r = run_velkor({"status", "--json", "--rpc", dead});
    EXPECT_EQ(r.status, 0) << r;
    EXPECT_EQ(r.out, five_nulls_pretty());
}

TEST(StatusCommand, SnapshotRequestsAndJson) {
    FakeNode node;
    // Sent as raw text so that the literals reach the client unchanged. 18446744073709551616 is
    // 2^64, one more than an unsigned 64-bit integer holds, and has to come out digit for digit.
    node.on("velkor_memoryBudget").raw(R"({"result":{"pool_bytes":18446744073709551616,"ratio":0.1,"name":"ü\u0001"}})");
    // An error reply and the null result two lines below both end as null in the output, and
    // neither keeps the other sections from being shown.
    node.on("velkor_trafficStats").error(-32601, "Method not found");
    node.on("velkor_modelLifecycle").result(json{{"warm", json::array()}});
    node.on("velkor_autotuneDecisions").null_result();
    node.on("velkor_hfTokenStatus").result(json{{"configured", true}});
    auto r = run_velkor({"status", "--json", "--rpc", node.url()});
    EXPECT_EQ(r.status, 0) << r;
    // The members stay in the order in which the node sent them. ü is written as it is, while the
    // control character must remain escaped because JSON does not allow it bare in a string.
    EXPECT_EQ(r.out,
              "{\n"
              "  \"memory\": {\n"
              "    \"pool_bytes\": 18446744073709551616,\n"
              "    \"ratio\": 0.1,\n"
              "    \"name\": \"ü\\u0001\"\n"
              "  },\n"
              "  \"traffic\": null,\n"
              "  \"lifecycle\": {\n"
              "    \"warm\": []\n"
              "  },\n"
              "  \"autotune\": null,\n"
              "  \"hf\": {\n"
              "    \"configured\": true\n"
              "  }\n"
              "}\n");
    // The four requests take ids 1 to 4 in this order; the hub request is
    // the fifth and is sent after the other four have been answered.
    const std::vector<std::string> order = {"velkor_memoryBudget", "velkor_trafficStats", "velkor_modelLifecycle",
                                            "velkor_autotuneDecisions"};
    auto reqs = node.requests();
    // Guards the later use of back(), and shows that a section answered with an error is not asked
    // for again.
    ASSERT_EQ(reqs.size(), 5u);
    for (const auto& req : reqs) EXPECT_EQ(req.rpc_params, json::object()) << req.rpc_method;
    for (std::size_t i = 0; i < order.size(); ++i) {
        // Looked up by method, not by position, so the check rests on the ids and not on the order
        // in which the first four requests arrived.
        auto calls = node.requests_for(order[i]);
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].rpc_id, i + 1) << order[i];
    }
    EXPECT_EQ(reqs.back().rpc_method, "velkor_hfTokenStatus");
    EXPECT_EQ(reqs.back().rpc_id, 5);
}

// Runs `velkor <args>` with its standard output cut after `lines` lines:
// the watch loop never ends by itself, and dies on the closed pipe.
velkor::test::RunResult watch_lines(const std::vector<std::string>& args, int lines) {
    // The single quotes keep the shell from splitting or expanding a word. An argument that itself
    // contains a single quote would end the quoting, so callers must not pass one.
    std::string command = std::string("'") + VELKOR_BINARY + "'";
    for (const auto& a : args) command += " '" + a + "'";
    // head leaves after the last wanted line, which closes the pipe. The status of the pipeline is
    // that of head, so a 0 from this helper says nothing about how velkor ended.
    command += " | head -n " + std::to_string(lines);
    velkor::test::TempHome home;
    return run_process({"sh", "-c", command}, velkor::test::make_env({}, &home));
}

TEST(StatusCommand, WatchRounds) {
    const std::string dead = velkor::test::refused_url();
    // One readout round: clear the screen, the readout, an empty line and
    // the refresh note (the interval never below 500 ms).
    for (const auto& [watch, shown] : std::vector<std::pair<std::string, std::string>>{
             {"0", "500"}, {"500", "500"}, {"501", "501"}, {"750", "750"}}) {
        // Seven lines make exactly one round of text. The intervals lie around the lower limit: 0
        // is raised to 500, while 500, 501 and 750 stay as they are.
        auto r = watch_lines({"status", "--watch", watch, "--rpc", dead}, 7);
        EXPECT_EQ(r.status, 0) << r;
        // The two escape sequences clear the screen and move the cursor to the top left corner, so
        // each round overwrites the one before.
        EXPECT_EQ(r.out, "\x1b[2J\x1b[H" + kHeader + warning_line("Memory budget unavailable.") +
                             warning_line("Traffic stats unavailable.") + "\n\x1b[34mℹ\x1b[0m refreshing every " +
                             shown + "ms — ctrl-c to stop\n")
            << watch;
    }

    // With --json: one compact line per round, no screen clearing; the one
    // client keeps counting ids from round to round.
    FakeNode node;
    // Only two of the five methods are given an answer; the other three sections therefore appear
    // as null in the expected line.
    node.on("velkor_memoryBudget").result(json{{"a", 1}});
    node.on("velkor_hfTokenStatus").result(json{{"configured", false}});
    auto r = watch_lines({"status", "--watch", "0", "--json", "--rpc", node.url()}, 2);
    EXPECT_EQ(r.status, 0) << r;
    const std::string line =
        R"({"memory":{"a":1},"traffic":null,"lifecycle":null,"autotune":null,"hf":{"configured":false}})";
    EXPECT_EQ(r.out, line + "\n" + line + "\n");
    auto hub = node.requests_for("velkor_hfTokenStatus");
    // At least two and not exactly two: the command may have started another round before it
    // noticed the closed pipe.
    ASSERT_GE(hub.size(), 2u);
    // A round takes five ids and its hub request gets the last one, so the first round ends at 5
    // and the second at 10. A new client for each round would show 5 twice.
    EXPECT_EQ(hub[0].rpc_id, 5);
    EXPECT_EQ(hub[1].rpc_id, 10);
}

}  // namespace
}  // namespace velkor::cli::status
