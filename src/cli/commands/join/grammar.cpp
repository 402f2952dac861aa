// The command-line grammar of `join`.
#include "cli/commands/join/join.hpp"
#include "cli/commands/words.hpp"

namespace velkor::cli::join {

VELKOR_ARGS(JoinCmd,
    opt<&Self::rpc>("rpc", "rpc").value_name("RPC")
        .help("RPC endpoint. Defaults to https://rpc.velkor.network, or to the local node (http://127.0.0.1:8545) "
              "when --provider is set"),
    opt<&Self::name>("name", "name").value_name("NAME").def("Velkor User").help("Display name"),
    opt<&Self::origin>("origin", "origin").value_name("ORIGIN").def("cli")
        .help("Origin hint (e.g. \"cli\", \"sdk\", \"app\", \"mcp\", \"a2a\")"),
    opt<&Self::type>("type", "type").value_name("TYPE").def("human").help("Participant type: human, agent, or bot"),
    flag<&Self::provider>("provider", "provider")
        .help("Also become an inference provider: detect hardware, post the compute bond, register, set default "
              "pricing, and pull + serve the largest catalog model that fits this machine. Requires a running "
              "local velkor-node (or --rpc pointing at your node)"))

VELKOR_COMMAND_WORD(JoinCmd, run_join)

}  // namespace velkor::cli::join
