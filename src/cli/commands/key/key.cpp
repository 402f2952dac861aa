// `key`: the caller's own API keys.
#include "cli/commands/key/key.hpp"

#include <string>
#include <vector>

#include "cli/frame.hpp"
#include "cli/output.hpp"
#include "cli/rpc.hpp"
#include "types/error.hpp"

namespace velkor::cli::key {

namespace {

// The cells must stay in the order of the headings that the list run passes to print_table. A
// member the reply lacks becomes a placeholder, so one incomplete key does not stop the listing.
std::vector<std::string> key_row(const ordered_json& k) {
    const auto label = json_member_text(k, "label");
    std::string networks = join_text_items(k, "canton_networks");
    // Three outcomes are kept apart: "yes", "no", and "?" when the reply gives no boolean, so an
    // unknown state is not shown as inactive.
    const auto active = json_member_bool(k, "active");
    const ordered_json* created = json_member(k, "created_at");
    const auto created_at = created ? json_as_i64(*created) : std::nullopt;
    return {
        json_member_text(k, "key_id").value_or("?"),
        label && !label->empty() ? *label : std::string(),
        join_text_items(k, "scopes"),
        json_member_text(k, "class").value_or("subject"),
        networks.empty() ? std::string("\u2014") : networks,
        json_member_text(k, "canton_user_id").value_or("\u2014 (no ledger access)"),
        active ? (*active ? "yes" : "no") : "?",
        created_at ? std::to_string(*created_at) : "?",
    };
}

void run(const KeyListMineCmd& cmd) {
    const ordered_json reply = frame::call({.rpc = cmd.rpc, .api_key = cmd.api_key},
                                           {.method = "velkor_listMyApiKeys",
                                            .header = "My API Keys",
                                            .spinner = "Loading keys..."});
    if (auto subject = json_member_text(reply, "subject")) print_field("Subject", *subject);
    const ordered_json* keys = json_member(reply, "keys");
    // A missing list, a member of another kind and an empty array all end here, as a normal result
    // and not as an error.
    if (!keys || !keys->is_array() || keys->empty()) {
        print_info("No API keys found for your subject.");
        return;
    }
    std::vector<std::vector<std::string>> rows;
    for (const auto& k : *keys) rows.push_back(key_row(k));
    print_table({"Key ID", "Label", "Scopes", "Class", "Canton Networks", "Canton User", "Active", "Created"}, rows);
}

void run(const KeyRevokeMineCmd& cmd) {
    const ordered_json reply = frame::call({.rpc = cmd.rpc, .api_key = cmd.api_key},
                                           {.method = "velkor_revokeMyApiKey",
                                            .params = frame::Params().add("key_id", cmd.key_id),
                                            .header = "Revoke My API Key",
                                            .spinner = "Revoking key..."});
    const auto revoked = json_member_bool(reply, "revoked");
    // Without the boolean the outcome is unknown, so the run fails instead of printing a guess. An
    // explicit false is no error: it prints "no".
    if (!revoked) throw Error("response missing `revoked` field");
    print_field("Key ID", cmd.key_id);
    print_field("Revoked", *revoked ? "yes" : "no");
}

}  // namespace

std::string join_text_items(const ordered_json& value, std::string_view member) {
    const ordered_json* items = json_member(value, member);
    std::string out;
    if (!items || !items->is_array()) return out;
    for (const auto& item : *items) {
        if (!item.is_string()) continue;
        // The comma depends on text already gathered, so skipped elements leave no gap: ["a", 1,
        // "b"] gives "a,b". An empty string in front adds nothing either: ["", "a"] gives "a".
        if (!out.empty()) out += ",";
        out += item.get_ref<const std::string&>();
    }
    return out;
}

void run_key(const KeyCommand& command) {
    // The alternative held by the variant picks the run overload at compile time.
    std::visit([](const auto& cmd) { run(cmd); }, command);
}

}  // namespace velkor::cli::key
