/*
 * Reads an optional node address for the single sub-command `verifier-kinds`, builds a call that
 * carries no parameters, and lets frame::run_calls send it; a further sub-command needs its own
 * call_of overload.
 */
#include "cli/commands/bitvm2/bitvm2.hpp"

#include "cli/args.hpp"
#include "cli/commands/words.hpp"
#include "cli/frame.hpp"

namespace velkor::cli::bitvm2 {

VELKOR_ARGS(VerifierKindsCmd, args::rpc_bare<&Self::rpc>())

VELKOR_SUBCOMMANDS(Bitvm2Command,
    {"verifier-kinds", "List supported BitVM2 / Clementine verifier kinds"})

frame::Call call_of(const VerifierKindsCmd&) {
    return {.method = "velkor_bitvm2VerifierKinds", .header = "BitVM2 Verifier Kinds"};
}

void run_bitvm2(const Bitvm2Command& command) { frame::run_calls(command); }

VELKOR_COMMAND_WORD(Bitvm2Command, run_bitvm2)

}  // namespace velkor::cli::bitvm2
