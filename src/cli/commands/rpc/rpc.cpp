#include "cli/commands/rpc/rpc.hpp"

#include "cli/args.hpp"
#include "cli/commands/words.hpp"
#include "cli/frame.hpp"
#include "cli/json.hpp"
#include "cli/output.hpp"
#include "cli/rpc.hpp"
#include "types/error.hpp"

namespace velkor::cli::rpc {

VELKOR_ARGS(RpcMethodsCmd,
    args::rpc<&Self::rpc>(),
    opt<&Self::namespace_>("namespace", "namespace").value_name("NAMESPACE")
        .help("Restrict to one namespace (`eth`, `canton`, …)"),
    opt<&Self::contains>("contains", "contains").value_name("CONTAINS")
        .help("Case-insensitive substring of the method name"),
    flag<&Self::namespaces>("namespaces", "namespaces").help("List the namespaces rather than the methods"))

VELKOR_ARGS(RpcCallCmd,
    pos<&Self::method>("method").value_name("METHOD").req().help("Method name, e.g. `velkor_previewServe`"),
    opt<&Self::params>("params", "params").value_name("PARAMS").def("{}")
        .help("Parameters as a JSON object. Defaults to `{}`"),
    args::rpc<&Self::rpc>(),
    opt<&Self::api_key>("api_key", "api-key").value_name("API_KEY")
        .help("API key, for scope-gated methods. Falls back to `VELKOR_API_KEY`"),
    opt<&Self::admin_token>("admin_token", "admin-token").value_name("ADMIN_TOKEN")
        .help("Operator admin token, for admin-gated methods. Falls back to `VELKOR_ADMIN_TOKEN`"))

VELKOR_SUBCOMMANDS(RpcCommand,
    {"methods", "List the methods this node serves, with how each is gated"},
    {"call", "Call any method by name"})

namespace {

void run(const RpcMethodsCmd& cmd) {
    const ordered_json result = frame::call(
        cmd.rpc, {.method = "velkor_listRpcMethods",
                  .params = frame::Params().add_opt("namespace", cmd.namespace_).add_opt("contains", cmd.contains),
                  .errors = frame::Errors::Context,
                  .context = "listing methods"});

    if (cmd.namespaces) {
        print_header("Namespaces");
        std::string out = "\n";
        if (const ordered_json* list = json_member(result, "namespaces"); list && list->is_array())
            for (const auto& ns : *list) out += "  " + (ns.is_string() ? ns.get<std::string>() : "") + "\n";
        write_stdout(out);
        return;
    }

    static const ordered_json none = ordered_json::array();
    const ordered_json* methods = json_member(result, "methods");
    const ordered_json& entries = methods && methods->is_array() ? *methods : none;
    print_header("RPC Methods");
    write_stdout("\n");
    const std::uint64_t total = json_member_u64(result, "total").value_or(0);
    print_field("Matched", std::to_string(entries.size()) + " of " + std::to_string(total) + " served");
    std::string out = "\n";
    for (const auto& entry : entries) {
        const bool admin = json_member_text(entry, "gate") == "admin";
        out += "  [";
        out += admin ? "admin" : "open ";
        out += "] ";
        out += json_member_text(entry, "method").value_or("?");
        if (auto scope = json_member_text(entry, "scope")) out += "  scope:" + *scope;
        out += "\n";
    }
    write_stdout(out);
    if (entries.empty()) print_info("No methods matched. Try a broader --contains, or --namespaces.");
}

void run(const RpcCallCmd& cmd) {
    ordered_json params;
    try {
        params = parse_json(cmd.params);
    } catch (const JsonError& e) {
        throw Error("--params is not valid JSON: " + cmd.params, {e.message()});
    }
    const RpcClient client = rpc_client_with_keys(cmd.rpc, cmd.api_key, cmd.admin_token);
    frame::print_json(frame::send(client, cmd.method, std::move(params), frame::Errors::CallingMethod));
}

}  // namespace

RpcClient rpc_client_with_keys(std::string_view url, const std::optional<std::string>& api_key,
                               const std::optional<std::string>& admin_token) {
    return frame::client({.rpc = url, .api_key = api_key, .admin_token = admin_token});
}

void run_rpc(const RpcCommand& command) {
    std::visit([](const auto& cmd) { run(cmd); }, command);
}

VELKOR_COMMAND_WORD(RpcCommand, run_rpc)

}  // namespace velkor::cli::rpc
