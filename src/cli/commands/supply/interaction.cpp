/*
 * Reads an anchored interaction, checks a receipt file against the node's record, or asks the node
 * to mirror a settlement onto other chains. Reading and mirroring only describe a call through
 * call_of, while verifying has its own run_steps because a local file must be loaded first. The
 * answers to verify and mirror go through printers that turn missing fields into "?" or a negative
 * verdict, and the answer to get is printed as it came.
 */
#include "cli/args.hpp"
#include "cli/commands/supply/supply.hpp"
#include "cli/frame.hpp"
#include "cli/output.hpp"
#include "cli/readers.hpp"
#include "cli/commands/words.hpp"

namespace velkor::cli::interaction {

VELKOR_ARGS(GetInteractionCmd, pos<&Self::interaction_id>("interaction_id").help("Interaction id"),
            args::rpc_bare<&Self::rpc>())
VELKOR_ARGS(VerifyInteractionCmd,
    pos<&Self::receipt_json>("receipt_json").help("Path to the receipt JSON you were handed"),
    args::rpc_bare<&Self::rpc>())
VELKOR_ARGS(MirrorInteractionCmd,
    pos<&Self::interaction_id>("interaction_id").help("Interaction id, already anchored"),
    opt<&Self::chains>("chains", "chain")
        .help("Chains to mirror onto \u2014 CAIP-2 ids or adapter chain names. Repeat the flag for several"),
    flag<&Self::digest_only>("digest_only", "digest-only")
        .help("Write only the digest rather than the full settlement bytes")
        .long_help_text("Write only the digest rather than the full settlement bytes.\n\nCheaper, and it proves a "
                        "payload you already hold is the one that settled \u2014 but it cannot say *what* settled, "
                        "so it does not survive the Velkor Ledger losing state."),
    flag<&Self::primary_committed>("primary_committed", "primary-committed")
        .help("Whether the primary settlement committed"),
    args::rpc_bare<&Self::rpc>())

VELKOR_SUBCOMMANDS(InteractionCommand,
    {"get", "Read an anchored interaction and its attestation digest"},
    {"verify", "Check a receipt you were handed against what the node anchored"},
    {"mirror", "Record an anchored settlement on other chains, in parallel"})

namespace {

// A key that yields no boolean counts as false, so an incomplete answer reads as not verified, not
// mirrored or not durable, and never as a success.
bool is_true(const ordered_json& object, std::string_view key) {
    return json_member_bool(object, key).value_or(false);
}

// The verdict rests on the node's "verified" field alone; the two digests are shown for the reader
// and are not compared here.
void print_verification(const ordered_json& r) {
    const bool verified = is_true(r, "verified");
    print_header("Receipt verification");
    print_field("Verified", verified ? "yes" : "NO");
    print_field("Reason", text_or(r, "reason", "?"));
    print_field("Submitted digest", text_or(r, "submitted_digest", "?"));
    // This row is left out when the answer has no anchored digest, where the rows above would show
    // "?".
    if (auto anchored = json_member_text(r, "anchored_digest")) print_field("Anchored digest", *anchored);
    if (!verified) {
        print_warning("The receipt does not match what this node anchored. Either it was altered after issue, or it "
                      "was anchored on a different node.");
    }
}

// "<state> (<durability>)", then " — " and the reference, else the reason.
std::string outcome_text(const ordered_json& outcome) {
    // For example, state "failed" with no durability and the reason "timeout" gives "failed (?) —
    // timeout". With neither a reference nor a reason the text ends at the closing parenthesis.
    std::string text = text_or(outcome, "state", "?") + " (" + text_or(outcome, "durability", "?") + ")";
    // The reference wins when both are present, and the reason is then not shown.
    if (auto reference = json_member_text(outcome, "reference")) text += " \u2014 " + *reference;
    else if (auto reason = json_member_text(outcome, "reason")) text += " \u2014 " + *reason;
    return text;
}

// The interaction id comes from the command as typed, and the rest of the report comes from the
// answer.
void print_mirror(const MirrorInteractionCmd& c, const ordered_json& r) {
    print_header("Settlement mirror");
    print_field("Interaction", c.interaction_id);
    print_field("Digest", text_or(r, "attestation_digest", "?"));
    print_field("Fully mirrored", is_true(r, "fully_mirrored") ? "yes" : "no");
    print_blank_line();
    // When outcomes is missing or not an array no chain rows appear, but the durability verdict
    // below is still printed.
    if (const ordered_json* outcomes = json_member(r, "outcomes"); outcomes && outcomes->is_array()) {
        for (const auto& outcome : *outcomes) print_field(text_or(outcome, "chain", "?"), outcome_text(outcome));
    }
    print_blank_line();
    // This flag is separate from "fully_mirrored": a mirror can reach every chain and still get
    // the warning, as when only digests were written. An absent flag also leads to the warning.
    if (is_true(r, "durable_beyond_primary")) {
        print_field("Durability", "survives the Velkor Ledger losing state");
    } else {
        print_warning("This settlement does NOT survive the Velkor Ledger losing state. A digest-only mirror proves a "
                      "payload matches but cannot say what settled; mirror at least one chain with the full "
                      "settlement bytes.");
    }
}

}  // namespace

// No header: the answer alone, as pretty JSON.
frame::Call call_of(const GetInteractionCmd& c) {
    return {.method = "velkor_getInteraction", .params = frame::Params().add("interaction_id", c.interaction_id)};
}

// The receipt is read and parsed before any client exists; its faults are
// the system's and the JSON reader's own messages. It goes out as parsed.
void run_steps(const VerifyInteractionCmd& c) {
    // ordered_json keeps object members in the order of the file, so building the request does not
    // sort the receipt's keys.
    ordered_json receipt = parse_json_option(read_file_text(c.receipt_json));
    frame::run(c.rpc, {.method = "velkor_verifyInteraction",
                       .params = frame::Params().add("interaction", std::move(receipt)),
                       .print = print_verification});
}

// The print callback holds a reference to the command, because print_mirror needs the interaction
// id, so the command must outlive the returned call.
frame::Call call_of(const MirrorInteractionCmd& c) {
    ordered_json targets = ordered_json::array();
    // Each chain becomes its own target, in the order given and with repeats kept. The one
    // --digest-only flag applies to them all, inverted: chains a and b with the flag set give
    // [{"chain":"a","self_contained":false},{"chain":"b","self_contained":false}].
    for (const auto& chain : c.chains) {
        targets.push_back(frame::Params().add("chain", chain).add("self_contained", !c.digest_only).take());
    }
    return {.method = "velkor_mirrorSettlement",
            .params = frame::Params()
                          .add("interaction_id", c.interaction_id)
                          .add("targets", std::move(targets))
                          .add("primary_committed", c.primary_committed),
            .print = [&c](const ordered_json& r) { print_mirror(c, r); }};
}

void run_interaction(const InteractionCommand& command) { frame::run_calls(command); }

VELKOR_COMMAND_WORD(InteractionCommand, run_interaction)

}  // namespace velkor::cli::interaction
