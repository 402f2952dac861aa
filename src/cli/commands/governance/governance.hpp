#pragma once
// `governance`: proposals (list, propose), votes with the configured
// wallet's voting power, and the economic policy the node applies.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "cli/grammar/grammar.hpp"

namespace velkor::cli::governance {

struct GovernanceListCmd {
    bool active = false;  // accepted; the node's list is shown whole
    bool detailed = false;
    std::string format;
    std::string rpc;
};

struct GovernanceProposeCmd {
    std::string title;
    std::string description;
    std::string type;
    std::uint32_t duration_days = 14;
    std::string deposit;  // whole VLKR as typed
    std::optional<std::string> policy_json;
    std::string rpc;
};

struct GovernanceVoteCmd {
    std::string proposal_id;
    std::string vote;
    std::optional<std::string> reason;
    std::string rpc;
};

struct EconomicPolicyCmd {
    bool json = false;
    std::string rpc;
};

// `vote` and `vote-on` are two sub-commands with one record.
using GovernanceCommand =
    std::variant<GovernanceListCmd, GovernanceProposeCmd, GovernanceVoteCmd, GovernanceVoteCmd, EconomicPolicyCmd>;

VELKOR_DECLARE_GRAMMAR(GovernanceCommand);

// Runs one `governance` sub-command; failures are thrown as velkor::Error.
void run_governance(const GovernanceCommand& command);

// `governance vote` and `vote-on`.
void cast_governance_vote(const GovernanceVoteCmd& cmd);

}  // namespace velkor::cli::governance
