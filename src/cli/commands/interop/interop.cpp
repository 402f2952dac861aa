// `interop`: grammar and run. Every reply is printed whole as pretty JSON; a
// failed call is reported as "calling <method>" with the node's error below.
#include "cli/commands/interop/interop.hpp"

#include "cli/args.hpp"
#include "cli/commands/words.hpp"
#include "cli/frame.hpp"
#include "cli/output.hpp"
#include "cli/readers.hpp"
#include "types/error.hpp"

namespace velkor::cli::interop {

// Each sub-command here ends in one JSON-RPC call to the node. Six of the seven command types have
// a call_of overload that only describes that call, built through saga_call. Opening a workflow
// instead has a run_steps that does its own printing and sending, because it must parse JSON
// between the header and the call. run_interop hands the whole variant to frame::run_calls. The
// sub-command table gives words and help but no types, so its order has to match the order of the
// alternatives in InteropCommand.
VELKOR_ARGS(WorkflowOpenCmd,
    pos<&Self::workflow_id>("workflow_id").value_name("WORKFLOW_ID").help("Caller-chosen unique workflow id"),
    pos<&Self::orchestrator_did>("orchestrator_did").value_name("ORCHESTRATOR_DID").help("Orchestrator DID"),
    pos<&Self::steps_json>("steps_json").value_name("STEPS_JSON")
        .help("JSON array of steps: [{\"id\":..,\"executor_did\":..,\"compensation\":..}, ...]"),
    opt<&Self::participants>("participants", "participants").value_name("PARTICIPANTS")
        .help("Comma-separated participant DIDs"),
    args::rpc_bare<&Self::rpc>())

VELKOR_ARGS(WorkflowExecuteCmd,
    pos<&Self::workflow_id>("workflow_id").value_name("WORKFLOW_ID"),
    pos<&Self::step_idx>("step_idx").value_name("STEP_IDX"),
    opt<&Self::proof>("proof", "proof").value_name("PROOF").help("Opaque execution-proof reference"),
    opt<&Self::escrow_amount>("escrow_amount", "escrow-amount").value_name("ESCROW_AMOUNT")
        .help("Per-step escrow amount to lock (smallest unit); requires --payer/--payee"),
    opt<&Self::payer>("payer", "payer").value_name("PAYER"),
    opt<&Self::payee>("payee", "payee").value_name("PAYEE"),
    args::rpc_bare<&Self::rpc>())

VELKOR_ARGS(WorkflowVerifyCmd,
    pos<&Self::workflow_id>("workflow_id").value_name("WORKFLOW_ID"),
    pos<&Self::step_idx>("step_idx").value_name("STEP_IDX"),
    opt<&Self::outcome_score>("outcome_score", "outcome-score").value_name("OUTCOME_SCORE")
        .help("Outcome score 0..=100 fed to ERC-8004 reputation (default 100)"),
    args::rpc_bare<&Self::rpc>())

VELKOR_ARGS(WorkflowCompensateCmd,
    pos<&Self::workflow_id>("workflow_id").value_name("WORKFLOW_ID"),
    pos<&Self::step_idx>("step_idx").value_name("STEP_IDX"),
    flag<&Self::cascade>("cascade", "cascade")
        .help("Also compensate every lower-index executed/verified step in reverse order"),
    args::rpc_bare<&Self::rpc>())

VELKOR_ARGS(WorkflowFinalizeCmd,
    pos<&Self::workflow_id>("workflow_id").value_name("WORKFLOW_ID"),
    args::rpc_bare<&Self::rpc>())

VELKOR_ARGS(WorkflowGetCmd,
    pos<&Self::workflow_id>("workflow_id").value_name("WORKFLOW_ID"),
    args::rpc_bare<&Self::rpc>())

VELKOR_ARGS(VerifyEnvelopeCmd,
    pos<&Self::envelope>("envelope").value_name("ENVELOPE")
        .help("Hex header value of the envelope (VelkorDidEnvelope::to_header_value)"),
    args::rpc_bare<&Self::rpc>())

VELKOR_SUBCOMMANDS(InteropCommand,
    {"workflow-open", "Open a saga workflow from a JSON array of steps"},
    {"workflow-execute", "Execute a saga step (optionally locking per-step escrow)"},
    {"workflow-verify", "Verify a saga step (releases escrow + writes ERC-8004 reputation)"},
    {"workflow-compensate", "Compensate a saga step (optionally cascading rollback in reverse)"},
    {"workflow-finalize", "Finalize a saga once all steps are verified"},
    {"workflow-get", "Read a saga workflow's current state"},
    {"verify-envelope", "Verify a Velkor DID envelope (hex header value): did:velkor/key/ethr/web"})

namespace {

// The pretty JSON of a call whose failure reads "calling <method>".
frame::Call saga_call(std::string_view method, std::string_view title, ordered_json params) {
    // Designated initializers must follow the order in which frame::Call declares its members, so
    // reordering that struct breaks this line.
    return {.method = method, .params = std::move(params), .header = title, .errors = frame::Errors::CallingMethod};
}

// The participants text split at every comma, each piece trimmed, empty
// pieces kept; none given: an empty list.
ordered_json participants_of(const std::optional<std::string>& text) {
    // Made an array explicitly because a default-constructed JSON value is null, and the node
    // should get [] when the option is absent. For example, "did:a, did:b," gives
    // ["did:a","did:b",""].
    ordered_json list = ordered_json::array();
    if (text)
        for (std::string& p : split_commas(*text, CommaPieces::Trimmed)) list.push_back(std::move(p));
    return list;
}

}  // namespace

// The header is printed before the steps are read, so a fault in them is
// reported under it, with nothing sent.
void run_steps(const WorkflowOpenCmd& c) {
    constexpr std::string_view method = "velkor_workflowOpen";
    print_header("Saga: Open Workflow");
    ordered_json steps;
    try {
        // Only the JSON syntax is dealt with here. The shape of the steps (an array, the keys of
        // each entry) is not looked at, so whatever parses is sent on.
        steps = parse_json(c.steps_json);
    } catch (const JsonError& e) {
        // Rethrown as Error to keep the promise made for run_interop; the heading names the
        // argument at fault and the parser's message becomes the detail.
        throw Error("parsing steps_json", {e.message()});
    }
    // The steps travel under the key "saga_steps", not the argument's name, and "participants" is
    // added even when the option was not given.
    ordered_json params = frame::Params()
                              .add("workflow_id", c.workflow_id)
                              .add("orchestrator_did", c.orchestrator_did)
                              .add("saga_steps", std::move(steps))
                              .add("participants", participants_of(c.participants));
    // The client is created only after the steps have parsed. This path bypasses saga_call, so
    // CallingMethod is passed by hand to make its failures read like those of the other
    // sub-commands.
    frame::print_json(frame::send(frame::client(c.rpc), method, std::move(params), frame::Errors::CallingMethod));
}

// The escrow amount stays the text the user typed, so no number conversion can round or overflow
// it. Amount, payer and payee are handed over independently of each other; how they combine is
// left to the node.
frame::Call call_of(const WorkflowExecuteCmd& c) {
    return saga_call("velkor_workflowStepExecute", "Saga: Execute Step",
                     frame::Params()
                         .add("workflow_id", c.workflow_id)
                         .add("step_idx", c.step_idx)
                         .add_opt("proof", c.proof)
                         .add_opt("escrow_amount", c.escrow_amount)
                         .add_opt("payer", c.payer)
                         .add_opt("payee", c.payee));
}

// The default of 100 named in the help is not filled in here. A missing score stays an empty
// optional, which keeps it distinct from an explicit 0.
frame::Call call_of(const WorkflowVerifyCmd& c) {
    return saga_call("velkor_workflowStepVerify", "Saga: Verify Step",
                     frame::Params()
                         .add("workflow_id", c.workflow_id)
                         .add("step_idx", c.step_idx)
                         .add_opt("outcome_score", c.outcome_score));
}

// The cascade is not unrolled on the client: step 3 with --cascade is a single call carrying
// step_idx 3 and cascade true. Without the flag, cascade is still added, as false.
frame::Call call_of(const WorkflowCompensateCmd& c) {
    return saga_call("velkor_workflowStepCompensate", "Saga: Compensate Step",
                     frame::Params()
                         .add("workflow_id", c.workflow_id)
                         .add("step_idx", c.step_idx)
                         .add("cascade", c.cascade));
}

// Sends just the id; whether every step has been verified is not checked beforehand.
frame::Call call_of(const WorkflowFinalizeCmd& c) {
    return saga_call("velkor_workflowFinalize", "Saga: Finalize Workflow",
                     frame::Params().add("workflow_id", c.workflow_id));
}

frame::Call call_of(const WorkflowGetCmd& c) {
    return saga_call("velkor_getWorkflowSaga", "Saga: Workflow State",
                     frame::Params().add("workflow_id", c.workflow_id));
}

// Not a saga call, but it shares saga_call for the same error wording. The envelope goes out as
// the hex text given, without being decoded.
frame::Call call_of(const VerifyEnvelopeCmd& c) {
    return saga_call("velkor_verifyDidEnvelope", "Verify DID Envelope", frame::Params().add("envelope", c.envelope));
}

// Every alternative of the variant has either a call_of or a run_steps above, so a new sub-command
// needs one of them too.
void run_interop(const InteropCommand& command) { frame::run_calls(command); }

VELKOR_COMMAND_WORD(InteropCommand, run_interop)

}  // namespace velkor::cli::interop
