// `schedule`: the grammar of its records and the run of each sub-command.
#include "cli/commands/schedule/schedule.hpp"

#include <cstdio>
#include <vector>

#include "cli/args.hpp"
#include "cli/commands/words.hpp"
#include "cli/frame.hpp"
#include "cli/output.hpp"
#include "cli/readers.hpp"
#include "cli/rpc.hpp"
#include "cli/shared.hpp"
#include "types/error.hpp"

namespace velkor::cli::schedule {

VELKOR_ARGS(ScheduleSetCmd,
    args::rpc<&Self::rpc>(),
    opt<&Self::start>("start", "start").help("Start time (HH:MM format, 24-hour)"),
    opt<&Self::end>("end", "end").help("End time (HH:MM format, 24-hour)"),
    opt<&Self::timezone>("timezone", "timezone").def("UTC").help("Timezone (e.g., America/New_York, UTC)"),
    opt<&Self::days>("days", "days").def("mon,tue,wed,thu,fri")
        .help("Days of week (comma-separated: mon,tue,wed,thu,fri,sat,sun)"))

template <Sub S>
const grammar::CommandSpec& command_spec(std::type_identity<ScheduleRpcCmd<S>>) {
    using Self = ScheduleRpcCmd<S>;
    static constexpr grammar::ArgSpec args_[] = {args::rpc<&Self::rpc>()};
    static constexpr grammar::CommandSpec spec_ = grammar::record<Self>(std::span<const grammar::ArgSpec>(args_));
    return spec_;
}

VELKOR_SUBCOMMANDS(ScheduleCommand,
    {"set", "Set provider schedule"},
    {"show", "Show current schedule"},
    {"enable", "Enable schedule"},
    {"disable", "Disable schedule"},
    {"stacks", "Show model stacks: what is serving now, what runs next, and when"})

namespace {

// The params of the calls that take none: an empty array.
ordered_json no_params() { return ordered_json::array(); }

// An hour as the user reads it: 9 is "09:00".
std::string hour_text(std::uint64_t hour) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02llu:00", static_cast<unsigned long long>(hour));
    return buf;
}

// Writes the whole record; the spinner stays drawn when the write fails.
void write_schedule(const RpcClient& client, const ProviderSchedule& schedule, std::string_view spinner,
                    std::string_view success) {
    frame::Waiting waiting(spinner);
    frame::send(client, "velkor_setProviderSchedule", ordered_json::array({serialize_provider_schedule(schedule)}));
    waiting.clear();
    print_success(success);
}

// The scheduling windows the node holds now, to be written back unchanged.
// A node that stores no schedule yet answers null: there is nothing to keep.
// Any other failed read stops the command before anything is written, so
// the node's windows are never replaced by an empty list on a guess.
std::vector<ordered_json> current_windows(const RpcClient& client) {
    ordered_json current;
    try {
        current = frame::send(client, "velkor_getProviderSchedule", no_params());
    } catch (const Error& e) {
        if (e.message() == kEmptyRpcResponse && e.causes().empty()) return {};
        throw e.context("could not read the current schedule; nothing was changed");
    }
    std::vector<ordered_json> windows;
    if (const ordered_json* list = json_member(current, "windows"); list && list->is_array())
        windows.assign(list->begin(), list->end());
    return windows;
}

void run(const ScheduleSetCmd& c) {
    print_header("Set Provider Schedule");
    ProviderSchedule schedule;
    schedule.enabled = true;
    schedule.start_hour = parse_hhmm(c.start);
    schedule.end_hour = parse_hhmm(c.end);
    schedule.days_of_week = parse_days(c.days);
    schedule.timezone = c.timezone;

    const RpcClient client = frame::client(c.rpc);
    schedule.windows = current_windows(client);

    print_blank_line();
    print_field("Start Time", hour_text(schedule.start_hour));
    print_field("End Time", hour_text(schedule.end_hour));
    print_field("Timezone", c.timezone);
    print_field("Days", c.days);
    if (!schedule.windows.empty()) print_field("Model stacks kept", std::to_string(schedule.windows.size()));
    print_blank_line();

    write_schedule(client, schedule, "Updating schedule...", "Provider schedule updated successfully!");
}

void run(const ScheduleShowCmd& c) {
    print_header("Provider Schedule");
    frame::Waiting waiting("Fetching schedule...");
    const RpcClient client = frame::client(c.rpc);
    const ProviderSchedule schedule = rpc_call<ProviderSchedule>(client, "velkor_getProviderSchedule", no_params());
    waiting.clear();
    print_blank_line();
    print_status_line("Enabled", schedule.enabled ? "Yes" : "No", schedule.enabled);
    print_field("Start Time", hour_text(schedule.start_hour));
    print_field("End Time", hour_text(schedule.end_hour));
    print_field("Timezone", schedule.timezone);
    print_field("Active Days", format_days(schedule.days_of_week));
}

template <Sub S>
    requires(S == Sub::Enable || S == Sub::Disable)
void run(const ScheduleRpcCmd<S>& c) {
    constexpr bool On = S == Sub::Enable;
    print_header(On ? "Enable Provider Schedule" : "Disable Provider Schedule");
    const RpcClient client = frame::client(c.rpc);
    ProviderSchedule schedule = rpc_call<ProviderSchedule>(client, "velkor_getProviderSchedule", no_params());
    schedule.enabled = On;
    if constexpr (On) write_schedule(client, schedule, "Enabling schedule...", "Provider schedule enabled!");
    else
        write_schedule(client, schedule, "Disabling schedule...",
                       "Provider schedule disabled. Provider will run 24/7.");
}

// "m1 (loaded), m2 (?)" for the models of an active or next window.
std::string format_stack_models(const ordered_json& window) {
    const ordered_json* models = json_member(window, "models");
    if (models == nullptr || !models->is_array()) return {};
    std::string out;
    for (const auto& m : *models) {
        const auto id = json_member_text(m, "id");
        if (!id) continue;
        if (!out.empty()) out += ", ";
        out += *id + " (" + text_or(m, "state", "?") + ")";
    }
    return out;
}

// The active or next window: its stack, its time, its models; or `none`.
void print_window(const ordered_json& report, std::string_view key, std::string_view label,
                  std::string_view time_label, std::string_view time_key, std::string_view none) {
    const ordered_json* window = json_member(report, key);
    if (window == nullptr || window->is_null()) {
        print_field(label, none);
        return;
    }
    print_field(label, text_or(*window, "stack", "?"));
    if (auto at = json_member_text(*window, time_key)) print_field(time_label, *at);
    print_field("Models", format_stack_models(*window));
}

void print_stacks(const ordered_json& report) {
    print_blank_line();
    print_window(report, "active", "Active stack", "Until", "until", "none \u2014 no window is active now");
    print_blank_line();
    print_window(report, "next", "Next stack", "Starts at", "starts_at", "none scheduled");
    print_blank_line();
    const ordered_json* stacks = json_member(report, "stacks");
    if (stacks == nullptr || !stacks->is_array() || stacks->empty()) {
        print_field("Configured", "no stacks \u2014 every model stays as-is");
    } else {
        for (const auto& entry : *stacks) {
            std::string models;
            if (const ordered_json* list = json_member(entry, "models"); list && list->is_array()) {
                for (const auto& m : *list) {
                    if (!m.is_string()) continue;
                    if (!models.empty()) models += ", ";
                    models += m.get<std::string>();
                }
            }
            print_field(text_or(entry, "stack", "?"), hour_text(count_or(entry, "start_hour")) + "-" +
                                                          hour_text(count_or(entry, "end_hour")) + " " +
                                                          text_or(entry, "timezone", "UTC") + " \u2014 " + models);
        }
    }
    if (auto time = json_member_text(report, "node_time")) {
        print_blank_line();
        print_field("Node time", *time);
    }
}

void run(const StacksShowCmd& c) {
    frame::run(c.rpc, {.method = "velkor_getModelStacks",
                       .params = no_params(),
                       .header = "Model Stacks",
                       .print = print_stacks});
}

}  // namespace

void run_schedule(const ScheduleCommand& command) {
    std::visit([](const auto& c) { run(c); }, command);
}

VELKOR_COMMAND_WORD(ScheduleCommand, run_schedule)

}  // namespace velkor::cli::schedule
