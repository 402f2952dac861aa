/*
 * Obtains and stores access tokens, and shows or uses the machine's DPoP key. Both token commands
 * take the same path: find the credential in the options or the stored config, reserve the config
 * save, call the node, read the answer into a TokenReply, save it and only then print. The
 * reservation has to come before the call, because a granted token is kept nowhere but in the
 * config. The two DPoP commands instead start from a derived key pair and leave the stored tokens
 * alone. Parsed commands arrive as a variant, and overloads of one function lead each to its work.
 */
#include "cli/commands/auth/auth.hpp"

#include <chrono>
#include <string>
#include <variant>

#include "cli/commands/words.hpp"
#include "cli/config.hpp"
#include "cli/dpop_key.hpp"
#include "cli/frame.hpp"
#include "cli/json.hpp"
#include "cli/output.hpp"
#include "types/env.hpp"
#include "types/error.hpp"
#include "types/paths.hpp"

namespace velkor::cli::auth {

// The `--rpc` option is spelled out here instead of using the shared args::rpc, because its
// default is kPublicRpc and not the local node's address.
VELKOR_ARGS(RefreshArgs,
    opt<&Self::rpc>("rpc", "rpc").def(kPublicRpc).help("RPC endpoint"),
    opt<&Self::refresh_token>("refresh_token", "refresh-token")
        .help("Refresh token. If omitted, reads from `~/.velkor/config.json`"),
    opt<&Self::dpop_jkt>("dpop_jkt", "dpop-jkt")
        .help("Optional RFC 7638 SHA-256 thumbprint of a client-held P-256/Ed25519 public key. Binds the new access "
              "token to that key (DPoP)"))

VELKOR_ARGS(LinkWalletArgs,
    opt<&Self::rpc>("rpc", "rpc").def(kPublicRpc).help("RPC endpoint"),
    opt<&Self::wallet_id>("wallet_id", "wallet-id")
        .help("Wallet ID to link (the `wallet_id` returned by `velkor_createWallet`). If omitted, reads from "
              "`~/.velkor/config.json`"),
    opt<&Self::dpop_jkt>("dpop_jkt", "dpop-jkt").help("Optional RFC 7638 SHA-256 thumbprint to DPoP-bind the issued token"),
    opt<&Self::display_name>("display_name", "display-name")
        .help("Optional human-readable label surfaced in approver UIs"),
    opt<&Self::ttl_secs>("ttl_secs", "ttl-secs").help("Optional access-token TTL override (seconds). Server-side caps apply"))

VELKOR_NO_ARGS(DpopKeyCmd)

VELKOR_ARGS(DpopProofArgs,
    opt<&Self::method>("method", "method").def("POST")
        .help("HTTP method the proof authorises. Bound into the proof, so it must match the request"),
    opt<&Self::url>("url", "url").def(kDefaultRpc)
        .help("Target URL. Query and fragment are stripped, matching what the node compares against"),
    opt<&Self::token>("token", "token")
        .help("Access token this proof is presented with. Hashed into `ath`, which the node requires on access-token "
              "requests. Falls back to `VELKOR_BEARER_JWT`"))

VELKOR_SUBCOMMANDS(AuthCommand,
    {"refresh", "Exchange a refresh token for a fresh access token"},
    {"link-wallet", "Mint access + refresh tokens for an existing wallet"},
    {"dpop-key", "Show this machine's DPoP key, creating one on first use",
     "Show this machine's DPoP key, creating one on first use.\n\nPrints the RFC 7638 thumbprint (`jkt`) that "
     "`--dpop-jkt` wants: bind a token to it once, and every later CLI call signs its own proof."},
    {"dpop-proof", "Sign a one-off DPoP proof for a request",
     "Sign a one-off DPoP proof for a request.\n\nOrdinary CLI calls mint their own, so this is for driving the node "
     "from curl or a script \u2014 anywhere the proof has to be produced by hand."})

namespace {

// One hour in seconds. It stands in when the node does not state a lifetime, and it agrees with
// the "default 1h" that `link-wallet` tells the user.
constexpr std::uint64_t kDefaultExpiresIn = 3600;

// What both token calls answer with, read by key.
struct TokenReply {
    std::string access_token;
    std::uint64_t expires_in = kDefaultExpiresIn;
    bool dpop_bound = false;
};

// Only the access token is indispensable. Without `expires_in` the lifetime is taken as 3600
// seconds, and without `dpop_bound` the token is recorded as not bound.
TokenReply read_token_reply(const ordered_json& result) {
    auto token = json_member_text(result, "access_token");
    // Throwing here, before either caller saves, means that an answer without a token does not
    // overwrite the stored one.
    if (!token) throw Error("response missing access_token");
    return {.access_token = std::move(*token),
            .expires_in = json_member_u64(result, "expires_in").value_or(kDefaultExpiresIn),
            .dpop_bound = json_member_bool(result, "dpop_bound").value_or(false)};
}

std::uint64_t unix_now_secs() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(since).count();
    // A clock before 1970 gives 0, since casting a negative count to unsigned would put the expiry
    // far in the future.
    return secs < 0 ? 0 : static_cast<std::uint64_t>(secs);
}

// Sets the three access-token fields together, so that expiry and binding always describe the
// token stored beside them. The refresh token is not touched: only `link-wallet` replaces it.
void store_token(PersistedConfig& config, const TokenReply& reply) {
    config.access_token = reply.access_token;
    // The node gives a lifetime, and the config keeps a point in time. Saved at 1700000000 with
    // 3600 seconds, the token is recorded as expiring at 1700003600.
    config.access_token_expires_at = unix_now_secs() + reply.expires_in;
    config.dpop_bound = reply.dpop_bound;
}

// The common request of both token commands. `failure` is used as a prefix to the error text,
// which is why the callers end it with a colon and a space.
ordered_json call_for_token(const std::string& rpc, std::string_view method, frame::Params params,
                            std::string_view spinner, std::string_view failure) {
    return frame::call(rpc, {.method = method,
                             .params = params.in_array(),
                             .spinner = spinner,
                             .errors = frame::Errors::Prefix,
                             .context = failure});
}

void print_token_lines(const TokenReply& reply) {
    print_field("Token type", "Bearer");
    print_field("Expires in", std::to_string(reply.expires_in) + " seconds");
    print_field("DPoP-bound", reply.dpop_bound ? "true" : "false");
}

void run_refresh(const RefreshArgs& a) {
    print_header("Refresh Access Token");
    // The config is read only when the option is absent, so an explicit token does not depend on a
    // stored one.
    const std::optional<std::string> token = a.refresh_token ? a.refresh_token : load_cli_config().refresh_token;
    if (!token)
        throw Error("no refresh token provided and none stored in config; supply --refresh-token <value> or onboard "
                    "first");
    // If the reservation fails, the command ends before the node has been asked for anything.
    ConfigSave record = reserve_config_save(kRoomForTokens);  // the new token is kept only there
    const ordered_json result =
        call_for_token(a.rpc, "velkor_refreshToken", frame::Params().add("refresh_token", *token).add_opt("dpop_jkt", a.dpop_jkt),
                       "Exchanging refresh token...", "refresh failed: ");
    const TokenReply reply = read_token_reply(result);
    // The callback changes the config that save() hands it, not a copy loaded earlier, and sets
    // only the token fields. The text is the message for the case where the grant succeeded but
    // the saving did not.
    record.save([&](PersistedConfig& now) { store_token(now, reply); },
                "the node granted a new access token, but it could not be kept");

    print_success("Access token refreshed");
    print_token_lines(reply);
    // Just the first 32 bytes are shown, enough to recognise the token without putting all of it
    // on the terminal.
    print_field("Token (truncated)", first_bytes(reply.access_token, 32) + "...");
    print_field("Saved to", types::config_path().string());
}

void run_link_wallet(const LinkWalletArgs& a) {
    print_header("Link Wallet for Auth");
    // The same precedence as in `refresh`: the option wins, and the config is consulted only
    // without it.
    const std::optional<std::string> wallet = a.wallet_id ? a.wallet_id : load_cli_config().wallet_id;
    if (!wallet)
        throw Error("no wallet id provided and none stored in config; supply --wallet-id <id> or run `velkor wallet "
                    "create` first");
    ConfigSave record = reserve_config_save(kRoomForTokens);  // the tokens are kept only there
    const ordered_json result = call_for_token(a.rpc, "velkor_linkWalletForAuth",
                                               frame::Params()
                                                   .add("wallet_id", *wallet)
                                                   .add_opt("dpop_jkt", a.dpop_jkt)
                                                   .add_opt("display_name", a.display_name)
                                                   .add_opt("ttl_secs", a.ttl_secs),
                                               "Minting auth session for wallet...", "link wallet failed: ");
    const TokenReply reply = read_token_reply(result);
    // Unlike the access token, the refresh token and the DID may be missing from the answer
    // without an error. The DID is nested one level down, under `identity`.
    const auto refresh = json_member_text(result, "refresh_token");
    std::optional<std::string> did;
    if (const ordered_json* identity = json_member(result, "identity")) did = json_member_text(*identity, "did");
    record.save(
        [&](PersistedConfig& now) {
            // All changes are made in one callback, so they belong to one save. The refresh token
            // and DID are replaced only if the answer brought them, which keeps the stored values
            // otherwise.
            store_token(now, reply);
            if (refresh) now.refresh_token = refresh;
            if (did) now.did = did;
        },
        "the node linked wallet " + *wallet + " and granted tokens for it, but they could not be kept");

    print_success("Wallet linked to auth session");
    print_field("Wallet", *wallet);
    print_token_lines(reply);
    // Says where the refresh token went without printing it, and only when the node sent one.
    if (refresh) print_field("Refresh token", "stored in config");
    print_field("Saved to", types::config_path().string());
    print_info("Use this access token via `Authorization: Bearer <token>` for privileged RPC calls. When it expires "
               "(default 1h), run `velkor auth refresh` to mint a new one.");
}

// Both lines describe the same key: the JWK is the public key itself, and the thumbprint is the
// short value that `--dpop-jkt` expects.
void show_dpop_key() {
    const crypto::KeyPair key = derive_dpop_key();  // its secret is wiped when released
    print_success("DPoP key ready");
    print_field("Source", "derived from this TPM, never stored");
    print_field("JWK", dpop_jwk(key));
    print_field("Thumbprint (jkt)", dpop_jwk_thumbprint(key));
    print_info("Bind a token to it, then every CLI call signs its own proof:\n"
               "  velkor auth link-wallet --dpop-jkt <jkt>\n"
               "  velkor auth refresh --dpop-jkt <jkt>");
}

// `--token` as given (empty: no token, the environment not asked), else a
// non-empty VELKOR_BEARER_JWT.
std::optional<std::string> proof_token(const DpopProofArgs& a) {
    if (a.token) {
        // An empty `--token` is thus the way to get a proof without `ath` while VELKOR_BEARER_JWT
        // is set.
        if (a.token->empty()) return std::nullopt;
        return a.token;
    }
    return types::env_nonempty_text("VELKOR_BEARER_JWT");
}

void mint_dpop_proof(const DpopProofArgs& a) {
    const crypto::KeyPair key = derive_dpop_key();
    const std::optional<std::string> token = proof_token(a);
    // A missing token is not an error, because a token request is made before there is one. The
    // user is only told what the proof will lack.
    if (!token)
        print_info("No access token given, so the proof carries no `ath`. That is right for a token request and wrong "
                   "for anything else.");
    // The proof is written as one bare line with no label, so that a script can capture it and put
    // it into a header.
    write_stdout(sign_dpop_proof(key, a.method, a.url, token) + "\n");
}

void run_one(const RefreshArgs& a) { run_refresh(a); }
void run_one(const LinkWalletArgs& a) { run_link_wallet(a); }
void run_one(const DpopKeyCmd&) { show_dpop_key(); }
void run_one(const DpopProofArgs& a) { mint_dpop_proof(a); }

}  // namespace

void run_auth(const AuthCommand& command) {
    // The variant's alternative selects the run_one overload, so a new sub-command needs one of
    // its own before this compiles.
    std::visit([](const auto& a) { run_one(a); }, command);
}

VELKOR_COMMAND_WORD(AuthCommand, run_auth)

}  // namespace velkor::cli::auth
