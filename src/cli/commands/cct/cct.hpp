#pragma once
// `cct`: the pools through which VLKR moves between chains as a Chainlink
// Cross-Chain Token: every registered pool, or the pool of one chain.
#include <string>
#include <variant>

#include "cli/grammar/grammar.hpp"

namespace velkor::cli::cct {

struct CctListPoolsCmd {
    std::string rpc;
};

struct CctGetPoolCmd {
    std::string chain;
    std::string rpc;
};

using CctCommand = std::variant<CctListPoolsCmd, CctGetPoolCmd>;

VELKOR_DECLARE_GRAMMAR(CctCommand);

// Runs one `cct` sub-command; failures are thrown as velkor::Error.
void run_cct(const CctCommand& command);

}  // namespace velkor::cli::cct
