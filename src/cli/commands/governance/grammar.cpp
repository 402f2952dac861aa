// The command-line grammar of `governance`.
#include "cli/args.hpp"
#include "cli/commands/governance/governance.hpp"
#include "cli/commands/words.hpp"

namespace velkor::cli::governance {

// In these tables the first name is the field's key and the second is the option as typed, as in
// `duration_days` and `duration-days`. Defaults are written as text. The 14 days also stand in the
// record's initializer, and the deposit of 10000 equals the minimum that `propose` checks, so
// these pairs should change together. The proposal type is not limited to a fixed set here;
// `economic_policy` is the value that makes `propose` demand a policy. The sub-command rows follow
// the order of the variant's alternatives, where the vote record stands twice, for `vote` and
// `vote-on`.
VELKOR_ARGS(GovernanceListCmd,
    flag<&Self::active>("active", "active").help("Show only active proposals"),
    flag<&Self::detailed>("detailed", "detailed").help("Show detailed information"),
    opt<&Self::format>("format", "format").value_name("FORMAT").def("table").help("Output format (table, json)"),
    args::rpc<&Self::rpc>())

VELKOR_ARGS(GovernanceProposeCmd,
    pos<&Self::title>("title").value_name("TITLE").help("Proposal title"),
    pos<&Self::description>("description").value_name("DESCRIPTION").help("Proposal description"),
    opt<&Self::type>("type", "type").value_name("TYPE").def("parameter")
        .help("Proposal type (parameter, treasury, upgrade)"),
    opt<&Self::duration_days>("duration_days", "duration-days").value_name("DURATION_DAYS").def("14")
        .help("Voting duration in days"),
    opt<&Self::deposit>("deposit", "deposit").value_name("DEPOSIT").def("10000")
        .help("Minimum proposal deposit (VLKR)"),
    opt<&Self::policy_json>("policy_json", "policy-json").value_name("POLICY_JSON")
        .help("The complete economic policy, as JSON. Required for `--type economic_policy` and ignored otherwise")
        .long_help_text("The complete economic policy, as JSON. Required for `--type economic_policy` and ignored "
                        "otherwise.\n\nThe whole policy travels together because a partial change would not sum to "
                        "a whole payment. Start from `velkor governance economic-policy --json` and edit the "
                        "`policy` object."),
    args::rpc<&Self::rpc>())

VELKOR_ARGS(GovernanceVoteCmd,
    pos<&Self::proposal_id>("proposal_id").value_name("PROPOSAL_ID").help("Proposal ID"),
    pos<&Self::vote>("vote").value_name("VOTE").help("Vote choice (yes, no, abstain)"),
    opt<&Self::reason>("reason", "reason").value_name("REASON").help("Reason for vote (optional)"),
    args::rpc<&Self::rpc>())

VELKOR_ARGS(EconomicPolicyCmd,
    flag<&Self::json>("json", "json").help("Emit the raw JSON the node returned"),
    args::rpc<&Self::rpc>())

VELKOR_SUBCOMMANDS(GovernanceCommand,
    {"list", "List active proposals"},
    {"propose", "Create a new proposal"},
    {"vote", "Vote on a proposal"},
    {"vote-on", "Vote on a proposal (alias)"},
    {"economic-policy", "Show the economic policy this node is applying"})

VELKOR_COMMAND_WORD(GovernanceCommand, run_governance)

}  // namespace velkor::cli::governance
