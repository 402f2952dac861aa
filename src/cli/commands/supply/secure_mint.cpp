/*
 * Manages per-token mint policies and the issuance breakers, each sub-command making one node
 * call. The call_of overloads gather the typed values into parameters, and mint_call wraps them
 * with the method and a common header. Commands that share fields are templates over an enum, and
 * method_of maps that enum to the method name, which also serves as their title. No reserve or
 * limit is checked here; the figures go to the node, and its answer is printed.
 */
#include "cli/args.hpp"
#include "cli/commands/supply/supply.hpp"
#include "cli/frame.hpp"
#include "cli/commands/words.hpp"

namespace velkor::cli::secure_mint {

namespace {
// M is a pointer to the member that receives the value, so each command struct can reuse the same
// flag name and help text.
template <auto M>
constexpr grammar::ArgSpec token_arg() {
    return grammar::opt<M>("token", "token").help("20-byte token address (0x-hex)");
}
// A required `--paused` that takes exactly "true" or "false".
template <auto M>
constexpr grammar::ArgSpec paused_value(std::string_view help) {
    // Here --paused takes a value, so clearing a breaker has to be spelled out as "--paused
    // false". In set-policy the same name is a bare flag that can only turn the pause on.
    return grammar::opt<M>("paused", "paused").possible_values("true,false").help(help);
}
}  // namespace

VELKOR_ARGS(SetPolicyCmd,
    token_arg<&Self::token>(),
    opt<&Self::asset_id>("asset_id", "asset-id").help("CAIP-19 reserve asset id (e.g. iso4217:USD)"),
    opt<&Self::reserve>("reserve", "reserve"),
    opt<&Self::circulating>("circulating", "circulating"),
    opt<&Self::por_feed_id>("por_feed_id", "por-feed-id"),
    opt<&Self::attester_did>("attester_did", "attester-did"),
    opt<&Self::attestation_hash>("attestation_hash", "attestation-hash"),
    opt<&Self::attested_at>("attested_at", "attested-at"),
    opt<&Self::ttl_secs>("ttl_secs", "ttl-secs"),
    opt<&Self::heartbeat_secs>("heartbeat_secs", "heartbeat-secs")
        .help("PoR feed-liveness window in seconds (0 = disabled). Distinct from ttl_secs: gates mint on a *live* "
              "attestation heartbeat"),
    opt<&Self::mint_window_cap>("mint_window_cap", "mint-window-cap")
        .help("Max amount mintable per rolling window (0 = uncapped)"),
    opt<&Self::mint_window_secs>("mint_window_secs", "mint-window-secs")
        .help("Length of the velocity window in seconds (0 = disabled)"),
    flag<&Self::paused>("paused", "paused").help("Install the policy already tripped (mint blocked until cleared)"),
    args::rpc_bare<&Self::rpc>())
template <TokenCall K>
VELKOR_ARGS(TokenCmd<K>, token_arg<&Self::token>(), args::rpc_bare<&Self::rpc>())
template <AmountCall K>
VELKOR_ARGS(TokenAmountCmd<K>, token_arg<&Self::token>(), opt<&Self::amount>("amount", "amount"),
            args::rpc_bare<&Self::rpc>())
VELKOR_ARGS(SetPausedCmd,
    token_arg<&Self::token>(),
    paused_value<&Self::paused>("true to trip the per-token breaker, false to clear it"),
    args::rpc_bare<&Self::rpc>())
VELKOR_ARGS(SetGlobalPauseCmd,
    paused_value<&Self::paused>("true to halt mint across every token, false to resume"),
    args::rpc_bare<&Self::rpc>())

VELKOR_SUBCOMMANDS(SecureMintCommand,
    {"set-policy", "Set or update a Secure-Mint policy for a token"},
    {"get-policy", "Read the policy for a token"},
    {"clear-policy", "Clear the policy for a token"},
    {"check", "Read-only invariant check for a proposed mint"},
    {"apply", "Atomic check + circulating increment"},
    {"record-burn", "Decrement circulating on redemption"},
    {"set-paused", "Trip or clear the per-token issuance circuit breaker"},
    {"set-global-pause", "Trip or clear the global issuance circuit breaker"})

// Every sub-command: a header, one call, the answer as pretty JSON. The
// shared ones are headed with the method they call.
namespace {

// Joined with a title by mint_call, for example "Secure-Mint — Set Policy".
constexpr std::string_view kTitle = "Secure-Mint \u2014 ";

// The header is built as an owned string because it is joined at run time; a view of the temporary
// would dangle once this returns.
frame::Call mint_call(std::string_view title, std::string_view method, ordered_json params) {
    return {.method = method, .params = std::move(params), .header = std::string(kTitle) + std::string(title)};
}

// Anything other than GetPolicy maps to the clearing method, so a new TokenCall needs its own
// branch here or it would ask the node to clear a policy.
constexpr std::string_view method_of(TokenCall k) {
    return k == TokenCall::GetPolicy ? "velkor_getSecureMintPolicy" : "velkor_clearSecureMintPolicy";
}
constexpr std::string_view method_of(AmountCall k) {
    // RecordBurn breaks out to the final return, so an AmountCall added without a case would be
    // sent as a burn.
    switch (k) {
        case AmountCall::Check: return "velkor_secureMintCheck";
        case AmountCall::Apply: return "velkor_secureMintApply";
        case AmountCall::RecordBurn: break;
    }
    return "velkor_secureMintRecordBurn";
}

}  // namespace

// reserve, circulating and mint_window_cap stay text, so an amount such as 18446744073709551616,
// one more than a 64-bit unsigned integer can hold, goes out intact. The times and durations are
// numbers.
frame::Call call_of(const SetPolicyCmd& c) {
    frame::Params params;
    // paused is sent whether or not the flag was given, so a policy update without --paused
    // carries false. The last four fields are optional: an explicit 0, which the help gives as
    // disabled or uncapped, is still sent as 0 and stays distinct from a flag that was left out.
    params.add("token", c.token)
        .add("asset_id", c.asset_id)
        .add("reserve", c.reserve)
        .add("por_feed_id", c.por_feed_id)
        .add("attester_did", c.attester_did)
        .add("attestation_hash", c.attestation_hash)
        .add("attested_at", c.attested_at)
        .add("ttl_secs", c.ttl_secs)
        .add("paused", c.paused)
        .add_opt("circulating", c.circulating)
        .add_opt("heartbeat_secs", c.heartbeat_secs)
        .add_opt("mint_window_cap", c.mint_window_cap)
        .add_opt("mint_window_secs", c.mint_window_secs);
    // The builder is a named object here because of the long chain, so its JSON is taken out
    // explicitly; the shorter calls below pass a temporary builder straight in.
    return mint_call("Set Policy", "velkor_setSecureMintPolicy", params.take());
}

template <TokenCall K>
frame::Call call_of(const TokenCmd<K>& c) {
    // The method name is passed twice, as title and as method, so get-policy is headed
    // "Secure-Mint — velkor_getSecureMintPolicy".
    constexpr std::string_view method = method_of(K);
    return mint_call(method, method, frame::Params().add("token", c.token));
}

// One body serves check, apply and record-burn. They send identical parameters, so the method
// alone decides whether the amount is only tested, added to circulating or taken off it.
template <AmountCall K>
frame::Call call_of(const TokenAmountCmd<K>& c) {
    constexpr std::string_view method = method_of(K);
    return mint_call(method, method, frame::Params().add("token", c.token).add("amount", c.amount));
}

// The "true" or "false" typed on the command line is already a bool here and goes out as a JSON
// boolean, not as text.
frame::Call call_of(const SetPausedCmd& c) {
    return mint_call("Set Paused", "velkor_setSecureMintPaused",
                     frame::Params().add("token", c.token).add("paused", c.paused));
}

// No token is sent, because this breaker covers every token; the per-token one is set by the
// overload above.
frame::Call call_of(const SetGlobalPauseCmd& c) {
    return mint_call("Set Global Pause", "velkor_setGlobalIssuancePause", frame::Params().add("paused", c.paused));
}

void run_secure_mint(const SecureMintCommand& command) { frame::run_calls(command); }

VELKOR_COMMAND_WORD(SecureMintCommand, run_secure_mint)

}  // namespace velkor::cli::secure_mint
