// `stake` and `stake liquid` against the fake node: the wei text each
// request carries, the confirmation of a deposit through a terminal, the
// replies read member by member, and the parser's refusals.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "command_case.hpp"
#include "support/file_util.hpp"
#include "wallet_support.hpp"

namespace velkor::test {
namespace {

// Shared by deposit() and the cancellation loop further down; each entry of wallet::Steps pairs
// this question with the answer to give it.
const std::string kDepositQuestion = "Confirm staking transaction?";

// `stake deposit` through a terminal, answering the question with `answer`
// (empty: no question may come).
struct DepositRun {
    // Exit status and text of the terminal run. Error messages are looked up in the same output as
    // the normal lines, because a terminal run has one text for both.
    wallet::PtyOutcome out;
    // A copy, taken because the node belongs to deposit() and is gone once that function returns.
    std::vector<RecordedRequest> requests;
};
// Runs one deposit against a node of its own, so the recorded requests belong to this run alone.
// The arguments land between `stake deposit` and `--rpc`, and `reply` becomes the result of
// velkor_stake. By default that is an empty object, which is enough for runs that are expected to
// stop before sending.
DepositRun deposit(std::vector<std::string> args, const std::string& answer, const json& reply = json::object()) {
    FakeNode node;
    node.on("velkor_stake").result(reply);
    TempHome home;
    std::vector<std::string> full = {"stake", "deposit"};
    full.insert(full.end(), args.begin(), args.end());
    full.insert(full.end(), {"--rpc", node.url()});
    wallet::Steps steps;
    // An empty answer adds no step at all. It does not mean pressing Enter, so a test that wants
    // Enter has to call pty_run itself.
    if (!answer.empty()) steps.push_back({kDepositQuestion, answer});
    DepositRun run{wallet::pty_run(full, {}, home, steps), {}};
    // Read only after pty_run has returned, when the command has ended and can send nothing more.
    run.requests = node.requests();
    return run;
}

// Puts the expected line through the same wallet::plain as the other expected texts, so that it
// can be searched for in the terminal's output.
std::string plain_field(const std::string& label, const std::string& value) {
    return wallet::plain(field(label, value));
}

TEST(Stake, DepositShowsConfirmsAndSends) {
    // Only the amount is given, so this run shows the defaults. VLKR has 18 decimals: 100 becomes
    // 1 followed by 20 zeros. That is more than 64 bits can hold, which is why the amount travels
    // as text.
    const auto plain = deposit({"100"}, "y", json{{"address", "0xabc"}, {"amount", "1"}, {"status", "queued"}});
    ASSERT_EQ(plain.out.status, 0) << plain.out.output;
    // An ASSERT, not an EXPECT: the next check indexes requests[0], which must not happen on an
    // empty list.
    ASSERT_EQ(plain.requests.size(), 1u);
    // The whole body is compared, so the member order counts too. Options that were not given are
    // still sent, as an empty array or null, and the provider type falls back to validator.
    EXPECT_EQ(plain.requests[0].body,
              rpc_body("velkor_stake", R"([{"amount":"100000000000000000000","provider_type":"validator",)"
                                       R"("accelerators":[],"terabytes":null,"cloud_tier":null}])"));
    const std::string& o = plain.out.output;
    // The empty lines around the two fields are part of the check: they prove that accelerators,
    // storage and cloud tier get no line when they were not given.
    const std::string panel =
        "\n" + plain_field("Amount", "100 VLKR") + plain_field("Provider Type", "validator") + "\n";
    EXPECT_NE(o.find(panel), std::string::npos) << o;
    // The amount here is the node's "1", printed as it came and labelled in wei. It is not the 100
    // the user typed, so the two Amount lines cannot be confused.
    EXPECT_NE(o.find(wallet::plain(success("Stake submitted")) + "\n" + plain_field("Address", "0xabc") +
                     plain_field("Amount (wei)", "1") + plain_field("Status", "queued")),
              std::string::npos)
        << o;

    // Each option is given once except --accelerator, which is repeated to build a list. `gpu` is
    // accepted as another word for `compute`, and the reply is a bare `true` to show that a
    // successful answer need not be an object.
    const auto full = deposit({"1.5", "--provider-type", "gpu", "--accelerator", "consumer", "--accelerator",
                               "datacentre,x", "--terabytes", "0", "--cloud-tier", "functions"},
                              "y", true);
    ASSERT_EQ(full.out.status, 0) << full.out.output;
    ASSERT_EQ(full.requests.size(), 1u);
    // 1.5 becomes 15 followed by 17 zeros. The comma in "datacentre,x" does not split the value,
    // so two accelerators are sent and not three. Zero terabytes goes out as 0, unlike the null of
    // the first run: a zero counts as given.
    EXPECT_EQ(full.requests[0].body,
              rpc_body("velkor_stake", R"([{"amount":"1500000000000000000","provider_type":"compute",)"
                                       R"("accelerators":["consumer","datacentre,x"],"terabytes":0,)"
                                       R"("cloud_tier":"functions"}])"));
    // The panel shows the resolved provider type, not the typed `gpu`. The list is joined with a
    // comma and a space, so the entry with its own comma still reads "datacentre,x".
    EXPECT_NE(full.out.output.find(plain_field("Amount", "1.5 VLKR") + plain_field("Provider Type", "compute") +
                                   plain_field("Accelerators", "consumer, datacentre,x") +
                                   plain_field("Storage Pledged", "0 TB") + plain_field("Cloud Tier", "functions")),
              std::string::npos)
        << full.out.output;
    // A reply that is no object: the success line and the empty line only.
    EXPECT_NE(full.out.output.find(wallet::plain(success("Stake submitted")) + "\n"), std::string::npos);
    // The whole output can be searched because no label of the panel contains this word; only a
    // reply member could bring it.
    EXPECT_EQ(full.out.output.find("Status"), std::string::npos);
}

TEST(Stake, DepositRefusalsAndCancellation) {
    // pty_run is called directly here because deposit() takes an empty answer as "no question
    // expected" and would leave out the step.
    for (const std::string answer : {"n", ""}) {
        // "" presses Enter: the default is no.
        FakeNode node;
        TempHome home;
        const auto out =
            wallet::pty_run({"stake", "deposit", "5", "--rpc", node.url()}, {}, home, {{kDepositQuestion, answer}});
        // Declining is a normal end, so the status is 0, unlike the 1 of the failures below.
        EXPECT_EQ(out.status, 0) << out.output;
        EXPECT_NE(out.output.find(wallet::plain(warning("Staking cancelled"))), std::string::npos) << out.output;
        // A declined deposit must not reach the node at all.
        EXPECT_TRUE(node.requests().empty());
    }
    // The amount is judged only after the answer.
    const auto bad_amount = deposit({"abc"}, "y");
    EXPECT_EQ(bad_amount.out.status, 1) << bad_amount.out.output;
    // The panel repeats the raw text, which is possible only because it is printed before the
    // amount is converted to wei.
    EXPECT_NE(bad_amount.out.output.find(plain_field("Amount", "abc VLKR")), std::string::npos);
    EXPECT_NE(bad_amount.out.output.find("Error: invalid VLKR amount: abc"), std::string::npos)
        << bad_amount.out.output;
    // The conversion fails before the request is made, so even a confirmed deposit sends nothing.
    EXPECT_TRUE(bad_amount.requests.empty());

    // The two expected outputs fix the order of the steps. A wrong provider type stops the command
    // before the Amount line, so it is checked ahead of the panel; a missing terminal stops it
    // after the panel, where the question would come.
    const CommandCase rows[] = {
        {.name = "an unknown provider type ends right after the header",
         .args = {"stake", "deposit", "5", "--provider-type", "wizard"},
         .out = header("Stake VLKR Tokens"),
         .status = 1,
         .err = "Error: unknown provider type 'wizard' (expected one of: validator, rpc, tee, model, compute, "
                "storage, cloud, trainer, syncer)\n"},
        {.name = "without a terminal the question fails and nothing is sent",
         .args = {"stake", "deposit", "5"},
         .out = header("Stake VLKR Tokens") + "\n" + field("Amount", "5 VLKR") + field("Provider Type", "validator") +
                "\n",
         .status = 1,
         .err = "Error: "},
    };
    for (const auto& row : rows) check(row);
}

TEST(Stake, WithdrawAndInfo) {
    // Held by shared_ptr because the row that uses it keeps it in its options. The other rows do
    // not name this home.
    auto home = std::make_shared<TempHome>();
    // Must be written before the rows run. Only the "configured wallet" row is given this home;
    // the last row depends on having no address, so the file must not become common to all rows.
    write_fixture(home->velkor_home() / "config.json", R"({"wallet_address":"0xconfigured"})");
    // 22 characters, long enough to be shortened: the first 8 ("0x123456"), three dots and the
    // last 8 ("cdef1234").
    const std::string long_address = "0x1234567890abcdef1234";
    // Withdraw wraps its object in an array, while info sends the bare object. The withdraw
    // reply's amount of 7 gets no line. Info prints voting power only when it is text: the number
    // 12 is left out, "99" is shown. A reply without an address prints no Address line, even
    // though the request carried one. The failing rows show how far the output gets: withdraw
    // prints its panel before it converts the amount, and info prints its header before it looks
    // for an address.
    const CommandCase rows[] = {
        {.name = "withdraw: no question, the reply's members, the cooldown line",
         .args = {"stake", "withdraw", "2"},
         .method = "velkor_unstake",
         .params = R"([{"amount":"2000000000000000000"}])",
         .reply = json{{"address", "0xa"}, {"amount", 7}, {"status", "unbonding"}},
         .out = header("Withdraw Staked Tokens") + "\n" + field("Amount", "2 VLKR") + "\n" +
                success("Unstake submitted") + "\n" + field("Address", "0xa") + field("Status", "unbonding") + "\n" +
                info("Tokens unbond after the 7-day cooldown.")},
        {.name = "withdraw: a bad amount sends nothing",
         .args = {"stake", "withdraw", "1e3"},
         .out = header("Withdraw Staked Tokens") + "\n" + field("Amount", "1e3 VLKR") + "\n",
         .status = 1,
         .err = "Error: scientific notation not supported: 1e3 (use plain decimal)\n"},
        {.name = "withdraw: a node error",
         .args = {"stake", "withdraw", "2"},
         .method = "velkor_unstake",
         .params = R"([{"amount":"2000000000000000000"}])",
         .error = NodeError{-32000, "no stake"},
         .out = header("Withdraw Staked Tokens") + "\n" + field("Amount", "2 VLKR") + "\n",
         .status = 1,
         .err = "Error: RPC error [-32000]: no stake\n"},
        {.name = "info: the address as typed; the reply's shortened; power only as text",
         .args = {"stake", "info", "--address", "0xABC"},
         .method = "velkor_getVotingPower",
         .params = R"({"address":"0xABC"})",
         .reply = json{{"address", long_address}, {"voting_power", 12}},
         .out = header("Staking Information") + field("Address", "0x123456...cdef1234")},
        {.name = "info: the configured wallet",
         .args = {"stake", "info"},
         .method = "velkor_getVotingPower",
         .params = R"({"address":"0xconfigured"})",
         .reply = json{{"voting_power", "99"}},
         .out = header("Staking Information") + field("Voting Power (wei)", "99"),
         .options = {.home = home}},
        {.name = "info: no address anywhere",
         .args = {"stake", "info"},
         .out = header("Staking Information"),
         .status = 1,
         .err = "Error: No wallet address found. Run `velkor wallet create` first or pass --address.\n"},
    };
    for (const auto& row : rows) check(row);
}

// Each row ties one command line to the exact method, params and printed text. Optional members
// that were not given are left out, so the params shrink to `[{}]`; this differs from `stake
// deposit`, which sends null for them. `stats` takes no argument and sends an empty array without
// an object.
TEST(StakeLiquid, EachSubCommandSendsItsParamsAndPrintsTheReply) {
    // A reply member of another type than expected is skipped without an error: the number 1 as
    // exchange_rate, -1 as a count. The time 1.7e9 has a whole value, but the exponent makes the
    // JSON parser store it as a float, so it prints nothing, while -17 is an integer and does. In
    // the table such gaps become fallback cells instead: `{}` and the text "x" both give a row of
    // "?", "0", "0", "?" and "false". A pending-withdrawals reply that is an object counts as an
    // empty list.
    const CommandCase rows[] = {
        {.name = "deposit: wei text in a one-element array",
         .args = {"stake", "liquid", "deposit", "100.5"},
         .method = "velkor_liquidStakingDeposit",
         .params = R"([{"amount":"100500000000000000000"}])",
         .reply = json{{"stvlkr_minted", "5"}, {"exchange_rate", 1}},
         .out = header("Liquid Staking \u2014 Deposit") + "\n" + field("stVLKR Minted (units)", "5")},
        {.name = "deposit: a bad amount after the header, nothing sent",
         .args = {"stake", "liquid", "deposit", "abc"},
         .out = header("Liquid Staking \u2014 Deposit"),
         .status = 1,
         .err = "Error: invalid VLKR amount: abc\n"},
        {.name = "request-withdrawal: a whole-number time is printed, a float one is not",
         .args = {"stake", "liquid", "request-withdrawal", "1"},
         .method = "velkor_liquidStakingRequestWithdrawal",
         .params = R"([{"stvlkr_amount":"1000000000000000000"}])",
         .reply = json::parse(R"({"request_id":"r9","vlkr_amount":"3","unbonding_complete_at":-17})"),
         .out = header("Liquid Staking \u2014 Request Withdrawal") + "\n" + field("Request ID", "r9") +
                field("VLKR Owed (units)", "3") + field("Unbonding Complete At", "-17")},
        {.name = "request-withdrawal: a time with a fraction prints nothing",
         .args = {"stake", "liquid", "request-withdrawal", "1"},
         .method = "velkor_liquidStakingRequestWithdrawal",
         .params = R"([{"stvlkr_amount":"1000000000000000000"}])",
         .reply = json::parse(R"({"unbonding_complete_at":1.7e9})"),
         .out = header("Liquid Staking \u2014 Request Withdrawal") + "\n"},
        {.name = "claim: the id as text",
         .args = {"stake", "liquid", "claim", "7"},
         .method = "velkor_liquidStakingClaimWithdrawal",
         .params = R"([{"request_id":"7"}])",
         .reply = json{{"vlkr_amount", "10"}, {"recipient", "0xr"}},
         .out = header("Liquid Staking \u2014 Claim Withdrawal") + "\n" + field("VLKR Returned (units)", "10") +
                field("Recipient", "0xr")},
        {.name = "stats: an empty array; a negative count is no count",
         .args = {"stake", "liquid", "stats"},
         .method = "velkor_liquidStakingStats",
         .params = "[]",
         .reply = json::parse(R"({"exchange_rate":"1.02","holder_count":42,"pending_withdrawals":-1})"),
         .out = header("Liquid Staking \u2014 Pool Stats") + "\n" + field("Exchange Rate", "1.02") +
                field("Holders", "42")},
        {.name = "balance-of without an address: an empty object",
         .args = {"stake", "liquid", "balance-of"},
         .method = "velkor_liquidStakingBalanceOf",
         .params = "[{}]",
         .reply = json{{"address", "0xme"}, {"stvlkr_balance", "8"}},
         .out = header("Liquid Staking \u2014 Balance") + "\n" + field("Address", "0xme") +
                field("stVLKR Balance (units)", "8")},
        {.name = "balance-of with an address as typed",
         .args = {"stake", "liquid", "balance-of", "--address", "0xAbC"},
         .method = "velkor_liquidStakingBalanceOf",
         .params = R"([{"address":"0xAbC"}])",
         .reply = "nothing",
         .out = header("Liquid Staking \u2014 Balance") + "\n"},
        {.name = "pending-withdrawals: fallback cells",
         .args = {"stake", "liquid", "pending-withdrawals", "--holder", "0xh"},
         .method = "velkor_liquidStakingPendingWithdrawals",
         .params = R"([{"holder":"0xh"}])",
         .reply = json::parse(R"([{"request_id":"r1","claimed":true},{},"x"])"),
         .out = header("Liquid Staking \u2014 Pending Withdrawals") +
                table({"Request ID", "stVLKR", "VLKR", "Unbonding At", "Claimed"},
                      {{"r1", "0", "0", "?", "true"}, {"?", "0", "0", "?", "false"}, {"?", "0", "0", "?", "false"}})},
        {.name = "pending-withdrawals: none",
         .args = {"stake", "liquid", "pending-withdrawals"},
         .method = "velkor_liquidStakingPendingWithdrawals",
         .params = "[{}]",
         .reply = json::object(),
         .out = header("Liquid Staking \u2014 Pending Withdrawals") + info("No pending withdrawals")},
        {.name = "distribute-rewards",
         .args = {"stake", "liquid", "distribute-rewards", "10"},
         .method = "velkor_liquidStakingDistributeRewards",
         .params = R"([{"reward_amount":"10000000000000000000"}])",
         .reply = json{{"total_reward", "1"}, {"staker_share", "2"}, {"protocol_fee", "3"}, {"new_exchange_rate", "4"}},
         .out = header("Liquid Staking \u2014 Distribute Rewards") + "\n" + field("Total Reward (units)", "1") +
                field("Staker Share (units)", "2") + field("Protocol Fee (units)", "3") +
                field("New Exchange Rate", "4")},
        {.name = "transfer: to, amount, then from",
         .args = {"stake", "liquid", "transfer", "B", "2", "--from", "A"},
         .method = "velkor_liquidStakingTransfer",
         .params = R"([{"to":"B","amount":"2000000000000000000","from":"A"}])",
         .reply = json{{"from", "A"}, {"to", "B"}, {"amount", "2"}},
         .out = header("Liquid Staking \u2014 Transfer stVLKR") + "\n" + success("Transfer submitted") +
                field("From", "A") + field("To", "B") + field("Amount (units)", "2")},
        {.name = "a node error after the header",
         .args = {"stake", "liquid", "stats"},
         .method = "velkor_liquidStakingStats",
         .params = "[]",
         .error = NodeError{-32601, "Method not found"},
         .out = header("Liquid Staking \u2014 Pool Stats"),
         .status = 1,
         .err = "Error: RPC error [-32601]: Method not found\n"},
    };
    // The empty line after the header comes only once a reply has arrived, which is why the rows
    // with a bad amount or a node error expect the header alone.
    for (const auto& row : rows) check(row);
}

TEST(Stake, ParserRefusals) {
    // 4294967296 is 2^32, one more than an unsigned 32-bit number holds. The amount is positional,
    // so `--amount` is unknown. `--address` may be given once, unlike the repeatable
    // `--accelerator`, and sub-command names must match in letter case and hyphen.
    const std::vector<std::vector<std::string>> refused = {
        {"stake", "deposit", "1", "--accelerators", "x"},
        {"stake", "deposit", "1", "--terabytes", "4294967296"},
        {"stake", "deposit", "1", "--terabytes=-1"},
        {"stake", "deposit", "1", "--terabytes", "1.5"},
        {"stake", "deposit", "--amount", "1"},
        {"stake", "deposit", "-5"},
        {"stake", "withdraw"},
        {"stake", "liquid", "deposit"},
        {"stake", "liquid", "claim"},
        {"stake", "liquid", "transfer", "A"},
        {"stake", "liquid", "balance-of", "--address", "a", "--address", "b"},
        {"stake", "liquid", "Deposit", "1"},
        {"stake", "liquid", "balance_of"},
    };
    for (const auto& args : refused) {
        // Labels a failure with the row's last argument. back() needs at least one element, so no
        // row may be empty.
        SCOPED_TRACE(args.back());
        check_usage_error(args, "");
    }
    // The first element spells out its type because braces alone would leave the loop's list
    // without an element type.
    for (const std::vector<std::string>& group : {std::vector<std::string>{"stake"}, {"stake", "liquid"}}) {
        const RunResult r = run_velkor(group);
        // A command group without a sub-command is a usage error: status 2, not the 1 of a command
        // that ran and failed, and nothing on standard output.
        EXPECT_EQ(r.status, 2) << r;
        EXPECT_EQ(r.out, "");
    }
}

}  // namespace
}  // namespace velkor::test
