#pragma once
// `skill` and `tool`: the clients of the node's skill registry and tool
// registry (tools being MCP servers and other endpoints that agents call).
// The two groups are one implementation: the same eight sub-commands (list,
// register, search, use, get, usage, update, prune), the same answers read
// the same way; what differs is held in a `Kind` (the nouns, the methods,
// the help texts) and in the records of list, register, use and update.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "cli/grammar/grammar.hpp"

namespace velkor::cli::registry {

// The words and texts of one registry.
struct Kind {
    std::string_view noun;         // "skill"
    std::string_view plural;       // "skills"
    std::string_view title;        // "Skill"
    std::string_view id_arg;       // "skill_id": argument id, params key
    std::string_view id_value;     // "SKILL_ID"
    std::string_view get_help;     // help of the id of `get`
    std::string_view usage_help;   // help of the id of `usage`
    std::string_view prune_help;   // help of --purge-after-secs
};

inline constexpr Kind kSkill{"skill", "skills", "Skill", "skill_id", "SKILL_ID", "Skill ID to look up", "Skill ID",
                             "Purge inactive/deprecated skills older than this many seconds (default: 30 days)"};
inline constexpr Kind kTool{"tool", "tools", "Tool", "tool_id", "TOOL_ID", "Tool ID to look up", "Tool ID",
                            "Purge inactive/deprecated tools older than this many seconds (default: 30 days)"};

// The records whose fields are the same in both registries.
template <const Kind& K>
struct SearchCmd {
    std::string query;
    std::uint32_t limit = 10;
    std::string rpc;
};

template <const Kind& K>
struct GetCmd {
    std::string id;
    std::string rpc;
};

template <const Kind& K>
struct UsageCmd {
    std::string id;
    std::string rpc;
};

template <const Kind& K>
struct PruneCmd {
    std::optional<std::uint64_t> purge_after_secs;
    std::string rpc;
    std::string format;
};


}  // namespace velkor::cli::registry

namespace velkor::cli::skill {

struct ListSkillsCmd {
    std::optional<std::string> category;
    std::optional<std::string> capability;
    bool bundled_only = false;
    bool all = false;
    std::uint32_t limit = 20;
    std::string rpc;
};

struct RegisterSkillCmd {
    std::string name;
    std::string description;
    std::string capabilities;  // one comma-separated text
    std::string category;
    std::string version;
    std::string creator_did;
    std::optional<std::string> endpoint;
    std::optional<std::string> price_per_call;
    std::optional<std::string> creator_wallet;
    std::optional<std::string> bundle_uri;  // the three bundle options come together
    std::optional<std::string> bundle_sha256;
    std::optional<std::uint64_t> bundle_size;
    std::string rpc;
};

using SearchSkillsCmd = registry::SearchCmd<registry::kSkill>;

struct UseSkillCmd {
    std::string skill_id;
    std::string input;  // JSON text
    std::optional<std::string> expected_version;
    std::optional<std::string> expected_sha256;
    std::string rpc;
};

using GetSkillCmd = registry::GetCmd<registry::kSkill>;
using SkillUsageCmd = registry::UsageCmd<registry::kSkill>;

struct UpdateSkillCmd {
    std::string skill_id;
    std::optional<std::string> description;
    std::optional<std::string> version;
    std::optional<std::string> endpoint;
    std::optional<std::string> category;
    std::optional<std::string> status;
    std::optional<std::string> bundle_uri;
    std::optional<std::string> bundle_sha256;
    std::optional<std::uint64_t> bundle_size;
    std::string rpc;
};

using PruneSkillsCmd = registry::PruneCmd<registry::kSkill>;

using SkillCommand = std::variant<ListSkillsCmd, RegisterSkillCmd, SearchSkillsCmd, UseSkillCmd, GetSkillCmd,
                                  SkillUsageCmd, UpdateSkillCmd, PruneSkillsCmd>;

VELKOR_DECLARE_GRAMMAR(SkillCommand);

void run_skill(const SkillCommand& command);

}  // namespace velkor::cli::skill

namespace velkor::cli::tool {

struct ListToolsCmd {
    std::optional<std::string> transport;  // mcp, mcp-stdio, api or native
    std::optional<std::string> category;
    std::optional<std::string> status;
    std::uint32_t limit = 20;
    std::string rpc;
};

struct RegisterToolCmd {
    std::string name;
    std::string description;
    std::string endpoint;
    std::string transport;
    std::string capabilities;  // one comma-separated text
    std::string category;
    std::string version;
    std::optional<std::string> creator_did;
    std::string rpc;
};

using SearchToolsCmd = registry::SearchCmd<registry::kTool>;

struct UseToolCmd {
    std::string tool_id;
    std::optional<std::string> tool_name;
    std::string params;  // JSON text
    std::string rpc;
};

using GetToolCmd = registry::GetCmd<registry::kTool>;
using ToolUsageCmd = registry::UsageCmd<registry::kTool>;

struct UpdateToolCmd {
    std::string tool_id;
    std::optional<std::string> description;
    std::optional<std::string> version;
    std::optional<std::string> endpoint;
    std::string rpc;
};

using PruneToolsCmd = registry::PruneCmd<registry::kTool>;

using ToolCommand = std::variant<ListToolsCmd, RegisterToolCmd, SearchToolsCmd, UseToolCmd, GetToolCmd, ToolUsageCmd,
                                 UpdateToolCmd, PruneToolsCmd>;

VELKOR_DECLARE_GRAMMAR(ToolCommand);

void run_tool(const ToolCommand& command);

}  // namespace velkor::cli::tool
