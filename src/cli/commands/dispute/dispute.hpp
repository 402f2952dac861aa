#pragma once
// `dispute`: payment-channel disputes, one by id or all of a channel.
#include <string>
#include <variant>

#include "cli/grammar/grammar.hpp"

namespace velkor::cli::dispute {

struct DisputeStatusCmd {
    std::string dispute_id;
    std::string rpc;
};

struct DisputeListByChannelCmd {
    std::string channel_id;
    std::string rpc;
};

using DisputeCommand = std::variant<DisputeStatusCmd, DisputeListByChannelCmd>;

VELKOR_DECLARE_GRAMMAR(DisputeCommand);

// Runs one `dispute` sub-command; failures are thrown as velkor::Error.
void run_dispute(const DisputeCommand& command);

}  // namespace velkor::cli::dispute
