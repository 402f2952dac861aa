/*
 * Turns the parsed `insurance` sub-commands into RPC calls to the node and prints the answers.
 * `run_insurance` hands the command to the frame, and the `call_of` overload chosen by the
 * record's type supplies the method, parameters, heading and printer. Only `claim` submits
 * something; the other three ask for existing data. No state is kept between calls, so the
 * printers work from the node's answer alone.
 */
#include "cli/args.hpp"
#include "cli/commands/finance/finance.hpp"
#include "cli/frame.hpp"
#include "cli/output.hpp"
#include "cli/readers.hpp"
#include "types/encoding.hpp"
#include "cli/commands/words.hpp"

namespace velkor::cli::insurance {

VELKOR_ARGS(InsuranceClaimCmd,
    opt<&Self::claimant_did>("claimant_did", "claimant-did").help("Claimant DID (the harmed party)"),
    opt<&Self::claimant_address>("claimant_address", "claimant-address")
        .help("Claimant wallet address (hex; payout destination if claim is approved)"),
    opt<&Self::against_agent_did>("against_agent_did", "against-agent-did")
        .help("Agent DID the claim is filed against (must have an Active or recently-Slashed bond)"),
    opt<&Self::amount_requested>("amount_requested", "amount-requested").help("Requested payout amount in wei"),
    opt<&Self::receipt>("receipt", "receipt")
        .value_name("REF")
        .help("Receipt references (repeatable; e.g. tx hashes, settlement ids, log refs)"),
    opt<&Self::narrative>("narrative", "narrative")
        .help("Free-form narrative describing the harm (capped to 1024 bytes server-side)"),
    opt<&Self::nonce>("nonce", "nonce").help("Nonce for deterministic claim_id derivation"),
    args::rpc<&Self::rpc>())
VELKOR_ARGS(InsuranceListCmd, args::rpc<&Self::rpc>())
VELKOR_ARGS(InsuranceGetCmd, pos<&Self::claim_id>("claim_id").help("Claim ID (hex)"), args::rpc<&Self::rpc>())
VELKOR_ARGS(InsurancePoolCmd, args::rpc<&Self::rpc>())

VELKOR_SUBCOMMANDS(InsuranceCommand,
    {"claim", "File a new insurance claim against a bonded agent"},
    {"list", "List all insurance claims (read-only)"},
    {"get", "Inspect a single claim by id (read-only)"},
    {"pool", "Show insurance-pool balance and aggregate counters (read-only)"})

namespace {

void blank_line() { write_stdout("\n"); }

void print_claims(const ordered_json& r) {
    const ordered_json* claims = json_member(r, "claims");
    blank_line();
    // The total is the answer's own `count` member, not the size of the array, so it is printed
    // before the array is looked at.
    print_field("Total Claims", std::to_string(count_or(r, "count")));
    blank_line();
    // The null test has to come first because the later tests dereference the pointer. A missing
    // member, a value that is not an array and an empty array all end in the same warning.
    if (claims == nullptr || !claims->is_array() || claims->empty()) {
        print_warning("No claims filed.");
        return;
    }
    frame::print_numbered_blocks("Claim", *claims);
}

void print_answer_members(const ordered_json& r) {
    blank_line();
    frame::print_member_lines(r);
}

}  // namespace

frame::Call call_of(const InsuranceClaimCmd& c) {
    frame::Params params;
    // The amount travels as decimal text because the JSON library's integers stop at 64 bits: a
    // request for 2^64 wei goes out as "18446744073709551616". The repeated `--receipt` values are
    // sent together under the name `receipt_refs`, which differs from the option's name.
    params.add("claimant_did", c.claimant_did)
        .add("claimant_address", c.claimant_address)
        .add("against_agent_did", c.against_agent_did)
        .add("amount_requested", types::u128_to_string(c.amount_requested))
        .add("receipt_refs", ordered_json(c.receipt))
        .add("nonce", c.nonce)
        .add_opt("narrative", c.narrative);
    return {.method = "velkor_fileInsuranceClaim",
            .params = params.take(),
            .header = "File Insurance Claim",
            .spinner = "Filing claim...",
            .print = [](const ordered_json& r) {
                // This line is fixed text; the members the node returned, including any claim id,
                // are printed below it.
                print_success("Insurance claim filed (status: Open)");
                blank_line();
                frame::print_member_lines(r);
                blank_line();
                print_warning(
                    "Payout is governance-adjudicated. If approved, a PayInsuranceClaim transaction will settle the "
                    "claim against the deterministic vault.");
            }};
}

frame::Call call_of(const InsuranceListCmd&) {
    return {.method = "velkor_listInsuranceClaims", .params = nullptr, .header = "Insurance Claims", .print = print_claims};
}

frame::Call call_of(const InsuranceGetCmd& c) {
    return {.method = "velkor_getInsuranceClaim",
            .params = frame::Params().add("claim_id", c.claim_id),
            .header = "Insurance Claim Details",
            .print = print_answer_members};
}

frame::Call call_of(const InsurancePoolCmd&) {
    return {.method = "velkor_getInsurancePoolBalance", .params = nullptr, .header = "Insurance Pool",
            .print = print_answer_members};
}

// The alternatives of the command are told apart by type, so a new sub-command needs its own
// record, grammar and `call_of` overload.
void run_insurance(const InsuranceCommand& command) { frame::run_calls(command); }

VELKOR_COMMAND_WORD(InsuranceCommand, run_insurance)

}  // namespace velkor::cli::insurance
