#pragma once
// `hyperbridge`: the node's default Hyperbridge mint-control policy, as the
// node gives it.
#include <string>
#include <variant>

#include "cli/grammar/grammar.hpp"

namespace velkor::cli::hyperbridge {

struct MintControlsDefaultCmd {
    std::string rpc;
};

using HyperbridgeCommand = std::variant<MintControlsDefaultCmd>;

VELKOR_DECLARE_GRAMMAR(HyperbridgeCommand);

void run_hyperbridge(const HyperbridgeCommand& command);

}  // namespace velkor::cli::hyperbridge
