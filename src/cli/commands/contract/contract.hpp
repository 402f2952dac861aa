#pragma once
// `contract`: deployment through the node, and the node's ABI encoding of a
// function call and decoding of its return data. Every value goes to the
// node as typed; only the `--args` of `encode` is parsed, as JSON.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "cli/grammar/grammar.hpp"

namespace velkor::cli::contract {

struct ContractDeployCmd {
    std::string vm;
    std::string bytecode;
    std::string deployer;
    std::optional<std::string> args;
    std::uint64_t gas_limit = 3000000;
    std::string rpc;
};

struct ContractEncodeCmd {
    std::string function;
    std::string args;
    std::string rpc;
};

struct ContractDecodeCmd {
    std::string function;
    std::string data;
    std::string rpc;
};

using ContractCommand = std::variant<ContractDeployCmd, ContractEncodeCmd, ContractDecodeCmd>;

VELKOR_DECLARE_GRAMMAR(ContractCommand);

// Runs one `contract` sub-command; failures are thrown as velkor::Error.
void run_contract(const ContractCommand& command);

}  // namespace velkor::cli::contract
