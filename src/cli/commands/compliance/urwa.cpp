/*
 * Turns each uRWA sub-command (kill-switch state, frozen amounts) into one request to the node.
 * The two reads only describe their request as a frame::Call and leave the sending to the frame,
 * while the three operator commands send theirs themselves through run_operator, because they need
 * the admin token beside the endpoint. All five enter through run_urwa, which hands the parsed
 * record to frame::run_calls.
 */
#include "cli/args.hpp"
#include "cli/commands/compliance/compliance.hpp"
#include "cli/frame.hpp"
#include "cli/commands/words.hpp"

namespace velkor::cli::urwa {

// The quoted names of an option are its underscore and its hyphen form, kept in step by hand. The
// three operator records also bind an admin token; the two reads have none.
VELKOR_ARGS(IsKillSwitchedCmd,
    opt<&Self::token_id>("token_id", "token-id").help("32-byte hex-encoded token id (with or without 0x)"),
    args::rpc_bare<&Self::rpc>())
VELKOR_ARGS(GetFrozenCmd,
    opt<&Self::token_id>("token_id", "token-id"),
    opt<&Self::account>("account", "account").help("20-byte hex-encoded account address"),
    args::rpc_bare<&Self::rpc>())
VELKOR_ARGS(SetFrozenCmd,
    opt<&Self::token_id>("token_id", "token-id"),
    opt<&Self::account>("account", "account"),
    opt<&Self::amount>("amount", "amount").help("Amount in token smallest unit (u128 decimal)"),
    opt<&Self::reason>("reason", "reason"),
    args::rpc_bare<&Self::rpc>(),
    args::admin_token<&Self::admin_token>().help("Operator admin token (required \u2014 sent as X-Velkor-Admin-Token)"))
VELKOR_ARGS(TriggerKillSwitchCmd,
    opt<&Self::token_id>("token_id", "token-id"),
    opt<&Self::triggered_by_did>("triggered_by_did", "triggered-by-did"),
    opt<&Self::reason>("reason", "reason"),
    args::rpc_bare<&Self::rpc>(),
    args::admin_token<&Self::admin_token>())
VELKOR_ARGS(ClearKillSwitchCmd,
    opt<&Self::token_id>("token_id", "token-id"),
    args::rpc_bare<&Self::rpc>(),
    args::admin_token<&Self::admin_token>())

VELKOR_SUBCOMMANDS(UrwaCommand,
    {"is-kill-switched", "Check whether the kill-switch is active for a token"},
    {"get-frozen-tokens", "Read the frozen-token amount for a (token, account) pair"},
    {"set-frozen-tokens", "(Admin) Freeze a specific amount on an account"},
    {"trigger-kill-switch", "(Admin) Activate the kill-switch for a token"},
    {"clear-kill-switch", "(Admin) Clear the kill-switch for a token"})

// Every sub-command: its header, one call, the answer as pretty JSON. The
// operator ones carry the admin token (an empty one is none).
namespace {

// Works for a record that has rpc and admin_token members; giving it one of the read records would
// not compile. The params are taken by value so that they can be moved into the call.
template <class Record>
void run_operator(const Record& c, std::string_view header, std::string_view method, ordered_json params) {
    // The token travels in the connection part next to the endpoint, not among the params, so it
    // stays out of the request's own members.
    frame::run({.rpc = c.rpc, .admin_token = c.admin_token},
               {.method = method, .params = std::move(params), .header = header});
}

}  // namespace

frame::Call call_of(const IsKillSwitchedCmd& c) {
    return {.method = "velkor_urwaIsKillSwitched",
            .params = frame::Params().add("token_id_hex", c.token_id),
            .header = "uRWA \u2014 Kill-Switch State"};
}

// The option names differ from the wire names: --token-id goes out as token_id_hex and --account
// as account_hex.
frame::Call call_of(const GetFrozenCmd& c) {
    return {.method = "velkor_urwaGetFrozenTokens",
            .params = frame::Params().add("token_id_hex", c.token_id).add("account_hex", c.account),
            .header = "uRWA \u2014 Frozen Tokens"};
}

// The reason is the only value here that may be null; token, account and amount are added
// unconditionally.
void run_steps(const SetFrozenCmd& c) {
    run_operator(c, "uRWA \u2014 Set Frozen Tokens", "velkor_urwaSetFrozenTokens",
                 frame::Params()
                     .add("token_id_hex", c.token_id)
                     .add("account_hex", c.account)
                     .add("amount", c.amount)
                     .add_or_null("reason", c.reason));
}

// Both the triggering DID and the reason go through add_or_null, so a bare trigger needs only the
// token id and the admin token.
void run_steps(const TriggerKillSwitchCmd& c) {
    run_operator(c, "uRWA \u2014 Trigger Kill-Switch", "velkor_urwaTriggerKillSwitch",
                 frame::Params()
                     .add("token_id_hex", c.token_id)
                     .add_or_null("triggered_by_did", c.triggered_by_did)
                     .add_or_null("reason", c.reason));
}

// Clearing sends the token id alone, with no reason or DID to match those of the trigger.
void run_steps(const ClearKillSwitchCmd& c) {
    run_operator(c, "uRWA \u2014 Clear Kill-Switch", "velkor_urwaClearKillSwitch",
                 frame::Params().add("token_id_hex", c.token_id));
}

void run_urwa(const UrwaCommand& command) { frame::run_calls(command); }

VELKOR_COMMAND_WORD(UrwaCommand, run_urwa)

}  // namespace velkor::cli::urwa
