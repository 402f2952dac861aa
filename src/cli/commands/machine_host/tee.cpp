/*
 * Maps each TEE subcommand to one RPC call and prints the answer. run_tee passes the parsed
 * variant to frame::run_calls, and the call_of overloads supply the method, parameters, heading,
 * progress text and printer. The attestation and sealing work is requested over RPC; this code
 * does no cryptography and passes hex strings through as typed. The printers work from the answer
 * alone, so unlike capturing lambdas they hold no reference to the command.
 */
#include "cli/args.hpp"
#include "cli/commands/machine_host/machine_host.hpp"
#include "cli/frame.hpp"
#include "cli/output.hpp"
#include "cli/readers.hpp"
#include "cli/commands/words.hpp"

namespace velkor::cli::tee {

VELKOR_ARGS(TeeDetectCmd, args::rpc<&Self::rpc>())
VELKOR_ARGS(TeeAttestCmd,
    opt<&Self::provider>("provider", "provider").def("auto").help("TEE provider: auto, tdx, sev-snp, nitro, gpu"),
    args::rpc<&Self::rpc>())
VELKOR_ARGS(TeeVerifyCmd,
    opt<&Self::provider>("provider", "provider").help("TEE provider: tdx, sev-snp, nitro, gpu"),
    opt<&Self::quote>("quote", "quote").help("Attestation quote (hex)"),
    args::rpc<&Self::rpc>())
VELKOR_ARGS(TeeSealCmd,
    opt<&Self::data>("data", "data").help("Plaintext data (hex)"),
    opt<&Self::key_id>("key_id", "key-id").help("Key ID for hardware-bound encryption"),
    args::rpc<&Self::rpc>())
VELKOR_ARGS(TeeUnsealCmd,
    opt<&Self::data>("data", "data").help("Ciphertext (hex)"),
    opt<&Self::key_id>("key_id", "key-id").help("Key ID used during sealing"),
    args::rpc<&Self::rpc>())
VELKOR_ARGS(TeeProvidersCmd, args::rpc<&Self::rpc>())

VELKOR_SUBCOMMANDS(TeeCommand,
    {"detect", "Detect available TEE hardware on this node"},
    {"attest", "Get a TEE attestation quote"},
    {"verify", "Verify a TEE attestation quote"},
    {"seal", "Seal data inside a TEE enclave"},
    {"unseal", "Unseal TEE-sealed data"},
    {"providers", "List registered TEE providers on the network"})

namespace {

// A missing flag counts as false, so "detected" and "valid" are reported on an explicit true and
// not by default.
bool is_true(const ordered_json& r, std::string_view key) { return json_member_bool(r, key).value_or(false); }

void print_detect(const ordered_json& r) {
    if (is_true(r, "available")) {
        print_success("TEE hardware detected!");
        // Detection may succeed without details, in which case the provider and type read
        // "unknown".
        print_field("Provider", text_or(r, "provider", "unknown"));
        print_field("Type", text_or(r, "tee_type", "unknown"));
    } else {
        print_warning("No TEE hardware detected. Simulation mode available.");
    }
}

void print_attest(const ordered_json& r) {
    print_success("Attestation retrieved!");
    print_field("Provider", text_or(r, "provider"));
    // The quote is abbreviated for reading, so the printed text is not the full hex that the
    // verify subcommand takes as --quote.
    print_field("Quote", shorten_hex(text_or(r, "quote_hex")));
}

// A negative verdict is the answer, not a failure of the call: it is shown
// and the command still succeeds.
void print_verify(const ordered_json& r) {
    // An answer without a "valid" member lands in the failure branch, the cautious reading of an
    // unclear verdict.
    if (is_true(r, "valid")) print_success("Attestation is valid!");
    else print_error("Attestation verification failed.");
}

void print_seal(const ordered_json& r) {
    print_success("Data sealed!");
    // The ciphertext is printed unshortened because it is the value to pass to unseal as --data,
    // together with the key id used here.
    print_field("Ciphertext", text_or(r, "ciphertext_hex"));
}

void print_unseal(const ordered_json& r) {
    print_success("Data unsealed!");
    // The plaintext stays in hex, matching the form seal accepts: the text "Hello" comes back as
    // 48656c6c6f.
    print_field("Plaintext", text_or(r, "plaintext_hex"));
}

void print_providers(const ordered_json& r) {
    // An answer of another shape is shown whole, so its content is not lost and the loop below can
    // rely on walking array elements.
    if (!r.is_array()) {
        frame::print_json(r);
        return;
    }
    // Without this case an empty list would print nothing after the heading, which could be
    // mistaken for a failed call.
    if (r.empty()) {
        print_info("No TEE providers currently registered.");
        return;
    }
    for (const auto& p : r) {
        // The address serves as the field label. A provider of type "tdx" without a status shows
        // as "tdx (?)".
        print_field(text_or(p, "address", "?"), text_or(p, "tee_type", "?") + " (" + text_or(p, "status", "?") + ")");
    }
}

}  // namespace

frame::Call call_of(const TeeDetectCmd&) {
    // This method takes no arguments, and its parameters are an empty array rather than the named
    // object the calls with options use; listing providers does likewise.
    return {.method = "velkor_detectTee", .params = ordered_json::array(), .header = "TEE Hardware Detection",
            .spinner = "Detecting TEE hardware...", .print = print_detect};
}

frame::Call call_of(const TeeAttestCmd& c) {
    // The provider appears in the progress text as typed, so the grammar's default reads "Getting
    // attestation from auto...".
    return {.method = "velkor_getTeeAttestation", .params = frame::Params().add("provider", c.provider),
            .header = "TEE Attestation", .spinner = "Getting attestation from " + c.provider + "...",
            .print = print_attest};
}

frame::Call call_of(const TeeVerifyCmd& c) {
    // Verify has no default provider, unlike attest, so the value sent is the one the user named.
    return {.method = "velkor_verifyTeeAttestation",
            .params = frame::Params().add("provider", c.provider).add("quote_hex", c.quote),
            .header = "Verify TEE Attestation", .spinner = "Verifying...", .print = print_verify};
}

frame::Call call_of(const TeeSealCmd& c) {
    // Seal and unseal both store their input in a field called data; the parameter name tells the
    // node which it is, plaintext_hex here and ciphertext_hex in the unseal call. Swapping the two
    // would mislabel the bytes.
    return {.method = "velkor_sealData", .params = frame::Params().add("plaintext_hex", c.data).add("key_id", c.key_id),
            .header = "Seal Data in TEE", .spinner = "Sealing...", .print = print_seal};
}

frame::Call call_of(const TeeUnsealCmd& c) {
    return {.method = "velkor_unsealData",
            .params = frame::Params().add("ciphertext_hex", c.data).add("key_id", c.key_id),
            .header = "Unseal TEE Data", .spinner = "Unsealing...", .print = print_unseal};
}

frame::Call call_of(const TeeProvidersCmd&) {
    return {.method = "velkor_listTeeProviders", .params = ordered_json::array(), .header = "TEE Providers",
            .spinner = "Fetching providers...", .print = print_providers};
}

void run_tee(const TeeCommand& command) { frame::run_calls(command); }

VELKOR_COMMAND_WORD(TeeCommand, run_tee)

}  // namespace velkor::cli::tee
