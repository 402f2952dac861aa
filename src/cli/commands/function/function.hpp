#pragma once
// `function`: hosted `wasi:http` components. `deploy` publishes the
// component file as a blob on the node and then a deployment that names the
// blob by its hash, with the owner's DID and DID envelope, an optional
// capability grant, per-request limits, a price and placement hints. `get`,
// `list` and `remove` print the node's answers as pretty JSON. The node owns
// every rule about ids, versions, payment and placement.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "cli/grammar/grammar.hpp"

namespace velkor::cli::function {

struct FunctionDeployCmd {
    std::string name;
    std::string owner_did;
    std::string wasm;                          // the component file
    std::optional<std::string> capabilities;   // a JSON file with the capability grant
    std::optional<std::uint64_t> fuel_limit;
    std::optional<std::uint64_t> deadline_ms;
    std::optional<grammar::u128> price_per_request;
    std::optional<std::uint32_t> replicas;
    std::optional<std::string> region_hint;
    std::optional<grammar::u128> max_price_per_hour;
    std::string did_envelope;                  // hex, sent as typed
    std::string rpc;
};

struct FunctionGetCmd {
    std::string id;
    std::string rpc;
};

struct FunctionListCmd {
    std::optional<std::string> owner_did;
    std::string rpc;
};

struct FunctionRemoveCmd {
    std::string id;
    std::string owner_did;
    std::string did_envelope;
    std::string rpc;
};

using FunctionCommand = std::variant<FunctionDeployCmd, FunctionGetCmd, FunctionListCmd, FunctionRemoveCmd>;

VELKOR_DECLARE_GRAMMAR(FunctionCommand);

void run_function(const FunctionCommand& command);

// The two calls of `deploy`: the component as a blob, then the deployment.
void run_steps(const FunctionDeployCmd& command);

}  // namespace velkor::cli::function
