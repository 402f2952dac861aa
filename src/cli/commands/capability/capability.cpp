// `capability`: grammar and run operation.
#include "cli/commands/capability/capability.hpp"

#include <string>
#include <vector>

#include "cli/args.hpp"
#include "cli/commands/words.hpp"
#include "cli/frame.hpp"
#include "cli/output.hpp"
#include "cli/readers.hpp"

namespace velkor::cli::capability {

// Options are bound to fields by member pointer, so renaming a field in the header without
// changing it here stops the build. The sub-command table below lists words without types, so its
// entries follow the order of the variant: "best-agent" is fourth, as is `BestAgentCmd`.
VELKOR_ARGS(CapabilityListCmd, args::rpc<&Self::rpc>())

VELKOR_ARGS(CapabilityAttestationsCmd,
    opt<&Self::capability>("capability", "capability").value_name("CAPABILITY")
        .help("Short-form capability name: nlp | vision | code | data | blockchain | smart_contract | "
              "api_integration | coordination"),
    flag<&Self::verified_only>("verified_only", "verified-only")
        .help("Filter to attestations that pass re-verification right now"),
    args::rpc<&Self::rpc>())

VELKOR_ARGS(AgentAttestationsCmd,
    opt<&Self::agent>("agent", "agent").value_name("AGENT")
        .help("Agent ID (the registry key \u2014 matches `RegisteredAgent.id`)"),
    args::rpc<&Self::rpc>())

VELKOR_ARGS(BestAgentCmd,
    opt<&Self::capability>("capability", "capability").value_name("CAPABILITY").help("Short-form capability name"),
    args::rpc<&Self::rpc>())

VELKOR_SUBCOMMANDS(CapabilityCommand,
    {"list", "List every registered capability with agent + attestation counts"},
    {"attestations", "List attestations for a capability (optionally verified-only)"},
    {"agent-attestations", "List every attestation issued for a given agent ID"},
    {"best-agent", "Pick the best agent for a capability (TEE-backed preferred)"})

namespace {

// A capability name: a string as it is, any other value as compact JSON,
// nothing when missing.
std::string capability_cell(const ordered_json& entry) {
    const ordered_json* v = json_member(entry, "capability");
    // A missing name still yields a cell, which keeps the later columns of the row in place.
    return v ? frame::plain_form(*v) : std::string();
}

// Three outcomes: true gives "yes", false gives "no", and a flag that can't be read as a boolean
// gives "?", so an unknown state is not shown as a plain "no".
std::string tee_mark(const ordered_json& entry) {
    const auto tee = json_member_bool(entry, "tee_backed");
    return tee ? (*tee ? "yes" : "no") : "?";
}

// Single path to the node for the `run` overloads below, so they share one error mode.
ordered_json ask(std::string_view rpc, std::string_view method, ordered_json params) {
    return frame::call(rpc, {.method = method, .params = std::move(params), .errors = frame::Errors::CallingMethod});
}

void print_attestation_table(const ordered_json& reply) {
    const ordered_json* list = json_member(reply, "attestations");
    // The null test has to come first, as the later tests dereference the pointer. A missing list,
    // a value that is not an array and an empty array all end in the same message, without an
    // error.
    if (list == nullptr || !list->is_array() || list->empty()) {
        print_info("No attestations found.");
        return;
    }
    std::vector<std::vector<std::string>> rows;
    for (const ordered_json& a : *list) {
        // Kept optional so that a missing time leaves a blank cell, while a real 0 prints as "0".
        // The number is shown as received, not turned into a date.
        const auto at = json_member_u64(a, "attested_at");
        rows.push_back({text_or(a, "agent_id"), capability_cell(a), text_or(a, "attester_address"),
                        at ? std::to_string(*at) : std::string(), tee_mark(a)});
    }
    // Headings pair with cells by position, so a column has to be added both here and in the row
    // built above.
    print_table({"Agent", "Capability", "Attester", "Attested At", "TEE"}, rows);
}

void run(const CapabilityListCmd& cmd) {
    // Printed before the call, so the title is already out if the request throws.
    print_header("Registered Capabilities");
    const ordered_json reply = ask(cmd.rpc, "velkor_listCapabilities", ordered_json::object());
    // Comes before the empty check, so the rejected count is shown even when no capability is
    // registered.
    print_field("Rejected attestations (since boot)", std::to_string(count_or(reply, "rejected_attestation_count")));
    const ordered_json* list = json_member(reply, "capabilities");
    if (list == nullptr || !list->is_array() || list->empty()) {
        print_info("No capabilities registered.");
        return;
    }
    std::vector<std::vector<std::string>> rows;
    for (const ordered_json& c : *list) {
        rows.push_back({capability_cell(c), std::to_string(count_or(c, "agent_count")),
                        std::to_string(count_or(c, "attestation_count"))});
    }
    print_table({"Capability", "Agents", "Attestations"}, rows);
}

void run(const CapabilityAttestationsCmd& cmd) {
    print_header("Attestations for " + cmd.capability);
    // `verified_only` is sent even when false, so the node receives an explicit value in both
    // cases.
    const ordered_json params =
        frame::Params().add("capability", cmd.capability).add("verified_only", cmd.verified_only);
    print_attestation_table(ask(cmd.rpc, "velkor_getCapabilityAttestations", params));
}

void run(const AgentAttestationsCmd& cmd) {
    print_header("Attestations issued for agent " + cmd.agent);
    // The `--agent` value travels under the key "agent_id". The reply goes through the same table
    // as the per-capability listing, so both need the same reply shape.
    print_attestation_table(
        ask(cmd.rpc, "velkor_getAgentCapabilityAttestations", frame::Params().add("agent_id", cmd.agent)));
}

void run(const BestAgentCmd& cmd) {
    print_header("Best agent for " + cmd.capability);
    const ordered_json reply =
        ask(cmd.rpc, "velkor_findBestAgentForCapability", frame::Params().add("capability", cmd.capability));
    const std::string agent = text_or(reply, "agent_id");
    // An empty agent ID is a normal answer meaning no match: the command prints a notice and
    // returns without throwing.
    if (agent.empty()) {
        print_info("No agent claims this capability with a valid attestation.");
        return;
    }
    print_field("Agent ID", agent);
    frame::print_labelled(reply, {{"attester_address", "Attester address"}});
    // An absent flag drops the line altogether, unlike the table, where `tee_mark` prints "?".
    if (const auto tee = json_member_bool(reply, "tee_backed")) print_field("TEE-backed", *tee ? "yes" : "no");
}

}  // namespace

void run_capability(const CapabilityCommand& command) {
    // The held type selects the `run` overload at compile time, so a new alternative in the
    // variant won't build until it has one.
    std::visit([](const auto& c) { run(c); }, command);
}

VELKOR_COMMAND_WORD(CapabilityCommand, run_capability)

}  // namespace velkor::cli::capability
