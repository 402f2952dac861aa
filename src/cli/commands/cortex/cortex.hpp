#pragma once
// `cortex`: recurrent-depth reasoning workers (models served by an HTTP
// sidecar that the node talks to): registering one on a node, listing them,
// and one priced reasoning inference.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "cli/grammar/grammar.hpp"

namespace velkor::cli::cortex {

struct CortexRegisterCmd {
    std::string model_id;
    std::string sidecar_url;
    std::optional<std::string> bearer_token;  // handed to the node in the body only
    std::string arch;
    std::uint32_t max_loops = 0;
    std::uint32_t moe_experts = 0;
    std::uint32_t experts_per_token = 0;
    std::string attn_type;
    std::optional<std::string> worker_did;
    std::uint64_t timeout_secs = 0;
    std::string rpc;
};

struct CortexListCmd {
    std::string rpc;
    bool json = false;
};

struct CortexReasonCmd {
    std::string model_id;
    std::string input;
    std::string tier;
    std::uint32_t min_loops = 0;
    std::uint32_t max_loops = 0;
    grammar::u128 max_cost_wei = 0;
    std::string attestation;
    std::optional<std::string> requester;
    std::string rpc;
    bool json = false;
};

using CortexCommand = std::variant<CortexRegisterCmd, CortexListCmd, CortexReasonCmd>;

VELKOR_DECLARE_GRAMMAR(CortexCommand);

void run_cortex(const CortexCommand& command);

}  // namespace velkor::cli::cortex
