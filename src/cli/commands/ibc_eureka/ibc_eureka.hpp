#pragma once
// `ibc-eureka`: the commitment domain tag of the node's IBC-Eureka light client,
// as the node gives it.
#include <string>
#include <variant>

#include "cli/grammar/grammar.hpp"

namespace velkor::cli::ibc_eureka {

struct CommitmentTagCmd {
    std::string rpc;
};

using IbcEurekaCommand = std::variant<CommitmentTagCmd>;

VELKOR_DECLARE_GRAMMAR(IbcEurekaCommand);

void run_ibc_eureka(const IbcEurekaCommand& command);

}  // namespace velkor::cli::ibc_eureka
