#pragma once
// `stargate-v2`: the node's verified Stargate V2 Hydra pools, printed as the
// node gives them.
#include <string>
#include <variant>

#include "cli/grammar/grammar.hpp"

namespace velkor::cli::stargate_v2 {

struct RpcOnly {
    std::string rpc;
};

using StargateV2Command = std::variant<RpcOnly>;

VELKOR_DECLARE_GRAMMAR(StargateV2Command);

void run_stargate_v2(const StargateV2Command& command);

}  // namespace velkor::cli::stargate_v2
