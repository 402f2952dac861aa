#pragma once
// `bridge`: quotes, routes and adapters of the node's bridge router, bridge
// transfers, deBridge orders with a post-fulfilment hook, transfer status and
// the authorisation of a cross-chain transfer. Every value goes to the node
// as typed; the node does the routing, fee and chain work.
#include <optional>
#include <string>
#include <variant>

#include "cli/grammar/grammar.hpp"

namespace velkor::cli::bridge {

struct BridgeQuoteCmd {
    std::string from_chain;
    std::string to_chain;
    std::string token;
    std::string amount;  // as typed, never converted
    std::optional<std::string> protocol;
    std::string rpc;
};

struct BridgeExecuteCmd {
    std::string from_chain;
    std::string to_chain;
    std::string token;
    std::string amount;
    std::string sender;
    std::string recipient;
    std::optional<std::string> protocol;
    std::string rpc;
};

struct BridgeStatusCmd {
    std::string transfer_id;
    std::optional<std::string> protocol;
    std::string rpc;
};

struct BridgeRoutesCmd {
    std::string from_chain;
    std::string to_chain;
    std::optional<std::string> token;
    std::string rpc;
};

struct BridgeAdaptersCmd {
    std::string rpc;
};

struct BridgeHookCmd {
    std::string from_chain;
    std::string to_chain;
    std::string token;
    std::string amount;
    std::string sender;
    std::string hook_target;
    std::string hook_calldata;
    bool hook_revert_on_fail = false;
    std::string rpc;
};

struct BridgeAuthorizeCrosschainCmd {
    std::string transfer_id;
    std::string authorizer;
    std::string rpc;
};

using BridgeCommand = std::variant<BridgeQuoteCmd, BridgeExecuteCmd, BridgeStatusCmd, BridgeRoutesCmd,
                                   BridgeAdaptersCmd, BridgeHookCmd, BridgeAuthorizeCrosschainCmd>;

VELKOR_DECLARE_GRAMMAR(BridgeCommand);

// Runs one `bridge` sub-command; failures are thrown as velkor::Error.
void run_bridge(const BridgeCommand& command);

}  // namespace velkor::cli::bridge
