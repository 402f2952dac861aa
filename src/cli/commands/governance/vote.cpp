// `governance vote` / `vote-on`: a vote for the configured wallet, shown with
// its voting power and confirmed before it is sent.
#include <string>

#include "cli/commands/governance/governance.hpp"
#include "cli/config.hpp"
#include "cli/frame.hpp"
#include "cli/output.hpp"
#include "cli/prompt.hpp"
#include "cli/readers.hpp"
#include "cli/rpc.hpp"
#include "cli/shared.hpp"
#include "types/case_map.hpp"
#include "types/error.hpp"

namespace velkor::cli::governance {

namespace {

// "For", "Against" or "Abstain", or nothing for any other word.
std::optional<std::string_view> vote_choice(std::string_view typed) {
    // Lower-casing first makes the match blind to case: "YES" becomes "yes" and gives "For". Whole
    // words are compared and nothing is trimmed here, so " yes" gives nullopt. The result views a
    // string literal, so it stays valid after v is gone.
    const std::string v = types::unicode_lower(typed);
    if (v == "y" || v == "yes" || v == "for") return "For";
    if (v == "n" || v == "no" || v == "against") return "Against";
    if (v == "a" || v == "abstain") return "Abstain";
    return std::nullopt;
}

// The wallet's power from a decimal text; 0 when the node gives none.
double voting_power(const RpcClient& client, const std::string& address) {
    try {
        // Both the call and the number parsing stand inside the try, so an Error from either ends
        // as 0. A reply that is not a string falls through to the same 0.
        const ordered_json reply = client.call("velkor_getVotingPower", ordered_json::array({address}));
        if (reply.is_string()) return parse_f64(reply.get_ref<const std::string&>());
    } catch (const Error&) {
        // An unknown power is shown as 0 and the vote goes on.
    }
    return 0;
}

}  // namespace

void cast_governance_vote(const GovernanceVoteCmd& cmd) {
    print_header("Cast Governance Vote");
    // The word is checked before the config is read or the node is asked, so a mistyped vote fails
    // without a request.
    const auto choice = vote_choice(cmd.vote);
    if (!choice) throw Error("Invalid vote: " + cmd.vote + ". Must be one of: yes, no, abstain");
    const RpcClient client = frame::client(cmd.rpc);
    const std::optional<std::string> address = load_cli_config().wallet_address;
    if (!address) {
        throw Error("No wallet address found. Run `velkor-cli wallet create` or `velkor-cli wallet import` first.");
    }
    const double power = voting_power(client, *address);
    // A power of 0 may be a true zero or a failed lookup; both warn, and neither stops the vote.
    if (power == 0) print_warning("Warning: Your voting power is 0. Stake VLKR to participate in governance.");

    write_stdout("\n");
    print_field("Proposal ID", cmd.proposal_id);
    print_field("Your Vote", *choice);
    print_field("Voting Power", plain_decimal(power) + " VLKR");
    if (cmd.reason) print_field("Reason", *cmd.reason);
    write_stdout("\n");
    const std::string question = "Cast your vote '" + std::string(*choice) + "' on proposal " + cmd.proposal_id + "?";
    // Up to here the node has been asked for the power alone. A refusal is a normal return, not an
    // error.
    if (!prompt::confirm_key(question, false)) {
        print_warning("Vote cancelled");
        return;
    }

    frame::Waiting spinner("Creating vote transaction...");
    spinner.set_message("Broadcasting vote...");
    // The vote goes out as the settled word, not as typed: "y" is sent as "For".
    ordered_json params = frame::Params()
                              .add("proposal_id", cmd.proposal_id)
                              .add("vote", *choice)
                              .add_or_null("reason", cmd.reason)
                              .in_array();
    const ordered_json reply = frame::send(client, "velkor_vote", std::move(params));
    spinner.clear();
    print_success("Vote cast successfully!");
    write_stdout("\n");
    frame::print_labelled(reply, {{"vote_id", "Vote ID"}, {"transaction_hash", "Transaction Hash"}});
    // The node's own figure is preferred. If it is missing or does not convert to a u128, the
    // power looked up before the vote is printed instead.
    const ordered_json* used = json_member(reply, "voting_power");
    const std::optional<u128> used_power = used ? json_value_to_u128(*used) : std::nullopt;
    print_field("Voting Power Used", (used_power ? u128_to_string(*used_power) : plain_decimal(power)) + " VLKR");
}

}  // namespace velkor::cli::governance
