// `passkey`: one client per run on the endpoint of resolve_rpc_url. Each
// sub-command prints a plain headline and field lines; reply values that are
// missing or of another kind show "?" (texts, counts) or "false" (flags).
#include "cli/commands/passkey/passkey.hpp"

#include <filesystem>
#include <string>

#include "cli/commands/passkey/ceremony.hpp"
#include "cli/commands/passkey/seed_store.hpp"
#include "cli/frame.hpp"
#include "cli/json.hpp"
#include "cli/output.hpp"
#include "cli/readers.hpp"
#include "crypto/mldsa65.hpp"
#include "types/encoding.hpp"
#include "types/error.hpp"

namespace velkor::cli::passkey {

namespace {

// The reading rules of a reply value.
std::string text_rule(const ordered_json& v, std::string_view key) { return text_or(v, key, "?"); }
// An empty text counts as missing here: a reply with "" for the address prints "?", so the field
// line never ends blank. Used for the identifiers a browser ceremony hands back.
std::string non_empty_rule(const ordered_json& v, std::string_view key) {
    const auto t = json_member_text(v, key);
    return t && !t->empty() ? *t : "?";
}
// Keeps a real zero apart from a missing number: 0 prints as "0", while an absent member prints as
// "?".
std::string count_rule(const ordered_json& v, std::string_view key) {
    const auto n = json_member_u64(v, key);
    return n ? std::to_string(*n) : "?";
}
// For counts set inside a headline or an "x of y" text. A missing number reads as 0 here, so a
// reply without the member gives "0 smart account(s)" rather than "? smart account(s)".
std::string count_or_zero(const ordered_json& v, std::string_view key) {
    return std::to_string(json_member_u64(v, key).value_or(0));
}
// A missing flag and a false one look the same in the output: approval, removal and quorum read
// "true" on the node's explicit true alone.
std::string flag_rule(const ordered_json& v, std::string_view key) {
    return json_member_bool(v, key) == true ? "true" : "false";
}

// Joins text and newline first, so the whole line goes out in one write_stdout call.
void print_line(std::string_view text) { write_stdout(std::string(text) + "\n"); }

// The string elements of `list`'s member `key` (skipping others) joined by
// ", ", or nothing when that member is no array.
template <class Pick>
std::optional<std::string> joined(const ordered_json& v, std::string_view key, Pick pick) {
    // Absent members and members of another kind both end in nullopt, which the callers take as
    // "print no line". An empty array is different: it gives an empty text, and the callers still
    // print the field.
    const ordered_json* list = json_member(v, key);
    if (list == nullptr || !list->is_array()) return std::nullopt;
    std::string out;
    for (const ordered_json& e : *list) {
        // The separator depends on what has been collected, not on the position in the list, so a
        // skipped first element leaves no leading comma: 5, "a", "b" with string_element gives "a,
        // b".
        if (auto text = pick(e)) out += (out.empty() ? "" : ", ") + *text;
    }
    return out;
}

// Shared by the set and get policy commands, so an update is confirmed with the same three lines
// that a later read shows.
void print_passkey_policy(const ordered_json& v) {
    print_field("Second factor", text_rule(v, "second_factor"));
    print_field("Required signatures", count_rule(v, "required_signatures"));
    print_field("Credentials enrolled", count_rule(v, "credentials_enrolled"));
}

// One account as field lines. The single lookup and the account list both print through here; the
// list adds the blank lines between accounts itself.
void print_smart_account(const ordered_json& v) {
    print_field("Address", text_rule(v, "address"));
    print_field("Owner", text_rule(v, "owner_hex"));
    print_field("Nonce", count_rule(v, "nonce"));
    // In this reply the validators are objects, and the pick takes the module address of each. An
    // object without that address is skipped.
    const auto validators = joined(v, "installed_validators", [](const ordered_json& e) {
        return json_member_text(e, "module_address");
    });
    if (validators) print_field("Validators", *validators);
}

// The pick for lists of plain texts. The kind is tested first because get<std::string>() throws on
// a JSON value that is no string, and one odd element would then end the whole command.
const auto string_element = [](const ordered_json& e) -> std::optional<std::string> {
    if (e.is_string()) return e.get<std::string>();
    return std::nullopt;
};

// The visitor for PasskeyCommand, with one overload per alternative. std::visit needs a match for
// all of them, so a new command struct in the variant does not compile until it has an overload
// here.
struct Run {
    // Kept beside the client because the browser commands derive their web address from it when
    // they call resolve_web_url.
    std::string endpoint;
    RpcClient client;

    // The single way to the node for the overloads below. The params are taken by value and moved
    // on, so a caller's temporary is not copied on the way.
    ordered_json call(std::string_view method, ordered_json params) const {
        return frame::send(client, method, std::move(params));
    }

    // Session, link, wait: the ceremony's result.
    ordered_json ceremony(const CeremonySession& session, const std::string& web_base) const {
        // Plain concatenation: no slash is added here, so the one between base and path has to
        // come from one of the two parts.
        open_in_browser(web_base + session.verification_path);
        // Waiting starts after the link is opened, since the user finishes the ceremony in the
        // browser. The session id ties the wait to the link from the same reply.
        return await_passkey_ceremony(client, session.session_id);
    }

    // Creates an account in a fixed order: key pair, node session, seed on disk, browser, final
    // file name. The seed has to be stored before the browser step, because by then the node
    // already knows the public key that belongs to it.
    void operator()(const LoginCmd& c) const {
        const std::string web_base = resolve_web_url(c.web_url, endpoint);
        // The pair is made on this machine. The request below carries the verifying key alone; the
        // seed goes to the local file and nowhere else.
        const crypto::MlDsa65KeyPair pair = crypto::ml_dsa65_generate();
        // The session comes before the seed file because the pending file name is built from the
        // session id.
        const CeremonySession session = ceremony_session_of(
            call("velkor_createPasskeySession", frame::Params()
                                                    .add("kind", "enroll")
                                                    .add_or_null("display_name", c.display_name)
                                                    .add("ml_dsa_public_key_hex", types::hex_encode(pair.verifying_key))
                                                    .add("salt", c.salt)));
        // With the session id "abcdef0123" this is "pending-abcdef01.mldsa.seed" in the store. A
        // session id holding a path separator, ':' or NUL is refused, and the command ends before
        // the browser opens.
        const std::filesystem::path pending = passkey_seed_dir() / pending_seed_name(session.session_id);
        {
            // The inner block keeps the hex form of the seed out of scope during the long browser
            // wait that follows.
            std::string seed_hex = types::hex_encode(pair.seed);
            // Throws when the pending name is already taken, which stops the command before the
            // ceremony. If the ceremony itself fails later, this file stays and the seed is still
            // at hand.
            create_seed_file(pending, seed_hex);
            std::fill(seed_hex.begin(), seed_hex.end(), '\0');
        }
        const ordered_json result = ceremony(session, web_base);
        // Read separately from the printed fields, because the file name needs the raw values and
        // not the "?" shown for a missing one.
        const std::string account = text_or(result, "smart_account_address");
        const std::string credential = text_or(result, "credential_id_hex");
        // The results are printed before the rename below, so the user still sees the account and
        // credential if the rename throws.
        print_line("Passkey account created");
        print_field("DID", text_rule(result, "did"));
        print_field("Smart Account", non_empty_rule(result, "smart_account_address"));
        print_field("Credential ID", non_empty_rule(result, "credential_id_hex"));
        // Both parts are needed for the final name: account "0xabc" and credential "0x1122334455"
        // give "abc-11223344.mldsa.seed". If either is empty the seed keeps its pending name. If
        // the target exists, the rename throws and the pending file stays.
        const std::filesystem::path seed_file =
            !account.empty() && !credential.empty() ? promote_pending_seed(pending, account, credential) : pending;
        // Shows the path the seed really ended up at, final or pending, since that is the path to
        // pass to the sign command later.
        print_field("ML-DSA seed file", seed_file.string());
        print_line("Keep the seed file safe \u2014 `velkor passkey sign` needs it for the post-quantum leg.");
    }

    // Adds a device to an existing account. Unlike the login command it makes no ML-DSA key and
    // writes no seed file; the browser ceremony does the work.
    void operator()(const AddCmd& c) const {
        const std::string web_base = resolve_web_url(c.web_url, endpoint);
        const CeremonySession session = ceremony_session_of(
            call("velkor_createPasskeySession", frame::Params()
                                                    .add("kind", "add")
                                                    .add("account_address", c.account_address)
                                                    .add_or_null("label", c.label)));
        // Printed after the session exists and before the blocking wait, so the user knows about
        // the second confirmation while the browser is asking for the first.
        print_line("Adding a device takes two confirmations in the browser: first with a device already on this "
                   "account, then the new one.");
        const ordered_json result = ceremony(session, web_base);
        print_line("Passkey added");
        print_field("Account", non_empty_rule(result, "account_address"));
        print_field("Credential ID", non_empty_rule(result, "credential_id_hex"));
        print_field("Credentials total", count_rule(result, "credentials_total"));
    }

    // Everything that can be checked locally comes first: the hash and the optional seed file are
    // both handled before a session is created, so bad input costs no node call and opens no
    // browser.
    void operator()(const SignCmd& c) const {
        const std::string web_base = resolve_web_url(c.web_url, endpoint);
        // A view, so stripping moves its start and leaves the command's own text unchanged.
        // Repeated prefixes go too: "0x0xab" becomes "ab". A text shorter than two characters
        // simply ends the loop.
        std::string_view hex = c.op_hash_hex;
        while (hex.substr(0, 2) == "0x") hex.remove_prefix(2);
        types::Bytes hash;
        try {
            // The error from the decoder is rethrown with the argument's name added, so the user
            // can tell which input was bad.
            hash = types::hex_decode(hex);
        } catch (const Error& e) {
            throw e.context("op-hash-hex is not valid hex");
        }
        // Counts decoded bytes, not digits: 64 hex digits pass, while 62 digits are refused with
        // "got 31".
        if (hash.size() != 32)
            throw Error("op-hash-hex must be exactly 32 bytes, got " + std::to_string(hash.size()));
        // Stays empty without a seed file, and the request is then built with an empty value for
        // the ML-DSA signature.
        std::optional<std::string> signature;
        if (c.ml_dsa_seed_file) {
            // The signature covers the 32 decoded bytes, not their hex text. A seed file that is
            // unreadable, no hex or of the wrong length throws here.
            const crypto::MlDsa65KeyPair pair = load_mldsa_seed_file(*c.ml_dsa_seed_file);
            signature = types::hex_encode(crypto::ml_dsa65_sign(pair, hash));
        }
        // The hash is sent as the user gave it, prefix included. The stripped and decoded form
        // serves the length check and the local signature.
        const CeremonySession session = ceremony_session_of(
            call("velkor_createPasskeySession", frame::Params()
                                                    .add("kind", "sign")
                                                    .add("account_address", c.account_address)
                                                    .add("op_hash_hex", c.op_hash_hex)
                                                    .add_or_null("ml_dsa_signature_hex", signature)));
        const ordered_json result = ceremony(session, web_base);
        print_line("Passkey approval");
        // The verdict is reported, not enforced: a reply without a true flag prints "false" and
        // the command still finishes normally.
        print_field("Verified", flag_rule(result, "verified"));
        print_field("Op Hash", text_rule(result, "op_hash_hex"));
        print_field("Validator", text_rule(result, "validator"));
    }

    void operator()(const ListCmd& c) const {
        const ordered_json r = call("velkor_listPasskeys", frame::Params().add("account_address", c.account_address));
        // The number is the node's own count, not the length of the list printed below, so it
        // appears even when the reply carries no list.
        print_line(count_or_zero(r, "count") + " credential(s) on " + text_rule(r, "account_address"));
        if (const ordered_json* ids = json_member(r, "credential_ids"); ids && ids->is_array()) {
            // Elements that are no strings are passed over, so the number of lines can be smaller
            // than the headline's count.
            for (const ordered_json& id : *ids)
                if (id.is_string()) print_line("  " + id.get<std::string>());
        }
    }

    // Removes one credential by its id in a single call. The remaining number comes from the reply
    // and is "?" when the node leaves it out.
    void operator()(const RemoveCmd& c) const {
        const ordered_json r = call("velkor_removePasskey", frame::Params()
                                                                .add("account_address", c.account_address)
                                                                .add("credential_id_hex", c.credential_id_hex));
        print_line("Passkey removal");
        print_field("Removed", flag_rule(r, "removed"));
        print_field("Credentials remaining", count_rule(r, "credentials_remaining"));
    }

    // The policy printed afterwards is read from the reply, so the user sees what the node reports
    // and not an echo of the argument.
    void operator()(const SetPolicyCmd& c) const {
        const ordered_json r = call("velkor_setPasskeyPolicy", frame::Params()
                                                                   .add("account_address", c.account_address)
                                                                   .add("second_factor", c.second_factor));
        print_line("Passkey second-factor policy updated");
        print_passkey_policy(r);
    }

    void operator()(const GetPolicyCmd& c) const {
        const ordered_json r =
            call("velkor_getPasskeyPolicy", frame::Params().add("account_address", c.account_address));
        print_line("Passkey second-factor policy");
        print_passkey_policy(r);
    }

    // The enrollment without a browser: the caller supplies both public keys and the credential
    // id. No key pair is generated and no seed is stored, so keeping the private halves is up to
    // the caller.
    void operator()(const EnrollCmd& c) const {
        const ordered_json r = call("velkor_enrollPasskey", frame::Params()
                                                                .add_or_null("display_name", c.display_name)
                                                                .add("passkey_public_key_hex", c.passkey_pubkey_hex)
                                                                .add("credential_id_hex", c.credential_id_hex)
                                                                .add("ml_dsa_public_key_hex", c.ml_dsa_pubkey_hex)
                                                                .add("salt", c.salt));
        print_line("Passkey enrollment");
        print_field("DID", text_rule(r, "did"));
        print_field("Smart Account", text_rule(r, "smart_account_address"));
        print_field("Credential ID", text_rule(r, "credential_id_hex"));
        print_field("WebAuthn Validator", text_rule(r, "webauthn_validator_address"));
    }

    // The threshold may be left out. The line printed at the end comes from the reply, so it shows
    // the node's number even when none was given.
    void operator()(const AddGuardianCmd& c) const {
        const ordered_json r = call("velkor_addGuardian", frame::Params()
                                                              .add("account_address", c.account_address)
                                                              .add("guardian_ed25519_pubkey_hex", c.guardian_ed25519_hex)
                                                              .add("guardian_ml_dsa_pubkey_hex", c.guardian_ml_dsa_hex)
                                                              .add_or_null("label", c.label)
                                                              .add_or_null("threshold", c.threshold));
        print_line("Guardian added");
        print_field("Guardians", count_rule(r, "guardian_count"));
        print_field("Threshold", count_rule(r, "threshold"));
    }

    // First of the three recovery steps. The recovery id printed here is the input of the
    // signature and finalize commands, and the op hash is shown along with it.
    void operator()(const InitiateRecoveryCmd& c) const {
        const ordered_json r = call("velkor_initiateRecovery",
                                    frame::Params()
                                        .add("account_address", c.account_address)
                                        .add("new_passkey_public_key_hex", c.new_passkey_pubkey_hex)
                                        .add("new_credential_id_hex", c.new_credential_id_hex)
                                        .add("new_ml_dsa_public_key_hex", c.new_ml_dsa_pubkey_hex)
                                        .add_or_null("ttl_secs", c.ttl_secs));
        print_line("Recovery initiated");
        print_field("Recovery ID", text_rule(r, "recovery_id"));
        print_field("Op Hash", text_rule(r, "recovery_op_hash_hex"));
        // Two counts in one text, such as "2 of 3". Each falls back to 0 by itself, so a reply
        // with neither reads "0 of 0".
        print_field("Quorum required",
                    count_or_zero(r, "guardians_required") + " of " + count_or_zero(r, "guardians_total"));
    }

    // Second recovery step, run once per guardian signature. Index and signature are passed on
    // without a local check.
    void operator()(const SubmitRecoverySignatureCmd& c) const {
        const ordered_json r = call("velkor_submitRecoverySignature",
                                    frame::Params()
                                        .add("recovery_id", c.recovery_id)
                                        .add("guardian_index", c.guardian_index)
                                        .add("composite_signature_hex", c.composite_signature_hex));
        print_line("Guardian signature submitted");
        print_field("Collected",
                    count_or_zero(r, "guardian_signatures_collected") + " of " + count_or_zero(r, "guardians_required"));
        // Taken from the node's flag, not worked out from the two counts above, so the node's word
        // decides whether the quorum is met.
        print_field("Quorum reached", flag_rule(r, "quorum_reached"));
    }

    // Last recovery step. It needs nothing but the recovery id; the new credential it prints is
    // the one named in the reply.
    void operator()(const FinalizeRecoveryCmd& c) const {
        const ordered_json r = call("velkor_finalizeRecovery", frame::Params().add("recovery_id", c.recovery_id));
        print_line("Recovery finalized");
        print_field("Account", text_rule(r, "account_address"));
        print_field("New Credential", text_rule(r, "new_credential_id_hex"));
        // Here the validators are plain texts, not objects as in print_smart_account, hence the
        // other pick. The line is left out when the reply has no such array.
        if (auto validators = joined(r, "installed_validators", string_element))
            print_field("Installed Validators", *validators);
    }

    void operator()(const ListPendingRecoveriesCmd& c) const {
        const ordered_json r =
            call("velkor_listPendingRecoveries", frame::Params().add("account_address", c.account_address));
        print_line(count_or_zero(r, "count") + " pending recovery ceremonies");
        const ordered_json* list = json_member(r, "pending_recoveries");
        // Without a list the headline is the entire output. An empty list ends the same way, since
        // the loop below then prints nothing.
        if (list == nullptr || !list->is_array()) return;
        for (const ordered_json& e : *list) {
            print_field("Recovery ID", text_rule(e, "recovery_id"));
            print_field("Signatures", count_rule(e, "guardian_signatures_collected"));
            print_field("Expires (ms)", count_rule(e, "expires_at_ms"));
            print_field("Finalized", flag_rule(e, "finalized"));
            // Comes after each entry, the last one included, to keep the four-line groups apart.
            print_blank_line();
        }
    }

    // Selectors and targets go out as whole lists, and the two value limits as texts or empty. The
    // time window is passed as given, with no check here that its start lies before its end.
    void operator()(const GrantSessionKeyCmd& c) const {
        const ordered_json r = call("velkor_grantSessionKey", frame::Params()
                                                                  .add("account_address", c.account_address)
                                                                  .add("session_pubkey_hex", c.session_pubkey_hex)
                                                                  .add("allowed_selectors_hex", c.selectors)
                                                                  .add("allowed_targets", c.targets)
                                                                  .add_or_null("max_value_per_call_wei", c.max_per_call)
                                                                  .add_or_null("max_total_value_wei", c.max_total)
                                                                  .add("valid_after_unix", c.valid_after)
                                                                  .add("valid_until_unix", c.valid_until)
                                                                  .add_or_null("label", c.label));
        print_line("Session key granted");
        print_field("Account", text_rule(r, "account_address"));
        print_field("Session Pubkey", text_rule(r, "session_pubkey_hex"));
        // Echoes the requested end of the window, unlike the two lines above, which come from the
        // reply.
        print_field("Valid Until", std::to_string(c.valid_until));
    }

    // The account address is the whole request: the command has no field for naming one particular
    // session key.
    void operator()(const RevokeSessionKeyCmd& c) const {
        const ordered_json r =
            call("velkor_revokeSessionKey", frame::Params().add("account_address", c.account_address));
        print_line("Session key revoked");
        print_field("Account", text_rule(r, "account_address"));
        print_field("Revoked", flag_rule(r, "revoked"));
    }

    void operator()(const SetSpendingLimitCmd& c) const {
        // The reply is not used. Both caps printed below are the command's own texts, exactly as
        // typed.
        call("velkor_setSpendingLimit", frame::Params()
                                            .add("account_address", c.account_address)
                                            .add("per_tx_cap_wei", c.per_tx_cap_wei)
                                            .add("daily_cap_wei", c.daily_cap_wei)
                                            .add("authenticator_pubkey_hex", c.authenticator_pubkey_hex));
        print_line("Spending limit updated");
        print_field("Per-tx cap", c.per_tx_cap_wei);
        print_field("Daily cap", c.daily_cap_wei);
    }

    // The always flag and the optional value threshold are independent fields, and both are sent
    // even when the flag is true.
    void operator()(const AddHardwareSignerCmd& c) const {
        const ordered_json r = call("velkor_addHardwareSigner", frame::Params()
                                                                    .add("account_address", c.account_address)
                                                                    .add("device_kind", c.device_kind)
                                                                    .add("public_key_hex", c.public_key_hex)
                                                                    .add("required_always", c.required_always)
                                                                    .add_or_null("required_above_wei", c.required_above_wei)
                                                                    .add_or_null("label", c.label));
        print_line("Hardware signer installed");
        print_field("Device", text_rule(r, "device_kind"));
        print_field("Validator", text_rule(r, "validator_module_address"));
    }

    void operator()(const GetSmartAccountCmd& c) const {
        print_smart_account(
            call("velkor_getSmartAccount", frame::Params().add("account_address", c.account_address)));
    }

    void operator()(const ListSmartAccountsCmd&) const {
        // The method takes no arguments, so an empty object is sent. The command parameter is
        // unnamed because its struct has no fields to read.
        const ordered_json r = call("velkor_listSmartAccounts", ordered_json::object());
        print_line(count_or_zero(r, "count") + " smart account(s)");
        const ordered_json* list = json_member(r, "smart_accounts");
        if (list == nullptr || !list->is_array()) return;
        for (const ordered_json& account : *list) {
            print_smart_account(account);
            print_blank_line();
        }
    }
};

}  // namespace

// The client is built while `endpoint` still holds its text; the move into Run comes after.
// Reversing the two would hand the client a moved-from string.
void run_passkey(const PasskeyCommand& command) {
    std::string endpoint = resolve_rpc_url();
    RpcClient client = frame::client(endpoint);
    // The temporary Run lives until the visit returns, so its client stays usable through the
    // longest browser wait.
    std::visit(Run{std::move(endpoint), std::move(client)}, command);
}

}  // namespace velkor::cli::passkey
