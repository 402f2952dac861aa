// The command-line grammar of `passkey`. No record has an endpoint option:
// the node comes from VELKOR_RPC_URL or the public endpoint.
#include "cli/args.hpp"
#include "cli/commands/passkey/passkey.hpp"
#include "cli/commands/words.hpp"

namespace velkor::cli::passkey {

namespace {
// Shared by login, add and sign, the three records with a `web_url` field. When the option is
// given, `resolve_web_url` uses it without its trailing slashes. When it is omitted, the base
// comes from the RPC URL, which works for local endpoints and hosts in the network's domains; for
// other hosts that function throws and asks for this option. Keep the wording in step with those
// rules.
constexpr std::string_view kWebUrlHelp = "Web API base serving /auth/passkey (derived from the RPC URL when omitted)";
// Shared by login and enroll, which also share the default of "0". Under CREATE2 the salt is one
// of the inputs to the contract address, together with the deployer and the hash of the init code.
// The same salt with the same other inputs yields the same address, and a different salt yields a
// different one. Changing the default in one of the two records would therefore make them disagree
// on the address for otherwise equal inputs.
constexpr std::string_view kSaltHelp = "CREATE2 salt";

// Takes the member pointer itself as template argument, so one helper binds the `account_address`
// field of whichever record passes it. The help text may be left out: add passes one, while the
// other records that use the helper leave it empty. Login and enroll do without the option because
// they create the account, and the recovery signature and finalize records identify their target
// by `recovery_id` instead.
template <auto M>
constexpr grammar::ArgSpec account_address(std::string_view help = {}) {
    // The first name is spelled like the member, with underscores, and the second is what the user
    // types, with hyphens. The options in this file follow that pairing throughout. Since the
    // spelling for this option is fixed here, changing it renames the option on fourteen
    // sub-commands at once and breaks scripts that call them.
    return grammar::opt<M>("account_address", "account-address").help(help);
}
}  // namespace

// Records follow in the order of the sub-command list at the end; keep both in step. Lengths in
// the help texts are bytes, while the values are hex with two digits per byte: a composite
// signature is 64 + 3309 = 3373 bytes, so 6746 digits, and an ML-DSA-65 key of 1952 bytes takes
// 3904. Selectors and targets are split at commas, so "a,b" gives two entries. A default set with
// `def` takes effect here, whereas the 86400 seconds for `ttl_secs` and the kept threshold are
// mentioned in help alone, so editing that text changes no behaviour.
VELKOR_ARGS(LoginCmd,
    opt<&Self::display_name>("display_name", "display-name").help("Optional display name for the new identity"),
    opt<&Self::salt>("salt", "salt").def("0").help(kSaltHelp),
    opt<&Self::web_url>("web_url", "web-url").help(kWebUrlHelp))

VELKOR_ARGS(AddCmd,
    account_address<&Self::account_address>("Smart account to add the credential to"),
    opt<&Self::label>("label", "label").help("Optional display label for the new credential"),
    opt<&Self::web_url>("web_url", "web-url").help(kWebUrlHelp))

VELKOR_ARGS(ListCmd, account_address<&Self::account_address>())

VELKOR_ARGS(RemoveCmd,
    account_address<&Self::account_address>(),
    opt<&Self::credential_id_hex>("credential_id_hex", "credential-id-hex").help("Credential id to revoke (hex)"))

VELKOR_ARGS(SetPolicyCmd,
    account_address<&Self::account_address>(),
    opt<&Self::second_factor>("second_factor", "second-factor")
        .help("`single_credential` (one passkey approves) or `two_credentials` (two distinct enrolled passkeys must "
              "both sign every operation)"))

VELKOR_ARGS(GetPolicyCmd, account_address<&Self::account_address>())

VELKOR_ARGS(SignCmd,
    account_address<&Self::account_address>(),
    opt<&Self::op_hash_hex>("op_hash_hex", "op-hash-hex").help("32-byte operation hash to approve (hex)"),
    args::path<&Self::ml_dsa_seed_file>("ml_dsa_seed_file", "ml-dsa-seed-file")
        .help("ML-DSA seed file written by `login` / `add` \u2014 enables the hybrid PQ leg (required for accounts "
              "enrolled with an ML-DSA key)"),
    opt<&Self::web_url>("web_url", "web-url").help(kWebUrlHelp))

VELKOR_ARGS(EnrollCmd,
    opt<&Self::passkey_pubkey_hex>("passkey_pubkey_hex", "passkey-pubkey-hex").help("Raw or SEC1 P-256 public key hex"),
    opt<&Self::credential_id_hex>("credential_id_hex", "credential-id-hex")
        .help("Opaque credential ID returned by the platform authenticator"),
    opt<&Self::ml_dsa_pubkey_hex>("ml_dsa_pubkey_hex", "ml-dsa-pubkey-hex")
        .help("ML-DSA-65 verifying key (1952 bytes) for the hybrid PQ leg"),
    opt<&Self::display_name>("display_name", "display-name").help("Optional display name"),
    opt<&Self::salt>("salt", "salt").def("0").help(kSaltHelp))

VELKOR_ARGS(AddGuardianCmd,
    account_address<&Self::account_address>(),
    opt<&Self::guardian_ed25519_hex>("guardian_ed25519_hex", "guardian-ed25519-hex")
        .help("32-byte Ed25519 guardian pubkey hex"),
    opt<&Self::guardian_ml_dsa_hex>("guardian_ml_dsa_hex", "guardian-ml-dsa-hex")
        .help("1952-byte ML-DSA-65 guardian vk hex"),
    opt<&Self::label>("label", "label").help("Optional label"),
    opt<&Self::threshold>("threshold", "threshold").help("New threshold (defaults to preserving the current one)"))

VELKOR_ARGS(InitiateRecoveryCmd,
    account_address<&Self::account_address>(),
    opt<&Self::new_passkey_pubkey_hex>("new_passkey_pubkey_hex", "new-passkey-pubkey-hex"),
    opt<&Self::new_credential_id_hex>("new_credential_id_hex", "new-credential-id-hex"),
    opt<&Self::new_ml_dsa_pubkey_hex>("new_ml_dsa_pubkey_hex", "new-ml-dsa-pubkey-hex"),
    opt<&Self::ttl_secs>("ttl_secs", "ttl-secs").help("Ceremony TTL in seconds (default 86400)"))

VELKOR_ARGS(SubmitRecoverySignatureCmd,
    opt<&Self::recovery_id>("recovery_id", "recovery-id"),
    opt<&Self::guardian_index>("guardian_index", "guardian-index"),
    opt<&Self::composite_signature_hex>("composite_signature_hex", "composite-signature-hex")
        .help("Composite signature: 64-byte Ed25519 + 3309-byte ML-DSA-65 concat hex"))

VELKOR_ARGS(FinalizeRecoveryCmd, opt<&Self::recovery_id>("recovery_id", "recovery-id"))

VELKOR_ARGS(GrantSessionKeyCmd,
    account_address<&Self::account_address>(),
    opt<&Self::session_pubkey_hex>("session_pubkey_hex", "session-pubkey-hex")
        .help("32-byte Ed25519 session-key pubkey hex"),
    opt<&Self::selectors>("selectors", "selectors").delim(',')
        .help("Comma-separated 4-byte selectors (hex without 0x)"),
    opt<&Self::targets>("targets", "targets").delim(',').help("Optional comma-separated 20-byte target addresses"),
    opt<&Self::max_per_call>("max_per_call", "max-per-call")
        .help("Per-call value cap in wei (decimal); empty for unlimited"),
    opt<&Self::max_total>("max_total", "max-total").help("Cumulative value cap in wei (decimal); empty for unlimited"),
    opt<&Self::valid_after>("valid_after", "valid-after").def("0")
        .help("Earliest unix timestamp the key is valid (0 = no lower bound)"),
    opt<&Self::valid_until>("valid_until", "valid-until").help("Latest unix timestamp the key is valid"),
    opt<&Self::label>("label", "label").help("Optional label"))

VELKOR_ARGS(RevokeSessionKeyCmd, account_address<&Self::account_address>())

VELKOR_ARGS(SetSpendingLimitCmd,
    account_address<&Self::account_address>(),
    opt<&Self::per_tx_cap_wei>("per_tx_cap_wei", "per-tx-cap-wei").help("Per-tx cap in wei (decimal). 0 = unlimited"),
    opt<&Self::daily_cap_wei>("daily_cap_wei", "daily-cap-wei").help("Daily cap in wei. 0 = unlimited"),
    opt<&Self::authenticator_pubkey_hex>("authenticator_pubkey_hex", "authenticator-pubkey-hex")
        .help("32-byte Ed25519 authenticator pubkey hex"))

VELKOR_ARGS(AddHardwareSignerCmd,
    account_address<&Self::account_address>(),
    opt<&Self::device_kind>("device_kind", "device-kind").help("One of: ledger, trezor, gridplus, yubikey, generic"),
    opt<&Self::public_key_hex>("public_key_hex", "public-key-hex")
        .help("Hardware public key hex (33-byte compressed secp256k1, 65-byte uncompressed, or 64-byte raw P-256 for "
              "FIDO2)"),
    flag<&Self::required_always>("required_always", "required-always").help("Make this signer mandatory on every operation"),
    opt<&Self::required_above_wei>("required_above_wei", "required-above-wei")
        .help("Value threshold above which this signer becomes required (decimal wei)"),
    opt<&Self::label>("label", "label"))

VELKOR_ARGS(GetSmartAccountCmd, account_address<&Self::account_address>())

VELKOR_NO_ARGS(ListSmartAccountsCmd)

VELKOR_ARGS(ListPendingRecoveriesCmd, account_address<&Self::account_address>())

VELKOR_SUBCOMMANDS(PasskeyCommand,
    {"login", "Create a passkey account via the browser (login)"},
    {"add", "Add a passkey to an existing account via the browser"},
    {"list", "List enrolled passkey credentials on an account"},
    {"remove", "Remove a passkey credential from an account"},
    {"set-policy", "Set the account's second-factor policy (single_credential | two_credentials)"},
    {"get-policy", "Show the account's second-factor policy"},
    {"sign", "Approve an operation hash with a passkey via the browser"},
    {"enroll", "Enroll a passkey-bound smart account from pre-acquired ceremony output"},
    {"add-guardian", "Add a social-recovery guardian"},
    {"initiate-recovery", "Initiate a social-recovery ceremony (new passkey rotation)"},
    {"submit-recovery-signature", "Submit one guardian's signature against an in-flight recovery"},
    {"finalize-recovery", "Finalize a recovery once quorum is reached"},
    {"grant-session-key", "Grant a scoped session key"},
    {"revoke-session-key", "Revoke the session-key config from a smart account"},
    {"set-spending-limit", "Set a smart account's per-tx + daily spending caps"},
    {"add-hardware-signer", "Add a hardware signer (Ledger / Trezor / GridPlus / YubiKey)"},
    {"get-smart-account", "Fetch a smart account's installed validators"},
    {"list-smart-accounts", "List every smart account known to the node"},
    {"list-pending-recoveries", "List in-flight recoveries for an account"})

VELKOR_COMMAND_WORD(PasskeyCommand, run_passkey)

}  // namespace velkor::cli::passkey
