#pragma once
// `faucet`: ask a test network's faucet for VLKR.
#include "cli/commands/tree.hpp"

namespace velkor::cli {

// A failed request is this command's failure: it is thrown as
// "Faucet request failed: <reason>" and the program ends with status 1.
void run_faucet(const FaucetCmd& cmd);

}  // namespace velkor::cli
