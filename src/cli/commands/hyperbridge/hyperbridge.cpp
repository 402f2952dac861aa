/*
 * Joins the one `hyperbridge` subcommand to its node method: the grammar describes the word and
 * its rpc option, call_of names a request without params, and run_hyperbridge passes the parsed
 * variant to the shared runner.
 */
#include "cli/commands/hyperbridge/hyperbridge.hpp"

#include "cli/args.hpp"
#include "cli/commands/words.hpp"
#include "cli/frame.hpp"

namespace velkor::cli::hyperbridge {

VELKOR_ARGS(MintControlsDefaultCmd, args::rpc_bare<&Self::rpc>())

VELKOR_SUBCOMMANDS(HyperbridgeCommand,
    {"mint-controls-default", "Default mint-control policy (post-2026-04-13 hardening)"})

frame::Call call_of(const MintControlsDefaultCmd&) {
    return {.method = "velkor_hyperbridgeMintControlsDefault", .header = "Hyperbridge Mint Controls (default)"};
}

void run_hyperbridge(const HyperbridgeCommand& command) { frame::run_calls(command); }

VELKOR_COMMAND_WORD(HyperbridgeCommand, run_hyperbridge)

}  // namespace velkor::cli::hyperbridge
