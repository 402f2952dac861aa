#pragma once
// `node alias`: readable names for nodes, recorded on chain. Claim, bind and
// release are node-signed native transactions; resolve and list are plain
// queries.
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "cli/grammar/grammar.hpp"

namespace velkor::cli::node_alias {

struct AliasClaimCmd {
    std::string name;
    std::string from;
    std::optional<std::string> did;
    std::vector<std::string> expose;
    std::string rpc;
};

struct AliasBindCmd {
    std::string name;
    std::string from;
    std::string node_rpc;
    std::string rpc;
    std::vector<std::string> expose;
};

struct AliasReleaseCmd {
    std::string name;
    std::string from;
    std::string rpc;
};

struct AliasResolveCmd {
    std::string name;
    std::string rpc;
};

struct AliasListCmd {
    std::optional<std::string> owner;
    std::string rpc;
};

using NodeAliasCommand = std::variant<AliasClaimCmd, AliasBindCmd, AliasReleaseCmd, AliasResolveCmd, AliasListCmd>;

VELKOR_DECLARE_GRAMMAR(NodeAliasCommand);

void run_node_alias(const NodeAliasCommand& command);

// Also used by the setup wizard, which fills the record itself.
void claim_node_alias(const AliasClaimCmd& cmd);

// Trimmed, ASCII letters lower-cased, then validated as a node alias.
// Throws "invalid node alias `<name>`: <reason>".
std::string normalize_alias(std::string_view name);

}  // namespace velkor::cli::node_alias
