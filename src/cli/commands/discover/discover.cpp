// `discover`: one read-only call each, printed as a short field view. A
// failed call is reported on one line with the sub-command's prefix.
#include "cli/commands/discover/discover.hpp"

#include <fmt/format.h>

#include <string>

#include "cli/args.hpp"
#include "cli/commands/words.hpp"
#include "cli/frame.hpp"
#include "cli/json.hpp"
#include "cli/output.hpp"
#include "cli/readers.hpp"

namespace velkor::cli::discover {

// Asks a node about its own connectivity, hardware and local peers, and prints selected fields of
// the answer instead of the raw JSON. Each call_of overload names a method, its texts and a print
// function, and the shared call helper fills in the settings they have in common. The printers
// treat the answer as loosely shaped: a member that is absent or of an unexpected type is skipped
// or replaced by a fallback.
VELKOR_ARGS(LocalPeersCmd, args::rpc<&Self::rpc>())
VELKOR_ARGS(ReachabilityCmd, args::rpc<&Self::rpc>())
VELKOR_ARGS(ProfileCmd, args::rpc<&Self::rpc>())

VELKOR_SUBCOMMANDS(DiscoverCommand,
    {"local-peers", "List peers discovered on this node's local network segment"},
    {"reachability", "Show this node's sustained connectivity tier"},
    {"profile", "Show this node's hardware serving profile"})

namespace {

// Only an explicit false counts. An absent flag is an empty optional, which does not equal false,
// so such an answer goes on to the normal view.
bool unavailable(const ordered_json& answer) { return json_member_bool(answer, "available") == false; }

void print_reachability(const ordered_json& answer) {
    print_blank_line();
    if (unavailable(answer)) return print_info("Networking is not running; reachability tier is unknown.");
    print_field("Tier", text_or(answer, "tier", "unknown"));
}

// Count and list are read separately: a count of 3 with two strings in the list prints 3 and then
// two Peer lines. Entries that are not strings are skipped.
void print_local_peers(const ordered_json& answer) {
    print_blank_line();
    if (unavailable(answer)) return print_info("Networking is not running; no local peer set available.");
    // The node's own figure, not the length of the list.
    print_field("Local Peers", std::to_string(count_or(answer, "count")));
    const ordered_json* peers = json_member(answer, "local_peers");
    // A list that is absent or not an array ends the view silently; only a list that is really
    // empty earns the notice below.
    if (peers == nullptr || !peers->is_array()) return;
    if (peers->empty()) return print_info("No peers discovered on the local segment yet.");
    for (const ordered_json& peer : *peers)
        if (peer.is_string()) print_field("Peer", peer.get<std::string>());
}

// Unlike the other two views, this one does not look at the available flag. An answer that is not
// an object leaves just the blank line.
void print_profile(const ordered_json& answer) {
    print_blank_line();
    if (!answer.is_object()) return;
    frame::print_text_fields(answer, {{"llama.cpp Commit", "llama_commit"}, {"CPU Architecture", "cpu_arch"}, {"OS", "os"}});
    // Two decimals are kept, so 23.456 prints as "23.46 GB".
    if (const auto vram = json_member_f64(answer, "serving_vram_gb"))
        print_field("Serving Capacity", fmt::format("{:.2f} GB", *vram));
    // Only presence is tested, so a value of whatever JSON type is handed to unquoted_form.
    if (const ordered_json* backend = json_member(answer, "serving_backend"))
        print_field("Serving Backend", frame::unquoted_form(*backend));
    // Kept apart from the first group so that the key prints after the capacity and backend lines.
    frame::print_text_fields(answer, {{"Capability Key", "serving_cap_key"}});
    const ordered_json* devices = json_member(answer, "devices");
    if (devices == nullptr || !devices->is_array()) return;
    print_blank_line();
    // Here the figure is the length of the list, so it also counts devices that lack a description
    // or backend.
    print_field("Devices", std::to_string(devices->size()));
    for (const ordered_json& device : *devices) {
        const ordered_json* backend = json_member(device, "backend");
        // A device with neither member still gets its line, printed as "? []".
        print_field("Device", text_or(device, "description", "?") + " [" +
                                  (backend ? frame::unquoted_form(*backend) : std::string()) + "]");
    }
}

// The first four arguments share one type, so swapping two of them still compiles; keep the order
// method, header, spinner, failure. The failure text ends in ": " because the error follows it on
// the same line.
frame::Call call(std::string_view method, std::string_view header, std::string_view spinner,
                 std::string_view failure, frame::TextPrinter print) {
    return {.method = method,
            .params = ordered_json::array(),
            .header = header,
            .spinner = spinner,
            .errors = frame::Errors::Prefix,
            .context = failure,
            .print = frame::text(print),
            .clear_on_failure = true};
}

}  // namespace

frame::Call call_of(const ReachabilityCmd&) {
    return call("velkor_nodeReachability", "Node Reachability", "Querying reachability tier...",
                "Failed to query reachability: ", print_reachability);
}

frame::Call call_of(const ProfileCmd&) {
    return call("velkor_nodeProfile", "Node Serving Profile", "Detecting hardware profile...",
                "Failed to query node profile: ", print_profile);
}

frame::Call call_of(const LocalPeersCmd&) {
    return call("velkor_localPeers", "Local Network Peers", "Querying local peer set...",
                "Failed to query local peers: ", print_local_peers);
}

void run_discover(const DiscoverCommand& command) { frame::run_calls(command); }

VELKOR_COMMAND_WORD(DiscoverCommand, run_discover)

}  // namespace velkor::cli::discover
