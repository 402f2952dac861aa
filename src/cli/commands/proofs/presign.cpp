// `presign`: one read-only call each, the answer printed as pretty JSON.
#include "cli/commands/proofs/presign.hpp"

#include "cli/commands/words.hpp"
#include "cli/frame.hpp"

namespace velkor::cli::presign {

VELKOR_SUBCOMMANDS(PresignCommand,
    {"stats", "Snapshot of all per-group pre-sign pools"},
    {"pkr-status", "PKR scheduler snapshots"})

namespace {

std::string_view title_of(const PresignStatsCmd&) { return "MPC \u2014 Pre-sign Pool Stats"; }
std::string_view title_of(const PresignPkrStatusCmd&) { return "MPC \u2014 PKR Status"; }

}  // namespace

void run_presign(const PresignCommand& command) {
    std::visit(
        [](const auto& c) {
            frame::Call call = call_of(c);
            call.header = title_of(c);
            frame::run(c.rpc, std::move(call));
        },
        command);
}

VELKOR_COMMAND_WORD(PresignCommand, run_presign)

}  // namespace velkor::cli::presign
