// The command-line grammar of `crosschain`.
#include "cli/args.hpp"
#include "cli/commands/crosschain/crosschain.hpp"
#include "cli/commands/words.hpp"

namespace velkor::cli::crosschain {

// For a mint, --to and --amount only state what the user expects; as their help says, the verified
// payload decides recipient and amount, and both may be left out. Amounts and limits are bound to
// text members, so no integer width bounds them here. Each option repeats its member's name with
// underscores, then with hyphens, and these must be kept in step. The entries of the sub-command
// table further down name no record: they stand in the order of the alternatives of
// CrosschainCommand (mint first, update-limits last), and a new sub-command should keep both lists
// aligned.
VELKOR_ARGS(CrosschainMintCmd,
    opt<&Self::bridge>("bridge", "bridge").value_name("BRIDGE").help("Bridge address (hex) performing the mint"),
    opt<&Self::adapter>("adapter", "adapter").value_name("ADAPTER")
        .help("Bridge router adapter name that verifies the inbound payload (e.g. wormhole, hyperlane, axelar)"),
    opt<&Self::source_chain>("source_chain", "source-chain").value_name("SOURCE_CHAIN")
        .help("Source chain identifier the payload arrived from"),
    opt<&Self::payload>("payload", "payload").value_name("PAYLOAD")
        .help("Hex-encoded inbound bridge payload (quorum-verified; sole authority for recipient + amount)"),
    opt<&Self::to>("to", "to").value_name("TO")
        .help("Expected recipient address (hex) \u2014 cross-checked against the verified message"),
    opt<&Self::amount>("amount", "amount").value_name("AMOUNT")
        .help("Expected amount in smallest units \u2014 cross-checked against the verified message"),
    args::rpc<&Self::rpc>())

VELKOR_ARGS(CrosschainBurnCmd,
    opt<&Self::bridge>("bridge", "bridge").value_name("BRIDGE").help("Bridge address (hex) performing the burn"),
    opt<&Self::from>("from", "from").value_name("FROM").help("Address to burn from (hex)"),
    opt<&Self::amount>("amount", "amount").value_name("AMOUNT").help("Amount to burn (in smallest units)"),
    opt<&Self::destination>("destination", "destination").value_name("DESTINATION")
        .help("Destination identifier on the target chain (hex or string)"),
    args::rpc<&Self::rpc>())

VELKOR_ARGS(AuthorizeBridgeCmd,
    opt<&Self::bridge>("bridge", "bridge").value_name("BRIDGE").help("Bridge address (hex, 20 bytes)"),
    opt<&Self::name>("name", "name").value_name("NAME").help("Human-readable bridge name"),
    opt<&Self::max_mint_per_tx>("max_mint_per_tx", "max-mint-per-tx").value_name("MAX_MINT_PER_TX")
        .help("Maximum mint per transaction (optional, in smallest units)"),
    opt<&Self::max_burn_per_tx>("max_burn_per_tx", "max-burn-per-tx").value_name("MAX_BURN_PER_TX")
        .help("Maximum burn per transaction (optional)"),
    opt<&Self::daily_mint_limit>("daily_mint_limit", "daily-mint-limit").value_name("DAILY_MINT_LIMIT")
        .help("Daily mint limit (optional)"),
    opt<&Self::daily_burn_limit>("daily_burn_limit", "daily-burn-limit").value_name("DAILY_BURN_LIMIT")
        .help("Daily burn limit (optional)"),
    args::rpc<&Self::rpc>())

VELKOR_ARGS(RevokeBridgeCmd,
    opt<&Self::bridge>("bridge", "bridge").value_name("BRIDGE").help("Bridge address (hex)"),
    args::rpc<&Self::rpc>())

VELKOR_ARGS(ListBridgesCmd, args::rpc<&Self::rpc>())

VELKOR_ARGS(UpdateLimitsCmd,
    opt<&Self::bridge>("bridge", "bridge").value_name("BRIDGE").help("Bridge address (hex)"),
    opt<&Self::max_mint_per_tx>("max_mint_per_tx", "max-mint-per-tx").value_name("MAX_MINT_PER_TX")
        .help("New max mint per transaction (optional)"),
    opt<&Self::max_burn_per_tx>("max_burn_per_tx", "max-burn-per-tx").value_name("MAX_BURN_PER_TX")
        .help("New max burn per transaction (optional)"),
    opt<&Self::daily_mint_limit>("daily_mint_limit", "daily-mint-limit").value_name("DAILY_MINT_LIMIT")
        .help("New daily mint limit (optional)"),
    opt<&Self::daily_burn_limit>("daily_burn_limit", "daily-burn-limit").value_name("DAILY_BURN_LIMIT")
        .help("New daily burn limit (optional)"),
    args::rpc<&Self::rpc>())

VELKOR_SUBCOMMANDS(CrosschainCommand,
    {"mint", "Mint tokens on this chain from a cross-chain transfer"},
    {"burn", "Burn tokens on this chain for a cross-chain transfer"},
    {"authorize", "Authorize a bridge for cross-chain mint/burn"},
    {"revoke", "Revoke a bridge's cross-chain mint/burn authorization"},
    {"bridges", "List authorized bridges"},
    {"update-limits", "Update bridge limits (per-tx, daily)"})

VELKOR_COMMAND_WORD(CrosschainCommand, run_crosschain)

}  // namespace velkor::cli::crosschain
