// `capital`, `custody`, `treasury` and `insurance` against the fake node:
// the exact requests, the printed answers, the JSON arguments given inline
// or as @file, and the error policy of each group.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "command_case.hpp"
#include "support/file_util.hpp"
#include "support/temp_dir.hpp"

namespace velkor::test {
namespace {

namespace fs = std::filesystem;

// Rows of CommandCase tie a command line to the method and params the node must see, the reply it
// gives and the expected output, and check takes them one at a time. Cases that need request
// headers, an environment or a second node are written out with FakeNode and run_velkor: replies
// are set with node.on before the run, and node.requests is read after it. Expected params are
// literal text, so member order counts as much as the values. Refused command lines go to the
// usage checks with a word that the complaint should hold. kBoom is the node error that the
// failing rows share.
const NodeError kBoom{-32000, "boom"};

// The group prints a header and then the answer as indented JSON, with scalars such as true or 1
// printed bare. The verify row fails at the node yet still expects its header, so the header has
// to be written before the call. Its error is wrapped in the method name, whereas the custody row
// that fails with the same kBoom expects the RPC error on its own.
TEST(Capital, EachSubCommandSendsItsParamsAndPrintsTheAnswer) {
    TempDir dir;
    // The key b stands before a on purpose: the execute row expects {"b":1,"a":[2]}, so a parser
    // that sorts keys would break it. The spaces and the final newline of the file do not reach
    // the wire.
    write_fixture(dir / "leg.json", "{\"b\": 1, \"a\": [2]}\n");
    // The leading @ turns the argument into a path to read. Without it the same text would be
    // parsed as JSON itself, as the inline array of the first row is.
    const std::string leg = "@" + (dir / "leg.json").string();
    // Absent options are treated differently by each sub-command. Quote fills them in, with plan
    // as "" and price and eta_secs as 0, while assign with only an id sends only intent_id. The
    // order on the wire belongs to the command and not to the user: --payee b --auto --payer a
    // goes out as auto, payer, payee. The mint amount has 30 digits, more than a 64-bit integer
    // can hold, so it has to stay a string to arrive intact.
    const CommandCase rows[] = {
        {.name = "open with an inline array",
         .args = {"capital", "open", "[1, \"x\"]"},
         .method = "velkor_capitalIntentOpen",
         .params = R"({"intent":[1,"x"]})",
         .reply = json::parse(R"({"id":"i1"})"),
         .out = header("Capital Intent: Open") + "{\n  \"id\": \"i1\"\n}\n"},
        {.name = "quote sends all five members",
         .args = {"capital", "quote", "i1", "did:s"},
         .method = "velkor_capitalIntentQuote",
         .params = R"({"intent_id":"i1","solver_did":"did:s","plan":"","price":0,"eta_secs":0})",
         .reply = true,
         .out = header("Capital Intent: Quote") + "true\n"},
        {.name = "assign: auto after the solver, payer before payee",
         .args = {"capital", "assign", "i1", "did:s", "--payee", "b", "--auto", "--payer", "a"},
         .method = "velkor_capitalIntentAssign",
         .params = R"({"intent_id":"i1","solver_did":"did:s","auto":true,"payer":"a","payee":"b"})",
         .reply = 1,
         .out = header("Capital Intent: Assign") + "1\n"},
        {.name = "assign with the id alone",
         .args = {"capital", "assign", "i1"},
         .method = "velkor_capitalIntentAssign",
         .params = R"({"intent_id":"i1"})",
         .reply = 1,
         .out = header("Capital Intent: Assign") + "1\n"},
        {.name = "execute reads its leg from a file, keys in order",
         .args = {"capital", "execute", "i1", leg},
         .method = "velkor_capitalIntentExecute",
         .params = R"({"intent_id":"i1","leg":{"b":1,"a":[2]}})",
         .reply = 1,
         .out = header("Capital Intent: Execute Leg") + "1\n"},
        {.name = "get repeats the phrase in its header",
         .args = {"capital", "get", "i1"},
         .method = "velkor_getCapitalIntent",
         .params = R"({"intent_id":"i1"})",
         .reply = "x",
         .out = header("Capital Intent: Capital Intent") + "\"x\"\n"},
        {.name = "compensate",
         .args = {"capital", "compensate", "i1"},
         .method = "velkor_capitalIntentCompensate",
         .params = R"({"intent_id":"i1"})",
         .reply = "x",
         .out = header("Capital Intent: Compensate") + "\"x\"\n"},
        {.name = "mint sends the amount as a string",
         .args = {"capital", "mint", "t", "to", "123456789012345678901234567890", "c"},
         .method = "velkor_attestedMint",
         .params = R"({"token_id":"t","to":"to","amount":"123456789012345678901234567890","caller":"c"})",
         .reply = "ok",
         .out = header("Attested Mint (1:1 backed)") + "\"ok\"\n"},
        {.name = "a node error names the method",
         .args = {"capital", "verify", "i1"},
         .method = "velkor_capitalIntentVerify",
         .params = R"({"intent_id":"i1"})",
         .error = kBoom,
         .out = header("Capital Intent: Verify"),
         .status = 1,
         .err = "calling velkor_capitalIntentVerify"},
    };
    for (const auto& row : rows) check(row);
}

// reserve-submit stands for the commands with a JSON argument. Its argument is looked at after the
// header is printed but before the node is called, so each row expects the header on standard
// output, status 1 and no request.
TEST(Capital, JsonArgumentsFailBeforeAnythingIsSent) {
    TempDir dir;
    // Each {} is valid JSON by itself, so this file is refused only if the parser insists that the
    // whole text is one value. Stopping after the first object would let it through.
    write_fixture(dir / "two.json", "{} {}");
    // The member error is the text that must follow "Error: ". The @ counts only as the very first
    // character: " @x" is taken as JSON and fails to parse. A lone @ leaves an empty path, which
    // is why "reading " is followed directly by a line break. A directory fails at the reading
    // step, not at the parsing step.
    const struct {
        std::string name;
        std::string arg;
        std::string error;
    } rows[] = {
        {"empty text", "", "parsing JSON argument"},
        {"a space before the @", " @x", "parsing JSON argument"},
        {"@ alone reads the empty path", "@", "reading \n"},
        {"a missing file", "@" + (dir / "none.json").string(), "reading " + (dir / "none.json").string()},
        {"a directory", "@" + dir.path().string(), "reading " + dir.path().string()},
        {"two values in a file", "@" + (dir / "two.json").string(), "parsing JSON argument"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // A fresh node for each row keeps the check for no requests about that row alone.
        FakeNode node;
        const RunResult r = run_velkor({"capital", "reserve-submit", row.arg, "--rpc", node.url()});
        EXPECT_EQ(r.status, 1) << r;
        EXPECT_EQ(r.out, header("Reserve: Submit Attestation")) << r;
        // A search and not an equality, because the cause printed after this text is left open.
        EXPECT_NE(r.err.find("Error: " + row.error), std::string::npos) << r;
        EXPECT_TRUE(node.requests().empty());
    }
    // mint takes four words: token, receiver, amount and caller. Three are given here, so the
    // complaint has to name the last one, CALLER.
    check_usage_error({"capital", "mint", "t", "to", "1"}, "CALLER");
}

// The lines after the success message come from two sources. Key type, limits, duration and the
// exported address are echoed from the command line, while a new wallet's address and the session
// id are read from the reply. A reply of the wrong shape therefore blanks only some of the lines.
TEST(Custody, EachSubCommandReportsWhatItSentOrWasTold) {
    TempDir dir;
    // This text is deliberately not JSON. Import has to pass it on as the string keystore_json, so
    // a command that parsed the file first would fail on this row.
    write_fixture(dir / "ks.json", "not json at all");
    // A reply member counts only if it is a string. The address 5 of create-wallet prints as
    // empty, and a keystore_json that is an object makes export print the whole answer. In
    // get-limits the number 5 for daily_limit becomes "unlimited", the string "5" is shown as it
    // is, and the absent daily use becomes "0". The duration "+007" is parsed, so it is sent as
    // the number 7 and printed as 7s, while the amount "2.5" stays text throughout.
    const CommandCase rows[] = {
        {.name = "create-wallet with the default key type",
         .args = {"custody", "create-wallet"},
         .method = "velkor_createWallet",
         .params = R"({"key_type":"ed25519"})",
         .reply = json::parse(R"({"address":5})"),
         .out = header("Create Wallet") + success("Wallet created!") + field("Address", "") +
                field("Key Type", "ed25519")},
        {.name = "export prints the keystore text alone",
         .args = {"custody", "export", "--address", "0xab", "--password", "pw"},
         .method = "velkor_exportKeystore",
         .params = R"({"address":"0xab","password":"pw"})",
         .reply = json::parse(R"({"keystore_json":"{\"crypto\":1}"})"),
         .out = header("Export Keystore") + success("Keystore exported!") + field("Address", "0xab") +
                "{\"crypto\":1}\n"},
        {.name = "export without a keystore text prints the whole answer",
         .args = {"custody", "export", "--address", "0xab", "--password", "pw"},
         .method = "velkor_exportKeystore",
         .params = R"({"address":"0xab","password":"pw"})",
         .reply = json::parse(R"({"keystore_json":{"k":1}})"),
         .out = header("Export Keystore") + success("Keystore exported!") + field("Address", "0xab") +
                "{\n  \"keystore_json\": {\n    \"k\": 1\n  }\n}\n"},
        {.name = "import sends the file's text unparsed",
         .args = {"custody", "import", "--file", (dir / "ks.json").string(), "--password", "pw"},
         .method = "velkor_importKeystore",
         .params = R"({"keystore_json":"not json at all","password":"pw"})",
         .reply = json::parse(R"({"address":"0xcd"})"),
         .out = header("Import Keystore") + success("Keystore imported!") + field("Address", "0xcd")},
        {.name = "set-limits echoes the options",
         .args = {"custody", "set-limits", "--address", "0xab", "--daily", "100", "--per-tx", "10"},
         .method = "velkor_setSpendingLimits",
         .params = R"({"address":"0xab","daily_limit":"100","per_tx_limit":"10"})",
         .reply = json::object(),
         .out = header("Set Spending Limits") + success("Spending limits updated!") + field("Address", "0xab") +
                field("Daily Limit", "100 VLKR") + field("Per-Tx Limit", "10 VLKR")},
        {.name = "get-limits falls back per member",
         .args = {"custody", "get-limits", "--address", "0xab"},
         .method = "velkor_getSpendingLimits",
         .params = R"({"address":"0xab"})",
         .reply = json::parse(R"({"daily_limit":5,"per_tx_limit":"5"})"),
         .out = header("Spending Limits") + field("Address", "0xab") + field("Daily Limit", "unlimited") +
                field("Per-Tx Limit", "5") + field("Daily Used", "0")},
        {.name = "session sends the duration as a number",
         .args = {"custody", "session", "--wallet-id", "w", "--did-envelope", "ee", "--duration", "+007",
                  "--max-amount", "2.5"},
         .method = "velkor_authorizeSession",
         .params = R"({"wallet_id":"w","did_envelope":"ee","duration_secs":7,"max_amount":"2.5"})",
         .reply = json::parse(R"({"session_id":"s1"})"),
         .out = header("Create Session Key") + success("Session key created!") + field("Session ID", "s1") +
                field("Duration", "7s") + field("Max Amount", "2.5 VLKR")},
        {.name = "revoke-session echoes the id; a node error prints no success",
         .args = {"custody", "revoke-session", "--session-id", "s1", "--did-envelope", "ee"},
         .method = "velkor_revokeSession",
         .params = R"({"session_id":"s1","did_envelope":"ee"})",
         .error = kBoom,
         .out = header("Revoke Session Key"),
         .status = 1,
         .err = "Error: RPC error [-32000]: boom"},
    };
    for (const auto& row : rows) check(row);

    FakeNode node;
    // The import file is read after the header is printed and before the call, so a path that does
    // not exist ends with status 1, the header alone and an untouched node.
    const RunResult missing = run_velkor({"custody", "import", "--file", (dir / "none").string(), "--password", "p",
                                          "--rpc", node.url()});
    EXPECT_EQ(missing.status, 1) << missing;
    EXPECT_EQ(missing.out, header("Import Keystore")) << missing;
    EXPECT_TRUE(node.requests().empty());
    // The duration may carry a plus sign and leading zeros, as the session row shows, but no minus
    // sign. The parser refuses -1 and names the option.
    check_usage_error({"custody", "session", "--wallet-id", "w", "--did-envelope", "e", "--duration", "-1",
                       "--max-amount", "1"},
                      "--duration");
}

// The token travels as a request header and not as a params member. The first half gives it as an
// option, the second half through the environment.
TEST(Treasury, OperatorCallsCarryTheAdminTokenAndPrintTheConfig) {
    FakeNode node;
    // The reply mixes a number into the withdrawer list and gives the threshold as 2.0, a
    // floating-point value, to fix how odd members are shown.
    node.on("velkor_treasuryAddWithdrawer")
        .result(json::parse(R"({"withdrawers":["0xa",7,"0xb"],"threshold":2.0})"));
    const RunResult r = run_velkor({"treasury", "add-withdrawer", "--address", "0xa", "--admin-token", "tok",
                                    "--rpc", node.url()});
    ASSERT_EQ(r.status, 0) << r;
    // The count is the length of the list, 3, while the number 7 gets no line of its own because
    // only strings are listed. The threshold 2.0 is not an integer, so no Threshold line is
    // expected. Comparing the whole output also shows that the token is not printed there.
    EXPECT_EQ(r.out, header("Treasury: Add Withdrawer") + field("Added", "0xa") + field("Withdrawers", "3") +
                         info("  0xa") + info("  0xb"));
    // This one is an ASSERT because the next line reads the first request, which must exist.
    ASSERT_EQ(node.requests().size(), 1u);
    EXPECT_EQ(node.requests()[0].header("X-Velkor-Admin-Token"), std::optional<std::string>("tok"));
    // The output comparison above covers standard output, so this line covers standard error.
    EXPECT_EQ(r.err.find("tok"), std::string::npos);

    // An empty option sets no token of its own; the environment's still goes out.
    FakeNode env_node;
    // Zero is a real answer and has to be printed as 0, not treated as a missing value.
    env_node.on("velkor_treasurySetWithdrawalThreshold").result(json::parse(R"({"threshold":0})"));
    RunOptions opts;
    opts.env = {{"VELKOR_ADMIN_TOKEN", "from-env"}};
    // The option is present but empty while the variable is set, which tells an empty option apart
    // from an omitted one.
    const RunResult e = run_velkor({"treasury", "set-threshold", "--threshold", "0", "--admin-token", "", "--rpc",
                                    env_node.url()},
                                   opts);
    ASSERT_EQ(e.status, 0) << e;
    EXPECT_EQ(e.out, header("Treasury: Set Withdrawal Threshold") + field("Threshold", "0"));
    EXPECT_EQ(env_node.requests()[0].header("X-Velkor-Admin-Token"), std::optional<std::string>("from-env"));
    // The threshold goes out as a JSON number, and the token appears nowhere in the body.
    EXPECT_EQ(env_node.requests()[0].body, rpc_body("velkor_treasurySetWithdrawalThreshold", R"({"threshold":0})"));
}

TEST(Treasury, ApprovalsExecutionAndPending) {
    // Approve places the default key type between approver and public_key, and the threshold of -1
    // in its reply gets no line because it is negative. Execute prints "yes" from the success of
    // the call alone; its reply holds no such flag. For a pending withdrawal, an empty approver
    // list still prints its label. A reply that is a plain string leaves only the id, which comes
    // from the command line.
    const CommandCase rows[] = {
        {.name = "approve sends the default key type",
         .args = {"treasury", "approve", "--withdrawal-id", "w", "--asset-id", "VLKR", "--amount", "10", "--approver",
                  "0xa", "--public-key", "pk", "--signature", "sig"},
         .method = "velkor_treasuryApproveWithdrawal",
         .params = R"({"withdrawal_id":"w","asset_id":"VLKR","amount":"10","approver":"0xa","key_type":"ed25519",)"
                   R"("public_key":"pk","signature":"sig"})",
         .reply = json::parse(R"({"approvals":1,"threshold":-1,"threshold_reached":false})"),
         .out = header("Treasury: Approve Withdrawal") + field("Withdrawal", "w") + field("Asset", "VLKR") +
                field("Amount", "10") + field("Approvals", "1") + field("Threshold Reached", "no")},
        {.name = "execute always says executed",
         .args = {"treasury", "execute", "--withdrawal-id", "w", "--asset-id", "VLKR", "--amount", "10"},
         .method = "velkor_treasuryExecuteWithdrawal",
         .params = R"({"withdrawal_id":"w","asset_id":"VLKR","amount":"10"})",
         .reply = json::parse(R"({"remaining_balance":5})"),
         .out = header("Treasury: Execute Withdrawal") + field("Withdrawal", "w") + field("Executed", "yes")},
        {.name = "pending with approvers",
         .args = {"treasury", "pending", "--withdrawal-id", "w"},
         .method = "velkor_treasuryGetPendingWithdrawal",
         .params = R"({"withdrawal_id":"w"})",
         .reply = json::parse(R"({"asset_id":"VLKR","approvals":2,"approvers":[]})"),
         .out = header("Treasury: Pending Withdrawal") + field("Withdrawal", "w") + field("Asset", "VLKR") +
                field("Approvals", "2") + info("Approvers:")},
        {.name = "pending answered with a string",
         .args = {"treasury", "pending", "--withdrawal-id", "w"},
         .method = "velkor_treasuryGetPendingWithdrawal",
         .params = R"({"withdrawal_id":"w"})",
         .reply = "s",
         .out = header("Treasury: Pending Withdrawal") + field("Withdrawal", "w")},
    };
    for (const auto& row : rows) check(row);
}

TEST(Insurance, ClaimsListAndMemberDisplay) {
    // Repeated --receipt options build the list, and "b,c" stays one entry because commas do not
    // split it. The amount is 2^128 - 1 and is sent as text, while the nonce, 2^64 - 1, is sent as
    // a number. An empty narrative is still sent, after the nonce although it was given before it.
    // Nested values print as compact JSON, and a line break inside a string prints as \n, so each
    // member keeps to one line. In the list, the total 5 is the node's own count beside two
    // claims; claims that are no array and a count of -1 fall back to none and 0.
    const CommandCase rows[] = {
        {.name = "claim: seven members, narrative last, amount as text",
         .args = {"insurance", "claim", "--claimant-did", "d", "--claimant-address", "0xa", "--against-agent-did", "g",
                  "--amount-requested", "340282366920938463463374607431768211455", "--receipt", "a", "--receipt",
                  "b,c", "--narrative", "", "--nonce", "18446744073709551615"},
         .method = "velkor_fileInsuranceClaim",
         .params = R"({"claimant_did":"d","claimant_address":"0xa","against_agent_did":"g",)"
                   R"("amount_requested":"340282366920938463463374607431768211455","receipt_refs":["a","b,c"],)"
                   R"("nonce":18446744073709551615,"narrative":""})",
         .reply = json::parse(R"({"claim_id":"c1","nested":{"a":[1,2]},"text":"two\nlines","quoted":"ends\""})"),
         .out = header("File Insurance Claim") + success("Insurance claim filed (status: Open)") + "\n" +
                field("claim_id", "c1") + field("nested", "{\"a\":[1,2]}") + field("text", "two\\nlines") +
                field("quoted", "ends\\") + "\n" +
                warning("Payout is governance-adjudicated. If approved, a PayInsuranceClaim transaction will settle "
                        "the claim against the deterministic vault.")},
        {.name = "list: the node's count and one block per claim",
         .args = {"insurance", "list"},
         .method = "velkor_listInsuranceClaims",
         .params = "null",
         .reply = json::parse(R"({"claims":[{"id":"a"},{"id":"b"}],"count":5})"),
         .out = header("Insurance Claims") + "\n" + field("Total Claims", "5") + "\n" + "Claim #1\n" +
                field("id", "a") + "\n" + "Claim #2\n" + field("id", "b") + "\n"},
        {.name = "list: nothing filed",
         .args = {"insurance", "list"},
         .method = "velkor_listInsuranceClaims",
         .params = "null",
         .reply = json::parse(R"({"claims":{},"count":-1})"),
         .out = header("Insurance Claims") + "\n" + field("Total Claims", "0") + "\n" + warning("No claims filed.")},
        {.name = "get",
         .args = {"insurance", "get", "c1"},
         .method = "velkor_getInsuranceClaim",
         .params = R"({"claim_id":"c1"})",
         .reply = json::parse(R"({"status":"Open","amount":5})"),
         .out = header("Insurance Claim Details") + "\n" + field("status", "Open") + field("amount", "5")},
        {.name = "pool with an empty object",
         .args = {"insurance", "pool"},
         .method = "velkor_getInsurancePoolBalance",
         .params = "null",
         .reply = json::object(),
         .out = header("Insurance Pool") + "\n"},
    };
    for (const auto& row : rows) check(row);
    // One more than the amount accepted in the claim row, so the two together fix the upper bound
    // at 2^128 - 1.
    check_usage_error({"insurance", "claim", "--claimant-did", "d", "--claimant-address", "a", "--against-agent-did",
                       "g", "--amount-requested", "340282366920938463463374607431768211456", "--nonce", "1"},
                      "--amount-requested");
}

TEST(FinanceRecords, OptionsDefaultsAndHelpTexts) {
    // The empty reply to set-threshold prints no Threshold line, which shows that the printed
    // value comes from the node and not from the option. --auto is a flag without a value, so the
    // word after it fills the free solver place. The price goes up to 2^64 - 1 and is sent as a
    // number, unlike the mint amount. Settle leaves payee out of the params entirely when it is
    // not given; it does not send null.
    const CommandCase rows[] = {
        {.name = "set-threshold takes one leading plus",
         .args = {"treasury", "set-threshold", "--threshold", "+3"},
         .method = "velkor_treasurySetWithdrawalThreshold",
         .params = R"({"threshold":3})",
         .reply = json::object(),
         .out = header("Treasury: Set Withdrawal Threshold")},
        {.name = "a word after --auto is the solver while that place is free",
         .args = {"capital", "assign", "i1", "--auto", "did:s"},
         .method = "velkor_capitalIntentAssign",
         .params = R"({"intent_id":"i1","solver_did":"did:s","auto":true})",
         .reply = 1,
         .out = header("Capital Intent: Assign") + "1\n"},
        {.name = "quote with the largest price",
         .args = {"capital", "quote", "i1", "did:s", "--price", "18446744073709551615", "--eta-secs", "+7"},
         .method = "velkor_capitalIntentQuote",
         .params = R"({"intent_id":"i1","solver_did":"did:s","plan":"","price":18446744073709551615,"eta_secs":7})",
         .reply = 1,
         .out = header("Capital Intent: Quote") + "1\n"},
        {.name = "settle without --payee leaves the member out",
         .args = {"capital", "settle", "i1"},
         .method = "velkor_capitalIntentSettle",
         .params = R"({"intent_id":"i1"})",
         .reply = 1,
         .out = header("Capital Intent: Settle") + "1\n"},
    };
    for (const auto& row : rows) check(row);
    // Each pair is a command line and the word its complaint must hold. Thresholds are whole
    // numbers in plain digits, so 2.5, -1 and 2e3 all fail. Only some treasury commands know
    // --admin-token: add-withdrawer takes it, approve does not. In the assign line the solver
    // place is already filled, so "extra" has nowhere to go. An empty --eta-secs is an error and
    // does not mean 0, and insurance get wants its id as a plain word, not as an option.
    check_usage_errors({
        {{"treasury", "set-threshold", "--threshold", "2.5"}, "--threshold"},
        {{"treasury", "set-threshold", "--threshold", "-1"}, "--threshold"},
        {{"treasury", "set-threshold", "--threshold", "2e3"}, "--threshold"},
        {{"treasury", "approve", "--withdrawal-id", "w", "--asset-id", "a", "--amount", "1", "--approver", "x",
          "--public-key", "p", "--signature", "s", "--admin-token", "t"},
         "--admin-token"},
        {{"capital", "assign", "i1", "did:s", "--auto", "extra"}, "extra"},
        {{"capital", "quote", "i1", "did:s", "--price", "-1"}, "--price"},
        {{"capital", "quote", "i1", "did:s", "--eta-secs", ""}, "--eta-secs"},
        {{"capital", "execute", "i1"}, "LEG"},
        {{"custody", "set-limits", "--address", "a", "--daily", "1", "--per_tx", "1"}, "--per_tx"},
        {{"insurance", "get", "--claim-id", "c"}, "--claim-id"},
    });
    // The texts are fragments searched for in the help output, so the layout around them may
    // change but their wording may not.
    const struct {
        std::vector<std::string> args;
        std::vector<std::string> texts;
    } helps[] = {
        {{"capital", "open", "--help"}, {"CapitalIntent JSON (inline or `@file.json`)"}},
        {{"capital", "assign", "--help"},
         {"Explicit solver DID. Omit (with --auto) to auto-rank received quotes",
          "Auto-select the best quote by ERC-8004 reputation, then price, then eta",
          "Principal funding address (locks escrow up to the authorized ceiling)"}},
        {{"capital", "execute", "--help"},
         {"Leg JSON (inline or `@file.json`): {venue, asset_id, side, quantity, unit_price, settlement_ref?, proof?}"}},
        {{"treasury", "remove-withdrawer", "--help"}, {"Operator admin token (`X-Velkor-Admin-Token`)", "VELKOR_ADMIN_TOKEN"}},
    };
    for (const auto& h : helps) {
        // The variable is set for the help runs because help names the variable that feeds an
        // option. The name may be shown, but the value must not be, which the last check of the
        // loop makes sure of.
        const RunResult r = run_velkor(h.args, {.env = {{"VELKOR_ADMIN_TOKEN", "sekrit"}}});
        EXPECT_EQ(r.status, 0) << r;
        for (const auto& t : h.texts) EXPECT_NE(r.out.find(t), std::string::npos) << t << "\n" << r.out;
        EXPECT_EQ(r.out.find("sekrit"), std::string::npos) << r.out;
    }
}

}  // namespace
}  // namespace velkor::test
