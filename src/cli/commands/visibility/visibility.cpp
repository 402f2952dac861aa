// `visibility`: grammar and run operation.
#include "cli/commands/visibility/visibility.hpp"

#include <string>

#include "cli/args.hpp"
#include "cli/commands/words.hpp"
#include "cli/frame.hpp"
#include "cli/output.hpp"
#include "cli/readers.hpp"
#include "types/error.hpp"

namespace velkor::cli::visibility {

// Showing needs only the endpoint; the admin token belongs to the two commands that change
// something.
VELKOR_ARGS(ShowCmd, args::rpc<&Self::rpc>())

namespace {
// Shared by the grammars of `hide` and `publish`, so both describe the fallback in the same words.
constexpr std::string_view kAdminTokenHelp = "Operator admin token. Falls back to `VELKOR_ADMIN_TOKEN`";
}  // namespace

// The capability and --all are not tied together here: leaving out both, or giving both, is
// settled by the run function of SetCmd.
VELKOR_ARGS(HideCmd,
    pos<&Self::capability>("capability").value_name("CAPABILITY")
        .help("Capability to hide: ai | storage | database | hosting | rpc | tee | compute. Omit with --all to hide "
              "everything that can be hidden"),
    flag<&Self::all>("all", "all")
        .help("Hide every capability that can be hidden. Consensus stays advertised \u2014 a validator its peers "
              "cannot reach cannot vote"),
    args::rpc<&Self::rpc>(),
    opt<&Self::admin_token>("admin_token", "admin-token").value_name("ADMIN_TOKEN").help(kAdminTokenHelp))

VELKOR_ARGS(PublishCmd,
    pos<&Self::capability>("capability").value_name("CAPABILITY").help("Capability to advertise again"),
    flag<&Self::all>("all", "all").help("Advertise everything"),
    args::rpc<&Self::rpc>(),
    opt<&Self::admin_token>("admin_token", "admin-token").value_name("ADMIN_TOKEN").help(kAdminTokenHelp))

VELKOR_SUBCOMMANDS(VisibilityCommand,
    {"show", "Show each capability and whether it is advertised"},
    {"hide", "Stop advertising a capability (or all of them)"},
    {"publish", "Resume advertising a capability (or all of them)"})

namespace {

constexpr std::string_view kTitle = "Node Visibility";

// The node's report: one line per capability, then the reminder that
// private is about discovery only.
void print_node_visibility(const ordered_json& report) {
    write_stdout("\n");
    const ordered_json* list = json_member(report, "capabilities");
    // A reply without a capability array ends the output quietly: no rows, no reminder and no
    // error.
    if (list == nullptr || !list->is_array()) return;
    for (const ordered_json& entry : *list) {
        const std::string name = text_or(entry, "capability", "?");
        // Both flags default to true when the node leaves them out, so an entry with only a name
        // reads as plain "advertised", without a suffix.
        const bool advertised = json_member_bool(entry, "advertised").value_or(true);
        const bool can_be_private = json_member_bool(entry, "can_be_private").value_or(true);
        // "private" is padded with three spaces to the ten characters of "advertised", which keeps
        // the suffix in the same column on each row.
        print_field(name, std::string(advertised ? "advertised" : "private   ") +
                              (can_be_private ? "" : "  (cannot be private)"));
    }
    if (json_member_bool(report, "has_private_capabilities").value_or(false)) {
        write_stdout("\n");
        print_warning(
            "Private controls discovery, not access. Anyone who learns this node's address and holds the required "
            "credential can still use these \u2014 gate with API-key scopes and service keys.");
    }
}

void run(const ShowCmd& cmd) {
    print_node_visibility(frame::call(cmd.rpc, {.method = "velkor_nodeVisibility",
                                                .header = kTitle,
                                                .errors = frame::Errors::Context,
                                                .context = "reading node visibility"}));
}

// One body serves `hide` and `publish`; the tag chooses the words sent to the node at compile
// time. For example, `hide storage` sends capability "storage" with visibility "private", `publish
// storage` sends visibility "network", and `publish --all` sends only the preset "public".
template <bool Publish>
void run(const SetCmd<Publish>& cmd) {
    frame::Params params;
    // --all is tested first, so a capability typed next to it is ignored.
    if (cmd.all) {
        params.add("preset", Publish ? "public" : "private");
    } else if (cmd.capability) {
        // The name goes to the node as typed; it is not compared here with the list in the message
        // below.
        params.add("capability", *cmd.capability).add("visibility", Publish ? "network" : "private");
    } else {
        // Thrown before the header is printed and before any request, so a command without a
        // target changes nothing.
        throw Error("name a capability, or pass --all. One of: ai, storage, database, hosting, rpc, tee, compute");
    }
    // The header is printed here and left out of the call below, so it stands above the blank line
    // written on failure as well as above the report.
    print_header(kTitle);
    ordered_json report;
    try {
        report = frame::call({.rpc = cmd.rpc, .admin_token = cmd.admin_token},
                             {.method = "velkor_setNodeVisibility", .params = params.take()});
    } catch (const Error&) {
        // The change did not happen: the error is the command's, with status 1.
        write_stdout("\n");
        throw;
    }
    // The reply to a change is read as the same kind of report that `show` gets, so the user sees
    // the resulting state without a second request.
    print_node_visibility(report);
}

}  // namespace

void run_visibility(const VisibilityCommand& command) {
    // The alternative held by the variant selects the run overload, with `hide` and `publish` both
    // landing in the template. A new alternative without an overload does not compile.
    std::visit([](const auto& c) { run(c); }, command);
}

VELKOR_COMMAND_WORD(VisibilityCommand, run_visibility)

}  // namespace velkor::cli::visibility
