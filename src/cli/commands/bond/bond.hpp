#pragma once
// `bond`: AgentBond sureties posted, increased and withdrawn through
// node-signed transactions, and one agent's or one controller's bonds shown.
#include <string>
#include <variant>

#include "cli/grammar/grammar.hpp"
#include "cli/json.hpp"

namespace velkor::cli::bond {

struct BondPostCmd {
    std::string from;
    std::string agent_did;
    std::string controller_did;
    u128 amount = 0;  // wei
    std::string rpc;
};

struct BondIncreaseCmd {
    std::string from;
    std::string agent_did;
    u128 amount = 0;  // wei
    std::string rpc;
};

struct BondWithdrawCmd {
    std::string from;
    std::string agent_did;
    std::string rpc;
};

struct BondGetCmd {
    std::string agent_did;
    std::string rpc;
};

struct BondListCmd {
    std::string controller_did;
    std::string rpc;
};

using BondCommand = std::variant<BondPostCmd, BondIncreaseCmd, BondWithdrawCmd, BondGetCmd, BondListCmd>;

VELKOR_DECLARE_GRAMMAR(BondCommand);

// Runs one `bond` sub-command; failures are thrown as velkor::Error.
void run_bond(const BondCommand& command);

}  // namespace velkor::cli::bond
