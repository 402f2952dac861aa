/*
 * Asks the node to derive the epsilon value for a NEAR account and path, passing both strings on
 * unchanged and doing none of the derivation locally.
 */
#include "cli/commands/near_chain_sig/near_chain_sig.hpp"

#include "cli/args.hpp"
#include "cli/commands/words.hpp"
#include "cli/frame.hpp"

namespace velkor::cli::near_chain_sig {

VELKOR_ARGS(EpsilonCmd,
    args::rpc_bare<&Self::rpc>(),
    opt<&Self::predecessor>("predecessor", "predecessor").value_name("PREDECESSOR")
        .help("NEAR predecessor account id (the caller)"),
    opt<&Self::path>("path", "path").value_name("PATH")
        .help("Derivation path (e.g. `bitcoin-1`, `ethereum-mainnet-vlkr`)"))

VELKOR_SUBCOMMANDS(NearChainSigCommand,
    {"epsilon", "Compute the NEAR MPC `epsilon` derivation for `(predecessor, path)`"})

frame::Call call_of(const EpsilonCmd& c) {
    // The header is part of the call description, so run_near_chain_sig needs no printing code of
    // its own. Leaving out the kind keeps the default, as suits a pure computation.
    return {.method = "velkor_nearChainSigEpsilon",
            .params = frame::Params().add("predecessor", c.predecessor).add("path", c.path),
            .header = "NEAR Chain Signatures Epsilon"};
}

void run_near_chain_sig(const NearChainSigCommand& command) { frame::run_calls(command); }

VELKOR_COMMAND_WORD(NearChainSigCommand, run_near_chain_sig)

}  // namespace velkor::cli::near_chain_sig
