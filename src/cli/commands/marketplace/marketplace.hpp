#pragma once
// `marketplace`: the node's registry of agent templates. Users list, look up,
// search, download and read the statistics of templates, creators register
// and update them, users rate them and run agents spawned from them. Every
// sub-command is one call whose params object travels wrapped in a
// one-element array; the node owns every rule about templates and payments.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "cli/grammar/grammar.hpp"

namespace velkor::cli::marketplace {

struct ListTemplatesCmd {
    std::optional<std::string> template_type;
    bool free_only = false;
    std::optional<std::string> tag;
    std::uint32_t limit = 20;
    std::string rpc;
};

struct GetTemplateCmd {
    std::string template_id;
    std::string rpc;
};

struct RegisterTemplateCmd {
    std::optional<std::string> template_id;
    std::string name;
    std::string creator;
    std::string description;
    std::string template_type;
    std::string system_prompt;
    std::optional<std::string> tags;  // comma-separated
    std::optional<std::string> creator_did;
    std::optional<std::string> creator_wallet;
    std::string pricing;  // the node's compact pricing text, sent as typed
    std::string rpc;
};

struct SearchTemplatesCmd {
    std::string query;
    std::uint32_t limit = 10;
    std::string rpc;
};

struct DownloadTemplateCmd {
    std::string template_id;
    std::string rpc;
};

struct TemplateStatsCmd {
    std::string template_id;
    std::string rpc;
};

struct RateTemplateCmd {
    std::string template_id;
    std::uint32_t rating = 0;  // out of 100 by convention; the node judges it
    std::optional<std::string> comment;
    std::string rpc;
};

struct UpdateTemplateCmd {
    std::string template_id;
    std::optional<std::string> description;
    std::optional<std::string> system_prompt;
    std::optional<std::string> tags;  // comma-separated
    std::string rpc;
};

struct RunTemplateCmd {
    std::string agent_id;
    std::optional<std::string> payer_wallet;
    std::uint64_t tokens_estimate = 0;
    std::uint64_t max_iterations = 1;
    bool dry_run = false;
    std::string rpc;
};

using MarketplaceCommand =
    std::variant<ListTemplatesCmd, GetTemplateCmd, RegisterTemplateCmd, SearchTemplatesCmd, DownloadTemplateCmd,
                 TemplateStatsCmd, RateTemplateCmd, UpdateTemplateCmd, RunTemplateCmd>;

VELKOR_DECLARE_GRAMMAR(MarketplaceCommand);

void run_marketplace(const MarketplaceCommand& command);

}  // namespace velkor::cli::marketplace
