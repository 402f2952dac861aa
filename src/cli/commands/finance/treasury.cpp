/*
 * Manages treasury withdrawals through the node: who may approve, how many approvals are needed,
 * and the approve, execute and inspect steps of one withdrawal. The sub-commands that change
 * withdrawers or the threshold have `run_steps` overloads, which go through `run_admin` so that
 * the admin token is sent along. The others only describe a call in `call_of` and carry no token.
 * A withdrawal is tied together by its id, which each approver repeats and which `execute` and
 * `pending` name again. All approval state comes from the node's answers.
 */
#include "cli/args.hpp"
#include "cli/commands/finance/finance.hpp"
#include "cli/frame.hpp"
#include "cli/output.hpp"
#include "cli/readers.hpp"
#include "cli/commands/words.hpp"

namespace velkor::cli::treasury {

// Wraps the shared option so that the admin records get the same help text. `M` is the pointer to
// the record's token field. The `args::` prefix in the body matters: without it the name would
// refer to this template itself.
template <auto M>
constexpr grammar::ArgSpec admin_token() {
    return args::admin_token<M>().help("Operator admin token (`X-Velkor-Admin-Token`)");
}

// The records that take `admin_token` here are the ones `run_admin` accepts, since it reads both
// `rpc` and `admin_token` from them. `key_type` has a default, so an approval names a key type
// even when the option is left out.
VELKOR_ARGS(AddWithdrawerCmd,
    opt<&Self::address>("address", "address").help("Withdrawer address (0x-prefixed hex)"),
    args::rpc<&Self::rpc>(),
    admin_token<&Self::admin_token>())
VELKOR_ARGS(RemoveWithdrawerCmd,
    opt<&Self::address>("address", "address").help("Withdrawer address (0x-prefixed hex)"),
    args::rpc<&Self::rpc>(),
    admin_token<&Self::admin_token>())
VELKOR_ARGS(SetThresholdCmd,
    opt<&Self::threshold>("threshold", "threshold").help("Number of distinct approvals required per withdrawal"),
    args::rpc<&Self::rpc>(),
    admin_token<&Self::admin_token>())
VELKOR_ARGS(ApproveCmd,
    opt<&Self::withdrawal_id>("withdrawal_id", "withdrawal-id").help("Withdrawal identifier (shared by all approvers)"),
    opt<&Self::asset_id>("asset_id", "asset-id").help("Asset identifier (e.g. `VLKR`)"),
    opt<&Self::amount>("amount", "amount").help("Amount in base units (decimal string)"),
    opt<&Self::approver>("approver", "approver")
        .help("Approver address (0x-prefixed hex) \u2014 must be an authorized withdrawer"),
    opt<&Self::key_type>("key_type", "key-type")
        .def("ed25519")
        .help("Signature key type: `ed25519` (default) or `secp256k1`"),
    opt<&Self::public_key>("public_key", "public-key").help("Approver public key (hex)"),
    opt<&Self::signature>("signature", "signature").help("Signature (hex) over the withdrawal-approval preimage"),
    args::rpc<&Self::rpc>())
VELKOR_ARGS(ExecuteCmd,
    opt<&Self::withdrawal_id>("withdrawal_id", "withdrawal-id").help("Withdrawal identifier"),
    opt<&Self::asset_id>("asset_id", "asset-id").help("Asset identifier (e.g. `VLKR`)"),
    opt<&Self::amount>("amount", "amount")
        .help("Amount in base units (decimal string) \u2014 must match the approved amount"),
    args::rpc<&Self::rpc>())
VELKOR_ARGS(PendingCmd,
    opt<&Self::withdrawal_id>("withdrawal_id", "withdrawal-id").help("Withdrawal identifier"),
    args::rpc<&Self::rpc>())

VELKOR_SUBCOMMANDS(TreasuryCommand,
    {"add-withdrawer", "Authorize a withdrawer address (admin token required)"},
    {"remove-withdrawer", "Remove an authorized withdrawer address (admin token required)"},
    {"set-threshold", "Set the approval threshold (admin token required)"},
    {"approve", "Approve a withdrawal with a signed approval"},
    {"execute", "Execute a withdrawal once the threshold is reached"},
    {"pending", "Show a pending withdrawal's approval state"})

namespace {

// A count that is absent or not readable as an unsigned 64-bit number prints no line, so a missing
// value is not mistaken for zero.
void print_count(const ordered_json& r, std::string_view key, std::string_view label) {
    if (auto n = json_member_u64(r, key)) print_field(label, std::to_string(*n));
}

// The string elements of an array member, one information line each.
void print_list_items(const ordered_json& list) {
    // Elements that are not strings are skipped, because `get<std::string>()` would throw on them.
    // A list of "0xa", 5 and "0xb" gives two lines.
    for (const auto& e : list) {
        if (e.is_string()) print_info("  " + e.get<std::string>());
    }
}

void print_treasury_config(const ordered_json& r) {
    // An answer that is not an object, such as null, adds nothing to what the caller has already
    // printed.
    if (!r.is_object()) return;
    if (const ordered_json* w = json_member(r, "withdrawers"); w && w->is_array()) {
        // The size counts each element, whatever its type, so it can exceed the number of lines
        // printed below it.
        print_field("Withdrawers", std::to_string(w->size()));
        print_list_items(*w);
    }
    print_count(r, "threshold", "Threshold");
}

// The operator sub-commands carry the admin token (an empty one is none).
template <class Record>
void run_admin(const Record& c, std::string_view header, std::string_view method, ordered_json params,
               frame::Printer print) {
    // The connection data and the call are passed apart: the first holds the node and the token,
    // the second the method and its printer. `params` and `print` were taken by value and are
    // moved on, so neither may be used after this line.
    frame::run({.rpc = c.rpc, .admin_token = c.admin_token},
               {.method = method, .params = std::move(params), .header = header, .print = std::move(print)});
}

}  // namespace

void run_steps(const AddWithdrawerCmd& c) {
    // The printer captures `c` by reference to echo the address as typed, then lists the
    // withdrawers from the answer. The record must stay alive until the printer has run, which
    // holds while this function is waiting in `run_admin`.
    run_admin(c, "Treasury: Add Withdrawer", "velkor_treasuryAddWithdrawer", frame::Params().add("address", c.address),
              [&c](const ordered_json& r) {
                  print_field("Added", c.address);
                  print_treasury_config(r);
              });
}

void run_steps(const RemoveWithdrawerCmd& c) {
    run_admin(c, "Treasury: Remove Withdrawer", "velkor_treasuryRemoveWithdrawer",
              frame::Params().add("address", c.address), [&c](const ordered_json& r) {
                  print_field("Removed", c.address);
                  print_treasury_config(r);
              });
}

void run_steps(const SetThresholdCmd& c) {
    // No lambda is needed because no typed value is echoed: the threshold shown is the one in the
    // node's answer.
    run_admin(c, "Treasury: Set Withdrawal Threshold", "velkor_treasurySetWithdrawalThreshold",
              frame::Params().add("threshold", c.threshold), print_treasury_config);
}

frame::Call call_of(const ApproveCmd& c) {
    // The key and the signature are passed on from the options; nothing is signed in this
    // function. The signature therefore has to be made beforehand, over the same withdrawal values
    // that are sent here.
    return {.method = "velkor_treasuryApproveWithdrawal",
            .params = frame::Params()
                          .add("withdrawal_id", c.withdrawal_id)
                          .add("asset_id", c.asset_id)
                          .add("amount", c.amount)
                          .add("approver", c.approver)
                          .add("key_type", c.key_type)
                          .add("public_key", c.public_key)
                          .add("signature", c.signature),
            .header = "Treasury: Approve Withdrawal",
            .print = [&c](const ordered_json& r) {
                print_field("Withdrawal", c.withdrawal_id);
                print_field("Asset", c.asset_id);
                print_field("Amount", c.amount);
                print_count(r, "approvals", "Approvals");
                print_count(r, "threshold", "Threshold");
                // The condition tests whether the member is present, and `*reached` is its value.
                // A false answer prints "no", while a missing member prints no line.
                if (auto reached = json_member_bool(r, "threshold_reached")) {
                    print_field("Threshold Reached", *reached ? "yes" : "no");
                }
            }};
}

frame::Call call_of(const ExecuteCmd& c) {
    return {.method = "velkor_treasuryExecuteWithdrawal",
            .params = frame::Params().add("withdrawal_id", c.withdrawal_id).add("asset_id", c.asset_id).add("amount",
                                                                                                         c.amount),
            .header = "Treasury: Execute Withdrawal",
            .print = [&c](const ordered_json& r) {
                print_field("Withdrawal", c.withdrawal_id);
                // Fixed text that is not read from the answer, so this printer belongs only after
                // a call that succeeded.
                print_field("Executed", "yes");
                if (auto v = json_member_text(r, "remaining_balance")) print_field("Remaining Balance", *v);
            }};
}

frame::Call call_of(const PendingCmd& c) {
    return {.method = "velkor_treasuryGetPendingWithdrawal",
            .params = frame::Params().add("withdrawal_id", c.withdrawal_id),
            .header = "Treasury: Pending Withdrawal",
            .print = [&c](const ordered_json& r) {
                print_field("Withdrawal", c.withdrawal_id);
                // The id line comes before this test, so an answer without an object still shows
                // which withdrawal was asked about.
                if (!r.is_object()) return;
                if (auto v = json_member_text(r, "asset_id")) print_field("Asset", *v);
                if (auto v = json_member_text(r, "amount")) print_field("Amount", *v);
                print_count(r, "approvals", "Approvals");
                print_count(r, "threshold", "Threshold");
                // The heading appears for an empty array too. The names are independent of the
                // `approvals` count above, which is a separate member of the answer.
                if (const ordered_json* a = json_member(r, "approvers"); a && a->is_array()) {
                    print_info("Approvers:");
                    print_list_items(*a);
                }
            }};
}

// The frame takes both kinds of record: those with a `call_of` overload and those with
// `run_steps`.
void run_treasury(const TreasuryCommand& command) { frame::run_calls(command); }

VELKOR_COMMAND_WORD(TreasuryCommand, run_treasury)

}  // namespace velkor::cli::treasury
