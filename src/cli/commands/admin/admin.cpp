#include "cli/commands/admin/admin.hpp"

#include <string>
#include <variant>
#include <vector>

#include "cli/args.hpp"
#include "cli/commands/words.hpp"
#include "cli/frame.hpp"
#include "cli/json.hpp"
#include "cli/output.hpp"
#include "types/error.hpp"

namespace velkor::cli::admin {

namespace {
constexpr std::string_view kAdminTokenHelp = "Operator admin token (`X-Velkor-Admin-Token`)";
}  // namespace

VELKOR_ARGS(ApiKeyCreateCmd,
    opt<&Self::label>("label", "label").help("Free-form label for the key (shown in `list`)"),
    opt<&Self::subject>("subject", "subject")
        .help("Optional subject identifier \u2014 typically a Velkor DID. Used for audit / revocation lookup; not "
              "enforced by the node"),
    opt<&Self::scopes>("scopes", "scope").help("Scopes to grant. Repeat for multiple. Defaults to `canton`"),
    opt<&Self::class_>("class", "class").def("subject")
        .help("Key class. One of `subject` (default \u2014 subject can self-revoke), `operator_internal` "
              "(operator-only, admin-revokable), `operator_protected` (operator-only, NOT revokable via RPC \u2014 "
              "rotate by updating the operator secret + restart)"),
    flag<&Self::confirm_operator_protected>("confirm_operator_protected", "confirm-operator-protected")
        .help("Required when `--class operator_protected`. Confirms the caller understands the resulting key cannot "
              "be revoked via RPC"),
    opt<&Self::canton_networks>("canton_networks", "canton-network")
        .help("Canton network this key may reach \u2014 `devnet` or `mainnet`. Repeat for multiple. Fail-closed: a "
              "key naming no network reaches no Canton ledger, and every canton-scoped call through it is refused. "
              "The node refuses a network it does not serve. Canton user provisioning requires exactly one network"),
    opt<&Self::tier>("tier", "tier")
        .help("Service tier \u2014 `free` (default, read-only), `standard`, or `priority`. Governs the per-minute "
              "request budget and whether the key may call write methods"),
    opt<&Self::canton_user_id>("canton_user_id", "canton-user-id")
        .help("Optional Canton User Management Service user id this key acts as (e.g. `ostrala@clients`). Binds the "
              "key to a Canton user so the node forwards canton-scoped calls with that user's primary party as "
              "`actAs`. Canton's AuthService enforces per-user CanActAs rights. Canton write calls through a key "
              "without this binding are refused \u2014 the operator's own party is not reachable through a tenant "
              "key"),
    args::rpc<&Self::rpc>(),
    args::admin_token<&Self::admin_token>()
        .help("Operator admin token (`X-Velkor-Admin-Token`). Falls back to the `VELKOR_ADMIN_TOKEN` env var"))

VELKOR_ARGS(ApiKeyListCmd,
    args::rpc<&Self::rpc>(),
    args::admin_token<&Self::admin_token>().help("Operator admin token"))

VELKOR_ARGS(ApiKeyRevokeCmd,
    opt<&Self::key_id>("key_id", "key-id").help("Non-secret key id (8-byte hex prefix). Get this from `list`"),
    args::rpc<&Self::rpc>(),
    args::admin_token<&Self::admin_token>().help("Operator admin token"))

VELKOR_SUBCOMMANDS(ApiKeyCommand,
    {"create", "Mint a new API key for a developer"},
    {"list", "List every API key the node has issued (active + revoked)"},
    {"revoke", "Revoke an API key by its non-secret `key_id`"})

VELKOR_ARGS(ServiceKeyAddCmd,
    opt<&Self::key>("key", "key")
        .help("The key callers will present in `X-Velkor-Service-Key`. Only its SHA-256 digest is stored; the node "
              "never logs or persists this value, so keep your own copy"),
    args::rpc<&Self::rpc>(),
    args::admin_token<&Self::admin_token>().help(kAdminTokenHelp))

VELKOR_ARGS(ServiceKeyRevokeCmd,
    opt<&Self::key_digest>("key_digest", "key-digest")
        .help("The 64-character hex digest reported by `add` or printed when the key was configured. Not the key "
              "itself \u2014 the node does not hold that"),
    args::rpc<&Self::rpc>(),
    args::admin_token<&Self::admin_token>().help(kAdminTokenHelp))

VELKOR_ARGS(ServiceKeyStatusCmd,
    args::rpc<&Self::rpc>(),
    args::admin_token<&Self::admin_token>().help(kAdminTokenHelp))

VELKOR_SUBCOMMANDS(ServiceKeyCommand,
    {"add", "Accept a new service key (turns the gate on if it was off)"},
    {"revoke", "Revoke a service key by its digest"},
    {"status", "Show whether the gate is on and how many keys it accepts"})

VELKOR_SUBCOMMANDS(AdminCommand,
    {"api-key", "API key management (`X-Velkor-Admin-Token` required)"},
    {"service-key", "Node admission gate \u2014 who may reach this node's services at all"})

namespace {

frame::Endpoint endpoint(const auto& c) { return {.rpc = c.rpc, .admin_token = c.admin_token}; }

// The text elements of an array member, joined with ",".
std::string joined_texts(const ordered_json& object, std::string_view key) {
    std::string out;
    const ordered_json* list = json_member(object, key);
    if (list == nullptr || !list->is_array()) return out;
    for (const ordered_json& v : *list) {
        if (!v.is_string()) continue;
        if (!out.empty()) out += ",";
        out += v.get<std::string>();
    }
    return out;
}

std::string created_at(const ordered_json& object) {
    const ordered_json* v = json_member(object, "created_at");
    if (v == nullptr) return "?";
    if (auto i = json_as_i64(*v)) return std::to_string(*i);
    return "?";
}

std::string or_text(const ordered_json& object, std::string_view key, std::string_view fallback) {
    return json_member_text(object, key).value_or(std::string(fallback));
}

void run_one(const ApiKeyCreateCmd& c) {
    const std::vector<std::string> scopes = c.scopes.empty() ? std::vector<std::string>{"canton"} : c.scopes;
    frame::Params params;
    params.add("label", c.label).add_opt("subject", c.subject).add("scopes", scopes).add("class", c.class_);
    if (c.confirm_operator_protected) params.add("confirm_operator_protected", true);
    if (!c.canton_networks.empty()) params.add("canton_networks", c.canton_networks);
    params.add_opt("tier", c.tier).add_opt("canton_user_id", c.canton_user_id);
    const ordered_json r = frame::call(
        endpoint(c), {.method = "velkor_createApiKey", .params = params, .header = "Mint API Key", .spinner = "Minting key..."});
    const auto key = json_member_text(r, "key");
    if (!key) throw Error("response missing `key` field");
    std::string scopes_text;
    for (const auto& s : scopes) scopes_text += (scopes_text.empty() ? "" : ",") + s;
    const std::string networks = joined_texts(r, "canton_networks");
    print_field("Key ID", or_text(r, "key_id", "?"));
    print_field("Label", c.label);
    if (c.subject) print_field("Subject", *c.subject);
    print_field("Scopes", scopes_text);
    print_field("Class", c.class_);
    print_field("Tier", or_text(r, "tier", "free"));
    print_field("Canton Networks", networks.empty() ? "none (no Canton access)" : networks);
    frame::print_labelled(r, {{"canton_user_id", "Canton User"}});
    print_field("Created At", created_at(r));
    print_info("");
    print_info("API key (shown ONCE \u2014 save it now):");
    print_info(*key);
}

void run_one(const ApiKeyListCmd& c) {
    const ordered_json r = frame::call(
        endpoint(c), {.method = "velkor_listApiKeys", .header = "API Keys", .spinner = "Loading keys..."});
    const ordered_json* keys = json_member(r, "keys");
    if (keys == nullptr || !keys->is_array() || keys->empty()) {
        print_info("No API keys issued.");
        return;
    }
    std::vector<std::vector<std::string>> rows;
    for (const ordered_json& k : *keys) {
        const std::string networks = joined_texts(k, "canton_networks");
        const auto active = json_member_bool(k, "active");
        rows.push_back({or_text(k, "key_id", "?"), or_text(k, "label", ""), or_text(k, "subject", "-"),
                        joined_texts(k, "scopes"), or_text(k, "class", "subject"), or_text(k, "tier", "free"),
                        networks.empty() ? "-" : networks, or_text(k, "canton_user_id", "-"),
                        active ? (*active ? "yes" : "no") : "?", created_at(k)});
    }
    print_table({"Key ID", "Label", "Subject", "Scopes", "Class", "Tier", "Networks", "Canton User", "Active", "Created"},
                rows);
}

void run_one(const ApiKeyRevokeCmd& c) {
    const ordered_json r = frame::call(endpoint(c), {.method = "velkor_revokeApiKey",
                                                     .params = frame::Params().add("key_id", c.key_id),
                                                     .header = "Revoke API Key",
                                                     .spinner = "Revoking key..."});
    print_field("Key ID", c.key_id);
    print_field("Revoked", json_member_bool(r, "revoked").value_or(false) ? "yes" : "no");
}

void run_one(const ServiceKeyAddCmd& c) {
    const ordered_json r = frame::call(endpoint(c), {.method = "velkor_addServiceKey",
                                                     .params = frame::Params().add("key", c.key),
                                                     .header = "Add Service Key"});
    const auto digest = json_member_text(r, "key_digest");
    if (!digest) throw Error("node did not return a key digest");
    print_field("Key digest", *digest);
    print_field("Accepted keys", std::to_string(json_member_u64(r, "accepted_keys").value_or(0)));
    if (json_member_bool(r, "gate_newly_enabled").value_or(false))
        print_warning("This was the first key \u2014 the admission gate is now ON. Callers must send "
                      "X-Velkor-Service-Key on JSON-RPC, MCP, A2A and the web API. Consensus, P2P, /health and "
                      "/ready are unaffected.");
    print_info("Store the key now \u2014 the node kept only its digest.");
}

void run_one(const ServiceKeyRevokeCmd& c) {
    frame::call(endpoint(c), {.method = "velkor_revokeServiceKey",
                              .params = frame::Params().add("key_digest", c.key_digest),
                              .header = "Revoke Service Key"});
    print_success("Revoked " + c.key_digest);
    print_info("Revocation outlives a restart even if the digest is still listed in the node's config or "
               "VELKOR_SERVICE_KEYS.");
}

void run_one(const ServiceKeyStatusCmd& c) {
    const ordered_json r =
        frame::call(endpoint(c), {.method = "velkor_serviceKeyStatus", .header = "Service Key Status"});
    print_field("Gate", json_member_bool(r, "enabled").value_or(false) ? "ON" : "off (permissionless)");
    print_field("Accepted keys", std::to_string(json_member_u64(r, "accepted_keys").value_or(0)));
    print_field("Header", "X-Velkor-Service-Key");
    print_info("The gate never covers consensus or P2P; /health and /ready stay open.");
}

template <class... T>
void run_one(const std::variant<T...>& group) {
    std::visit([](const auto& c) { run_one(c); }, group);
}

}  // namespace

void run_admin(const AdminCommand& command) { run_one(command); }

VELKOR_COMMAND_WORD(AdminCommand, run_admin)

}  // namespace velkor::cli::admin
