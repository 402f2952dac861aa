/*
 * Holds the parsed form of each `stake` command line, one struct per sub-command, with
 * `LiquidStakingCommand` nested as the last alternative of `StakeCommand`. The grammar fills a
 * struct and `run_stake` visits the variant to execute it. The sub-command names in the grammar
 * are listed without their types, so the order of the variant alternatives has to match the order
 * of those names.
 */
#pragma once
// `stake`: staking and unstaking VLKR, voting power, and the liquid staking
// pool (stVLKR) under `stake liquid`.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "cli/grammar/grammar.hpp"

namespace velkor::cli::stake {

struct StakeDepositCmd {
    std::string amount;  // whole VLKR as typed
    // Role name as typed; it is resolved when the command runs.
    std::string provider_type;
    // One entry per pledged card, repeats included.
    std::vector<std::string> accelerators;
    std::optional<std::uint32_t> terabytes;
    std::optional<std::string> cloud_tier;
    std::string rpc;
};

struct StakeWithdrawCmd {
    std::string amount;
    std::string rpc;
};

struct StakeInfoCmd {
    // Empty means the wallet address from the CLI config.
    std::optional<std::string> address;
    std::string rpc;
};

// `stake liquid` sub-commands.
struct LiquidDepositCmd {
    std::string amount;
    std::string rpc;
};
struct LiquidRequestWithdrawalCmd {
    std::string amount;
    std::string rpc;
};
struct LiquidClaimCmd {
    std::string request_id;
    std::string rpc;
};
struct LiquidStatsCmd {
    std::string rpc;
};
struct LiquidBalanceOfCmd {
    // Empty means the node picks the address.
    std::optional<std::string> address;
    std::string rpc;
};
struct LiquidPendingWithdrawalsCmd {
    std::optional<std::string> holder;
    std::string rpc;
};
struct LiquidDistributeRewardsCmd {
    std::string amount;
    std::string rpc;
};
struct LiquidTransferCmd {
    std::string to;
    std::string amount;
    // Left out of the request when empty, so the node picks the sender.
    std::optional<std::string> from;
    std::string rpc;
};

using LiquidStakingCommand =
    std::variant<LiquidDepositCmd, LiquidRequestWithdrawalCmd, LiquidClaimCmd, LiquidStatsCmd, LiquidBalanceOfCmd,
                 LiquidPendingWithdrawalsCmd, LiquidDistributeRewardsCmd, LiquidTransferCmd>;

using StakeCommand = std::variant<StakeDepositCmd, StakeWithdrawCmd, StakeInfoCmd, LiquidStakingCommand>;

VELKOR_DECLARE_GRAMMAR(StakeCommand);

// Runs one `stake` sub-command; failures are thrown as velkor::Error.
void run_stake(const StakeCommand& command);

}  // namespace velkor::cli::stake
