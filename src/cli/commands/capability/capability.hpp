#pragma once
// `capability`: the agent capability registry: capabilities with their
// agent and attestation counts, attestations by capability or by agent, and
// the registry's best agent for a capability.
#include <string>
#include <variant>

#include "cli/grammar/grammar.hpp"

namespace velkor::cli::capability {

struct CapabilityListCmd {
    std::string rpc;
};

struct CapabilityAttestationsCmd {
    std::string capability;
    bool verified_only = false;
    std::string rpc;
};

struct AgentAttestationsCmd {
    std::string agent;
    std::string rpc;
};

struct BestAgentCmd {
    std::string capability;
    std::string rpc;
};

using CapabilityCommand =
    std::variant<CapabilityListCmd, CapabilityAttestationsCmd, AgentAttestationsCmd, BestAgentCmd>;

VELKOR_DECLARE_GRAMMAR(CapabilityCommand);

// Runs one `capability` sub-command; failures are thrown as velkor::Error.
void run_capability(const CapabilityCommand& command);

}  // namespace velkor::cli::capability
