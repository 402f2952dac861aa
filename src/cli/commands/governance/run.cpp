// `governance list`, `propose` and `economic-policy`.
#include <cstdio>
#include <string>
#include <vector>

#include "cli/commands/governance/governance.hpp"
#include "cli/frame.hpp"
#include "cli/output.hpp"
#include "cli/prompt.hpp"
#include "cli/readers.hpp"
#include "cli/rpc.hpp"
#include "cli/shared.hpp"
#include "types/error.hpp"
#include "types/utf8.hpp"

namespace velkor::cli::governance {

namespace {

void blank_line() { write_stdout("\n"); }

// A vote tally: a 64-bit JSON integer or decimal text, else none.
std::optional<u128> tally(const ordered_json& proposal, std::string_view key) {
    // An absent member and an unreadable one both give none. `for_percent` counts that as 0, while
    // the detailed view leaves the line out.
    const ordered_json* v = json_member(proposal, key);
    return v ? json_value_to_u128(*v) : std::nullopt;
}

// At most 30 bytes: a longer title keeps its first 27 bytes (cut back to a
// character boundary) and "...".
std::string table_title(std::string title) {
    // The limit counts bytes, not characters: 27 kept bytes and three dots make 30.
    if (title.size() <= 30) return title;
    // `title[cut]` is the first byte dropped. If it is a UTF-8 continuation byte (10xxxxxx), the
    // cut lies inside a character and moves back to that character's first byte. With a three-byte
    // character at bytes 26 to 28, the cut goes from 27 to 26 and the result has 29 bytes.
    std::size_t cut = 27;
    while (cut > 0 && (static_cast<unsigned char>(title[cut]) & 0xC0) == 0x80) --cut;
    return title.substr(0, cut) + "...";
}

// The share of votes for, to the nearest tenth of a percent.
std::string for_percent(const ordered_json& proposal) {
    const u128 yes = tally(proposal, "votes_for").value_or(0);
    const u128 no = tally(proposal, "votes_against").value_or(0);
    const u128 total = yes + no;
    // Unsigned addition wraps, and a wrapped sum is smaller than either operand.
    const bool wrapped = total < yes;  // beyond 128 bits: the total as a double
    // The sum can wrap to exactly 0: two tallies of 2^127 do so, yet their share is 50.0%. Only a
    // true zero, with no votes on either side, gives "N/A" and avoids dividing by zero.
    if (total == 0 && !wrapped) return "N/A";
    const double whole = wrapped ? static_cast<double>(yes) + static_cast<double>(no) : static_cast<double>(total);
    char buf[64];
    // With 2 votes for and 1 against this gives 2 / 3 * 100, printed as "66.7%". Only these two
    // tallies enter the share.
    std::snprintf(buf, sizeof buf, "%.1f%%", static_cast<double>(yes) / whole * 100.0);
    return buf;
}

void print_status_lines(const std::string& status) {
    // The match is on part of the text and respects case, so a longer status that contains
    // "Active" also gets the green mark.
    const bool live = status.find("Active") != std::string::npos || status.find("Pending") != std::string::npos;
    const Styled mark = live ? painted(style::green, "\u25CF") : painted(style::red, "\u25CB");
    write_stdout(field_line("Status", mark) + std::string(25, ' ') + status + "\n");
}

void print_detailed(const std::vector<ordered_json>& proposals) {
    for (const ordered_json& p : proposals) {
        blank_line();
        frame::print_labelled(p, {{"proposal_id", "ID"}, {"title", "Title"}, {"type", "Type"}});
        if (auto proposer = json_member_text(p, "proposer")) print_field("Proposer", shorten_middle(*proposer));
        if (auto status = json_member_text(p, "status")) print_status_lines(*status);
        blank_line();
        // A tally that is missing prints no line, unlike a tally of zero, which prints "0 VLKR".
        if (auto yes = tally(p, "votes_for")) print_field("Votes For", u128_to_string(*yes) + " VLKR");
        if (auto no = tally(p, "votes_against")) print_field("Votes Against", u128_to_string(*no) + " VLKR");
        frame::print_labelled(p, {{"ends_at", "Ends"}});
        blank_line();
    }
}

void print_proposal_table(const std::vector<ordered_json>& proposals) {
    std::vector<std::vector<std::string>> rows;
    for (const ordered_json& p : proposals) {
        // The cells must keep the order of the column titles below. Each has a fallback text, so a
        // proposal with missing members still fills its six columns.
        rows.push_back({text_or(p, "proposal_id", "unknown"), table_title(text_or(p, "title", "unknown")),
                        text_or(p, "type", "unknown"), text_or(p, "status", "unknown"), for_percent(p),
                        text_or(p, "ends_at", "N/A")});
    }
    if (rows.empty())
        print_info("No proposals found");
    else
        print_table({"ID", "Title", "Type", "Status", "For %", "Ends"}, rows);
}

void run(const GovernanceListCmd& cmd) {
    // With JSON asked for, standard output carries the list alone.
    frame::print_header_for(cmd.format, "Governance Proposals");
    frame::Waiting spinner("Fetching proposals...");
    const RpcClient client = frame::client(cmd.rpc);
    // The parameters are an array holding one empty object, `[{}]`.
    const std::vector<ordered_json> proposals =
        client.call_list("velkor_listProposals", ordered_json::array({ordered_json::object()}));
    spinner.clear();
    // Returns before any table or hint is written, so an empty list comes out as an empty JSON
    // array.
    if (frame::wants_json(cmd.format)) {
        frame::print_json(ordered_json(proposals));
        return;
    }
    // An empty list goes to the table printer even with `--detailed`, because that is where "No
    // proposals found" is printed.
    if (cmd.detailed && !proposals.empty())
        print_detailed(proposals);
    else
        print_proposal_table(proposals);
}

constexpr double kMinimumDeposit = 10000;

void run(const GovernanceProposeCmd& cmd) {
    print_header("Create Governance Proposal");
    // The number is used only for this comparison; the deposit is sent later as the text typed.
    // Exactly 10000 passes and 9999.5 is refused. The message repeats the figure, so it must
    // change with the constant.
    if (parse_f64(cmd.deposit) < kMinimumDeposit) throw Error("Minimum proposal deposit is 10000 VLKR");
    blank_line();
    print_field("Title", cmd.title);
    print_field("Description", cmd.description);
    print_field("Type", cmd.type);
    print_field("Voting Duration", std::to_string(cmd.duration_days) + " days");
    print_field("Deposit Required", cmd.deposit + " VLKR");
    blank_line();
    print_warning("Your deposit will be returned if the proposal passes or is rejected.");
    print_warning("It will be slashed if the proposal is deemed spam or malicious.");
    blank_line();
    // Declining is a normal end, not an error. The client is created further down, so no request
    // has been made at this point.
    if (!prompt::confirm_key("Submit this proposal?", false)) {
        print_warning("Proposal cancelled");
        return;
    }
    frame::Params params;
    params.add("title", cmd.title)
        .add("description", cmd.description)
        .add("proposal_type", cmd.type)
        .add("duration_days", cmd.duration_days)
        .add("deposit", cmd.deposit);
    // For other types a given `--policy-json` is neither parsed nor sent. Both errors below are
    // thrown before the request goes out.
    if (cmd.type == "economic_policy") {
        if (!cmd.policy_json) {
            throw Error(
                "--policy-json is required for --type economic_policy. Start from `velkor governance "
                "economic-policy --json` and edit the `policy` object.");
        }
        try {
            // Parsed first so that the policy travels as a JSON value and not as a quoted string.
            // The catch adds the option's name to a syntax error.
            params.add("policy", parse_json(*cmd.policy_json));
        } catch (const JsonError& e) {
            throw Error("--policy-json is not valid JSON: " + e.message());
        }
    }
    frame::Waiting spinner("Creating proposal transaction...");
    const RpcClient client = frame::client(cmd.rpc);
    // The changing messages do not stand for separate requests: the single `velkor_createProposal`
    // call covers the whole submission.
    spinner.set_message("Locking deposit...");
    const ordered_json reply = frame::send(client, "velkor_createProposal", params.in_array());
    spinner.set_message("Broadcasting proposal...");
    spinner.clear();
    print_success("Proposal created successfully!");
    blank_line();
    frame::print_labelled(
        reply, {{"proposal_id", "Proposal ID"}, {"transaction_hash", "Transaction Hash"}, {"status", "Status"}});
    print_field("Voting Starts", "Now");
    print_field("Voting Ends", std::to_string(cmd.duration_days) + " days from now");
}

// ------------------------------------------------------------------ economic policy

// The member of an object, or null.
const ordered_json& member_or_null(const ordered_json& object, std::string_view key) {
    // Static because a reference to it is returned and must outlive the call. Otherwise the
    // reference points into `object`, so callers must keep that object alive and not pass a
    // temporary.
    static const ordered_json absent = nullptr;
    const ordered_json* v = json_member(object, key);
    return v ? *v : absent;
}

std::string json_text(const ordered_json& object, std::string_view key) {
    // A missing member is formatted as JSON null, so a gap in the answer does not stop the
    // listing.
    return frame::json_form(member_or_null(object, key));
}

std::string shares_text(const ordered_json& mode) {
    std::string out;
    const ordered_json* shares = json_member(mode, "shares");
    if (shares == nullptr || !shares->is_array()) return out;
    for (const ordered_json& share : *shares) {
        // The separator goes before each share except the first, as in "operator 9000bps, treasury
        // 1000bps". Missing shares give an empty string.
        if (!out.empty()) out += ", ";
        out += text_or(share, "role", "?") + " " + json_text(share, "bps") + "bps";
    }
    return out;
}

void run(const EconomicPolicyCmd& cmd) {
    const ordered_json reply =
        frame::call(cmd.rpc, {.method = "velkor_getEconomicPolicy", .params = ordered_json::array()});
    // The raw answer is printed before any heading, so its `policy` object can be edited and given
    // back through `--policy-json`.
    if (cmd.json) {
        frame::print_json(reply);
        return;
    }
    print_header("Economic Policy");
    blank_line();
    // These references point into `reply`, or to the shared null, and stay valid because `reply`
    // lives until the function ends.
    const ordered_json& policy = member_or_null(reply, "policy");
    const ordered_json& validating = member_or_null(policy, "validating");
    const ordered_json& delegated = member_or_null(policy, "delegated");
    print_field("Validating split", "operator " + json_text(validating, "operator_bps") + " bps / treasury " +
                                        json_text(validating, "treasury_bps") + " bps");
    print_field("Delegated split", "operator " + json_text(delegated, "operator_bps") + " bps / rpc provider " +
                                       json_text(delegated, "rpc_provider_bps") + " bps / treasury " +
                                       json_text(delegated, "treasury_bps") + " bps");
    print_field("Marketplace commission", json_text(policy, "marketplace_commission_bps") + " bps");
    print_field("Default settlement", text_or(policy, "default_conversion", "unknown"));
    print_field("Micro-settlement floor", json_text(policy, "micro_settlement_floor"));
    print_field("Validating", json_member_bool(reply, "validating").value_or(false) ? "yes" : "no");
    print_field("RPC provider payee", text_or(reply, "rpc_provider_payee", "unset"));
    blank_line();
    print_header("Per capability");
    // Without a `modes` array the heading stands alone and the closing note still follows.
    if (const ordered_json* modes = json_member(reply, "modes"); modes != nullptr && modes->is_array()) {
        for (const ordered_json& mode : *modes) {
            print_field(text_or(mode, "capability", "?"), text_or(mode, "mode", "?") + " \u2014 " + shares_text(mode));
        }
    }
    blank_line();
    print_warning(
        "A private capability keeps the whole payment. Rates are governance-set: propose a change with `velkor "
        "governance propose --type economic_policy`.");
}

}  // namespace

void run_governance(const GovernanceCommand& command) {
    std::visit(
        [](const auto& c) {
            // The branch is chosen at compile time because there is no `run` overload for the vote
            // record. Choosing by type also covers both of its places in the variant, so `vote`
            // and `vote-on` act alike.
            if constexpr (std::is_same_v<std::decay_t<decltype(c)>, GovernanceVoteCmd>)
                cast_governance_vote(c);
            else
                run(c);
        },
        command);
}

}  // namespace velkor::cli::governance
