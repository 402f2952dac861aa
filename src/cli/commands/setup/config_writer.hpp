#pragma once
// Merging the wizard's answers into the client configuration: only the
// fields the wizard owns change; wallet, identity and tokens stay.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/commands/setup/setup.hpp"
#include "types/roles.hpp"

namespace velkor::cli {
class ConfigSave;
}

namespace velkor::cli::setup {

// The network's public RPC service, where identity provisioning goes when
// no --rpc is given.
inline constexpr std::string_view kPublicRpcEndpoint = grammar::kPublicRpc;

// `rpc` when given (even empty), else the public RPC endpoint.
std::string rpc_or_public_endpoint(const std::optional<std::string>& rpc);

// The save of the wizard's record, reserved (reserve_config_save_in) before
// the wizard asks any node anything: config.json in the expanded --data-dir
// (or $VELKOR_DATA_DIR) when given, else in the data root. A folder that
// cannot hold it, or whose lock cannot be had, refuses here.
ConfigSave reserve_setup_config(const SetupCmd& cmd);

// Sets, in the record reserved by reserve_setup_config, display name,
// machine name, reachability, operator mode, roles and primary role, the
// offer modes when there are any, and the endpoint when none is stored; the
// rest of the record stays as it is then.
void write_setup_config(ConfigSave record, const SetupCmd& cmd, const std::string& display_name,
                        const std::string& machine_name, bool is_public, bool autonomous,
                        const types::NodeRoleSet& roles, const std::vector<std::string>& offer_modes);

}  // namespace velkor::cli::setup
