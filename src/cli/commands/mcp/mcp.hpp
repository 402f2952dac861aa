#pragma once
// `mcp`: the operator's side of the node's MCP plug-in host: upstream
// credentials in the node's sealed vault (stored under a reference that tool
// registrations name, and forgotten), and the persistent stdio subprocesses
// kept for tools (evicted so the next invocation spawns them afresh). It
// always talks to the node on this machine; each sub-command is one call whose
// answer is printed as pretty JSON, and nothing else is printed.
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "cli/grammar/grammar.hpp"

namespace velkor::cli::mcp {

// The node on this machine, the only one `mcp` speaks to.
inline constexpr std::string_view kLocalNode = "http://127.0.0.1:8545";

struct StoreSecretCmd {
    std::string sealed_secret_ref;
    std::optional<std::string> plaintext;       // kept out of every output
    std::optional<std::string> plaintext_file;  // a file holding the credential
};

struct ForgetSecretCmd {
    std::string sealed_secret_ref;
};

struct EvictSubprocessCmd {
    std::string tool_id;
};

using McpCommand = std::variant<StoreSecretCmd, ForgetSecretCmd, EvictSubprocessCmd>;

VELKOR_DECLARE_GRAMMAR(McpCommand);

void run_mcp(const McpCommand& command);

}  // namespace velkor::cli::mcp
