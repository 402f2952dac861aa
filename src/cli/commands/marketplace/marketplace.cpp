/*
 * Turns each parsed `marketplace` command into a single call to the node and prints the answer as
 * labelled text lines. The grammar blocks tie command-line options to struct fields, and a call_of
 * overload per struct then builds a frame::Call holding the method, the params, the error style
 * and the printer. The word table names no struct; its entries stand in the same order as the
 * alternatives of MarketplaceCommand, so keep both orders aligned when adding a sub-command. The
 * printers check what they read, so an incomplete answer gives fallbacks or fewer lines. No state
 * passes from one call to the next.
 */
#include "cli/commands/marketplace/marketplace.hpp"

#include <string>
#include <utility>
#include <vector>

#include "cli/args.hpp"
#include "cli/commands/words.hpp"
#include "cli/frame.hpp"
#include "cli/output.hpp"
#include "cli/readers.hpp"

namespace velkor::cli::marketplace {

// ------------------------------------------------------------------ grammar

VELKOR_ARGS(ListTemplatesCmd,
    opt<&Self::template_type>("template_type", "template-type")
        .help("Filter by type (autonomous, tool_agent, orchestrator, specialist, multi_modal)"),
    flag<&Self::free_only>("free_only", "free-only").help("Only show free templates"),
    opt<&Self::tag>("tag", "tag").help("Filter by tag"),
    opt<&Self::limit>("limit", "limit").def("20").help("Maximum number to show"),
    args::rpc<&Self::rpc>())

VELKOR_ARGS(GetTemplateCmd,
    pos<&Self::template_id>("template_id").help("Template ID to look up"),
    args::rpc<&Self::rpc>())

VELKOR_ARGS(RegisterTemplateCmd,
    opt<&Self::template_id>("template_id", "template-id")
        .help("Optional stable template id (e.g. \"ref-...\"). When omitted the node mints a UUID. Registration "
              "fails if the id already exists"),
    opt<&Self::name>("name", "name").help("Template name"),
    opt<&Self::creator>("creator", "creator").help("Hex-encoded creator address (0x...). Required by the node"),
    opt<&Self::description>("description", "description").help("Template description"),
    opt<&Self::template_type>("template_type", "template-type").def("autonomous")
        .help("Template type (autonomous, tool_agent, orchestrator, specialist, multi_modal)"),
    opt<&Self::system_prompt>("system_prompt", "system-prompt").help("System prompt for the agent"),
    opt<&Self::tags>("tags", "tags").help("Comma-separated tags"),
    opt<&Self::creator_did>("creator_did", "creator-did")
        .help("Optional DID binding for creator attribution (e.g. did:velkor:human:...). The DID is bound at "
              "registration time and cannot be changed later"),
    opt<&Self::creator_wallet>("creator_wallet", "creator-wallet")
        .help("Hex-encoded creator payout wallet address (0x...). MANDATORY for any non-free pricing \u2014 all "
              "creator payouts are routed here"),
    opt<&Self::pricing>("pricing", "pricing").def("free")
        .help("Pricing model in compact string form. One of: \"free\", \"per_execution:<u128>\", "
              "\"per_token:<u128>\", \"subscription:<u128>\", \"revenue_share:<bps>\" (base units = 10^-18 VLKR). "
              "Defaults to \"free\""),
    args::rpc<&Self::rpc>())

VELKOR_ARGS(SearchTemplatesCmd,
    pos<&Self::query>("query").help("Search query"),
    opt<&Self::limit>("limit", "limit").def("10").help("Maximum results"),
    args::rpc<&Self::rpc>())

VELKOR_ARGS(DownloadTemplateCmd,
    pos<&Self::template_id>("template_id").help("Template ID to download"),
    args::rpc<&Self::rpc>())

VELKOR_ARGS(TemplateStatsCmd,
    pos<&Self::template_id>("template_id").help("Template ID"),
    args::rpc<&Self::rpc>())

VELKOR_ARGS(RateTemplateCmd,
    pos<&Self::template_id>("template_id").help("Template ID to rate"),
    opt<&Self::rating>("rating", "rating").help("Rating (0-100)"),
    opt<&Self::comment>("comment", "comment").help("Review comment"),
    args::rpc<&Self::rpc>())

VELKOR_ARGS(UpdateTemplateCmd,
    pos<&Self::template_id>("template_id").help("Template ID to update"),
    opt<&Self::description>("description", "description").help("New description"),
    opt<&Self::system_prompt>("system_prompt", "system-prompt").help("New system prompt"),
    opt<&Self::tags>("tags", "tags").help("New comma-separated tags"),
    args::rpc<&Self::rpc>())

VELKOR_ARGS(RunTemplateCmd,
    opt<&Self::agent_id>("agent_id", "agent-id")
        .help("UUID of the spawned agent to run (must have been created via `agent spawn-template` first)"),
    opt<&Self::payer_wallet>("payer_wallet", "payer-wallet")
        .help("Hex-encoded payer wallet address (0x...). REQUIRED for paid templates"),
    opt<&Self::tokens_estimate>("tokens_estimate", "tokens-estimate").def("0")
        .help("Estimated token usage \u2014 used only for per_token pricing. Default 0"),
    opt<&Self::max_iterations>("max_iterations", "max-iterations").def("1")
        .help("Maximum iterations through the template's execution steps. Default 1"),
    flag<&Self::dry_run>("dry_run", "dry-run")
        .help("Simulate execution without dispatching real transactions or charging fees"),
    args::rpc<&Self::rpc>())

VELKOR_SUBCOMMANDS(MarketplaceCommand,
    {"list", "List available agent templates"},
    {"get", "Get details of an agent template"},
    {"register", "Register a new agent template"},
    {"search", "Search agent templates"},
    {"download", "Download an agent template"},
    {"stats", "Get agent template statistics"},
    {"rate", "Rate an agent template"},
    {"update", "Update an existing agent template"},
    {"run", "Run (invoke) a spawned agent template through its full execution spec (charges the payer wallet for "
            "paid templates: marketplace commission -> treasury, remainder -> creator)"})

// ------------------------------------------------------------------ calls

namespace {

// The line is printed even when the member is missing, with whatever count_or falls back to.
// Compare print_text_member and the `count` lambda in print_run_report, which drop the line
// instead.
void print_count(std::string_view label, const ordered_json& item, std::string_view key) {
    print_field(label, std::to_string(count_or(item, key)));
}

// Prints a line only if the member yields text, so callers can list optional members one after
// another without testing each. The suffix is added straight after the value and has to bring its
// own leading space, as in " base units".
void print_text_member(std::string_view label, const ordered_json& object, std::string_view key,
                       std::string_view suffix = {}) {
    // The suffix is made into a std::string first because a std::string and a std::string_view
    // have no `+` between them before C++26.
    if (auto text = json_member_text(object, key)) print_field(label, *text + std::string(suffix));
}

// The elements of an array answer; any other answer is an empty list.
const ordered_json& elements(const ordered_json& answer) {
    // Static because the function returns a reference: a local array would be gone by the time the
    // caller loops over it. For the same reason the caller's `answer` has to outlive the returned
    // reference.
    static const ordered_json none = ordered_json::array();
    return answer.is_array() ? answer : none;
}

// Prints the count, then one block per template, with a blank line closing each block. An answer
// that is not an array goes through elements() and reads as zero templates, so it ends in the "No
// agent templates found" line.
void print_template_list(const ordered_json& answer) {
    const ordered_json& list = elements(answer);
    print_blank_line();
    print_field("Templates Found", std::to_string(list.size()));
    print_blank_line();
    for (const auto& t : list) {
        // The dots are added whatever the length. A long id shows its first 16 characters and
        // "...", and a missing one shows as "?...". The search printer shows ids uncut, so that is
        // where a full id can be copied from.
        print_field("ID", first_chars(text_or(t, "template_id", "?"), 16) + "...");
        print_field("Name", text_or(t, "name", "Unnamed"));
        print_field("Type", text_or(t, "template_type", "?"));
        print_field("Status", text_or(t, "status", "?"));
        print_count("Downloads", t, "download_count");
        // count_or cannot tell a missing rating from its own fallback, so an entry without one
        // still gets a number here. The statistics printer reads the rating as an optional and
        // shows "N/A" in that case.
        print_field("Rating", std::to_string(count_or(t, "rating")) + "/100");
        print_blank_line();
    }
    if (list.empty()) print_info("No agent templates found");
}

// Every member in the node's order: the system prompt cut to 100 characters,
// any other value as compact JSON without its surrounding quote characters.
void print_template_details(const ordered_json& answer) {
    print_blank_line();
    // The loop below needs member names, which only an object has. For any other answer this
    // printer leaves just the blank line.
    if (!answer.is_object()) return;
    for (const auto& [key, value] : answer.items()) {
        // The one member treated apart, since a prompt can run to many lines of text. The
        // `continue` keeps it from being printed a second time in full by the general line below.
        if (key == "system_prompt") {
            // A prompt that is null or of another kind becomes empty text here, because
            // get<std::string>() throws on a value that is not a string. Its line then shows only
            // "...".
            const std::string prompt = value.is_string() ? value.get<std::string>() : std::string();
            print_field(key, first_chars(prompt, 100) + "...");
            continue;
        }
        print_field(key, frame::unquoted_form(value));
    }
}

// The count comes first and each block starts with a blank line, where print_template_list ends
// each block with one. Missing members show as "?", the name included.
void print_search_results(const ordered_json& answer) {
    const ordered_json& list = elements(answer);
    print_field("Results", std::to_string(list.size()));
    for (const auto& t : list) {
        print_blank_line();
        print_field("ID", text_or(t, "template_id", "?"));
        print_field("Name", text_or(t, "name", "?"));
        print_field("Type", text_or(t, "template_type", "?"));
    }
    if (list.empty()) print_info("No templates found.");
}

// Prints just those members the answer carries. A template registered without a DID or wallet
// therefore shows no line for it, provided the node leaves the member out.
void print_registered(const ordered_json& answer) {
    print_blank_line();
    print_success("Agent template registered!");
    print_text_member("Template ID", answer, "template_id");
    print_text_member("Status", answer, "status");
    print_text_member("Creator DID", answer, "creator_did");
    print_text_member("Creator Wallet", answer, "creator_wallet");
    // Pricing is printed as compact JSON because it need not be text: an object or a number is
    // shown as it came, where print_text_member is meant for text members.
    if (const ordered_json* pricing = json_member(answer, "pricing")) print_field("Pricing", to_compact(*pricing));
}

// Reports a run from top to bottom: steps, fee, how the fee was split, the wallets involved and
// the running totals. Every line after the success message depends on its member being there, so a
// free run whose answer has no fee members prints a shorter report.
void print_run_report(const ordered_json& answer) {
    print_blank_line();
    print_success("Agent invocation complete!");
    // Prints a counter if the member is there and reads as an unsigned 64-bit number. A counter of
    // 0 is still printed, so "Steps Failed" with 0 is visible, while a missing one has no line.
    // Capturing by reference is fine because the lambda does not leave this function.
    auto count = [&](std::string_view label, std::string_view key, std::string_view suffix = {}) {
        if (auto n = json_member_u64(answer, key)) print_field(label, std::to_string(*n) + std::string(suffix));
    };
    print_text_member("Template ID", answer, "template_id");
    count("Steps Executed", "steps_executed");
    count("Steps Failed", "steps_failed");
    // Stricter than the other counters: both a missing member and a 0 hide the line, so a real run
    // does not mention dry-run skips. With 3 skipped steps the line reads "Steps Skipped
    // (dry-run)" and 3.
    if (json_member_u64(answer, "steps_skipped_by_dry_run").value_or(0) > 0)
        count("Steps Skipped (dry-run)", "steps_skipped_by_dry_run");
    // Amounts are read as text and not through `count`, since prices may be 128 bits wide. One
    // VLKR is 10^18 base units, so an unsigned 64-bit number would run out at about 18.4 VLKR.
    print_text_member("Fee Paid", answer, "fee_paid", " base units");
    // Basis points are hundredths of a percent: 250 bps is 2.5% of the fee.
    count("Commission", "commission_bps", " bps");
    print_text_member("Network Commission", answer, "network_commission", " base units");
    print_text_member("Creator Share", answer, "creator_share", " base units");
    print_text_member("Payer Wallet", answer, "payer_wallet");
    print_text_member("Creator Wallet", answer, "creator_wallet");
    print_text_member("Treasury", answer, "treasury");
    count("Invocation Count", "invocation_count");
    print_text_member("Total Revenue", answer, "total_revenue", " base units");
}

}  // namespace

// Sub-commands whose failure the registry reports on one line name it with
// their prefix (`Errors::Prefix`) and take the spinner off before it; the
// others pass the call's error on below the spinner's last frame.

frame::Call call_of(const ListTemplatesCmd& c) {
    frame::Params p;
    // The limit is sent on every call. Its default of 20 stands in two places, the grammar's
    // def("20") and the struct's initializer, and both have to change together.
    p.add("limit", c.limit);
    // Sent only when the flag is set, so the node sees either `true` or no such member, not an
    // explicit `false`. RunTemplateCmd does the opposite with dry_run, which is sent in both
    // states.
    if (c.free_only) p.add("free_only", true);
    p.add_opt("template_type", c.template_type).add_opt("tag", c.tag);
    // in_array() wraps the params object in the one-element array that these methods take; the
    // calls of `mcp` and `media-gen` pass the bare object instead.
    return {.method = "velkor_listAgentTemplates",
            .params = p.in_array(),
            .header = "Agent Marketplace",
            .spinner = "Fetching agent templates...",
            .errors = frame::Errors::Prefix,
            .context = "Failed to list templates: ",
            .print = frame::text(print_template_list),
            .clear_on_failure = true};
}

// Any failure of the call is shown behind "Template not found: ", also when the cause is something
// else, such as a node that cannot be reached. The text after the prefix is what tells the cases
// apart.
frame::Call call_of(const GetTemplateCmd& c) {
    return {.method = "velkor_getAgentTemplate",
            .params = frame::Params().add("template_id", c.template_id).in_array(),
            .header = "Agent Template Details",
            .spinner = "Fetching template...",
            .errors = frame::Errors::Prefix,
            .context = "Template not found: ",
            .print = frame::text(print_template_details),
            .clear_on_failure = true};
}

// Sends the values as typed apart from the tags, which are split into a list. Rules that join
// fields, such as a payout wallet being mandatory for paid pricing, are not tested here: a breach
// comes back as the node's error behind the prefix.
frame::Call call_of(const RegisterTemplateCmd& c) {
    // Without --tags the split runs on empty text, so the `tags` member is sent in either case.
    // The parentheses matter: with nlohmann's JSON, braces may be taken as an array literal and
    // nest the list inside another array.
    ordered_json tags(split_commas(c.tags.value_or(""), CommaPieces::TrimmedNonEmpty));
    return {.method = "velkor_registerAgentTemplate",
            .params = frame::Params()
                          .add("name", c.name)
                          .add("creator", c.creator)
                          .add("description", c.description)
                          .add("template_type", c.template_type)
                          .add("system_prompt", c.system_prompt)
                          .add("tags", std::move(tags))
                          .add("pricing", c.pricing)
                          .add_opt("template_id", c.template_id)
                          .add_opt("creator_did", c.creator_did)
                          .add_opt("creator_wallet", c.creator_wallet)
                          .in_array(),
            .header = "Register Agent Template",
            .spinner = "Registering template...",
            .errors = frame::Errors::Prefix,
            .context = "Failed to register template: ",
            .print = frame::text(print_registered),
            .clear_on_failure = true};
}

// Builds the search call from the query and the limit, both sent on every call. The default of 10
// is written in the grammar and again in the struct, as with the list's 20.
frame::Call call_of(const SearchTemplatesCmd& c) {
    return {.method = "velkor_searchAgentTemplates",
            .params = frame::Params().add("query", c.query).add("limit", c.limit).in_array(),
            .header = "Search Agent Templates",
            .spinner = "Searching for \"" + c.query + "\"...",
            .errors = frame::Errors::Prefix,
            .context = "Search failed: ",
            .print = frame::text(print_search_results),
            .clear_on_failure = true};
}

// Sets neither error style nor context, so a failure is passed on as the call raised it. On
// success only the id and status are printed; the template's content is neither shown nor saved to
// a file.
frame::Call call_of(const DownloadTemplateCmd& c) {
    return {.method = "velkor_downloadAgentTemplate",
            .params = frame::Params().add("template_id", c.template_id).in_array(),
            .header = "Download Agent Template",
            .spinner = "Downloading...",
            .print = [id = c.template_id](const ordered_json& answer) {
                print_success("Template downloaded!");
                print_field("Template ID", id);
                print_text_member("Status", answer, "status");
            }};
}

// The id line repeats the command's argument and not a member of the answer. The counters below it
// are printed even when the answer lacks them.
frame::Call call_of(const TemplateStatsCmd& c) {
    return {.method = "velkor_getAgentTemplateStats",
            .params = frame::Params().add("template_id", c.template_id).in_array(),
            .header = "Agent Template Statistics",
            .spinner = "Fetching stats...",
            .print = [id = c.template_id](const ordered_json& answer) {
                print_field("Template ID", id);
                print_count("Downloads", answer, "download_count");
                // Kept as an optional so that a true rating of 0 prints "0/100" and a missing one
                // prints "N/A".
                const auto rating = json_member_u64(answer, "rating");
                print_field("Rating", rating ? std::to_string(*rating) + "/100" : "N/A");
                print_count("Active Instances", answer, "active_instances");
            }};
}

// The rating goes out unchecked, even above 100, because the node decides on the range. The
// comment uses add_or_null where optional members elsewhere use add_opt; the two helpers treat an
// absent value differently, so do not swap them.
frame::Call call_of(const RateTemplateCmd& c) {
    return {.method = "velkor_rateAgentTemplate",
            .params = frame::Params()
                          .add("template_id", c.template_id)
                          .add("rating", c.rating)
                          .add_or_null("comment", c.comment)
                          .in_array(),
            .header = "Rate Agent Template",
            .print = [id = c.template_id, rating = c.rating](const ordered_json&) {
                print_success("Rated template " + id + " with " + std::to_string(rating) + "/100");
            }};
}

// Sends the id and those fields the user gave, so that an untouched field can be told from a
// changed one. With no options at all the call still goes out, carrying the id alone.
frame::Call call_of(const UpdateTemplateCmd& c) {
    frame::Params p;
    p.add("template_id", c.template_id).add_opt("description", c.description).add_opt("system_prompt", c.system_prompt);
    // Tests whether the option was given, not whether it holds text: --tags with blank text still
    // sends a `tags` member, while leaving the option out sends none. The split mode is Trimmed
    // here and TrimmedNonEmpty at registration, so the two handle empty pieces differently.
    if (c.tags) p.add("tags", ordered_json(split_commas(*c.tags, CommaPieces::Trimmed)));
    return {.method = "velkor_updateAgentTemplate",
            .params = p.in_array(),
            .header = "Update Agent Template",
            .spinner = "Updating...",
            .print = [](const ordered_json&) { print_success("Template updated!"); }};
}

// Invokes an agent by its own id, not by a template id. The payer wallet is optional here since
// free templates need none; for a paid one the node is the judge. CallKind::Work sets this call
// apart from the plain queries above, as a run can execute many steps.
frame::Call call_of(const RunTemplateCmd& c) {
    return {.method = "velkor_runAgentTemplate",
            .params = frame::Params()
                          .add("agent_id", c.agent_id)
                          .add("max_iterations", c.max_iterations)
                          .add("dry_run", c.dry_run)
                          .add("tokens_estimate", c.tokens_estimate)
                          .add_opt("payer_wallet", c.payer_wallet)
                          .in_array(),
            .header = "Run Agent Template",
            .spinner = "Invoking agent...",
            .errors = frame::Errors::Prefix,
            .context = "Agent run failed: ",
            .print = frame::text(print_run_report),
            .kind = CallKind::Work,
            .clear_on_failure = true};
}

// Hands over the whole variant. The call_of overloads sit outside the unnamed namespace, in the
// namespace of their structs, where argument-dependent lookup from other namespaces can find them;
// moving them inside would hide them from it.
void run_marketplace(const MarketplaceCommand& command) { frame::run_calls(command); }

// Ties the variant to its runner. A new sub-command needs a struct in the variant, a grammar
// block, a word in the table and a call_of overload.
VELKOR_COMMAND_WORD(MarketplaceCommand, run_marketplace)

}  // namespace velkor::cli::marketplace
