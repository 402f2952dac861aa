// The wizard's flow: intro, hardware, the path menu, and the local and
// private network paths.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <limits>
#include <random>
#include <system_error>

#include "cli/commands/setup/presentation.hpp"
#include "cli/commands/setup/provision.hpp"
#include "cli/commands/setup/setup.hpp"
#include "cli/config.hpp"
#include "cli/hardware_probe.hpp"
#include "cli/output.hpp"
#include "cli/shared.hpp"
#include "keygen/validator.hpp"
#include "types/encoding.hpp"
#include "types/error.hpp"
#include "types/paths.hpp"
#include "types/utf8.hpp"
#include "types/file_write.hpp"

namespace velkor::cli::setup {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLocalEndpoint = "http://127.0.0.1:8545";
constexpr std::string_view kSetupComplete = "Setup complete — configuration saved";
constexpr std::string_view kFaucetAddress = "0000000000000000000000000000000000000000000000000000000000ffffff";

std::string shown(const fs::path& p) { return types::path_display_text(p); }

// The metadata of `path` can be read (links followed).
bool metadata_readable(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

std::uint64_t draw_chain_id() {
    std::random_device os_random;
    std::seed_seq seed{os_random(), os_random(), os_random(), os_random()};
    std::mt19937_64 gen(seed);
    return std::uniform_int_distribution<std::uint64_t>(10000, 99999)(gen);
}

// Creates the genesis file with `text`, whole or not at all: it is written
// to a temporary file beside it and put in place by a rename that does not
// replace, so a write that fails (a full disk, the file-size limit) leaves
// no part of a genesis that a later run would keep. False, writing nothing,
// when something took the name meanwhile.
bool write_new_file(const fs::path& path, std::string_view text) {
    return with_context("write " + shown(path), [&] { return types::create_user_file(path, text, 0644); });
}

// A path the service unit and the printed commands can use from any working
// directory (systemd runs the unit from /). An empty path stays empty.
fs::path absolute_path(const fs::path& p) { return p.empty() ? p : fs::absolute(p); }

void record_local_node(std::string_view role) {
    update_cli_config([&](PersistedConfig& config) {
        config.endpoint = std::string(kLocalEndpoint);
        config.role = std::string(role);
    });
}

void print_service_notes(const fs::path& unit) {
    print_step_note("Optional: run the node as a service.");
    print_step_note("A unit file was written to " + shown(unit));
}

void run_local_path(const SetupCmd& cmd, bool interactive) {
    print_step("Local network setup");
    const std::string name = cmd.network_name ? *cmd.network_name : prompt_input(interactive, "Network name", "local");
    const fs::path network_dir = types::network_dir(name);
    // Absolute, because the service unit runs from / and the printed
    // commands may be run from anywhere.
    const fs::path data_dir = absolute_path(cmd.data_dir ? expand_tilde(*cmd.data_dir) : network_dir / "data");

    std::uint64_t chain_id = 0;
    if (cmd.chain_id) {
        chain_id = *cmd.chain_id;
    } else {
        const std::uint64_t drawn = draw_chain_id();
        chain_id = interactive ? parse_chain_id(prompt_input(true, "Chain id", std::to_string(drawn))) : drawn;
    }

    const keygen::ValidatorKeys keys = ensure_validator_keys(data_dir);
    const keygen::ValidatorPublicKeys public_keys = keygen::validator_public_keys(keys);
    const std::string peer_id = local_peer_id(data_dir);
    const std::string lan = detect_lan_address().value_or("127.0.0.1");

    std::error_code ec;
    types::create_private_directories(network_dir, ec);
    if (ec) throw Error("create " + shown(network_dir) + ": " + ec.message());

    const fs::path genesis_path = absolute_path(network_dir / "genesis.toml");
    const auto keep_genesis = [&] {
        print_step_warning("Genesis already exists at " + shown(genesis_path) + " — keeping it");
    };
    if (metadata_readable(genesis_path.string())) {
        keep_genesis();
    } else if (write_new_file(genesis_path, genesis_toml({chain_id, peer_id,
                                                          keygen::genesis_validator_entry(public_keys, cmd.stake),
                                                          types::hex_encode(public_keys.public_key)}))) {
        print_step_done("Genesis written to " + shown(genesis_path));
    } else if (metadata_readable(genesis_path.string())) {
        keep_genesis();  // made by another run meanwhile
    } else {
        // A symlink that leads nowhere holds the name: nothing is made
        // through it.
        throw Error("write " + shown(genesis_path), {os_error_text(EEXIST)});
    }

    const fs::path unit = install_node_service(data_dir, genesis_path.string(), std::nullopt, "validator,ai");

    print_bar();
    print_step_field("Network", name);
    print_step_field("Chain id", std::to_string(chain_id));
    print_step_field("Data directory", shown(data_dir));
    print_step_field("Peer id", peer_id);
    print_step_field("LAN address", lan);

    print_step("Start your network");
    print_step_note("On this machine (founding validator):");
    print_command_block({"velkor-node --roles validator,ai --data-dir " + shown(data_dir) + " --genesis " +
                         shown(genesis_path)});
    print_step_note("To add a peer, copy the genesis file to it:");
    print_command_block({"scp " + shown(genesis_path) + " <peer>:~/.velkor/networks/" + name + "/genesis.toml"});
    print_step_note("Then on the peer:");
    print_command_block({
        "velkor-node --roles ai \\",
        "  --genesis ~/.velkor/networks/" + name + "/genesis.toml \\",
        "  --data-dir ~/.velkor/networks/" + name + "/data \\",
        "  --boot-nodes /ip4/" + lan + "/tcp/9000/p2p/" + peer_id,
    });
    print_service_notes(unit);

    record_local_node("validator");
    print_setup_outro(kSetupComplete);
}

void run_private_path(const SetupCmd& cmd, bool interactive) {
    print_step("Private network join");

    std::string genesis;
    if (cmd.genesis) {
        genesis = *cmd.genesis;
    } else if (!interactive) {
        throw Error("--genesis is required in non-interactive mode (path to the network's genesis.toml)");
    } else {
        genesis = prompt_input(true, "Path to the network's genesis.toml", std::nullopt);
    }
    genesis = absolute_path(genesis).string();
    if (!metadata_readable(genesis)) {
        print_step_warning(genesis +
                           " does not exist yet — copy it from the network operator before starting the node");
    }

    std::string bootstrap;
    if (cmd.bootstrap) {
        bootstrap = *cmd.bootstrap;
    } else if (interactive) {
        bootstrap = prompt_input(true, "Bootstrap peer multiaddr (from the network operator)", std::nullopt);
    } else {
        throw Error("--bootstrap is required in non-interactive mode (multiaddr of an existing peer)");
    }
    if (types::trim(bootstrap).empty())
        throw Error("a bootstrap peer multiaddr is required to join a private network");

    const fs::path data_dir = absolute_path(
        cmd.data_dir ? expand_tilde(*cmd.data_dir)
                     : expand_tilde_owned(prompt_input(interactive, "Node data directory",
                                                       shown(types::instance_dir("default")))));

    const std::size_t role = prompt_select(
        interactive, "Role on this network",
        {"Provide models and compute (ai)",
         "Validator (requires the operator to include your keys in genesis or admit your stake)"},
        0);
    const bool validator = role == 1;
    const std::string roles = validator ? "validator,ai" : "ai";
    if (validator) {
        const keygen::ValidatorKeys keys = ensure_validator_keys(data_dir);
        const keygen::ValidatorPublicKeys public_keys = keygen::validator_public_keys(keys);
        print_bar();
        print_step_note("Send this stanza to the network operator for inclusion in genesis:");
        write_stdout("\n" + keygen::genesis_validator_entry(public_keys, cmd.stake) + "\n");
    }

    const fs::path unit = install_node_service(data_dir, genesis, bootstrap, roles);

    print_step("Start your node");
    print_command_block({
        "velkor-node --roles " + roles + " \\",
        "  --data-dir " + shown(data_dir) + " \\",
        "  --genesis " + genesis + " \\",
        "  --boot-nodes " + bootstrap,
    });
    print_service_notes(unit);

    record_local_node(validator ? "validator" : "provider");
    print_setup_outro(kSetupComplete);
}

}  // namespace

std::uint64_t parse_chain_id(std::string_view answer) {
    const auto parsed = types::parse_unsigned(types::trim(answer), 10, UINT64_MAX);
    if (!parsed) throw Error("invalid chain id: " + std::string(parsed.reason()));
    return static_cast<std::uint64_t>(parsed.value);
}

std::string genesis_toml(const GenesisInput& in) {
    std::string t;
    t += "version = 1\n";
    t += "chain_id = " + std::to_string(in.chain_id) + "\n";
    t += "timestamp = 0\n";
    t += "\n";
    t += "# founding validator (peer_id=" + in.peer_id + ")\n";
    t += in.validator_entry;
    t += "\n";
    t += "[[accounts]]\n";
    t += "address = \"" + in.account_address + "\"\n";
    t += "balance = 1000000\n";
    t += "\n";
    t += "[faucet]\n";
    t += "address = \"" + std::string(kFaucetAddress) + "\"\n";
    t += "amount_per_request = 2000\n";
    t += "cooldown_seconds = 86400\n";
    t += "enabled = true\n";
    return t;
}


void run_setup(const SetupCmd& cmd) {
    // The node reads the genesis stake as a TOML integer (signed 64-bit):
    // a larger stake would give a genesis no node can read.
    if (cmd.stake > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        throw Error("--stake " + std::to_string(cmd.stake) + " is larger than a genesis can hold (at most " +
                    std::to_string(std::numeric_limits<std::int64_t>::max()) + ")");
    print_setup_intro();
    const bool interactive = !cmd.yes && ::isatty(STDIN_FILENO) == 1;

    HardwareProfile hardware;
    {
        auto spinner = new_spinner("Detecting hardware...");
        hardware = detect_hardware();
        spinner->finish_and_clear();
    }
    print_step("Hardware");
    print_hardware_summary(hardware);
    print_bar();

    std::string path;
    if (cmd.path) {
        path = *cmd.path;
    } else {
        static const char* const kPaths[] = {"network", "local", "private"};
        const std::size_t choice = prompt_select(interactive, "What would you like to set up?",
                                                 {"Join the Velkor network (consume, provide, or validate)",
                                                  "Create a local or sovereign network",
                                                  "Join an existing private network"},
                                                 0);
        path = kPaths[choice < 3 ? choice : 0];
    }

    if (path == "local") run_local_path(cmd, interactive);
    else if (path == "private") run_private_path(cmd, interactive);
    else setup_network_path(cmd, interactive, hardware);
}

}  // namespace velkor::cli::setup
