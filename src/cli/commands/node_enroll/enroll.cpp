// `node enroll`: the request file a node records with `begin`, controller
// entries for a set file, signing a request as a controlling machine,
// installing the signed delegation, and reporting it. Files are read and
// written whole; nothing here talks to the network.
#include <chrono>
#include <filesystem>
#include <string>
#include <utility>

#include "cli/commands/node_enroll/node_enroll.hpp"
#include "types/paths.hpp"
#include "cli/json.hpp"
#include "cli/output.hpp"
#include "cli/readers.hpp"
#include "network/delegation_verify.hpp"
#include "network/error.hpp"
#include "network/node_identity.hpp"
#include "types/encoding.hpp"
#include "types/error.hpp"
#include "types/file_write.hpp"
#include "types/json_text.hpp"
#include "types/utf8.hpp"

namespace velkor::cli::node_enroll {

namespace fs = std::filesystem;

namespace {

// Carries a node from an unsigned request to an installed delegation. The request file is the
// state the steps share: begin writes it in the data directory, authorize signs from it on a
// controlling machine, and complete reads it back, then deletes it once the delegation is saved.
// Complete either checks a finished delegation against the request or builds one from the request
// and a passkey assertion. Key, scope, times and controller order must stay unchanged between
// steps, because the passkey challenges are computed over them. Failures travel as exceptions,
// with the file path added by the small wrappers below.
constexpr std::string_view kRequestFile = "node_enrollment_request.json";
// Only status uses this name. Complete hands save_node_delegation just the directory, so the two
// must agree on the name or status would find nothing after an enrolment.
constexpr std::string_view kDelegationFile = "node_delegation.json";

std::string shown(const fs::path& p) { return types::path_display_text(p); }
void line(std::string_view text) { write_stdout(std::string(text) + "\n"); }

std::int64_t now_seconds() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    // Tested before the conversion, because duration_cast truncates toward zero: a clock half a
    // second before the epoch would otherwise come out as 0 and pass.
    if (since.count() < 0)
        throw Error("system clock is before the epoch", {"second time provided was later than self"});
    return std::chrono::duration_cast<std::chrono::seconds>(since).count();
}

// Adds the path to the error, so a failure says which of the several files in play could not be
// read.
std::string read_text(const fs::path& path) {
    try {
        return read_file_text(path.string());
    } catch (const Error& e) {
        throw e.context("reading " + shown(path));
    }
}

// Runs f, hands its result back with its type unchanged, and adds the path to an Error thrown
// inside it. Callers read the file before calling this, so that a read failure is not also
// labelled as a parse failure.
template <class F>
decltype(auto) parsing(const fs::path& path, F&& f) {
    try {
        return std::forward<F>(f)();
    } catch (const Error& e) {
        throw e.context("parsing " + shown(path));
    }
}

// A path the user gave (--out) is written as types::write_user_file writes;
// a file of ours is replaced.
enum class Named { Ours, ByUser };

// Both branches ask for mode 0644 and differ only in how an existing file is treated. The request
// file goes through Ours, so a repeated begin overwrites it, and the `--out` file of authorize
// goes through ByUser.
void write_text(const fs::path& path, std::string_view text, Named named) {
    try {
        if (named == Named::ByUser) types::write_user_file(path, text, 0644);
        else types::replace_file_contents(path, text, 0644);
    } catch (const Error& e) {
        throw e.context("writing " + shown(path));
    }
}

// Trimmed hex of exactly 32 bytes, or nothing.
std::optional<types::Bytes> key_from_hex(std::string_view text) {
    try {
        types::Bytes b = types::hex_decode(types::trim(text));
        // A clean decode of the wrong length falls through to the same empty result as bad hex, so
        // callers need one message for both. For example, 62 digits decode to 31 bytes and give
        // nothing.
        if (b.size() == 32) return b;
    } catch (const Error&) {
    }
    return std::nullopt;
}

// The hex comes from a file that may have been edited or damaged since begin wrote it, so a
// decoding failure is reported as a fault of the saved request, with the decoder's own message
// kept as the cause.
types::Bytes decode_request_node_key(const EnrollmentRequest& request) {
    try {
        return types::hex_decode(request.node_pubkey_hex);
    } catch (const Error& e) {
        throw Error("the saved enrolment request has a malformed node key", {e.message()});
    }
}

EnrollmentRequest load_enrollment_request(const fs::path& path) {
    const std::string text = read_text(path);
    return parsing(path, [&] { return parse_enrollment_request(text); });
}

// Anything that is not a passkey is shown as a machine, so a further controller kind would need
// its own case here.
const char* kind_label(const network::ControllerRef& c) {
    return std::holds_alternative<network::ControllerKind::Passkey>(c.kind.value) ? "human passkey" : "machine";
}

std::string controller_line(std::size_t position, const network::ControllerRef& c) {
    std::string label = kind_label(c);
    // Pads to a fixed column so the DIDs line up: `human passkey` has 13 characters and `machine`
    // has 7. A label longer than 14 would be cut by the same call.
    label.resize(14, ' ');
    return "  [" + std::to_string(position) + "] " + label + " " + c.did;
}

// ------------------------------------------------------------------ begin

void begin(const EnrollBeginCmd& cmd) {
    // This check and the others in begin come before the request is written, so a refused run
    // leaves an earlier request file as it was.
    if (cmd.days > 30)
        throw Error("a delegation may run at most 30 days; asked for " + std::to_string(cmd.days) +
                    ". The node key has no hardware protection, so the authorisation over it is deliberately "
                    "short-lived — re-enrol rather than extending it.");
    const std::string set_text = read_text(cmd.controllers);
    const auto controllers =
        parsing(cmd.controllers, [&] { return network::deserialize_controller_refs(set_text); });
    if (controllers.empty())
        throw Error(shown(cmd.controllers) +
                    " names no controllers. A set with nobody in it authorises nothing, and the node would refuse to "
                    "start.");
    // Parsed before the request is filled in, since the raw bytes feed each challenge and the hex
    // form goes into the file.
    const auto key = key_from_hex(cmd.node_pubkey);
    if (!key)
        throw Error("--node-pubkey must be a 32-byte Ed25519 key, hex-encoded. It is what `velkor node own pubkey "
                    "--subject <did> --scope " + shown(cmd.data_dir) + "` prints on the machine that owns this one.");
    EnrollmentRequest request;
    // The clock is read once and the expiry derived from that reading. Both values go into the
    // challenges and the file, so a second reading could make them disagree.
    request.issued_at = now_seconds();
    // With the longest period, 30 days, this adds 30 * 86400 = 2592000 seconds.
    request.not_after = request.issued_at + static_cast<std::int64_t>(cmd.days) * 86400;
    // The scope is the display text of the directory. It is part of each challenge and
    // delegation_from_file compares it as a plain string, so a different text for the same
    // directory counts as a different scope.
    request.scope = shown(cmd.data_dir);
    // Encoded again from the decoded bytes, so surrounding whitespace in the argument does not
    // reach the file.
    request.node_pubkey_hex = types::hex_encode(*key);
    request.controllers = controllers;
    for (std::size_t i = 0; i < controllers.size(); ++i) {
        // Machines get no challenge, but i still counts them. For a set of machine, passkey,
        // passkey the challenges carry signers 1 and 2, which are positions in the whole set, not
        // among the passkeys.
        if (!std::holds_alternative<network::ControllerKind::Passkey>(controllers[i].kind.value)) continue;
        // Needs scope, times and controllers already set on the request. Computing it earlier
        // would commit the signature to values that differ from the ones saved.
        request.passkey_challenges.push_back(
            {i, controllers[i].did,
             network::delegation_challenge_b64url(
                 {*key, request.scope, request.controllers, request.issued_at, request.not_after, i})});
    }
    const fs::path request_path = fs::path(cmd.data_dir) / kRequestFile;
    // Written before anything is printed, so the challenges and commands shown below refer to a
    // request that is already on disk.
    write_text(request_path, serialize_enrollment_request(request), Named::Ours);

    line("Node key:  0x" + request.node_pubkey_hex);
    line("Scope:     " + request.scope);
    line("Expires:   " + std::to_string(request.not_after) + " (unix), in " + std::to_string(cmd.days) + " days");
    line("");
    line("Controllers, in the order you gave them:");
    for (std::size_t i = 0; i < controllers.size(); ++i) line(controller_line(i, controllers[i]));
    if (controllers.size() == 1) {
        line("");
        line("Only one controller. If it is unreachable, this node cannot be");
        line("re-authorised — name a second one before the first expiry.");
    }
    line("");
    if (!request.passkey_challenges.empty()) {
        line("Have each passkey sign its own challenge, with user verification:");
        for (const auto& c : request.passkey_challenges) {
            line("");
            line("  [" + std::to_string(c.signer) + "] " + c.did);
            line("      " + c.challenge_b64url);
        }
        line("");
        line("Each challenge commits to the node key, the expiry and the whole");
        line("controller set above, so no other credential can sign it and none");
        line("of it can be edited afterwards.");
    } else {
        line("No human in the set, so there is nothing to sign in a browser.");
    }
    line("");
    line("Then, on a controlling machine:");
    line("  velkor node enroll authorize --request " + shown(request_path) + " --out delegation.json");
    line("and back here:");
    line("  velkor node enroll complete --data-dir " + shown(cmd.data_dir) + " --delegation delegation.json");
    line("or, for a browser ceremony:");
    line("  velkor node enroll complete --data-dir " + shown(cmd.data_dir) + " --assertion response.json");
}

// ------------------------------------------------------------------ controller-ref

void controller_ref(const ControllerRefCommand& command) {
    network::ControllerRef ref;
    if (const auto* m = std::get_if<ControllerRefMachineCmd>(&command)) {
        std::optional<fs::path> dir;
        // Without `--data-dir` the optional stays empty, which leaves the choice of directory to
        // controller_ref_for_this_machine.
        if (m->data_dir) dir = fs::path(*m->data_dir);
        try {
            ref = network::controller_ref_for_this_machine(dir, m->did);
        } catch (const network::NetworkError& e) {
            throw Error("cannot describe this machine as a controller: " + e.message() +
                        ". A controller must be able to root itself — a TPM-rooted machine, not another delegated "
                        "one — because the point of naming one is that its authority does not depend on anyone "
                        "being present to supply it.");
        }
    } else {
        // Reached for whatever is not the machine form. If the variant gained another alternative,
        // this std::get would throw for it until it had a branch of its own.
        const auto& p = std::get<ControllerRefPasskeyCmd>(command);
        types::Bytes xy = decode_base64_field(p.public_key_xy, "public_key_xy");
        // Each P-256 coordinate takes 32 bytes, so x and y make 64. A key exported with its
        // leading 0x04 byte has 65 and is refused rather than trimmed.
        if (xy.size() != 64)
            throw Error("public_key_xy is " + std::to_string(xy.size()) +
                        " bytes; an uncompressed P-256 point is 64 (x || y, with no 0x04 prefix)");
        types::Bytes credential = decode_base64_field(p.credential_id, "credential_id");
        ref.did = p.did;
        ref.kind.value = network::ControllerKind::Passkey{std::move(credential), std::move(xy)};
    }
    line(network::serialize_controller_ref(ref));
}

// ------------------------------------------------------------------ authorize

void authorize(const EnrollAuthorizeCmd& cmd) {
    // A named local lasts until the function returns, so it spans the write to cmd.out and the
    // report lines after it. An unnamed temporary would be gone at the end of this statement.
    const LinesBesideData lines(cmd.out);
    const EnrollmentRequest request = load_enrollment_request(cmd.request);
    // Decoded before authorise_node is called, so a damaged request is refused before anything is
    // signed.
    const types::Bytes key = decode_request_node_key(request);
    std::optional<fs::path> dir;
    if (cmd.data_dir) dir = fs::path(*cmd.data_dir);
    // The node-identity service's refusals pass through: their text is the message.
    const network::NodeDelegation delegation =
        network::authorise_node(dir, key, request.scope, request.issued_at, request.not_after, request.controllers);
    // The file is written before success is reported, so a failed write leaves no line claiming
    // that the node was authorised.
    write_text(cmd.out, network::serialize_node_delegation(delegation), Named::ByUser);
    // signed_by is an index into the controllers, so it is checked before use. Out of range, the
    // report shows an empty DID instead of reading past the end.
    const std::string did =
        delegation.signed_by < request.controllers.size() ? request.controllers[delegation.signed_by].did : "";
    line("Authorised as controller [" + std::to_string(delegation.signed_by) + "] " + did + ".");
    line("Wrote " + shown(cmd.out));
    line("Valid until " + std::to_string(request.not_after) +
         " (unix). Copy it back to the node and run `velkor node enroll complete --delegation`.");
}

// ------------------------------------------------------------------ complete

struct AssertionResponse {
    // The first three stay as base64 text here and are decoded in delegation_from_assertion, where
    // an error can name the field. The relying party is used as plain text.
    std::string authenticator_data, client_data_json, signature, relying_party;
    bool relying_party_is_rp_id = false;
    // Empty means the response did not say which controller signed, which is different from a
    // stated 0, the first controller.
    std::optional<std::uint64_t> signer;
};

AssertionResponse parse_assertion(std::string_view text) {
    // The reader's callback receives a position in this array, so its order must match the case
    // numbers below. Moving a name without its case would store a value in the wrong field.
    static constexpr std::string_view kMembers[] = {"authenticator_data", "client_data_json", "signature",
                                                    "relying_party",      "relying_party_is_rp_id", "signer"};
    JsonReader in(text, JsonReader::Dialect::Record);
    AssertionResponse a;
    read_record(in, {"struct AssertionResponse", kMembers, 4, 4}, [&](std::size_t i) {
        switch (i) {
            case 0: a.authenticator_data = in.read_string(); break;
            case 1: a.client_data_json = in.read_string(); break;
            case 2: a.signature = in.read_string(); break;
            case 3: a.relying_party = in.read_string(); break;
            case 4: a.relying_party_is_rp_id = in.read_bool(); break;
            case 5:
                // An explicit null leaves signer empty, just as leaving the member out does.
                if (!in.try_null()) a.signer = in.read_u64();
                break;
        }
    });
    in.finish();
    return a;
}

// Checks that a delegation signed elsewhere answers this directory's request. It is compared on
// key, scope and controllers, then returned as read, with its own times and proof.
network::NodeDelegation delegation_from_file(const EnrollmentRequest& request, const fs::path& path) {
    const std::string text = read_text(path);
    network::NodeDelegation d = parsing(path, [&] { return network::parse_node_delegation(text); });
    const types::Bytes key = decode_request_node_key(request);
    // Compared as bytes, so upper or lower case hex in the request makes no difference.
    if (d.node_pubkey != key)
        throw Error(shown(path) + " authorises node key 0x" + types::hex_encode(d.node_pubkey) +
                    ", but this directory's key is 0x" + request.node_pubkey_hex);
    if (d.scope != request.scope)
        throw Error(shown(path) + " is scoped to `" + d.scope + "`, not `" + request.scope + "`");
    // Order counts as well as content. signed_by is a position in this list, so the same
    // controllers in another order would make it point at someone else.
    if (d.controllers != request.controllers)
        throw Error(shown(path) +
                    " carries a different controller set from the one `begin` recorded. The challenge covers the "
                    "set, so this cannot be reconciled — re-run `begin` with the set you actually want.");
    return d;
}

network::NodeDelegation delegation_from_assertion(const EnrollmentRequest& request, const fs::path& path) {
    const std::string text = read_text(path);
    const AssertionResponse a = parsing(path, [&] { return parse_assertion(text); });
    // A signer stated in the response wins; otherwise the first challenge's signer is assumed.
    // With challenges for controllers 1 and 2, a response from the second passkey must say 2, or
    // it would be taken as coming from 1.
    std::uint64_t signer = 0;
    if (a.signer) {
        signer = *a.signer;
    } else if (request.passkey_challenges.empty()) {
        throw Error("this enrolment names no human controller, so there is no passkey challenge to answer — "
                    "authorise it from a controlling machine instead");
    } else {
        signer = request.passkey_challenges.front().signer;
    }
    // Both sources of the index are files, so it is checked before it is used. With three
    // controllers, 0 to 2 are accepted and 3 is refused.
    if (signer >= request.controllers.size())
        throw Error("the assertion claims controller " + std::to_string(signer) + ", but the set names only " +
                    std::to_string(request.controllers.size()));
    const auto& controller = request.controllers[signer];
    if (std::holds_alternative<network::ControllerKind::Machine>(controller.kind.value))
        throw Error("controller " + std::to_string(signer) + " (" + controller.did +
                    ") is a machine, not a human — a browser assertion cannot stand in for its signature");
    // The response supplies only the proof and perhaps the signer. Everything else in the
    // delegation is taken from the saved request.
    network::NodeDelegation d;
    d.node_pubkey = decode_request_node_key(request);
    network::DelegationProof::Passkey proof;
    proof.authenticator_data = decode_base64_field(a.authenticator_data, "authenticator_data");
    proof.client_data_json = decode_base64_field(a.client_data_json, "client_data_json");
    proof.signature = decode_base64_field(a.signature, "signature");
    proof.relying_party = a.relying_party;
    proof.relying_party_is_rp_id = a.relying_party_is_rp_id;
    // These must be the recorded values and not fresh ones. Begin computed the challenge over the
    // key, scope, controllers, both times and the signer's position, so a new clock reading here
    // would no longer fit what the passkey signed.
    d.controllers = request.controllers;
    d.signed_by = signer;
    d.not_after = request.not_after;
    d.issued_at = request.issued_at;
    d.scope = request.scope;
    d.proof.value = std::move(proof);
    return d;
}

void complete(const EnrollCompleteCmd& cmd) {
    const fs::path request_path = fs::path(cmd.data_dir) / kRequestFile;
    // Both routes need the request, so complete stops here when begin has not left one in this
    // directory.
    const EnrollmentRequest request = load_enrollment_request(request_path);
    // Equal answers mean both options or neither were given. The grammar marks them as
    // conflicting, but leaving both out is caught here.
    if (cmd.assertion.has_value() == cmd.delegation.has_value())
        throw Error("pass exactly one of --assertion (a browser ceremony) or --delegation (a controlling machine's "
                    "signature)");
    const network::NodeDelegation d = cmd.delegation ? delegation_from_file(request, *cmd.delegation)
                                                     : delegation_from_assertion(request, *cmd.assertion);
    // Stays empty without `--node-pubkey`, so save_node_delegation can tell that no key was
    // supplied.
    std::optional<std::array<std::uint8_t, 32>> key;
    if (cmd.node_pubkey) {
        const auto bytes = key_from_hex(*cmd.node_pubkey);
        if (!bytes)
            throw Error("--node-pubkey must be a 32-byte Ed25519 key, hex-encoded. It is what `velkor node own "
                        "pubkey` prints on the machine that owns this one.");
        key.emplace();
        // The sizes match because key_from_hex returns either exactly 32 bytes or nothing.
        std::copy(bytes->begin(), bytes->end(), key->begin());
    }
    // Must come before the request is removed. If it throws, the request is still there and
    // complete can be tried again without a new begin or new signatures.
    network::save_node_delegation(cmd.data_dir, d, key);
    std::error_code ec;
    fs::remove(request_path, ec);  // a request left behind is replaced by the next `begin`
    const std::string did = d.signed_by < d.controllers.size() ? d.controllers[d.signed_by].did : "";
    line("Enrolled by " + did + ".");
    line("Authorised until " + std::to_string(d.not_after) + ".");
    // The signer is left out of the count: three controllers print 2, and a lone controller prints
    // no line.
    if (d.controllers.size() >= 2)
        line(std::to_string(d.controllers.size() - 1) +
             " other controllers may re-authorise it without a new ceremony.");
    line("Re-authorise before then, or this node will refuse to start.");
}

// ------------------------------------------------------------------ status

void status(const EnrollStatusCmd& cmd) {
    const fs::path path = fs::path(cmd.data_dir) / kDelegationFile;
    std::string text;
    // Having no delegation is an ordinary answer for status, so this skips read_text and returns
    // normally. A file that can be read but not parsed still ends in an error.
    try {
        text = read_file_text(path.string());
    } catch (const Error&) {
        line("No delegation at " + shown(path) + ".");
        line("If this machine has no TPM, it will refuse to start until enrolled.");
        return;
    }
    const network::NodeDelegation d = parsing(path, [&] { return network::parse_node_delegation(text); });
    const std::int64_t now = now_seconds();
    line("Scope:   " + d.scope);
    line("Expires: " + std::to_string(d.not_after) + " (unix)");
    // Zero counts as expired, so the delegation ends at the second not_after names. Days are
    // rounded down: 200000 seconds left print as 2, and less than 86400 print as 0 while still
    // valid.
    const std::int64_t remaining = d.not_after - now;
    if (remaining <= 0) line("Status:  EXPIRED — this node will refuse to start. Re-authorise.");
    else line("Status:  valid for " + std::to_string(remaining / 86400) + " more days");
    line("Controllers:");
    for (std::size_t i = 0; i < d.controllers.size(); ++i)
        line(controller_line(i, d.controllers[i]) + (i == d.signed_by ? " <- signed this" : ""));
    if (d.controllers.size() == 1) line("         Only one. If it is unreachable this node cannot be re-authorised.");
    // This client has no seed source, so it cannot learn the key its node runs as.
    line("Check:   cannot reach this node's owner — " + network::no_seed_source_error(shown(cmd.data_dir)).message());
}

}  // namespace

// ------------------------------------------------------------------ the request file

std::string serialize_enrollment_request(const EnrollmentRequest& r) {
    std::string out = "{\n";
    // Writes only the indented name and colon. The caller adds the value and the comma, which is
    // how the last member goes without one.
    auto key = [&](std::string_view k) {
        out += "  ";
        types::append_json_string(out, k);
        out += ": ";
    };
    key("node_pubkey_hex");
    types::append_json_string(out, r.node_pubkey_hex);
    out += ",\n";
    key("scope");
    types::append_json_string(out, r.scope);
    out += ",\n";
    key("issued_at");
    out += std::to_string(r.issued_at) + ",\n";
    key("not_after");
    out += std::to_string(r.not_after) + ",\n";
    key("controllers");
    out += network::serialize_controllers_value(r.controllers, 1) + ",\n";
    key("passkey_challenges");
    // The member is written even when there are no challenges, so a set made only of machines
    // still yields all six names that the parser lists.
    if (r.passkey_challenges.empty()) {
        out += "[]";
    } else {
        out += "[\n";
        for (std::size_t i = 0; i < r.passkey_challenges.size(); ++i) {
            const auto& c = r.passkey_challenges[i];
            // The signer is a number and needs no escaping. The strings go through
            // append_json_string, so a quote or backslash in a DID cannot break the file.
            out += "    {\n      \"signer\": " + std::to_string(c.signer) + ",\n      \"did\": ";
            types::append_json_string(out, c.did);
            out += ",\n      \"challenge_b64url\": ";
            types::append_json_string(out, c.challenge_b64url);
            out += "\n    }";
            // With two entries, i = 0 gets a comma and i = 1 does not, since JSON allows none
            // after the last element.
            out += i + 1 < r.passkey_challenges.size() ? ",\n" : "\n";
        }
        out += "  ]";
    }
    out += "\n}";
    return out;
}

EnrollmentRequest parse_enrollment_request(std::string_view text) {
    // These are the names serialize_enrollment_request writes. Their order gives the case numbers
    // below, so a new member needs a change in the writer, this array and the switch.
    static constexpr std::string_view kMembers[] = {"node_pubkey_hex", "scope",       "issued_at",
                                                    "not_after",       "controllers", "passkey_challenges"};
    static constexpr std::string_view kChallenge[] = {"signer", "did", "challenge_b64url"};
    JsonReader in(text, JsonReader::Dialect::Record);
    EnrollmentRequest r;
    read_record(in, {"struct EnrollmentRequest", kMembers, 6, 6}, [&](std::size_t i) {
        switch (i) {
            case 0: r.node_pubkey_hex = in.read_string(); break;
            case 1: r.scope = in.read_string(); break;
            case 2: r.issued_at = in.read_i64(); break;
            case 3: r.not_after = in.read_i64(); break;
            case 4: r.controllers = network::read_controller_refs(in); break;
            case 5:
                in.begin_array("a sequence");
                while (in.has_element()) {
                    // A fresh object for each element, because the previous one has been moved
                    // into the request.
                    PasskeyChallenge c;
                    read_record(in, {"struct PasskeyChallenge", kChallenge, 3, 3}, [&](std::size_t j) {
                        if (j == 0) c.signer = in.read_u64();
                        else if (j == 1) c.did = in.read_string();
                        else c.challenge_b64url = in.read_string();
                    });
                    r.passkey_challenges.push_back(std::move(c));
                }
                break;
        }
    });
    in.finish();
    return r;
}

namespace {

// Why `text` is not standard padded base64, in the words peers print for
// it: the first byte outside the alphabet (a "=" counts as one unless it
// ends the text), a length no whole number of bytes fits, padding that is
// not the canonical amount, or a last symbol whose unused bits are set.
std::string standard_base64_fault(std::string_view text) {
    // Gives a symbol's 6-bit value, or -1 outside the standard alphabet: `A` is 0, `a` is 26, `0`
    // is 52. The URL-safe `-` and `_` also give -1.
    auto value = [](unsigned char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == '+') return 62;
        if (c == '/') return 63;
        return -1;
    };
    // Only trailing `=` signs are taken off. In `ab=c` the sign stays in the body and is reported
    // as symbol 61 at offset 2.
    std::size_t body = text.size();
    while (body > 0 && text[body - 1] == '=') --body;
    for (std::size_t i = 0; i < body; ++i) {
        // Made unsigned so that a byte above 127 is reported as a positive number, for example 195
        // and not -61.
        const auto c = static_cast<unsigned char>(text[i]);
        if (value(c) < 0) return "Invalid symbol " + std::to_string(c) + ", offset " + std::to_string(i) + ".";
    }
    // Four symbols carry three bytes, so a remainder of one leaves 6 bits, too few for a byte. A
    // body of 5 fails here whatever its padding.
    if (body % 4 == 1) return "Invalid input length: " + std::to_string(body);
    const std::size_t pads = text.size() - body;
    // Padding fills the last group up to four: a body of 6 wants two signs, 7 wants one and 8
    // wants none.
    const std::size_t wanted = body % 4 == 0 ? 0 : 4 - body % 4;
    if (pads != wanted) return "Invalid padding";
    // Found by elimination, not by testing the bits, so call this only for text a decoder has
    // refused. In `QR==` the two symbols hold 12 bits for one byte and the 4 spare bits are not
    // zero, which gives symbol 82 at offset 1.
    if (body % 4 != 0) {
        const auto last = static_cast<unsigned char>(text[body - 1]);
        return "Invalid last symbol " + std::to_string(last) + ", offset " + std::to_string(body - 1) + ".";
    }
    return "Invalid padding";
}

}  // namespace

// Accepts URL-safe or standard base64, since the passkey values may arrive in either form. The
// name is used only in the error message.
types::Bytes decode_base64_field(std::string_view text, std::string_view name) {
    const std::string_view trimmed = types::trim(text);
    // Text with `=` goes straight to the standard decoder. Without it, URL-safe is tried first,
    // and a failure is dropped because the text may be standard base64 containing `+` or `/`.
    if (trimmed.find('=') == std::string_view::npos) {
        try {
            return types::base64url_decode(trimmed);
        } catch (const Error&) {
        }
    }
    try {
        return types::base64_decode(trimmed);
    } catch (const Error&) {
        // The reason always describes the text as standard base64, even if it was meant as
        // URL-safe, because that was the last decoder tried.
        throw Error("`" + std::string(name) + "` is not valid base64", {standard_base64_fault(trimmed)});
    }
}

void run_node_enroll(const NodeEnrollCommand& command) {
    std::visit(
        [](const auto& c) {
            using T = std::decay_t<decltype(c)>;
            // Picked at compile time for each alternative. The last branch has no type test, so a
            // new command type without its own branch would be passed to authorize. Controller-ref
            // holds a nested choice, so its inner command is passed on instead of the record.
            if constexpr (std::is_same_v<T, EnrollBeginCmd>) begin(c);
            else if constexpr (std::is_same_v<T, EnrollCompleteCmd>) complete(c);
            else if constexpr (std::is_same_v<T, EnrollStatusCmd>) status(c);
            else if constexpr (std::is_same_v<T, EnrollControllerRefCmd>) controller_ref(c.command);
            else authorize(c);
        },
        command);
}

}  // namespace velkor::cli::node_enroll
