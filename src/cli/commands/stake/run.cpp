// `stake`: deposits after a confirmation, withdrawals, voting power, and the
// liquid staking pool. Amounts are typed in whole VLKR and go out as wei
// text; the node's figures are printed as it sends them.
#include <string>

#include "cli/commands/stake/stake.hpp"
#include "cli/config.hpp"
#include "cli/frame.hpp"
#include "cli/output.hpp"
#include "cli/prompt.hpp"
#include "cli/rpc.hpp"
#include "cli/shared.hpp"
#include "types/error.hpp"
#include "types/roles.hpp"

namespace velkor::cli::stake {

namespace {

using frame::Labelled;
using Kind = Labelled::Kind;

void blank_line() { write_stdout("\n"); }

// Puts `sep` between items, not after the last: "consumer" and "workstation" with ", " give
// "consumer, workstation", and an empty list gives an empty string.
std::string join(const std::vector<std::string>& items, std::string_view sep) {
    std::string out;
    for (const auto& item : items) {
        if (!out.empty()) out += sep;
        out += item;
    }
    return out;
}

// Shared by deposit and withdrawal, whose replies are read through the same three members.
void print_submission(const ordered_json& reply) {
    frame::print_labelled(reply, {{"address", "Address"}, {"amount", "Amount (wei)"}, {"status", "Status"}});
}

// Shows the whole pledge, asks, and only then builds the client and sends. The amount appears as
// typed, while the wei text is what goes on the wire.
void run(const StakeDepositCmd& cmd) {
    print_header("Stake VLKR Tokens");
    // The typed role goes through the enum and back, so the name shown for confirmation is the
    // same one sent later, whatever spelling was typed. This has to stay ahead of the prompt for
    // the user to confirm the real value.
    const char* provider = types::provider_type_name(types::parse_provider_type(cmd.provider_type));
    blank_line();
    print_field("Amount", cmd.amount + " VLKR");
    print_field("Provider Type", provider);
    if (!cmd.accelerators.empty()) print_field("Accelerators", join(cmd.accelerators, ", "));
    if (cmd.terabytes) print_field("Storage Pledged", std::to_string(*cmd.terabytes) + " TB");
    if (cmd.cloud_tier) print_field("Cloud Tier", *cmd.cloud_tier);
    blank_line();
    // A refusal is a normal return, not an error: no client exists yet and nothing has been sent.
    if (!prompt::confirm_key("Confirm staking transaction?", false)) {
        print_warning("Staking cancelled");
        return;
    }
    frame::Waiting spinner("Submitting stake...");
    const RpcClient client = frame::client(cmd.rpc);
    // Converted before the send, so an amount that cannot be parsed throws while the stake is
    // still unsent.
    const std::string wei = parse_amount_wei(cmd.amount);
    // The request has the same keys for every role. Without the matching flags, `accelerators` is
    // an empty array and `terabytes` and `cloud_tier` are null.
    ordered_json params = frame::Params()
                              .add("amount", wei)
                              .add("provider_type", provider)
                              .add("accelerators", ordered_json(cmd.accelerators))
                              .add_or_null("terabytes", cmd.terabytes)
                              .add_or_null("cloud_tier", cmd.cloud_tier)
                              .in_array();
    const ordered_json reply = frame::send(client, "velkor_stake", std::move(params));
    // The spinner has to be off the terminal before the result is printed. If the send throws,
    // this line and the success message are not reached.
    spinner.clear();
    print_success("Stake submitted");
    blank_line();
    print_submission(reply);
}

// Follows the deposit's steps without the confirmation: once the amount parses, the request goes
// out.
void run(const StakeWithdrawCmd& cmd) {
    print_header("Withdraw Staked Tokens");
    blank_line();
    print_field("Amount", cmd.amount + " VLKR");
    blank_line();
    frame::Waiting spinner("Submitting unstake...");
    const RpcClient client = frame::client(cmd.rpc);
    const std::string wei = parse_amount_wei(cmd.amount);
    const ordered_json reply = frame::send(client, "velkor_unstake", frame::Params().add("amount", wei).in_array());
    spinner.clear();
    print_success("Unstake submitted");
    blank_line();
    print_submission(reply);
    blank_line();
    // Fixed text, not taken from the reply; it has to be changed by hand if the cooldown changes.
    print_info("Tokens unbond after the 7-day cooldown.");
}

// The address comes from `--address` first and from the wallet in the CLI config second. The
// config is loaded only when the flag is absent, and with neither source the command throws before
// any call.
void run(const StakeInfoCmd& cmd) {
    print_header("Staking Information");
    std::optional<std::string> address = cmd.address;
    if (!address) address = load_cli_config().wallet_address;
    if (!address) throw Error("No wallet address found. Run `velkor wallet create` first or pass --address.");
    // The params stay a bare object here, unlike the staking calls, which wrap theirs with
    // `in_array`.
    const ordered_json reply = frame::call(cmd.rpc, {.method = "velkor_getVotingPower",
                                                     .params = frame::Params().add("address", *address),
                                                     .spinner = "Fetching voting power..."});
    // Only the displayed address is shortened; the full one was sent.
    if (auto shown = json_member_text(reply, "address")) print_field("Address", shorten_middle(*shown));
    frame::print_labelled(reply, {{"voting_power", "Voting Power (wei)"}});
}

// ------------------------------------------------------------------ liquid staking

// The sub-commands with one amount: the header, the amount as wei text
// under `key` (a bad amount fails under the header, nothing sent), the call,
// an empty line.
ordered_json send_amount(std::string_view rpc, std::string_view title, std::string_view method, std::string_view key,
                         std::string_view amount) {
    print_header(title);
    const std::string wei = parse_amount_wei(amount);
    // The member name differs by method, hence `key`: "amount" for a deposit, "stvlkr_amount" for
    // a withdrawal request and "reward_amount" for a distribution.
    const ordered_json reply =
        frame::call(rpc, {.method = method, .params = frame::Params().add(key, wei).in_array()});
    blank_line();
    return reply;
}

void run(const LiquidDepositCmd& cmd) {
    const ordered_json reply =
        send_amount(cmd.rpc, "Liquid Staking \u2014 Deposit", "velkor_liquidStakingDeposit", "amount", cmd.amount);
    frame::print_labelled(reply, {{"stvlkr_minted", "stVLKR Minted (units)"}, {"exchange_rate", "Exchange Rate"}});
}

// The printed request ID is what the user later passes to `claim`, so it must stay in the output.
// The amount typed is in stVLKR, and the reply states what is owed in VLKR.
void run(const LiquidRequestWithdrawalCmd& cmd) {
    const ordered_json reply = send_amount(cmd.rpc, "Liquid Staking \u2014 Request Withdrawal",
                                           "velkor_liquidStakingRequestWithdrawal", "stvlkr_amount", cmd.amount);
    frame::print_labelled(reply, {{"request_id", "Request ID"},
                                  {"vlkr_amount", "VLKR Owed (units)"},
                                  {"unbonding_complete_at", "Unbonding Complete At", Kind::Signed}});
}

// The request ID is forwarded as the text typed, with no check on this side.
void run(const LiquidClaimCmd& cmd) {
    const ordered_json reply =
        frame::call(cmd.rpc, {.method = "velkor_liquidStakingClaimWithdrawal",
                              .params = frame::Params().add("request_id", cmd.request_id).in_array(),
                              .header = "Liquid Staking \u2014 Claim Withdrawal"});
    blank_line();
    frame::print_labelled(reply, {{"vlkr_amount", "VLKR Returned (units)"}, {"recipient", "Recipient"}});
}

void run(const LiquidStatsCmd& cmd) {
    const ordered_json reply = frame::call(cmd.rpc, {.method = "velkor_liquidStakingStats",
                                                     .params = ordered_json::array(),
                                                     .header = "Liquid Staking \u2014 Pool Stats"});
    blank_line();
    // The two counts are marked unsigned, while the token amounts and the rate use the default
    // kind.
    frame::print_labelled(reply, {{"total_stvlkr_supply", "Total stVLKR Supply"},
                                  {"total_underlying_wei", "Total Underlying (wei)"},
                                  {"pending_withdrawal_wei", "Pending Withdrawal (wei)"},
                                  {"exchange_rate", "Exchange Rate"},
                                  {"total_protocol_fees", "Total Protocol Fees"},
                                  {"total_rewards_distributed", "Total Rewards Distributed"},
                                  {"holder_count", "Holders", Kind::Unsigned},
                                  {"pending_withdrawals", "Pending Withdrawals", Kind::Unsigned}});
}

// An address that was not typed is not filled in from the CLI config, as `stake info` does; the
// choice of default is left to the node.
void run(const LiquidBalanceOfCmd& cmd) {
    const ordered_json reply =
        frame::call(cmd.rpc, {.method = "velkor_liquidStakingBalanceOf",
                              .params = frame::Params().add_opt("address", cmd.address).in_array(),
                              .header = "Liquid Staking \u2014 Balance"});
    blank_line();
    frame::print_labelled(reply, {{"address", "Address"}, {"stvlkr_balance", "stVLKR Balance (units)"}});
}

void run(const LiquidPendingWithdrawalsCmd& cmd) {
    const ordered_json reply =
        frame::call(cmd.rpc, {.method = "velkor_liquidStakingPendingWithdrawals",
                              .params = frame::Params().add_opt("holder", cmd.holder).in_array(),
                              .header = "Liquid Staking \u2014 Pending Withdrawals"});
    // A reply that is not an array is treated like an empty one, so the loop below runs over a
    // list with at least one entry.
    if (!reply.is_array() || reply.empty()) {
        print_info("No pending withdrawals");
        return;
    }
    std::vector<std::vector<std::string>> rows;
    for (const ordered_json& item : reply) {
        // An entry with missing members still gets its row: "?" stands for an unknown ID or time,
        // "0" for an amount and "false" for the claimed flag. An entry with only request_id "7"
        // becomes 7, 0, 0, ?, false.
        const ordered_json* at_member = json_member(item, "unbonding_complete_at");
        const auto at = at_member ? json_as_i64(*at_member) : std::nullopt;
        const auto claimed = json_member_bool(item, "claimed");
        rows.push_back({json_member_text(item, "request_id").value_or("?"),
                        json_member_text(item, "stvlkr_amount").value_or("0"),
                        json_member_text(item, "vlkr_amount").value_or("0"), at ? std::to_string(*at) : "?",
                        claimed.value_or(false) ? "true" : "false"});
    }
    print_table({"Request ID", "stVLKR", "VLKR", "Unbonding At", "Claimed"}, rows);
}

void run(const LiquidDistributeRewardsCmd& cmd) {
    const ordered_json reply = send_amount(cmd.rpc, "Liquid Staking \u2014 Distribute Rewards",
                                           "velkor_liquidStakingDistributeRewards", "reward_amount", cmd.amount);
    frame::print_labelled(reply, {{"total_reward", "Total Reward (units)"},
                                  {"staker_share", "Staker Share (units)"},
                                  {"protocol_fee", "Protocol Fee (units)"},
                                  {"new_exchange_rate", "New Exchange Rate"}});
}

// Does not use `send_amount`, which carries a single member, because the recipient and the
// optional sender travel with the amount. The amount is still converted before the call, so a bad
// one stops the transfer unsent.
void run(const LiquidTransferCmd& cmd) {
    print_header("Liquid Staking \u2014 Transfer stVLKR");
    const std::string wei = parse_amount_wei(cmd.amount);
    const ordered_json reply = frame::call(
        cmd.rpc,
        {.method = "velkor_liquidStakingTransfer",
         .params = frame::Params().add("to", cmd.to).add("amount", wei).add_opt("from", cmd.from).in_array()});
    blank_line();
    print_success("Transfer submitted");
    frame::print_labelled(reply, {{"from", "From"}, {"to", "To"}, {"amount", "Amount (units)"}});
}

// Second level of dispatch: `run_stake` lands here when its variant holds a liquid command, and
// this visit picks the overload for the inner one.
void run(const LiquidStakingCommand& cmd) {
    std::visit([](const auto& c) { run(c); }, cmd);
}

}  // namespace

// The overload is chosen at compile time for each alternative, so a type added to `StakeCommand`
// without its own `run` fails to build.
void run_stake(const StakeCommand& command) {
    std::visit([](const auto& c) { run(c); }, command);
}

}  // namespace velkor::cli::stake
