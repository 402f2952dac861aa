// The command-line grammar of `key`.
#include "cli/commands/key/key.hpp"

#include "cli/args.hpp"
#include "cli/commands/words.hpp"

namespace velkor::cli::key {

// The sub-command list below names no struct, so its words follow the order of the alternatives of
// KeyCommand: `list-mine` for KeyListMineCmd, then `revoke-mine` for KeyRevokeMineCmd. Keep both
// orders in step when a command is added, and give the new struct its own run overload in key.cpp.
VELKOR_ARGS(KeyListMineCmd,
    args::rpc<&Self::rpc>(),
    opt<&Self::api_key>("api_key", "api-key").value_name("API_KEY").env_var("VELKOR_API_KEY")
        .help("Your own Velkor API key (`vlk_...`). Falls back to the `VELKOR_API_KEY` env var"))

VELKOR_ARGS(KeyRevokeMineCmd,
    opt<&Self::key_id>("key_id", "key-id").value_name("KEY_ID")
        .help("Non-secret key id (8-byte hex prefix). Get this from `list-mine`"),
    args::rpc<&Self::rpc>(),
    opt<&Self::api_key>("api_key", "api-key").value_name("API_KEY").env_var("VELKOR_API_KEY")
        .help("Your own Velkor API key (`vlk_...`). Falls back to the `VELKOR_API_KEY` env var"))

VELKOR_SUBCOMMANDS(KeyCommand,
    {"list-mine", "List every API key belonging to your subject (active + revoked)"},
    {"revoke-mine", "Revoke an API key belonging to your subject"})

VELKOR_COMMAND_WORD(KeyCommand, run_key)

}  // namespace velkor::cli::key
