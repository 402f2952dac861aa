#pragma once
// `debridge`: the node's deBridge (DLN) adapter: token search, supported
// chains, operational instructions, and building a cross-chain order or a
// swap on one chain. The node's answer is printed as pretty JSON.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "cli/grammar/grammar.hpp"

namespace velkor::cli::debridge {

struct DebridgeSearchTokensCmd {
    std::string query;
    std::optional<std::uint64_t> chain_id;
    std::string rpc;
};

struct DebridgeChainsCmd {
    std::string rpc;
};

struct DebridgeInstructionsCmd {
    std::string rpc;
};

struct DebridgeCreateTxCmd {
    std::uint64_t src_chain = 0;
    std::uint64_t dst_chain = 0;
    std::string src_token;
    std::string dst_token;
    std::string amount;  // smallest units, as typed
    std::string recipient;
    std::optional<std::string> sender;
    std::string rpc;
};

struct DebridgeSwapCmd {
    std::uint64_t chain_id = 0;
    std::string token_in;
    std::string token_out;
    std::string amount;
    std::optional<std::string> sender;
    std::string rpc;
};

using DebridgeCommand = std::variant<DebridgeSearchTokensCmd, DebridgeChainsCmd, DebridgeInstructionsCmd,
                                     DebridgeCreateTxCmd, DebridgeSwapCmd>;

VELKOR_DECLARE_GRAMMAR(DebridgeCommand);

// Runs one `debridge` sub-command; failures are thrown as velkor::Error.
void run_debridge(const DebridgeCommand& command);

}  // namespace velkor::cli::debridge
