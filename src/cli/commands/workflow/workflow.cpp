// `workflow`: the grammar of its records and the run of each sub-command.
#include "cli/commands/workflow/workflow.hpp"

#include "cli/args.hpp"
#include "cli/commands/words.hpp"
#include "cli/frame.hpp"
#include "cli/output.hpp"
#include "cli/readers.hpp"
#include "types/error.hpp"

namespace velkor::cli::workflow {

// Only the record type arrives through `std::type_identity`; no object is needed to ask for a
// grammar. `Calls` never appears among the options, so execute, verify and compensate accept the
// same flags, though each instantiation owns its own pair of tables.
template <class Calls>
const grammar::CommandSpec& command_spec(std::type_identity<WorkflowStepCmd<Calls>>) {
    using Self = WorkflowStepCmd<Calls>;
    using namespace grammar;
    // The array is static because the spec below keeps only a span over it. As an automatic
    // variable it would be gone when the function returns, and its address could not appear in a
    // constexpr spec.
    static constexpr ArgSpec args_[] = {
        opt<&Self::workflow_id>("workflow_id", "workflow-id"), opt<&Self::step_index>("step_index", "step-index"),
        opt<&Self::payload>("payload", "payload").help("Optional JSON payload (step outcome, witness, etc.)"),
        args::rpc_bare<&Self::rpc>()};
    static constexpr CommandSpec spec_ = record<Self>(std::span<const ArgSpec>(args_));
    return spec_;
}

// Six alternatives of `WorkflowCommand` instantiate this one, `finalize` and the five readers, so
// an option added here appears on a call that changes state as well as on the reads.
template <class Calls>
const grammar::CommandSpec& command_spec(std::type_identity<WorkflowIdCmd<Calls>>) {
    using Self = WorkflowIdCmd<Calls>;
    using namespace grammar;
    static constexpr ArgSpec args_[] = {opt<&Self::workflow_id>("workflow_id", "workflow-id"),
                                        args::rpc_bare<&Self::rpc>()};
    static constexpr CommandSpec spec_ = record<Self>(std::span<const ArgSpec>(args_));
    return spec_;
}

// The flag is a plain `--did` for both lists. Whether it means creator or participant is settled
// by `Calls`, not by the grammar.
template <class Calls>
const grammar::CommandSpec& command_spec(std::type_identity<WorkflowByDidCmd<Calls>>) {
    using Self = WorkflowByDidCmd<Calls>;
    using namespace grammar;
    static constexpr ArgSpec args_[] = {opt<&Self::did>("did", "did"), args::rpc_bare<&Self::rpc>()};
    static constexpr CommandSpec spec_ = record<Self>(std::span<const ArgSpec>(args_));
    return spec_;
}

// The rows of the sub-command table further down name no record type, so they must stand in the
// order of the alternatives in `WorkflowCommand`: the fifth row, `finalize`, faces the fifth
// alternative, `velkor_workflowFinalize`. Insert or move both together.
VELKOR_ARGS(WorkflowOpenCmd,
    opt<&Self::body>("body", "body").help("Raw workflow body (JSON) \u2014 pass the spec the node accepts"),
    args::rpc_bare<&Self::rpc>())

VELKOR_ARGS(WorkflowMirrorCmd,
    opt<&Self::workflow_id>("workflow_id", "workflow-id"),
    opt<&Self::synchronizer_id>("synchronizer_id", "synchronizer-id").help("Canton synchronizer to mirror onto"),
    args::admin_token<&Self::admin_token>()
        .help("Operator admin token (`X-Velkor-Admin-Token`). Falls back to `VELKOR_ADMIN_TOKEN` env var"),
    opt<&Self::canton_network>("canton_network", "canton-network").env_var("VELKOR_CANTON_NETWORK")
        .help("Canton network to target. Omit for the operator default"),
    args::rpc_bare<&Self::rpc>())

VELKOR_ARGS(WorkflowVerifyEnvelopeCmd,
    opt<&Self::envelope>("envelope", "envelope").help("Raw DID envelope JSON"),
    args::rpc_bare<&Self::rpc>())

VELKOR_ARGS(WorkflowByStatusCmd,
    opt<&Self::status>("status", "status"),
    args::rpc_bare<&Self::rpc>())

VELKOR_ARGS(WorkflowListCmd,
    opt<&Self::limit>("limit", "limit").def("50"),
    args::rpc_bare<&Self::rpc>())

VELKOR_SUBCOMMANDS(WorkflowCommand,
    {"open", "Open a multi-party saga workflow with an ordered step list"},
    {"step-execute", "Transition a step Pending \u2192 Executing"},
    {"step-verify", "Mark a step Verified (or Failed if the verifier rejects it)"},
    {"step-compensate", "Compensate a previously-executed step"},
    {"finalize", "Finalize the workflow and emit the on-chain WorkflowReceipt"},
    {"mirror-to-canton", "Mirror the workflow to a Canton synchronizer"},
    {"verify-did-envelope", "Verify a DID-signed step payload envelope"},
    {"get", "Read the workflow record"},
    {"get-saga", "Read the workflow saga (steps + per-step status)"},
    {"get-lifecycle", "Read workflow lifecycle (state transitions)"},
    {"get-receipt", "Read the on-chain WorkflowReceipt for a workflow"},
    {"get-operational-metrics", "Read operational metrics for a workflow"},
    {"list-by-creator", "List workflows by creator DID"},
    {"list-by-participant", "List workflows where the given DID is a participant"},
    {"list-by-status", "List workflows in a given status"},
    {"list-receipts", "List on-chain WorkflowReceipts"})

namespace {

using frame::Params;

// Header, then the params (their JSON texts are read after the header and
// before any request), one call, the answer as pretty JSON.
template <class BuildParams>
void call_and_print(std::string_view header, const frame::Endpoint& endpoint, std::string_view method,
                    BuildParams&& build_params) {
    print_header(header);
    // A callback, not a ready value, is passed in because arguments are evaluated before the call:
    // a value would be parsed before the header is printed.
    ordered_json params = build_params();
    frame::run(endpoint, {.method = method, .params = std::move(params)});
}

// Shared records have no title of their own, so the method name serves: "Workflow —
// velkor_getWorkflowSaga". The returned temporary lives until the caller's full expression ends,
// which keeps the `string_view` in `call_and_print` valid.
std::string method_header(std::string_view method) { return "Workflow \u2014 " + std::string(method); }

// The parsed body becomes the params as a whole, with no key wrapped around it.
void run(const WorkflowOpenCmd& c) {
    call_and_print("Workflow \u2014 Open", {c.rpc}, "velkor_workflowOpen", [&] { return parse_json_option(c.body); });
}

template <class Calls>
void run(const WorkflowStepCmd<Calls>& c) {
    call_and_print(method_header(Calls::method), {c.rpc}, Calls::method, [&] {
        Params params;
        params.add("workflow_id", c.workflow_id).add("step_index", c.step_index);
        // Unlike the body of `open`, this JSON is nested under its own key. Without the flag the
        // key is left out altogether, not sent as null.
        if (c.payload) params.add("payload", parse_json_option(*c.payload));
        return params.take();
    });
}

// For `get-saga`, `Calls::method` is `velkor_getWorkflowSaga` and the params hold the single key
// `workflow_id`; the other users differ in the method alone.
template <class Calls>
void run(const WorkflowIdCmd<Calls>& c) {
    call_and_print(method_header(Calls::method), {c.rpc}, Calls::method,
                   [&] { return Params().add("workflow_id", c.workflow_id).take(); });
}

template <class Calls>
void run(const WorkflowByDidCmd<Calls>& c) {
    call_and_print(method_header(Calls::method), {c.rpc}, Calls::method,
                   [&] { return Params().add("did", c.did).take(); });
}

void run(const WorkflowMirrorCmd& c) {
    print_header("Workflow \u2014 Mirror to Canton");
    // The record holds the token as an optional, so its absence has to be caught here, before `*`
    // or a request relies on it. The header is already out by then.
    if (!c.admin_token) throw Error("missing admin token (pass --admin-token or set VELKOR_ADMIN_TOKEN)");
    // This bypasses `call_and_print`, whose callers fill in only the address of the endpoint. The
    // token and the Canton network belong to the endpoint, while the params carry just the two
    // ids.
    frame::run({.rpc = c.rpc, .admin_token = c.admin_token, .canton_network = c.canton_network},
               {.method = "velkor_mirrorWorkflowToCanton",
                .params = Params().add("workflow_id", c.workflow_id).add("synchronizer_id", c.synchronizer_id)});
}

// As with `open`, the envelope is the entire params value.
void run(const WorkflowVerifyEnvelopeCmd& c) {
    call_and_print("Workflow \u2014 Verify DID Envelope", {c.rpc}, "velkor_verifyDidEnvelope",
                   [&] { return parse_json_option(c.envelope); });
}

// The status is forwarded as typed; no list of accepted values is kept here.
void run(const WorkflowByStatusCmd& c) {
    call_and_print("Workflow \u2014 List by Status", {c.rpc}, "velkor_listWorkflowsByStatus",
                   [&] { return Params().add("status", c.status).take(); });
}

// The limit is sent even when the flag is absent: the grammar's default then gives `limit` 50.
void run(const WorkflowListCmd& c) {
    call_and_print("Workflow \u2014 List Receipts", {c.rpc}, "velkor_listWorkflowReceipts",
                   [&] { return Params().add("limit", c.limit).take(); });
}

}  // namespace

// The generic lambda lets overload resolution choose `run` by the alternative's type. An
// alternative without a matching `run` stops the build instead of failing at run time.
void run_workflow(const WorkflowCommand& command) {
    std::visit([](const auto& c) { run(c); }, command);
}

// The macro defines functions with the fixed names `word_grammar` and `run_word`, so it must be
// expanded inside this word's namespace to keep them apart from those of other words.
VELKOR_COMMAND_WORD(WorkflowCommand, run_workflow)

}  // namespace velkor::cli::workflow
