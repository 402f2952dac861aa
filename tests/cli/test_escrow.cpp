// `escrow` against the fake node: the three node-signed escrow transactions
// with their exact objects and the gas-price retry, the reads, channels,
// settlements and prepaid balances, the saga and netting calls, the checks
// that refuse before anything is sent, and the parser's refusals.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "command_case.hpp"

namespace velkor::test {
namespace {

// Tests the escrow commands along two paths. Create, release and refund become transactions signed
// by the node: the helpers below build the expected transaction object and printout, check_tx runs
// the rows, and two hand-written runs cover the gas price retry and a missing nonce. The other
// commands make a single call, and their method, params and printout sit in a second table. Both
// tables close with input that is refused locally, where the title is already out but no request
// may follow. The last test holds the command lines that the parser refuses.
const std::string kPayer = "0xpayer";
// Bare lower-case hex, 64 digits for 32 bytes. The faulty ids are cut from it: substr(2) drops one
// byte and leaves 31, while substr(1) drops one digit and leaves 63, an odd number. In the "0X"
// row two characters replace two digits, so the length stays 64 and only the character can be at
// fault.
const std::string kId64 = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
// The one form in which an id is printed and sent to velkor_getEscrow, whether it was typed bare,
// prefixed or in mixed case.
const std::string kIdCanonical = "0x" + kId64;
// Part of the exact stdout of create, so a new wording in the command has to be copied here, dash
// included.
const std::string kCreateHint =
    "Use `velkor-cli escrow get <escrow_id>` once the tx finalizes \u2014 the escrow_id is logged by the VM "
    "(SHA-256 of payer || nonce_le).";

// The transactions carry the id as an array of 32 numbers, unlike velkor_getEscrow, which takes it
// as hex text.
json id_bytes() {
    json a = json::array();
    // Each step reads two digits as one byte, so "11" becomes 17 and "ff" becomes 255. This relies
    // on kId64 having an even number of digits.
    for (std::size_t i = 0; i < kId64.size(); i += 2) a.push_back(std::stoi(kId64.substr(i, 2), nullptr, 16));
    return a;
}

// The amount is text because it can reach 128 bits, more than a 64-bit JSON integer holds, while
// the expiry is a plain number. The condition is passed as JSON since it has two shapes: a bare
// string such as "Timeout", or an object for Custom.
json create_kind(const std::string& amount, const json& condition) {
    // The payee, asset and expiry are fixed here and appear again in create_out; create_args types
    // the same payee and expiry. A change to one of them has to be made in all three. The asset is
    // never typed, so it also pins the default.
    return json{{"CreateEscrow",
                 {{"payee", "0xpayee"},
                  {"amount", amount},
                  {"asset_id", "VLKR"},
                  {"expires_at", 1700000000000ULL},
                  {"release_conditions", condition}}}};
}

// The proof data is an array of byte numbers. It is empty both when --proof is left out and when
// it is "0x" alone.
json release_kind(const json& proof_data) {
    json proof = json::object();
    proof["proof_type"] = "Cryptographic";
    proof["proof_data"] = proof_data;
    // The empty signature list and the null attestation are set on purpose: the transaction must
    // carry both members, not leave them out.
    proof["signatures"] = json::array();
    proof["attestation"] = nullptr;
    json fields = json::object();
    fields["escrow_id"] = id_bytes();
    fields["proof"] = proof;
    return json{{"ReleaseEscrow", fields}};
}

// The release text is echoed as typed, not as sent: "BOTH" is printed in capitals while the
// transaction says "BothSignatures". The amount is printed as parsed, so a typed "+5" would show
// as 5.
std::string create_out(const std::string& amount, const std::string& release, const std::string& hash) {
    // The closing hint is expected on stdout with the rest, after a blank line, so it belongs to
    // the output of a successful create.
    return header("Create Escrow") + success("CreateEscrow transaction submitted") + "\n" + field("Payer", kPayer) +
           field("Payee", "0xpayee") + field("Amount (wei)", amount) + field("Asset", "VLKR") +
           field("Expires at (ms)", "1700000000000") + field("Release", release) + field("Transaction Hash", hash) +
           "\n" + warning(kCreateHint);
}

// Gives a command line without --rpc, so a caller that runs it directly has to add the node's
// address, as the retry run below does.
std::vector<std::string> create_args(const std::string& amount, const std::string& release) {
    std::vector<std::string> a = {"escrow", "create", "--payer", kPayer, "--payee", "0xpayee", "--amount", amount,
                                  "--expires-at", "1700000000000"};
    // An empty text leaves the option out instead of passing an empty value; the first row gets
    // its default "timeout" this way.
    if (!release.empty()) a.insert(a.end(), {"--release", release});
    return a;
}

// Create is addressed to the payee, while release and refund name no recipient and use the zero
// address. The rows also pin how the hash is found in the answer. "tx_hash" comes first and
// "transaction_hash" stands in only when the former is absent. A "tx_hash" that is present but
// null does not fall through: the line then reads "<unknown>", even with a usable value in the
// other member.
TEST(Escrow, NodeSignedTransactions) {
    // The largest unsigned 128-bit number, 2^128 - 1. The parser test at the end refuses the
    // number that follows it.
    const std::string max128 = "340282366920938463463374607431768211455";
    // The release kind is matched without regard to case but is not trimmed, so " both" fails and
    // the message keeps its blank. Lower-casing goes beyond ASCII, as the accented letter in the
    // message shows. Ids may carry "0x" even twice, but "0X" counts as digits and fails at its
    // "X". Positions count from zero after the prefix is removed: in "0x0g" the "g" is at 1. When
    // both the id and the proof are bad, the id is the one reported.
    const TxCase rows[] = {
        {.name = "create: default release, zero amount as text",
         .args = create_args("0", ""),
         .params = node_signed_params(kPayer, "0xpayee", 75000, create_kind("0", "Timeout")),
         .out = create_out("0", "timeout", "0xfeed")},
        {.name = "create: BOTH as typed, the largest amount",
         .args = create_args("+" + max128, "BOTH"),
         .params = node_signed_params(kPayer, "0xpayee", 75000, create_kind(max128, "BothSignatures")),
         .reply = json{{"transaction_hash", "0xt"}},
         .out = create_out(max128, "BOTH", "0xt")},
        {.name = "create: custom carries an empty condition",
         .args = create_args("5", "Custom"),
         .params = node_signed_params(kPayer, "0xpayee", 75000,
                                      create_kind("5", json{{"Custom", {{"condition", ""}}}})),
         .reply = json{{"tx_hash", nullptr}, {"transaction_hash", "0xignored"}},
         .out = create_out("5", "Custom", "<unknown>")},
        {.name = "create: the other kinds",
         .args = create_args("5", "verifier"),
         .params = node_signed_params(kPayer, "0xpayee", 75000, create_kind("5", "VerifierSignature")),
         .out = create_out("5", "verifier", "0xfeed")},
        {.name = "release: no proof, a doubled prefix and mixed case",
         .args = {"escrow", "release", "0x0x" + std::string("00112233445566778899AABBCCDDEEFF") +
                                           "00112233445566778899aabbccddeeff",
                  "--payer", kPayer},
         .params = node_signed_params(kPayer, kZeroAddress, 60000, release_kind(json::array())),
         .reply = json{{"tx_hash", "0xr"}},
         .out = header("Release Escrow") + success("ReleaseEscrow transaction submitted") + "\n" +
                field("Escrow ID", kIdCanonical) + field("Transaction Hash", "0xr")},
        {.name = "release: \"0x\" alone is an empty proof",
         .args = {"escrow", "release", kId64, "--payer", kPayer, "--proof", "0x"},
         .params = node_signed_params(kPayer, kZeroAddress, 60000, release_kind(json::array())),
         .out = header("Release Escrow") + success("ReleaseEscrow transaction submitted") + "\n" +
                field("Escrow ID", kIdCanonical) + field("Transaction Hash", "0xfeed")},
        {.name = "release: proof bytes",
         .args = {"escrow", "release", kId64, "--payer", kPayer, "--proof=0xA0ff"},
         .params = node_signed_params(kPayer, kZeroAddress, 60000, release_kind(json::array({160, 255}))),
         .out = header("Release Escrow") + success("ReleaseEscrow transaction submitted") + "\n" +
                field("Escrow ID", kIdCanonical) + field("Transaction Hash", "0xfeed")},
        {.name = "refund",
         .args = {"escrow", "refund", "--payer", kPayer, kIdCanonical},
         .params = node_signed_params(kPayer, kZeroAddress, 50000, json{{"RefundEscrow", {{"escrow_id", id_bytes()}}}}),
         .out = header("Refund Escrow") + success("RefundEscrow transaction submitted") + "\n" +
                field("Escrow ID", kIdCanonical) + field("Transaction Hash", "0xfeed")},
        {.name = "a refusal by the node: status 1 after the header",
         .args = {"escrow", "refund", "--payer", kPayer, kId64},
         .params = node_signed_params(kPayer, kZeroAddress, 50000, json{{"RefundEscrow", {{"escrow_id", id_bytes()}}}}),
         .error = kNodeBoom,
         .out = header("Refund Escrow"),
         .status = 1,
         .err = "Error: RPC error [-32000]: boom\n"},
        // Refused before anything is sent.
        {.name = "an unsupported kind, not trimmed",
         .args = create_args("1", " both"),
         .out = header("Create Escrow"),
         .status = 1,
         .err = "Error: unsupported release condition kind ' both': use timeout|provider|consumer|both|verifier|custom\n"},
        {.name = "an unsupported kind, lower-cased beyond ASCII",
         .args = create_args("1", "\u00c9XPIRED"),
         .out = header("Create Escrow"),
         .status = 1,
         .err = "Error: unsupported release condition kind '\u00e9xpired': use "
                "timeout|provider|consumer|both|verifier|custom\n"},
        {.name = "31 bytes",
         .args = {"escrow", "refund", "--payer", kPayer, kId64.substr(2)},
         .out = header("Refund Escrow"),
         .status = 1,
         .err = "Error: escrow_id must be 32 bytes (64 hex chars), got 31\n"},
        {.name = "an odd number of digits",
         .args = {"escrow", "refund", "--payer", kPayer, kId64.substr(1)},
         .out = header("Refund Escrow"),
         .status = 1,
         .err = "Error: invalid escrow_id hex: Odd number of digits\n"},
        {.name = "0X is no prefix",
         .args = {"escrow", "release", "--payer", kPayer, "0X" + kId64.substr(2)},
         .out = header("Release Escrow"),
         .status = 1,
         .err = "Error: invalid escrow_id hex: Invalid character 'X' at position 1\n"},
        {.name = "the escrow id is checked before the proof",
         .args = {"escrow", "release", "--payer", kPayer, "zz", "--proof", "abc"},
         .out = header("Release Escrow"),
         .status = 1,
         .err = "Error: invalid escrow_id hex: Invalid character 'z' at position 0\n"},
        {.name = "a bad proof",
         .args = {"escrow", "release", "--payer", kPayer, kId64, "--proof", "0x0g"},
         .out = header("Release Escrow"),
         .status = 1,
         .err = "Error: invalid --proof hex: Invalid character 'g' at position 1\n"},
    };
    // These rows need check_tx because such a command makes several requests: before the send it
    // asks for a nonce and a chain id, as the node scripted below shows.
    for (const auto& row : rows) check_tx(row);

    // A required gas price named by the node: one more send, differing only
    // in "gas_price".
    FakeNode node;
    // Written by hand because a row states a single answer for the send, and here the same method
    // has to answer twice.
    node.on("eth_getTransactionCount").result("0x7");
    node.on("eth_chainId").result("0x2a");
    // The answers are given in the order of the two sends: first a refusal that names the required
    // price as decimal text, then a result. The hash printed at the end must come from the second.
    node.on("velkor_signAndSendTransaction")
        .error(-32012, "underpriced", json{{"required", "2000000000"}})
        .result(json{{"tx_hash", "0xsecond"}});
    std::vector<std::string> args = create_args("9", "provider");
    args.insert(args.end(), {"--rpc", node.url()});
    const RunResult r = run_velkor(args);
    EXPECT_EQ(r.status, 0) << r;
    EXPECT_EQ(r.out, create_out("9", "provider", "0xsecond"));
    const auto sends = node.requests_for("velkor_signAndSendTransaction");
    // An assertion that stops the test, since the lines below index both sends. It also pins that
    // the command retries once and no more.
    ASSERT_EQ(sends.size(), 2u);
    // Parsed back into an object so that one value serves both comparisons: dumped as it stands
    // for the first send, then with the price added for the second.
    json second = json::parse(node_signed_params(kPayer, "0xpayee", 75000, create_kind("9", "ProviderSignature")));
    // The nonce and chain id requests took ids 1 and 2, so the first send is number 3. The retry
    // is number 4, directly after it, so neither is asked for again.
    EXPECT_EQ(sends[0].body, rpc_body("velkor_signAndSendTransaction", second.dump(), 3));
    // The price arrives as text in the error and must go out as a number, under the only key in
    // which the two sends differ.
    second["gas_price"] = 2000000000;
    EXPECT_EQ(sends[1].body, rpc_body("velkor_signAndSendTransaction", second.dump(), 4));

    // A nonce the node does not give is never made up.
    FakeNode silent;
    silent.on("eth_getTransactionCount").error(-32000, "no state");
    const RunResult n = run_velkor({"escrow", "refund", "--payer", kPayer, kId64, "--rpc", silent.url()});
    EXPECT_EQ(n.status, 1) << n;
    // Status 1 alone would not prove the point, since a send that failed would end the same way.
    // The list of sends has to be empty.
    EXPECT_TRUE(silent.requests_for("velkor_signAndSendTransaction").empty());
}

// The params take several shapes: mostly an object of named members, but settle wraps its object
// in an array, get-settlement sends the bare id in an array, and netting list sends an empty
// object. Printouts come in three styles. Channel, settle, delegate and prepaid commands print
// fixed lines, get and get-settlement print one line for each member of the answer, and the saga
// and netting commands print the answer as indented JSON.
TEST(Escrow, CallsAndPrintouts) {
    // Needed again for prepaid-deposit, which sends and prints the amount as text, so all 39
    // digits must survive.
    const std::string max128 = "340282366920938463463374607431768211455";
    // In the fixed layouts a line appears only if its member is text: a channel_id of 5 or a
    // balance of 3 drops the line without an error. The layout with one line per member shows
    // strings without quotes but with their escapes, so a newline inside a value is printed as \n
    // and stays on its line, and other values as compact JSON. Typed numbers are normalized first:
    // "+10" is sent as 10 and "007" as "7". The deposit line comes from the answer, not from the
    // option.
    const CommandCase rows[] = {
        {.name = "get: the canonical id, members unquoted",
         .args = {"escrow", "get", "0x" + std::string("00112233445566778899AABBCCDDEEFF") +
                                       "00112233445566778899aabbccddeeff"},
         .method = "velkor_getEscrow",
         .params = R"({"escrow_id":")" + kIdCanonical + R"("})",
         .reply = json::parse(R"({"status":"Locked\nnow","amount":5,"parties":["a"]})"),
         .out = header("Escrow Details") + "\n" + field("status", "Locked\\nnow") + field("amount", "5") +
                field("parties", R"(["a"])")},
        {.name = "get: an answer that is no object",
         .args = {"escrow", "get", kId64},
         .method = "velkor_getEscrow",
         .params = R"({"escrow_id":")" + kIdCanonical + R"("})",
         .reply = "text",
         .out = header("Escrow Details") + "\n"},
        {.name = "open-channel: a numeric id is left out, zero deposit",
         .args = {"escrow", "open-channel", "--counterparty", "0xabc", "--deposit", "0"},
         .method = "velkor_openPaymentChannel",
         .params = R"({"counterparty":"0xabc","deposit":0})",
         .reply = json{{"channel_id", 5}},
         .out = header("Open Payment Channel") + success("Payment channel opened!") + "\n" +
                field("Counterparty", "0xabc")},
        {.name = "open-channel: every line",
         .args = {"escrow", "open-channel", "--counterparty", "0xabc", "--deposit", "18446744073709551615"},
         .method = "velkor_openPaymentChannel",
         .params = R"({"counterparty":"0xabc","deposit":18446744073709551615})",
         .reply = json{{"channel_id", "c1"}, {"deposit", "500"}, {"status", "open"}},
         .out = header("Open Payment Channel") + success("Payment channel opened!") + "\n" + field("Channel ID", "c1") +
                field("Counterparty", "0xabc") + field("Deposit", "500 VLKR") + field("Status", "open")},
        {.name = "close-channel: partial final balances",
         .args = {"escrow", "close-channel", "not-a-uuid"},
         .method = "velkor_closePaymentChannel",
         .params = R"({"channel_id":"not-a-uuid"})",
         .reply = json{{"status", "closing"}, {"final_balances", {{"deposit", "100"}, {"spent", "40"}}}},
         .out = header("Close Payment Channel") + success("Payment channel closing!") + "\n" +
                field("Channel ID", "not-a-uuid") + field("Status", "closing") + field("Total Deposit", "100 wei") +
                field("Total Spent", "40 wei")},
        {.name = "close-channel: final balances that are no object",
         .args = {"escrow", "close-channel", "c1"},
         .method = "velkor_closePaymentChannel",
         .params = R"({"channel_id":"c1"})",
         .reply = json{{"final_balances", "x"}},
         .out = header("Close Payment Channel") + success("Payment channel closing!") + "\n" + field("Channel ID", "c1")},
        {.name = "delegate",
         .args = {"escrow", "delegate", "--from", "A", "--to", "B", "--amount", "+10"},
         .method = "velkor_delegateVotingPower",
         .params = R"({"delegator":"A","delegatee":"B","amount":10})",
         .reply = json{{"status", "ok"}},
         .out = header("Delegate Voting Power") + success("Voting power delegated!") + "\n" + field("Delegator", "A") +
                field("Delegatee", "B") + field("Amount", "10 VLKR") + field("Status", "ok")},
        {.name = "settle: one object in an array, default type",
         .args = {"escrow", "settle", "--payer", "A", "--payee", "B", "--amount", "1"},
         .method = "velkor_settle",
         .params = R"([{"payer":"A","payee":"B","amount":1,"settlement_type":"immediate"}])",
         .reply = json{{"settlement_id", "s1"}, {"status", "done"}, {"transaction_hash", "0xh"}},
         .out = header("Settle Payment") + success("Settlement completed!") + "\n" + field("Settlement ID", "s1") +
                field("Payer", "A") + field("Payee", "B") + field("Amount", "1 VLKR") + field("Status", "done") +
                field("Transaction Hash", "0xh")},
        {.name = "get-settlement: the id alone in an array",
         .args = {"escrow", "get-settlement", "s1"},
         .method = "velkor_getSettlement",
         .params = R"(["s1"])",
         .reply = json::parse(R"({"status":"done","amount":7,"meta":{"k":1}})"),
         .out = header("Settlement Details") + "\n" + field("status", "done") + field("amount", "7") +
                field("meta", R"({"k":1})")},
        {.name = "prepaid-deposit: the largest amount as text",
         .args = {"escrow", "prepaid-deposit", "--renter", "0x01", "--amount", max128},
         .method = "velkor_prepaidDeposit",
         .params = R"({"renter":"0x01","amount":")" + max128 + R"(","asset":"VLKR"})",
         .reply = json{{"balance", "9"}},
         .out = header("Prepaid Deposit") + success("Prepaid balance funded") + "\n" + field("Renter", "0x01") +
                field("Asset", "VLKR") + field("Deposited (wei)", max128) + field("Balance (wei)", "9")},
        {.name = "prepaid-withdraw: no withdrawn member, leading zeros dropped",
         .args = {"escrow", "prepaid-withdraw", "--renter", "r", "--amount", "007", "--asset", "USDC"},
         .method = "velkor_prepaidWithdraw",
         .params = R"({"renter":"r","amount":"7","asset":"USDC"})",
         .reply = json{{"balance", "2"}},
         .out = header("Prepaid Withdraw") + success("Prepaid balance withdrawn") + "\n" + field("Renter", "r") +
                field("Asset", "USDC") + field("Balance (wei)", "2")},
        {.name = "prepaid-balance",
         .args = {"escrow", "prepaid-balance", "--renter", "r"},
         .method = "velkor_prepaidBalance",
         .params = R"({"renter":"r","asset":"VLKR"})",
         .reply = json{{"balance", 3}},
         .out = header("Prepaid Balance") + "\n" + field("Renter", "r") + field("Asset", "VLKR")},
        {.name = "dvp open: legs as given, negative expiry, the largest nonce",
         .args = {"escrow", "dvp", "open", "--creator", "0xc1", "--nonce", "18446744073709551615", "--legs",
                  R"( {"leg_id":"a","z":1,"b":[]} )", "--expires-at-ms=-1"},
         .method = "velkor_dvpOpenSaga",
         .params = R"({"creator":"0xc1","nonce":18446744073709551615,"legs":{"leg_id":"a","z":1,"b":[]},"expires_at_ms":-1})",
         .reply = json{{"saga_id", "s"}},
         .out = header("Open DvP Saga") + success("DvP saga opened") + "\n{\n  \"saga_id\": \"s\"\n}\n"},
        {.name = "dvp execute: no proofs",
         .args = {"escrow", "dvp", "execute", "S"},
         .method = "velkor_dvpExecuteSaga",
         .params = R"({"saga_id":"S"})",
         .reply = json::array(),
         .out = header("Execute DvP Saga") + success("DvP saga executed") + "\n[]\n"},
        {.name = "dvp execute: proofs",
         .args = {"escrow", "dvp", "execute", "--proofs", R"({"l1":{"proof_type":"cryptographic"}})", "S"},
         .method = "velkor_dvpExecuteSaga",
         .params = R"({"saga_id":"S","proofs":{"l1":{"proof_type":"cryptographic"}}})",
         .reply = "ok",
         .out = header("Execute DvP Saga") + success("DvP saga executed") + "\n\"ok\"\n"},
        {.name = "dvp finalize",
         .args = {"escrow", "dvp", "finalize", "S"},
         .method = "velkor_dvpFinalizeSaga",
         .params = R"({"saga_id":"S"})",
         .reply = 1,
         .out = header("Finalize DvP Saga") + success("DvP saga finalized") + "\n1\n"},
        {.name = "dvp get",
         .args = {"escrow", "dvp", "get", "S"},
         .method = "velkor_dvpGetSaga",
         .params = R"({"saga_id":"S"})",
         .reply = json{{"state", "Verifying"}},
         .out = header("DvP Saga Details") + "\n{\n  \"state\": \"Verifying\"\n}\n"},
        {.name = "dvp list",
         .args = {"escrow", "dvp", "list", "0xc1"},
         .method = "velkor_dvpListSagasByCreator",
         .params = R"({"creator":"0xc1"})",
         .reply = json::array({"s"}),
         .out = header("DvP Sagas by Creator") + "\n[\n  \"s\"\n]\n"},
        {.name = "netting compute",
         .args = {"escrow", "netting", "compute", "--obligations", R"([{"debtor":"a","amount":"100"}])"},
         .method = "velkor_nettingCompute",
         .params = R"({"obligations":[{"debtor":"a","amount":"100"}]})",
         .reply = json{{"batch_id", "b"}},
         .out = header("Compute Netting Batch") + success("Netting batch computed") + "\n{\n  \"batch_id\": \"b\"\n}\n"},
        {.name = "netting settle",
         .args = {"escrow", "netting", "settle", "B1"},
         .method = "velkor_nettingSettle",
         .params = R"({"batch_id":"B1"})",
         .reply = true,
         .out = header("Settle Netting Batch") + success("Netting batch settled") + "\ntrue\n"},
        {.name = "netting get",
         .args = {"escrow", "netting", "get", "B1"},
         .method = "velkor_nettingGetBatch",
         .params = R"({"batch_id":"B1"})",
         .reply = json::object(),
         .out = header("Netting Batch Details") + "\n{}\n"},
        {.name = "netting list: an empty object as params",
         .args = {"escrow", "netting", "list"},
         .method = "velkor_nettingListBatches",
         .params = "{}",
         .reply = json::array(),
         .out = header("Netting Batches") + "\n[]\n"},
        {.name = "a node error keeps the header and the spinner only",
         .args = {"escrow", "settle", "--payer", "A", "--payee", "B", "--amount", "1"},
         .method = "velkor_settle",
         .params = R"([{"payer":"A","payee":"B","amount":1,"settlement_type":"immediate"}])",
         .error = kNodeBoom,
         .out = header("Settle Payment"),
         .status = 1,
         .err = "Error: RPC error [-32000]: boom\n"},
        {.name = "a null answer is an error",
         .args = {"escrow", "netting", "get", "B1"},
         .method = "velkor_nettingGetBatch",
         .params = R"({"batch_id":"B1"})",
         .reply = nullptr,
         .out = header("Netting Batch Details"),
         .status = 1,
         .err = "Error: Empty RPC response\n"},
        // Refused before anything is sent.
        {.name = "get: an empty id",
         .args = {"escrow", "get", ""},
         .out = header("Escrow Details"),
         .status = 1,
         .err = "Error: escrow_id must be 32 bytes (64 hex chars), got 0\n"},
        {.name = "legs that are no JSON",
         .args = {"escrow", "dvp", "open", "--creator", "c", "--nonce", "1", "--legs", "not json", "--expires-at-ms", "9"},
         .out = header("Open DvP Saga"),
         .status = 1,
         .err = "Error: invalid --legs JSON: "},
        {.name = "legs nested 128 levels deep",
         .args = {"escrow", "dvp", "open", "--creator", "c", "--nonce", "1", "--legs",
                  std::string(128, '[') + std::string(128, ']'), "--expires-at-ms", "9"},
         .out = header("Open DvP Saga"),
         .status = 1,
         .err = "Error: invalid --legs JSON: recursion limit exceeded at line 1 column 128\n"},
        {.name = "empty proofs",
         .args = {"escrow", "dvp", "execute", "S", "--proofs", ""},
         .out = header("Execute DvP Saga"),
         .status = 1,
         .err = "Error: invalid --proofs JSON: "},
        {.name = "obligations that are no JSON",
         .args = {"escrow", "netting", "compute", "--obligations", "[1,"},
         .out = header("Compute Netting Batch"),
         .status = 1,
         .err = "Error: invalid --obligations JSON: "},
    };
    // In the refused rows an empty --proofs is a JSON error, not the same as leaving it out, which
    // sends no "proofs" key. The nesting row opens 128 brackets and fails at column 128, on the
    // last opening one, so the parser gives up on the way down. For parser messages other than
    // that one, the expected text stops after the option's name and leaves the details open.
    for (const auto& row : rows) check(row);

    // The admin-gated calls carry the token only from the environment, and
    // an empty one not at all.
    for (const std::string& token : {std::string("adm-1"), std::string()}) {
        // A fresh node for each token, so that the request count and the header read below belong
        // to this run alone.
        FakeNode node;
        // The node refuses in both passes. The outcome is therefore the same with and without a
        // token, and only the header sent can differ.
        node.on("velkor_dvpFinalizeSaga").error(-32001, "admin token required");
        // The token is given in the environment and does not appear among the arguments.
        const RunResult r = run_velkor({"escrow", "dvp", "finalize", "S", "--rpc", node.url()},
                                       {.env = {{"VELKOR_ADMIN_TOKEN", token}}});
        EXPECT_EQ(r.status, 1) << r;
        EXPECT_EQ(r.out, header("Finalize DvP Saga"));
        EXPECT_EQ(r.err, "Error: RPC error [-32001]: admin token required\n");
        // Stops the test if nothing was sent, because the next line reads the first request. It
        // also shows that a refused call is not repeated.
        ASSERT_EQ(node.requests().size(), 1u);
        const auto sent = node.requests()[0].header("X-Velkor-Admin-Token");
        // An empty variable must leave the header out altogether. The optional makes that visible,
        // since a header sent with an empty value would still count as present.
        if (token.empty()) EXPECT_FALSE(sent.has_value());
        else EXPECT_EQ(sent, token);
    }

    // Neither command line has a local fault, and the id in the second is valid, so both get as
    // far as the connection with only their title printed.
    check_dead_node({"escrow", "prepaid-balance", "--renter", "r"}, header("Prepaid Balance"));
    check_dead_node({"escrow", "get", kId64}, header("Escrow Details"));
}

// The large numbers are each one past the limit of their option: 2^128 for --amount on create,
// 2^64 for --nonce and 2^63 for --expires-at-ms. The tables above accept the largest amount and
// nonce. The sign depends on the option as well: a saga may expire at -1, but a deposit of -5 is
// refused.
TEST(Escrow, ParserRefusals) {
    // The second text of an entry is what the error must name: the option, the stray word, or the
    // placeholder of a missing positional such as SAGA_ID. Spellings with an underscore are not
    // taken for the hyphenated option, and "prepaid" is not completed to one of the longer names.
    // An option that belongs to a sibling command is unknown here, like --proof on refund. The
    // creator of dvp list is positional, so --creator is refused there.
    check_usage_errors({
        {{"escrow", "create", "--payer", "p", "--payee", "q", "--amount", "1"}, "--expires-at"},
        {{"escrow", "create", "--payer", "p", "--payee", "q", "--amount", "340282366920938463463374607431768211456",
          "--expires-at", "1"},
         "--amount"},
        {{"escrow", "create", "--payer", "p", "--payee", "q", "--amount", "1e18", "--expires-at", "1"}, "--amount"},
        {{"escrow", "create", "--payer", "p", "--payee", "q", "--amount", "1", "--expires_at", "1"}, "--expires_at"},
        {{"escrow", "refund", kId64}, "--payer"},
        {{"escrow", "refund", "--payer", "p", kId64, "--proof", "ab"}, "--proof"},
        {{"escrow", "get", "--payer", "p", kId64}, "--payer"},
        {{"escrow", "open-channel", "--counterparty", "0xabc"}, "--deposit"},
        {{"escrow", "open-channel", "--counterparty", "0xabc", "--deposit", "12.5"}, "--deposit"},
        {{"escrow", "delegate", "--from", "A", "--amount", "10"}, "--to"},
        {{"escrow", "settle", "--payer", "A", "--payee", "B", "--amount", "1", "--settlement_type", "x"},
         "--settlement_type"},
        {{"escrow", "prepaid-balance", "--renter", "r", "--amount", "1"}, "--amount"},
        {{"escrow", "prepaid-deposit", "--renter", "r", "--amount", "-5"}, "--amount"},
        {{"escrow", "dvp", "open", "--creator", "c", "--nonce", "18446744073709551616", "--legs", "[]",
          "--expires-at-ms", "9"},
         "--nonce"},
        {{"escrow", "dvp", "open", "--creator", "c", "--nonce", "1", "--legs", "[]", "--expires-at-ms",
          "9223372036854775808"},
         "--expires-at-ms"},
        {{"escrow", "dvp", "list", "--creator", "0xc1"}, "--creator"},
        {{"escrow", "dvp", "get"}, "SAGA_ID"},
        {{"escrow", "netting", "settle"}, "BATCH_ID"},
        {{"escrow", "netting", "list", "B1"}, "B1"},
        {{"escrow", "Create"}, "Create"},
        {{"escrow", "prepaid"}, "prepaid"},
    });
    // A group named without a sub-command must answer with its list of commands, for the two
    // nested groups as well as for the top one.
    for (const auto& group : std::vector<std::vector<std::string>>{{"escrow"}, {"escrow", "dvp"}, {"escrow", "netting"}}) {
        const RunResult r = run_velkor(group);
        // Status 2 marks a usage error and sets it apart from the 1 that a command returns when it
        // fails while running.
        EXPECT_EQ(r.status, 2) << r;
        // All three groups have a "get", so one search serves them all. The blanks around the word
        // matter: without the one after it, "get-settlement" would match too.
        EXPECT_NE(r.err.find("  get "), std::string::npos) << r;
    }
}

}  // namespace
}  // namespace velkor::test
