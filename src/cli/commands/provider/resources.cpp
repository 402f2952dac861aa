// `resources`: the network's resource registries.
#include "cli/args.hpp"
#include "cli/commands/provider/provider.hpp"
#include "cli/commands/words.hpp"
#include "cli/frame.hpp"
#include "cli/output.hpp"
#include "cli/readers.hpp"

namespace velkor::cli::resources {

// None of these options takes an RPC address, because the commands use the fixed kLocalNode.
// Filters without a .def are optional members, so leaving one out stays distinguishable from
// giving an empty value.
VELKOR_ARGS(ListResourcesCmd,
    opt<&Self::classes>("classes", "classes")
        .help("Restrict to these classes (comma-separated). Default = all. Class names: tool, skill, knowledge, "
              "workflow_template, agent_template, model"),
    opt<&Self::query>("query", "query").help("Free-text query \u2014 matches name, description, capabilities"),
    opt<&Self::tags>("tags", "tags").help("Capability tags (comma-separated). AND-match"),
    opt<&Self::category>("category", "category").help("Category filter"),
    opt<&Self::max_price>("max_price", "max-price").help("Max VLKR price per invocation (atto-VLKR decimal string)"),
    opt<&Self::creator>("creator", "creator").help("Filter by creator DID"),
    opt<&Self::limit>("limit", "limit"),
    opt<&Self::offset>("offset", "offset"))

VELKOR_ARGS(UseResourceCmd,
    opt<&Self::resource_id>("resource_id", "resource-id").help("Resource id from `velkor resources list`"),
    opt<&Self::class_>("class", "class").help("Force a specific class \u2014 skips auto-detect"),
    opt<&Self::params>("params", "params").def("{}").help("Invocation parameters as a JSON object"),
    opt<&Self::payer_wallet>("payer_wallet", "payer-wallet").help("Wallet to pay VLKR from"))

VELKOR_ARGS(SpawnChildCmd,
    opt<&Self::parent_did>("parent_did", "parent-did")
        .help("Parent DID \u2014 the controller for the new child machine identity"),
    opt<&Self::display_name>("display_name", "display-name").def("Child Agent").help("Display name for the child agent"),
    opt<&Self::vlkr_budget>("vlkr_budget", "vlkr-budget")
        .def("0")
        .help("Initial VLKR budget in atto-VLKR. Defaults to 0 (no funding)"),
    opt<&Self::parent_wallet>("parent_wallet", "parent-wallet").help("Parent wallet (required when --vlkr-budget > 0)"),
    opt<&Self::valid_until>("valid_until", "valid-until")
        .hyphen_values()
        .help("Unix timestamp (seconds) after which the child's identity expires"),
    opt<&Self::max_per_transaction>("max_per_transaction", "max-per-transaction")
        .help("Runtime per-transaction VLKR ceiling for the child"),
    opt<&Self::max_daily_spend>("max_daily_spend", "max-daily-spend").help("Runtime rolling-day VLKR ceiling for the child"),
    opt<&Self::key_type>("key_type", "key-type").def("ed25519").help("\"ed25519\" or \"secp256k1\""))

VELKOR_SUBCOMMANDS(ResourcesCommand,
    {"list",
     "Discover resources across registries (tools / skills / knowledge / workflow templates / agent templates / "
     "models)"},
    {"use", "Invoke a resource by id. Class auto-detected unless --class is set"},
    {"spawn-child", "Atomically spawn a child agent: DID + wallet + funded VLKR budget + runtime spending policy"})

namespace {

// The resources commands always talk to the node on this machine.
constexpr std::string_view kLocalNode = "http://127.0.0.1:8545";

std::optional<ordered_json> comma_list(const std::optional<std::string>& text) {
    // An absent flag stays absent instead of turning into an empty array, which would be a
    // different filter.
    if (!text) return std::nullopt;
    // Builds a JSON array, so "tool, skill" is sent as ["tool", "skill"] and not as one string
    // with a comma in it.
    return ordered_json(split_commas(*text, CommaPieces::Trimmed));
}

}  // namespace

// One overload of call_of exists per command struct, and each only describes the request; sending
// is left to run_resources. Several keys differ from the flags: tags becomes capability_tags,
// max_price becomes max_vlkr_price and creator becomes creator_did.
frame::Call call_of(const ListResourcesCmd& c) {
    return {.method = "velkor_listResources",
            .params = frame::Params()
                          .add_opt("classes", comma_list(c.classes))
                          .add_opt("query", c.query)
                          .add_opt("capability_tags", comma_list(c.tags))
                          .add_opt("category", c.category)
                          .add_opt("max_vlkr_price", c.max_price)
                          .add_opt("creator_did", c.creator)
                          .add_opt("limit", c.limit)
                          .add_opt("offset", c.offset)};
}

// The one overload that can fail by itself, since it has to parse user text. That happens while
// the call is being built, so malformed --params end the command before any request goes out.
frame::Call call_of(const UseResourceCmd& c) {
    ordered_json params;
    try {
        // Parsed so that the parameters are nested in the request as real JSON, not as a quoted
        // string. The default "{}" gives an empty object.
        params = parse_json(c.params);
    } catch (const JsonError& e) {
        // The JsonError is rethrown as an Error that names the flag, with the parser's own message
        // kept as detail.
        throw Error("--params is not valid JSON", {e.message()});
    }
    // Designated initializers must follow the order in which the members are declared, so `kind`
    // stays last. The other overloads leave it out and get the default of frame::Call.
    return {.method = "velkor_useResource",
            .params = frame::Params()
                          .add("resource_id", c.resource_id)
                          .add_opt("class", c.class_)
                          .add("params", std::move(params))
                          .add_opt("payer_wallet", c.payer_wallet),
            .kind = CallKind::Work};
}

// Amounts pass through as text exactly as typed, with no conversion from VLKR: the budget is
// already expected in atto units. Members with a default go in through add, the optional ones
// through add_opt.
frame::Call call_of(const SpawnChildCmd& c) {
    return {.method = "velkor_spawnChildAgent",
            .params = frame::Params()
                          .add("parent_did", c.parent_did)
                          .add("display_name", c.display_name)
                          .add("vlkr_budget", c.vlkr_budget)
                          .add_opt("parent_wallet", c.parent_wallet)
                          .add_opt("valid_until", c.valid_until)
                          .add_opt("max_per_transaction", c.max_per_transaction)
                          .add_opt("max_daily_spend", c.max_daily_spend)
                          .add("key_type", c.key_type)};
}

void run_resources(const ResourcesCommand& command) {
    // Overload resolution on the visited type picks the right call_of, so adding an alternative to
    // ResourcesCommand without an overload for it fails to compile. The call is fully built before
    // frame::run starts.
    std::visit([](const auto& c) { frame::run(kLocalNode, call_of(c)); }, command);
}

VELKOR_COMMAND_WORD(ResourcesCommand, run_resources)

}  // namespace velkor::cli::resources
