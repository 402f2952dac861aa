// The run operation of `agent`: one JSON-RPC exchange per sub-command through
// the common frame, and the printers of the node's answers. The kill switch
// asks the node for the controller's nonce and the chain id first and has
// the node sign the transaction.
#include <string>
#include <variant>
#include <vector>

#include "cli/commands/agent/agent.hpp"
#include "cli/frame.hpp"
#include "cli/output.hpp"
#include "cli/readers.hpp"
#include "cli/rpc.hpp"
#include "types/encoding.hpp"
#include "types/error.hpp"

namespace velkor::cli::agent {

namespace {

using frame::Params;
using frame::TextField;

// Turns the list into a JSON array of strings. An empty list becomes an empty array, not null, so
// a caller that wants a default must test for emptiness first, as the register command does.
ordered_json strings(const std::vector<std::string>& items) { return ordered_json(items); }

// Prints the count only when the member can be read as an unsigned number. Otherwise the line is
// left out without an error, so an answer lacking the key still prints its other fields.
void print_count_field(std::string_view label, const ordered_json& answer, std::string_view key) {
    if (auto n = json_member_u64(answer, key)) print_field(label, std::to_string(*n));
}

// ------------------------------------------------------------------ registry

void run(const AgentRegisterCmd& c) {
    // An agent registered without capabilities is sent with the single entry "general". The
    // default is applied here and not in strings(), so the spawn command passes an empty list on
    // as it is.
    const ordered_json caps = c.capabilities.empty() ? ordered_json::array({"general"}) : strings(c.capabilities);
    const ordered_json answer =
        frame::call(c.rpc, {.method = "velkor_registerAgent",
                            .params = Params().add("name", c.name).add("creator", c.creator).add("capabilities", caps),
                            .header = "Register Agent",
                            .spinner = "Registering agent..."});
    print_success("Agent registered successfully!");
    print_blank_line();
    frame::print_text_fields(answer, {{"Agent ID", "agent_id"}});
    // Name and creator are echoed from the command line, while the id, wallet and status come from
    // the node's answer. The two sources alternate so that the printed order stays id, name,
    // creator, wallet.
    print_field("Name", c.name);
    print_field("Creator", c.creator);
    frame::print_text_fields(answer, {{"Wallet", "wallet_address"}});
    // In this answer "capabilities" is read as a number. In the records of the agent list the same
    // key is read as an array of objects, so the two readers are not interchangeable.
    print_count_field("Capabilities", answer, "capabilities");
    frame::print_text_fields(answer, {{"Status", "status"}});
}

// Prints one record of the detailed list. The blank line comes before the type check, so an
// element that is not an object leaves a gap in the output and nothing else.
void print_agent_details(const ordered_json& element) {
    print_blank_line();
    if (!element.is_object()) return;
    frame::print_text_fields(element, {{"Agent ID", "agent_id"},
                                       {"Name", "name"},
                                       {"Creator", "creator"},
                                       {"Wallet", "wallet_address"},
                                       {"Status", "status"}});
    // Each capability is an object whose "name" is wanted; entries without a readable name are
    // skipped. For example, entries named "a" and "b" with a nameless one between them print as
    // "a, b". An empty array still prints the label, with an empty value.
    if (const ordered_json* caps = json_member(element, "capabilities"); caps && caps->is_array()) {
        std::string joined;
        for (const auto& cap : *caps) {
            auto name = json_member_text(cap, "name");
            if (!name) continue;
            // The separator depends on what has been collected so far, not on the loop position,
            // so skipped entries at the front cannot leave a leading comma.
            if (!joined.empty()) joined += ", ";
            joined += *name;
        }
        print_field("Capabilities", joined);
    }
    frame::print_text_fields(element, {{"Created", "created_at"}});
}

void run(const AgentListCmd& c) {
    print_header("Agents");
    // This command makes the call itself instead of going through frame::call, because it wants
    // the answer as a vector of records that it can count and loop over.
    frame::Waiting waiting("Loading agents...");
    const RpcClient client = frame::client(c.rpc);
    // A node that fails is reported, never shown as an empty registry.
    const auto agents = rpc_call<std::vector<ordered_json>>(client, "velkor_listAgents", ordered_json::array());
    // The waiting message is cleared before anything is printed, so that the results do not share
    // the terminal line with it. The other functions here that hold their own Waiting keep the
    // same order.
    waiting.clear();
    // An empty registry ends here with a hint on how to register, so neither an empty table nor a
    // total of zero is printed.
    if (agents.empty()) {
        print_info("No agents registered. Register one with: velkor agent register --name <name> --creator <address>");
        return;
    }
    // The detailed view starts each record with a blank line and adds one after the last, which
    // sets the total apart from the records.
    if (c.detailed) {
        for (const auto& element : agents) print_agent_details(element);
        print_blank_line();
    } else {
        frame::print_member_table(agents, {{"Agent ID", "agent_id", "unknown"},
                                           {"Name", "name", "unnamed"},
                                           {"Status", "status", "unknown"},
                                           {"Creator", "creator", "unknown"}});
    }
    // Counts the elements received, including any that the detailed view passed over because they
    // were not objects.
    write_stdout("Total: " + std::to_string(agents.size()) + " agents\n");
}

void run(const AgentSendCmd& c) {
    const ordered_json answer =
        frame::call(c.rpc, {.method = "velkor_sendAgentMessage",
                            .params = Params().add("from", c.from).add("to", c.to).add("message", c.message),
                            .header = "Send Agent Message",
                            .spinner = "Sending message..."});
    print_success("Message sent!");
    print_blank_line();
    frame::print_text_fields(answer, {{"Message ID", "message_id"}});
    // Sender and receiver are repeated from the command; only the message id and the status are
    // taken from the answer.
    print_field("From", c.from);
    print_field("To", c.to);
    frame::print_text_fields(answer, {{"Status", "status"}});
}

void run(const AgentSpawnCmd& c) {
    // The parameters end with in_array(), as they do for the task run and the three swarm calls;
    // the other methods get the plain Params. The form belongs to the node method, so keep it when
    // copying one call to make another.
    const ordered_json answer = frame::call(c.rpc, {.method = "velkor_spawnAgent",
                                                    .params = Params()
                                                                  .add("parent_id", c.parent_id)
                                                                  .add("name", c.name)
                                                                  .add("capabilities", strings(c.capabilities))
                                                                  .in_array(),
                                                    .header = "Spawn Agent",
                                                    .spinner = "Spawning child agent..."});
    print_success("Agent spawned successfully!");
    print_blank_line();
    // Unlike registration, the name shown here is the one the node returned, not the one typed by
    // the user.
    frame::print_text_fields(answer, {{"Agent ID", "agent_id"}, {"Parent ID", "parent_id"}, {"Name", "name"}});
}

void run(const AgentRunTaskCmd& c) {
    // Marked CallKind::Work, like the template run further down: these are the two calls that make
    // an agent carry out work. The remaining calls made through the frame leave the kind at its
    // default.
    const ordered_json answer = frame::call(c.rpc, {.method = "velkor_runAgentTask",
                                                    .params = Params()
                                                                  .add("agent_id", c.agent_id)
                                                                  .add("task", c.task)
                                                                  .add_or_null("inference_url", c.inference_url)
                                                                  .in_array(),
                                                    .header = "Run Agent Task",
                                                    .spinner = "Running agentic task loop...",
                                                    .kind = CallKind::Work});
    print_success("Task completed!");
    print_blank_line();
    frame::print_text_fields(answer, {{"Agent ID", "agent_id"}, {"Result", "result"}});
}

void run(const AgentDelegateCmd& c) {
    const ordered_json answer = frame::call(
        c.rpc, {.method = "velkor_delegateTask",
                .params = Params().add("agent_id", c.agent_id).add("task", c.task).add_or_null("budget", c.budget),
                .header = "Delegate Task to Agent",
                .spinner = "Delegating..."});
    print_success("Task delegated!");
    frame::print_text_fields(answer, {{"Task ID", "task_id"}, {"Status", "status"}});
}

// Handles three shapes of answer. Anything but an array is printed as raw JSON so the user still
// sees what the node said, an empty array gives a short notice, and a filled one becomes a table.
void print_discovered(const ordered_json& answer) {
    if (!answer.is_array()) {
        frame::print_json(answer);
        return;
    }
    if (answer.empty()) {
        print_info("No agents discovered.");
        return;
    }
    frame::print_member_table(answer, {{"Agent ID", "agent_id"},
                                       {"Name", "name"},
                                       {"Capabilities", "capabilities"},
                                       {"Status", "status"}});
}

void run(const AgentDiscoverCmd& c) {
    // Here the frame is handed the printer along with the request, so this function does nothing
    // after the call. Commands that mix their own arguments into the output mostly use frame::call
    // and print from the returned answer instead.
    frame::run(c.rpc, {.method = "velkor_discoverAgents",
                       .params = Params().add("limit", c.limit).add_opt("capability", c.capability),
                       .header = "Discover Agents",
                       .spinner = "Discovering...",
                       .print = print_discovered});
}

void run(const AgentFundCmd& c) {
    const ordered_json answer =
        frame::call(c.rpc, {.method = "velkor_fundAgent",
                            .params = Params().add("agent_id", c.agent_id).add("amount", c.amount),
                            .header = "Fund Agent",
                            .spinner = "Funding agent wallet..."});
    print_success("Agent funded!");
    print_field("Agent ID", c.agent_id);
    // The amount is text and is both sent and shown exactly as typed. No conversion to a number
    // takes place here, so there is no rounding: "1.5" prints as "1.5 VLKR".
    print_field("Amount", c.amount + " VLKR");
    frame::print_text_fields(answer, {{"Tx Hash", "tx_hash"}});
}

void run(const AgentPayForInferenceCmd& c) {
    const ordered_json answer = frame::call(
        c.rpc,
        {.method = "velkor_agentPayForInference",
         .params =
             Params().add("agent_id", c.agent_id).add("model_id", c.model_id).add_or_null("max_amount", c.max_amount),
         .header = "Agent Pay for Inference",
         .spinner = "Processing payment..."});
    print_success("Payment authorized!");
    // The amount printed is the one in the node's answer, not the max_amount limit given on the
    // command line.
    frame::print_text_fields(answer, {{"Payment ID", "payment_id"}, {"Amount", "amount"}});
}

void print_prune_report(const ordered_json& answer) {
    // The line is printed whatever the count is, so a run that suspended nobody still reports
    // success with its number.
    print_success("Agent reconcile complete: " + std::to_string(count_or(answer, "suspended")) +
                  " agent(s) auto-suspended");
}

void run(const AgentPruneCmd& c) {
    // The header is printed here and left out of the request because it depends on the chosen
    // output format. The same format goes to by_format, which wraps the printer, so both places
    // must be given the same value. The suspend, resume and heartbeat commands follow this
    // pattern.
    frame::print_header_for(c.format, "Reconciling Agent Registry");
    // The method takes no arguments, and the parameters are passed as null instead of an empty
    // Params object.
    frame::run(c.rpc, {.method = "velkor_pruneAgentRegistry",
                       .params = nullptr,
                       .spinner = "Running agent reconcile on node...",
                       .print = frame::by_format(c.format, print_prune_report)});
}

// ------------------------------------------------------------------ suspension axis

void run(const AgentSuspendCmd& c) {
    frame::print_header_for(c.format, "Suspend Agent");
    // The printer ignores the answer and repeats the command's own id and reason. It captures the
    // command by reference, so it must be run before this function returns and must not be kept
    // for later.
    frame::run(c.rpc, {.method = "velkor_suspendAgent",
                       .params = Params().add("agent_id", c.agent_id).add("reason", c.reason),
                       .spinner = "Suspending agent...",
                       .print = frame::by_format(c.format, [&c](const ordered_json&) {
                           print_success("Agent suspended");
                           print_field("Agent ID", c.agent_id);
                           print_field("Reason", c.reason);
                       })});
}

void run(const AgentResumeCmd& c) {
    frame::print_header_for(c.format, "Resume Agent");
    frame::run(c.rpc, {.method = "velkor_resumeAgent",
                       .params = Params().add("agent_id", c.agent_id),
                       .spinner = "Resuming agent...",
                       .print = frame::by_format(c.format, [&c](const ordered_json&) {
                           print_success("Agent resumed");
                           print_field("Agent ID", c.agent_id);
                       })});
}

void run(const AgentHeartbeatCmd& c) {
    frame::print_header_for(c.format, "Agent Heartbeat");
    frame::run(c.rpc, {.method = "velkor_agentHeartbeat",
                       .params = Params().add("agent_id", c.agent_id),
                       .spinner = "Recording heartbeat...",
                       .print = frame::by_format(c.format, [&c](const ordered_json& answer) {
                           print_success("Heartbeat recorded");
                           print_field("Agent ID", c.agent_id);
                           // The time is optional. A missing member gives a null pointer, which is
                           // tested before the conversion, and a value that does not convert gives
                           // an empty optional; in both cases the line is left out. It is read as
                           // a signed number, whereas the counts in this file are read as unsigned
                           // ones.
                           const ordered_json* at = json_member(answer, "recorded_at_ms");
                           if (auto ms = at ? json_as_i64(*at) : std::nullopt)
                               print_field("Recorded at (ms)", std::to_string(*ms));
                       })});
}

// ------------------------------------------------------------------ swarms

void run(const AgentCreateSwarmCmd& c) {
    // Written out step by step instead of using frame::call, because the members arrive as JSON
    // text and have to be parsed between starting the wait and sending the request.
    print_header("Create Swarm");
    frame::Waiting waiting("Creating agent swarm...");
    const RpcClient client = frame::client(c.rpc);
    // Parsing comes before the send, so the request carries a real JSON value and not a quoted
    // string. The second argument is the text put in front of the parse error, which tells the
    // user which option to correct.
    ordered_json members = parse_json_option(c.members, "Invalid --members JSON: ");
    const ordered_json answer = frame::send(client, "velkor_createSwarm",
                                            Params()
                                                .add("orchestrator_id", c.orchestrator_id)
                                                .add("members", std::move(members))
                                                .add_or_null("max_members", c.max_members)
                                                .add_or_null("task_timeout_secs", c.task_timeout_secs)
                                                .add_or_null("parallel", c.parallel)
                                                .in_array());
    waiting.clear();
    print_success("Swarm created!");
    print_blank_line();
    frame::print_text_fields(answer, {{"Swarm ID", "swarm_id"}, {"Orchestrator", "orchestrator_id"}});
}

void print_swarm(const ordered_json& answer) {
    print_blank_line();
    frame::print_text_fields(answer,
                             {{"Swarm ID", "swarm_id"}, {"Orchestrator", "orchestrator_id"}, {"Status", "status"}});
    // The count comes from "member_count" and the table below from "members". They are
    // independent, so an answer holding only the count still shows it without a table.
    print_count_field("Members", answer, "member_count");
    const ordered_json* members = json_member(answer, "members");
    // A missing list, a value of another type and an empty list are treated alike: the printer
    // stops before the blank line and the table, so no bare column titles appear.
    if (members == nullptr || !members->is_array() || members->empty()) return;
    print_blank_line();
    frame::print_member_table(
        *members, {{"Agent ID", "agent_id", "unknown"}, {"Role", "role", "unknown"}, {"Status", "status", "unknown"}});
}

void run(const AgentGetSwarmCmd& c) {
    frame::run(c.rpc, {.method = "velkor_getSwarmStatus",
                       .params = Params().add("swarm_id", c.swarm_id).in_array(),
                       .header = "Swarm Status",
                       .spinner = "Fetching swarm status...",
                       .print = print_swarm});
}

void run(const AgentTerminateSwarmCmd& c) {
    // An ordinary request to the node. It does not pass through submit(), so unlike terminating a
    // single agent it builds no transaction and asks for no nonce.
    frame::run(c.rpc, {.method = "velkor_terminateSwarm",
                       .params = Params().add("swarm_id", c.swarm_id).in_array(),
                       .header = "Terminate Swarm",
                       .spinner = "Terminating swarm...",
                       .print = [](const ordered_json& answer) {
                           print_success("Swarm terminated.");
                           print_blank_line();
                           frame::print_text_fields(answer, {{"Swarm ID", "swarm_id"}, {"Status", "status"}});
                       }});
}

// ------------------------------------------------------------------ templates

void print_templates(const ordered_json& answer) {
    // This message is for an answer that is not an array at all. An empty array passes the test
    // and is reported as "Found 0 template(s)".
    if (!answer.is_array()) {
        print_success("No templates found.");
        return;
    }
    print_success("Found " + std::to_string(answer.size()) + " template(s)");
    print_blank_line();
    for (const auto& t : answer) {
        // The template's name becomes the label and the rest the value. Name "Scout", id "t1",
        // version "2" and a present specification give the label "Scout" with "t1 v2
        // [executable]". Each missing text is replaced by a question mark, so a partial record
        // still gets its line.
        std::string value = text_or(t, "template_id", "?") + " v" + text_or(t, "version", "?");
        const ordered_json* spec = json_member(t, "execution_spec");
        // An explicit JSON null counts the same as a missing member. Any other value, even an
        // empty object, marks the template as executable.
        if (spec != nullptr && !spec->is_null()) value += " [executable]";
        print_field(text_or(t, "name", "?"), value);
    }
}

void run(const AgentListTemplatesCmd& c) {
    frame::run(c.rpc, {.method = "velkor_listAgentTemplates",
                       .params = Params().add_opt("tag", c.tag),
                       .header = "Agent Templates",
                       .spinner = "Fetching templates...",
                       .print = print_templates});
}

void print_template(const ordered_json& answer) {
    frame::print_text_fields(
        answer, {{"Name", "name"}, {"ID", "template_id"}, {"Version", "version"}, {"Description", "description"}});
    // Tags are plain strings, not objects with a name as capabilities are. Other types are skipped
    // first because get<std::string>() throws on them, so ["a", 3, "b"] prints as "a, b" instead
    // of ending the output.
    if (const ordered_json* tags = json_member(answer, "tags"); tags && tags->is_array()) {
        std::string joined;
        for (const auto& tag : *tags) {
            if (!tag.is_string()) continue;
            if (!joined.empty()) joined += ", ";
            joined += tag.get<std::string>();
        }
        print_field("Tags", joined);
    }
    const ordered_json* spec = json_member(answer, "execution_spec");
    // The same test as in print_templates; change both together, or the list and the details will
    // disagree about a template.
    const bool executable = spec != nullptr && !spec->is_null();
    print_field("Executable", executable ? "yes" : "no");
    // The guard also protects the dereference of spec, which may be a null pointer here. The step
    // count appears only when the specification holds "steps" as an array.
    if (executable) {
        if (const ordered_json* steps = json_member(*spec, "steps"); steps && steps->is_array())
            print_field("Steps", std::to_string(steps->size()));
    }
}

void run(const AgentGetTemplateCmd& c) {
    frame::run(c.rpc, {.method = "velkor_getAgentTemplate",
                       .params = Params().add("template_id", c.id),
                       .header = "Agent Template Details",
                       .spinner = "Fetching template...",
                       .print = print_template});
}

void run(const AgentSpawnTemplateCmd& c) {
    frame::run(c.rpc, {.method = "velkor_spawnAgentTemplate",
                       .params = Params()
                                     .add("template_id", c.template_id)
                                     .add("display_name", c.display_name)
                                     .add_opt("parent_machine_did", c.parent_machine_did),
                       .header = "Spawn Agent from Template",
                       .spinner = "Spawning agent (identity + wallet + delegation)...",
                       .print = [](const ordered_json& answer) {
                           print_success("Agent spawned successfully!");
                           print_blank_line();
                           frame::print_text_fields(answer, {{"Agent ID", "agent_id"},
                                                             {"Machine DID", "machine_did"},
                                                             {"Controller DID", "controller_did"},
                                                             {"Wallet ID", "wallet_id"}});
                       }});
}

// Executed steps are shown even when the number is zero, but skipped and failed steps only when
// they are not. A report of 5 executed, 0 skipped and 1 failed prints "Steps Executed" 5 and
// "Failed" 1, with no line for skipped ones.
void print_run_report(const ordered_json& answer) {
    print_success("Execution complete!");
    print_blank_line();
    print_count_field("Steps Executed", answer, "steps_executed");
    if (auto n = json_member_u64(answer, "steps_skipped_by_delegation"); n && *n != 0)
        print_field("Skipped (delegation)", std::to_string(*n));
    if (auto n = json_member_u64(answer, "steps_failed"); n && *n != 0) print_field("Failed", std::to_string(*n));
    // A value of zero is printed too, as "0 base units"; only a missing or unreadable member drops
    // the line.
    if (auto n = json_member_u64(answer, "total_value_dispatched"))
        print_field("Value Dispatched", std::to_string(*n) + " base units");
}

void run(const AgentRunTemplateCmd& c) {
    // Only the first 8 bytes of the id are shown to keep the message short: "agent-12345" in a dry
    // run gives "Running agent agent-12 (dry-run)...". The parentheses around the conditional are
    // required, since + binds tighter than the question mark. The request itself carries the full
    // id.
    const std::string spinner = "Running agent " + first_bytes(c.agent_id, 8) + (c.dry_run ? " (dry-run)" : "") + "...";
    frame::run(
        c.rpc,
        {.method = "velkor_runAgentTemplate",
         .params =
             Params().add("agent_id", c.agent_id).add("max_iterations", c.max_iterations).add("dry_run", c.dry_run),
         .header = "Run Agent Template",
         .spinner = spinner,
         .print = print_run_report,
         .kind = CallKind::Work});
}

void run(const AgentSpawnFromTemplateCmd& c) {
    // A different node method from velkor_spawnAgentTemplate, with its own contract: it takes
    // "name" where the other takes "display_name", and its answer is read for a wallet address
    // instead of a wallet id and DIDs.
    frame::run(c.rpc, {.method = "velkor_spawnAgentFromTemplate",
                       .params = Params().add("template_id", c.template_id).add("name", c.name),
                       .header = "Spawn Agent from Template",
                       .spinner = "Spawning...",
                       .print = [](const ordered_json& answer) {
                           print_success("Agent spawned from template!");
                           frame::print_text_fields(answer, {{"Agent ID", "agent_id"}, {"Wallet", "wallet_address"}});
                       }});
}

void run(const AgentSpawnWithSkillCmd& c) {
    frame::run(c.rpc, {.method = "velkor_spawnAgentWithSkill",
                       .params = Params().add("skill_id", c.skill_id).add("name", c.name),
                       .header = "Spawn Agent with Skill",
                       .spinner = "Spawning...",
                       .print = [](const ordered_json& answer) {
                           print_success("Agent spawned with skill!");
                           frame::print_text_fields(answer, {{"Agent ID", "agent_id"}, {"Skill", "skill_id"}});
                       }});
}

// ------------------------------------------------------------------ kill switch

// What differs between the three kill-switch transactions.
struct KillSwitch {
    // Serves as the key inside tx_type as well as in the messages, so rewording it for display
    // would change the transaction sent to the node.
    std::string_view kind;  // the transaction kind: PauseAgent, QuarantineAgent, TerminateAgent
    std::uint64_t gas_limit;
    // This and the next two members are references into the command, so a KillSwitch must not
    // outlive it. It is built as a temporary for a single submit() call.
    const std::string& controller;
    const std::string& agent_did;
    const std::string& rpc;
};

// Builds the transaction around the kind's fields, has the node sign and
// send it (one retry at the gas price the node names), and prints the
// common lines; `extra_fields` prints the kind's own.
template <class ExtraFields>
void submit(const KillSwitch& k, ordered_json fields, ExtraFields&& extra_fields) {
    // One Waiting covers both exchanges and only its message changes. If either call throws, its
    // destructor runs during unwinding, before any success line could be printed.
    frame::Waiting waiting("Querying nonce and chain ID...");
    const RpcClient client = frame::client(k.rpc);
    // Must come before the transaction is built, since the nonce and chain id are fields of it.
    // They are looked up for the controller, the same account that is used as the sender below.
    const NonceAndChainId nc = nonce_and_chain_id(client, k.controller, HexPrefix::Repeated);
    waiting.set_message("Signing " + std::string(k.kind) + " transaction...");
    ordered_json tx_type = ordered_json::object();
    // The kind's fields are nested under one key named after the kind, for example {"PauseAgent":
    // {"agent_did": ...}}. They are moved, so fields must not be read after this line.
    tx_type[std::string(k.kind)] = std::move(fields);
    // Sender and receiver are both the controller and the value is 0: no funds go to another
    // account, and the effect lies wholly in tx_type. The gas price of 1000000000 is the first
    // offer, while the limit depends on the kind.
    const ordered_json answer = rpc_call_with_gas_retry(client, "velkor_signAndSendTransaction",
                                                        Params()
                                                            .add("from", k.controller)
                                                            .add("to", k.controller)
                                                            .add("value", 0)
                                                            .add("gas_limit", k.gas_limit)
                                                            .add("gas_price", std::uint64_t{1000000000})
                                                            .add("nonce", nc.nonce)
                                                            .add("chain_id", nc.chain_id)
                                                            .add("tx_type", std::move(tx_type)));
    waiting.clear();
    print_success(std::string(k.kind) + " transaction submitted");
    print_blank_line();
    print_field("Controller", k.controller);
    print_field("Agent DID", k.agent_did);
    // Called between the common lines and the hash, so that each kind's own fields follow the
    // agent and the transaction hash stays last. The hash shows that the node took the
    // transaction; nothing here waits for it to be included in a block.
    extra_fields();
    print_field("Transaction Hash", tx_hash_from_result(answer));
}

// The evidence hash as 32 bytes: lower-case "0x" prefixes dropped, the rest
// decoded as hexadecimal.
ordered_json evidence_bytes(std::string_view text) {
    while (text.starts_with("0x")) text.remove_prefix(2);
    types::Bytes bytes;
    try {
        // A decoding error is caught and thrown again as the CLI's own Error, with the option's
        // name in front, so the user can tell which argument was malformed.
        bytes = types::hex_decode(text);
    } catch (const types::DecodeError& e) {
        throw Error("invalid evidence_hash hex: " + e.message());
    }
    // The length is checked after decoding, in bytes. 64 digits give 32 bytes and pass; 62 digits
    // decode without trouble to 31 bytes and are refused here with "got 31".
    if (bytes.size() != 32)
        throw Error("evidence_hash must be 32 bytes (64 hex chars), got " + std::to_string(bytes.size()));
    ordered_json out = ordered_json::array();
    // The hash travels as an array of 32 numbers, not as a hex string; the digits "ff" become 255.
    // The cast makes every element a plain JSON number.
    for (auto b : bytes) out.push_back(static_cast<unsigned>(b));
    return out;
}

void run(const AgentPauseCmd& c) {
    print_header("Pause Agent");
    // The braces fill KillSwitch in the order of its declaration. The last three are all strings,
    // so swapping controller and agent_did would still compile. The controller pays and signs,
    // while controller_did goes only into the fields.
    submit({"PauseAgent", 60000, c.controller, c.agent_did, c.rpc},
           Params()
               .add("agent_did", c.agent_did)
               .add("controller_did", c.controller_did)
               .add("reason_code", c.reason_code)
               .add_or_null("reason_text", c.reason_text)
               .add_or_null("until", c.until),
           [&c] { print_field("Reason Code", std::to_string(c.reason_code)); });
}

void run(const AgentQuarantineCmd& c) {
    print_header("Quarantine Agent");
    // Decoded before submit(), so a malformed hash stops the command before the node is contacted.
    // Without a hash the field is still sent, with a JSON null, which is why the plain add() is
    // enough below.
    const ordered_json evidence = c.evidence_hash ? evidence_bytes(*c.evidence_hash) : ordered_json(nullptr);
    submit({"QuarantineAgent", 90000, c.controller, c.agent_did, c.rpc},
           Params()
               .add("agent_did", c.agent_did)
               .add("controller_did", c.controller_did)
               .add("reason_code", c.reason_code)
               .add_or_null("reason_text", c.reason_text)
               .add("evidence_hash", evidence),
           [&c] { print_field("Reason Code", std::to_string(c.reason_code)); });
}

void run(const AgentTerminateCmd& c) {
    print_header("Terminate Agent");
    // The upper bound is included: 10000 passes and 10001 is refused. Like the evidence check, it
    // runs before submit(), so no nonce is queried and nothing is signed for a value out of range.
    if (c.slash_bps > 10000) throw Error("slash_bps must be in 0..=10000, got " + std::to_string(c.slash_bps));
    submit({"TerminateAgent", 120000, c.controller, c.agent_did, c.rpc},
           Params()
               .add("agent_did", c.agent_did)
               .add("controller_did", c.controller_did)
               .add("reason_code", c.reason_code)
               .add("slash_bps", c.slash_bps)
               .add("cascade", c.cascade)
               .add_or_null("reason_text", c.reason_text),
           [&c] {
               // This kind shows its slash value and cascade flag in place of the reason code. The
               // reason code is still part of the transaction but is not printed.
               print_field("Slash bps", std::to_string(c.slash_bps));
               print_field("Cascade", c.cascade ? "true" : "false");
           });
}

}  // namespace

// The one entry point, since everything above has internal linkage. The visitor picks the run()
// overload by the type of the active alternative, so a command type added to the variant without a
// matching overload fails to compile. Nothing is caught here: errors thrown by a command reach the
// caller.
void run_agent(const AgentCommand& command) {
    std::visit([](const auto& c) { run(c); }, command);
}

}  // namespace velkor::cli::agent
