#include "cli/commands/setup/config_writer.hpp"

#include <filesystem>

#include "cli/config.hpp"
#include "cli/shared.hpp"

namespace velkor::cli::setup {

std::string rpc_or_public_endpoint(const std::optional<std::string>& rpc) {
    return rpc ? *rpc : std::string(kPublicRpcEndpoint);
}

ConfigSave reserve_setup_config(const SetupCmd& cmd) {
    if (cmd.data_dir) return reserve_config_save_in(expand_tilde(*cmd.data_dir), kRoomForIdentity);
    return reserve_config_save(kRoomForIdentity);
}

void write_setup_config(ConfigSave record, const SetupCmd& cmd, const std::string& display_name,
                        const std::string& machine_name, bool is_public, bool autonomous,
                        const types::NodeRoleSet& roles, const std::vector<std::string>& offer_modes) {
    record.save([&](PersistedConfig& config) {
        config.display_name = display_name;
        config.machine_name = machine_name;
        config.public_ = is_public;
        config.operator_mode = autonomous ? "autonomous" : "self";
        config.roles = types::format_node_roles(roles);
        config.role = types::node_role_name(types::primary_node_role(roles));
        if (!offer_modes.empty()) {
            std::string joined;
            for (const auto& word : offer_modes) {
                if (!joined.empty()) joined += ',';
                joined += word;
            }
            config.access_models = joined;
        }
        if (!config.endpoint) config.endpoint = rpc_or_public_endpoint(cmd.rpc);
    });
}

}  // namespace velkor::cli::setup
