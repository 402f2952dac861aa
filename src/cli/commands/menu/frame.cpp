// The menu's frame: logo, node probe, main loop, and the shape every
// category shares.
#include <fmt/format.h>

#include "cli/commands/menu/menu.hpp"
#include "cli/config.hpp"
#include "cli/frame.hpp"
#include "cli/output.hpp"
#include "cli/prompt.hpp"
#include "cli/readers.hpp"

namespace velkor::cli::menu {

namespace {

// Runs the interactive menu session from logo to goodbye. One client is built from the configured
// endpoint, probed once for the connection line, and then handed to whichever category the user
// picks. The main loop maps a chosen index to a row of the category table; the category hands its
// own actions to run_category, which runs at most one and returns here. Errors from a category
// travel up as exceptions and are printed by the loop. The address below is used when the
// configuration names no endpoint.
constexpr std::string_view kDefaultRpc = "http://127.0.0.1:8545";

// Rows are printed in array order, so a row's position is its height in the picture. The glyphs
// take several bytes each in UTF-8, so size() of a row is not its width on screen.
constexpr std::string_view kLogo[] = {
    "██╗   ██╗███████╗██╗     ██╗  ██╗ ██████╗ ██████╗ ",
    "██║   ██║██╔════╝██║     ██║ ██╔╝██╔═══██╗██╔══██╗",
    "██║   ██║█████╗  ██║     █████╔╝ ██║   ██║██████╔╝",
    "╚██╗ ██╔╝██╔══╝  ██║     ██╔═██╗ ██║   ██║██╔══██╗",
    " ╚████╔╝ ███████╗███████╗██║  ██╗╚██████╔╝██║  ██║",
    "  ╚═══╝  ╚══════╝╚══════╝╚═╝  ╚═╝ ╚═════╝ ╚═╝  ╚═╝",
};

// A plain function pointer lets the table below be constexpr. Action in menu.hpp needs
// std::function instead, because its callbacks may capture values.
struct Category {
    std::string_view item;
    void (*run)(const RpcClient&);
};

// The same table gives both the labels and the dispatch, so a row added here becomes a working
// choice with no other change in the main loop. Row order is the order shown.
constexpr Category kCategories[] = {
    {"Wallet & Tokens", &menu_wallet},
    {"AI Models & Inference", &menu_models},
    {"Agents & Swarms", &menu_agents},
    {"Bridge & Cross-Chain", &menu_bridge},
    {"Identity & Credentials", &menu_identity},
    {"Payments & Settlement", &menu_payments},
    {"Security (Crypto, TEE, ZK)", &menu_security},
    {"Developer (Contracts, Skills, Tools)", &menu_developer},
    {"Network & Governance", &menu_network},
};

void print_logo() {
    Styled out = "\n";
    for (std::string_view row : kLogo) out += "  " + painted(style::cyan, row) + "\n";
    out += "\n";
    write_stdout(out);
}

// Only informs the user: whatever Error the call raises ends as the yellow line, and the menu
// opens either way. Later actions use the same client, so a node started after this can still
// answer them.
void probe(const RpcClient& client) {
    const std::string& url = client.url();
    try {
        const ordered_json info = client.call("velkor_nodeInfo", ordered_json::array());
        write_stdout("  " + painted(style::green, "Connected:") +
                     fmt::format(" {} | Block: {} | Peers: {}\n", url, count_or(info, "block_height"),
                                 count_or(info, "peer_count")));
    } catch (const Error&) {
        write_stdout("  " + painted(style::yellow, "Not connected to a node") + " (" + url + ")\n");
    }
}

}  // namespace

void run_interactive_menu() {
    print_logo();
    // The configuration is read once, before the loop. An endpoint changed while the menu is open
    // takes effect at the next start.
    const std::string url = load_cli_config().endpoint.value_or(std::string(kDefaultRpc));
    const RpcClient client = frame::client(url, CallKind::Work);
    probe(client);
    print_blank_line();

    std::vector<std::string> items;
    for (const Category& c : kCategories) items.emplace_back(c.item);
    // "Exit" has to come after all the categories: items and kCategories must share their indexes,
    // and the first index past the table means leaving.
    items.emplace_back("Exit");
    while (true) {
        // This prompt stays outside the try block. A failed main prompt leaves the function as an
        // exception; if it were caught below, the loop would print the error and ask again,
        // possibly without end.
        const std::size_t chosen = prompt::select("What would you like to do?", items, 0);
        // With nine categories, indexes 0 to 8 run a row and 9 is "Exit".
        if (chosen >= std::size(kCategories)) {
            print_blank_line();
            print_success("Goodbye!");
            return;
        }
        try {
            // A failed prompt or call inside a category costs only that action: the error is
            // printed and the main menu comes back.
            kCategories[chosen].run(client);
        } catch (const Error& e) {
            print_error(e.message());
        }
        print_blank_line();
    }
}

void run_category(const RpcClient& client, std::string_view title, const std::vector<Action>& actions) {
    std::vector<std::string> items;
    for (const Action& a : actions) items.emplace_back(a.item);
    items.emplace_back("<- Back");
    const std::size_t chosen = prompt::select(title, items, 0);
    // "<- Back" sits at index actions.size(), so it fails this test and nothing runs. With five
    // actions, 0 to 4 run and 5 goes back. Either way the function returns, so each visit to a
    // category runs one action at most.
    if (chosen < actions.size()) actions[chosen].run(client);
}

Action hint(std::string_view item, std::string_view text) {
    // The lambda copies the view and not the characters, so the text must outlive the returned
    // Action, as a string literal does.
    return {item, [text](const RpcClient&) { print_info(text); }};
}

// Actions put the answer straight into their parameters without testing it for emptiness, so they
// depend on the prompt refusing an empty one.
std::string ask(std::string_view label) { return prompt::input(label, std::nullopt, false); }

void print_pairs(const ordered_json& list, std::string_view label_key, std::string_view value_key,
                 std::string_view empty_message) {
    // An answer of another shape, such as an object or null, prints nothing at all, not even the
    // message for an empty list.
    if (!list.is_array()) return;
    if (list.empty()) {
        if (!empty_message.empty()) print_info(empty_message);
        return;
    }
    for (const ordered_json& e : list) print_field(text_or(e, label_key, "?"), text_or(e, value_key));
}

// Text from the node passes through terminal_text before it is written, as in chat_once; the line
// end is added afterwards.
void print_pretty(const ordered_json& value) { write_stdout(terminal_text(to_pretty(value)) + "\n"); }

}  // namespace velkor::cli::menu
