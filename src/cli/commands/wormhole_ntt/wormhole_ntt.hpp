#pragma once
// `wormhole-ntt`: the node's catalogue of Wormhole NTT (Native Token
// Transfers) chains, printed as the node gives it.
#include <string>
#include <variant>

#include "cli/grammar/grammar.hpp"

namespace velkor::cli::wormhole_ntt {

struct ListChainsCmd {
    std::string rpc;
};

using WormholeNttCommand = std::variant<ListChainsCmd>;

VELKOR_DECLARE_GRAMMAR(WormholeNttCommand);

void run_wormhole_ntt(const WormholeNttCommand& command);

}  // namespace velkor::cli::wormhole_ntt
