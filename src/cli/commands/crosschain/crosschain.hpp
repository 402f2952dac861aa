#pragma once
// `crosschain`: the node's ERC-7802 cross-chain token interface: minting from
// a verified inbound bridge payload, burning for an outbound transfer, and
// the authorisation and limits of the bridges allowed to do either. Every
// value goes to the node as the typed text; an option not given goes as null.
#include <optional>
#include <string>
#include <variant>

#include "cli/grammar/grammar.hpp"

namespace velkor::cli::crosschain {

struct CrosschainMintCmd {
    std::string bridge;
    std::string adapter;
    std::string source_chain;
    std::string payload;
    std::optional<std::string> to;
    std::optional<std::string> amount;
    std::string rpc;
};

struct CrosschainBurnCmd {
    std::string bridge;
    std::string from;
    std::string amount;
    std::string destination;
    std::string rpc;
};

struct AuthorizeBridgeCmd {
    std::string bridge;
    std::string name;
    std::optional<std::string> max_mint_per_tx;
    std::optional<std::string> max_burn_per_tx;
    std::optional<std::string> daily_mint_limit;
    std::optional<std::string> daily_burn_limit;
    std::string rpc;
};

struct RevokeBridgeCmd {
    std::string bridge;
    std::string rpc;
};

struct ListBridgesCmd {
    std::string rpc;
};

struct UpdateLimitsCmd {
    std::string bridge;
    std::optional<std::string> max_mint_per_tx;
    std::optional<std::string> max_burn_per_tx;
    std::optional<std::string> daily_mint_limit;
    std::optional<std::string> daily_burn_limit;
    std::string rpc;
};

using CrosschainCommand = std::variant<CrosschainMintCmd, CrosschainBurnCmd, AuthorizeBridgeCmd, RevokeBridgeCmd,
                                       ListBridgesCmd, UpdateLimitsCmd>;

VELKOR_DECLARE_GRAMMAR(CrosschainCommand);

// Runs one `crosschain` sub-command; failures are thrown as velkor::Error.
void run_crosschain(const CrosschainCommand& command);

}  // namespace velkor::cli::crosschain
