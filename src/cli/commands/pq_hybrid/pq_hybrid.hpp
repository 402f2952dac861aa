#pragma once
// `pq-hybrid`: the node's hybrid (Ed25519 + ML-DSA-65) signer status,
// transfers signed by the node with both legs, and the signature legs of a
// finalised transaction.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "cli/grammar/grammar.hpp"

namespace velkor::cli::pq_hybrid {

struct PqHybridInfoCmd {
    std::string rpc;
};

struct PqHybridSendCmd {
    std::string from;
    std::string to;
    std::string value;  // wei, passed to the node as typed
    std::optional<std::string> pq_public_key;
    std::optional<std::string> pq_signature;
    std::uint64_t gas_limit = 21000;
    std::uint64_t gas_price = 1000000000;
    std::string rpc;
};

struct PqHybridInspectCmd {
    std::string tx_hash;
    std::string rpc;
};

using PqHybridCommand = std::variant<PqHybridInfoCmd, PqHybridSendCmd, PqHybridInspectCmd>;

VELKOR_DECLARE_GRAMMAR(PqHybridCommand);

void run_pq_hybrid(const PqHybridCommand& command);

}  // namespace velkor::cli::pq_hybrid
