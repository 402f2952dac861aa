#pragma once
// `rpc`: list the methods a node serves, or call any method by name.
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "cli/grammar/grammar.hpp"

namespace velkor::cli {
class RpcClient;
}

namespace velkor::cli::rpc {

struct RpcMethodsCmd {
    std::string rpc;
    std::optional<std::string> namespace_;  // "namespace" on the command line
    std::optional<std::string> contains;
    bool namespaces = false;
};

struct RpcCallCmd {
    std::string method;
    std::string params;
    std::string rpc;
    std::optional<std::string> api_key;
    std::optional<std::string> admin_token;
};

using RpcCommand = std::variant<RpcMethodsCmd, RpcCallCmd>;

VELKOR_DECLARE_GRAMMAR(RpcMethodsCmd);
VELKOR_DECLARE_GRAMMAR(RpcCallCmd);
VELKOR_DECLARE_GRAMMAR(RpcCommand);

void run_rpc(const RpcCommand& command);

// A client for `url` carrying the key and token when given (empty texts
// count as not given).
RpcClient rpc_client_with_keys(std::string_view url, const std::optional<std::string>& api_key,
                               const std::optional<std::string>& admin_token);

}  // namespace velkor::cli::rpc
