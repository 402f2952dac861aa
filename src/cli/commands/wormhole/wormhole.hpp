#pragma once
// `wormhole`: the node's Wormhole support: the numeric chain id of a chain
// name, the parts of a VAA id, and transfers through the node's Wormhole
// bridge adapter. The node does the work; values go as typed.
#include <string>
#include <variant>

#include "cli/grammar/grammar.hpp"

namespace velkor::cli::wormhole {

struct WormholeChainIdCmd {
    std::string chain;
    std::string rpc;
};

struct WormholeParseVaaCmd {
    std::string vaa_id;  // {chain}/{emitter}/{sequence}, not split here
    std::string rpc;
};

struct WormholeBridgeCmd {
    std::string source_chain;
    std::string dest_chain;
    std::string asset;
    std::string amount;  // smallest units, as typed
    std::string sender;
    std::string recipient;
    std::string rpc;
};

using WormholeCommand = std::variant<WormholeChainIdCmd, WormholeParseVaaCmd, WormholeBridgeCmd>;

VELKOR_DECLARE_GRAMMAR(WormholeCommand);

// Runs one `wormhole` sub-command; failures are thrown as velkor::Error.
void run_wormhole(const WormholeCommand& command);

}  // namespace velkor::cli::wormhole
