#include "cli/commands/seed_agent/seed_agent.hpp"

#include "cli/args.hpp"
#include "cli/commands/words.hpp"
#include "cli/frame.hpp"

namespace velkor::cli::seed_agent {

VELKOR_ARGS(SeedAgentEarmarkCmd, args::rpc<&Self::rpc>())

VELKOR_ARGS(SeedAgentCharterCmd,
    opt<&Self::charter_id>("charter_id", "charter-id").help("Charter id (hex)"),
    args::rpc<&Self::rpc>())

VELKOR_ARGS(SeedAgentChartersCmd, args::rpc<&Self::rpc>())

VELKOR_ARGS(SeedAgentListCmd,
    opt<&Self::charter_id>("charter_id", "charter-id").help("Optional charter id filter"),
    args::rpc<&Self::rpc>())

VELKOR_ARGS(SeedAgentActivityCmd,
    opt<&Self::window_blocks>("window_blocks", "window-blocks").help("Optional rolling window (in blocks)"),
    args::rpc<&Self::rpc>())

VELKOR_ARGS(SeedAgentRefillCmd,
    opt<&Self::agent_did>("agent_did", "agent-did").help("SeedAgent machine DID"),
    opt<&Self::requested_wei>("requested_wei", "requested-wei")
        .help("Requested refill amount, as a decimal string of 18-decimal base units (VLKR wei)"),
    opt<&Self::now_ms>("now_ms", "now-ms")
        .help("Optional override for `now` (Unix ms); defaults to node wall clock"),
    args::rpc<&Self::rpc>())

VELKOR_SUBCOMMANDS(SeedAgentCommand,
    {"earmark", "Show the singleton TreasuryEarmark"},
    {"charter", "Fetch a single Charter by id"},
    {"charters", "List every registered Charter (active + sunset)"},
    {"list", "List provisioned SeedAgentRecords, optionally filtered by charter"},
    {"activity", "Show network activity baseline (for counterparty filter)"},
    {"refill", "Refill an agent's monthly allocation against the decay schedule"})

frame::Call call_of(const SeedAgentEarmarkCmd&) {
    return {.method = "velkor_getTreasuryEarmark", .header = "SeedAgent \u2014 TreasuryEarmark"};
}

frame::Call call_of(const SeedAgentCharterCmd& c) {
    return {.method = "velkor_getSeedAgentCharter",
            .params = frame::Params().add("charter_id", c.charter_id),
            .header = "SeedAgent \u2014 Charter"};
}

frame::Call call_of(const SeedAgentChartersCmd&) {
    return {.method = "velkor_listSeedAgentCharters", .header = "SeedAgent \u2014 Charters"};
}

frame::Call call_of(const SeedAgentListCmd& c) {
    return {.method = "velkor_listSeedAgents",
            .params = frame::Params().add_opt("charter_id", c.charter_id),
            .header = "SeedAgent \u2014 Provisioned Records"};
}

frame::Call call_of(const SeedAgentActivityCmd& c) {
    return {.method = "velkor_getNetworkActivity",
            .params = frame::Params().add_opt("window_blocks", c.window_blocks),
            .header = "SeedAgent \u2014 Network Activity Baseline"};
}

frame::Call call_of(const SeedAgentRefillCmd& c) {
    return {.method = "velkor_refillSeedAgent",
            .params = frame::Params()
                          .add("agent_did", c.agent_did)
                          .add("requested_wei", c.requested_wei)
                          .add_opt("now_ms", c.now_ms),
            .header = "SeedAgent \u2014 Monthly Refill"};
}

void run_seed_agent(const SeedAgentCommand& command) { frame::run_calls(command); }

VELKOR_COMMAND_WORD(SeedAgentCommand, run_seed_agent)

}  // namespace velkor::cli::seed_agent
