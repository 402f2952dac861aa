// The command-line grammar of `ccip`.
#include "cli/args.hpp"
#include "cli/commands/ccip/ccip.hpp"
#include "cli/commands/words.hpp"

namespace velkor::cli::ccip {

// Maps every field of the `ccip` command structs to an option and gives each sub-command its word
// and help line. Values are kept as typed text, apart from the gas limit, which is an unsigned
// 64-bit number. Four options carry a default when omitted: an empty data payload, "mainnet" for
// the environment and "VLKR" for the asset among them. The fee token, gas limit and lane selectors
// stay empty optionals instead, so the request builders can tell them from typed values; the
// 200000 gas limit exists here as help text alone. Sub-command entries name no struct, so keep
// them in the order of the CcipCommand alternatives.
VELKOR_ARGS(CcipGetFeeCmd,
    opt<&Self::source_chain>("source_chain", "source-chain").value_name("SOURCE_CHAIN")
        .help("Source chain (ethereum, arbitrum, base)"),
    opt<&Self::dest_chain>("dest_chain", "dest-chain").value_name("DEST_CHAIN")
        .help("Destination chain name or selector"),
    opt<&Self::receiver>("receiver", "receiver").value_name("RECEIVER")
        .help("Receiver address on the destination chain (hex)"),
    opt<&Self::data_hex>("data_hex", "data-hex").value_name("DATA_HEX").def("")
        .help("Hex-encoded data payload (default empty)"),
    opt<&Self::fee_token>("fee_token", "fee-token").value_name("FEE_TOKEN")
        .help("Fee token address (default: native = 0x000\u2026000)"),
    args::rpc<&Self::rpc>())

VELKOR_ARGS(CcipSendCmd,
    opt<&Self::source_chain>("source_chain", "source-chain").value_name("SOURCE_CHAIN"),
    opt<&Self::dest_chain>("dest_chain", "dest-chain").value_name("DEST_CHAIN"),
    opt<&Self::receiver>("receiver", "receiver").value_name("RECEIVER"),
    opt<&Self::data_hex>("data_hex", "data-hex").value_name("DATA_HEX").def(""),
    opt<&Self::fee_token>("fee_token", "fee-token").value_name("FEE_TOKEN"),
    opt<&Self::gas_limit>("gas_limit", "gas-limit").value_name("GAS_LIMIT")
        .help("Destination-chain execution gas limit (default: 200000)"),
    args::rpc_bare<&Self::rpc>())

VELKOR_ARGS(CcipTrackCmd,
    opt<&Self::message_id>("message_id", "message-id").value_name("MESSAGE_ID")
        .help("32-byte CCIP message id (hex)"),
    opt<&Self::dest_chain>("dest_chain", "dest-chain").value_name("DEST_CHAIN").help("Destination chain"),
    opt<&Self::offramp_address>("offramp_address", "offramp-address").value_name("OFFRAMP_ADDRESS")
        .help("OffRamp contract address on the destination chain"),
    args::rpc_bare<&Self::rpc>())

VELKOR_ARGS(CcipSupportedChainsCmd,
    opt<&Self::environment>("environment", "environment").value_name("ENVIRONMENT").def("mainnet")
        .help("Environment (mainnet or testnet)"),
    args::rpc_bare<&Self::rpc>())

VELKOR_ARGS(CcipSupportedTokensCmd,
    opt<&Self::environment>("environment", "environment").value_name("ENVIRONMENT").def("mainnet"),
    args::rpc_bare<&Self::rpc>())

VELKOR_ARGS(CcipLanesCmd,
    opt<&Self::environment>("environment", "environment").value_name("ENVIRONMENT").def("mainnet"),
    opt<&Self::source_chain_selector>("source_chain_selector", "source-chain-selector")
        .value_name("SOURCE_CHAIN_SELECTOR"),
    opt<&Self::dest_chain_selector>("dest_chain_selector", "dest-chain-selector").value_name("DEST_CHAIN_SELECTOR"),
    args::rpc_bare<&Self::rpc>())

VELKOR_ARGS(CcipTokenPoolCmd,
    opt<&Self::chain>("chain", "chain").value_name("CHAIN"),
    opt<&Self::pool_address>("pool_address", "pool-address").value_name("POOL_ADDRESS")
        .help("Token-pool contract address"),
    args::rpc_bare<&Self::rpc>())

VELKOR_ARGS(CcipRateLimitsCmd,
    opt<&Self::chain>("chain", "chain").value_name("CHAIN"),
    opt<&Self::pool_address>("pool_address", "pool-address").value_name("POOL_ADDRESS"),
    opt<&Self::remote_chain>("remote_chain", "remote-chain").value_name("REMOTE_CHAIN")
        .help("Remote chain name or selector"),
    args::rpc_bare<&Self::rpc>())

VELKOR_ARGS(CcipBridgeCmd,
    opt<&Self::source_chain>("source_chain", "source-chain").value_name("SOURCE_CHAIN"),
    opt<&Self::dest_chain>("dest_chain", "dest-chain").value_name("DEST_CHAIN"),
    opt<&Self::asset>("asset", "asset").value_name("ASSET").def("VLKR"),
    opt<&Self::amount>("amount", "amount").value_name("AMOUNT").help("Amount in smallest units (u128)"),
    opt<&Self::sender>("sender", "sender").value_name("SENDER"),
    opt<&Self::recipient>("recipient", "recipient").value_name("RECIPIENT"),
    args::rpc_bare<&Self::rpc>())

VELKOR_SUBCOMMANDS(CcipCommand,
    {"get-fee", "Quote a CCIP fee via Router.getFee() eth_call"},
    {"send", "Prepare a Router.ccipSend() envelope (calldata + msg.value)"},
    {"track", "Track a CCIP message via OffRamp.getExecutionState()"},
    {"supported-chains", "List CCIP-supported chains (Chainlink docs API)"},
    {"supported-tokens", "List CCIP-supported tokens"},
    {"lanes", "List CCIP lanes (source-destination chain pairs)"},
    {"token-pool", "Inspect a CCIP CCT v1.6+ token-pool contract"},
    {"rate-limits", "Read pool rate-limiter state for a (pool, remote-chain) pair"},
    {"bridge", "Bridge tokens through the CCIP adapter"})

VELKOR_COMMAND_WORD(CcipCommand, run_ccip)

}  // namespace velkor::cli::ccip
