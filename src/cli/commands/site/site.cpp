// `site`: grammar and the management sub-commands. Each sends one call and
// prints the node's answer whole after its success line; nothing is printed
// before the answer arrives.
#include "cli/commands/site/site.hpp"

#include "cli/args.hpp"
#include "cli/commands/words.hpp"
#include "cli/frame.hpp"

namespace velkor::cli::site {

namespace {
// Help texts used by several commands are kept here so that the same option reads alike
// everywhere. They are views of string literals, which live as long as the program.
constexpr std::string_view kEnvelopeHelp = "Hex DID envelope proving control of owner_did";
constexpr std::string_view kOwnerOfSite = "Owner DID (must own the target site)";
constexpr std::string_view kFilterByOwner = "Filter by owner DID";
}  // namespace

// --spa and --no-spa are two separate flags and may both be set; run_site_deploy settles which one
// counts. The paths for the index and not-found routes go into the manifest only as typed, without
// a check that such a file was uploaded.
VELKOR_ARGS(SiteDeployCmd,
    opt<&Self::name>("name", "name").help("Site name (owner-scoped; the site id is derived from owner_did + name)"),
    opt<&Self::owner_did>("owner_did", "owner-did").help("Owner DID"),
    args::path<&Self::dir>("dir", "dir").help("Build-output directory to publish (e.g. ./dist, ./build, ./out)"),
    opt<&Self::index_path>("index_path", "index-path").help("Index route (default /index.html)"),
    opt<&Self::not_found_path>("not_found_path", "not-found-path")
        .help("Not-found route (served at HTTP 404 for asset misses)"),
    flag<&Self::spa>("spa", "spa").help("Force single-page-app fallback on (route misses serve the index at 200)"),
    flag<&Self::no_spa>("no_spa", "no-spa").help("Force single-page-app fallback off, overriding auto-detection"),
    opt<&Self::price_per_request>("price_per_request", "price-per-request")
        .help("VLKR per request; when set, serving is x402-gated"),
    opt<&Self::replicas>("replicas", "replicas").help("Number of distinct nodes to lease for this site. Defaults to 1"),
    opt<&Self::region_hint>("region_hint", "region-hint")
        .help("Preferred region; ranked ahead of others during placement (not required)"),
    opt<&Self::max_price_per_hour>("max_price_per_hour", "max-price-per-hour")
        .help("Upper bound on a candidate node's per-hour VLKR price during placement"),
    opt<&Self::did_envelope>("did_envelope", "did-envelope").help(kEnvelopeHelp),
    args::rpc<&Self::rpc>())

VELKOR_ARGS(SiteGetCmd, opt<&Self::site_id>("site_id", "site-id").help("Site id"), args::rpc<&Self::rpc>())
VELKOR_ARGS(SiteListCmd, opt<&Self::owner_did>("owner_did", "owner-did").help(kFilterByOwner), args::rpc<&Self::rpc>())
VELKOR_ARGS(SiteRemoveCmd,
    opt<&Self::site_id>("site_id", "site-id").help("Site id"),
    opt<&Self::owner_did>("owner_did", "owner-did").help("Owner DID"),
    opt<&Self::did_envelope>("did_envelope", "did-envelope").help(kEnvelopeHelp),
    args::rpc<&Self::rpc>())
VELKOR_ARGS(SiteSetAliasCmd,
    opt<&Self::hostname>("hostname", "hostname")
        .help("Hostname to point at the site (a subdomain of your operator's app domain)"),
    opt<&Self::site_id>("site_id", "site-id").help("Site id the hostname should resolve to"),
    opt<&Self::owner_did>("owner_did", "owner-did").help(kOwnerOfSite),
    opt<&Self::did_envelope>("did_envelope", "did-envelope").help(kEnvelopeHelp),
    args::rpc<&Self::rpc>())
VELKOR_ARGS(SiteGetAliasCmd, opt<&Self::hostname>("hostname", "hostname").help("Hostname"), args::rpc<&Self::rpc>())
VELKOR_ARGS(SiteListAliasesCmd,
    opt<&Self::owner_did>("owner_did", "owner-did").help(kFilterByOwner), args::rpc<&Self::rpc>())
VELKOR_ARGS(SiteRemoveAliasCmd,
    opt<&Self::hostname>("hostname", "hostname").help("Hostname"),
    opt<&Self::owner_did>("owner_did", "owner-did").help("Owner DID (must own the alias)"),
    opt<&Self::did_envelope>("did_envelope", "did-envelope").help(kEnvelopeHelp),
    args::rpc<&Self::rpc>())
VELKOR_ARGS(SiteSetPlacementCmd,
    opt<&Self::site_id>("site_id", "site-id").help("Site id"),
    opt<&Self::serving_nodes>("serving_nodes", "serving-node")
        .help("Serving node EndpointId (repeatable). Omit to clear placement"),
    opt<&Self::owner_did>("owner_did", "owner-did").help(kOwnerOfSite),
    opt<&Self::did_envelope>("did_envelope", "did-envelope").help(kEnvelopeHelp),
    args::rpc<&Self::rpc>())
VELKOR_ARGS(SiteGetPlacementCmd, opt<&Self::site_id>("site_id", "site-id").help("Site id"), args::rpc<&Self::rpc>())
VELKOR_ARGS(SiteListPlacementsCmd, args::rpc<&Self::rpc>())
VELKOR_ARGS(SiteRemovePlacementCmd,
    opt<&Self::site_id>("site_id", "site-id").help("Site id"),
    opt<&Self::owner_did>("owner_did", "owner-did").help(kOwnerOfSite),
    opt<&Self::did_envelope>("did_envelope", "did-envelope").help(kEnvelopeHelp),
    args::rpc<&Self::rpc>())

VELKOR_ARGS(SiteDomainAddCmd,
    opt<&Self::hostname>("hostname", "hostname")
        .help("Custom hostname you control (apex e.g. example.com, or subdomain e.g. app.example.com)"),
    opt<&Self::site_id>("site_id", "site-id").help("Site id the hostname should serve"),
    opt<&Self::owner_did>("owner_did", "owner-did").help(kOwnerOfSite),
    opt<&Self::did_envelope>("did_envelope", "did-envelope").help(kEnvelopeHelp),
    args::rpc<&Self::rpc>())
VELKOR_ARGS(SiteDomainVerifyCmd,
    opt<&Self::hostname>("hostname", "hostname").help("Custom hostname previously claimed with `domain add`"),
    opt<&Self::owner_did>("owner_did", "owner-did").help("Owner DID (must own the claim)"),
    opt<&Self::did_envelope>("did_envelope", "did-envelope").help(kEnvelopeHelp),
    args::rpc<&Self::rpc>())
VELKOR_ARGS(SiteDomainGetCmd, opt<&Self::hostname>("hostname", "hostname").help("Custom hostname"),
    args::rpc<&Self::rpc>())
VELKOR_ARGS(SiteDomainListCmd,
    opt<&Self::owner_did>("owner_did", "owner-did").help(kFilterByOwner), args::rpc<&Self::rpc>())
VELKOR_ARGS(SiteDomainRemoveCmd,
    opt<&Self::hostname>("hostname", "hostname").help("Custom hostname"),
    opt<&Self::owner_did>("owner_did", "owner-did").help("Owner DID (must own the claim)"),
    opt<&Self::did_envelope>("did_envelope", "did-envelope").help(kEnvelopeHelp),
    args::rpc<&Self::rpc>())

VELKOR_SUBCOMMANDS(SiteDomainCommand,
    {"add", "Claim a custom domain for a site and print the DNS records to publish"},
    {"verify", "Verify the DNS ownership proof for a claimed domain"},
    {"get", "Show a claimed custom domain"},
    {"list", "List custom domains, optionally filtered by owner DID"},
    {"remove", "Remove a custom-domain claim (owner-authenticated)"})

VELKOR_SUBCOMMANDS(SiteCommand,
    {"deploy", "Deploy a build-output directory: upload files, build routes, publish"},
    {"get", "Get a site manifest by id"},
    {"list", "List sites, optionally filtered by owner DID"},
    {"remove", "Remove a site (owner-authenticated)"},
    {"set-alias", "Point a hostname at a site (owner-authenticated)"},
    {"get-alias", "Show a hostname alias"},
    {"list-aliases", "List hostname aliases, optionally filtered by owner DID"},
    {"remove-alias", "Remove a hostname alias (owner-authenticated)"},
    {"set-placement", "Set the serving nodes a site is placed on (owner-authenticated)"},
    {"get-placement", "Show a site's placement record"},
    {"list-placements", "List all site placements"},
    {"remove-placement", "Clear a site's placement, reverting to local serving (owner-authenticated)"},
    {"domain", "Bring-your-own custom domain operations"})

namespace {

// The answer whole, after the success line when the change has one.
frame::Call management(std::string_view method, ordered_json params, std::string_view success = {}) {
    // The lambda keeps a string_view, not a copy, and runs after this function has returned. Pass
    // string literals as the success text; a view of a temporary string would dangle by the time
    // the answer is printed.
    return {.method = method, .params = std::move(params), .print = [success](const ordered_json& answer) {
                // Commands that only read leave the text empty, so their output is the JSON alone.
                if (!success.empty()) print_success(success);
                frame::print_json(answer);
            }};
}

// An owner-authenticated change: its own members, then the owner's DID and
// envelope, passed on as typed.
template <class Record>
ordered_json owned(frame::Params members, const Record& c) {
    // Works for any command struct that has owner_did and did_envelope members. The caller's
    // members come first, so removing a site sends site_id, owner_did and did_envelope in that
    // order.
    return members.add("owner_did", c.owner_did).add("did_envelope", c.did_envelope).take();
}

ordered_json owner_filter(const std::optional<std::string>& owner_did) {
    // Shared by the list commands, where the owner is optional and narrows the result. The return
    // relies on Params converting to ordered_json, with no take() needed.
    return frame::Params().add_opt("owner_did", owner_did);
}

// The DNS records a claimed domain needs, and how to finish the claim.
void print_dns_instructions(const SiteDomainAddCmd& c, const ordered_json& answer) {
    // Called between the success line and the raw JSON, so the user sees the next steps before the
    // full answer.
    print_blank_line();
    write_stdout("Publish these DNS records at your domain registrar, then run:\n");
    // The follow-up command is filled in with the hostname and owner DID just used. The envelope
    // stays a placeholder for the user to supply.
    write_stdout("  velkor site domain verify --hostname " + c.hostname + " --owner-did " + c.owner_did +
                 " --did-envelope <hex>\n");
    print_blank_line();
    const ordered_json* records = json_member(answer, "dns_records");
    // If the answer has no record array, the rows are skipped and the surrounding text still
    // prints.
    if (records != nullptr && records->is_array()) {
        for (const ordered_json& r : *records) {
            // Name and type are padded to 32 and 7 characters so the values line up in a column. A
            // record without a value gets the hint to ask the operator in its place.
            write_stdout("       " + pad_chars(text_or(r, "name"), 32) + " " + pad_chars(text_or(r, "record_type"), 7) +
                         " " + text_or(r, "value", "<ask your operator for its edge address>") + "\n");
        }
    }
    print_blank_line();
    write_stdout(
        "Once these resolve, `verify` admits the domain and TLS is issued automatically \u2014 no certificate or "
        "web-server setup on your side.\n");
    print_blank_line();
}

}  // namespace

// Each call_of overload only describes a call: method, parameters and how to print the answer.
// Nothing is sent until run_site passes the result on, so a new command needs its struct, its
// grammar and an overload here.
frame::Call call_of(const SiteGetCmd& c) {
    return management("velkor_siteGet", frame::Params().add("site_id", c.site_id));
}
// Without an owner DID the request carries no filter.
frame::Call call_of(const SiteListCmd& c) { return management("velkor_listSites", owner_filter(c.owner_did)); }
// Changes follow one pattern: the members naming the target go into Params, owned adds the proof
// of ownership, and the last argument is the line printed on success.
frame::Call call_of(const SiteRemoveCmd& c) {
    return management("velkor_siteRemove", owned(frame::Params().add("site_id", c.site_id), c), "Site removed");
}
// Both the hostname and the site it should resolve to are needed here; removing the alias later
// takes the hostname alone.
frame::Call call_of(const SiteSetAliasCmd& c) {
    return management("velkor_siteSetAlias",
                      owned(frame::Params().add("hostname", c.hostname).add("site_id", c.site_id), c), "Alias set");
}
// Reads send neither owner DID nor envelope, as the command struct's grammar has no options for
// them.
frame::Call call_of(const SiteGetAliasCmd& c) {
    return management("velkor_siteGetAlias", frame::Params().add("hostname", c.hostname));
}
frame::Call call_of(const SiteListAliasesCmd& c) {
    return management("velkor_listSiteAliases", owner_filter(c.owner_did));
}
// The alias is identified by its hostname, so no site id is sent.
frame::Call call_of(const SiteRemoveAliasCmd& c) {
    return management("velkor_siteRemoveAlias", owned(frame::Params().add("hostname", c.hostname), c),
                      "Alias removed");
}
// The node list is added even when no --serving-node was given, because leaving the option out is
// how a user asks for the placement to be cleared.
frame::Call call_of(const SiteSetPlacementCmd& c) {
    return management("velkor_siteSetPlacement",
                      owned(frame::Params().add("site_id", c.site_id).add("serving_nodes", c.serving_nodes), c),
                      "Placement set");
}
frame::Call call_of(const SiteGetPlacementCmd& c) {
    return management("velkor_siteGetPlacement", frame::Params().add("site_id", c.site_id));
}
// There is nothing to pass, so the parameters are an explicit empty object.
frame::Call call_of(const SiteListPlacementsCmd&) { return management("velkor_listSitePlacements", ordered_json::object()); }
// Takes the site id and ownership proof only; the help text describes the result as a return to
// local serving.
frame::Call call_of(const SiteRemovePlacementCmd& c) {
    return management("velkor_siteRemovePlacement", owned(frame::Params().add("site_id", c.site_id), c),
                      "Placement cleared");
}

// Builds its Call by hand instead of using management, since the DNS instructions have to go
// between the success line and the JSON. The callback refers to c, so the command must stay alive
// until the answer has been printed.
frame::Call call_of(const SiteDomainAddCmd& c) {
    return {.method = "velkor_siteClaimDomain",
            .params = owned(frame::Params().add("hostname", c.hostname).add("site_id", c.site_id), c),
            .print = [&c](const ordered_json& answer) {
                print_success("Custom domain claimed");
                print_dns_instructions(c, answer);
                frame::print_json(answer);
            }};
}
// Only the hostname is sent, not the site: the claim made by `domain add` already paired the two.
// Run it once the DNS records printed by that command resolve.
frame::Call call_of(const SiteDomainVerifyCmd& c) {
    return management("velkor_siteVerifyDomain", owned(frame::Params().add("hostname", c.hostname), c),
                      "Custom domain verified \u2014 TLS is issued on first request");
}
frame::Call call_of(const SiteDomainGetCmd& c) {
    return management("velkor_siteGetDomain", frame::Params().add("hostname", c.hostname));
}
// The same optional owner filter as for sites and aliases, applied to domain claims.
frame::Call call_of(const SiteDomainListCmd& c) {
    return management("velkor_listSiteDomains", owner_filter(c.owner_did));
}
// Identifies the claim by hostname, with the owner's DID and envelope alongside as for other
// changes.
frame::Call call_of(const SiteDomainRemoveCmd& c) {
    return management("velkor_siteRemoveDomain", owned(frame::Params().add("hostname", c.hostname), c),
                      "Custom domain removed");
}

// Three routes lead out of here: deploy runs its own multi-step upload, the domain commands form a
// nested variant that goes whole to frame::run_calls, and the remaining commands become a single
// call through call_of.
void run_site(const SiteCommand& command) {
    std::visit(
        [](const auto& c) {
            using T = std::decay_t<decltype(c)>;
            // The branches must be if constexpr: a plain if would compile all of them for each
            // alternative, yet deploy has no call_of overload and the domain variant has no rpc
            // member. T is decayed first because decltype(c) is a const reference and would match
            // neither type.
            if constexpr (std::is_same_v<T, SiteDeployCmd>) run_site_deploy(c);
            else if constexpr (std::is_same_v<T, SiteDomainCommand>) frame::run_calls(c);
            else frame::run(c.rpc, call_of(c));
        },
        command);
}

VELKOR_COMMAND_WORD(SiteCommand, run_site)

}  // namespace velkor::cli::site
