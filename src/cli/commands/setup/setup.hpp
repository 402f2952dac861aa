#pragma once
// `setup`: the guided wizard that prepares this machine for the network. It
// joins the public network, creates a local (sovereign) network with this
// machine as its founding validator, or joins an existing private network.
// Every question it asks can be answered in advance by an option; with
// --yes, or when standard input is no terminal, it asks nothing and takes
// each question's default.
#include <cstdint>
#include <optional>
#include <string>

#include "cli/grammar/grammar.hpp"

namespace velkor::cli {
struct HardwareProfile;
}

namespace velkor::cli::setup {

struct SetupCmd {
    std::optional<std::string> path;  // "network", "local" or "private"
    std::optional<std::string> rpc;
    std::optional<std::string> name;
    std::optional<std::string> mode;  // "consume", "provide" or "validate"
    std::optional<std::string> machine_name;
    std::optional<std::string> visibility;  // "public" or "private"
    std::optional<std::string> operator_;   // "self" or "autonomous" (--operator)
    std::optional<std::string> roles;
    std::optional<std::string> access;
    std::optional<std::string> network_name;
    std::optional<std::uint64_t> chain_id;
    std::optional<std::string> data_dir;  // --data-dir, else VELKOR_DATA_DIR
    std::uint64_t stake = 1000;
    std::optional<std::string> bootstrap;
    std::optional<std::string> genesis;
    bool yes = false;
};

VELKOR_DECLARE_GRAMMAR(SetupCmd);

// Runs the wizard from its title box to its closing line.
void run_setup(const SetupCmd& cmd);

// The "join the public network" path.
void setup_network_path(const SetupCmd& cmd, bool interactive, const HardwareProfile& hardware);

// The chain-id answer: trimmed, one leading "+" allowed, an unsigned 64-bit
// decimal. Throws "invalid chain id: " with the reason.
std::uint64_t parse_chain_id(std::string_view answer);

// The local network's genesis.toml text.
struct GenesisInput {
    std::uint64_t chain_id = 0;
    std::string peer_id;
    std::string validator_entry;  // the "[[validators]]" stanza, five lines
    std::string account_address;  // 64 lower-case hex digits
};
std::string genesis_toml(const GenesisInput& in);

}  // namespace velkor::cli::setup
