#pragma once
// `reputation`: a provider's reputation score.
#include <string>
#include <variant>

#include "cli/grammar/grammar.hpp"

namespace velkor::cli::reputation {

struct ReputationGetCmd {
    std::string provider;
    std::string rpc;
};

using ReputationCommand = std::variant<ReputationGetCmd>;

VELKOR_DECLARE_GRAMMAR(ReputationCommand);

// Runs the `reputation` sub-command; failures are thrown as velkor::Error.
void run_reputation(const ReputationCommand& command);

}  // namespace velkor::cli::reputation
