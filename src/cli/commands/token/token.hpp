#pragma once
// `token`: the node's token registry (create, look up, list) and its
// cross-VM machinery (balances on every VM, wrapping VLKR, transfers between
// VMs, swaps, the dual-rail gas burn quota). Values go to the node as typed
// and come back as the node wrote them.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "cli/grammar/grammar.hpp"

namespace velkor::cli::token {

struct TokenCreateCmd {
    std::string name;
    std::string symbol;
    std::string creator;
    std::string supply;  // smallest units, as typed
    std::uint8_t decimals = 18;
    bool mintable = false;
    bool burnable = false;
    std::string rpc;
};

struct TokenInfoCmd {
    std::optional<std::string> symbol;
    std::optional<std::string> address;
    std::optional<std::string> id;
    std::string rpc;
};

struct TokenListCmd {
    std::optional<std::string> vm;
    std::uint32_t limit = 50;
    std::string rpc;
};

struct TokenBalanceCmd {
    std::string address;
    std::string token;
    std::string rpc;
};

struct TokenWrapCmd {
    std::string address;
    std::string amount;
    std::string vm;
    std::string rpc;
};

struct TokenTransferCmd {
    std::string token;
    std::string amount;
    std::string from_vm;
    std::string to_vm;
    std::string from;
    std::string to;
    std::string rpc;
};

struct TokenSwapCmd {
    std::string from_token;
    std::string to_token;
    std::string amount;
    std::string sender;
    std::string slippage;
    std::string rpc;
};

struct TokenBurnQuotaCmd {
    std::string rpc;
};

using TokenCommand = std::variant<TokenCreateCmd, TokenInfoCmd, TokenListCmd, TokenBalanceCmd, TokenWrapCmd,
                                  TokenTransferCmd, TokenSwapCmd, TokenBurnQuotaCmd>;

VELKOR_DECLARE_GRAMMAR(TokenCommand);

// Runs one `token` sub-command; failures are thrown as velkor::Error.
void run_token(const TokenCommand& command);

}  // namespace velkor::cli::token
