// `tool`: the grammar of its records and the run of each sub-command on the
// shared registry runs.
#include "cli/commands/registry/common.hpp"
#include "cli/commands/words.hpp"
#include "cli/frame.hpp"

namespace velkor::cli::tool {

VELKOR_ARGS(ListToolsCmd,
    opt<&Self::transport>("transport", "transport").possible_values("mcp,mcp-stdio,api,native")
        .help("Filter by transport (mcp, mcp-stdio, api, native)"),
    opt<&Self::category>("category", "category").help("Filter by category"),
    opt<&Self::status>("status", "status").help("Filter by status (active, inactive, available)"),
    opt<&Self::limit>("limit", "limit").def("20").help("Maximum number to show"),
    args::rpc<&Self::rpc>())

VELKOR_ARGS(RegisterToolCmd,
    opt<&Self::name>("name", "name").help("Tool name"),
    opt<&Self::description>("description", "description").help("Tool description"),
    opt<&Self::endpoint>("endpoint", "endpoint").help("MCP server endpoint URL (required for MCP tools)"),
    opt<&Self::transport>("transport", "transport").def("mcp").help("Tool type (default: \"mcp\")"),
    opt<&Self::capabilities>("capabilities", "capabilities").def("")
        .help("Comma-separated capabilities (e.g. \"web-search,code-execution,file-access\")"),
    opt<&Self::category>("category", "category").def("general")
        .help("Category (e.g. \"search\", \"code\", \"data\", \"automation\")"),
    opt<&Self::version>("version", "version").def("1.0.0").help("Version string (e.g. \"1.0.0\")"),
    opt<&Self::creator_did>("creator_did", "creator-did").help("Creator DID (optional, e.g. \"did:velkor:human:...\")"),
    args::rpc<&Self::rpc>())

VELKOR_ARGS(UseToolCmd,
    pos<&Self::tool_id>("tool_id").help("Tool ID to invoke"),
    opt<&Self::tool_name>("tool_name", "tool-name").help("MCP tool name to call on the server (e.g. \"web_search\")"),
    opt<&Self::params>("params", "params").def("{}").help("Input parameters as JSON (e.g. '{\"query\":\"hello\"}')"),
    args::rpc<&Self::rpc>())

VELKOR_ARGS(UpdateToolCmd,
    pos<&Self::tool_id>("tool_id").help("Tool ID to update"),
    opt<&Self::description>("description", "description").help("New description"),
    opt<&Self::version>("version", "version").help("New version"),
    opt<&Self::endpoint>("endpoint", "endpoint").help("New endpoint URL"),
    args::rpc<&Self::rpc>())

VELKOR_SUBCOMMANDS(ToolCommand,
    {"list", "List registered tools (MCP servers) on the network"},
    {"register", "Register a new tool (MCP server endpoint)"},
    {"search", "Search for tools by keyword"},
    {"use", "Invoke a tool via its MCP endpoint"},
    {"get", "Get details of a specific tool"},
    {"usage", "Get usage statistics for a tool"},
    {"update", "Update an existing tool"},
    {"prune", "Reconcile the tool registry \u2014 purge Inactive/Deprecated tools"})

namespace {

using registry::kTool;
using registry::Line;

void run(const ListToolsCmd& c) {
    static constexpr Line lines[] = {Line::Id,     Line::Name,     Line::Transport,   Line::Category,
                                     Line::Status, Line::Endpoint, Line::Description, Line::Capabilities};
    registry::run_list(kTool, c.rpc,
                       frame::Params()
                           .add("limit", c.limit)
                           .add_opt("transport", c.transport)
                           .add_opt("category", c.category)
                           .add_opt("status", c.status),
                       lines);
}

void run(const RegisterToolCmd& c) {
    // No capabilities at all is an empty list, not one empty name.
    const ordered_json caps =
        c.capabilities.empty() ? ordered_json::array() : registry::capability_list(c.capabilities);
    registry::run_register(kTool, c.rpc,
                           frame::Params()
                               .add("name", c.name)
                               .add("description", c.description)
                               .add("endpoint", c.endpoint)
                               .add("transport", c.transport)
                               .add("capabilities", caps)
                               .add("category", c.category)
                               .add("version", c.version)
                               .add_opt("creator_did", c.creator_did),
                           {{"Name", c.name},
                            {"Transport", c.transport},
                            {"Endpoint", c.endpoint},
                            {"Version", c.version},
                            {"Category", c.category}});
}

void run(const SearchToolsCmd& c) {
    static constexpr Line lines[] = {Line::Id,     Line::Name,     Line::Transport,
                                     Line::Status, Line::Endpoint, Line::Description};
    registry::run(c, lines);
}

void run(const UseToolCmd& c) {
    // Parameters that are not JSON stop the command: the tool is never
    // called with an empty object in their place.
    registry::run_use(kTool, c.rpc, c.tool_id, "--params", c.params, [&c](ordered_json params) {
        return frame::Params()
            .add("tool_id", c.tool_id)
            .add("params", std::move(params))
            .add_opt("tool_name", c.tool_name)
            .take();
    });
}

void run(const UpdateToolCmd& c) {
    registry::run_update(kTool, c.rpc,
                         frame::Params()
                             .add("tool_id", c.tool_id)
                             .add_opt("description", c.description)
                             .add_opt("version", c.version)
                             .add_opt("endpoint", c.endpoint));
}

using registry::run;

}  // namespace

void run_tool(const ToolCommand& command) {
    std::visit([](const auto& c) { run(c); }, command);
}

VELKOR_COMMAND_WORD(ToolCommand, run_tool)

}  // namespace velkor::cli::tool
