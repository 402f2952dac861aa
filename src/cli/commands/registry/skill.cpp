// `skill`: the grammar of its records and the run of each sub-command on
// the shared registry runs.
#include "cli/commands/registry/common.hpp"
#include "cli/commands/words.hpp"
#include "cli/frame.hpp"

namespace velkor::cli::skill {

// Takes each `skill` sub-command from its options to a shared registry run. The grammar tables tie
// every option to a field of a record, and the filled record reaches run_skill as one alternative
// of the SkillCommand variant. There std::visit picks the run overload for its type, which builds
// the params and passes them on with kSkill for the wording. Search, get, usage and prune have
// their grammars as templates in common.hpp, so only the four records particular to skills have
// theirs here. No state outlives a command.
VELKOR_ARGS(ListSkillsCmd,
    opt<&Self::category>("category", "category").help("Filter by category"),
    opt<&Self::capability>("capability", "capability").help("Filter by required capability"),
    flag<&Self::bundled_only>("bundled_only", "bundled-only")
        .help("Only show skills publishing a content-addressed bundle a caller can pin"),
    flag<&Self::all>("all", "all").help("Include inactive and deprecated skills (default hides them)"),
    opt<&Self::limit>("limit", "limit").def("20").help("Maximum number to show"),
    args::rpc<&Self::rpc>())

VELKOR_ARGS(RegisterSkillCmd,
    opt<&Self::name>("name", "name").help("Skill name"),
    opt<&Self::description>("description", "description").help("Skill description"),
    opt<&Self::capabilities>("capabilities", "capabilities").help("Comma-separated capabilities (e.g. \"nlp,code,math\")"),
    opt<&Self::category>("category", "category").def("general")
        .help("Category (e.g. \"inference\", \"data\", \"automation\")"),
    opt<&Self::version>("version", "version").def("1.0.0").help("Version string (e.g. \"1.0.0\")"),
    opt<&Self::creator_did>("creator_did", "creator-did").help("Creator DID (e.g. \"did:velkor:human:...\")"),
    opt<&Self::endpoint>("endpoint", "endpoint").help("MCP endpoint URL where the skill is served (optional)"),
    opt<&Self::price_per_call>("price_per_call", "price-per-call").help("Price per call in VLKR base units (0 = free)"),
    opt<&Self::creator_wallet>("creator_wallet", "creator-wallet")
        .help("Wallet receiving the creator share; required when price_per_call > 0"),
    opt<&Self::bundle_uri>("bundle_uri", "bundle-uri").requires_ids("bundle_sha256,bundle_size")
        .help("Content-addressed artifact locator, e.g. velkor://blob/<blake3-hex>"),
    opt<&Self::bundle_sha256>("bundle_sha256", "bundle-sha256").requires_ids("bundle_uri,bundle_size")
        .help("Hex SHA-256 of the artifact bytes callers pin against"),
    opt<&Self::bundle_size>("bundle_size", "bundle-size").requires_ids("bundle_uri,bundle_sha256")
        .help("Artifact size in bytes"),
    args::rpc<&Self::rpc>())

VELKOR_ARGS(UseSkillCmd,
    pos<&Self::skill_id>("skill_id").help("Skill ID to invoke"),
    opt<&Self::input>("input", "input").def("{}").help("Input parameters as JSON (e.g. '{\"prompt\":\"hello\"}')"),
    opt<&Self::expected_version>("expected_version", "expected-version")
        .help("Refuse the invocation unless the registry holds this exact version"),
    opt<&Self::expected_sha256>("expected_sha256", "expected-sha256")
        .help("Refuse the invocation unless the registry holds this exact artifact digest"),
    args::rpc<&Self::rpc>())

VELKOR_ARGS(UpdateSkillCmd,
    pos<&Self::skill_id>("skill_id").help("Skill ID to update"),
    opt<&Self::description>("description", "description").help("New description"),
    opt<&Self::version>("version", "version").help("New version"),
    opt<&Self::endpoint>("endpoint", "endpoint").help("New endpoint"),
    opt<&Self::category>("category", "category").help("New category"),
    opt<&Self::status>("status", "status").help("New status (active, inactive, deprecated)"),
    opt<&Self::bundle_uri>("bundle_uri", "bundle-uri").requires_ids("bundle_sha256,bundle_size")
        .help("Republish the artifact locator, e.g. velkor://blob/<blake3-hex>"),
    opt<&Self::bundle_sha256>("bundle_sha256", "bundle-sha256").requires_ids("bundle_uri,bundle_size")
        .help("Hex SHA-256 of the republished artifact bytes"),
    opt<&Self::bundle_size>("bundle_size", "bundle-size").requires_ids("bundle_uri,bundle_sha256")
        .help("Republished artifact size in bytes"),
    args::rpc<&Self::rpc>())

VELKOR_SUBCOMMANDS(SkillCommand,
    {"list", "List registered skills on the network"},
    {"register", "Register a new skill"},
    {"search", "Search for skills by keyword"},
    {"use", "Use (invoke) a skill"},
    {"get", "Get details of a specific skill"},
    {"usage", "Get usage statistics for a skill"},
    {"update", "Update an existing skill"},
    {"prune", "Reconcile the skill registry \u2014 purge Inactive/Deprecated skills"})

namespace {

using registry::kSkill;
using registry::Line;

// Only the limit is sent every time; each filter adds its key when given. `skill list --category
// data --all` sends {"limit": 20, "category": "data", "active_only": false}.
void run(const ListSkillsCmd& c) {
    // These are the lines of each entry, in print order. Capabilities are read from
    // required_capabilities, the key that register writes, so the two have to change together.
    static constexpr Line lines[] = {Line::Id,          Line::Name,        Line::Category,
                                     Line::Status,      Line::Description, Line::RequiredCapabilities,
                                     Line::BundleSha256};
    frame::Params params;
    params.add("limit", c.limit).add_opt("category", c.category).add_opt("capability", c.capability);
    // Sent only when set, so a plain list carries no bundled_only key rather than a false one.
    if (c.bundled_only) params.add("bundled_only", true);
    // The flag is turned round on its way out: --all means active_only false. Without it no key
    // goes, and hiding inactive skills is left to the node.
    if (c.all) params.add("active_only", false);
    registry::run_list(kSkill, c.rpc, params.take(), lines);
}

// The option names and the params keys differ in two places: --capabilities is split into the
// array required_capabilities, and the three bundle options become one nested bundle object.
// Optional values that are unset add no key. The price is held as text, so its size is not bound
// by an integer type.
void run(const RegisterSkillCmd& c) {
    // The closing list repeats the record's own values for display after the call. It holds views
    // into c, which stays alive until run_register returns.
    registry::run_register(kSkill, c.rpc,
                           frame::Params()
                               .add("name", c.name)
                               .add("description", c.description)
                               .add("required_capabilities", registry::capability_list(c.capabilities))
                               .add("category", c.category)
                               .add("version", c.version)
                               .add("creator_did", c.creator_did)
                               .add_opt("endpoint", c.endpoint)
                               .add_opt("price_per_call", c.price_per_call)
                               .add_opt("creator_wallet", c.creator_wallet)
                               .add_opt("bundle", registry::bundle_of(c.bundle_uri, c.bundle_sha256, c.bundle_size)),
                           {{"Name", c.name}, {"Version", c.version}, {"Category", c.category}});
}

// This overload exists to supply the lines: the shared search template wants them as a second
// argument, while the visitor in run_skill passes the record alone. The template takes the array's
// length from its type, so adding a Line here needs no other change.
void run(const SearchSkillsCmd& c) {
    static constexpr Line lines[] = {Line::Id, Line::Name, Line::Category, Line::Status, Line::Description};
    registry::run(c, lines);
}

// The input option defaults to "{}", so there is JSON to parse even when the user gives none. It
// is sent as a nested value, not as quoted text: for skill a1 with input {"prompt": "hello"} the
// params are {"skill_id": "a1", "input": {"prompt": "hello"}}.
void run(const UseSkillCmd& c) {
    // Capturing c by reference is sound because run_use calls the lambda before it returns and
    // does not keep it. The two expected values are added only when given, so an invocation
    // without them carries no condition on version or digest.
    registry::run_use(kSkill, c.rpc, c.skill_id, "--input", c.input, [&c](ordered_json input) {
        return frame::Params()
            .add("skill_id", c.skill_id)
            .add("input", std::move(input))
            .add_opt("expected_version", c.expected_version)
            .add_opt("expected_sha256", c.expected_sha256)
            .take();
    });
}

// Only the id is sent every time, so the request names just the fields to change: --status
// inactive on skill a1 sends {"skill_id": "a1", "status": "inactive"}. A bundle is replaced as a
// whole, since bundle_of yields nothing unless its locator, digest and size are all there.
void run(const UpdateSkillCmd& c) {
    registry::run_update(kSkill, c.rpc,
                         frame::Params()
                             .add("skill_id", c.skill_id)
                             .add_opt("description", c.description)
                             .add_opt("version", c.version)
                             .add_opt("endpoint", c.endpoint)
                             .add_opt("category", c.category)
                             .add_opt("status", c.status)
                             .add_opt("bundle", registry::bundle_of(c.bundle_uri, c.bundle_sha256, c.bundle_size)));
}

using registry::run;

}  // namespace

// The overload is chosen at compile time for each alternative. List, register, search, use and
// update resolve to the functions above; get, usage and prune resolve to the shared templates
// brought in by the using-declaration. A record added to the variant without a matching run
// therefore fails to compile instead of being ignored.
void run_skill(const SkillCommand& command) {
    std::visit([](const auto& c) { run(c); }, command);
}

// Joins the variant to its runner. The sub-command table above lists its eight words in the order
// of the variant's alternatives and names no record, so a new sub-command belongs at the same
// position in both.
VELKOR_COMMAND_WORD(SkillCommand, run_skill)

}  // namespace velkor::cli::skill
