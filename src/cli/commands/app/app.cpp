// `app`: grammar and run operation.
#include "cli/commands/app/app.hpp"

#include <chrono>
#include <string>
#include <vector>

#include "cli/args.hpp"
#include "cli/commands/words.hpp"
#include "cli/frame.hpp"
#include "cli/output.hpp"
#include "cli/readers.hpp"
#include "cli/rpc.hpp"
#include "cli/shared.hpp"
#include "crypto/keys.hpp"
#include "crypto/primitives.hpp"
#include "identity/signed_payloads.hpp"
#include "types/digest.hpp"
#include "types/encoding.hpp"
#include "types/error.hpp"

namespace velkor::cli::app {

namespace {
// Shared by `register` and `set-status`, which both sign with the developer's DID key.
// `settle-authorized` has its own wording because its seed belongs to a registered app key
// instead.
constexpr std::string_view kSeedHelp =
    "32-byte Ed25519 seed (hex) for the developer DID key \u2014 signs the envelope locally";
constexpr std::string_view kEnvelopeHelp = "Pre-signed envelope header value (hex) produced externally";
constexpr std::string_view kAppIdHelp = "App identifier";
}  // namespace

// `--signing-key` and `--envelope` exclude each other in the grammar, but leaving out both is not
// caught here: envelope_for() reports that case at run time.
VELKOR_ARGS(AppRegisterCmd,
    opt<&Self::app_id>("app_id", "app-id").help("App identifier (1-128 bytes, unique network-wide)"),
    opt<&Self::did>("did", "did").help("Developer DID that owns the app (e.g. did:velkor:... or did:key:z6Mk...)"),
    opt<&Self::app_wallet>("app_wallet", "app-wallet")
        .help("App wallet address (hex) \u2014 the developer's own VLKR treasury for this app"),
    opt<&Self::keys>("keys", "key").req()
        .help("Settlement signing key as `key_id:pubkey_hex[:daily_limit_vlkr]` (repeatable)"),
    opt<&Self::margin_bps>("margin_bps", "margin-bps").def("0").help("Developer margin in basis points (max 2000)"),
    opt<&Self::min_balance>("min_balance", "min-balance").help("Minimum app-wallet balance hint in smallest VLKR units"),
    flag<&Self::inactive>("inactive", "inactive").help("Register the app as inactive"),
    opt<&Self::signing_key>("signing_key", "signing-key").conflicts_with("envelope").help(kSeedHelp),
    opt<&Self::envelope>("envelope", "envelope").help(kEnvelopeHelp),
    args::rpc<&Self::rpc>())

VELKOR_ARGS(AppSetStatusCmd,
    opt<&Self::app_id>("app_id", "app-id").help(kAppIdHelp),
    flag<&Self::active>("active", "active").help("New active status (true or false)"),
    opt<&Self::did>("did", "did").help("Developer DID that owns the app"),
    opt<&Self::signing_key>("signing_key", "signing-key").conflicts_with("envelope").requires_ids("did").help(kSeedHelp),
    opt<&Self::envelope>("envelope", "envelope").help(kEnvelopeHelp),
    args::rpc<&Self::rpc>())

VELKOR_ARGS(AppGetCmd,
    opt<&Self::app_id>("app_id", "app-id").help(kAppIdHelp),
    args::rpc<&Self::rpc>())

VELKOR_ARGS(AppListCmd, args::rpc<&Self::rpc>())

VELKOR_ARGS(AppSettleAuthorizedCmd,
    opt<&Self::app_id>("app_id", "app-id").help(kAppIdHelp),
    opt<&Self::chain_id>("chain_id", "chain-id").help("Chain id the authorization is valid on (default: query the node)"),
    opt<&Self::payer_did>("payer_did", "payer-did").help("Payer DID that receives the VLKR"),
    opt<&Self::amount>("amount", "amount").help("VLKR amount in smallest units (decimal)"),
    opt<&Self::external_ref>("external_ref", "external-ref").help("Payment-provider reference (idempotency key per app)"),
    opt<&Self::expiry>("expiry", "expiry").help("Expiry in unix milliseconds (default: now + 120000)"),
    opt<&Self::key_id>("key_id", "key-id").help("Registered signing key id producing the signature"),
    opt<&Self::signing_key>("signing_key", "signing-key")
        .help("32-byte Ed25519 seed (hex) of the registered app signing key"),
    args::rpc<&Self::rpc>())

VELKOR_ARGS(AppGetOutcomeCmd,
    opt<&Self::app_id>("app_id", "app-id").help(kAppIdHelp),
    opt<&Self::external_ref>("external_ref", "external-ref").help("Payment-provider reference used at settlement time"),
    args::rpc<&Self::rpc>())

VELKOR_SUBCOMMANDS(AppCommand,
    {"register", "Register an app in the on-chain app registry (developer-signed)"},
    {"set-status", "Activate or deactivate a registered app (developer-signed)"},
    {"get", "Look up a registered app"},
    {"list", "List all registered apps"},
    {"settle-authorized", "Submit a developer-signed settlement authorization"},
    {"get-outcome", "Fetch the recorded outcome for a settlement authorization"})

namespace {

// An unsigned decimal of up to 128 bits ("+" allowed); a fault is `what`
// with the reader's reason as cause.
u128 parse_u128(std::string_view text, const std::string& what) {
    // The check runs first and yields a reason only on a fault, so the conversion below sees
    // nothing but text that has passed.
    if (auto reason = grammar::detail::check_u128(text)) throw Error(what, {*reason});
    return grammar::detail::to_u128(std::string(text));
}

// The app wallet as the registration signs it: the decoded address at the
// start of 32 bytes, zeros after it.
types::Bytes32 parse_app_wallet(std::string_view text) {
    const std::vector<std::uint8_t> bytes = decode_hex_arg("app wallet address", text);
    // This bound protects the copy below, which writes into a fixed array of 32 bytes. A 20-byte
    // address passes and fills positions 0 to 19, leaving the last 12 bytes zero.
    if (bytes.size() > 32) throw Error("address too long: " + std::to_string(bytes.size()) + " bytes");
    types::Bytes32 out{};
    std::copy(bytes.begin(), bytes.end(), out.begin());
    return out;
}

// One `--key` value: key_id:pubkey_hex[:daily_limit_vlkr].
identity::AppSigningKey parse_key(std::string_view text) {
    // Splits at the first two colons. For "main:ab12:500" `first` is 4, `rest` is "ab12:500",
    // `second` is 4 within `rest`, the key text is "ab12" and the limit "500".
    constexpr std::string_view kForm = "--key must be key_id:pubkey_hex[:daily_limit_vlkr]";
    const std::size_t first = text.find(':');
    // A text without a colon and one that starts with a colon are both refused, so each accepted
    // key has a non-empty id.
    if (first == std::string_view::npos || first == 0) throw Error(std::string(kForm));
    const std::string_view rest = text.substr(first + 1);
    const std::size_t second = rest.find(':');
    // Without a second colon `second` is npos, and substr then takes all of `rest`, which makes
    // the short form key_id:pubkey_hex work without a separate branch.
    const std::string_view pubkey = rest.substr(0, second);
    if (pubkey.empty()) throw Error(std::string(kForm));
    identity::AppSigningKey key;
    key.key_id = std::string(text.substr(0, first));
    key.public_key = decode_hex_arg("signing pubkey", pubkey);
    // With no second colon the limit stays unset, which is different from a limit of 0. Everything
    // after the second colon is taken as the number, so "main:ab12:5:6" hands "5:6" to parse_u128
    // and is refused.
    if (second != std::string_view::npos) {
        const std::string_view limit = rest.substr(second + 1);
        key.daily_limit_vlkr = parse_u128(limit, "invalid daily limit `" + std::string(limit) + "`");
    }
    return key;
}

// The signing keys as the registration request carries them.
ordered_json app_signing_keys_json(const std::vector<identity::AppSigningKey>& keys) {
    // Begins as an explicit array, since a default-made JSON value is null and an empty key list
    // would otherwise be sent as null instead of [].
    ordered_json out = ordered_json::array();
    for (const auto& k : keys) {
        ordered_json o = ordered_json::object();
        o["key_id"] = k.key_id;
        o["public_key"] = types::hex_encode(k.public_key);
        // The limit can need 128 bits, more than the JSON library's integers hold, so it travels
        // as decimal text. A key without a limit carries an explicit null.
        o["daily_limit_vlkr"] = k.daily_limit_vlkr ? ordered_json(u128_to_string(*k.daily_limit_vlkr)) : ordered_json(nullptr);
        out.push_back(std::move(o));
    }
    return out;
}

// The proof of a registry change: the ready-made envelope, or one signed
// here over the digest of the change's signing bytes for `method`.
std::string envelope_for(const std::optional<std::string>& envelope, const std::optional<std::string>& signing_key,
                         std::string_view did, std::string_view method, const types::Bytes& signing_bytes) {
    // A ready-made envelope is passed on as it stands. The DID, method and signing bytes play no
    // part in that case.
    if (envelope) return *envelope;
    // Reached when neither option was given, the one combination the grammar lets through.
    if (!signing_key) throw Error("provide exactly one of --signing-key or --envelope");
    // The method name goes into the envelope, so the literal a caller passes here has to stay the
    // same as the `.method` it then requests.
    return build_did_envelope(did, method, types::sha256(signing_bytes), *signing_key);
}

// Common output for `register`, `set-status` and `get`. An answer without `active` is shown as
// "false", and one without `margin_bps` as "0".
void print_app_record(const ordered_json& a) {
    print_field("App ID", text_or(a, "app_id"));
    print_field("Developer DID", text_or(a, "developer_did"));
    print_field("App Wallet", text_or(a, "app_wallet"));
    print_field("Margin (bps)", count_text_or(a, "margin_bps", "0"));
    print_field("Active", json_member_bool(a, "active").value_or(false) ? "true" : "false");
    const ordered_json* keys = json_member(a, "signing_pubkeys");
    // Only the number of keys is printed, and the line is left out when the member is missing or
    // is no array.
    if (keys != nullptr && keys->is_array()) print_field("Signing Keys", std::to_string(keys->size()));
}

// Fills one AppRegistration, signs its bytes and then sends the same facts as JSON. A field added
// to the registration has to be added to the request as well, or the two would describe different
// apps.
void run(const AppRegisterCmd& c) {
    print_header("Register Application");
    identity::AppRegistration registration;
    // A malformed `--key` throws here, before anything is signed or sent. The order on the command
    // line is kept, and both the signing bytes and the JSON list are made from this one vector.
    for (const std::string& k : c.keys) registration.signing_pubkeys.push_back(parse_key(k));
    // When the option is absent the record keeps its own default, and that value is still sent as
    // decimal text in the request.
    if (c.min_balance) {
        registration.min_balance = parse_u128(*c.min_balance, "invalid min balance `" + *c.min_balance + "`");
    }
    // The option is phrased negatively and the record positively, so an app is registered as
    // active unless `--inactive` is given.
    registration.active = !c.inactive;
    // The signature covers this 32-byte form, while the request below carries the address text as
    // the user typed it.
    registration.app_wallet = parse_app_wallet(c.app_wallet);
    registration.app_id = c.app_id;
    registration.developer_did = c.did;
    registration.margin_bps = c.margin_bps;
    // Has to come after the last assignment to `registration`, because the signing bytes are taken
    // from its state at this point.
    const std::string envelope =
        envelope_for(c.envelope, c.signing_key, c.did, "velkor_registerApp",
                     identity::app_registration_signing_bytes(registration));
    frame::run(c.rpc, {.method = "velkor_registerApp",
                       .params = frame::Params()
                                     .add("app_id", c.app_id)
                                     .add("developer_did", c.did)
                                     .add("app_wallet", c.app_wallet)
                                     .add("signing_pubkeys", app_signing_keys_json(registration.signing_pubkeys))
                                     .add("margin_bps", c.margin_bps)
                                     .add("min_balance", u128_to_string(registration.min_balance))
                                     .add("active", registration.active)
                                     .add("envelope", envelope),
                       .spinner = "Registering...",
                       .print = [](const ordered_json& a) {
                           print_success("Application registered!");
                           print_app_record(a);
                       }});
}

// Without `--active` the flag stays false, so the command then signs and sends a deactivation.
void run(const AppSetStatusCmd& c) {
    print_header("Set Application Status");
    // The DID is needed only for signing here, and the grammar makes `--signing-key` require
    // `--did`. With a ready-made envelope, or with neither option, envelope_for() returns or
    // throws before it looks at the fallback.
    const std::string envelope = envelope_for(c.envelope, c.signing_key, c.did.value_or(""), "velkor_setAppStatus",
                                              identity::app_status_signing_bytes(c.app_id, c.active));
    // The DID is not a parameter of its own in this request. The app id and status sent are the
    // same two values that went into the signing bytes.
    frame::run(c.rpc, {.method = "velkor_setAppStatus",
                       .params = frame::Params().add("app_id", c.app_id).add("active", c.active).add("envelope", envelope),
                       .spinner = "Updating status...",
                       .print = [](const ordered_json& a) {
                           print_success("Application status updated!");
                           print_app_record(a);
                       }});
}

void run(const AppGetCmd& c) {
    frame::run(c.rpc, {.method = "velkor_getApp",
                       .params = frame::Params().add("app_id", c.app_id),
                       .header = "Application",
                       .print = [](const ordered_json& a) {
                           print_app_record(a);
                           // The whole answer follows the summary, since the summary reduces the
                           // signing keys to a count.
                           frame::print_json(a);
                       }});
}

void run(const AppListCmd& c) {
    frame::run(c.rpc, {.method = "velkor_listApps",
                       .header = "Registered Applications",
                       .print = [](const ordered_json& a) {
                           // This is the node's own `count`, not the length of the array below, so
                           // the line appears even when `apps` is missing.
                           print_field("Count", count_text_or(a, "count", "0"));
                           const ordered_json* apps = json_member(a, "apps");
                           if (apps == nullptr || !apps->is_array()) return;
                           for (const ordered_json& e : *apps) {
                               // An entry that does not state its status is listed as inactive,
                               // and missing texts show as "?", so one incomplete entry does not
                               // end the listing.
                               const bool active = json_member_bool(e, "active").value_or(false);
                               print_field(text_or(e, "app_id", "?"), text_or(e, "developer_did", "?") +
                                                                          " (active: " + (active ? "true" : "false") + ")");
                           }
                       }});
}

// An outcome is looked up by the app id together with the external reference, the same two values
// that `settle-authorized` sends.
void run(const AppGetOutcomeCmd& c) {
    frame::run(c.rpc, {.method = "velkor_getSettleAuthorizedOutcome",
                       .params = frame::Params().add("app_id", c.app_id).add("external_ref", c.external_ref),
                       .header = "Settlement Outcome"});
}

// The chain id the node reports; a node that does not give one stops the
// authorisation before anything is signed.
std::uint64_t node_chain_id(const RpcClient& client) {
    ordered_json result;
    try {
        result = client.call("eth_chainId", ordered_json::array());
    } catch (const Error& e) {
        // Adds the purpose of the call on top of the RPC error, so the user learns which step of
        // the settlement needed the node.
        throw e.context("the node did not give the chain id");
    }
    // Stays empty both for a reply that is not text and for text that does not read as
    // hexadecimal, so one check below covers both. A reply of "0x1a" gives 26.
    std::optional<std::uint64_t> id;
    // A doubled "0x" prefix is tolerated here: every leading one goes.
    if (result.is_string()) id = read_hex_u64(result.get_ref<const std::string&>(), HexPrefix::Repeated);
    if (!id) throw Error("the node did not give the chain id", {"expected a hexadecimal quantity, got " + to_compact(result)});
    return *id;
}

std::uint64_t unix_time_ms() {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
    // A clock set before 1970 gives a negative count. It becomes 0 here, as the cast alone would
    // turn it into a huge unsigned number.
    return ms > 0 ? static_cast<std::uint64_t>(ms) : 0;
}

// Builds the authorization, signs its digest with the app key and submits both. It calls
// frame::send directly because a reply that arrives normally can still report a failed settlement,
// which has to end the command with an error.
void run(const AppSettleAuthorizedCmd& c) {
    print_header("Settle Authorized");
    const RpcClient client = frame::client(c.rpc);
    identity::SettlementAuthorization auth;
    // Parsed before the chain id is fetched, so a mistyped amount fails without a request to the
    // node.
    auth.amount_vlkr = parse_u128(c.amount, "invalid amount `" + c.amount + "`");
    auth.app_id = c.app_id;
    // The node is asked only when `--chain-id` is absent. With the option given, the authorization
    // is built and signed without a query.
    auth.chain_id = c.chain_id ? *c.chain_id : node_chain_id(client);
    auth.payer_did = c.payer_did;
    auth.external_ref = c.external_ref;
    // The default leaves the authorization valid for 120000 ms, two minutes. At a clock of
    // 1700000000000 it expires at 1700000120000. A given `--expiry` is an absolute time, not a
    // duration.
    auth.expiry = c.expiry ? *c.expiry : unix_time_ms() + 120000;
    // Each run draws a new nonce, so repeating a command gives a different digest and signature
    // even when every option is the same. The nonce is part of the request, since the digest
    // cannot be rebuilt without it.
    crypto::fill_random(auth.nonce.data(), auth.nonce.size());
    auth.key_id = c.key_id;
    const crypto::Ed25519Signer signer = ed25519_signer_from_hex(c.signing_key);
    // Every field of `auth` has to be set by now. A change after this line would leave the
    // signature covering other values than those sent.
    const types::Bytes32 digest = identity::settlement_authorization_digest(auth);
    types::Bytes signature;
    try {
        signature = crypto::ed25519_sign(signer, digest).bytes;
    } catch (const Error& e) {
        throw Error("authorization signing failed: " + e.message());
    }
    frame::Waiting spinner("Settling...");
    // The parameters are taken from `auth`, not from the command line record, so the defaults
    // chosen above for chain id and expiry are sent exactly as they were signed. The amount goes
    // as decimal text because it may need 128 bits.
    const ordered_json answer = frame::send(client, "velkor_settleAuthorized",
                                            frame::Params()
                                                .add("app_id", auth.app_id)
                                                .add("chain_id", auth.chain_id)
                                                .add("payer_did", auth.payer_did)
                                                .add("amount_vlkr", u128_to_string(auth.amount_vlkr))
                                                .add("external_ref", auth.external_ref)
                                                .add("nonce", types::hex_encode(auth.nonce))
                                                .add("expiry", auth.expiry)
                                                .add("key_id", auth.key_id)
                                                .add("signature", types::hex_encode(signature)));
    // Cleared before any result line is printed, so the waiting display does not mix with the
    // output.
    spinner.clear();
    // A reply that does not say `success` counts as a failure, so an unclear answer is not
    // reported as a settlement.
    const bool success = json_member_bool(answer, "success").value_or(false);
    const bool duplicate = json_member_bool(answer, "duplicate").value_or(false);
    if (!success) {
        // Nothing was settled: the reply is shown, and the command fails.
        frame::print_json(answer);
        throw Error("Settlement recorded as failed");
    }
    // A duplicate that reports success is a success too: only the wording differs, and the command
    // ends normally when a settlement is submitted again.
    print_success(duplicate ? "Settlement already recorded (idempotent replay)" : "Settlement executed!");
    frame::print_json(answer);
}

}  // namespace

void run_app(const AppCommand& command) {
    // Each alternative of AppCommand needs its own run() overload above. One without it fails to
    // compile here.
    std::visit([](const auto& c) { run(c); }, command);
}

VELKOR_COMMAND_WORD(AppCommand, run_app)

}  // namespace velkor::cli::app
