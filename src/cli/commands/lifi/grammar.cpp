// The command-line grammar of `lifi`.
#include "cli/commands/lifi/lifi.hpp"
#include "cli/commands/words.hpp"

namespace velkor::cli::lifi {

namespace {
// These texts are shared by the commands that take the same option, `quote` and `routes` above
// all, so that their help cannot drift apart. Help for a source chain or token is written out at
// each command, because its wording differs.
constexpr std::string_view kToChainHelp = "Destination chain ID";
constexpr std::string_view kToTokenHelp = "Destination token address";
// The command structs keep the amount as text and nothing here scales it by a token's decimals.
// Text also holds what 64 bits cannot: 20 units of an 18-decimal token are 20000000000000000000,
// above the largest std::uint64_t, 18446744073709551615.
constexpr std::string_view kAmountHelp = "Amount in smallest unit (wei)";
constexpr std::string_view kFromAddressHelp = "Sender/from address";
}  // namespace

// An empty struct still needs its grammar entry, since it is an alternative of LifiCommand. The
// sub-command list at the end gives words without structs, so its eight entries follow the order
// of the variant: chains, tokens, tools, quote, routes, status, gas, connections. Move or insert
// an entry in both places together. Chain IDs are integers in the structs, while the `chains`
// filters are free text, since they hold a list.
VELKOR_NO_ARGS(LifiChainsCmd)

VELKOR_ARGS(LifiTokensCmd,
    opt<&Self::chains>("chains", "chains").value_name("CHAINS")
        .help("Comma-separated chain IDs to filter (e.g. \"1,137,42161\")"))

VELKOR_NO_ARGS(LifiToolsCmd)

VELKOR_ARGS(LifiQuoteCmd,
    opt<&Self::from_chain>("from_chain", "from-chain").value_name("FROM_CHAIN")
        .help("Source chain ID (e.g. 1 for Ethereum, 137 for Polygon)"),
    opt<&Self::to_chain>("to_chain", "to-chain").value_name("TO_CHAIN").help(kToChainHelp),
    opt<&Self::from_token>("from_token", "from-token").value_name("FROM_TOKEN")
        .help("Source token address (use 0x0000000000000000000000000000000000000000 for native)"),
    opt<&Self::to_token>("to_token", "to-token").value_name("TO_TOKEN").help(kToTokenHelp),
    opt<&Self::amount>("amount", "amount").value_name("AMOUNT").help(kAmountHelp),
    opt<&Self::from_address>("from_address", "from-address").value_name("FROM_ADDRESS").help(kFromAddressHelp))

VELKOR_ARGS(LifiRoutesCmd,
    opt<&Self::from_chain>("from_chain", "from-chain").value_name("FROM_CHAIN").help("Source chain ID"),
    opt<&Self::to_chain>("to_chain", "to-chain").value_name("TO_CHAIN").help(kToChainHelp),
    opt<&Self::from_token>("from_token", "from-token").value_name("FROM_TOKEN").help("Source token address"),
    opt<&Self::to_token>("to_token", "to-token").value_name("TO_TOKEN").help(kToTokenHelp),
    opt<&Self::amount>("amount", "amount").value_name("AMOUNT").help(kAmountHelp),
    opt<&Self::from_address>("from_address", "from-address").value_name("FROM_ADDRESS").help(kFromAddressHelp))

VELKOR_ARGS(LifiStatusCmd,
    opt<&Self::tx_hash>("tx_hash", "tx-hash").value_name("TX_HASH").help("Transaction hash to check"),
    opt<&Self::bridge>("bridge", "bridge").value_name("BRIDGE")
        .help("Bridge tool name (optional, e.g. \"stargate\", \"hop\", \"cbridge\")"),
    opt<&Self::from_chain>("from_chain", "from-chain").value_name("FROM_CHAIN").help("Source chain ID (optional)"))

VELKOR_ARGS(LifiGasCmd,
    opt<&Self::chains>("chains", "chains").value_name("CHAINS")
        .help("Comma-separated chain IDs (e.g. \"1,137,42161\"), omit for all"))

VELKOR_ARGS(LifiConnectionsCmd,
    opt<&Self::from_chain>("from_chain", "from-chain").value_name("FROM_CHAIN").help("Source chain ID"),
    opt<&Self::to_chain>("to_chain", "to-chain").value_name("TO_CHAIN").help(kToChainHelp))

VELKOR_SUBCOMMANDS(LifiCommand,
    {"chains", "List supported chains"},
    {"tokens", "List available tokens (optionally filter by chain)"},
    {"tools", "List available bridge/DEX tools"},
    {"quote", "Get a cross-chain swap quote"},
    {"routes", "Find advanced cross-chain routes"},
    {"status", "Check transfer status by transaction hash"},
    {"gas", "Get gas prices for chains"},
    {"connections", "Get available connections between two chains"})

VELKOR_COMMAND_WORD(LifiCommand, run_lifi)

}  // namespace velkor::cli::lifi
