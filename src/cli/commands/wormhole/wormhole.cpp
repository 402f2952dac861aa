// `wormhole`: grammar and run. Texts print whatever they are (empty when of
// another kind); chain ids, sequences and estimates only as unsigned integers.
#include "cli/commands/wormhole/wormhole.hpp"

#include "cli/answer_lines.hpp"
#include "cli/args.hpp"
#include "cli/commands/ccip/adapter_bridge.hpp"
#include "cli/commands/words.hpp"
#include "cli/frame.hpp"
#include "cli/output.hpp"

namespace velkor::cli::wormhole {

// The amount stays text from the command line to the params: a u128 can exceed what a 64-bit
// integer holds. The `VLKR` default lives in the option alone, since the record's `asset` field
// has no initializer.
VELKOR_ARGS(WormholeChainIdCmd,
    opt<&Self::chain>("chain", "chain").value_name("CHAIN")
        .help("Chain name (e.g. ethereum, solana, base, arbitrum, optimism)"),
    args::rpc<&Self::rpc>())

VELKOR_ARGS(WormholeParseVaaCmd,
    opt<&Self::vaa_id>("vaa_id", "vaa-id").value_name("VAA_ID").help("VAA id in the form {chain}/{emitter}/{sequence}"),
    args::rpc<&Self::rpc>())

VELKOR_ARGS(WormholeBridgeCmd,
    opt<&Self::source_chain>("source_chain", "source-chain").value_name("SOURCE_CHAIN").help("Source chain name"),
    opt<&Self::dest_chain>("dest_chain", "dest-chain").value_name("DEST_CHAIN").help("Destination chain name"),
    opt<&Self::asset>("asset", "asset").value_name("ASSET").def("VLKR").help("Asset symbol (default: VLKR)"),
    opt<&Self::amount>("amount", "amount").value_name("AMOUNT").help("Amount in smallest units (u128)"),
    opt<&Self::sender>("sender", "sender").value_name("SENDER").help("Sender address"),
    opt<&Self::recipient>("recipient", "recipient").value_name("RECIPIENT")
        .help("Recipient address on destination chain"),
    args::rpc<&Self::rpc>())

VELKOR_SUBCOMMANDS(WormholeCommand,
    {"chain-id", "Look up the Wormhole numeric chain id for a chain name"},
    {"parse-vaa", "Parse a VAA id ({chain}/{emitter}/{sequence}) into components"},
    {"bridge", "Bridge tokens through the Wormhole adapter"})

namespace {
using Kind = frame::Labelled::Kind;
}  // namespace

// Describes the request without sending it. The `call_of` overloads stay outside the unnamed
// namespace so that argument-dependent lookup can find them through the record's namespace, which
// code in `frame` needs.
frame::Call call_of(const WormholeChainIdCmd& c) {
    return {.method = "velkor_wormholeChainId",
            .params = frame::Params().add("chain", c.chain),
            .header = "Wormhole Chain ID Lookup",
            .print = [](const ordered_json& answer) {
                // Each row gives the answer's key, the printed label and the expected kind. A
                // `wormhole_chain_id` of 2 is shown as a number, but the text "2" does not count
                // as one.
                print_answer_lines(answer, {{"chain", "Chain", Kind::Text, ""},
                                            {"wormhole_chain_id", "Wormhole Chain ID", Kind::Unsigned}});
            }};
}

// The id travels whole, and the parts come back in the answer. For an id such as 2/abc/7 the rows
// expect emitter chain 2, address abc and sequence 7, in the order of the id's own form.
frame::Call call_of(const WormholeParseVaaCmd& c) {
    return {.method = "velkor_wormholeParseVaaId",
            .params = frame::Params().add("vaa_id", c.vaa_id),
            .header = "Parse Wormhole VAA ID",
            .print = [](const ordered_json& answer) {
                print_answer_lines(answer, {{"emitter_chain", "Emitter Chain", Kind::Unsigned},
                                            {"emitter_address", "Emitter Address", Kind::Text, ""},
                                            {"sequence", "Sequence", Kind::Unsigned}});
            }};
}

// The params come from the helper in the `ccip` directory, so a change to
// `adapter_bridge::request` reaches this command too.
frame::Call call_of(const WormholeBridgeCmd& c) {
    return {.method = "velkor_wormholeBridge",
            .params = adapter_bridge::request(c),
            .header = "Wormhole Bridge Transfer",
            .spinner = "Submitting transfer...",
            .print = [](const ordered_json& answer) {
                // This has to stay first: an answer can arrive and still report a refusal, and the
                // throw must come before the success line is printed.
                adapter_bridge::fail_if_refused(answer);
                print_success("Transfer submitted");
                // The arrival estimate is printed in milliseconds as received, without conversion.
                print_answer_lines(answer, {{"transfer_id", "Transfer ID", Kind::Text, ""},
                                            {"source_chain", "Source Chain", Kind::Text, ""},
                                            {"dest_chain", "Dest Chain", Kind::Text, ""},
                                            {"tx_hash", "Tx Hash", Kind::Text, ""},
                                            {"fee_paid", "Fee Paid", Kind::Text, ""},
                                            {"estimated_arrival_ms", "ETA (ms)", Kind::Unsigned}});
            }};
}

// No overload is chosen here; the whole variant goes to `run_calls`, which works from the `Call`
// descriptions above.
void run_wormhole(const WormholeCommand& command) { frame::run_calls(command); }

VELKOR_COMMAND_WORD(WormholeCommand, run_wormhole)

}  // namespace velkor::cli::wormhole
