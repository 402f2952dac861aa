// `agent` against the fake node: per sub-command the exact request and the
// printed answer, the local checks that stop a command before anything is
// sent, the parser's refusals, the error policy on a node error and a dead
// node, and the kill switch's node-signed transaction with its nonce, chain
// id and gas-price retry.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "command_case.hpp"

namespace velkor::test {
namespace {

// Drives the `agent` commands as a separate program against a scripted fake node and compares the
// requests and the printed text exactly. Most cases are table rows passed to `check`, with `kBoom`
// as the common node error; refused command lines have a table of their own. The kill switch
// commands need several requests in a row, so their tests script a node by hand, start the command
// through `run_kill_switch` and then look at the recorded requests by position: nonce, chain id,
// then the submission.
const NodeError kBoom{-32000, "boom"};

// Builds an expected table with `cli::table_text` instead of literal text, so the rows state the
// cells and not the column widths or borders. A change to the table's layout therefore needs no
// change here, and these tests do not pin that layout.
std::string table(const std::vector<std::string>& headers, const std::vector<std::vector<std::string>>& rows) {
    return cli::table_text(headers, rows).str();
}

// The shape of the params differs between sub-commands and has to be kept for each: a plain object
// for `register` or `fund`, one object inside an array for `spawn` and `run-task`, and null for
// `prune`. Options that are not given differ as well: `budget`, `max_amount` and `inference_url`
// are sent as null, while `capability` of `discover` is left out.
TEST(Agent, RegistryAndMessagingSendTheirParamsAndPrintTheAnswer) {
    // Printed fields come from the reply when it has a usable value and otherwise from the
    // arguments or not at all. In the first row `wallet_address` is the number 7, so no wallet
    // line appears, and the name, which the reply lacks, is taken from `--name`. Amounts and
    // budgets are sent as text: `2.5` stays `"2.5"` and is not turned into a floating-point number
    // that could be rounded.
    const CommandCase rows[] = {
        {.name = "register without capabilities sends [\"general\"]; fields from the reply only when text",
         .args = {"agent", "register", "--name", "scout", "--creator", "0xabc"},
         .method = "velkor_registerAgent",
         .params = R"({"name":"scout","creator":"0xabc","capabilities":["general"]})",
         .reply = json::parse(R"({"agent_id":"a1","wallet_address":7,"capabilities":3,"status":"active"})"),
         .out = header("Register Agent") + success("Agent registered successfully!") + "\n" + field("Agent ID", "a1") +
                field("Name", "scout") + field("Creator", "0xabc") + field("Capabilities", "3") +
                field("Status", "active")},
        {.name = "register: capabilities split at commas and accumulated; an array count prints no line",
         .args = {"agent", "register", "--name", "s", "--creator", "c", "--capabilities", "nlp,vision",
                  "--capabilities", "code"},
         .method = "velkor_registerAgent",
         .params = R"({"name":"s","creator":"c","capabilities":["nlp","vision","code"]})",
         .reply = json::parse(R"({"capabilities":["x"]})"),
         .out = header("Register Agent") + success("Agent registered successfully!") + "\n" + field("Name", "s") +
                field("Creator", "c")},
        {.name = "send: the positional message",
         .args = {"agent", "send", "hello", "--from", "A", "--to", "B"},
         .method = "velkor_sendAgentMessage",
         .params = R"({"from":"A","to":"B","message":"hello"})",
         .reply = json::parse(R"({"message_id":"m1","status":"queued"})"),
         .out = header("Send Agent Message") + success("Message sent!") + "\n" + field("Message ID", "m1") +
                field("From", "A") + field("To", "B") + field("Status", "queued")},
        {.name = "spawn: one object in an array, empty capabilities when not given",
         .args = {"agent", "spawn", "--parent-id", "P", "--name", "worker"},
         .method = "velkor_spawnAgent",
         .params = R"([{"parent_id":"P","name":"worker","capabilities":[]}])",
         .reply = json::parse(R"({"agent_id":"c1","parent_id":"P","name":"worker"})"),
         .out = header("Spawn Agent") + success("Agent spawned successfully!") + "\n" + field("Agent ID", "c1") +
                field("Parent ID", "P") + field("Name", "worker")},
        {.name = "run-task: inference_url null when absent",
         .args = {"agent", "run-task", "--agent-id", "X", "summarise the report"},
         .method = "velkor_runAgentTask",
         .params = R"([{"agent_id":"X","task":"summarise the report","inference_url":null}])",
         .reply = json::parse(R"({"agent_id":"X","result":"done"})"),
         .out = header("Run Agent Task") + success("Task completed!") + "\n" + field("Agent ID", "X") +
                field("Result", "done")},
        {.name = "delegate: budget null when absent, no blank line",
         .args = {"agent", "delegate", "--agent-id", "7", "--task", "review"},
         .method = "velkor_delegateTask",
         .params = R"({"agent_id":"7","task":"review","budget":null})",
         .reply = json::parse(R"({"task_id":"t1","status":"open"})"),
         .out = header("Delegate Task to Agent") + success("Task delegated!") + field("Task ID", "t1") +
                field("Status", "open")},
        {.name = "delegate: a budget goes as typed text",
         .args = {"agent", "delegate", "--agent-id", "7", "--task", "review", "--budget", "2.5"},
         .method = "velkor_delegateTask",
         .params = R"({"agent_id":"7","task":"review","budget":"2.5"})",
         .reply = json::object(),
         .out = header("Delegate Task to Agent") + success("Task delegated!")},
        {.name = "discover: limit first, the capability only when given; a table",
         .args = {"agent", "discover", "--capability", "data"},
         .method = "velkor_discoverAgents",
         .params = R"({"limit":20,"capability":"data"})",
         .reply = json::parse(R"([{"agent_id":"a","name":"n","capabilities":["x"],"status":"s"}])"),
         .out = header("Discover Agents") + table({"Agent ID", "Name", "Capabilities", "Status"}, {{"a", "n", "", "s"}})},
        {.name = "discover: an empty array",
         .args = {"agent", "discover", "--limit", "0"},
         .method = "velkor_discoverAgents",
         .params = R"({"limit":0})",
         .reply = json::array(),
         .out = header("Discover Agents") + info("No agents discovered.")},
        {.name = "discover: an object is printed as JSON",
         .args = {"agent", "discover"},
         .method = "velkor_discoverAgents",
         .params = R"({"limit":20})",
         .reply = json::parse(R"({"x":1})"),
         .out = header("Discover Agents") + "{\n  \"x\": 1\n}\n"},
        {.name = "fund: the amount as typed",
         .args = {"agent", "fund", "--agent-id", "a", "--amount", "1.5"},
         .method = "velkor_fundAgent",
         .params = R"({"agent_id":"a","amount":"1.5"})",
         .reply = json::parse(R"({"tx_hash":"0xf"})"),
         .out = header("Fund Agent") + success("Agent funded!") + field("Agent ID", "a") + field("Amount", "1.5 VLKR") +
                field("Tx Hash", "0xf")},
        {.name = "pay-for-inference: max_amount null when absent",
         .args = {"agent", "pay-for-inference", "--agent-id", "7", "--model-id", "m1"},
         .method = "velkor_agentPayForInference",
         .params = R"({"agent_id":"7","model_id":"m1","max_amount":null})",
         .reply = json::parse(R"({"payment_id":"p","amount":"3"})"),
         .out = header("Agent Pay for Inference") + success("Payment authorized!") + field("Payment ID", "p") +
                field("Amount", "3")},
        {.name = "prune: params null; no suspended member counts 0",
         .args = {"agent", "prune"},
         .method = "velkor_pruneAgentRegistry",
         .params = "null",
         .reply = json::object(),
         .out = header("Reconciling Agent Registry") + success("Agent reconcile complete: 0 agent(s) auto-suspended")},
        {.name = "prune --format json: only the JSON on standard output, the header on standard error",
         .args = {"agent", "prune", "--format", "json"},
         .method = "velkor_pruneAgentRegistry",
         .params = "null",
         .reply = json::parse(R"({"suspended":2})"),
         .out = "{\n  \"suspended\": 2\n}\n",
         .err = header("Reconciling Agent Registry")},
        {.name = "suspend: default reason",
         .args = {"agent", "suspend", "--agent-id", "42"},
         .method = "velkor_suspendAgent",
         .params = R"({"agent_id":"42","reason":"Operator suspend"})",
         .reply = true,
         .out = header("Suspend Agent") + success("Agent suspended") + field("Agent ID", "42") +
                field("Reason", "Operator suspend")},
        {.name = "resume",
         .args = {"agent", "resume", "--agent-id", "42", "--format", "json"},
         .method = "velkor_resumeAgent",
         .params = R"({"agent_id":"42"})",
         .reply = json::parse(R"({"ok":true})"),
         .out = "{\n  \"ok\": true\n}\n",
         .err = header("Resume Agent")},
        {.name = "heartbeat: a negative time keeps its sign; JSON in capitals is text",
         .args = {"agent", "heartbeat", "--agent-id", "42", "--format", "JSON"},
         .method = "velkor_agentHeartbeat",
         .params = R"({"agent_id":"42"})",
         .reply = json::parse(R"({"recorded_at_ms":-5})"),
         .out = header("Agent Heartbeat") + success("Heartbeat recorded") + field("Agent ID", "42") +
                field("Recorded at (ms)", "-5")},
        {.name = "heartbeat: a fraction prints no time",
         .args = {"agent", "heartbeat", "--agent-id", "42"},
         .method = "velkor_agentHeartbeat",
         .params = R"({"agent_id":"42"})",
         .reply = json::parse(R"({"recorded_at_ms":1.5})"),
         .out = header("Agent Heartbeat") + success("Heartbeat recorded") + field("Agent ID", "42")},
        {.name = "a node error ends the command with status 1 after the header",
         .args = {"agent", "send", "--from", "A", "--to", "B", "hi"},
         .method = "velkor_sendAgentMessage",
         .params = R"({"from":"A","to":"B","message":"hi"})",
         .error = kBoom,
         .out = header("Send Agent Message"),
         .status = 1,
         .err = "Error: RPC error [-32000]: boom\n"},
    };
    // With `--format json` the header moves to standard error, so that standard output can be
    // parsed as a whole; this is why those rows expect text in `.err` although their status is 0.
    // The match is by exact case, so `JSON` gives the usual text output. A heartbeat time has to
    // be an integer: -5 is printed and 1.5 is dropped without an error.
    for (const auto& row : rows) check(row);
}

// Covers the two views of the registry with one shared reply, and then the three cases without
// agents to show, which must stay distinct for the user: an empty registry with status 0, a node
// error and an unreachable node with status 1.
TEST(Agent, ListShowsATableOrDetailsAndReportsANodeFailure) {
    // The reply is uneven on purpose. The second element is a text and not an object, and the
    // first agent's `capabilities` hold a bare `"x"` between two objects that have a name. The
    // detailed view keeps the named ones and prints `nlp, code`.
    const json agents = json::parse(
        R"([{"agent_id":"a1","name":"n1","status":"active","creator":"0xc","wallet_address":"0xw",)"
        R"("capabilities":[{"name":"nlp"},"x",{"name":"code"}],"created_at":"t"},"bare"])");
    // An element that is not an object is still counted and still takes up a place, so both views
    // end with a total of 2. In the table it becomes a row of fallback words. In the detailed view
    // each agent opens with a blank line, so the two line breaks before `Total` are the bare
    // element's opening line and the closing one.
    const CommandCase rows[] = {
        {.name = "table with fallbacks for a non-object element",
         .args = {"agent", "list"},
         .method = "velkor_listAgents",
         .params = "[]",
         .reply = agents,
         .out = header("Agents") +
                table({"Agent ID", "Name", "Status", "Creator"},
                      {{"a1", "n1", "active", "0xc"}, {"unknown", "unnamed", "unknown", "unknown"}}) +
                "Total: 2 agents\n"},
        {.name = "detailed: a blank line for the bare element and one after the last",
         .args = {"agent", "list", "--detailed"},
         .method = "velkor_listAgents",
         .params = "[]",
         .reply = agents,
         .out = header("Agents") + "\n" + field("Agent ID", "a1") + field("Name", "n1") + field("Creator", "0xc") +
                field("Wallet", "0xw") + field("Status", "active") + field("Capabilities", "nlp, code") +
                field("Created", "t") + "\n\nTotal: 2 agents\n"},
        {.name = "an empty registry",
         .args = {"agent", "list"},
         .method = "velkor_listAgents",
         .params = "[]",
         .reply = json::array(),
         .out = header("Agents") +
                info("No agents registered. Register one with: velkor agent register --name <name> --creator "
                     "<address>")},
        {.name = "a node error is reported, never shown as an empty registry",
         .args = {"agent", "list"},
         .method = "velkor_listAgents",
         .params = "[]",
         .error = kBoom,
         .out = header("Agents"),
         .status = 1,
         .err = "Error: RPC error [-32000]: boom\n"},
    };
    // The last two rows differ in the node's answer alone: an empty array gives the hint on how to
    // register with status 0, while an error leaves just the header on standard output and ends
    // with status 1.
    for (const auto& row : rows) check(row);

    // A node that does not answer at all.
    const RunResult r = run_velkor({"agent", "list", "--rpc", "http://127.0.0.1:1"});
    EXPECT_EQ(r.status, 1) << r;
    // The header is printed before the node is contacted, so it appears even though no request can
    // get through.
    EXPECT_EQ(r.out, header("Agents")) << r;
    // Looks for the error mark alone, since the rest of the text describes the connection failure
    // and is not fixed by this test.
    EXPECT_NE(r.err.find("Error: "), std::string::npos) << r;
}

// Swarm commands wrap their params object in an array, while the template commands send the object
// itself. Both groups are run with full, partial and odd replies to fix which lines are left out
// and which get a fallback.
TEST(Agent, SwarmsAndTemplates) {
    // `--members` is parsed as JSON and passed on without a check of its form, so a single object
    // is sent as an object and not wrapped in an array. Exactly one value is allowed: `[] []`
    // starts with a valid one but is refused because of what follows. Numbers have to stay exact:
    // `+3` is sent as 3, and 18446744073709551615, which is 2^64 - 1, would lose its last digits
    // if it passed through a double.
    const CommandCase rows[] = {
        {.name = "create-swarm: members parsed and sent as they are; absent options null in place",
         .args = {"agent", "create-swarm", "--orchestrator-id", "O", "--members", R"( {"name":"solo"} )"},
         .method = "velkor_createSwarm",
         .params = R"([{"orchestrator_id":"O","members":{"name":"solo"},"max_members":null,)"
                   R"("task_timeout_secs":null,"parallel":null}])",
         .reply = json::parse(R"({"swarm_id":"s1","orchestrator_id":"O"})"),
         .out = header("Create Swarm") + success("Swarm created!") + "\n" + field("Swarm ID", "s1") +
                field("Orchestrator", "O")},
        {.name = "create-swarm: numbers and the boolean",
         .args = {"agent", "create-swarm", "--orchestrator-id", "O", "--members", "[]", "--max-members", "+3",
                  "--task-timeout-secs", "18446744073709551615", "--parallel", "false"},
         .method = "velkor_createSwarm",
         .params = R"([{"orchestrator_id":"O","members":[],"max_members":3,)"
                   R"("task_timeout_secs":18446744073709551615,"parallel":false}])",
         .reply = json::object(),
         .out = header("Create Swarm") + success("Swarm created!") + "\n"},
        {.name = "create-swarm: members that are not JSON are refused before anything is sent",
         .args = {"agent", "create-swarm", "--orchestrator-id", "O", "--members", "[] []"},
         .out = header("Create Swarm"),
         .status = 1,
         .err = "Error: Invalid --members JSON: "},
        {.name = "get-swarm: fields, member count and a member table with unknown fallbacks",
         .args = {"agent", "get-swarm", "--swarm-id", "s1"},
         .method = "velkor_getSwarmStatus",
         .params = R"([{"swarm_id":"s1"}])",
         .reply = json::parse(R"({"swarm_id":"s1","status":"running","member_count":2,)"
                              R"("members":[{"agent_id":"m1","role":"lead","status":"ok"},{"agent_id":"m2"}]})"),
         .out = header("Swarm Status") + "\n" + field("Swarm ID", "s1") + field("Status", "running") +
                field("Members", "2") + "\n" +
                table({"Agent ID", "Role", "Status"}, {{"m1", "lead", "ok"}, {"m2", "unknown", "unknown"}})},
        {.name = "get-swarm: an empty member list prints no table",
         .args = {"agent", "get-swarm", "--swarm-id", "s1"},
         .method = "velkor_getSwarmStatus",
         .params = R"([{"swarm_id":"s1"}])",
         .reply = json::parse(R"({"orchestrator_id":"O","members":[]})"),
         .out = header("Swarm Status") + "\n" + field("Orchestrator", "O")},
        {.name = "terminate-swarm",
         .args = {"agent", "terminate-swarm", "--swarm-id", "s1"},
         .method = "velkor_terminateSwarm",
         .params = R"([{"swarm_id":"s1"}])",
         .reply = json::parse(R"({"swarm_id":"s1","status":"terminated"})"),
         .out = header("Terminate Swarm") + success("Swarm terminated.") + "\n" + field("Swarm ID", "s1") +
                field("Status", "terminated")},
        {.name = "list-templates: empty object without a tag; executable marks and fallbacks",
         .args = {"agent", "list-templates"},
         .method = "velkor_listAgentTemplates",
         .params = "{}",
         .reply = json::parse(R"([{"name":"A","template_id":"t1","version":"1","execution_spec":null},)"
                              R"({"name":"B","template_id":"t2","version":"2","execution_spec":{}},3])"),
         .out = header("Agent Templates") + success("Found 3 template(s)") + "\n" + field("A", "t1 v1") +
                field("B", "t2 v2 [executable]") + field("?", "? v?")},
        {.name = "list-templates: a tag; a reply that is no array",
         .args = {"agent", "list-templates", "--tag", ""},
         .method = "velkor_listAgentTemplates",
         .params = R"({"tag":""})",
         .reply = json::object(),
         .out = header("Agent Templates") + success("No templates found.")},
        {.name = "get-template: tags, executable, steps",
         .args = {"agent", "get-template", "--id", "tpl-1"},
         .method = "velkor_getAgentTemplate",
         .params = R"({"template_id":"tpl-1"})",
         .reply = json::parse(R"({"name":"N","template_id":"tpl-1","tags":["a",1,"b"],)"
                              R"("execution_spec":{"steps":[1,2]}})"),
         .out = header("Agent Template Details") + field("Name", "N") + field("ID", "tpl-1") + field("Tags", "a, b") +
                field("Executable", "yes") + field("Steps", "2")},
        {.name = "get-template: not executable",
         .args = {"agent", "get-template", "--id", "t"},
         .method = "velkor_getAgentTemplate",
         .params = R"({"template_id":"t"})",
         .reply = json::object(),
         .out = header("Agent Template Details") + field("Executable", "no")},
        {.name = "spawn-template: no parent_machine_did key when not given",
         .args = {"agent", "spawn-template", "--template-id", "tpl-1"},
         .method = "velkor_spawnAgentTemplate",
         .params = R"({"template_id":"tpl-1","display_name":"CLI User"})",
         .reply = json::parse(R"({"agent_id":"a","machine_did":"m","controller_did":"c","wallet_id":"w"})"),
         .out = header("Spawn Agent from Template") + success("Agent spawned successfully!") + "\n" +
                field("Agent ID", "a") + field("Machine DID", "m") + field("Controller DID", "c") +
                field("Wallet ID", "w")},
        {.name = "run-template: zero counts print only Steps Executed",
         .args = {"agent", "run-template", "--agent-id", "a1", "--dry-run"},
         .method = "velkor_runAgentTemplate",
         .params = R"({"agent_id":"a1","max_iterations":1,"dry_run":true})",
         .reply = json::parse(R"({"steps_executed":0,"steps_skipped_by_delegation":0,"steps_failed":0,)"
                              R"("total_value_dispatched":5})"),
         .out = header("Run Agent Template") + success("Execution complete!") + "\n" + field("Steps Executed", "0") +
                field("Value Dispatched", "5 base units")},
        {.name = "spawn-from-template: default name",
         .args = {"agent", "spawn-from-template", "--template-id", "t"},
         .method = "velkor_spawnAgentFromTemplate",
         .params = R"({"template_id":"t","name":"CLI Agent"})",
         .reply = json::parse(R"({"agent_id":"a","wallet_address":"w"})"),
         .out = header("Spawn Agent from Template") + success("Agent spawned from template!") +
                field("Agent ID", "a") + field("Wallet", "w")},
        {.name = "spawn-with-skill: default name",
         .args = {"agent", "spawn-with-skill", "--skill-id", "sk"},
         .method = "velkor_spawnAgentWithSkill",
         .params = R"({"skill_id":"sk","name":"Skilled Agent"})",
         .reply = json::parse(R"({"agent_id":"a","skill_id":"sk"})"),
         .out = header("Spawn Agent with Skill") + success("Agent spawned with skill!") + field("Agent ID", "a") +
                field("Skill", "sk")},
    };
    // In the template rows it is the presence of a non-null `execution_spec` that counts: null
    // gives no mark, while an empty object `{}` gives `[executable]`. The element 3 is no object,
    // yet it is counted and printed as `? v?`. `Steps` is the length of the array, so `[1,2]`
    // prints 2, and the number among the tags is skipped. An empty `--tag` counts as given and is
    // sent as `""`.
    for (const auto& row : rows) check(row);
}

// These command lines are refused by the parser, so no node is started and no request is expected.
TEST(Agent, ParserRefusals) {
    // Each row pairs a command line with the piece of it that the refusal has to name. The numbers
    // lie one past their range: 4294967296 is 2^32 for the limit and 65536 is 2^16 for the reason
    // code, so a value that silently wrapped to 0 would be noticed. `TRUE` shows that the boolean
    // is matched by exact case. `--until` and `--reason` are tried on sub-commands that do not
    // take them, and `--detailed` is a switch, so the word after it is one argument too many.
    const std::vector<UsageCase> rows = {
        {{"agent", "register", "--name", "a"}, "--creator"},
        {{"agent", "Register"}, "Register"},
        {{"agent", "send", "--from", "A", "--to", "B", "hello", "world"}, "world"},
        {{"agent", "create-swarm", "--orchestrator-id", "O", "--members", "[]", "--parallel", "TRUE"}, "TRUE"},
        {{"agent", "discover", "--limit", "4294967296"}, "4294967296"},
        {{"agent", "pause", "--controller", "c", "--controller-did", "d", "--agent-did", "a", "--reason-code",
          "65536"},
         "65536"},
        {{"agent", "quarantine", "--controller", "c", "--controller-did", "d", "--agent-did", "a", "--until", "1"},
         "--until"},
        {{"agent", "list", "--detailed", "true"}, "true"},
        {{"agent", "resume", "--agent-id", "42", "--reason", "late"}, "--reason"},
    };
    check_usage_errors(rows);
    // The group alone shows its help as a usage error.
    const RunResult r = run_velkor({"agent"});
    // Status 2 sets this apart from a command that ran and failed, which ends with 1.
    EXPECT_EQ(r.status, 2) << r;
    // `heartbeat` serves as a sample of the sub-command list, and it is looked for on standard
    // error because the help is shown here as part of a refusal.
    EXPECT_NE(r.err.find("heartbeat"), std::string::npos) << r;
}

// The kill switch: nonce and chain id from the node, the transaction's
// fields in order, and one retry at the gas price the node requires.
struct KillSwitchRun {
    // Exit status and both output streams of the command, kept whole so that a failed assertion
    // can print them.
    RunResult result;
    // The requests the node had recorded once the command was over, in the order they came in. The
    // tests rely on that order: 0 is the nonce, 1 the chain id, and the submissions follow from 2
    // on.
    std::vector<RecordedRequest> requests;
};

// Adds the node's address to the arguments, runs the command to its end and gathers what the node
// saw. `args` is taken by value, so the caller's table row is not changed by the two additions.
// The node must have its answers scripted before the call, and it should be a new one for each
// run, because all of its requests are returned and an earlier run would shift the positions the
// tests use.
KillSwitchRun run_kill_switch(std::vector<std::string> args, FakeNode& node) {
    args.push_back("--rpc");
    args.push_back(node.url());
    KillSwitchRun out;
    out.result = run_velkor(args);
    // Read after `run_velkor` has returned, when the command can send nothing more.
    out.requests = node.requests();
    return out;
}

// Follows one `pause` through a refusal for a low gas price and the second submission. The bodies
// are compared as whole texts, so the order of the fields and the type of each number are part of
// the expectation.
TEST(AgentKillSwitch, TransactionFieldsNonceChainIdAndGasRetry) {
    FakeNode node;
    // The count comes as hexadecimal text and goes into the transaction as a number: `0x1a` is
    // 1*16 + 10 = 26, the `nonce` expected below.
    node.on("eth_getTransactionCount").result("0x1a");
    // Converted in the same way: `0x2a` is 2*16 + 10 = 42, the expected `chain_id`. A value with a
    // hexadecimal letter shows that the text is not read as decimal.
    node.on("eth_chainId").result("0x2a");
    // The two answers are given in turn: the first submission gets the error with the price the
    // node requires, the second gets the result. The result holds both hash names with different
    // values, so the output shows which of them is preferred.
    node.on("velkor_signAndSendTransaction")
        .error(-32012, "gas price too low", json{{"required", 2000000000}})
        .result(json{{"tx_hash", "0xfeed"}, {"transaction_hash", "0xother"}});
    const auto run = run_kill_switch({"agent", "pause", "--controller", "0xC", "--controller-did", "did:h",
                                      "--agent-did", "did:m", "--reason-code", "7"},
                                     node);
    ASSERT_EQ(run.result.status, 0) << run.result;
    // Nonce, chain id and two submissions. A fifth request would mean that the nonce or chain id
    // was asked for again, or that there was one more attempt.
    ASSERT_EQ(run.requests.size(), 4u);
    // The nonce is asked for the controller, since that is the account the transaction is sent
    // from, and at the `latest` block. The last argument is the request id, which goes on counting
    // over different methods within one run.
    EXPECT_EQ(run.requests[0].body, rpc_body("eth_getTransactionCount", R"(["0xC","latest"])", 1));
    EXPECT_EQ(run.requests[1].body, rpc_body("eth_chainId", "[]", 2));
    // The same text is used in both submissions, because the retry may not alter what is being
    // asked for. `reason_text` and `until` were not given and still appear, as null, in their
    // fixed places.
    const std::string fields = R"({"PauseAgent":{"agent_did":"did:m","controller_did":"did:h","reason_code":7,)"
                               R"("reason_text":null,"until":null}})";
    // The first attempt offers the default price of 1000000000. The controller is both sender and
    // receiver and the value is 0, so the action is carried by `tx_type` alone.
    EXPECT_EQ(run.requests[2].body,
              rpc_body("velkor_signAndSendTransaction",
                       R"({"from":"0xC","to":"0xC","value":0,"gas_limit":60000,"gas_price":1000000000,"nonce":26,)"
                       R"("chain_id":42,"tx_type":)" + fields + "}",
                       3));
    // The second attempt takes the price from `required`, 2000000000, and apart from that just the
    // request id moves from 3 to 4. The nonce stays 26: the refused transaction did not use it up,
    // and a higher one would leave a gap.
    EXPECT_EQ(run.requests[3].body,
              rpc_body("velkor_signAndSendTransaction",
                       R"({"from":"0xC","to":"0xC","value":0,"gas_limit":60000,"gas_price":2000000000,"nonce":26,)"
                       R"("chain_id":42,"tx_type":)" + fields + "}",
                       4));
    // The refused first attempt leaves no trace on standard output, and the hash printed is
    // `tx_hash`, not the `0xother` that stands beside it.
    EXPECT_EQ(run.result.out, header("Pause Agent") + success("PauseAgent transaction submitted") + "\n" +
                                  field("Controller", "0xC") + field("Agent DID", "did:m") +
                                  field("Reason Code", "7") + field("Transaction Hash", "0xfeed"));
}

// Checks the two other kinds of transaction, each with its own gas limit: 90000 for quarantine and
// 120000 for terminate, against 60000 for pause. No price is refused here, so a run has one
// submission.
TEST(AgentKillSwitch, QuarantineAndTerminateTransactions) {
    // Both halves stand for the same 16 bytes, the first in small letters and the second in
    // capitals, so the decoder has to accept either case. There are 64 digits, which make 32
    // bytes.
    const std::string hash64 = "00112233445566778899aabbccddeeff00112233445566778899AABBCCDDEEFF";
    // The expected form is an array of decimal numbers and not a hexadecimal text: `11` becomes 17
    // and `ff` becomes 255.
    std::string bytes = "[0,17,34,51,68,85,102,119,136,153,170,187,204,221,238,255,";
    // Repeats the first half number for number, as the change of letter case must not alter the
    // bytes.
    bytes += "0,17,34,51,68,85,102,119,136,153,170,187,204,221,238,255]";
    struct Row {
        std::string name;
        std::vector<std::string> args;
        std::string tx;  // the expected transaction, nonce 5 and chain id 9
        // The fields that come right before the transaction hash. The check below joins the two
        // into one text, so a line printed between them would fail the test.
        std::string out_tail;
    };
    // The first row's hash has `0x` twice, and both are taken off before the digits are counted.
    // The order of the fields follows the kind of transaction: `evidence_hash` comes last in
    // quarantine, while terminate puts `slash_bps` and `cascade` before `reason_text`. A slash of
    // 10000 is the highest value accepted; the next test has 10001 refused.
    const Row rows[] = {
        {"quarantine with a doubled 0x prefix: 32 bytes as numbers",
         {"agent", "quarantine", "--controller", "c", "--controller-did", "d", "--agent-did", "a", "--evidence-hash",
          "0x0x" + hash64},
         R"({"from":"c","to":"c","value":0,"gas_limit":90000,"gas_price":1000000000,"nonce":5,"chain_id":9,)"
         R"("tx_type":{"QuarantineAgent":{"agent_did":"a","controller_did":"d","reason_code":0,"reason_text":null,)"
         R"("evidence_hash":)" + bytes + "}}}",
         field("Reason Code", "0")},
        {"quarantine without evidence: null",
         {"agent", "quarantine", "--controller", "c", "--controller-did", "d", "--agent-did", "a", "--reason-text",
          "why"},
         R"({"from":"c","to":"c","value":0,"gas_limit":90000,"gas_price":1000000000,"nonce":5,"chain_id":9,)"
         R"("tx_type":{"QuarantineAgent":{"agent_did":"a","controller_did":"d","reason_code":0,"reason_text":"why",)"
         R"("evidence_hash":null}}})",
         field("Reason Code", "0")},
        {"terminate: reason_text last, cascade false",
         {"agent", "terminate", "--controller", "c", "--controller-did", "d", "--agent-did", "a", "--slash-bps",
          "10000"},
         R"({"from":"c","to":"c","value":0,"gas_limit":120000,"gas_price":1000000000,"nonce":5,"chain_id":9,)"
         R"("tx_type":{"TerminateAgent":{"agent_did":"a","controller_did":"d","reason_code":0,"slash_bps":10000,)"
         R"("cascade":false,"reason_text":null}}})",
         field("Slash bps", "10000") + field("Cascade", "false")},
    };
    for (const auto& row : rows) {
        // The rows share the assertions below, so the name is attached to a failure to show which
        // row it came from.
        SCOPED_TRACE(row.name);
        // A new node for each row keeps the recorded requests apart, so that `requests[2]` is this
        // row's submission and not one of an earlier row.
        FakeNode node;
        // Small values below ten read the same in hexadecimal and decimal, which lets the expected
        // transactions say nonce 5 and chain id 9; the conversion itself is covered by the test
        // above.
        node.on("eth_getTransactionCount").result("0x5");
        node.on("eth_chainId").result("0x9");
        // `tx_hash` is present but a number, while `transaction_hash` is good text, so a fallback
        // that looked at the type instead of the presence would print `0xt`.
        node.on("velkor_signAndSendTransaction").result(json{{"tx_hash", 5}, {"transaction_hash", "0xt"}});
        const auto run = run_kill_switch(row.args, node);
        // Stops the test on a failed command, because a run that ended early may have recorded too
        // few requests for the index used below.
        ASSERT_EQ(run.result.status, 0) << run.result;
        ASSERT_EQ(run.requests.size(), 3u);
        // The id is 3 since the nonce and the chain id took 1 and 2.
        EXPECT_EQ(run.requests[2].body, rpc_body("velkor_signAndSendTransaction", row.tx, 3));
        // A non-text tx_hash does not fall back to transaction_hash.
        EXPECT_NE(run.result.out.find(row.out_tail + field("Transaction Hash", "<unknown>")), std::string::npos)
            << run.result;
    }
}

// Goes through the places where a kill switch command has to stop: bad arguments found locally, a
// nonce or chain id that cannot be used, and in the end a submission the node turns down, which is
// sent once and then reported.
TEST(AgentKillSwitch, LocalChecksAndNodeFailuresNeverSendATransaction) {
    // Ends with the option's name and no value; the rows below complete it through `with`.
    const std::vector<std::string> quarantine = {"agent", "quarantine", "--controller", "c", "--controller-did", "d",
                                                 "--agent-did", "a", "--evidence-hash"};
    // Works on its own copy of the arguments, so `quarantine` stays unfinished and can be used
    // again for the next row.
    auto with = [](std::vector<std::string> v, const std::string& last) {
        v.push_back(last);
        return v;
    };
    // The hash is checked in steps, and the messages show their order. 63 digits are reported as
    // an odd number and not as a wrong length, so that check comes first. 62 digits can be decoded
    // and give 62 / 2 = 31 bytes, one too few. `0X` is not taken off: with the 64 digits it makes
    // 66 characters, an even number, so decoding begins and stops at the `X`, position 1 when
    // counted from 0.
    const CommandCase local[] = {
        {.name = "62 digits",
         .args = with(quarantine, std::string(62, 'a')),
         .out = header("Quarantine Agent"),
         .status = 1,
         .err = "Error: evidence_hash must be 32 bytes (64 hex chars), got 31\n"},
        {.name = "63 digits",
         .args = with(quarantine, std::string(63, 'a')),
         .out = header("Quarantine Agent"),
         .status = 1,
         .err = "Error: invalid evidence_hash hex: Odd number of digits\n"},
        {.name = "0X is not a prefix",
         .args = with(quarantine, "0X" + std::string(64, 'a')),
         .out = header("Quarantine Agent"),
         .status = 1,
         .err = "Error: invalid evidence_hash hex: Invalid character 'X' at position 1\n"},
        {.name = "slash above 10000",
         .args = {"agent", "terminate", "--controller", "c", "--controller-did", "d", "--agent-did", "a",
                  "--slash-bps", "10001"},
         .out = header("Terminate Agent"),
         .status = 1,
         .err = "Error: slash_bps must be in 0..=10000, got 10001\n"},
    };
    // These rows name no method and no reply, as the command has to end before it asks the node
    // for anything. The header still comes first, so the checks run inside the command and end
    // with status 1, unlike the parser's refusals with status 2.
    for (const auto& row : local) check(row);

    // A chain id the node fails to give, or gives in another form, is an
    // error: nothing is signed on a made-up chain id or nonce.
    struct NodeRow {
        std::string name;
        // When false, the nonce is answered with the number 3 in place of hexadecimal text, which
        // must be refused and not converted.
        bool count_ok;
        // Has no effect when `chain_error` is set, which is why the first row can leave it null.
        json chain_id;
        // Makes the node answer the chain id with an RPC error instead of a result.
        bool chain_error;
    };
    // Each row spoils a single answer and leaves the other one good, so the failure can be traced
    // to it. The number 1337 would be a plausible chain id, but it is not hexadecimal text and is
    // therefore refused.
    const NodeRow node_rows[] = {
        {"chain id refused", true, nullptr, true},
        {"chain id not a hex text", true, 1337, false},
        {"nonce given as a number", false, "0x1", false},
    };
    for (const auto& row : node_rows) {
        SCOPED_TRACE(row.name);
        FakeNode node;
        // The nonce is asked for first, so with `count_ok` false the command may end before the
        // chain id is needed.
        if (row.count_ok) node.on("eth_getTransactionCount").result("0x1");
        else node.on("eth_getTransactionCount").result(3);
        // An error and a result of the wrong form take different ways through the command, but
        // both have to end in the same kind of message.
        if (row.chain_error) node.on("eth_chainId").error(-32000, "boom");
        else node.on("eth_chainId").result(row.chain_id);
        // The submission is scripted to succeed, so a command that carried on with an invented
        // nonce or chain id would end with status 0 and be caught by the checks below.
        node.on("velkor_signAndSendTransaction").result(json{{"tx_hash", "0x1"}});
        const auto run = run_kill_switch(
            {"agent", "pause", "--controller", "c", "--controller-did", "d", "--agent-did", "a"}, node);
        EXPECT_EQ(run.result.status, 1) << run.result;
        // The common beginning of the messages for the nonce and for the chain id, so one check
        // serves the three rows.
        EXPECT_NE(run.result.err.find("Error: the node did not give"), std::string::npos) << run.result;
        // The check that matters most here: an error message alone would not show that the
        // transaction was held back, so the node's own record is looked at.
        EXPECT_TRUE(node.requests_for("velkor_signAndSendTransaction").empty());
    }

    // A refused submission after the retry is the command's error.
    FakeNode node;
    // A nonce of zero is a valid answer for an account that has sent nothing yet, and must not be
    // mistaken for a missing one.
    node.on("eth_getTransactionCount").result("0x0");
    node.on("eth_chainId").result("0x1");
    // This error has another code than the gas price refusal, -32000 instead of -32012, and names
    // no required price, so there is nothing to retry with.
    node.on("velkor_signAndSendTransaction").error(-32000, "nope");
    const auto run = run_kill_switch(
        {"agent", "terminate", "--controller", "c", "--controller-did", "d", "--agent-did", "a", "--cascade"}, node);
    EXPECT_EQ(run.result.status, 1) << run.result;
    // No success line and no fields may follow the header, as they would suggest that the agent
    // had been terminated.
    EXPECT_EQ(run.result.out, header("Terminate Agent")) << run.result;
    EXPECT_NE(run.result.err.find("Error: RPC error [-32000]: nope"), std::string::npos) << run.result;
    // One submission in all: an error unrelated to the gas price must not cause the transaction to
    // be sent again.
    EXPECT_EQ(node.requests_for("velkor_signAndSendTransaction").size(), 1u);
}

}  // namespace
}  // namespace velkor::test
