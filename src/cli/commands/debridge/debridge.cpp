// `debridge`: grammar and run. Chain ids go out as numbers, every other value
// as the typed text; `sender` only when given, as the last key.
#include "cli/commands/debridge/debridge.hpp"

#include "cli/args.hpp"
#include "cli/commands/words.hpp"
#include "cli/frame.hpp"
#include "cli/output.hpp"

namespace velkor::cli::debridge {

// Declares how the deBridge sub-commands are parsed and turns each parsed record into one node
// call. The grammar fills a record's fields through member pointers, a call_of overload packs them
// into a frame::Call with its RPC method, params and screen texts, and run_debridge passes the
// command variant to frame::run_calls. Searches and listings leave the printer at its default,
// while the two calls that build a transaction install one that prints a success line first. The
// calls share no state, so one sub-command can change without touching the others.
VELKOR_ARGS(DebridgeSearchTokensCmd,
    pos<&Self::query>("query").value_name("QUERY").help("Token name, symbol, or address to search for"),
    opt<&Self::chain_id>("chain_id", "chain-id").value_name("CHAIN_ID")
        .help("Optional chain ID to filter results (e.g. 1 for Ethereum, 56 for BSC)"),
    args::rpc<&Self::rpc>())

VELKOR_ARGS(DebridgeChainsCmd, args::rpc<&Self::rpc>())

VELKOR_ARGS(DebridgeInstructionsCmd, args::rpc<&Self::rpc>())

VELKOR_ARGS(DebridgeCreateTxCmd,
    opt<&Self::src_chain>("src_chain", "src-chain").value_name("SRC_CHAIN")
        .help("Source chain ID (e.g. 1 for Ethereum)"),
    opt<&Self::dst_chain>("dst_chain", "dst-chain").value_name("DST_CHAIN").help("Destination chain ID"),
    opt<&Self::src_token>("src_token", "src-token").value_name("SRC_TOKEN").help("Source token address"),
    opt<&Self::dst_token>("dst_token", "dst-token").value_name("DST_TOKEN").help("Destination token address"),
    opt<&Self::amount>("amount", "amount").value_name("AMOUNT").help("Amount in smallest unit (wei/lamports)"),
    opt<&Self::recipient>("recipient", "recipient").value_name("RECIPIENT")
        .help("Recipient address on destination chain"),
    opt<&Self::sender>("sender", "sender").value_name("SENDER").help("Sender address on source chain (optional)"),
    args::rpc<&Self::rpc>())

VELKOR_ARGS(DebridgeSwapCmd,
    opt<&Self::chain_id>("chain_id", "chain-id").value_name("CHAIN_ID").help("Chain ID for the swap"),
    opt<&Self::token_in>("token_in", "token-in").value_name("TOKEN_IN").help("Input token address"),
    opt<&Self::token_out>("token_out", "token-out").value_name("TOKEN_OUT").help("Output token address"),
    opt<&Self::amount>("amount", "amount").value_name("AMOUNT").help("Amount of input token in smallest unit"),
    opt<&Self::sender>("sender", "sender").value_name("SENDER").help("Sender address (optional)"),
    args::rpc<&Self::rpc>())

VELKOR_SUBCOMMANDS(DebridgeCommand,
    {"search-tokens", "Search for tokens on deBridge"},
    {"chains", "List supported chains"},
    {"instructions", "Get operational instructions"},
    {"create-tx", "Create cross-chain transaction"},
    {"swap", "Same-chain token swap"})

namespace {

// The success line, then the answer as pretty JSON.
frame::Printer created(std::string_view message) {
    // The lambda copies the string_view, not the characters behind it, so the text must outlive
    // the printer. Both callers pass string literals, which last for the whole run; a temporary
    // std::string here would leave the view dangling.
    return [message](const ordered_json& answer) {
        print_success(message);
        frame::print_json(answer);
    };
}

}  // namespace

// The chain filter is an optional, so it goes through add_opt and is sent only when typed.
// Searching for "usd" with --chain-id 56 sends query "usd" and chain_id 56; without the option
// only query is sent.
frame::Call call_of(const DebridgeSearchTokensCmd& c) {
    return {.method = "velkor_debridgeSearchTokens",
            .params = frame::Params().add("query", c.query).add_opt("chain_id", c.chain_id),
            .header = "deBridge Token Search",
            .spinner = "Searching tokens..."};
}

// The record carries nothing but the rpc field, so the parameter stays unnamed and params keeps
// its default.
frame::Call call_of(const DebridgeChainsCmd&) {
    return {.method = "velkor_debridgeGetChains",
            .header = "deBridge Supported Chains",
            .spinner = "Fetching chains..."};
}

frame::Call call_of(const DebridgeInstructionsCmd&) {
    return {.method = "velkor_debridgeGetInstructions",
            .header = "deBridge Instructions",
            .spinner = "Fetching instructions..."};
}

// The wire keys for the chains differ from the option names: --src-chain 1 --dst-chain 56 becomes
// src_chain_id 1 and dst_chain_id 56. The amount stays a string because smallest units can outgrow
// 64 bits: 20 ether is 20000000000000000000 wei, above the std::uint64_t maximum of
// 18446744073709551615.
frame::Call call_of(const DebridgeCreateTxCmd& c) {
    return {.method = "velkor_debridgeCreateTx",
            .params = frame::Params()
                          .add("src_chain_id", c.src_chain)
                          .add("dst_chain_id", c.dst_chain)
                          .add("src_token", c.src_token)
                          .add("dst_token", c.dst_token)
                          .add("amount", c.amount)
                          .add("recipient", c.recipient)
                          .add_opt("sender", c.sender),
            .header = "deBridge Create Transaction",
            .spinner = "Creating cross-chain transaction...",
            .print = created("Transaction created!")};
}

// One chain_id covers both tokens. It is a plain integer here, not an optional as in the token
// search, so it is added unconditionally.
frame::Call call_of(const DebridgeSwapCmd& c) {
    return {.method = "velkor_debridgeSameChainSwap",
            .params = frame::Params()
                          .add("chain_id", c.chain_id)
                          .add("token_in", c.token_in)
                          .add("token_out", c.token_out)
                          .add("amount", c.amount)
                          .add_opt("sender", c.sender),
            .header = "deBridge Same-Chain Swap",
            .spinner = "Creating swap transaction...",
            .print = created("Swap transaction created!")};
}

// Nothing is caught here, so an error thrown while a call is built or run reaches the caller.
void run_debridge(const DebridgeCommand& command) { frame::run_calls(command); }

VELKOR_COMMAND_WORD(DebridgeCommand, run_debridge)

}  // namespace velkor::cli::debridge
