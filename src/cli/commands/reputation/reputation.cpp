// `reputation`: grammar and run operation.
#include "cli/commands/reputation/reputation.hpp"

#include <string>

#include "cli/args.hpp"
#include "cli/commands/words.hpp"
#include "cli/frame.hpp"
#include "cli/output.hpp"
#include "cli/readers.hpp"

namespace velkor::cli::reputation {

VELKOR_ARGS(ReputationGetCmd,
    pos<&Self::provider>("provider").value_name("PROVIDER").help("Provider address (hex, 0x-prefix optional)"),
    args::rpc<&Self::rpc>())

VELKOR_SUBCOMMANDS(ReputationCommand, {"get", "Print the current reputation score for a provider address"})

namespace {

// The node's echo of the address and the score out of 1000, as sent.
void print_reputation(const ordered_json& reply) {
    print_field("Provider", text_or(reply, "provider"));
    print_field("Score", std::to_string(json_member_u64(reply, "reputation").value_or(0)) + " / 1000");
}

}  // namespace

frame::Call call_of(const ReputationGetCmd& cmd) {
    return {.method = "velkor_getProviderReputation",
            .params = frame::Params().add("provider", cmd.provider),
            .header = "Provider Reputation",
            .errors = frame::Errors::CallingMethod,
            .print = print_reputation};
}

void run_reputation(const ReputationCommand& command) { frame::run_calls(command); }

VELKOR_COMMAND_WORD(ReputationCommand, run_reputation)

}  // namespace velkor::cli::reputation
