// The command-line grammar of `stake` and `stake liquid`.
#include "cli/args.hpp"
#include "cli/commands/stake/stake.hpp"
#include "cli/commands/words.hpp"

namespace velkor::cli::stake {

// The amount and role are kept as typed text here; `run` turns the amount into wei and resolves
// the role, so this grammar accepts text that the command may still refuse. `--provider-type`
// falls back to "validator", which is why its field is a plain string while `terabytes` and
// `cloud_tier` are optional and stay empty when not given. The accelerator flag is singular but
// fills a list: `--accelerator consumer --accelerator consumer` pledges two cards and leaves two
// equal entries, so duplicates carry meaning and must not be merged.
VELKOR_ARGS(StakeDepositCmd,
    pos<&Self::amount>("amount").value_name("AMOUNT").help("Amount to stake (whole VLKR; CLI converts to wei)"),
    opt<&Self::provider_type>("provider_type", "provider-type").value_name("PROVIDER_TYPE").def("validator")
        .help("Role to bond for: validator, rpc, tee, model, compute, storage, cloud, trainer, syncer"),
    opt<&Self::accelerators>("accelerators", "accelerator").value_name("ACCELERATORS")
        .help("Accelerator classes pledged, for compute providers. Repeat the flag once per card: integrated, "
              "consumer, workstation, datacentre"),
    opt<&Self::terabytes>("terabytes", "terabytes").value_name("TERABYTES")
        .help("Whole terabytes pledged, for storage providers"),
    opt<&Self::cloud_tier>("cloud_tier", "cloud-tier").value_name("CLOUD_TIER")
        .help("Highest cloud service class offered, for cloud operators: functions, databases, machines"),
    args::rpc<&Self::rpc>())

VELKOR_ARGS(StakeWithdrawCmd,
    pos<&Self::amount>("amount").value_name("AMOUNT").help("Amount to withdraw in whole VLKR (CLI converts to wei)"),
    args::rpc<&Self::rpc>())

VELKOR_ARGS(StakeInfoCmd,
    opt<&Self::address>("address", "address").value_name("ADDRESS")
        .help("Address to query (defaults to current wallet)"),
    args::rpc<&Self::rpc>())

VELKOR_ARGS(LiquidDepositCmd,
    pos<&Self::amount>("amount").value_name("AMOUNT")
        .help("VLKR amount to deposit (whole tokens, e.g. \"100\" or \"100.5\")"),
    args::rpc<&Self::rpc>())

VELKOR_ARGS(LiquidRequestWithdrawalCmd,
    pos<&Self::amount>("amount").value_name("AMOUNT").help("stVLKR amount to burn (whole tokens)"),
    args::rpc<&Self::rpc>())

VELKOR_ARGS(LiquidClaimCmd,
    pos<&Self::request_id>("request_id").value_name("REQUEST_ID").help("Request ID returned by `request-withdrawal`"),
    args::rpc<&Self::rpc>())

VELKOR_ARGS(LiquidStatsCmd, args::rpc<&Self::rpc>())

VELKOR_ARGS(LiquidBalanceOfCmd,
    opt<&Self::address>("address", "address").value_name("ADDRESS")
        .help("Optional address (hex). Defaults to the node's primary identity"),
    args::rpc<&Self::rpc>())

VELKOR_ARGS(LiquidPendingWithdrawalsCmd,
    opt<&Self::holder>("holder", "holder").value_name("HOLDER")
        .help("Optional holder address (hex). Defaults to the node's primary identity"),
    args::rpc<&Self::rpc>())

VELKOR_ARGS(LiquidDistributeRewardsCmd,
    pos<&Self::amount>("amount").value_name("AMOUNT").help("VLKR reward amount to distribute (whole tokens)"),
    args::rpc<&Self::rpc>())

VELKOR_ARGS(LiquidTransferCmd,
    pos<&Self::to>("to").value_name("TO").help("Recipient address (hex)"),
    pos<&Self::amount>("amount").value_name("AMOUNT").help("stVLKR amount (whole tokens)"),
    opt<&Self::from>("from", "from").value_name("FROM")
        .help("Optional sender address (hex). Defaults to the node's primary identity"),
    args::rpc<&Self::rpc>())

VELKOR_SUBCOMMANDS(LiquidStakingCommand,
    {"deposit", "Deposit VLKR into the liquid staking pool, receive stVLKR at the current exchange rate. The "
                "underlying VLKR is debited from the caller's wallet"},
    {"request-withdrawal", "Request a withdrawal: burn stVLKR and start the unbonding period. Returns a request_id "
                           "used by `claim` after unbonding completes"},
    {"claim", "Claim a pending withdrawal once unbonding completes \u2014 credits VLKR back to the original "
              "requester's wallet"},
    {"stats", "Show pool stats: total supply, exchange rate, fees collected"},
    {"balance-of", "Show stVLKR balance for an address (defaults to caller)"},
    {"pending-withdrawals", "List pending withdrawal requests for a holder"},
    {"distribute-rewards", "Distribute rewards into the pool (operator path \u2014 typically called by the rewards "
                           "distributor at epoch boundaries)"},
    {"transfer", "Transfer stVLKR between addresses"})

VELKOR_SUBCOMMANDS(StakeCommand,
    {"deposit", "Stake VLKR tokens"},
    {"withdraw", "Withdraw staked tokens"},
    {"info", "Show staking information"},
    {"liquid", "Liquid staking (stVLKR) \u2014 deposit VLKR, receive a rebasing derivative usable in DeFi while the "
               "underlying earns staking rewards"})

VELKOR_COMMAND_WORD(StakeCommand, run_stake)

}  // namespace velkor::cli::stake
