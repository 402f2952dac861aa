/*
 * Maps `known-pools` to one node call: `run_calls` takes the parsed variant, and `call_of`
 * supplies the method and header for its alternative, with no params set.
 */
#include "cli/commands/stargate_v2/stargate_v2.hpp"

#include "cli/args.hpp"
#include "cli/commands/words.hpp"
#include "cli/frame.hpp"

namespace velkor::cli::stargate_v2 {

VELKOR_ARGS(RpcOnly, args::rpc_bare<&Self::rpc>())

VELKOR_SUBCOMMANDS(StargateV2Command, {"known-pools", "List verified Stargate V2 Hydra pools"})

frame::Call call_of(const RpcOnly&) {
    return {.method = "velkor_stargateV2KnownPools", .header = "Stargate V2 Hydra \u2014 Known Pools"};
}

void run_stargate_v2(const StargateV2Command& command) { frame::run_calls(command); }

VELKOR_COMMAND_WORD(StargateV2Command, run_stargate_v2)

}  // namespace velkor::cli::stargate_v2
