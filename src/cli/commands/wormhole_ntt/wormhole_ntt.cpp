/*
 * Gives the single `list-chains` sub-command its grammar and describes its one node call, which
 * `frame::run_calls` carries out when the word is run.
 */
#include "cli/commands/wormhole_ntt/wormhole_ntt.hpp"

#include "cli/args.hpp"
#include "cli/commands/words.hpp"
#include "cli/frame.hpp"

namespace velkor::cli::wormhole_ntt {

VELKOR_ARGS(ListChainsCmd, args::rpc_bare<&Self::rpc>())

VELKOR_SUBCOMMANDS(WormholeNttCommand, {"list-chains", "Enumerate the registered Wormhole NTT chain catalog"})

// The method takes null params.
frame::Call call_of(const ListChainsCmd&) {
    // `print` is left unset, so showing the answer is up to `frame`.
    return {.method = "velkor_wormholeNttListChains",
            .params = nullptr,
            .header = "Wormhole NTT \u2014 Chain Catalog"};
}

void run_wormhole_ntt(const WormholeNttCommand& command) { frame::run_calls(command); }

VELKOR_COMMAND_WORD(WormholeNttCommand, run_wormhole_ntt)

}  // namespace velkor::cli::wormhole_ntt
