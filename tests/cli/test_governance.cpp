// `governance` against the fake node: the proposal table, the detailed
// view and JSON; a proposal and a vote confirmed through a terminal with
// the exact requests; the economic policy; the local checks and the
// parser's refusals.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "command_case.hpp"
#include "support/file_util.hpp"
#include "wallet_support.hpp"

namespace velkor::test {
namespace {

// Runs the `governance` commands against a fake node and compares both what they send and what
// they print. Commands that ask nothing are rows of CommandCase handed to check(). Commands that
// ask for confirmation go through propose() or vote(), which start a node and a home of their own,
// type one answer at the prompt and return the terminal output with the recorded requests.
// Terminal text is searched for expected pieces passed through wallet::plain, and several
// plain_field results joined into one string must stand next to each other in that order.
std::string plain_field(const std::string& label, const std::string& value) {
    return wallet::plain(field(label, value));
}

TEST(Governance, ListAsTableDetailedAndJson) {
    // The tallies mix numbers and decimal text. p1 has 3 for and "1" against, so 3 of 4 is 75.0%;
    // p2 has 2 of 3, 66.7%. The third entry has a negative and a non-numeric tally and gets N/A,
    // while "+2" in the fourth is read as 2 and gives 33.3%. The first title is 30 bytes and stays
    // whole; the second is 31, so its first 27 bytes plus three dots make 30 again.
    const json proposals = json::parse(R"([
        {"proposal_id":"p1","title":"exactly thirty bytes of title!","type":"parameter","status":"Active",
         "votes_for":3,"votes_against":"1","ends_at":"2027-01-01","proposer":"0x1234567890abcdef1234"},
        {"proposal_id":"p2","title":"thirty-one bytes of title here!","status":"Rejected","votes_for":"2",
         "votes_against":1},
        {"votes_for":-5,"votes_against":"x"},
        {"votes_for":1,"votes_against":"+2"}
    ])");
    // The marks of the detailed view: a hollow circle in red, expected for Rejected, and a filled
    // one in green, expected for Active and for Pending review.
    const cli::Styled red = cli::painted(cli::style::red, "\u25CB");
    const cli::Styled green = cli::painted(cli::style::green, "\u25CF");
    // The halfway row pins the rounding: 1 of 400 is 0.25% and prints 0.2%, 3 of 400 is 0.75% and
    // prints 0.8%. In the detailed view an entry leaves out the fields it lacks and tallies that
    // can't be read, so the bare 5 yields nothing but blank lines. The header comes before the
    // reply is judged: it is expected even when the node fails or answers with an object. With
    // `--format json` it moves to standard error, which keeps standard output parseable.
    const CommandCase rows[] = {
        {.name = "table: cut titles, shares to a tenth, fallbacks",
         .args = {"governance", "list"},
         .method = "velkor_listProposals",
         .params = "[{}]",
         .reply = proposals,
         .out = header("Governance Proposals") +
                table({"ID", "Title", "Type", "Status", "For %", "Ends"},
                      {{"p1", "exactly thirty bytes of title!", "parameter", "Active", "75.0%", "2027-01-01"},
                       {"p2", "thirty-one bytes of title h...", "unknown", "Rejected", "66.7%", "N/A"},
                       {"unknown", "unknown", "unknown", "unknown", "N/A", "N/A"},
                       {"unknown", "unknown", "unknown", "unknown", "33.3%", "N/A"}})},
        {.name = "table: a share exactly halfway between two tenths goes to the even one",
         .args = {"governance", "list"},
         .method = "velkor_listProposals",
         .params = "[{}]",
         .reply = json::parse(R"([{"proposal_id":"a","votes_for":1,"votes_against":399},
                                  {"proposal_id":"b","votes_for":3,"votes_against":397}])"),
         .out = header("Governance Proposals") +
                table({"ID", "Title", "Type", "Status", "For %", "Ends"},
                      {{"a", "unknown", "unknown", "unknown", "0.2%", "N/A"},
                       {"b", "unknown", "unknown", "unknown", "0.8%", "N/A"}})},
        {.name = "detailed: marks, shortened proposer, tallies only when readable",
         .args = {"governance", "list", "--detailed", "--active"},
         .method = "velkor_listProposals",
         .params = "[{}]",
         .reply = json::array({proposals[0], proposals[2], json{{"status", "Pending review"}}, 5}),
         .out = header("Governance Proposals") + "\n" + field("ID", "p1") +
                field("Title", "exactly thirty bytes of title!") + field("Type", "parameter") +
                field("Proposer", "0x123456...cdef1234") + field("Status", green) + std::string(25, ' ') +
                "Active\n\n" + field("Votes For", "3 VLKR") + field("Votes Against", "1 VLKR") +
                field("Ends", "2027-01-01") + "\n" + "\n\n\n" + "\n" + field("Status", green) + std::string(25, ' ') +
                "Pending review\n\n\n" + "\n\n\n"},
        {.name = "detailed with a status of neither kind",
         .args = {"governance", "list", "--detailed"},
         .method = "velkor_listProposals",
         .params = "[{}]",
         .reply = json::array({json{{"status", "Rejected"}}}),
         .out = header("Governance Proposals") + "\n" + field("Status", red) + std::string(25, ' ') + "Rejected\n\n\n"},
        {.name = "an empty list, also detailed",
         .args = {"governance", "list", "--detailed"},
         .method = "velkor_listProposals",
         .params = "[{}]",
         .reply = json::array(),
         .out = header("Governance Proposals") + info("No proposals found")},
        {.name = "json: exactly json; the header on standard error, the list alone on standard output",
         .args = {"governance", "list", "--format", "json"},
         .method = "velkor_listProposals",
         .params = "[{}]",
         .reply = json::array(),
         .out = "[]\n",
         .err = header("Governance Proposals")},
        {.name = "JSON in capitals is the text form",
         .args = {"governance", "list", "--format", "JSON"},
         .method = "velkor_listProposals",
         .params = "[{}]",
         .reply = json::array(),
         .out = header("Governance Proposals") + info("No proposals found")},
        {.name = "a reply that is no list is an error",
         .args = {"governance", "list"},
         .method = "velkor_listProposals",
         .params = "[{}]",
         .reply = json::object(),
         .out = header("Governance Proposals"),
         .status = 1,
         .err = "Error: error decoding response body"},
        {.name = "a node error",
         .args = {"governance", "list"},
         .method = "velkor_listProposals",
         .params = "[{}]",
         .error = NodeError{-32000, "down"},
         .out = header("Governance Proposals"),
         .status = 1,
         .err = "Error: RPC error [-32000]: down\n"},
    };
    for (const auto& row : rows) check(row);
}

TEST(Governance, EconomicPolicy) {
    // The odd types show how values are printed. The delegated treasury share is text, so it
    // appears with its quotes as "1000", and the settlement floor is an object, so it appears as
    // compact JSON. Among the modes, one share has no role, one entry has no capability or shares,
    // and one is the bare number 7; each gap is expected as a question mark or an empty list
    // instead of an error.
    const json policy = json::parse(R"({
        "policy":{"validating":{"operator_bps":7000,"treasury_bps":3000},
                  "delegated":{"operator_bps":6000,"rpc_provider_bps":3000,"treasury_bps":"1000"},
                  "marketplace_commission_bps":250,"default_conversion":"vlkr","micro_settlement_floor":{"wei":1}},
        "validating":true,"rpc_provider_payee":"0xpay",
        "modes":[{"capability":"ai","mode":"shared","shares":[{"role":"operator","bps":9000},{"bps":1000}]},
                 {"mode":"private"},7]})");
    // This note closes the text form whether or not the reply holds modes. It is absent from the
    // JSON form, where standard output must be the reply alone.
    const std::string tail =
        "\n" +
        warning(
            "A private capability keeps the whole payment. Rates are governance-set: propose a change with `velkor "
            "governance propose --type economic_policy`.");
    // Unlike `list`, this command prints its header after the reply has arrived, so the node error
    // row expects no standard output at all. An empty object is still a valid reply: missing rates
    // print as null, the missing settlement as unknown, the missing flag as no and the missing
    // payee as unset. The JSON form is indented by two spaces and passes on keys it doesn't know,
    // such as "a".
    const CommandCase rows[] = {
        {.name = "text",
         .args = {"governance", "economic-policy"},
         .method = "velkor_getEconomicPolicy",
         .params = "[]",
         .reply = policy,
         .out = header("Economic Policy") + "\n" + field("Validating split", "operator 7000 bps / treasury 3000 bps") +
                field("Delegated split", "operator 6000 bps / rpc provider 3000 bps / treasury \"1000\" bps") +
                field("Marketplace commission", "250 bps") + field("Default settlement", "vlkr") +
                field("Micro-settlement floor", R"({"wei":1})") + field("Validating", "yes") +
                field("RPC provider payee", "0xpay") + "\n" + header("Per capability") +
                field("ai", "shared \u2014 operator 9000bps, ? 1000bps") + field("?", "private \u2014 ") +
                field("?", "? \u2014 ") + tail},
        {.name = "text without a policy",
         .args = {"governance", "economic-policy"},
         .method = "velkor_getEconomicPolicy",
         .params = "[]",
         .reply = json::object(),
         .out = header("Economic Policy") + "\n" + field("Validating split", "operator null bps / treasury null bps") +
                field("Delegated split", "operator null bps / rpc provider null bps / treasury null bps") +
                field("Marketplace commission", "null bps") + field("Default settlement", "unknown") +
                field("Micro-settlement floor", "null") + field("Validating", "no") +
                field("RPC provider payee", "unset") + "\n" + header("Per capability") + tail},
        {.name = "json: the reply alone, no header",
         .args = {"governance", "economic-policy", "--json"},
         .method = "velkor_getEconomicPolicy",
         .params = "[]",
         .reply = json{{"policy", json{{"a", 1}}}},
         .out = "{\n  \"policy\": {\n    \"a\": 1\n  }\n}\n"},
        {.name = "a node error prints nothing",
         .args = {"governance", "economic-policy"},
         .method = "velkor_getEconomicPolicy",
         .params = "[]",
         .error = NodeError{-32000, "x"},
         .status = 1,
         .err = "Error: RPC error [-32000]: x\n"},
    };
    for (const auto& row : rows) check(row);
}

// What one `propose` run leaves behind: the terminal's output with the exit status, and the
// requests the node saw. Both are members by value because the node and the home are destroyed
// when propose() returns.
struct Proposal {
    wallet::PtyOutcome out;
    std::vector<RecordedRequest> requests;
};
// Runs `governance propose` in a terminal with a fixed title and description, which the expected
// request bodies repeat. `extra` goes after the fixed arguments, `answer` is typed at the
// confirmation prompt, and `reply` is the node's result for the new proposal. A refused or
// cancelled run is recognised by its empty `requests`.
Proposal propose(std::vector<std::string> extra, const std::string& answer,
                 const json& reply = json{{"proposal_id", "p9"}, {"transaction_hash", "0xtx"}, {"status", 3}}) {
    FakeNode node;
    node.on("velkor_createProposal").result(reply);
    TempHome home;
    std::vector<std::string> args = {"governance", "propose", "Raise fee", "Because", "--rpc", node.url()};
    args.insert(args.end(), extra.begin(), extra.end());
    // The command runs to its end while this aggregate is built, with the request list still
    // empty. The list is fetched from the node afterwards; taken any earlier, it would miss what
    // the command sent.
    Proposal p{wallet::pty_run(args, {}, home, {{"Submit this proposal?", answer}}), {}};
    p.requests = node.requests();
    return p;
}

TEST(Governance, ProposeConfirmsAndSends) {
    // Three edge cases in one run. "1e4" equals the minimum of 10000 and passes, zero days are
    // accepted, and the malformed --policy-json does no harm because the type defaults to
    // `parameter`, for which the policy isn't parsed.
    const auto sent = propose({"--deposit", "1e4", "--duration-days", "0", "--policy-json", "not json"}, "y");
    ASSERT_EQ(sent.out.status, 0) << sent.out.output;
    ASSERT_EQ(sent.requests.size(), 1u);
    // The whole body is compared, so this also proves that no `policy` key is sent. The deposit
    // travels as the text that was typed, "1e4", not as 10000, while the duration is a JSON
    // number.
    EXPECT_EQ(sent.requests[0].body,
              rpc_body("velkor_createProposal", R"([{"title":"Raise fee","description":"Because",)"
                                                R"("proposal_type":"parameter","duration_days":0,"deposit":"1e4"}])"));
    const std::string& o = sent.out.output;
    // The panel shown for confirmation. It repeats the deposit as typed and the proposal type that
    // was filled in by default.
    EXPECT_NE(o.find(plain_field("Title", "Raise fee") + plain_field("Description", "Because") +
                     plain_field("Type", "parameter") + plain_field("Voting Duration", "0 days") +
                     plain_field("Deposit Required", "1e4 VLKR")),
              std::string::npos)
        << o;
    // The ID and the hash come from the node's reply, the end of voting from the duration on the
    // command line.
    EXPECT_NE(o.find(wallet::plain(success("Proposal created successfully!")) + "\n" +
                     plain_field("Proposal ID", "p9") + plain_field("Transaction Hash", "0xtx") +
                     plain_field("Voting Starts", "Now") + plain_field("Voting Ends", "0 days from now")),
              std::string::npos)
        << o;

    // Here the policy is parsed and sent. It may be any JSON value, not just an object, and the
    // spaces that were typed around and inside it are gone from the body. The run also pins the
    // defaults that the first one overrode: 14 days and a deposit of "10000".
    const auto policy = propose({"--type", "economic_policy", "--policy-json", " [1, {\"a\": 2}] "}, "y");
    ASSERT_EQ(policy.out.status, 0) << policy.out.output;
    ASSERT_EQ(policy.requests.size(), 1u);
    EXPECT_EQ(policy.requests[0].body,
              rpc_body("velkor_createProposal", R"([{"title":"Raise fee","description":"Because",)"
                                                R"("proposal_type":"economic_policy","duration_days":14,)"
                                                R"("deposit":"10000","policy":[1,{"a":2}]}])"));
}

// The order of the checks matters here. The deposit is checked before the panel is shown, but the
// policy only after the confirmation, so the policy cases need an answer at the prompt. In each
// terminal case nothing may have reached the node.
TEST(Governance, ProposeRefusals) {
    const auto missing = propose({"--type", "economic_policy"}, "y");
    EXPECT_EQ(missing.out.status, 1) << missing.out.output;
    EXPECT_NE(missing.out.output.find("Error: --policy-json is required for --type economic_policy. Start from "
                                      "`velkor governance economic-policy --json` and edit the `policy` object."),
              std::string::npos)
        << missing.out.output;
    EXPECT_TRUE(missing.requests.empty());

    // The JSON breaks off after the colon. The test pins the prefix and the line of the error
    // position but leaves the parser's own wording and the column open.
    const auto invalid = propose({"--type", "economic_policy", "--policy-json", "{\"a\":"}, "y");
    EXPECT_EQ(invalid.out.status, 1) << invalid.out.output;
    EXPECT_NE(invalid.out.output.find("Error: --policy-json is not valid JSON: "), std::string::npos)
        << invalid.out.output;
    EXPECT_NE(invalid.out.output.find(" at line 1 column "), std::string::npos) << invalid.out.output;
    EXPECT_TRUE(invalid.requests.empty());

    // The same arguments as in `missing`, with the other answer. Exit status 0 and no policy error
    // show that declining ends the command before the policy is looked at.
    const auto cancelled = propose({"--type", "economic_policy"}, "n");
    EXPECT_EQ(cancelled.out.status, 0) << cancelled.out.output;
    EXPECT_NE(cancelled.out.output.find(wallet::plain(warning("Proposal cancelled"))), std::string::npos);
    EXPECT_TRUE(cancelled.requests.empty());

    // These fail before any question is asked, so they need no terminal and name no node method.
    // 9999.99 lies just under the limit and must not be rounded up to 10000. The header is already
    // out when the deposit is checked.
    const CommandCase rows[] = {
        {.name = "below the minimum deposit: before the panel",
         .args = {"governance", "propose", "T", "D", "--deposit", "9999.99"},
         .out = header("Create Governance Proposal"),
         .status = 1,
         .err = "Error: Minimum proposal deposit is 10000 VLKR\n"},
        {.name = "a deposit that is no number",
         .args = {"governance", "propose", "T", "D", "--deposit", "lots"},
         .out = header("Create Governance Proposal"),
         .status = 1,
         .err = "Error: invalid float literal\n"},
    };
    for (const auto& row : rows) check(row);
}

// Result of one voting run. The requests stand in the order sent: the voting power lookup first,
// then the vote itself if it was confirmed.
struct Vote {
    wallet::PtyOutcome out;
    std::vector<RecordedRequest> requests;
};
// Runs a vote on proposal 42 in a terminal. `power` is the raw JSON the node gives for the voting
// power, so a test can pass text or a number, and `sub` selects which of the two command names is
// used.
Vote vote(const std::string& word, const json& power, const std::string& answer, std::vector<std::string> extra = {},
          const std::string& sub = "vote") {
    FakeNode node;
    node.on("velkor_getVotingPower").result(power);
    // The 1500 differs from the powers the tests pass in, so the "Voting Power Used" line can be
    // seen to come from this reply and not from the earlier lookup.
    node.on("velkor_vote").result(json{{"vote_id", "v1"}, {"voting_power", "1500"}});
    TempHome home;
    // Must be written before the command starts: the voter's address is taken from this file, and
    // without one the command stops with "No wallet address found".
    write_fixture(home.velkor_home() / "config.json", R"({"wallet_address":"0xvoter"})");
    std::vector<std::string> args = {"governance", sub, "42", word, "--rpc", node.url()};
    args.insert(args.end(), extra.begin(), extra.end());
    // The prompt is matched only up to its opening quote, because the word after it depends on the
    // vote. The test below checks the full question.
    const std::string question = "Cast your vote '";
    Vote v{wallet::pty_run(args, {}, home, {{question, answer}}), {}};
    v.requests = node.requests();
    return v;
}

TEST(Governance, VoteWithTheConfiguredWallet) {
    // Both command names must behave the same, down to the request bodies.
    for (const std::string sub : {"vote", "vote-on"}) {
        // The word is accepted in capitals and sent as "For". The empty reason was given
        // explicitly, so it is sent as "" and shown in the panel; compare the run without --reason
        // below, which sends null.
        const auto v = vote("YES", "12.5", "y", {"--reason", ""}, sub);
        ASSERT_EQ(v.out.status, 0) << v.out.output;
        ASSERT_EQ(v.requests.size(), 2u);
        EXPECT_EQ(v.requests[0].body, rpc_body("velkor_getVotingPower", R"(["0xvoter"])"));
        // The 2 belongs to the second request of the same run; the lookup above uses rpc_body's
        // default.
        EXPECT_EQ(v.requests[1].body, rpc_body("velkor_vote", R"([{"proposal_id":"42","vote":"For","reason":""}])", 2));
        const std::string& o = v.out.output;
        EXPECT_EQ(o.find("voting power is 0"), std::string::npos) << o;
        EXPECT_NE(o.find(plain_field("Proposal ID", "42") + plain_field("Your Vote", "For") +
                         plain_field("Voting Power", "12.5 VLKR") + plain_field("Reason", "")),
                  std::string::npos)
            << o;
        EXPECT_NE(o.find("Cast your vote 'For' on proposal 42?"), std::string::npos) << o;
        EXPECT_NE(o.find(plain_field("Vote ID", "v1") + plain_field("Voting Power Used", "1500 VLKR")),
                  std::string::npos)
            << o;
    }
    // A power that is no decimal text counts as 0, with the warning; no reason: null.
    const auto zero = vote("a", 7, "y");
    // The power here is the JSON number 7, not text. The warning doesn't block the vote, which
    // still ends with status 0.
    ASSERT_EQ(zero.out.status, 0) << zero.out.output;
    EXPECT_NE(zero.out.output.find("Warning: Your voting power is 0. Stake VLKR to participate in governance."),
              std::string::npos);
    EXPECT_NE(zero.out.output.find(plain_field("Voting Power", "0 VLKR")), std::string::npos);
    // The single letter "a" is enough for Abstain. at() throws if the vote was never sent, where
    // plain indexing would read past the end.
    EXPECT_EQ(zero.requests.at(1).body,
              rpc_body("velkor_vote", R"([{"proposal_id":"42","vote":"Abstain","reason":null}])", 2));

    // A large power is written out in full, 1 followed by 21 zeros, without an exponent. The "n"
    // at the prompt cancels with status 0, and the single recorded request is the lookup that had
    // to come before the question.
    const auto big = vote("n", "1e21", "n");
    EXPECT_EQ(big.out.status, 0) << big.out.output;
    EXPECT_NE(big.out.output.find(plain_field("Voting Power", "1000000000000000000000 VLKR")), std::string::npos)
        << big.out.output;
    EXPECT_NE(big.out.output.find(wallet::plain(warning("Vote cancelled"))), std::string::npos);
    EXPECT_EQ(big.requests.size(), 1u);
}

TEST(Governance, VoteRefusals) {
    // One home with a wallet serves all three words, so the missing wallet can't be the reason
    // they fail. It is shared because each row keeps its own handle in its options.
    auto home = std::make_shared<TempHome>();
    write_fixture(home->velkor_home() / "config.json", R"({"wallet_address":"0xvoter"})");
    // The match is on the whole word. "yes " with its trailing space is refused rather than
    // trimmed, and the message quotes the word exactly as given, even when it is empty.
    for (const std::string word : {"nay", "", "yes "}) {
        const CommandCase row{.name = "invalid vote '" + word + "'",
                              .args = {"governance", "vote", "42", word},
                              .out = header("Cast Governance Vote"),
                              .status = 1,
                              .err = "Error: Invalid vote: " + word + ". Must be one of: yes, no, abstain\n",
                              .options = {.home = home}};
        check(row);
    }
    // A valid word and no prepared home, which leaves the wallet as the cause.
    check({.name = "no configured wallet",
           .args = {"governance", "vote", "42", "yes"},
           .out = header("Cast Governance Vote"),
           .status = 1,
           .err = "Error: No wallet address found. Run `velkor-cli wallet create` or `velkor-cli wallet import` "
                  "first.\n"});
}

TEST(Governance, ParserRefusals) {
    // Each line has one fault: a missing positional, a bad number, a value on a flag or a surplus
    // word. 4294967296 is one more than the largest unsigned 32-bit number, so the duration must
    // be refused and not wrap to 0.
    const std::vector<std::vector<std::string>> refused = {
        {"governance", "propose", "T"},
        {"governance", "propose", "T", "D", "--duration-days", "4294967296"},
        {"governance", "propose", "T", "D", "--duration-days", "-1"},
        {"governance", "propose", "T", "D", "--duration-days", "1.5"},
        {"governance", "vote", "42"},
        {"governance", "vote-on", "42"},
        {"governance", "economic-policy", "--json=yes"},
        {"governance", "list", "extra"},
    };
    for (const auto& args : refused) {
        SCOPED_TRACE(args.back());
        check_usage_error(args, "");
    }
    // Without a sub-command the help goes to standard error with status 2.
    const RunResult r = run_velkor({"governance"});
    EXPECT_EQ(r.status, 2) << r;
    std::size_t at = 0;
    for (const char* sub : {"list", "propose", "vote", "vote-on", "economic-policy"}) {
        // Each search starts at the previous hit, so the names must appear in this order. The
        // space after the name keeps "vote" from matching the "vote-on" line. The assertion below
        // stops the test before a failed search could become the next start.
        const std::size_t next = r.err.find(std::string("  ") + sub + " ", at);
        ASSERT_NE(next, std::string::npos) << sub << "\n" << r.err;
        at = next;
    }
}

}  // namespace
}  // namespace velkor::test
