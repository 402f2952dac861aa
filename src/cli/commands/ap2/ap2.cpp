// `ap2`: grammar and run operation.
#include "cli/commands/ap2/ap2.hpp"

#include <string>

#include "cli/args.hpp"
#include "cli/commands/words.hpp"
#include "cli/frame.hpp"
#include "cli/output.hpp"
#include "cli/readers.hpp"
#include "types/error.hpp"
#include "types/file_write.hpp"

namespace velkor::cli::ap2 {

// The word given to `--kind` is one of the two listed values, and the signing run passes it on
// unchanged as `mandate_kind`. A further kind therefore has to be added to this list before the
// command can send it.
VELKOR_ARGS(Ap2SignMandateCmd,
    opt<&Self::kind>("kind", "kind").possible_values("checkout,payment")
        .help("Mandate kind: `checkout` (principal-signed pre-authorization) or `payment` (agent-signed final-offer "
              "commit) per AP2 v0.2"),
    opt<&Self::mandate_file>("mandate_file", "mandate-file")
        .help("Path to a JSON file containing the CheckoutMandate or PaymentMandate"),
    opt<&Self::signer_did>("signer_did", "signer-did")
        .help("Signer DID \u2014 must match the controller of the auth-bound wallet (principal for checkout, agent "
              "for payment)"),
    opt<&Self::out>("out", "out").help("Optional path to write the signed VDC; if omitted, prints to stdout"),
    args::rpc<&Self::rpc>())

VELKOR_ARGS(Ap2VerifyMandateCmd,
    opt<&Self::vdc_file>("vdc_file", "vdc-file").help("Path to a JSON file containing the Vdc object"),
    args::rpc<&Self::rpc>())

VELKOR_ARGS(Ap2ValidatePairCmd,
    opt<&Self::checkout_file>("checkout_file", "checkout-file")
        .help("Path to JSON file with the parent CheckoutMandate Vdc (AP2 v0.2)"),
    opt<&Self::payment_file>("payment_file", "payment-file")
        .help("Path to JSON file with the child PaymentMandate Vdc (AP2 v0.2)"),
    args::rpc<&Self::rpc>())

VELKOR_ARGS(Ap2ListMandatesCmd,
    opt<&Self::controller_did>("controller_did", "controller-did")
        .help("Controller DID whose persisted mandates to list"),
    args::rpc<&Self::rpc>())

VELKOR_ARGS(Ap2InfoCmd, args::rpc<&Self::rpc>())

VELKOR_SUBCOMMANDS(Ap2Command,
    {"sign-mandate", "Sign an AP2 v0.2 Checkout or Payment mandate via the auth-bound wallet"},
    {"verify-mandate", "Verify the Ed25519 signature on a Vdc-wrapped AP2 mandate"},
    {"validate-pair", "Cross-validate a PaymentMandate against its parent CheckoutMandate"},
    {"list-mandates", "List persisted checkout/payment mandate pairs for a controller DID"},
    {"info", "Print AP2 protocol metadata (version, signing alg, kinds)"})

namespace {

// The whole text of a document file: "reading <path>" with the system's
// error as cause.
std::string read_document_text(const std::string& path) {
    try {
        return read_file_text(path);
    } catch (const Error& e) {
        // Only the message of the caught error is carried over, as the cause, so the path leads
        // and the system's reason follows it.
        throw Error("reading " + path, {e.message()});
    }
}

// Reads and parses in one call, giving read_json_file one label for each stage that can fail. For
// the role "Vdc" the labels are "reading <path>" and "parsing Vdc JSON", so the user can tell a
// missing file from a malformed one.
ordered_json read_document(const std::string& path, std::string_view role) {
    return read_json_file(path, {"reading " + path, "parsing " + std::string(role) + " JSON"});
}

// A verdict counts as valid only when `valid` is the boolean true; the
// reason of any other is the answer's `error` text, else "unknown".
bool print_verdict(const ordered_json& a, std::string_view valid_line, std::string_view invalid_prefix) {
    // The comparison is with an optional, and an empty one never equals true. An answer without
    // `valid` therefore takes the invalid path instead of passing by default.
    if (json_member_bool(a, "valid") == true) {
        print_success(valid_line);
        return true;
    }
    // The verdict is printed here and also returned, so that the calling print callback can stop
    // before it lists details of a mandate that did not pass.
    print_error(std::string(invalid_prefix) + text_or(a, "error", "unknown"));
    return false;
}

// Uses frame::call, not frame::run, because the answer is itself the data to deliver, either to
// stdout or to a file. The mandate file is read and parsed first, so a bad document ends the
// command before the node is asked to sign.
void run(const Ap2SignMandateCmd& c) {
    // Built before the header is printed and held until return, so it spans every line this
    // command prints. It is given `out`, the same value that later decides whether the VDC goes to
    // stdout.
    const LinesBesideData lines(c.out);
    print_header("Sign AP2 Mandate");
    ordered_json mandate = read_document(c.mandate_file, "mandate");
    // The reply is the signed VDC as a whole, not a wrapper around it. `mandate` is moved into the
    // parameters and must not be used after this statement.
    const ordered_json vdc = frame::call(c.rpc, {.method = "velkor_ap2SignMandate",
                                                 .params = frame::Params()
                                                               .add("mandate_kind", c.kind)
                                                               .add("mandate", std::move(mandate))
                                                               .add("signer_did", c.signer_did),
                                                 .spinner = "Signing via auth-bound wallet..."});
    const std::string pretty = to_pretty(vdc);
    // Without `--out` the document goes to stdout with a closing newline, and the command ends
    // here. The file branch below writes the same text without that newline.
    if (!c.out) {
        print_success("Signed VDC:");
        write_stdout(pretty + "\n");
        return;
    }
    try {
        // A new file is made whole or not at all; an existing one keeps its
        // mode, owner and links.
        types::write_user_file(*c.out, pretty, 0644);
    } catch (const Error& e) {
        throw Error("writing " + *c.out, {e.message()});
    }
    print_success("VDC written to " + *c.out);
    // The mandate id sits inside the VDC's `payload`, while the signer's DID is a top-level
    // member, hence the two different lookups.
    print_field("Mandate ID", text_or(json_member_or_null(vdc, "payload"), "mandate_id"));
    print_field("Signer DID", text_or(vdc, "signer_did"));
}

// The signature check is the node's work. This command only loads the document, sends it as `vdc`
// and turns the answer into a verdict with details.
void run(const Ap2VerifyMandateCmd& c) {
    print_header("Verify AP2 Mandate");
    ordered_json vdc = read_document(c.vdc_file, "Vdc");
    frame::run(c.rpc, {.method = "velkor_ap2VerifyMandate",
                       .params = frame::Params().add("vdc", std::move(vdc)),
                       .spinner = "Verifying signature...",
                       .print = [](const ordered_json& a) {
                           // Returning early keeps the fields below for mandates that passed, so
                           // an id or signer is not shown next to an INVALID verdict.
                           if (!print_verdict(a, "Mandate signature is valid", "Mandate INVALID: ")) return;
                           print_field("Mandate ID", text_or(a, "mandate_id"));
                           print_field("Kind", text_or(a, "kind"));
                           print_field("Signer DID", text_or(a, "signer_did"));
                           print_field("Algorithm", text_or(a, "alg"));
                       }});
}

// Both files are read and parsed before the request is built. The checkout file comes first, so if
// both are bad, its error is the one reported.
void run(const Ap2ValidatePairCmd& c) {
    print_header("Validate AP2 Mandate Pair");
    // A document that does not parse is reported in the reader's own words.
    ordered_json checkout = parse_json(read_document_text(c.checkout_file));
    ordered_json payment = parse_json(read_document_text(c.payment_file));
    // The parameter names alone tell the node which document is the parent and which the child:
    // `--checkout-file` goes out as `checkout_vdc` and `--payment-file` as `payment_vdc`.
    frame::run(c.rpc, {.method = "velkor_ap2ValidateMandatePair",
                       .params = frame::Params().add("checkout_vdc", std::move(checkout)).add("payment_vdc", std::move(payment)),
                       .spinner = "Cross-validating...",
                       .print = [](const ordered_json& a) {
                           if (!print_verdict(a, "Mandate pair is valid", "Mandate pair INVALID: ")) return;
                           print_field("Checkout ID", text_or(a, "checkout_mandate_id"));
                           print_field("Payment ID", text_or(a, "payment_mandate_id"));
                           print_field("Principal DID", text_or(a, "principal_did"));
                           print_field("Agent DID", text_or(a, "agent_did"));
                       }});
}

// No print callback is given, so showing the list is left to frame::run.
void run(const Ap2ListMandatesCmd& c) {
    frame::run(c.rpc, {.method = "velkor_listMandates",
                       .params = frame::Params().add("controller_did", c.controller_did),
                       .header = "AP2 Persisted Mandates"});
}

// The text elements of an array member joined by ", "; nothing when the
// member is no array.
std::optional<std::string> joined_texts(const ordered_json& a, std::string_view key) {
    const ordered_json* list = json_member(a, key);
    // A missing member and one of another type both give nullopt, which differs from an empty
    // array: that gives an empty text.
    if (list == nullptr || !list->is_array()) return std::nullopt;
    std::string out;
    for (const ordered_json& e : *list) {
        // Elements that are not strings are passed over without an error: ["checkout", 3,
        // "payment"] becomes "checkout, payment".
        if (!e.is_string()) continue;
        // The separator depends on what has been collected so far, not on the position, so skipped
        // elements at the front leave no stray comma.
        if (!out.empty()) out += ", ";
        out += e.get<std::string>();
    }
    return out;
}

void run(const Ap2InfoCmd& c) {
    frame::run(c.rpc, {.method = "velkor_ap2ProtocolInfo",
                       .header = "AP2 Protocol Info",
                       .print = [](const ordered_json& a) {
                           print_field("Version", text_or(a, "version"));
                           print_field("Signing Algorithm", text_or(a, "signing_alg"));
                           // The test is for presence, not for content: an empty array still
                           // prints its line with an empty value, while an absent list prints no
                           // line.
                           if (auto kinds = joined_texts(a, "mandate_kinds")) print_field("Mandate Kinds", *kinds);
                           if (auto modes = joined_texts(a, "presence_modes")) print_field("Presence Modes", *modes);
                           print_field("Position", text_or(a, "position"));
                       }});
}

}  // namespace

void run_ap2(const Ap2Command& command) {
    // Overload resolution picks the run() for the record held by the variant. A new alternative in
    // Ap2Command without a matching run() fails to compile here.
    std::visit([](const auto& c) { run(c); }, command);
}

VELKOR_COMMAND_WORD(Ap2Command, run_ap2)

}  // namespace velkor::cli::ap2
