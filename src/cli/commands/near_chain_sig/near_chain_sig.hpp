#pragma once
// `near-chain-sig`: the NEAR MPC `epsilon` derivation for a predecessor
// account and a path, computed by the node and printed as it gives it.
#include <string>
#include <variant>

#include "cli/grammar/grammar.hpp"

namespace velkor::cli::near_chain_sig {

struct EpsilonCmd {
    std::string rpc;
    std::string predecessor;
    std::string path;
};

using NearChainSigCommand = std::variant<EpsilonCmd>;

VELKOR_DECLARE_GRAMMAR(NearChainSigCommand);

void run_near_chain_sig(const NearChainSigCommand& command);

}  // namespace velkor::cli::near_chain_sig
