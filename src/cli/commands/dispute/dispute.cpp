// `dispute`: grammar and run operation. Dispute records are the node's and
// are printed whole as JSON.
#include "cli/commands/dispute/dispute.hpp"

#include <string>

#include "cli/args.hpp"
#include "cli/commands/words.hpp"
#include "cli/frame.hpp"
#include "cli/output.hpp"
#include "cli/readers.hpp"

namespace velkor::cli::dispute {

// Looks up payment-channel disputes on the node, either one by its id or all those of a channel.
// Each record becomes a single call with one string parameter, sent as typed, and run_dispute
// passes the variant to frame::run_calls. A single dispute uses the default printer, while a
// channel's answer has its own, which splits the list into separate records.
VELKOR_ARGS(DisputeStatusCmd,
    pos<&Self::dispute_id>("dispute_id").value_name("DISPUTE_ID")
        .help("Dispute id (returned when the dispute was opened)"),
    args::rpc<&Self::rpc>())

VELKOR_ARGS(DisputeListByChannelCmd,
    opt<&Self::channel_id>("channel_id", "channel-id").value_name("CHANNEL_ID").help("Channel id to list disputes for"),
    args::rpc<&Self::rpc>())

VELKOR_SUBCOMMANDS(DisputeCommand,
    {"status", "Show the current state of a single dispute by id"},
    {"list-by-channel", "List every dispute (open or historical) attached to a channel"})

namespace {

// A missing count prints as 0 even if disputes follow, since the list is read on its own. Each
// dispute is printed as its own JSON document, not as one array, and a missing list prints nothing
// more.
void print_channel_disputes(const ordered_json& reply) {
    print_field("Channel", text_or(reply, "channel_id"));
    print_field("Count", std::to_string(json_member_u64(reply, "count").value_or(0)));
    if (const ordered_json* disputes = json_member(reply, "disputes"); disputes != nullptr && disputes->is_array()) {
        for (const ordered_json& d : *disputes) frame::print_json(d);
    }
}

}  // namespace

frame::Call call_of(const DisputeStatusCmd& cmd) {
    return {.method = "velkor_getDispute",
            .params = frame::Params().add("dispute_id", cmd.dispute_id),
            .header = "Channel Dispute",
            .errors = frame::Errors::CallingMethod};
}

// Needs its own printer because the answer wraps the records in an envelope with the channel id
// and count.
frame::Call call_of(const DisputeListByChannelCmd& cmd) {
    return {.method = "velkor_listDisputesByChannel",
            .params = frame::Params().add("channel_id", cmd.channel_id),
            .header = "Channel Disputes",
            .errors = frame::Errors::CallingMethod,
            .print = print_channel_disputes};
}

void run_dispute(const DisputeCommand& command) { frame::run_calls(command); }

VELKOR_COMMAND_WORD(DisputeCommand, run_dispute)

}  // namespace velkor::cli::dispute
