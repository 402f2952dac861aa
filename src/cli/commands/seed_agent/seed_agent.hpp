#pragma once
// `seed-agent`: the network's seed-agent programme as the node keeps it: the
// treasury earmark, the charters seed agents are provisioned under, the
// provisioned agents, the activity baseline used as a counterparty filter,
// and the monthly refill of an agent's allocation. Each sub-command prints a
// header, makes one call and prints the answer as pretty JSON.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "cli/grammar/grammar.hpp"

namespace velkor::cli::seed_agent {

struct SeedAgentEarmarkCmd {
    std::string rpc;
};

struct SeedAgentCharterCmd {
    std::string charter_id;  // hex by convention, sent as typed
    std::string rpc;
};

struct SeedAgentChartersCmd {
    std::string rpc;
};

struct SeedAgentListCmd {
    std::optional<std::string> charter_id;
    std::string rpc;
};

struct SeedAgentActivityCmd {
    std::optional<std::uint64_t> window_blocks;
    std::string rpc;
};

struct SeedAgentRefillCmd {
    std::string agent_did;
    std::string requested_wei;  // decimal base units, sent as typed
    std::optional<std::int64_t> now_ms;
    std::string rpc;
};

using SeedAgentCommand = std::variant<SeedAgentEarmarkCmd, SeedAgentCharterCmd, SeedAgentChartersCmd, SeedAgentListCmd,
                                      SeedAgentActivityCmd, SeedAgentRefillCmd>;

VELKOR_DECLARE_GRAMMAR(SeedAgentCommand);

void run_seed_agent(const SeedAgentCommand& command);

}  // namespace velkor::cli::seed_agent
