#pragma once
// `axelar`: the node's Axelar General Message Passing service: supported
// chains, `call_contract` dispatch, gas pre-payment and message lookup. Every
// value goes to the node as typed; the reply is printed as pretty JSON.
#include <optional>
#include <string>
#include <variant>

#include "cli/answer_lines.hpp"
#include "cli/grammar/grammar.hpp"

namespace velkor::cli::axelar {

using ListChainsCmd = RpcOnlyCmd<TitledMethod<"velkor_axelarListChains", "Axelar \u2014 List Chains">>;

struct CallContractCmd {
    std::string source_chain;
    std::string destination_chain;
    std::string destination_address;
    std::string payload_hex;
    std::optional<std::string> gas_token;
    std::optional<std::string> gas_amount;  // as typed, never a number
    std::string rpc;
};

struct PayGasCmd {
    std::string payload_hash;
    std::string source_chain;
    std::string destination_chain;
    std::string destination_address;
    std::string gas_token;
    std::string gas_amount;
    std::string rpc;
};

struct GetMessageCmd {
    std::string payload_hash;
    std::string rpc;
};

using AxelarCommand = std::variant<ListChainsCmd, CallContractCmd, PayGasCmd, GetMessageCmd>;

VELKOR_DECLARE_GRAMMAR(AxelarCommand);

void run_axelar(const AxelarCommand& command);

}  // namespace velkor::cli::axelar
