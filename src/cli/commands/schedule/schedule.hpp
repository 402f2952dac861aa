#pragma once
// `schedule`: the provider's serving schedule on its node (a daily window of
// whole hours in a timezone, on chosen weekdays, switched on or off) and the
// model stacks the node switches in and out. The node holds the schedule;
// `set`, `enable` and `disable` read it and write it back whole.
#include <string>
#include <variant>

#include "cli/grammar/grammar.hpp"

namespace velkor::cli::schedule {

struct ScheduleSetCmd {
    std::string rpc;
    std::string start;  // "HH:MM"
    std::string end;    // "HH:MM"
    std::string timezone;
    std::string days;  // comma-separated day names
};

// The other four sub-commands take only the node's address.
enum class Sub { Show, Enable, Disable, Stacks };
template <Sub S>
struct ScheduleRpcCmd {
    std::string rpc;
};
using ScheduleShowCmd = ScheduleRpcCmd<Sub::Show>;
using ScheduleEnableCmd = ScheduleRpcCmd<Sub::Enable>;
using ScheduleDisableCmd = ScheduleRpcCmd<Sub::Disable>;
using StacksShowCmd = ScheduleRpcCmd<Sub::Stacks>;

using ScheduleCommand =
    std::variant<ScheduleSetCmd, ScheduleShowCmd, ScheduleEnableCmd, ScheduleDisableCmd, StacksShowCmd>;

VELKOR_DECLARE_GRAMMAR(ScheduleCommand);

void run_schedule(const ScheduleCommand& command);

}  // namespace velkor::cli::schedule
