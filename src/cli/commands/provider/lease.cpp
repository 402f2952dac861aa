// `lease`: hosting leases.
#include "cli/args.hpp"
#include "cli/commands/provider/provider.hpp"
#include "cli/commands/words.hpp"
#include "cli/frame.hpp"
#include "cli/output.hpp"
#include "cli/readers.hpp"

namespace velkor::cli::lease {

VELKOR_ARGS(LeaseListCmd, args::rpc<&Self::rpc>())
VELKOR_ARGS(LeaseGetCmd,
    opt<&Self::app_id>("app_id", "app-id").help("App ID (site_id, function deployment id, or machine deployment id)"),
    args::rpc<&Self::rpc>())

VELKOR_SUBCOMMANDS(LeaseCommand,
    {"list", "List all active hosting leases held by this node"},
    {"get", "Show the leases placed for a specific app"})

void print_leases(const ordered_json& result) {
    const ordered_json* leases = json_member(result, "leases");
    if (leases == nullptr || !leases->is_array() || leases->empty()) {
        print_info("No active leases.");
        return;
    }
    for (const auto& l : *leases) {
        print_field(text_or(l, "node_id", "?"),
                    text_or(l, "runtime_class", "?") + " \u00b7 " + text_or(l, "price_per_hour", "0") +
                        " VLKR/hr \u00b7 region " + text_or(l, "region", "-") + " \u00b7 expires " +
                        std::to_string(count_or(l, "expires_at")));
    }
    print_field("Count", std::to_string(count_or(result, "count")));
}

frame::Call call_of(const LeaseListCmd&) {
    return {.method = "velkor_listLeases", .header = "Hosting Leases", .print = print_leases};
}

frame::Call call_of(const LeaseGetCmd& c) {
    return {.method = "velkor_getLeasesForApp",
            .params = frame::Params().add("app_id", c.app_id),
            .header = "App Leases",
            .print = [app_id = c.app_id](const ordered_json& result) {
                print_field("App ID", app_id);
                print_leases(result);
            }};
}

void run_lease(const LeaseCommand& command) { frame::run_calls(command); }

VELKOR_COMMAND_WORD(LeaseCommand, run_lease)

}  // namespace velkor::cli::lease
