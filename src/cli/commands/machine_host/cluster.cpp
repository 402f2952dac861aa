/*
 * Asks the node how a model would be split over several machines, or which machines it can pool,
 * and prints the answer. run_cluster picks the function for the parsed command; that function
 * prints its heading, sends one request through ask and then prints the reply part by part.
 * Failures of the call come back from ask with the command's own prefix. Members missing from a
 * reply take a fallback or leave their line out, so a partial reply still prints.
 */
#include <fmt/format.h>

#include "cli/args.hpp"
#include "cli/commands/machine_host/machine_host.hpp"
#include "cli/commands/words.hpp"
#include "cli/frame.hpp"
#include "cli/output.hpp"
#include "cli/readers.hpp"
#include "types/error.hpp"

namespace velkor::cli::cluster {

VELKOR_ARGS(PlanCmd,
    opt<&Self::layers>("layers", "layers").help("Total transformer layers in the model"),
    opt<&Self::hidden_dim>("hidden_dim", "hidden-dim")
        .help("Hidden dimension (sets boundary-activation size per token)"),
    opt<&Self::total_vram_gb>("total_vram_gb", "total-vram-gb").help("Total loaded weights footprint, in GB"),
    opt<&Self::members>("members", "members").help("Path to a JSON file holding the candidate members array"),
    flag<&Self::force>("force", "force").help("Treat the cluster as user-forced even when the model fits on one member"),
    args::rpc<&Self::rpc>())

VELKOR_ARGS(PreviewCmd,
    pos<&Self::model_id>("model_id").help("Model ID to preview placement for (must be downloaded on the node)"),
    flag<&Self::force>("force", "force").help("Treat the cluster as user-forced even when the model fits one member"),
    flag<&Self::force_single>("force_single", "force-single").help("Never form a cluster; preview as single-host"),
    args::rpc<&Self::rpc>())

VELKOR_ARGS(MembersCmd, args::rpc<&Self::rpc>())

VELKOR_SUBCOMMANDS(ClusterCommand,
    {"plan",
     "Compute a deterministic cluster placement plan from explicit model dimensions and a candidate-members file"},
    {"preview",
     "Preview how a downloaded model would be placed using the node's live view \u2014 derives the model shape from "
     "the GGUF header and discovers LAN members from gossip. Takes just a model ID"},
    {"members",
     "List the local node and every LAN/gossip member it can pool into a cluster \u2014 model-independent discovery "
     "of who's on your network"})

namespace {

// Shared by plan and preview, which both print it when the reply has an empty list of stages.
constexpr std::string_view kRunsLocally = "Model runs locally; no cluster stages assigned.";

// Rounds for display only: 23.96 becomes "24.0".
std::string one_decimal(double value) { return fmt::format("{:.1f}", value); }

// One call with the group's rule: the spinner goes as soon as the call
// returns; a failure becomes "{what}: {message}".
ordered_json ask(std::string_view rpc, std::string_view spinner, std::string_view method, ordered_json params,
                 std::string_view what) {
    // The spinner starts before the client is made, so a failure in frame::client is also caught
    // and gets the prefix.
    frame::Waiting waiting(spinner);
    try {
        ordered_json result = frame::send(frame::client(rpc), method, std::move(params));
        waiting.clear();
        return result;
    } catch (const Error& e) {
        // Cleared before the throw, so that the error message does not land on the spinner's line.
        waiting.clear();
        throw Error(std::string(what) + ": " + e.message());
    }
}

void print_member(const ordered_json& m) {
    // A member not marked as head, or without the flag, simply gets no "[head]" suffix.
    const bool head = json_member_bool(m, "is_head").value_or(false);
    print_field("  " + text_or(m, "address", "?"),
                one_decimal(number_or(m, "vram_gb", 0.0)) + " GB " + text_or(m, "backend", "?") + " " +
                    text_or(m, "reachability", "?") + (head ? " [head]" : ""));
}

void print_stages(const ordered_json& stages) {
    // Stages are numbered from 0 in the order of the reply. The layer range is half-open: "[0,
    // 16)" followed by "[16, 32)" covers layers 0 to 31 with none counted twice.
    std::size_t index = 0;
    for (const auto& s : stages) {
        print_field("Stage " + std::to_string(index++),
                    text_or(s, "address", "?") + " layers [" + std::to_string(count_or(s, "start_layer")) + ", " +
                        std::to_string(count_or(s, "end_layer")) + ")");
    }
}

// "Fit Decision" when the reply says, then "Forms Cluster" always.
void print_fit(const ordered_json& reply) {
    if (auto fit = json_member_text(reply, "fit")) print_field("Fit Decision", *fit);
    // A reply without the boolean prints "false", so this line appears even when the reply is no
    // object.
    print_field("Forms Cluster", json_member_bool(reply, "forms_cluster").value_or(false) ? "true" : "false");
}

const ordered_json* array_member(const ordered_json& reply, std::string_view key) {
    const ordered_json* v = json_member(reply, key);
    return v != nullptr && v->is_array() ? v : nullptr;
}

void run_plan(const PlanCmd& c) {
    print_header("Cluster Plan");
    // The file is read and parsed before the node is asked, so a wrong path or malformed JSON
    // fails without a call. Its content goes into the request unchanged; the shape of the members
    // is not checked here.
    const ordered_json members = read_json_file(
        c.members, {.read = "reading members file '" + c.members + "'",
                    .parse = "parsing members file '" + c.members + "' as JSON"});
    ordered_json model = frame::Params()
                             .add("layers", c.layers)
                             .add("hidden_dim", c.hidden_dim)
                             .add("total_vram_gb", c.total_vram_gb)
                             .take();
    ordered_json request = frame::Params().add("model", model).add("members", members).add("user_forced", c.force).take();
    // The request object is wrapped in an array and so travels as the single positional parameter,
    // whereas preview and members send an object of named parameters.
    const ordered_json reply = ask(c.rpc, "Computing placement...", "velkor_clusterPlan",
                                   ordered_json::array({request}), "Failed to compute cluster plan");
    write_stdout("\n");
    print_fit(reply);
    if (!reply.is_object()) return;
    if (auto n = json_member_u64(reply, "activation_bytes_per_token")) {
        print_field("Activation Bytes / Token", std::to_string(*n));
    }
    if (const auto* stages = array_member(reply, "stages")) {
        write_stdout("\n");
        print_field("Stages", std::to_string(stages->size()));
        print_stages(*stages);
        // With no stages the count of 0 stays on screen and this line explains it.
        if (stages->empty()) print_info(kRunsLocally);
    }
}

// Takes only a model ID and two flags: the model's shape and the members come back in the reply,
// where run_plan has to be given them.
void run_preview(const PreviewCmd& c) {
    print_header("Cluster Preview: " + c.model_id);
    const ordered_json reply =
        ask(c.rpc, "Reading model shape and discovering members...", "velkor_clusterPreview",
            frame::Params().add("model_id", c.model_id).add("user_forced", c.force).add("force_single", c.force_single),
            "Failed to preview cluster placement");
    write_stdout("\n");
    if (const auto* shape = json_member(reply, "model_shape")) {
        print_field("Model Shape", std::to_string(count_or(*shape, "layers")) + " layers, " +
                                       one_decimal(number_or(*shape, "total_vram_gb", 0.0)) + " GB weights");
    }
    print_fit(reply);
    if (!reply.is_object()) return;
    if (const auto* members = array_member(reply, "members")) {
        write_stdout("\n");
        print_field("Discovered Members", std::to_string(members->size()));
        for (const auto& m : *members) print_member(m);
    }
    // Shown only when at least one member was turned down, unlike the discovered members, whose
    // count is printed even at 0.
    if (const auto* rejected = array_member(reply, "rejected"); rejected && !rejected->empty()) {
        write_stdout("\n");
        print_field("Not Eligible", std::to_string(rejected->size()));
        for (const auto& r : *rejected) {
            // The reason is an object whose "kind" holds the text to show. The pointer is tested
            // first, since a rejected member may come without a reason.
            const ordered_json* reason = json_member(r, "reason");
            print_field("  " + text_or(r, "address", "?"), reason ? text_or(*reason, "kind", "?") : "?");
        }
    }
    if (const auto* stages = array_member(reply, "stages")) {
        write_stdout("\n");
        // No count is printed for an empty split, only the explanation, where run_plan prints
        // both.
        if (stages->empty()) {
            print_info(kRunsLocally);
        } else {
            print_field("Proposed Split", std::to_string(stages->size()) + " stages");
            print_stages(*stages);
        }
    }
}

void run_members(const MembersCmd& c) {
    print_header("Cluster Members");
    const ordered_json reply = ask(c.rpc, "Discovering members on the local network...", "velkor_clusterMembers",
                                   ordered_json::object(), "Failed to discover cluster members");
    write_stdout("\n");
    if (!reply.is_object()) return;
    // The totals are taken from the reply and not counted from the list below, so each one is
    // printed only if the node sent it.
    if (auto n = json_member_u64(reply, "member_count")) print_field("Total", std::to_string(*n));
    if (auto n = json_member_u64(reply, "local_count")) print_field("On LAN", std::to_string(*n));
    if (const auto gb = json_member_f64(reply, "total_vram_gb")) print_field("Pooled Memory", one_decimal(*gb) + " GB");
    if (const auto* members = array_member(reply, "members")) {
        write_stdout("\n");
        for (const auto& m : *members) print_member(m);
    }
}

}  // namespace

void run_cluster(const ClusterCommand& command) {
    std::visit(
        [](const auto& c) {
            using T = std::decay_t<decltype(c)>;
            // T is the plain command type, since decay strips the const and the reference that
            // would make is_same_v false. Any further alternative would fall to the last branch
            // and fail to compile there, because run_members takes a MembersCmd.
            if constexpr (std::is_same_v<T, PlanCmd>) run_plan(c);
            else if constexpr (std::is_same_v<T, PreviewCmd>) run_preview(c);
            else run_members(c);
        },
        command);
}

VELKOR_COMMAND_WORD(ClusterCommand, run_cluster)

}  // namespace velkor::cli::cluster
