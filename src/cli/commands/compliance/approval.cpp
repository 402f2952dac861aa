/*
 * Turns the three approval sub-commands into calls on the node. The grammars fill one command
 * record, the call_of overload for that record's type builds a frame::Call with the method, params
 * and header, and run_approval hands the whole variant to frame::run_calls. Only the list call
 * brings its own printer. Nothing is kept between runs.
 */
#include "cli/args.hpp"
#include "cli/commands/compliance/compliance.hpp"
#include "cli/frame.hpp"
#include "cli/output.hpp"
#include "cli/readers.hpp"
#include "cli/commands/words.hpp"

namespace velkor::cli::approval {

// The names in VELKOR_SUBCOMMANDS stand in the same order as the alternatives of ApprovalCommand;
// keep the two in step when adding one.
VELKOR_ARGS(ApprovalListCmd,
    opt<&Self::approver_did>("approver_did", "approver-did").help("Controller DID whose pending approvals to list"),
    args::rpc<&Self::rpc>())
VELKOR_ARGS(ApprovalGetCmd,
    pos<&Self::approval_id>("approval_id")
        .help("Approval id (returned by `list` or by the original out-of-scope operation that parked the request)"),
    args::rpc<&Self::rpc>())
VELKOR_ARGS(ApprovalDecideCmd,
    opt<&Self::approval_id>("approval_id", "approval-id").help("Approval id"),
    opt<&Self::decision>("decision", "decision").help("`approved` or `denied`"),
    opt<&Self::approver_did>("approver_did", "approver-did")
        .help("Optional: the approver DID to check against the record. The node returns RPC error `-32001` "
              "(Forbidden) if the value does not match"),
    opt<&Self::deny_reason>("deny_reason", "deny-reason")
        .help("Why the request was refused. Recorded on a `denied` decision and returned to the requesting agent "
              "when it retries, so the agent can act on the reason rather than just the refusal. Ignored for "
              "`approved`"),
    args::rpc<&Self::rpc>())

VELKOR_SUBCOMMANDS(ApprovalCommand,
    {"list", "List approvals waiting on this controller DID"},
    {"get", "Inspect a single approval by id"},
    {"decide", "Approve or deny a pending request"})

namespace {

// The approver and count the node reports, then each pending entry as
// pretty JSON, unnumbered.
void print_pending(const ordered_json& r) {
    print_field("Approver", text_or(r, "approver_did"));
    print_field("Count", std::to_string(count_or(r, "count")));
    // A reply without a `pending` array ends after the two lines above. The count shown is the
    // node's own number, not the size of this array.
    if (const ordered_json* pending = json_member(r, "pending"); pending && pending->is_array()) {
        for (const auto& entry : *pending) frame::print_json(entry);
    }
}

}  // namespace

// Designated initializers must follow the member order of frame::Call, so `.print` stays last.
frame::Call call_of(const ApprovalListCmd& c) {
    return {.method = "velkor_listPendingApprovals",
            .params = frame::Params().add("approver_did", c.approver_did),
            .header = "Pending Approvals",
            .errors = frame::Errors::CallingMethod,
            .print = print_pending};
}

frame::Call call_of(const ApprovalGetCmd& c) {
    return {.method = "velkor_getApproval",
            .params = frame::Params().add("approval_id", c.approval_id),
            .header = "Approval",
            .errors = frame::Errors::CallingMethod};
}

// The decision goes out as typed, with no check here against the two words the help names. The
// approver and the reason may be unset, which is why they go through add_opt.
frame::Call call_of(const ApprovalDecideCmd& c) {
    return {.method = "velkor_decideApproval",
            .params = frame::Params()
                          .add("approval_id", c.approval_id)
                          .add("decision", c.decision)
                          .add_opt("approver_did", c.approver_did)
                          .add_opt("deny_reason", c.deny_reason),
            .header = "Approval Decision",
            .errors = frame::Errors::CallingMethod};
}

void run_approval(const ApprovalCommand& command) { frame::run_calls(command); }

VELKOR_COMMAND_WORD(ApprovalCommand, run_approval)

}  // namespace velkor::cli::approval
