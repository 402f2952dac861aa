// `validator` against the fake node: the node-signed transactions with their
// exact objects, key rotation, the read-only views and the genesis entry;
// the local checks that stop a command before anything is sent; the parser's
// refusals; and a self-custody registration driven through a terminal whose
// signatures are verified by independent libraries.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "command_case.hpp"
#include "setup_support.hpp"
#include "support/file_util.hpp"
#include "support/swtpm.hpp"
#include "wallet_support.hpp"

namespace velkor::test {
namespace {

// `n` bytes counting up from `start`, as hex and as the node's byte array.
std::string hex_bytes(std::size_t n, unsigned start) {
    // Indexed by a nibble from 0 to 15. Lower case matters where a test compares the text exactly,
    // as with an address shown back.
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < n; ++i) {
        // The mask makes the count wrap after 255. The 1952-byte key needs this: counting from 7,
        // it reaches 256 at i = 249 and goes on with 0.
        const unsigned b = (start + i) & 0xff;
        // High nibble first, so each byte gives exactly two digits: 200 has the nibbles 12 and 8
        // and becomes "c8".
        out += kHex[b >> 4];
        out += kHex[b & 0x0f];
    }
    return out;
}
// Must count and wrap exactly as hex_bytes does, because tests type one form and expect the other
// in the request: for n = 2 and start = 255 the pair is "ff00" and [255,0].
json byte_array(std::size_t n, unsigned start) {
    // Starting from an explicit array keeps n = 0 an empty array; a default json value would stay
    // null.
    json a = json::array();
    for (std::size_t i = 0; i < n; ++i) a.push_back((start + i) & 0xff);
    return a;
}

// Far shorter than the 32 bytes asked of a withdrawal address, yet the rows below expect it to be
// sent and shown just as typed: --from gets no length check here.
const std::string kFrom = "0xf00d";
// Held without 0x, so that a test can add the prefix or leave it off. Each key has its own start
// value: this one and the withdrawal address are both 32 bytes long, and if the command swapped
// them only the content would show it, not the length.
const std::string kCons = hex_bytes(32, 0);
const std::string kPq = hex_bytes(1952, 7);
const std::string kBls = hex_bytes(48, 100);
const std::string kWd = hex_bytes(32, 200);

// Builds a register command that is complete except for --self-stake, which the caller must pass
// in extra. Only the consensus key carries 0x; the other three are bare, so each registration
// covers both spellings.
std::vector<std::string> register_args(std::vector<std::string> extra) {
    std::vector<std::string> a = {
        "validator",   "register", "--from",       kFrom, "--consensus-pubkey",   "0x" + kCons,
        "--pq-pubkey", kPq,        "--bls-pubkey", kBls,  "--withdrawal-address", kWd};
    // Extra goes last, so a rejected option or value stands at the end of the list, where the
    // refusal test picks it up with args.back().
    a.insert(a.end(), extra.begin(), extra.end());
    return a;
}

// Builds the transaction object expected for the keys in register_args. The stake is a json value,
// not a string, so the caller decides how it is represented; the node-signed rows pass text.
json register_kind(const json& self_stake, const std::string& metadata) {
    json k = json::object();
    // The sizes and start values here and in the next three lines repeat those of kCons, kPq, kBls
    // and kWd. Change them together, or the expected bytes no longer match the typed hex.
    k["consensus_pubkey"] = byte_array(32, 0);
    k["pq_pubkey"] = byte_array(1952, 7);
    k["bls_pubkey"] = byte_array(48, 100);
    k["withdrawal_address"] = byte_array(32, 200);
    k["self_stake"] = self_stake;
    // Present even when no pointer was given: the first registration row expects an empty string
    // here, not null and not a missing key.
    k["metadata_uri"] = metadata;
    // A kind with data is an object with one key, its name. A kind without data, such as
    // ExitValidator, is the bare string instead.
    return json{{"RegisterValidator", k}};
}

const std::string kRegisterWarning =
    "Candidate is staged under PendingActive. The next epoch boundary admits it (subject to churn budget); "
    "activation is effective ACTIVATION_EFFECTIVE_DELAY_BLOCKS after that boundary.";
const std::string kExitWarning =
    "Validator transitions to PendingExit. Removal is effective ACTIVATION_EFFECTIVE_DELAY_BLOCKS after the next "
    "epoch boundary. Re-registration is blocked for `reentry_cooldown_epochs` (default 4) following voluntary exit.";

// Registration is addressed to the zero address, the other kinds to the sender itself. The answers
// take several shapes: the hash may be found under tx_hash or transaction_hash, and an object with
// neither prints <unknown> and still succeeds. The header comes out before the call, so a node
// error leaves it behind as the only output.
TEST(Validator, NodeSignedTransactions) {
    // The start value 9 has to agree with byte_array(32, 9) in the row that sends this hash.
    const std::string hash32 = hex_bytes(32, 9);
    // Amounts go into the kind as decimal text because they may exceed 64 bits:
    // 340282366920938463463374607431768211455 is 2^128 - 1, the largest accepted. The text is
    // written anew from the parsed number, so +5 is sent and shown as 5. For increase-stake the
    // display divides by 10^18 and drops the rest: 1500000000000000000 shows 1 VLKR and 999 shows
    // 0 VLKR, while the request keeps the full amount.
    const TxCase rows[] = {
        {.name = "register: a small stake travels as text; keys as byte arrays; no metadata line",
         .args = register_args({"--self-stake", "+5"}),
         .params = node_signed_params(kFrom, kZeroAddress, 200000, register_kind("5", "")),
         .out = header("Register Validator") + success("RegisterValidator transaction submitted") + "\n" +
                field("From", kFrom) + field("Consensus pubkey", "0x" + kCons) +
                field("PQ pubkey (len)", "1952 bytes") + field("Withdrawal address", kWd) +
                field("Self-stake (wei)", "5") + field("Transaction Hash", "0xfeed") + warning(kRegisterWarning)},
        {.name = "register: the largest stake and a metadata pointer",
         .args =
             register_args({"--self-stake", "340282366920938463463374607431768211455", "--metadata-uri", "ipfs://m"}),
         .params = node_signed_params(kFrom, kZeroAddress, 200000,
                                      register_kind("340282366920938463463374607431768211455", "ipfs://m")),
         .reply = json{{"tx_hash", "0xh1"}},
         .out = header("Register Validator") + success("RegisterValidator transaction submitted") + "\n" +
                field("From", kFrom) + field("Consensus pubkey", "0x" + kCons) +
                field("PQ pubkey (len)", "1952 bytes") + field("Withdrawal address", kWd) +
                field("Self-stake (wei)", "340282366920938463463374607431768211455") +
                field("Metadata URI", "ipfs://m") + field("Transaction Hash", "0xh1") + warning(kRegisterWarning)},
        {.name = "exit: to itself, the bare kind",
         .args = {"validator", "exit", "--from", kFrom},
         .params = node_signed_params(kFrom, kFrom, 80000, "ExitValidator"),
         .reply = json{{"transaction_hash", "0xt"}},
         .out = header("Exit Validator") + success("ExitValidator transaction submitted") + "\n" +
                field("From", kFrom) + field("Transaction Hash", "0xt") + warning(kExitWarning)},
        {.name = "increase-stake: wei as text, whole VLKR shown, an answer without a hash",
         .args = {"validator", "increase-stake", "--from", kFrom, "--additional", "1500000000000000000"},
         .params = node_signed_params(kFrom, kFrom, 100000,
                                      json{{"IncreaseValidatorStake", {{"additional", "1500000000000000000"}}}}),
         .reply = json::object(),
         .out = header("Increase Validator Stake") + success("IncreaseValidatorStake transaction submitted") + "\n" +
                field("From", kFrom) + field("Additional", "1 VLKR") + field("Transaction Hash", "<unknown>")},
        {.name = "increase-stake below one VLKR shows 0 VLKR",
         .args = {"validator", "increase-stake", "--from", kFrom, "--additional", "999"},
         .params = node_signed_params(kFrom, kFrom, 100000, json{{"IncreaseValidatorStake", {{"additional", "999"}}}}),
         .out = header("Increase Validator Stake") + success("IncreaseValidatorStake transaction submitted") + "\n" +
                field("From", kFrom) + field("Additional", "0 VLKR") + field("Transaction Hash", "0xfeed")},
        {.name = "update-metadata: only the pointer; the hash null",
         .args = {"validator", "update-metadata", "--from", kFrom, "--metadata-uri", "https://v"},
         .params = node_signed_params(
             kFrom, kFrom, 80000,
             json{{"UpdateValidatorMetadata", {{"metadata_uri", "https://v"}, {"tee_attestation_hash", nullptr}}}}),
         .out = header("Update Validator Metadata") + success("UpdateValidatorMetadata transaction submitted") + "\n" +
                field("From", kFrom) + field("Metadata URI", "https://v") + field("Transaction Hash", "0xfeed")},
        {.name = "update-metadata: only the hash, decoded; shown as typed",
         .args = {"validator", "update-metadata", "--from", kFrom, "--tee-attestation-hash", " 0x" + hash32 + "\n"},
         .params = node_signed_params(kFrom, kFrom, 80000,
                                      json{{"UpdateValidatorMetadata",
                                            {{"metadata_uri", nullptr}, {"tee_attestation_hash", byte_array(32, 9)}}}}),
         .out = header("Update Validator Metadata") + success("UpdateValidatorMetadata transaction submitted") + "\n" +
                field("From", kFrom) + field("TEE attestation hash", " 0x" + hash32 + "\n") +
                field("Transaction Hash", "0xfeed")},
        {.name = "a node error ends the command with status 1 after the header",
         .args = {"validator", "exit", "--from", kFrom},
         .params = node_signed_params(kFrom, kFrom, 80000, "ExitValidator"),
         .error = NodeError{-32000, "not a validator"},
         .out = header("Exit Validator"),
         .status = 1,
         .err = "Error: RPC error [-32000]: not a validator\n"},
    };
    // In update-metadata a value that was not given is sent as null, so both keys are there in
    // each case. The hash is typed with a space before it and a newline after it: both are trimmed
    // for decoding, but the printed field repeats the argument unchanged.
    for (const auto& row : rows) check_tx(row);
}

// These checks run after the header is printed, hence the header in each row's output.
// Registration checks the consensus key first: in the first row both it and the PQ key "zz" are
// bad, and only the 31-byte length is reported.
TEST(Validator, LocalChecksStopBeforeTheNode) {
    // Lengths are counted in bytes after 0x is removed. Dropping two hex digits with substr(2)
    // drops one byte, so the PQ key has 1951 and the BLS key 47. The withdrawal address instead
    // keeps its length and swaps its first digit for g, so the message is about the character at
    // position 0 and not about the size.
    const TxCase rows[] = {
        {.name = "a short consensus key is reported first, before a bad PQ key",
         .args = {"validator", "register", "--from", kFrom, "--consensus-pubkey", hex_bytes(31, 0), "--pq-pubkey", "zz",
                  "--bls-pubkey", kBls, "--withdrawal-address", kWd, "--self-stake", "1"},
         .out = header("Register Validator"),
         .status = 1,
         .err = "Error: consensus_pubkey must be 32 bytes (64 hex chars), got 31\n"},
        {.name = "ML-DSA-65 key one byte short",
         .args = {"validator", "register", "--from", kFrom, "--consensus-pubkey", kCons, "--pq-pubkey",
                  "0x" + kPq.substr(2), "--bls-pubkey", kBls, "--withdrawal-address", kWd, "--self-stake", "1"},
         .out = header("Register Validator"),
         .status = 1,
         .err = "Error: pq_pubkey must be 1952 bytes (ML-DSA-65 FIPS 204), got 1951\n"},
        {.name = "BLS key one byte short",
         .args = {"validator", "register", "--from", kFrom, "--consensus-pubkey", kCons, "--pq-pubkey", kPq,
                  "--bls-pubkey", kBls.substr(2), "--withdrawal-address", kWd, "--self-stake", "1"},
         .out = header("Register Validator"),
         .status = 1,
         .err = "Error: bls_pubkey must be 48 bytes (BLS12-381 G1-compressed, min_pk), got 47\n"},
        {.name = "withdrawal address not hex",
         .args = {"validator", "register", "--from", kFrom, "--consensus-pubkey", kCons, "--pq-pubkey", kPq,
                  "--bls-pubkey", kBls, "--withdrawal-address", "g" + kWd.substr(1), "--self-stake", "1"},
         .out = header("Register Validator"),
         .status = 1,
         .err = "Error: invalid hex for withdrawal_address: Invalid character 'g' at position 0\n"},
        {.name = "increase-stake of nothing",
         .args = {"validator", "increase-stake", "--from", kFrom, "--additional", "0"},
         .out = header("Increase Validator Stake"),
         .status = 1,
         .err = "Error: --additional must be greater than zero\n"},
        {.name = "update-metadata with nothing to update",
         .args = {"validator", "update-metadata", "--from", kFrom},
         .out = header("Update Validator Metadata"),
         .status = 1,
         .err = "Error: At least one of --metadata-uri or --tee-attestation-hash must be provided\n"},
        {.name = "update-metadata with a short hash",
         .args = {"validator", "update-metadata", "--from", kFrom, "--tee-attestation-hash", hex_bytes(31, 0)},
         .out = header("Update Validator Metadata"),
         .status = 1,
         .err = "Error: tee_attestation_hash must be 32 bytes (64 hex chars), got 31\n"},
        {.name = "get with a short address",
         .args = {"validator", "get", "0x" + hex_bytes(31, 0)},
         .out = header("Validator Entry"),
         .status = 1,
         .err = "Error: address must be 32 bytes (64 hex chars), got 31\n"},
    };
    for (const auto& row : rows) check_tx(row);
}

TEST(Validator, GasRetryAndDeadNode) {
    FakeNode node;
    node.on("eth_getTransactionCount").result("0x7");
    node.on("eth_chainId").result("0x2a");
    // The answers are used in order: the first send fails with the price the node requires, the
    // second succeeds. The command has to take 2000000000 from the error's data and try again by
    // itself.
    node.on("velkor_signAndSendTransaction")
        .error(-32012, "gas price too low", json{{"required", 2000000000}})
        .result("0xok");
    const RunResult r = run_velkor({"validator", "exit", "--from", kFrom, "--rpc", node.url()});
    EXPECT_EQ(r.status, 0) << r;
    const auto sends = node.requests_for("velkor_signAndSendTransaction");
    // Stops the test here unless exactly two sends arrived, since sends[1] is read below.
    ASSERT_EQ(sends.size(), 2u);
    json second = json::parse(node_signed_params(kFrom, kFrom, 80000, "ExitValidator"));
    // The retry differs from the plain request by this one member, a JSON number equal to the
    // required price.
    second["gas_price"] = 2000000000;
    // Compares the whole body, so a retry that altered or lost another parameter would fail as
    // well.
    EXPECT_EQ(sends[1].body, rpc_body("velkor_signAndSendTransaction", second.dump(), 4));

    // Nothing listens: the command fails with status 1, under its header.
    const RunResult dead = run_velkor({"validator", "exit", "--from", kFrom, "--rpc", "http://127.0.0.1:9"});
    EXPECT_EQ(dead.status, 1) << dead;
    EXPECT_EQ(dead.out, header("Exit Validator"));
    // Only the prefix is looked for, because the rest depends on how the system words a refused
    // connection.
    EXPECT_NE(dead.err.find("Error: "), std::string::npos) << dead;
}

TEST(Validator, RotationAndQueries) {
    // A full 32 bytes, as get refuses any other length before it asks the node.
    const std::string addr = "0x" + hex_bytes(32, 1);
    // Two adjacent literals that the compiler joins into one JSON text. The nonce is a bare number
    // at the unsigned 64-bit maximum. The one-letter keys show that rotation sends its values as
    // typed, without the length checks of register.
    const std::string rotate_params =
        R"({"address":"0xa","new_consensus_pubkey":"c","new_pq_pubkey":"p","new_bls_pubkey":"b",)"
        R"("nonce":18446744073709551615,"signature":"s"})";
    // Shared by the four rotation rows, which differ only in the node's answer.
    const std::vector<std::string> rotate = {"validator",
                                             "rotate-keys",
                                             "--address",
                                             "0xa",
                                             "--new-consensus-pubkey",
                                             "c",
                                             "--new-pq-pubkey",
                                             "p",
                                             "--new-bls-pubkey",
                                             "b",
                                             "--nonce",
                                             "18446744073709551615",
                                             "--signature",
                                             "s"};
    // Expected on the error stream, apart from the normal output, so the result fields can be
    // captured without it.
    const std::string note =
        "\nNote: this rotation has been recorded on the receiving node only.\n"
        "Until the consensus-mediated RotateValidatorKey transaction lands,\n"
        "operators must broadcast the same rotation to every active validator \u2014\n"
        "see tools/deploy/rotate-validator-key.sh for the fan-out script.\n";
    // A rotation counts as accepted only if the answer's status is pending_epoch_activation. Any
    // other status, such as active, fails with status 1 and is named in the error; an answer that
    // is a plain string has no status member and is reported as unknown, even when its text is the
    // expected word. The new consensus key shown is the one the node echoes, "cc" and not the
    // typed "c", with "?" when there is no echo.
    const CommandCase rows[] = {
        {.name = "rotate-keys accepted",
         .args = rotate,
         .method = "velkor_rotateValidatorKey",
         .params = rotate_params,
         .reply = json{{"status", "pending_epoch_activation"}, {"new_consensus_pubkey", "cc"}},
         .out = header("Rotate Validator Keys") + success("Rotation accepted \u2014 pending epoch activation") +
                field("Address", "0xa") + field("New consensus pubkey", "cc") + field("Nonce", "18446744073709551615"),
         .err = note},
        {.name = "rotate-keys accepted without the new key echoed",
         .args = rotate,
         .method = "velkor_rotateValidatorKey",
         .params = rotate_params,
         .reply = json{{"status", "pending_epoch_activation"}},
         .out = header("Rotate Validator Keys") + success("Rotation accepted \u2014 pending epoch activation") +
                field("Address", "0xa") + field("New consensus pubkey", "?") + field("Nonce", "18446744073709551615")},
        {.name = "rotate-keys with another status fails",
         .args = rotate,
         .method = "velkor_rotateValidatorKey",
         .params = rotate_params,
         .reply = json{{"status", "active"}},
         .out = header("Rotate Validator Keys"),
         .status = 1,
         .err = "Error: Rotation returned unexpected status: active\n"},
        {.name = "rotate-keys with an answer that is no object",
         .args = rotate,
         .method = "velkor_rotateValidatorKey",
         .params = rotate_params,
         .reply = "pending_epoch_activation",
         .out = header("Rotate Validator Keys"),
         .status = 1,
         .err = "Error: Rotation returned unexpected status: unknown\n"},
        {.name = "get: the address as typed; members unquoted, objects as one-line JSON",
         .args = {"validator", "get", addr},
         .method = "velkor_getValidatorState",
         .params = json{{"address", addr}}.dump(),
         .reply = json::parse(R"({"status":"Active","stake":5,"meta":{"a":"b\"c"},"none":null})"),
         .out = header("Validator Entry") + "\n" + field("status", "Active") + field("stake", "5") +
                field("meta", R"({"a":"b\"c"})") + field("none", "null")},
        {.name = "get: an empty entry",
         .args = {"validator", "get", hex_bytes(32, 1)},
         .method = "velkor_getValidatorState",
         .params = json{{"address", hex_bytes(32, 1)}}.dump(),
         .reply = json::object(),
         .out = header("Validator Entry") + "\n"},
        {.name = "get: a null answer is the client's empty-reply error",
         .args = {"validator", "get", addr},
         .method = "velkor_getValidatorState",
         .params = json{{"address", addr}}.dump(),
         .reply = nullptr,
         .out = header("Validator Entry"),
         .status = 1,
         .err = "Error: Empty RPC response\n"},
        {.name = "list: the node's count, numbered blocks, a non-object element",
         .args = {"validator", "list"},
         .method = "velkor_listValidators",
         .params = "{}",
         .reply = json::parse(R"({"count":5,"validators":[{"address":"0x1","stake":"10"},"odd"]})"),
         .out = header("Validators") + "\n" + field("Total", "5") + "\nValidator #1\n" + field("address", "0x1") +
                field("stake", "10") + "\nValidator #2\n\n"},
        {.name = "list: a status filter; a negative count reads as 0",
         .args = {"validator", "list", "--status", "Jailed"},
         .method = "velkor_listValidators",
         .params = R"({"status":"Jailed"})",
         .reply = json::parse(R"({"count":-1,"validators":[]})"),
         .out = header("Validators") + "\n" + field("Total", "0") + warning("No validators match the filter.")},
        {.name = "list-active: empty",
         .args = {"validator", "list-active"},
         .method = "velkor_listActiveValidators",
         .params = "{}",
         .reply = json::parse(R"({"count":2.5})"),
         .out = header("Active Validators") + "\n" + field("Active count", "0") + warning("No active validators.")},
        {.name = "keys: the entry alone, prefixes stripped, case kept",
         .args = {"validator", "keys", "--stake", "18446744073709551615", "--name", "box-1"},
         .method = "velkor_validatorPublicKeys",
         .params = "{}",
         .reply = json{{"public_key", "0x0xAB"}, {"pq_public_key", "cd"}, {"bls_public_key", "0Xef"}},
         .out = "# box-1\n[[validators]]\npublic_key = \"AB\"\npq_public_key = \"cd\"\nbls_public_key = \"0Xef\"\n"
                "stake = 18446744073709551615\n"},
        {.name = "keys: a missing key fails at its line",
         .args = {"validator", "keys", "--stake", "0"},
         .method = "velkor_validatorPublicKeys",
         .params = "{}",
         .reply = json{{"public_key", "aa"}, {"pq_public_key", "bb"}},
         .out = "[[validators]]\npublic_key = \"aa\"\npq_public_key = \"bb\"\n",
         .status = 1,
         .err = "Error: node did not return `bls_public_key`\n"},
        {.name = "keys: a value that would break out of its TOML string stays inside it",
         .args = {"validator", "keys", "--stake", "1"},
         .method = "velkor_validatorPublicKeys",
         .params = "{}",
         .reply = json{{"public_key", "a\"\nstake = 9"}, {"pq_public_key", "b\\"}, {"bls_public_key", "c"}},
         .out = "[[validators]]\npublic_key = \"a\\\"\\u000Astake = 9\"\npq_public_key = \"b\\\\\"\n"
                "bls_public_key = \"c\"\nstake = 1\n"},
    };
    // In list the total is the node's count, 5, though two elements follow, and a count of -1 or
    // 2.5 reads as 0. The element "odd" keeps its number but has no fields. In keys the lower-case
    // 0x is stripped as often as it occurs, so 0x0xAB gives AB, while 0Xef stays. The entry is
    // written line by line: a missing BLS key fails after the two lines before it are out. Quotes,
    // newlines and backslashes are escaped.
    for (const auto& row : rows) check(row);
}

TEST(Validator, ParserRefusals) {
    // 2^128, one above the largest stake that the transaction test accepts.
    const std::string big = "340282366920938463463374607431768211456";
    // Amounts must be whole numbers without surrounding space; a leading plus is accepted
    // elsewhere, a minus is not. --self-custody is a switch, so =true is refused, and it does not
    // make --from optional. A second --from is refused instead of replacing the first.
    // 18446744073709551616 is 2^64, one too many for a nonce or a genesis stake. The address of
    // get is positional, and the status filter belongs to list, not to list-active.
    const std::vector<std::vector<std::string>> refused = {
        register_args({"--self-stake", big}),
        register_args({"--self-stake", "1.5"}),
        register_args({"--self-stake", "1e18"}),
        register_args({"--self-stake", "-1"}),
        register_args({"--self-stake", " 1"}),
        register_args({"--self-stake", ""}),
        register_args({"--self-stake", "1", "--self-custody=true"}),
        register_args({"--self-stake", "1", "--from", "0x2"}),
        {"validator", "register", "--consensus-pubkey", kCons, "--pq-pubkey", kPq, "--bls-pubkey", kBls,
         "--withdrawal-address", kWd, "--self-stake", "1", "--self-custody"},
        {"validator", "increase-stake", "--from", "a", "--additional", big},
        {"validator", "rotate-keys", "--address", "a", "--new-consensus-pubkey", "c", "--new-pq-pubkey", "p",
         "--new-bls-pubkey", "b", "--nonce", "18446744073709551616", "--signature", "s"},
        {"validator", "get", "--address", "0x1"},
        {"validator", "get"},
        {"validator", "keys"},
        {"validator", "keys", "--stake", "18446744073709551616"},
        {"validator", "list-active", "--status", "Active"},
    };
    for (const auto& args : refused) {
        // Names the failing case by its last argument, which in the register_args rows is usually
        // the rejected value.
        SCOPED_TRACE(args.back());
        check_usage_error(args, "");
    }
    // Nothing after the group word: its help, listing the nine in order.
    const RunResult r = run_velkor({"validator"});
    EXPECT_EQ(r.status, 2) << r;
    // Each search begins where the last name was found, so the names must appear in this order and
    // not merely somewhere.
    std::size_t at = 0;
    for (const char* sub : {"register", "exit", "increase-stake", "update-metadata", "rotate-keys", "get", "list",
                            "list-active", "keys"}) {
        // The spaces around the name make it match as a whole word in the list: "list" followed by
        // a space cannot be found inside "list-active".
        const std::size_t next = r.err.find(std::string("  ") + sub + " ", at);
        // Must stop the test on a miss, or npos would become the start of the next search.
        ASSERT_NE(next, std::string::npos) << sub << "\n" << r.err;
        at = next;
    }
}

// The self-custody road: the password asked on a terminal, the transaction
// built for the keystore's address (not --from), its digest recomputed and
// both signatures verified by python's cryptography.
TEST(Validator, SelfCustodyRegistrationVerifiesIndependently) {
    auto home = std::make_shared<TempHome>();
    const std::string address = wallet::create_local_key(home, "pw 1");
    // 0x and 64 hex digits, that is, a 32-byte address.
    ASSERT_EQ(address.size(), 66u);
    FakeNode node;
    node.on("eth_getTransactionCount").result("0x3");
    // The nonce is available but the chain id is not, so the first run can fail only at the step
    // under test.
    node.on("eth_chainId").error(-32000, "no chain id");
    node.on("eth_sendRawTransaction").result("0xraw");

    // A node that does not give the chain id stops the command before signing.
    std::vector<std::string> args =
        register_args({"--self-stake", "5", "--metadata-uri", "m", "--self-custody", "--rpc", node.url()});
    // The password comes from the environment and the list of prompts to answer is empty, so the
    // failure cannot be blamed on a question left open.
    const auto refused = wallet::pexpect_run(args, {{"VELKOR_KEYSTORE_PASSWORD", "pw 1"}}, *home, {});
    EXPECT_EQ(refused.status, 1) << refused.output;
    // A reply for the raw send is already set up above, so an empty list means that the command
    // never tried to send.
    EXPECT_TRUE(node.requests_for("eth_sendRawTransaction").empty());

    // 0x539 is 1337, the value the signed transaction must carry below.
    node.on("eth_chainId").result("0x539");
    // Forgets what the refused run asked, so the exact counts of one below belong to the second
    // run alone.
    node.clear_requests();
    // An empty password in the environment counts as none: the prompt asks.
    const auto out =
        wallet::pexpect_run(args, {{"VELKOR_KEYSTORE_PASSWORD", ""}}, *home, {{"Self-custody key password", "pw 1"}});
    ASSERT_EQ(out.status, 0) << out.output;
    EXPECT_TRUE(out.missing.empty()) << out.output;
    EXPECT_NE(out.output.find("RegisterValidator (self-custody) submitted"), std::string::npos) << out.output;
    // The arguments still contain --from 0xf00d; the address shown must be the keystore's instead.
    EXPECT_NE(out.output.find(wallet::plain(field("From (self-custody)", address))), std::string::npos) << out.output;
    EXPECT_NE(out.output.find(wallet::plain(field("Transaction Hash", "0xraw"))), std::string::npos) << out.output;

    const auto counts = node.requests_for("eth_getTransactionCount");
    ASSERT_EQ(counts.size(), 1u);
    // The nonce has to be looked up for the address that signs. Asking for --from would give the
    // count of another account.
    EXPECT_EQ(counts[0].rpc_params, json::array({address, "latest"}));
    const auto sent = node.requests_for("eth_sendRawTransaction");
    ASSERT_EQ(sent.size(), 1u);
    const auto body_file = home->path() / "register-body.json";
    // Stores the body just as it was received, so the checker works on what was sent and not on a
    // copy rebuilt from the expected values.
    write_fixture(body_file, sent[0].body);
    const json verified =
        setup::run_checker("validator_check.py", {{"mode", "register-tx"}, {"body", body_file.string()}});
    // Has to come before the lookups: verified is const, and reading a key from a null const json
    // value is undefined.
    ASSERT_FALSE(verified.is_null());
    EXPECT_EQ(verified["chain_id"], 1337);
    // The count 0x3 from the node is used as the nonce unchanged.
    EXPECT_EQ(verified["nonce"], 3);
    EXPECT_EQ(verified["from"], address);
    const json params = sent[0].body_json()["params"];
    // A JSON number here, unlike the text "5" that the node-signed registration sends for the same
    // option.
    EXPECT_EQ(params["tx_type"]["RegisterValidator"]["self_stake"], 5);
    EXPECT_EQ(params["tx_type"]["RegisterValidator"]["consensus_pubkey"], byte_array(32, 0));
    // The stake travels inside the transaction kind, so no value is transferred beside it.
    EXPECT_EQ(params["value"], "0");
    EXPECT_EQ(params["to"], kZeroAddress);
}

// The genesis entry read back by python's TOML reader matches the keys a
// software TPM's setup stored.
TEST(Validator, KeysEntryMatchesTheSetupKeysUnderTomllib) {
    // Declared before the commands that use it and kept to the end of the test: setup and the
    // later reading of the stored keys both reach the TPM through its tcti string.
    Swtpm tpm;
    auto home = std::make_shared<TempHome>();
    RunOptions options;
    options.home = home;
    options.env = {{"TPM2TOOLS_TCTI", tpm.tcti()}};
    const RunResult setup = run_velkor({"setup", "--path", "local", "--yes"}, options);
    // Without a finished setup there are no stored keys to compare, so the test ends here.
    ASSERT_EQ(setup.status, 0) << setup;
    // Reads the keys directly from the network's data directory with the same TPM, which gives a
    // reference that does not depend on the keys command.
    const json keys = setup::stored_validator_keys(home->velkor_home() / "networks" / "local" / "data", tpm.tcti());
    ASSERT_FALSE(keys.is_null());

    FakeNode node;
    // The fake node hands out the real keys, two with 0x and the BLS key as stored. The entry must
    // match the stored form, so the added prefixes have to be gone from it.
    node.on("velkor_validatorPublicKeys")
        .result(json{{"public_key", "0x" + keys["public_key"].get<std::string>()},
                     {"pq_public_key", "0x" + keys["pq_public_key"].get<std::string>()},
                     {"bls_public_key", keys["bls_public_key"]}});
    // The quotes in the name go into the comment line above the entry and must not upset the TOML
    // reader.
    const RunResult r =
        run_velkor({"validator", "keys", "--stake", "1000", "--name", "node \"a\"", "--rpc", node.url()});
    ASSERT_EQ(r.status, 0) << r;
    const auto toml_file = home->path() / "entry.toml";
    // The complete standard output becomes the document, so any header or status line printed with
    // the entry would have to be valid TOML too.
    write_fixture(toml_file, r.out);
    // The expected keys and the stake go to the script together with the file, and the stake is
    // passed as a number because the entry writes it without quotes.
    const json check = setup::run_checker("validator_check.py", {{"mode", "keys"},
                                                                 {"toml", toml_file.string()},
                                                                 {"public_key", keys["public_key"]},
                                                                 {"pq_public_key", keys["pq_public_key"]},
                                                                 {"bls_public_key", keys["bls_public_key"]},
                                                                 {"stake", 1000}});
    EXPECT_FALSE(check.is_null());
}

}  // namespace
}  // namespace velkor::test
