#pragma once
// `admin`: the node operator's keys. `api-key` mints, lists and revokes the
// API keys developers call with; `service-key` manages the admission gate
// (the keys a caller must present to reach the node's services at all).
// Every call carries the operator admin token when one is given.
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "cli/grammar/grammar.hpp"

namespace velkor::cli::admin {

struct ApiKeyCreateCmd {
    std::string label;
    std::optional<std::string> subject;
    std::vector<std::string> scopes;
    std::string class_;
    bool confirm_operator_protected = false;
    std::vector<std::string> canton_networks;
    std::optional<std::string> tier;
    std::optional<std::string> canton_user_id;
    std::string rpc;
    std::optional<std::string> admin_token;
};

struct ApiKeyListCmd {
    std::string rpc;
    std::optional<std::string> admin_token;
};

struct ApiKeyRevokeCmd {
    std::string key_id;
    std::string rpc;
    std::optional<std::string> admin_token;
};

using ApiKeyCommand = std::variant<ApiKeyCreateCmd, ApiKeyListCmd, ApiKeyRevokeCmd>;

struct ServiceKeyAddCmd {
    std::string key;
    std::string rpc;
    std::optional<std::string> admin_token;
};

struct ServiceKeyRevokeCmd {
    std::string key_digest;
    std::string rpc;
    std::optional<std::string> admin_token;
};

struct ServiceKeyStatusCmd {
    std::string rpc;
    std::optional<std::string> admin_token;
};

using ServiceKeyCommand = std::variant<ServiceKeyAddCmd, ServiceKeyRevokeCmd, ServiceKeyStatusCmd>;

using AdminCommand = std::variant<ApiKeyCommand, ServiceKeyCommand>;

VELKOR_DECLARE_GRAMMAR(ApiKeyCommand);
VELKOR_DECLARE_GRAMMAR(ServiceKeyCommand);
VELKOR_DECLARE_GRAMMAR(AdminCommand);

void run_admin(const AdminCommand& command);

}  // namespace velkor::cli::admin
