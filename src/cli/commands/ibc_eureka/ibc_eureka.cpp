/*
 * Joins the one `ibc-eureka` subcommand to its node method: the grammar reads the rpc option,
 * call_of gives the method and header without params, and run_ibc_eureka passes the parsed variant
 * to the shared runner.
 */
#include "cli/commands/ibc_eureka/ibc_eureka.hpp"

#include "cli/args.hpp"
#include "cli/commands/words.hpp"
#include "cli/frame.hpp"

namespace velkor::cli::ibc_eureka {

VELKOR_ARGS(CommitmentTagCmd, args::rpc_bare<&Self::rpc>())

VELKOR_SUBCOMMANDS(IbcEurekaCommand,
    {"commitment-tag", "Commitment domain tag the on-EVM IBC_VERIFY precompile (0x1020) uses"})

frame::Call call_of(const CommitmentTagCmd&) {
    return {.method = "velkor_ibcEurekaCommitmentTag", .header = "IBC-Eureka Commitment Tag"};
}

void run_ibc_eureka(const IbcEurekaCommand& command) { frame::run_calls(command); }

VELKOR_COMMAND_WORD(IbcEurekaCommand, run_ibc_eureka)

}  // namespace velkor::cli::ibc_eureka
