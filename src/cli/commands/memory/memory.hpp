#pragma once
// `memory`: the memory tier the node keeps for each agent, addressed by the
// agent's DID. Grant a text memory (the node indexes it for vector and text
// search), recall the memories matching a query, archive one record to the
// data-availability backend, list an agent's records newest first.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "cli/grammar/grammar.hpp"

namespace velkor::cli::memory {

struct MemoryGrantCmd {
    std::string agent_did;
    std::string text;
    std::string kind;
    std::string source;
    std::optional<std::string> metadata;  // JSON text; absent: {}
    std::string rpc;
};

struct MemoryRecallCmd {
    std::string agent_did;
    std::string query;
    std::uint32_t k = 10;
    std::string mode;
    std::string rpc;
};

struct MemoryArchiveCmd {
    std::string record_id;
    std::string agent_did;
    std::string rpc;
};

struct MemoryListCmd {
    std::string agent_did;
    std::uint32_t limit = 50;
    std::string rpc;
};

using MemoryCommand = std::variant<MemoryGrantCmd, MemoryRecallCmd, MemoryArchiveCmd, MemoryListCmd>;

VELKOR_DECLARE_GRAMMAR(MemoryCommand);

void run_memory(const MemoryCommand& command);

}  // namespace velkor::cli::memory
