// `validator`: the node-signed validator transactions, key rotation and the
// read-only views.
#include <string>

#include "cli/commands/validator/validator.hpp"
#include "cli/frame.hpp"
#include "cli/output.hpp"
#include "cli/readers.hpp"
#include "cli/rpc.hpp"
#include "cli/shared.hpp"
#include "types/error.hpp"

namespace velkor::cli::validator {

namespace {

// Carries out a parsed `validator` command. `run_validator` visits the variant and overload
// resolution picks the matching `run`. Commands that change stake, metadata or membership build a
// transaction kind and pass it to `frame::send_node_signed`, while key rotation and the views go
// through `frame::call`. Input checks made here come before the request, and results are printed
// after the reply, so a thrown error leaves no success message behind.
constexpr std::uint64_t kWeiPerVlkr = 1000000000000000000ULL;

void run(const ValidatorExitCmd& cmd) {
    print_header("Exit Validator");
    const RpcClient client = frame::client(cmd.rpc);
    const std::string hash =
        frame::send_node_signed(client, {.from = cmd.from,
                                         .to = cmd.from,
                                         .gas_limit = 80000,
                                         .tx_type = "ExitValidator",
                                         .signing_message = "Signing ExitValidator transaction..."});
    print_success("ExitValidator transaction submitted");
    write_stdout("\n");
    print_field("From", cmd.from);
    print_field("Transaction Hash", hash);
    print_warning(
        "Validator transitions to PendingExit. Removal is effective ACTIVATION_EFFECTIVE_DELAY_BLOCKS after the next "
        "epoch boundary. Re-registration is blocked for `reentry_cooldown_epochs` (default 4) following voluntary "
        "exit.");
}

void run(const ValidatorIncreaseStakeCmd& cmd) {
    print_header("Increase Validator Stake");
    // Zero is refused before a client is created, so nothing is sent.
    if (cmd.additional == 0) throw Error("--additional must be greater than zero");
    const std::string additional = u128_to_string(cmd.additional);
    const RpcClient client = frame::client(cmd.rpc);
    const std::string hash =
        frame::send_node_signed(client, {.from = cmd.from,
                                         .to = cmd.from,
                                         .gas_limit = 100000,
                                         .tx_type = {{"IncreaseValidatorStake", {{"additional", additional}}}},
                                         .signing_message = "Signing IncreaseValidatorStake transaction..."});
    print_success("IncreaseValidatorStake transaction submitted");
    write_stdout("\n");
    print_field("From", cmd.from);
    // Integer division shows whole units, so 3000000000000000000 wei prints as "3 VLKR". The
    // transaction itself carries the exact wei text made above.
    print_field("Additional", u128_to_string(cmd.additional / kWeiPerVlkr) + " VLKR");
    print_field("Transaction Hash", hash);
}

void run(const ValidatorUpdateMetadataCmd& cmd) {
    print_header("Update Validator Metadata");
    // Tests presence, not content: an empty `--metadata-uri ""` counts as given and is sent as an
    // empty string, whereas an omitted option is sent as null.
    if (!cmd.metadata_uri && !cmd.tee_attestation_hash) {
        throw Error("At least one of --metadata-uri or --tee-attestation-hash must be provided");
    }
    ordered_json kind = ordered_json::object();
    // Both members are written every time, with null standing for an omitted option. The explicit
    // `ordered_json` on each side gives the conditional one common type.
    kind["metadata_uri"] = cmd.metadata_uri ? ordered_json(*cmd.metadata_uri) : ordered_json(nullptr);
    kind["tee_attestation_hash"] = cmd.tee_attestation_hash
                                       ? json_byte_array(parse_hex32(*cmd.tee_attestation_hash, "tee_attestation_hash"))
                                       : ordered_json(nullptr);
    const RpcClient client = frame::client(cmd.rpc);
    const std::string hash =
        frame::send_node_signed(client, {.from = cmd.from,
                                         .to = cmd.from,
                                         .gas_limit = 80000,
                                         .tx_type = {{"UpdateValidatorMetadata", std::move(kind)}},
                                         .signing_message = "Signing UpdateValidatorMetadata transaction..."});
    print_success("UpdateValidatorMetadata transaction submitted");
    write_stdout("\n");
    print_field("From", cmd.from);
    if (cmd.metadata_uri) print_field("Metadata URI", *cmd.metadata_uri);
    if (cmd.tee_attestation_hash) print_field("TEE attestation hash", *cmd.tee_attestation_hash);
    print_field("Transaction Hash", hash);
}

// Relays a rotation that was signed beforehand: keys, nonce and signature go out as typed, with no
// decoding or signing here. Whether they fit together is for the node to answer.
void run(const ValidatorRotateKeysCmd& cmd) {
    const ordered_json reply =
        frame::call(cmd.rpc, {.method = "velkor_rotateValidatorKey",
                              .params = frame::Params()
                                            .add("address", cmd.address)
                                            .add("new_consensus_pubkey", cmd.new_consensus_pubkey)
                                            .add("new_pq_pubkey", cmd.new_pq_pubkey)
                                            .add("new_bls_pubkey", cmd.new_bls_pubkey)
                                            .add("nonce", cmd.nonce)
                                            .add("signature", cmd.signature),
                              .header = "Rotate Validator Keys",
                              .spinner = "Submitting velkor_rotateValidatorKey ..."});
    // A reply without a status becomes "unknown" and so fails the test below; only the exact text
    // "pending_epoch_activation" counts as success.
    const std::string status = text_or(reply, "status", "unknown");
    if (status != "pending_epoch_activation") throw Error("Rotation returned unexpected status: " + status);
    print_success("Rotation accepted \u2014 pending epoch activation");
    print_field("Address", cmd.address);
    print_field("New consensus pubkey", text_or(reply, "new_consensus_pubkey", "?"));
    print_field("Nonce", std::to_string(cmd.nonce));
    // Written to standard error, so the note stays out of redirected standard output.
    write_stderr(
        "\nNote: this rotation has been recorded on the receiving node only.\n"
        "Until the consensus-mediated RotateValidatorKey transaction lands,\n"
        "operators must broadcast the same rotation to every active validator \u2014\n"
        "see tools/deploy/rotate-validator-key.sh for the fan-out script.\n");
}

void run(const ValidatorGetCmd& cmd) {
    print_header("Validator Entry");
    // Called for its check alone; the decoded bytes are dropped and the address is sent as the
    // user typed it.
    parse_hex32(cmd.address, "address");
    // A missing entry comes back as an empty reply, which the client reports
    // as an error; an object is shown member by member.
    const ordered_json reply = frame::call(
        cmd.rpc, {.method = "velkor_getValidatorState", .params = frame::Params().add("address", cmd.address)});
    write_stdout("\n");
    frame::print_member_lines(reply);
}

// Holds views and owns no text, so whatever is passed in must outlive the call; both callers use
// string literals.
struct ListView {
    std::string_view title, method, count_label, empty_text;
};

void print_validator_list(std::string_view rpc, const ListView& view, ordered_json params) {
    print_header(view.title);
    const ordered_json reply = frame::call(rpc, {.method = view.method, .params = std::move(params)});
    write_stdout("\n");
    // The number comes from the reply's own `count`, with 0 if it is absent, and is not computed
    // from the array printed below.
    print_field(view.count_label, std::to_string(count_or(reply, "count", 0)));
    const ordered_json* list = json_member(reply, "validators");
    // A missing member, a value that is not an array and an empty array all end in the same
    // warning and a normal return. The null test must come first, as the other two dereference the
    // pointer.
    if (list == nullptr || !list->is_array() || list->empty()) {
        print_warning(view.empty_text);
        return;
    }
    write_stdout("\n");
    frame::print_numbered_blocks("Validator", *list);
}

void run(const ValidatorListCmd& cmd) {
    // Filtering is left to the node: the status text goes out as a parameter and is not compared
    // with the known names here.
    print_validator_list(cmd.rpc, {"Validators", "velkor_listValidators", "Total", "No validators match the filter."},
                         frame::Params().add_opt("status", cmd.status));
}

void run(const ValidatorListActiveCmd& cmd) {
    print_validator_list(cmd.rpc,
                         {"Active Validators", "velkor_listActiveValidators", "Active count", "No active validators."},
                         ordered_json::object());
}

// A TOML basic string. Hex from the node passes unchanged; a quote, a
// backslash or a control character cannot end the value and add lines of
// its own to the genesis file.
std::string toml_string(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out = "\"";
    for (char ch : text) {
        // Plain `char` may be signed. Without the cast a byte such as 0xC3 would be negative, pass
        // the `< 0x20` test and index `kHex` out of range.
        const auto c = static_cast<unsigned char>(ch);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += ch;
        } else if (c < 0x20 || c == 0x7f) {
            out += "\\u00";
            out += kHex[c >> 4];
            out += kHex[c & 0x0f];
        } else {
            // Bytes from 0x80 up also land here, so multi-byte UTF-8 characters are copied whole.
            out += ch;
        }
    }
    return out + "\"";
}

// The genesis entry goes to standard output line by line, each key looked
// up just before its line, so a reply missing a key fails at that line.
void run(const ValidatorKeysCmd& cmd) {
    // Unlike the other views this prints no header, which leaves standard output as text that can
    // be pasted into the genesis file.
    const ordered_json reply = frame::call(cmd.rpc, {.method = "velkor_validatorPublicKeys"});
    if (cmd.name) write_stdout("# " + *cmd.name + "\n");
    write_stdout("[[validators]]\n");
    // These names serve both as the members looked up in the reply and as the TOML keys written,
    // so renaming one changes both sides.
    for (std::string_view key : {"public_key", "pq_public_key", "bls_public_key"}) {
        write_stdout(std::string(key) + " = " + toml_string(json_hex_field(reply, key)) + "\n");
    }
    // Written as a bare integer in whole VLKR with no conversion to wei: `--stake 10000` gives
    // `stake = 10000`.
    write_stdout("stake = " + std::to_string(cmd.stake) + "\n");
}

// Gives registration the same `run` name as the rest, so the visitor below needs no special case.
void run(const ValidatorRegisterCmd& cmd) { register_validator(cmd); }

}  // namespace

void run_validator(const ValidatorCommand& command) {
    // The generic lambda is compiled for every alternative of the variant, so a command struct
    // added without a matching `run` overload fails to build instead of failing when used.
    std::visit([](const auto& c) { run(c); }, command);
}

}  // namespace velkor::cli::validator
