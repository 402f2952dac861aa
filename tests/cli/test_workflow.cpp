// `workflow` against the fake node: per sub-command the exact request and
// the printed answer, the JSON texts and the admin token that stop a
// command before anything is sent, the credentials of mirror-to-canton, and
// the error policy.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "command_case.hpp"

namespace velkor::test {
namespace {

// Most cases here are table rows that pair a command line with the expected RPC method, params and
// output, plus the reply the node should give; shared checkers run them. The mirror-to-canton test
// drives its own node instead, because it must also inspect a request header. Commands print their
// header before they validate JSON or look for the admin token, so rows that fail there still
// expect the header on standard output. Parser refusals form a separate table, as they concern the
// command line alone.
const std::string kDash = "\u2014";

TEST(Workflow, EachSubCommandSendsItsParamsAndPrintsTheAnswer) {
    // The keys are deliberately out of alphabetical order: the printed answer must keep "b" before
    // "a", as the node sent them.
    const json answer = json::parse(R"({"b":1,"a":[true]})");
    const std::string pretty = "{\n  \"b\": 1,\n  \"a\": [\n    true\n  ]\n}\n";
    struct IdRow {
        std::string word;
        std::string method;
    };
    std::vector<CommandCase> rows;
    // These six sub-commands differ only in word and method, so one loop builds their rows. Their
    // header shows the RPC method name, unlike commands such as `open`, which have a title of
    // their own.
    for (const IdRow& r : std::vector<IdRow>{{"finalize", "velkor_workflowFinalize"},
                                             {"get", "velkor_getWorkflow"},
                                             {"get-saga", "velkor_getWorkflowSaga"},
                                             {"get-lifecycle", "velkor_getWorkflowLifecycle"},
                                             {"get-receipt", "velkor_getWorkflowReceipt"},
                                             {"get-operational-metrics", "velkor_getWorkflowOperationalMetrics"}}) {
        // The mixed-case id must reach the node unchanged, neither lowered nor checked as hex
        // digits of a certain length.
        rows.push_back({.name = r.word,
                        .args = {"workflow", r.word, "--workflow-id", "0xABC"},
                        .method = r.method,
                        .params = R"({"workflow_id":"0xABC"})",
                        .reply = answer,
                        .out = header("Workflow " + kDash + " " + r.method) + pretty});
    }
    // Bodies and payloads are parsed as JSON: 42 is sent as a number, "x" in quotes as a string,
    // and the body's keys keep their order with "z" before "a". An absent payload leaves the key
    // out and doesn't send null. Rows without a method are those that must stop before a request.
    // Given values pass through as they are: an empty DID is sent, and `--limit 0` reaches the
    // node as 0 and isn't replaced by the default of 50.
    const CommandCase more[] = {
        {.name = "open: the body is the params, an array as it is",
         .args = {"workflow", "open", "--body", "\n [ {\"z\":1, \"a\":2} ] \n"},
         .method = "velkor_workflowOpen",
         .params = R"([{"z":1,"a":2}])",
         .reply = answer,
         .out = header("Workflow " + kDash + " Open") + pretty},
        {.name = "step-verify without a payload: two keys",
         .args = {"workflow", "step-verify", "--workflow-id", "W", "--step-index", "2"},
         .method = "velkor_workflowStepVerify",
         .params = R"({"workflow_id":"W","step_index":2})",
         .reply = "ok",
         .out = header("Workflow " + kDash + " velkor_workflowStepVerify") + "\"ok\"\n"},
        {.name = "step-execute with a number payload",
         .args = {"workflow", "step-execute", "--workflow-id", "W", "--step-index", "0", "--payload", "42"},
         .method = "velkor_workflowStepExecute",
         .params = R"({"workflow_id":"W","step_index":0,"payload":42})",
         .reply = answer,
         .out = header("Workflow " + kDash + " velkor_workflowStepExecute") + pretty},
        {.name = "step-compensate with a string payload",
         .args = {"workflow", "step-compensate", "--workflow-id", "W", "--step-index", "1", "--payload", "\"x\""},
         .method = "velkor_workflowStepCompensate",
         .params = R"({"workflow_id":"W","step_index":1,"payload":"x"})",
         .reply = answer,
         .out = header("Workflow " + kDash + " velkor_workflowStepCompensate") + pretty},
        {.name = "a payload that is not JSON stops after the header",
         .args = {"workflow", "step-execute", "--workflow-id", "W", "--step-index", "0", "--payload", "{x"},
         .out = header("Workflow " + kDash + " velkor_workflowStepExecute"),
         .status = 1,
         .err = "line 1 column"},
        {.name = "open: a body with a second value is refused",
         .args = {"workflow", "open", "--body", "{} x"},
         .out = header("Workflow " + kDash + " Open"),
         .status = 1,
         .err = "Error: "},
        {.name = "verify-did-envelope: the envelope in its key order",
         .args = {"workflow", "verify-did-envelope", "--envelope", R"({"sig":"s","did":"d"})"},
         .method = "velkor_verifyDidEnvelope",
         .params = R"({"sig":"s","did":"d"})",
         .reply = true,
         .out = header("Workflow " + kDash + " Verify DID Envelope") + "true\n"},
        {.name = "list-by-creator",
         .args = {"workflow", "list-by-creator", "--did", "did:x"},
         .method = "velkor_listWorkflowsByCreator",
         .params = R"({"did":"did:x"})",
         .reply = json::array(),
         .out = header("Workflow " + kDash + " velkor_listWorkflowsByCreator") + "[]\n"},
        {.name = "list-by-participant",
         .args = {"workflow", "list-by-participant", "--did", ""},
         .method = "velkor_listWorkflowsByParticipant",
         .params = R"({"did":""})",
         .reply = json::array(),
         .out = header("Workflow " + kDash + " velkor_listWorkflowsByParticipant") + "[]\n"},
        {.name = "list-by-status",
         .args = {"workflow", "list-by-status", "--status", "pending"},
         .method = "velkor_listWorkflowsByStatus",
         .params = R"({"status":"pending"})",
         .reply = json::array(),
         .out = header("Workflow " + kDash + " List by Status") + "[]\n"},
        {.name = "list-receipts: limit 50 by default",
         .args = {"workflow", "list-receipts"},
         .method = "velkor_listWorkflowReceipts",
         .params = R"({"limit":50})",
         .reply = json::array(),
         .out = header("Workflow " + kDash + " List Receipts") + "[]\n"},
        {.name = "a node error",
         .args = {"workflow", "list-receipts", "--limit", "0"},
         .method = "velkor_listWorkflowReceipts",
         .params = R"({"limit":0})",
         .error = NodeError{-32000, "boom"},
         .out = header("Workflow " + kDash + " List Receipts"),
         .status = 1,
         .err = "Error: RPC error [-32000]: boom\n"},
    };
    // Both groups go into one vector, so the generated and the handwritten rows pass through the
    // same check.
    rows.insert(rows.end(), std::begin(more), std::end(more));
    for (const auto& row : rows) check(row);
}

TEST(Workflow, MirrorToCantonCarriesTheAdminTokenAndNetwork) {
    struct Row {
        std::string name;
        std::vector<std::string> extra;
        EnvVars env;
        std::string params;
        // Holds the expected token header; nullopt means that the request must not carry the
        // header at all, which differs from carrying it empty.
        std::optional<std::string> admin_header;
    };
    // An option beats its environment variable: with "opt" and "envtok" both given, "opt" is sent.
    // An empty token still counts as given, so the command runs, but no header goes out; an empty
    // network likewise leaves `canton_network` out of the params. Compare the check after the
    // loop, where no token is given by either route and the command fails.
    const Row rows[] = {
        {"token and network from options", {"--admin-token", "tok", "--canton-network", "devnet"}, {},
         R"({"workflow_id":"W","synchronizer_id":"S","canton_network":"devnet"})", "tok"},
        {"token and network from the environment", {}, {{"VELKOR_ADMIN_TOKEN", "envtok"}, {"VELKOR_CANTON_NETWORK", "net"}},
         R"({"workflow_id":"W","synchronizer_id":"S","canton_network":"net"})", "envtok"},
        {"the option wins over the environment", {"--admin-token", "opt"}, {{"VELKOR_ADMIN_TOKEN", "envtok"}},
         R"({"workflow_id":"W","synchronizer_id":"S"})", "opt"},
        {"an empty token and network: present, but nothing set", {"--admin-token", "", "--canton-network", ""}, {},
         R"({"workflow_id":"W","synchronizer_id":"S"})", std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // A new node for each row keeps the request count at one and stops a token from an earlier
        // row being mistaken for this row's.
        FakeNode node;
        node.on("velkor_mirrorWorkflowToCanton").result(json{{"ok", true}});
        std::vector<std::string> args = {"workflow", "mirror-to-canton", "--workflow-id", "W", "--synchronizer-id", "S",
                                         "--rpc", node.url()};
        args.insert(args.end(), row.extra.begin(), row.extra.end());
        RunOptions options;
        // The variables are set for this run only through the options, so rows can't influence one
        // another.
        options.env = row.env;
        const RunResult r = run_velkor(args, options);
        EXPECT_EQ(r.status, 0) << r;
        EXPECT_EQ(r.out, header("Workflow " + kDash + " Mirror to Canton") + "{\n  \"ok\": true\n}\n") << r;
        const auto requests = node.requests();
        ASSERT_EQ(requests.size(), 1u);
        // Comparing the whole body fixes the order of the params and shows that the token isn't
        // among them; it travels only in the header checked next.
        EXPECT_EQ(requests[0].body, rpc_body("velkor_mirrorWorkflowToCanton", row.params));
        EXPECT_EQ(requests[0].header("X-Velkor-Admin-Token"), row.admin_header);
    }

    // Without any token the command stops after its header.
    check({.name = "no admin token",
           .args = {"workflow", "mirror-to-canton", "--workflow-id", "W", "--synchronizer-id", "S"},
           .out = header("Workflow " + kDash + " Mirror to Canton"),
           .status = 1,
           .err = "Error: missing admin token (pass --admin-token or set VELKOR_ADMIN_TOKEN)\n"});

    // Help names the variable but never shows the token.
    RunOptions options;
    // The variable is given a recognisable value so that the search below would find it if help
    // printed current settings next to the variable names.
    options.env = {{"VELKOR_ADMIN_TOKEN", "s3cr3t-token"}};
    const RunResult help = run_velkor({"workflow", "mirror-to-canton", "--help"}, options);
    EXPECT_EQ(help.status, 0) << help;
    // This check keeps the next one meaningful: help has to mention the variable, so the missing
    // value isn't just the result of a missing entry.
    EXPECT_NE(help.out.find("VELKOR_ADMIN_TOKEN"), std::string::npos) << help;
    EXPECT_EQ(help.out.find("s3cr3t-token"), std::string::npos) << help;
}

TEST(Workflow, ParserRefusals) {
    // Each row pairs a command line with the option or value at fault. 4294967296 is 2^32, one
    // more than an unsigned 32-bit number can hold, so the limit is refused while parsing and not
    // wrapped to 0. The `open` row uses an option that belongs to `list-receipts`, so options are
    // accepted only where they are declared.
    const std::vector<UsageCase> rows = {
        {{"workflow", "step-verify", "--workflow-id", "W"}, "--step-index"},
        {{"workflow", "list-receipts", "--limit", "4294967296"}, "4294967296"},
        {{"workflow", "finalize"}, "--workflow-id"},
        {{"workflow", "open", "--body", "{}", "--limit", "5"}, "--limit"},
        {{"workflow", "list-by-creator"}, "--did"},
    };
    check_usage_errors(rows);
}

}  // namespace
}  // namespace velkor::test
