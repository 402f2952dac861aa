/*
 * Runs the `custody` sub-commands, which ask a node to create, export, import and limit wallets
 * and to open or revoke session keys. Six records have a call_of that describes the request
 * together with a print function for the answer, and run_custody passes them to frame::run_calls.
 * Import has a run_steps instead, because it reads a local file between its header and the
 * request. The print functions run after call_of has returned, so what they capture must still be
 * valid then: some hold copies, and two refer to the record itself.
 */
#include "cli/args.hpp"
#include "cli/commands/finance/finance.hpp"
#include "cli/frame.hpp"
#include "cli/output.hpp"
#include "cli/readers.hpp"
#include "cli/commands/words.hpp"

namespace velkor::cli::custody {

// The key type defaults to ed25519. The two types named in the help are not enforced here;
// whatever text was given is sent on.
VELKOR_ARGS(CustodyCreateWalletCmd,
    opt<&Self::key_type>("key_type", "key-type").def("ed25519").help("Key type: ed25519 or secp256k1"),
    args::rpc<&Self::rpc>())
VELKOR_ARGS(CustodyExportCmd,
    opt<&Self::address>("address", "address").help("Wallet address (hex)"),
    opt<&Self::password>("password", "password").help("Password to encrypt the keystore"),
    args::rpc<&Self::rpc>())
VELKOR_ARGS(CustodyImportCmd,
    opt<&Self::file>("file", "file").help("Path to keystore JSON file"),
    opt<&Self::password>("password", "password").help("Password to decrypt the keystore"),
    args::rpc<&Self::rpc>())
VELKOR_ARGS(CustodySetLimitsCmd,
    opt<&Self::address>("address", "address").help("Wallet address (hex)"),
    opt<&Self::daily>("daily", "daily").help("Daily spending limit (VLKR)"),
    opt<&Self::per_tx>("per_tx", "per-tx").help("Per-transaction limit (VLKR)"),
    args::rpc<&Self::rpc>())
VELKOR_ARGS(CustodyGetLimitsCmd, opt<&Self::address>("address", "address").help("Wallet address (hex)"),
            args::rpc<&Self::rpc>())
VELKOR_ARGS(CustodySessionCmd,
    opt<&Self::wallet_id>("wallet_id", "wallet-id").help("Wallet id to open the session over"),
    opt<&Self::did_envelope>("did_envelope", "did-envelope")
        .help("Hex DID envelope proving control of the DID that owns --wallet-id, bound to method "
              "`velkor_authorizeSession` with the wallet id as the params hash"),
    opt<&Self::duration>("duration", "duration").help("Session duration in seconds"),
    opt<&Self::max_amount>("max_amount", "max-amount").help("Maximum spend amount (VLKR)"),
    args::rpc<&Self::rpc>())
VELKOR_ARGS(CustodyRevokeSessionCmd,
    opt<&Self::session_id>("session_id", "session-id").help("Session ID to revoke"),
    opt<&Self::did_envelope>("did_envelope", "did-envelope")
        .help("Hex DID envelope proving control of the DID that owns the session's wallet, bound to method "
              "`velkor_revokeSession` with the session id as the params hash"),
    args::rpc<&Self::rpc>())

VELKOR_SUBCOMMANDS(CustodyCommand,
    {"create-wallet", "Create a new wallet"},
    {"export", "Export an encrypted keystore file"},
    {"import", "Import a wallet from an encrypted keystore"},
    {"set-limits", "Set spending limits for a wallet"},
    {"get-limits", "Get current spending limits and usage"},
    {"session", "Create a time-limited session key"},
    {"revoke-session", "Revoke an active session key"})

frame::Call call_of(const CustodyCreateWalletCmd& c) {
    // The lambda takes its own copy of the key type. The line it prints thus shows the type that
    // was asked for, while the address comes from the answer.
    return {.method = "velkor_createWallet",
            .params = frame::Params().add("key_type", c.key_type),
            .header = "Create Wallet",
            .spinner = "Creating wallet...",
            .print = [key_type = c.key_type](const ordered_json& r) {
                print_success("Wallet created!");
                print_field("Address", text_or(r, "address"));
                print_field("Key Type", key_type);
            }};
}

frame::Call call_of(const CustodyExportCmd& c) {
    // The password travels in the request, since the keystore is encrypted on the node's side. It
    // is not captured by the print function and so is never among the printed lines.
    return {.method = "velkor_exportKeystore",
            .params = frame::Params().add("address", c.address).add("password", c.password),
            .header = "Export Keystore",
            .spinner = "Encrypting keystore...",
            .print = [address = c.address](const ordered_json& r) {
                // The result lines come first and the keystore last. When `keystore_json` is
                // missing as text, the whole answer is shown as JSON, so the user still sees what
                // the node returned.
                print_success("Keystore exported!");
                print_field("Address", address);
                // Saved by redirecting the output: the keystore goes out as the node sent it.
                if (auto keystore = json_member_text(r, "keystore_json")) write_stdout_exact(*keystore + "\n");
                else frame::print_json(r);
            }};
}

// The keystore is read after the header and sent as its text, unparsed.
void run_steps(const CustodyImportCmd& c) {
    // The header is printed here, so the call below sets none. A keystore that cannot be read is
    // reported beneath it and nothing is sent.
    print_header("Import Keystore");
    std::string keystore = read_file_text(c.file);
    // The file's text is moved into the request as one JSON string, not as a nested object.
    // `keystore` must not be used after this.
    frame::run(c.rpc, {.method = "velkor_importKeystore",
                       .params = frame::Params().add("keystore_json", std::move(keystore)).add("password", c.password),
                       .spinner = "Decrypting keystore...",
                       .print = [](const ordered_json& r) {
                           print_success("Keystore imported!");
                           print_field("Address", text_or(r, "address"));
                       }});
}

frame::Call call_of(const CustodySetLimitsCmd& c) {
    // The limits are strings from the command line to the request, so a decimal such as "0.5" is
    // neither rounded nor checked on this side.
    return {.method = "velkor_setSpendingLimits",
            .params = frame::Params().add("address", c.address).add("daily_limit", c.daily).add("per_tx_limit", c.per_tx),
            .header = "Set Spending Limits",
            .print = [&c](const ordered_json&) {
                print_success("Spending limits updated!");
                print_field("Address", c.address);
                print_field("Daily Limit", c.daily + " VLKR");
                print_field("Per-Tx Limit", c.per_tx + " VLKR");
            }};
}

frame::Call call_of(const CustodyGetLimitsCmd& c) {
    // Only the address is sent. The limits and the amount used come from the answer, unlike in
    // set-limits, where the lines echo the command.
    return {.method = "velkor_getSpendingLimits",
            .params = frame::Params().add("address", c.address),
            .header = "Spending Limits",
            .print = [address = c.address](const ordered_json& r) {
                print_field("Address", address);
                // A limit the answer does not give is shown as "unlimited", whereas missing usage
                // below is shown as "0".
                print_field("Daily Limit", text_or(r, "daily_limit", "unlimited"));
                print_field("Per-Tx Limit", text_or(r, "per_tx_limit", "unlimited"));
                print_field("Daily Used", text_or(r, "daily_used", "0"));
            }};
}

frame::Call call_of(const CustodySessionCmd& c) {
    // The envelope is bound to this method and to the wallet id, as the option's help says, so the
    // id sent here has to be the one the envelope was made for.
    return {.method = "velkor_authorizeSession",
            .params = frame::Params()
                          .add("wallet_id", c.wallet_id)
                          .add("did_envelope", c.did_envelope)
                          .add("duration_secs", c.duration)
                          .add("max_amount", c.max_amount),
            .header = "Create Session Key",
            .spinner = "Creating session...",
            .print = [&c](const ordered_json& r) {
                // Only the session id comes from the answer. Duration and maximum are read through
                // the captured reference to the record: 3600 is sent as the number `duration_secs`
                // and shown as "3600s".
                print_success("Session key created!");
                print_field("Session ID", text_or(r, "session_id"));
                print_field("Duration", std::to_string(c.duration) + "s");
                print_field("Max Amount", c.max_amount + " VLKR");
            }};
}

frame::Call call_of(const CustodyRevokeSessionCmd& c) {
    // Revoking needs its own envelope: this one is bound to `velkor_revokeSession` and the session
    // id, so the envelope that opened the session does not fit.
    return {.method = "velkor_revokeSession",
            .params = frame::Params().add("session_id", c.session_id).add("did_envelope", c.did_envelope),
            .header = "Revoke Session Key",
            .print = [session_id = c.session_id](const ordered_json&) {
                // Prints the copied session id from the command, as nothing is read from the
                // answer.
                print_success("Session revoked!");
                print_field("Session ID", session_id);
            }};
}

// Failures leave as exceptions through this function; it neither catches nor reports them itself.
void run_custody(const CustodyCommand& command) { frame::run_calls(command); }

VELKOR_COMMAND_WORD(CustodyCommand, run_custody)

}  // namespace velkor::cli::custody
