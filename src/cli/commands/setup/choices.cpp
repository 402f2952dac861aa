#include "cli/commands/setup/choices.hpp"

#include <array>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "cli/commands/setup/presentation.hpp"
#include "cli/hardware_probe.hpp"
#include "cli/readers.hpp"
#include "types/alias.hpp"
#include "types/error.hpp"
#include "types/utf8.hpp"

namespace velkor::cli::setup {

namespace {

using types::NodeRole;
using types::ascii_lower;

struct RoleItem {
    const char* text;
    NodeRole role;
};

constexpr std::array<RoleItem, 6> kRoleMenu = {{
    {"AI provider — serve models and earn VLKR", NodeRole::Ai},
    {"Compute provider — rent out accelerator time", NodeRole::Compute},
    {"Storage provider — host network storage", NodeRole::Storage},
    {"Database provider — host managed databases", NodeRole::Database},
    {"Cloud provider — host sites, functions and apps", NodeRole::Cloud},
    {"Validator — help secure the network", NodeRole::Validator},
}};

struct OfferItem {
    const char* text;
    const char* word;
    bool ticked;
};

constexpr std::array<OfferItem, 3> kOfferMenu = {{
    {"On-demand — pay per request", "on-demand", true},
    {"Subscription — a metered session over time", "subscription", false},
    {"Rental — reserve this machine for a fixed term", "rental", false},
}};

constexpr std::string_view kFallbackMachineName = "velkor-node";
constexpr int kMachineNameAttempts = 5;

std::optional<std::string> trimmed_text(std::optional<std::string> raw) {
    if (!raw || !types::is_valid_utf8(*raw)) return std::nullopt;
    std::string t(types::trim(*raw));
    if (t.empty()) return std::nullopt;
    return t;
}

}  // namespace

types::NodeRoleSet choose_node_roles(const SetupCmd& cmd, bool interactive, const HardwareProfile& hardware) {
    if (cmd.roles) {
        try {
            return types::parse_node_roles(*cmd.roles);
        } catch (const Error& e) {
            throw Error("invalid --roles '" + *cmd.roles + "': " + e.message());
        }
    }
    if (cmd.mode) {
        types::NodeRoleSet roles;
        if (*cmd.mode == "provide") roles = {NodeRole::Ai};
        else if (*cmd.mode == "validate") roles = {NodeRole::Validator};
        else roles = {NodeRole::Micro};
        print_step_note("--mode " + *cmd.mode + " selected roles: " + types::format_node_roles(roles));
        return roles;
    }
    std::vector<std::string> items;
    std::vector<bool> ticked;
    const bool ai_first = !hardware.gpus.empty() || hardware.unified_memory;
    for (const auto& item : kRoleMenu) {
        items.emplace_back(item.text);
        ticked.push_back(item.role == NodeRole::Ai && ai_first);
    }
    const auto chosen = prompt_multi_select(
        interactive, "What should this node do? (space to toggle, enter to confirm)", items, ticked);
    types::NodeRoleSet roles;
    for (std::size_t i : chosen)
        if (i < kRoleMenu.size()) roles.insert(kRoleMenu[i].role);
    if (roles.empty()) {
        print_step_note("No serving roles selected — joining as a participant.");
        return {NodeRole::Micro};
    }
    return roles;
}

std::optional<std::string> local_host_name() {
    std::optional<std::string> file;
    if (std::ifstream in("/etc/hostname", std::ios::binary); in) {
        std::ostringstream ss;
        ss << in.rdbuf();
        if (!in.bad()) file = ss.str();
    }
    if (auto name = trimmed_text(std::move(file))) return name;
    const char* env = std::getenv("HOSTNAME");
    if (env == nullptr) return std::nullopt;
    return trimmed_text(std::string(env));
}

std::string machine_name_suggestion(std::optional<std::string_view> host_name) {
    std::string normalised;
    if (host_name) {
        const std::string text = types::ascii_lower(*host_name);
        for (std::size_t pos = 0; pos < text.size();) {
            const char32_t c = types::next_code_point(text, pos);
            if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) normalised.push_back(static_cast<char>(c));
            else normalised.push_back('-');
        }
        const std::size_t first = normalised.find_first_not_of('-');
        if (first == std::string::npos) normalised.clear();
        else normalised = normalised.substr(first, normalised.find_last_not_of('-') - first + 1);
    }
    if (types::validate_alias(normalised)) return std::string(kFallbackMachineName);
    return normalised;
}

std::string choose_machine_name(const SetupCmd& cmd, bool interactive) {
    const std::optional<std::string> host = local_host_name();
    const std::string suggestion =
        machine_name_suggestion(host ? std::optional<std::string_view>(*host) : std::nullopt);
    for (int attempt = 0; attempt < kMachineNameAttempts; ++attempt) {
        std::string candidate = attempt == 0 && cmd.machine_name
                                    ? *cmd.machine_name
                                    : prompt_input(interactive, "Machine name", suggestion);
        candidate = ascii_lower(types::trim(candidate));
        const auto fault = types::validate_alias(candidate);
        if (!fault) return candidate;
        if (!interactive) throw Error("invalid --machine-name '" + candidate + "': " + fault->message());
        print_step_warning(fault->message());
    }
    throw Error("could not settle on a valid machine name");
}

std::vector<std::string> choose_offer_modes(const SetupCmd& cmd, bool interactive) {
    if (cmd.access) {
        std::vector<std::string> words = split_commas(*cmd.access, CommaPieces::TrimmedNonEmpty);
        for (std::string& piece : words) {
            piece = ascii_lower(piece);
            if (piece != "on-demand" && piece != "subscription" && piece != "rental")
                throw Error("invalid --access '" + piece + "' (expected on-demand, subscription or rental)");
        }
        return words;
    }
    std::vector<std::string> items;
    std::vector<bool> ticked;
    for (const auto& item : kOfferMenu) {
        items.emplace_back(item.text);
        ticked.push_back(item.ticked);
    }
    const auto chosen = prompt_multi_select(interactive, "How do you want to offer these resources?", items, ticked);
    std::vector<std::string> words;
    for (std::size_t i : chosen)
        if (i < kOfferMenu.size()) words.emplace_back(kOfferMenu[i].word);
    if (words.empty()) words.emplace_back("on-demand");
    return words;
}

}  // namespace velkor::cli::setup
