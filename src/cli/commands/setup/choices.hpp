#pragma once
// The wizard's three choices about a machine on the public network: the
// roles its node serves, its machine name, and how it offers what it
// provides. An option on the command line wins; otherwise the user is asked
// (interactive) or the question's default is taken silently.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/commands/setup/setup.hpp"
#include "types/roles.hpp"

namespace velkor::cli::setup {

types::NodeRoleSet choose_node_roles(const SetupCmd& cmd, bool interactive, const HardwareProfile& hardware);

std::string choose_machine_name(const SetupCmd& cmd, bool interactive);

// Offer-mode words ("on-demand", "subscription", "rental"), in order.
std::vector<std::string> choose_offer_modes(const SetupCmd& cmd, bool interactive);

// The machine-name suggestion from a host name: ASCII letters lower-cased,
// every other non-alphanumeric character made "-", hyphens stripped from
// both ends; "velkor-node" when that is no valid node alias.
std::string machine_name_suggestion(std::optional<std::string_view> host_name);

// The host name: /etc/hostname trimmed, else HOSTNAME trimmed.
std::optional<std::string> local_host_name();

}  // namespace velkor::cli::setup
