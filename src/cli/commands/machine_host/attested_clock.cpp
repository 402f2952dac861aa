/*
 * Turns the single sub-command `now` into one node call: the grammar reads the RPC address,
 * call_of supplies the method and heading with null parameters, and run_attested_clock passes the
 * command to the shared runner.
 */
#include "cli/args.hpp"
#include "cli/commands/machine_host/machine_host.hpp"
#include "cli/frame.hpp"
#include "cli/output.hpp"
#include "cli/readers.hpp"
#include "cli/commands/words.hpp"

namespace velkor::cli::attested_clock {

VELKOR_ARGS(NowCmd, args::rpc_bare<&Self::rpc>())

VELKOR_SUBCOMMANDS(AttestedClockCommand, {"now", "Return the current node wall-clock as an AttestedTimestamp"})

frame::Call call_of(const NowCmd&) {
    return {.method = "velkor_attestedClockNow", .params = nullptr, .header = "Attested Clock \u2014 Now"};
}

void run_attested_clock(const AttestedClockCommand& command) { frame::run_calls(command); }

VELKOR_COMMAND_WORD(AttestedClockCommand, run_attested_clock)

}  // namespace velkor::cli::attested_clock
