#pragma once
// `join`: the node provisions a MicroNode identity and a node-held wallet
// for this machine's user, and the client records them in config.json.
// With --provider the machine then becomes an inference provider: hardware
// probe and memory budget, balance and faucet, compute bond, registration,
// default pricing, a first served model and a TEE cross-check.
#include <optional>
#include <string>

#include "cli/config.hpp"
#include "cli/grammar/grammar.hpp"

namespace velkor::cli {
class RpcClient;
struct HardwareProfile;
}

namespace velkor::cli::join {

struct JoinCmd {
    std::optional<std::string> rpc;
    std::string name;
    std::string origin;
    std::string type;
    bool provider = false;
};

VELKOR_DECLARE_GRAMMAR(JoinCmd);

// Also run by the setup wizard with a record of its own making.
void run_join(const JoinCmd& cmd);

struct ProviderOutcome {
    ProviderPricing pricing;
    std::optional<std::string> model_id;
};

// The provider path of `join`.
ProviderOutcome provider_setup(const RpcClient& client, const std::string& did, const std::string& address,
                               const std::string& name);

// The model memory budget in GB and the concurrency it allows.
struct MemoryBudget {
    double gb = 0.0;
    unsigned max_concurrent = 2;
};
MemoryBudget memory_budget(const HardwareProfile& hardware);

}  // namespace velkor::cli::join
