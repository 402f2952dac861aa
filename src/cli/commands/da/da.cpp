// `da`: grammar and run operation.
#include "cli/commands/da/da.hpp"

#include "cli/args.hpp"
#include "cli/commands/words.hpp"
#include "cli/frame.hpp"

namespace velkor::cli::da {

VELKOR_ARGS(DaChallengeCmd,
    opt<&Self::commitment>("commitment", "commitment").help("0x-prefixed 32-byte blob commitment"),
    opt<&Self::target_index>("target_index", "target-index").help("Committee index of the member to challenge"),
    args::rpc<&Self::rpc>())

VELKOR_ARGS(DaChallengesCmd,
    opt<&Self::limit>("limit", "limit").def("100").help("Maximum records to return, newest-first"),
    args::rpc<&Self::rpc>())

VELKOR_ARGS(DaAvailabilityCmd,
    opt<&Self::address>("address", "address")
        .help("Optional 0x-prefixed member address; omit for all scored members"),
    args::rpc<&Self::rpc>())

VELKOR_ARGS(DaCommitteeCmd, args::rpc<&Self::rpc>())
VELKOR_ARGS(DaBlobsCmd, args::rpc<&Self::rpc>())

VELKOR_SUBCOMMANDS(DaCommand,
    {"challenge", "Challenge a committee member to prove sliver possession"},
    {"challenges", "List resolved possession-challenge records, newest-first"},
    {"availability", "Show availability scores (one member or all, lowest first)"},
    {"committee", "Show the committee roster with per-member availability"},
    {"blobs", "List blob commitments held in the local committee store"})

namespace {

// A counted list: the count line, a blank line, then a numbered block per
// element, or the warning when there is none.
struct CountedList {
    std::string_view count_label;
    std::string_view member;
    std::string_view item;
    std::string_view empty;
};

frame::Printer counted(CountedList list) {
    return [list](const ordered_json& answer) {
        print_field(list.count_label, std::to_string(count_or(answer, "count")));
        print_blank_line();
        const ordered_json* items = json_member(answer, list.member);
        if (items == nullptr || !items->is_array() || items->empty()) {
            print_warning(list.empty);
            return;
        }
        frame::print_numbered_blocks(list.item, *items);
    };
}

}  // namespace

frame::Call call_of(const DaChallengeCmd& c) {
    return {.method = "velkor_daChallenge",
            .params = frame::Params().add("commitment", c.commitment).add("target_index", c.target_index),
            .header = "DA Possession Challenge",
            .spinner = "Challenging...",
            .print = [](const ordered_json& answer) {
                const std::string outcome = text_or(answer, "outcome", "unknown");
                if (outcome == "passed") print_success("Challenge passed \u2014 member proved possession");
                else print_warning("Challenge outcome: " + outcome);
                print_blank_line();
                frame::print_member_lines(answer);
            }};
}

frame::Call call_of(const DaChallengesCmd& c) {
    return {.method = "velkor_daListChallenges",
            .params = frame::Params().add("limit", c.limit),
            .header = "DA Possession Challenges",
            .print = counted({"Total", "challenges", "Challenge", "No challenges recorded."})};
}

frame::Call call_of(const DaAvailabilityCmd& c) {
    return {.method = "velkor_daAvailability",
            .params = frame::Params().add_opt("address", c.address),
            .header = "DA Availability Scores",
            .print = c.address ? frame::Printer(frame::print_member_lines)
                               : counted({"Scored members", "scores", "Member",
                                          "No members scored yet (no challenges resolved)."})};
}

frame::Call call_of(const DaCommitteeCmd&) {
    return {.method = "velkor_daCommittee",
            .header = "DA Committee",
            .print = [](const ordered_json& answer) {
                const ordered_json* local = json_member(answer, "local_address");
                if (local != nullptr && local->is_string())
                    print_field("Local address", local->get_ref<const std::string&>());
                print_field("Members", std::to_string(count_or(answer, "count")));
                print_blank_line();
                const ordered_json* members = json_member(answer, "members");
                if (members == nullptr || !members->is_array()) return;
                for (const ordered_json& member : *members) {
                    frame::print_member_lines(member);
                    print_blank_line();
                }
            }};
}

frame::Call call_of(const DaBlobsCmd&) {
    return {.method = "velkor_daListBlobs",
            .header = "DA Blob Commitments",
            .print = counted({"Known blobs", "blobs", "Blob", "No blob commitments in the local store."})};
}

void run_da(const DaCommand& command) { frame::run_calls(command); }

VELKOR_COMMAND_WORD(DaCommand, run_da)

}  // namespace velkor::cli::da
