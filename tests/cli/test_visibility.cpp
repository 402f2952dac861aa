// `visibility` against the fake node: the params of each change, the admin
// token header, the node's report, and what a failure does.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "command_case.hpp"

namespace velkor::test {
namespace {

// Each entry covers one way a report can be incomplete. The third has no name and a text where a
// boolean belongs, and is expected as "?" and "advertised". The fourth has neither flag and is
// expected as advertised, without the "(cannot be private)" note, so only an explicit false
// changes either answer. The true has_private_capabilities goes with the closing warning.
const json kReport = json::parse(R"({"capabilities":[
    {"capability":"consensus","advertised":true,"can_be_private":false},
    {"capability":"ai","advertised":false,"can_be_private":true},
    {"advertised":"no"},
    {"capability":"a-capability-name-of-28-chars"}],
  "has_private_capabilities":true})");

// The text expected for kReport, in the same entry order, so the two must be edited together.
// "private" carries three trailing spaces because the state is padded to the ten characters of
// "advertised".
std::string report_text() {
    return "\n" + field("consensus", "advertised  (cannot be private)") + field("ai", "private   ") +
           field("?", "advertised") + field("a-capability-name-of-28-chars", "advertised") + "\n" +
           warning(
               "Private controls discovery, not access. Anyone who learns this node's address and holds the "
               "required credential can still use these \u2014 gate with API-key scopes and service keys.");
}

TEST(Visibility, ShowHideAndPublish) {
    // Designated initializers must follow the member order of CommandCase, so a new row keeps
    // name, args, method, params, reply or error, out, status, err. The two node-error rows pin
    // down when output starts: a failed show leaves just the header, while a refused hide has
    // already printed the blank line after it.
    const CommandCase rows[] = {
        {.name = "show: the report",
         .args = {"visibility", "show"},
         .method = "velkor_nodeVisibility",
         .params = "{}",
         .reply = kReport,
         .out = header("Node Visibility") + report_text()},
        {.name = "show: a report without capabilities",
         .args = {"visibility", "show"},
         .method = "velkor_nodeVisibility",
         .params = "{}",
         .reply = json{{"has_private_capabilities", false}},
         .out = header("Node Visibility") + "\n"},
        {.name = "hide --all wins over a capability",
         .args = {"visibility", "hide", "tee", "--all"},
         .method = "velkor_setNodeVisibility",
         .params = R"({"preset":"private"})",
         .reply = kReport,
         .out = header("Node Visibility") + report_text()},
        {.name = "publish --all",
         .args = {"visibility", "publish", "--all"},
         .method = "velkor_setNodeVisibility",
         .params = R"({"preset":"public"})",
         .reply = json::object(),
         .out = header("Node Visibility") + "\n"},
        {.name = "hide one, sent as typed",
         .args = {"visibility", "hide", "TEE"},
         .method = "velkor_setNodeVisibility",
         .params = R"({"capability":"TEE","visibility":"private"})",
         .reply = json::object(),
         .out = header("Node Visibility") + "\n"},
        {.name = "publish one",
         .args = {"visibility", "publish", "tee"},
         .method = "velkor_setNodeVisibility",
         .params = R"({"capability":"tee","visibility":"network"})",
         .reply = json::object(),
         .out = header("Node Visibility") + "\n"},
        {.name = "hide with nothing named: refused before anything is printed",
         .args = {"visibility", "hide"},
         .status = 1,
         .err = "Error: name a capability, or pass --all. One of: ai, storage, database, hosting, rpc, tee, compute\n"},
        {.name = "show: a node error under its context",
         .args = {"visibility", "show"},
         .method = "velkor_nodeVisibility",
         .params = "{}",
         .error = NodeError{-32000, "nope"},
         .out = header("Node Visibility"),
         .status = 1,
         .err = "Error: reading node visibility\n\nCaused by:\n    RPC error [-32000]: nope\n"},
        {.name = "hide: a refused change is the command's error",
         .args = {"visibility", "hide", "ai"},
         .method = "velkor_setNodeVisibility",
         .params = R"({"capability":"ai","visibility":"private"})",
         .error = NodeError{-32001, "admin token required"},
         .out = header("Node Visibility") + "\n",
         .status = 1,
         .err = "Error: RPC error [-32001]: admin token required\n"},
    };
    for (const auto& row : rows) check(row);
}

// A non-empty option beats the environment, an empty option falls back to it, and with neither the
// request goes out without the header.
TEST(Visibility, AdminTokenFromTheOptionOrTheEnvironment) {
    struct Case {
        std::vector<std::string> extra;
        EnvVars env;
        // The expected header value; nullopt means the header must be absent, which is different
        // from being sent empty.
        std::optional<std::string> header;
    };
    const Case cases[] = {
        {{"--admin-token", "opt"}, {{"VELKOR_ADMIN_TOKEN", "env"}}, "opt"},
        {{"--admin-token", ""}, {{"VELKOR_ADMIN_TOKEN", "env"}}, "env"},
        {{}, {}, std::nullopt},
    };
    for (const auto& c : cases) {
        // A new node for each case keeps the request count at one and stops a header from an
        // earlier case being read.
        FakeNode node;
        node.on("velkor_setNodeVisibility").result(json::object());
        std::vector<std::string> args = {"visibility", "publish", "--all", "--rpc", node.url()};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        const RunResult r = run_velkor(args, {.env = c.env});
        EXPECT_EQ(r.status, 0) << r;
        const auto requests = node.requests();
        // ASSERT rather than EXPECT, because requests[0] below would be out of range if nothing
        // was sent.
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].header("X-Velkor-Admin-Token"), c.header);
    }
    // A missing subcommand is a usage error with status 2, while the failed commands in the table
    // above end with 1.
    const RunResult r = run_velkor({"visibility"});
    EXPECT_EQ(r.status, 2) << r;
}

}  // namespace
}  // namespace velkor::test
