// The command-line grammar of `bridge`.
#include "cli/args.hpp"
#include "cli/commands/bridge/bridge.hpp"
#include "cli/commands/words.hpp"

namespace velkor::cli::bridge {

namespace {
// Used by `quote` and `execute`; `status` words its own, as there the protocol just speeds up the
// lookup. The names are help text and not a list of choices: the option is read into a plain
// string, so changing this text does not change what the grammar accepts.
constexpr std::string_view kProtocolHelp =
    "Bridge protocol to use (optional: \"layerzero\", \"ccip\", \"debridge\", \"lifi\", \"wormhole\")";
// Like the other constants here, a view of a string literal, which lives as long as the program,
// so a static spec can keep it. This text and the next serve `execute`, `routes` and `hook`;
// `quote` spells out longer examples, so an edit here does not reach it.
constexpr std::string_view kFromChainHelp = "Source chain (e.g. \"ethereum\")";
constexpr std::string_view kToChainHelp = "Destination chain (e.g. \"arbitrum\")";
// For `quote` and `execute`. `routes` has its own text because the token is an optional filter
// there.
constexpr std::string_view kTokenHelp = "Token symbol (e.g. \"USDC\", \"ETH\", \"VLKR\")";
// Shared by `quote`, `execute` and `hook`. The members behind it are strings, so "1.50" keeps its
// last zero.
constexpr std::string_view kAmountHelp = "Amount to bridge";
constexpr std::string_view kSenderHelp = "Sender address (hex)";
}  // namespace

// In these blocks the member type, not the option entry, tells required from optional: amount is a
// std::string and protocol a std::optional, yet both use opt. `status` takes its transfer ID as a
// bare positional word, while `authorize-crosschain` takes it through the transfer-id option.
// hook_revert_on_fail is a flag without a value, and its member starts as false, so leaving it out
// means no revert. The sub-command entries at the end name no type and follow the order of
// BridgeCommand; swapping two of them would pair a word with the wrong struct.
VELKOR_ARGS(BridgeQuoteCmd,
    opt<&Self::from_chain>("from_chain", "from-chain").value_name("FROM_CHAIN")
        .help("Source chain (e.g. \"ethereum\", \"arbitrum\", \"solana\")"),
    opt<&Self::to_chain>("to_chain", "to-chain").value_name("TO_CHAIN")
        .help("Destination chain (e.g. \"arbitrum\", \"base\", \"polygon\")"),
    opt<&Self::token>("token", "token").value_name("TOKEN").help(kTokenHelp),
    opt<&Self::amount>("amount", "amount").value_name("AMOUNT").help(kAmountHelp),
    opt<&Self::protocol>("protocol", "protocol").value_name("PROTOCOL").help(kProtocolHelp),
    args::rpc<&Self::rpc>())

VELKOR_ARGS(BridgeExecuteCmd,
    opt<&Self::from_chain>("from_chain", "from-chain").value_name("FROM_CHAIN").help(kFromChainHelp),
    opt<&Self::to_chain>("to_chain", "to-chain").value_name("TO_CHAIN").help(kToChainHelp),
    opt<&Self::token>("token", "token").value_name("TOKEN").help(kTokenHelp),
    opt<&Self::amount>("amount", "amount").value_name("AMOUNT").help(kAmountHelp),
    opt<&Self::sender>("sender", "sender").value_name("SENDER").help(kSenderHelp),
    opt<&Self::recipient>("recipient", "recipient").value_name("RECIPIENT").help("Recipient address (hex)"),
    opt<&Self::protocol>("protocol", "protocol").value_name("PROTOCOL").help(kProtocolHelp),
    args::rpc<&Self::rpc>())

VELKOR_ARGS(BridgeStatusCmd,
    pos<&Self::transfer_id>("transfer_id").value_name("TRANSFER_ID").help("Transfer ID to look up"),
    opt<&Self::protocol>("protocol", "protocol").value_name("PROTOCOL")
        .help("Bridge protocol (optional, for faster lookup)"),
    args::rpc<&Self::rpc>())

VELKOR_ARGS(BridgeRoutesCmd,
    opt<&Self::from_chain>("from_chain", "from-chain").value_name("FROM_CHAIN").help(kFromChainHelp),
    opt<&Self::to_chain>("to_chain", "to-chain").value_name("TO_CHAIN").help(kToChainHelp),
    opt<&Self::token>("token", "token").value_name("TOKEN").help("Filter by token symbol (optional)"),
    args::rpc<&Self::rpc>())

VELKOR_ARGS(BridgeAdaptersCmd, args::rpc<&Self::rpc>())

VELKOR_ARGS(BridgeHookCmd,
    opt<&Self::from_chain>("from_chain", "from-chain").value_name("FROM_CHAIN").help(kFromChainHelp),
    opt<&Self::to_chain>("to_chain", "to-chain").value_name("TO_CHAIN").help(kToChainHelp),
    opt<&Self::token>("token", "token").value_name("TOKEN").help("Token symbol (e.g. \"USDC\")"),
    opt<&Self::amount>("amount", "amount").value_name("AMOUNT").help(kAmountHelp),
    opt<&Self::sender>("sender", "sender").value_name("SENDER").help(kSenderHelp),
    opt<&Self::hook_target>("hook_target", "hook-target").value_name("HOOK_TARGET")
        .help("Hook target contract address (hex)"),
    opt<&Self::hook_calldata>("hook_calldata", "hook-calldata").value_name("HOOK_CALLDATA")
        .help("Hook calldata (hex-encoded)"),
    flag<&Self::hook_revert_on_fail>("hook_revert_on_fail", "hook-revert-on-fail")
        .help("Revert the order if the hook call fails"),
    args::rpc<&Self::rpc>())

VELKOR_ARGS(BridgeAuthorizeCrosschainCmd,
    opt<&Self::transfer_id>("transfer_id", "transfer-id").value_name("TRANSFER_ID").help("Transfer ID to authorize"),
    opt<&Self::authorizer>("authorizer", "authorizer").value_name("AUTHORIZER").help("Authorizer address (hex)"),
    args::rpc<&Self::rpc>())

VELKOR_SUBCOMMANDS(BridgeCommand,
    {"quote", "Get a cross-chain bridge quote"},
    {"execute", "Execute a cross-chain token bridge"},
    {"status", "Check bridge transfer status"},
    {"routes", "List available bridge routes between two chains"},
    {"adapters", "List registered bridge adapters"},
    {"hook", "Create a deBridge order with a post-fulfillment hook"},
    {"authorize-crosschain", "Authorize a cross-chain bridge transfer"})

VELKOR_COMMAND_WORD(BridgeCommand, run_bridge)

}  // namespace velkor::cli::bridge
