// `schedule` against the fake node, and its day and time parsing: the read
// before a write and what it keeps, the local checks that stop `set` before
// anything is sent, the model stack report, and the error policy.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "cli/shared.hpp"
#include "command_case.hpp"

namespace velkor::test {
namespace {

// The em dash, kept as a constant because the model stack report prints it between a stack's hours
// and its models and in the lines that stand for missing parts.
const std::string kDash = "\u2014";

// Calls the parsers directly, with no node or command line. Each row has one expected text, which
// is either the parsed value or the error, so good and bad input share a table.
TEST(ScheduleParsing, HoursAndDays) {
    struct HourRow {
        std::string text;
        std::string expect;  // the hour, or the error
    };
    // The text must split at exactly one colon, so "9" and "9:00:00" fail on format. Only the part
    // before the colon is examined after that: "12:99" gives 12 and "9:xx" gives 9. There are two
    // kinds of hour error: 24 is read as a number and then refused for its range, while 256 is
    // refused as unreadable, just like "ab". Leading zeros and a plus sign pass, but a leading
    // space does not.
    const HourRow hours[] = {
        {"09:00", "9"},       {"23:59", "23"},      {"0:00", "0"},         {"+7:00", "7"},
        {"007:00", "7"},      {"12:99", "12"},      {"9:xx", "9"},         {"24:00", "Hour must be 0-23"},
        {"256:00", "Invalid hour: 256"},            {"-1:00", "Invalid hour: -1"},
        {" 9:00", "Invalid hour:  9"},              {":30", "Invalid hour: "},
        {"ab:00", "Invalid hour: ab"},              {"300:00", "Invalid hour: 300"},
        {"9", "Invalid time format. Use HH:MM (e.g., 09:00, 17:30)"},
        {"9:00:00", "Invalid time format. Use HH:MM (e.g., 09:00, 17:30)"},
        {"", "Invalid time format. Use HH:MM (e.g., 09:00, 17:30)"},
    };
    for (const auto& row : hours) {
        std::string got;
        // If the parser throws, the assignment never happens and got stays empty. The marker "(no
        // error)" therefore decides which of the two strings the next line compares.
        const std::string err = error_chain_of([&] { got = std::to_string(cli::parse_hhmm(row.text)); });
        EXPECT_EQ(err == "(no error)" ? got : err, row.expect) << "'" << row.text << "'";
    }

    struct DayRow {
        std::string text;
        std::string expect;  // format_days of the flags, or the error
    };
    // Pieces are trimmed and lower-cased before the lookup, and the error quotes the lower-cased
    // form, accented letters included. A repeated day only sets its flag again. Empty pieces are
    // errors and are not skipped: "mon," splits into "mon" and "", and the second one fails. Full
    // names such as "monday" are refused.
    const DayRow days[] = {
        {" Mon , TUE,sun", "Mon, Tue, Sun"},
        {"mon,mon", "Mon"},
        {"mon,tue,wed,thu,fri,sat,sun", "Mon, Tue, Wed, Thu, Fri, Sat, Sun"},
        {"monday", "Invalid day: monday. Use mon, tue, wed, thu, fri, sat, sun"},
        {"\u00c9T\u00c9", "Invalid day: \u00e9t\u00e9. Use mon, tue, wed, thu, fri, sat, sun"},
        {"mon,", "Invalid day: . Use mon, tue, wed, thu, fri, sat, sun"},
        {"mon,,tue", "Invalid day: . Use mon, tue, wed, thu, fri, sat, sun"},
        {"", "Invalid day: . Use mon, tue, wed, thu, fri, sat, sun"},
    };
    for (const auto& row : days) {
        std::string got;
        const std::string err = error_chain_of([&] { got = cli::format_days(cli::parse_days(row.text)); });
        EXPECT_EQ(err == "(no error)" ? got : err, row.expect) << "'" << row.text << "'";
    }
    // Empty text is an error in parse_days, so the case with no day set is tested on format_days
    // itself.
    EXPECT_EQ(cli::format_days({}), "None");
}

// A schedule as the node stores it, two windows included.
const json kStored = json::parse(
    R"({"enabled":false,"start_hour":0,"end_hour":6,"timezone":"Europe/Paris",)"
    R"("days_of_week":[false,false,false,false,false,true,true],"windows":[{"stack":"a"},{"stack":"b","x":[1]}],)"
    R"("extra":1})");

// One command's outcome with what the node received, in order of arrival. Where a command reads
// and then writes, requests[0] is the read and requests[1] the write.
struct Run {
    RunResult result;
    std::vector<RecordedRequest> requests;
};

// args is a copy, so adding the node's address leaves the caller's list alone. The requests are
// fetched after the command has returned, so they include both the read and the write.
Run run_against(FakeNode& node, std::vector<std::string> args) {
    args.push_back("--rpc");
    args.push_back(node.url());
    Run out;
    out.result = run_velkor(args);
    out.requests = node.requests();
    return out;
}

TEST(Schedule, SetKeepsTheNodesWindowsAndNeverWritesOnAFailedRead) {
    // The minutes are dropped: the command is given 9:30 and reports 09:00. Timezone and Days show
    // the defaults, since the command passes neither flag.
    const std::string set_out_head = header("Set Provider Schedule") + "\n" + field("Start Time", "09:00") +
                                     field("End Time", "17:00") + field("Timezone", "UTC") +
                                     field("Days", "mon,tue,wed,thu,fri");
    {
        SCOPED_TRACE("windows kept");
        FakeNode node;
        // The stored record differs from the command in its switch, hours, timezone and days, so a
        // value wrongly carried over from the read would show in the request body.
        node.on("velkor_getProviderSchedule").result(kStored);
        node.on("velkor_setProviderSchedule").result(true);
        const auto run = run_against(node, {"schedule", "set", "--start", "9:30", "--end", "17:00"});
        EXPECT_EQ(run.result.status, 0) << run.result;
        EXPECT_EQ(run.result.out, set_out_head + field("Model stacks kept", "2") + "\n" +
                                      success("Provider schedule updated successfully!"));
        // A fatal check, because the lines below index into the list and would run past its end if
        // a request were missing.
        ASSERT_EQ(run.requests.size(), 2u);
        EXPECT_EQ(run.requests[0].body, rpc_body("velkor_getProviderSchedule", "[]", 1));
        // Only the windows come from the stored record, nested members included. The switch
        // becomes true although the node had false, and the node's "extra" member is not sent
        // back.
        EXPECT_EQ(run.requests[1].body,
                  rpc_body("velkor_setProviderSchedule",
                           R"([{"enabled":true,"start_hour":9,"end_hour":17,"timezone":"UTC",)"
                           R"("days_of_week":[true,true,true,true,true,false,false],)"
                           R"("windows":[{"stack":"a"},{"stack":"b","x":[1]}]}])",
                           2));
    }
    {
        SCOPED_TRACE("no schedule stored yet: nothing to keep");
        FakeNode node;
        // For `set` a null reply is a valid answer meaning there are no windows to carry over, so
        // the write leaves out the "windows" member altogether. `show` and `enable` treat the same
        // reply as an error.
        node.on("velkor_getProviderSchedule").null_result();
        node.on("velkor_setProviderSchedule").result(true);
        // A start later than the end is accepted, so a window from 22 to 6 can run over midnight.
        const auto run = run_against(node, {"schedule", "set", "--start", "22:00", "--end", "06:00", "--days",
                                            "Mon,TUE", "--timezone", "America/New_York"});
        EXPECT_EQ(run.result.status, 0) << run.result;
        ASSERT_EQ(run.requests.size(), 2u);
        EXPECT_EQ(run.requests[1].body,
                  rpc_body("velkor_setProviderSchedule",
                           R"([{"enabled":true,"start_hour":22,"end_hour":6,"timezone":"America/New_York",)"
                           R"("days_of_week":[true,true,false,false,false,false,false]}])",
                           2));
        // The report repeats the days as typed, "Mon,TUE", while the request carries the parsed
        // flags.
        EXPECT_NE(run.result.out.find(field("Days", "Mon,TUE")), std::string::npos) << run.result;
    }
    struct Failed {
        std::string name;
        std::function<void(FakeNode&)> script;
        std::string err;
    };
    const Failed failed[] = {
        {"a node error", [](FakeNode& n) { n.on("velkor_getProviderSchedule").error(-32000, "boom"); },
         "RPC error [-32000]: boom"},
        {"an unreadable reply", [](FakeNode& n) { n.on("velkor_getProviderSchedule").raw("not json"); },
         "could not read the current schedule"},
    };
    for (const auto& row : failed) {
        SCOPED_TRACE(row.name);
        FakeNode node;
        row.script(node);
        // The write is scripted to succeed, so the node would accept one. The empty list checked
        // below then shows that the command itself stopped after the failed read.
        node.on("velkor_setProviderSchedule").result(true);
        const auto run = run_against(node, {"schedule", "set", "--start", "9:00", "--end", "17:00"});
        EXPECT_EQ(run.result.status, 1) << run.result;
        EXPECT_NE(run.result.err.find("Error: could not read the current schedule; nothing was changed"),
                  std::string::npos)
            << run.result;
        EXPECT_NE(run.result.err.find(row.err), std::string::npos) << run.result;
        EXPECT_TRUE(node.requests_for("velkor_setProviderSchedule").empty());
    }
    // A dead node: nothing written, status 1.
    const RunResult dead =
        run_velkor({"schedule", "set", "--start", "9:00", "--end", "17:00", "--rpc", "http://127.0.0.1:1"});
    EXPECT_EQ(dead.status, 1) << dead;

    // Bad input stops before any request.
    const CommandCase local[] = {
        {.name = "hour above 23",
         .args = {"schedule", "set", "--start", "25:00", "--end", "17:00"},
         .out = header("Set Provider Schedule"),
         .status = 1,
         .err = "Error: Hour must be 0-23\n"},
        {.name = "bad end",
         .args = {"schedule", "set", "--start", "9:00", "--end", "0900"},
         .out = header("Set Provider Schedule"),
         .status = 1,
         .err = "Error: Invalid time format. Use HH:MM (e.g., 09:00, 17:30)\n"},
        {.name = "bad day",
         .args = {"schedule", "set", "--start", "9:00", "--end", "10:00", "--days", "mon,funday"},
         .out = header("Set Provider Schedule"),
         .status = 1,
         .err = "Error: Invalid day: funday. Use mon, tue, wed, thu, fri, sat, sun\n"},
    };
    // The header is printed before the arguments are parsed, so it appears even when they are bad.
    // The blank line that follows it on success does not.
    for (const auto& row : local) check(row);
}

TEST(Schedule, ShowEnableDisable) {
    // Hours 0 and 6 are padded to 00:00 and 06:00, and the last two flags come out as Sat and Sun,
    // so the flags run from Monday. The stored windows and "extra" are not printed.
    check({.name = "show",
           .args = {"schedule", "show"},
           .method = "velkor_getProviderSchedule",
           .params = "[]",
           .reply = kStored,
           .out = header("Provider Schedule") + "\n" + field("Enabled", cli::painted(cli::style::red, "\u25cb")) +
                  std::string(25, ' ') + "No\n" + field("Start Time", "00:00") + field("End Time", "06:00") +
                  field("Timezone", "Europe/Paris") + field("Active Days", "Sat, Sun")});
    // The header is already out when the null reply turns into an error, so stdout is not empty on
    // this failure.
    check({.name = "show: a node without a schedule",
           .args = {"schedule", "show"},
           .method = "velkor_getProviderSchedule",
           .params = "[]",
           .reply = nullptr,
           .out = header("Provider Schedule"),
           .status = 1,
           .err = "Error: Empty RPC response\n"});

    // The word serves as both subcommand and trace label; the flag selects the expected header and
    // the value sent.
    struct Row {
        std::string word;
        bool on;
        std::string out_tail;
    };
    const Row rows[] = {{"enable", true, success("Provider schedule enabled!")},
                        {"disable", false, success("Provider schedule disabled. Provider will run 24/7.")}};
    // The stored record is already off, so the "disable" row also shows that the write is sent
    // even when it changes nothing.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.word);
        FakeNode node;
        node.on("velkor_getProviderSchedule").result(kStored);
        node.on("velkor_setProviderSchedule").result(true);
        const auto run = run_against(node, {"schedule", row.word});
        EXPECT_EQ(run.result.status, 0) << run.result;
        EXPECT_EQ(run.result.out,
                  header(row.on ? "Enable Provider Schedule" : "Disable Provider Schedule") + row.out_tail);
        ASSERT_EQ(run.requests.size(), 2u);
        // The record as fetched, the switch set, the windows unchanged, the
        // node's other members not written back.
        EXPECT_EQ(run.requests[1].body,
                  rpc_body("velkor_setProviderSchedule",
                           std::string(R"([{"enabled":)") + (row.on ? "true" : "false") +
                               R"(,"start_hour":0,"end_hour":6,"timezone":"Europe/Paris",)"
                               R"("days_of_week":[false,false,false,false,false,true,true],)"
                               R"("windows":[{"stack":"a"},{"stack":"b","x":[1]}]}])",
                           2));
    }
    // Enabling against a node without a schedule writes nothing.
    FakeNode node;
    // Unlike `set`, which builds a whole record from its flags, `enable` only switches the fetched
    // one, so a null reply leaves it nothing to send.
    node.on("velkor_getProviderSchedule").null_result();
    const auto run = run_against(node, {"schedule", "enable"});
    EXPECT_EQ(run.result.status, 1) << run.result;
    EXPECT_NE(run.result.err.find("Error: Empty RPC response"), std::string::npos);
    EXPECT_TRUE(node.requests_for("velkor_setProviderSchedule").empty());
}

TEST(Schedule, Stacks) {
    // The full report includes incomplete entries on purpose. A model without a state shows "?",
    // one without an id is left out, and the number 1 among the model names is skipped. The second
    // stack lacks a name, timezone and models, so it shows "?", UTC and nothing after the dash;
    // its hours 7.5 and -1 both print as 00:00. In the second row, null or absent parts each get a
    // placeholder line.
    const CommandCase rows[] = {
        {.name = "a full report",
         .args = {"schedule", "stacks"},
         .method = "velkor_getModelStacks",
         .params = "[]",
         .reply = json::parse(R"({"active":{"stack":"day","until":"17:00","models":[{"id":"m1","state":"loaded"},)"
                              R"({"id":"m2"},{"state":"x"}]},"next":{"stack":"night","models":[]},)"
                              R"("stacks":[{"stack":"day","start_hour":9,"end_hour":17,"timezone":"UTC",)"
                              R"("models":["a",1,"b"]},{"start_hour":7.5,"end_hour":-1}],"node_time":"T"})"),
         .out = header("Model Stacks") + "\n" + field("Active stack", "day") + field("Until", "17:00") +
                field("Models", "m1 (loaded), m2 (?)") + "\n" + field("Next stack", "night") + field("Models", "") +
                "\n" + field("day", "09:00-17:00 UTC " + kDash + " a, b") +
                field("?", "00:00-00:00 UTC " + kDash + " ") + "\n" + field("Node time", "T")},
        {.name = "only node_time",
         .args = {"schedule", "stacks"},
         .method = "velkor_getModelStacks",
         .params = "[]",
         .reply = json::parse(R"({"active":null,"node_time":"T"})"),
         .out = header("Model Stacks") + "\n" + field("Active stack", "none " + kDash + " no window is active now") +
                "\n" + field("Next stack", "none scheduled") + "\n" +
                field("Configured", "no stacks " + kDash + " every model stays as-is") + "\n" +
                field("Node time", "T")},
        {.name = "a node error",
         .args = {"schedule", "stacks"},
         .method = "velkor_getModelStacks",
         .params = "[]",
         .error = NodeError{-32000, "boom"},
         .out = header("Model Stacks"),
         .status = 1,
         .err = "Error: RPC error [-32000]: boom\n"},
    };
    for (const auto& row : rows) check(row);
    // The same flag seen from both sides: `stacks` does not accept --start, and `set` cannot run
    // without it.
    check_usage_error({"schedule", "stacks", "--start", "9:00"}, "--start");
    check_usage_error({"schedule", "set", "--end", "17:00"}, "--start");
}

}  // namespace
}  // namespace velkor::test
