#pragma once
// The interactive menu shown when the program starts without arguments on a
// terminal: a logo, whether a node answers, and common operations of the
// network in nine categories. Each action is a few prompts, at most one
// JSON-RPC call through the menu's one client, and a few printed lines.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/json.hpp"
#include "cli/rpc.hpp"

namespace velkor::cli::menu {

// Runs until "Exit"; throws velkor::Error when the main menu's prompt fails.
void run_interactive_menu();

// ---------------------------------------------------------------- for the categories

// One item of a category's sub-menu and what picking it does.
struct Action {
    std::string_view item;
    std::function<void(const RpcClient&)> run;
};

// Shows the sub-menu (the actions, then "<- Back"), runs the one chosen.
// A failed prompt or call is thrown for the main loop to show.
void run_category(const RpcClient& client, std::string_view title, const std::vector<Action>& actions);

// An item that only names the command to use instead.
Action hint(std::string_view item, std::string_view text);

// A text prompt that takes no empty answer; the answer as typed.
std::string ask(std::string_view label);

// One field line per element of `list`: the element's text `label_key` (else
// "?") and its text `value_key` (else empty). An empty list prints
// `empty_message` as an information line (nothing when it is empty).
void print_pairs(const ordered_json& list, std::string_view label_key, std::string_view value_key,
                 std::string_view empty_message = {});

// Pretty JSON of a whole answer and a line end.
void print_pretty(const ordered_json& value);

void menu_wallet(const RpcClient& client);
void menu_models(const RpcClient& client);
void menu_agents(const RpcClient& client);
void menu_bridge(const RpcClient& client);
void menu_identity(const RpcClient& client);
void menu_payments(const RpcClient& client);
void menu_security(const RpcClient& client);
void menu_developer(const RpcClient& client);
void menu_network(const RpcClient& client);

}  // namespace velkor::cli::menu
