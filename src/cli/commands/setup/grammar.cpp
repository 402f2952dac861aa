// The command-line grammar of `setup`.
#include "cli/commands/setup/setup.hpp"
#include "cli/commands/words.hpp"

namespace velkor::cli::setup {

VELKOR_ARGS(SetupCmd,
    opt<&Self::path>("path", "path").value_name("PATH").possible_values("network,local,private")
        .help("Setup path: \"network\" (join the public Velkor network), \"local\" (create a local or sovereign "
              "network), or \"private\" (join an existing private network)"),
    opt<&Self::rpc>("rpc", "rpc").value_name("RPC").help("RPC endpoint override for identity provisioning"),
    opt<&Self::name>("name", "name").value_name("NAME").help("Display name for identity provisioning"),
    opt<&Self::mode>("mode", "mode").value_name("MODE").possible_values("consume,provide,validate")
        .help("Participation mode on the public network. A shorthand for `--roles`: `consume` selects no serving "
              "role, `provide` selects the AI provider role, `validate` selects the validator role. `--roles` wins "
              "when both are given, since it says strictly more"),
    opt<&Self::machine_name>("machine_name", "machine-name").value_name("MACHINE_NAME")
        .help("Machine name — a bare DNS label (3-63 chars, `[a-z0-9-]`). When this node is public it is reachable "
              "at `<machine-name>.<public suffix>`"),
    opt<&Self::visibility>("visibility", "visibility").value_name("VISIBILITY").possible_values("public,private")
        .help("Whether this node is reachable from the public internet under its machine name, or stays reachable "
              "only on the local network"),
    opt<&Self::operator_>("operator", "operator").value_name("OPERATOR").possible_values("self,autonomous")
        .help("Who operates this machine: `self` (a human holds the passkey) or `autonomous` (the machine answers "
              "for itself via an attestable hardware root). `autonomous` requires a usable TPM 2.0 or, on Apple "
              "hardware, a Secure Enclave"),
    opt<&Self::roles>("roles", "roles").value_name("ROLES")
        .help("Comma-separated roles this node serves, e.g. `validator,ai,storage,database,cloud`"),
    opt<&Self::access>("access", "access").value_name("ACCESS")
        .help("Comma-separated access models offered for provided resources: `on-demand`, `subscription`, "
              "`rental`"),
    opt<&Self::network_name>("network_name", "network-name").value_name("NETWORK_NAME")
        .help("Name for a new local or sovereign network"),
    opt<&Self::chain_id>("chain_id", "chain-id").value_name("CHAIN_ID")
        .help("Chain id for a new local or sovereign network. Defaults to a random five-digit id so it cannot "
              "collide with the public testnet (1337)"),
    opt<&Self::data_dir>("data_dir", "data-dir").value_name("DATA_DIR").path_bytes().env_var_shown("VELKOR_DATA_DIR")
        .help("Node data directory. Defaults depend on the chosen path. Also settable via `$VELKOR_DATA_DIR`, the "
              "same variable `velkor-node` itself reads, so a setup and the node it bootstraps agree on where state "
              "lives without repeating the flag"),
    opt<&Self::stake>("stake", "stake").value_name("STAKE").def("1000")
        .help("Genesis stake for the founding validator (whole VLKR units)"),
    opt<&Self::bootstrap>("bootstrap", "bootstrap").value_name("BOOTSTRAP")
        .help("Bootstrap peer multiaddr of an existing private network (e.g. "
              "/ip4/192.168.1.10/tcp/9000/p2p/12D3Koo...)"),
    opt<&Self::genesis>("genesis", "genesis").value_name("GENESIS").path_bytes()
        .help("Path to the genesis.toml of an existing private network"),
    flag<&Self::yes>("yes", "yes").help("Non-interactive: accept defaults, take everything else from flags"))

VELKOR_COMMAND_WORD(SetupCmd, run_setup)

}  // namespace velkor::cli::setup
