// `compliance`, `urwa`, `ivms101`, `institution` and `approval` against the
// fake node: the exact requests, the readouts, the local refusals and the
// error policy of each group; the identity claim bytes and their signed
// envelope checked by python's own SHA-256 and `cryptography`.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "cli/commands/compliance/compliance.hpp"
#include "command_case.hpp"
#include "support/file_util.hpp"
#include "support/temp_dir.hpp"
#include "types/encoding.hpp"

namespace velkor::test {
namespace {

using cli::compliance::claim_address;
using cli::compliance::identity_claim_message;
using cli::compliance::parse_comma_u64_list;

// Builds the expected standard-error line through the CLI's own error_line, so the rows below pin
// the wording of a message and leave its decoration to the code that prints it. Plain "Error: ..."
// texts further down are written out instead, because they end a failed run and are compared
// literally.
std::string error(std::string_view m) { return cli::error_line(m).str(); }

// ------------------------------------------------------------------ compliance

TEST(Compliance, EachSubCommandSendsItsParamsAndPrintsItsReadout) {
    // A row gives the arguments, the method and parameters the node must receive, its answer, and
    // the output that must follow. An answer's text member replaces the typed value only when it
    // is a string: token_id 7 leaves "T" on the Token line, while "0xT" is shown. Optional members
    // are left out of the request when not given, so --max-holders 0 is sent and shown as 0, not
    // treated as absent. The Rules line comes from the options, and a tier of 255 without
    // --require-kyc is sent but not listed there.
    const CommandCase rows[] = {
        {.name = "register with the token alone: six keys, no restrictions",
         .args = {"compliance", "register", "--token", "T"},
         .method = "velkor_registerCompliance",
         .params = R"({"token_id":"T","require_kyc":false,"min_kyc_tier":1,"require_accreditation":false,)"
                   R"("country_check":false,"require_whitelist":false})",
         .reply = json::parse(R"({"token_id":7})"),
         .out = header("Register Compliance Rules") + success("Compliance rules registered successfully!") +
                field("Token", "T") + field("Rules", "No restrictions")},
        {.name = "register: the optional members follow the fixed six, the rules come from the options",
         .args = {"compliance", "register", "--token", "T", "--require-kyc", "--min-kyc-tier", "+2", "--max-holders",
                  "500", "--max-transfer-amount", "1e6", "--country-check"},
         .method = "velkor_registerCompliance",
         .params = R"({"token_id":"T","require_kyc":true,"min_kyc_tier":2,"require_accreditation":false,)"
                   R"("country_check":true,"require_whitelist":false,"max_holders":500,"max_transfer_amount":"1e6"})",
         .reply = json::parse(R"({"token_id":"0xT"})"),
         .out = header("Register Compliance Rules") + success("Compliance rules registered successfully!") +
                field("Token", "0xT") +
                field("Rules", "KYC required (min tier 2), Max holders: 500, Max transfer: 1e6, "
                               "Country restrictions enabled")},
        {.name = "register: a present zero and every flag",
         .args = {"compliance", "register", "--require-whitelist", "--token", "T", "--require-accreditation",
                  "--max-holders", "0", "--min-kyc-tier", "255"},
         .method = "velkor_registerCompliance",
         .params = R"({"token_id":"T","require_kyc":false,"min_kyc_tier":255,"require_accreditation":true,)"
                   R"("country_check":false,"require_whitelist":true,"max_holders":0})",
         .reply = "ok",
         .out = header("Register Compliance Rules") + success("Compliance rules registered successfully!") +
                field("Token", "T") +
                field("Rules", "Accredited investor required, Max holders: 0, Whitelist required")},
        {.name = "check: compliant, the numbers among the rules left out",
         .args = {"compliance", "check", "--token", "T", "--from", "a", "--to", "b", "--amount", "1.5"},
         .method = "velkor_checkCompliance",
         .params = R"({"token_id":"T","from":"a","to":"b","amount":"1.5"})",
         .reply = json::parse(R"({"compliant":true,"violations":[],"checked_rules":["kyc",3,"freeze"]})"),
         .out = header("Compliance Check") + success("Transfer is COMPLIANT") + field("Compliant", "Yes") +
                field("Checked Rules", "kyc, freeze")},
        {.name = "check: violations, strings only; the verdict goes to standard error and the run succeeds",
         .args = {"compliance", "check", "--token", "T", "--from", "a", "--to", "b", "--amount=-3"},
         .method = "velkor_checkCompliance",
         .params = R"({"token_id":"T","from":"a","to":"b","amount":"-3"})",
         .reply = json::parse(R"({"compliant":false,"violations":["frozen",4],"checked_rules":[1]})"),
         .out = header("Compliance Check") + field("Compliant", "No") + field("Violations", "") +
                field("  -", "frozen"),
         .err = error("Transfer is NOT COMPLIANT")},
        {.name = "check: compliant as a string is not compliant",
         .args = {"compliance", "check", "--token", "T", "--from", "a", "--to", "b", "--amount", "1"},
         .method = "velkor_checkCompliance",
         .params = R"({"token_id":"T","from":"a","to":"b","amount":"1"})",
         .reply = json::parse(R"({"compliant":"true"})"),
         .out = header("Compliance Check") + field("Compliant", "No"),
         .err = error("Transfer is NOT COMPLIANT")},
        {.name = "check: a bare true is not compliant",
         .args = {"compliance", "check", "--token", "T", "--from", "a", "--to", "b", "--amount", "1"},
         .method = "velkor_checkCompliance",
         .params = R"({"token_id":"T","from":"a","to":"b","amount":"1"})",
         .reply = true,
         .out = header("Compliance Check") + field("Compliant", "No"),
         .err = error("Transfer is NOT COMPLIANT")},
        {.name = "freeze: an empty answer falls back to what was given",
         .args = {"compliance", "freeze", "--token", "T", "--address", "A", "--reason", "R"},
         .method = "velkor_freezeAddress",
         .params = R"({"token_id":"T","address":"A","reason":"R"})",
         .reply = json::object(),
         .out = header("Freeze Address") + success("Address frozen successfully!") + field("Address", "A") +
                field("Reason", "R") + field("Status", "frozen")},
        {.name = "freeze: a bare string falls back too",
         .args = {"compliance", "freeze", "--token", "T", "--address", "A", "--reason", "R"},
         .method = "velkor_freezeAddress",
         .params = R"({"token_id":"T","address":"A","reason":"R"})",
         .reply = "done",
         .out = header("Freeze Address") + success("Address frozen successfully!") + field("Address", "A") +
                field("Reason", "R") + field("Status", "frozen")},
        {.name = "unfreeze: no token line; the node's texts win",
         .args = {"compliance", "unfreeze", "--token", "T", "--address", "A"},
         .method = "velkor_unfreezeAddress",
         .params = R"({"token_id":"T","address":"A"})",
         .reply = json::parse(R"({"address":"0xa","status":"active","token_id":"x"})"),
         .out = header("Unfreeze Address") + success("Address unfrozen successfully!") + field("Address", "0xa") +
                field("Status", "active")},
        {.name = "recover: five members, null members fall back",
         .args = {"compliance", "recover", "--token", "T", "--from", "F", "--to", "D", "--amount", "9", "--reason",
                  "court"},
         .method = "velkor_recoverTokens",
         .params = R"({"token_id":"T","from":"F","to":"D","amount":"9","reason":"court"})",
         .reply = json::parse(R"({"to":null,"amount":"9.0"})"),
         .out = header("Recover Tokens") + success("Tokens recovered successfully!") + field("From", "F") +
                field("To", "D") + field("Amount", "9.0") + field("Reason", "court") + field("Status", "recovered")},
        {.name = "whitelist: address, token, status",
         .args = {"compliance", "whitelist", "--token", "T", "--address", "A"},
         .method = "velkor_whitelistAddress",
         .params = R"({"token_id":"T","address":"A"})",
         .reply = json::object(),
         .out = header("Whitelist Address") + success("Address whitelisted successfully!") + field("Address", "A") +
                field("Token", "T") + field("Status", "whitelisted")},
        {.name = "set-country without --allowed blocks, whatever the node says",
         .args = {"compliance", "set-country", "--token", "T", "--country", "840"},
         .method = "velkor_setCountryRestriction",
         .params = R"({"token_id":"T","country_code":840,"allowed":false})",
         .reply = json::parse(R"({"country_code":1,"allowed":true})"),
         .out = header("Set Country Restriction") + success("Country restriction updated!") + field("Token", "T") +
                field("Country Code", "840") + field("Status", "Blocked")},
        {.name = "set-country with --allowed and the largest code",
         .args = {"compliance", "set-country", "--allowed", "--token", "T", "--country", "65535"},
         .method = "velkor_setCountryRestriction",
         .params = R"({"token_id":"T","country_code":65535,"allowed":true})",
         .reply = true,
         .out = header("Set Country Restriction") + success("Country restriction updated!") + field("Token", "T") +
                field("Country Code", "65535") + field("Status", "Allowed")},
        {.name = "add-issuer: the topics as numbers, shown from the list sent",
         .args = {"compliance", "add-issuer", "--issuer-did", "did:i", "--name", "Acme", "--topics", " 1, +2,,KYC,2"},
         .method = "velkor_addTrustedIssuer",
         .params = R"({"issuer_did":"did:i","name":"Acme","topics":[1,2,2]})",
         .reply = json::parse(R"({"name":"ACME","topics":[9]})"),
         .out = header("Add Trusted Claim Issuer") + success("Trusted issuer registered successfully!") +
                field("Issuer DID", "did:i") + field("Name", "ACME") + field("Topics", "1, 2, 2")},
        {.name = "add-issuer: no readable topic sends an empty array",
         .args = {"compliance", "add-issuer", "--issuer-did", "did:i", "--name", "", "--topics",
                  "18446744073709551616"},
         .method = "velkor_addTrustedIssuer",
         .params = R"({"issuer_did":"did:i","name":"","topics":[]})",
         .reply = json::object(),
         .out = header("Add Trusted Claim Issuer") + success("Trusted issuer registered successfully!") +
                field("Issuer DID", "did:i") + field("Name", "") + field("Topics", "")},
        {.name = "list-issuers: empty params; an answer without issuers",
         .args = {"compliance", "list-issuers"},
         .method = "velkor_listTrustedIssuers",
         .params = "{}",
         .reply = json::parse(R"({"issuers":{}})"),
         .out = header("Trusted Claim Issuers") + "No trusted issuers registered.\n"},
        {.name = "list-issuers: an answer that is no object",
         .args = {"compliance", "list-issuers"},
         .method = "velkor_listTrustedIssuers",
         .params = "{}",
         .reply = json::array(),
         .out = header("Trusted Claim Issuers") + "No trusted issuers registered.\n"},
        {.name = "list-issuers: one block per element, whatever its kind, then the count",
         .args = {"compliance", "list-issuers"},
         .method = "velkor_listTrustedIssuers",
         .params = "{}",
         .reply = json::parse(R"({"issuers":[
             {"issuer_did":"did:a","name":"A","topics":[1,-2,2.0,"3",18446744073709551615],"active":true},
             5,
             {"issuer_did":"did:b","topics":["1"],"active":"true"}]})"),
         .out = header("Trusted Claim Issuers") + field("Issuer DID", "did:a") + field("Name", "A") +
                field("Topics", "1, 18446744073709551615") + field("Active", "yes") + "\n" +
                field("Issuer DID", "") + field("Name", "") + field("Topics", "unrestricted") +
                field("Active", "no") + "\n" + field("Issuer DID", "did:b") + field("Name", "") +
                field("Topics", "unrestricted") + field("Active", "no") + "\n" + "3 issuer(s)\n"},
        {.name = "a node error is passed on unchanged after the header",
         .args = {"compliance", "whitelist", "--token", "T", "--address", "A"},
         .method = "velkor_whitelistAddress",
         .params = R"({"token_id":"T","address":"A"})",
         .error = kNodeBoom,
         .out = header("Whitelist Address"),
         .status = 1,
         .err = "Error: RPC error [-32000]: boom\n"},
    };
    // Later rows fix which side feeds the readout. For add-issuer, " 1, +2,,KYC,2" is sent as
    // [1,2,2] and shown as "1, 2, 2" although the answer says [9], while the name is taken from
    // the answer. In list-issuers only unsigned integers count as topics: of 1, -2, 2.0, "3" and
    // 18446744073709551615 the first and last remain, and a list left with none reads
    // "unrestricted". The bare 5 among the issuers still gets a block and is counted, hence 3.
    for (const auto& row : rows) check(row);
    // The header is expected even when the call fails, since it is printed before the request is
    // made. One sub-command stands for the group here.
    check_dead_node({"compliance", "list-issuers"}, header("Trusted Claim Issuers"));
}

// Separates the parser's refusals from failures during a run: here the expected text names the
// offending argument or shows the usage, whereas a run that has started prints its header first.
TEST(Compliance, TheParserRefusesBeforeAnythingIsSent) {
    // Complete except for --valid-to, so that the missing option is the one named. The signing key
    // "00" is far too short to be an Ed25519 seed, yet the refusal must still be about --valid-to,
    // which shows that parsing ends before the key is looked at.
    const std::vector<std::string> claim = {"compliance", "add-claim", "--address", "a", "--topic", "1",
                                            "--issuer", "i", "--data", "d", "--valid-from", "x",
                                            "--signing-key", "00"};
    // Each entry pairs a command line with a text the refusal must contain. The numbers sit one
    // step outside their range: 256 for a tier whose largest accepted value is 255, and 65536 for
    // a country code that ends at 65535. Hexadecimal "0x10" is not read as a number, and
    // sub-command and option names must match in case and hyphens. --allowed is a bare flag, so
    // both "--allowed=true" and a following "false" are refused; blocking a country is done by
    // leaving the flag out.
    check_usage_errors({
        {{"compliance"}, "Usage:"},
        {{"compliance", "Register", "--token", "T"}, "Register"},
        {{"compliance", "list_issuers"}, "list_issuers"},
        {{"compliance", "register"}, "--token"},
        {{"compliance", "register", "--token", "T", "--min-kyc-tier", "256"}, "--min-kyc-tier"},
        {{"compliance", "register", "--token", "T", "--min-kyc-tier", "-1"}, "--min-kyc-tier"},
        {{"compliance", "register", "--token", "T", "--max-holders", "0x10"}, "--max-holders"},
        {{"compliance", "register", "--token", "T", "--min_kyc_tier", "2"}, "--min_kyc_tier"},
        {{"compliance", "recover", "--token", "T", "--from", "F", "--to", "D", "--amount", "9"}, "--reason"},
        {{"compliance", "unfreeze", "--token", "T", "--address", "A", "--reason", "R"}, "--reason"},
        {{"compliance", "freeze", "--token", "T", "--address", "A"}, "--reason"},
        {{"compliance", "set-country", "--token", "T", "--country", "65536"}, "--country"},
        {{"compliance", "set-country", "--token", "T", "--country", "840", "--allowed=true"}, "--allowed"},
        {{"compliance", "set-country", "--token", "T", "--country", "840", "--allowed", "false"}, "false"},
        {claim, "--valid-to"},
        {{"compliance", "add-claim", "--address", "a", "--topic", "KYC", "--issuer", "i", "--data", "d",
          "--valid-from", "x", "--valid-to", "y", "--signing-key", "00"},
         "--topic"},
    });
}

// ------------------------------------------------------------------ identity claims

// RFC 8032's first Ed25519 test vector.
constexpr const char* kSeed = "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60";
// Belongs to kSeed as its public half, so the two must be changed together. The seed goes to the
// command line as --signing-key, and this value goes to the checking script, which ties the
// envelope to the key that was passed in.
constexpr const char* kPublic = "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a";

// Comparing hex text instead of raw bytes lets a failed expectation print something a reader can
// line up field by field.
std::string hex_of(const types::Bytes& b) { return types::hex_encode(b); }

// Pins the exact bytes that get hashed and signed. The label stands raw at the front without a
// length; each text follows a four-byte big-endian count of its bytes; the topic is eight
// big-endian bytes between the address and the remaining four texts. The counts keep neighbouring
// fields apart: without them "ab" followed by "c" and "a" followed by "bc" would give the same
// message.
TEST(IdentityClaimMessage, FramesEachFieldAfterTheLabel) {
    // The label is 21 bytes, and every expected message here starts with it. With empty texts the
    // rest is 4 bytes for the address length, 8 for the topic and 4 times 4 for the other lengths:
    // 21 + 4 + 8 + 16 = 49. An empty field therefore still leaves its zero length in place and is
    // not skipped.
    const std::string label_hex = types::hex_encode(types::as_bytes(std::string_view("velkor/identity/claim")));
    // The five texts empty and topic 0: 49 bytes.
    EXPECT_EQ(hex_of(identity_claim_message("", 0, "", "", "", "")),
              label_hex + "00000000" + "0000000000000000" + "00000000000000000000000000000000");
    // ab, topic 1, i, d, x, y: 55 bytes.
    const types::Bytes small = identity_claim_message("ab", 1, "i", "d", "x", "y");
    // 21 for the label, 4 + 2 for "ab", 8 for the topic and 4 times (4 + 1) for the one-letter
    // texts: 21 + 6 + 8 + 20 = 55.
    EXPECT_EQ(small.size(), 55u);
    // Reads in field order: length 2 and "ab", topic 1, then length 1 before each of "i", "d", "x"
    // and "y". Using a different letter for each text means that swapped fields would show up
    // here, which equal values would hide.
    EXPECT_EQ(hex_of(small), label_hex + "00000002" + "6162" + "0000000000000001" + "00000001" + "69" + "00000001" +
                                 "64" + "00000001" + "78" + "00000001" + "79");
    // The largest topic, and a two-byte character counting 2.
    EXPECT_EQ(hex_of(identity_claim_message("\xc3\xa9", UINT64_MAX, "", "", "", "")),
              label_hex + "00000002c3a9" + "ffffffffffffffff" + "00000000000000000000000000000000");
    // The worked example: 109 bytes.
    const types::Bytes example = identity_claim_message(claim_address("0xABcd"), 2, "did:velkor:x", "00ff",
                                                        "2026-01-01T00:00:00Z", "2027-01-01T00:00:00Z");
    // 37 bytes up to the end of the topic, then 4 + 12 for the issuer, 4 + 4 for the data and
    // twice 4 + 20 for the dates: 37 + 16 + 8 + 48 = 109. The data "00ff" counts as four
    // characters of text, not as two decoded bytes. The assertion has to stop the test on a
    // mismatch, because the slice taken next relies on the message being long enough.
    ASSERT_EQ(example.size(), 109u);
    // Offset 21 is the first byte after the label, and the slice ends at 37: 4 bytes of length, 4
    // of address and 8 of topic. The address typed as "0xABcd" appears as "abcd", so its length is
    // 4 and not 6.
    EXPECT_EQ(hex_of(types::Bytes(example.begin() + 21, example.begin() + 37)),
              "00000004" + types::hex_encode(types::as_bytes(std::string_view("abcd"))) + "0000000000000002");
}

// The prefix is removed first and the rest lowered afterwards, and that order is visible in the
// results. "0XAB" does not match the lower-case prefix, so it keeps it and becomes "0xab";
// "0x0xAB" loses just the first prefix and gives the same text.
TEST(IdentityClaimMessage, ClaimAddressDropsOneLowerCasePrefixAndLowers) {
    // The last row holds a capital letter outside ASCII, bytes c3 89, which must become c3 a9.
    // Lowering that handles A to Z alone would leave it unchanged and produce another digest than
    // python's str.lower() in python_claim_digest.
    const struct {
        std::string typed, framed;
    } rows[] = {
        {"0xABcd", "abcd"}, {"abcd", "abcd"},     {"0XAB", "0xab"}, {"0x0xAB", "0xab"},
        {"0x", ""},         {"A", "a"},           {"x", "x"},       {"0x\xc3\x89", "\xc3\xa9"},  // É
    };
    // The typed form is attached to the expectation because several rows share a result, so the
    // framed value alone would not tell which one failed.
    for (const auto& row : rows) EXPECT_EQ(claim_address(row.typed), row.framed) << row.typed;
}

// An unreadable piece is dropped without ending the parse, and what remains keeps its order and
// its duplicates: "KYC,2" gives {2} and "2,2" gives {2, 2}. The caller cannot tell from the result
// that something was dropped.
TEST(IdentityClaimMessage, TopicListsKeepOnlyReadablePieces) {
    // Spaces around a piece, one leading plus and leading zeros are accepted, so "007" is 7. A
    // minus sign, a lone plus and a double plus are not. The largest 64-bit value,
    // 18446744073709551615, is kept, while the number one above it is dropped instead of wrapping
    // to 0 or stopping at the maximum.
    const struct {
        std::string text;
        std::vector<std::uint64_t> topics;
    } rows[] = {
        {"1,,2", {1, 2}},  {"1, 2", {1, 2}}, {"+1,2,", {1, 2}}, {"KYC,2", {2}},
        {"2,2", {2, 2}},   {"   ", {}},       {",,,", {}},       {"18446744073709551616", {}},
        {"007", {7}},      {"-1,+,++1", {}}, {"", {}},          {"18446744073709551615", {UINT64_MAX}},
    };
    // Compares whole vectors, so order and repetition count as well as the values. An empty text
    // has to give an empty list, not a list holding 0.
    for (const auto& row : rows) EXPECT_EQ(parse_comma_u64_list(row.text), row.topics) << row.text;
}

// Python's own claim digest: the label and the fields framed by their documented layout
// of the message, the address normalised by python's str.lower().
std::string python_claim_digest(const std::string& address, std::uint64_t topic,
                                const std::vector<std::string>& texts) {
    // The values travel as JSON on standard input, which spares them any quoting inside the python
    // source. The topic stays exact up to UINT64_MAX, because python reads JSON integers at any
    // size.
    json job = {{"address", address}, {"topic", topic}, {"texts", texts}};
    // The script frames the message on its own and shares no code with identity_claim_message, so
    // a mistake in the C++ layout cannot cancel itself out. It measures each text after encoding,
    // giving bytes and not characters, with '>I' for the 4-byte length and '>Q' for the 8-byte
    // topic. The "0x" is cut before lowering; the other way round, "0XAB" would lose its prefix
    // too.
    const RunResult r = run_process(
        {"python3", "-c",
         "import hashlib,json,struct,sys\nj=json.load(sys.stdin)\na=j['address']\n"
         "a=a[2:] if a.startswith('0x') else a\n"
         "def f(s):\n e=s.encode(); return struct.pack('>I',len(e))+e\n"
         "m=b'velkor/identity/claim'+f(a.lower())+struct.pack('>Q',j['topic'])+b''.join(f(t) for t in j['texts'])\n"
         "print(hashlib.sha256(m).hexdigest())"},
        make_env({}, nullptr), {.input = job.dump()});
    // An EXPECT and not an ASSERT, since googletest's fatal assertions return without a value and
    // cannot be used in a function that returns a string.
    EXPECT_EQ(r.status, 0) << r;
    // Cuts the newline that python's print adds. If the script failed and printed nothing, find
    // gives npos, the result is empty, and the caller's comparison with the envelope's hash fails
    // as well.
    return r.out.substr(0, r.out.find('\n'));
}

// Verifies the envelope with `cryptography` (did_envelope_check.py) and
// gives its fields.
json verified_envelope(const std::string& envelope_hex) {
    // The script receives the public key of kSeed, the envelope as hex and a fixed text as its
    // three arguments. It answers on standard output with a JSON object, from which the caller
    // reads did, method and params_hash, so a zero exit status is needed before the output is
    // worth parsing.
    const RunResult r = run_process({"python3", std::string(VELKOR_TEST_DIR) + "/did_envelope_check.py", kPublic,
                                     envelope_hex, "velkor-did-envelope-v1"},
                                    make_env({}, nullptr));
    // Recorded here with the whole result of the run, so the script's own message about a rejected
    // envelope appears in the test report.
    EXPECT_EQ(r.status, 0) << r;
    // Output is parsed only after a successful exit, because json::parse throws on text that is
    // not JSON and would bury the script's real complaint.
    return r.status == 0 ? json::parse(r.out) : json::object();
}

// Runs the command end to end and compares three views of one claim: the readout, the request and
// the signed envelope. The request carries the address exactly as typed, while the digest in the
// envelope is taken over its normalised form, so the two must not be unified.
TEST(ComplianceAddClaim, SignsTheClaimDigestIntoTheEnvelopeAndSendsTheValuesAsTyped) {
    // The topic is held as text because it serves as the argument, the expected JSON number and
    // the source of the digest's integer. Topics 1 and 2 are shown with a name before the number,
    // while 0 and the largest value are shown bare. The second row's key has a "0x" in front and
    // must still verify against the same public key. Address "0x" normalises to nothing, so the
    // digest there covers an empty address.
    const struct {
        std::string address;
        std::string topic;
        std::string key;
        std::string topic_label;
    } rows[] = {
        {"0xABcd", "2", kSeed, "ACCREDITED (2)"},
        {"0XAB", "0", std::string("0x") + kSeed, "0"},
        {"0x", "18446744073709551615", kSeed, "18446744073709551615"},
        {"\xc3\x89t\xc3\xa9", "1", kSeed, "KYC (1)"},
    };
    // Each pass has its own node, so the request count and the request at index 0 belong to this
    // row alone.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.address);
        FakeNode node;
        // The answer mixes a usable and an unusable member. The issuer is a string and replaces
        // the typed one in the readout; valid_to is the number 5, not a string, so the typed date
        // must be shown. The other members are absent and fall back in the same way.
        node.on("velkor_addIdentityClaim").result(json::parse(R"({"issuer":"did:velkor:node","valid_to":5})"));
        const RunResult r = run_velkor({"compliance", "add-claim", "--address", row.address, "--topic", row.topic,
                                        "--issuer", "did:velkor:x", "--data", "00ff", "--valid-from",
                                        "2026-01-01T00:00:00Z", "--valid-to", "2027-01-01T00:00:00Z",
                                        "--signing-key", row.key, "--rpc", node.url()});
        // Stops the row early, since a run that failed may have sent nothing and the checks on the
        // request would only add noise.
        ASSERT_EQ(r.status, 0) << r;
        // The Issuer line shows the node's "did:velkor:node", although the command line said
        // "did:velkor:x". The envelope is checked further down against the typed issuer, which is
        // the one that was signed for.
        EXPECT_EQ(r.out, header("Add Identity Claim") + success("Identity claim added successfully!") +
                             field("Address", row.address) + field("Topic", row.topic_label) +
                             field("Issuer", "did:velkor:node") + field("Valid From", "2026-01-01T00:00:00Z") +
                             field("Valid To", "2027-01-01T00:00:00Z"));
        // Must be fatal, because the next line reads element 0. It also shows that signing costs
        // no extra round trip: the claim goes out in a single request.
        ASSERT_EQ(node.requests().size(), 1u);
        const json params = *node.requests()[0].rpc_params;
        std::vector<std::string> keys;
        // Collects the names in the order the object yields them, which is the order they were
        // received. The expected list is not alphabetical, so this depends on a JSON type that
        // keeps insertion order.
        for (const auto& [k, v] : params.items()) keys.push_back(k);
        EXPECT_EQ(keys, (std::vector<std::string>{"address", "topic", "issuer", "data", "valid_from", "valid_to",
                                                  "envelope"}));
        EXPECT_EQ(params["address"], row.address);
        // Comparing the dumped form checks the type along with the value: a topic sent as a string
        // would dump with quotes around it. It also catches a detour through floating point, which
        // could not hold 18446744073709551615 exactly.
        EXPECT_EQ(params["topic"].dump(), row.topic);
        EXPECT_EQ(params["data"], "00ff");
        // Signature and fields are examined by the script, so the expectations below look at what
        // an independent reader finds in the envelope and not at what the CLI meant to put there.
        const json envelope = verified_envelope(params["envelope"].get<std::string>());
        EXPECT_EQ(envelope["did"], "did:velkor:x");
        EXPECT_EQ(envelope["method"], "velkor_addIdentityClaim");
        // params_hash has to equal the SHA-256 of the framed message, with the texts in the order
        // issuer, data, valid from, valid to. std::stoull can take the largest row, as
        // 18446744073709551615 still fits 64 unsigned bits. The raw address is passed on because
        // the script does its own normalising.
        EXPECT_EQ(envelope["params_hash"],
                  python_claim_digest(row.address, std::stoull(row.topic),
                                      {"did:velkor:x", "00ff", "2026-01-01T00:00:00Z", "2027-01-01T00:00:00Z"}));
    }
}

// A malformed key is not a usage error: the parser accepts any text, so the header is already out
// when the key is decoded. What matters is that decoding comes before the call, leaving the node
// without a request.
TEST(ComplianceAddClaim, ABadKeyEndsTheRunAfterTheHeaderWithNothingSent) {
    // An Ed25519 seed is 32 bytes, or 64 hex digits. 62 digits make 31 bytes and 66 make 33, both
    // readable hex of the wrong length, while the last row has the right 64 characters but ends in
    // a "g". Length and alphabet faults have different messages.
    const struct {
        std::string key;
        std::string error;
    } rows[] = {
        {std::string(62, 'a'), "Error: invalid Ed25519 signing key: "},
        {std::string(66, 'a'), "Error: invalid Ed25519 signing key: "},
        {std::string(63, 'a') + "g", "Error: invalid signing key hex"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.key);
        // No method is given an answer, because a request arriving at all would already be the
        // fault this test looks for.
        FakeNode node;
        const RunResult r = run_velkor({"compliance", "add-claim", "--address", "a", "--topic", "1", "--issuer", "i",
                                        "--data", "d", "--valid-from", "x", "--valid-to", "y", "--signing-key",
                                        row.key, "--rpc", node.url()});
        EXPECT_EQ(r.status, 1) << r;
        EXPECT_EQ(r.out, header("Add Identity Claim")) << r;
        // Only the start is compared, which leaves the detail after the colon free to change.
        EXPECT_TRUE(starts_with(r.err, row.error)) << r;
        EXPECT_TRUE(node.requests().empty());
    }
}

// ------------------------------------------------------------------ urwa

TEST(Urwa, EachSubCommandSendsItsTextsAndPrintsTheAnswer) {
    // Supplies the admin token through the environment for the one changing row that has no
    // --admin-token, proving that the variable satisfies the required option. Rows for the other
    // changing sub-commands pass the option.
    const RunOptions with_env{.env = {{"VELKOR_ADMIN_TOKEN", "env-tok"}}};
    // Optional members behave differently here than in the compliance group: a reason or DID not
    // given is sent as null with its key present, where compliance register leaves the key out.
    // Ids, accounts and amounts go out as typed, without a check that "abc" is a number. The
    // answer is printed as JSON: a bare value takes one line with strings still quoted, an object
    // is indented by two spaces, and its members keep the node's order, "z" before "a".
    const CommandCase rows[] = {
        {.name = "is-kill-switched sends the id as typed",
         .args = {"urwa", "is-kill-switched", "--token-id", "0xAB"},
         .method = "velkor_urwaIsKillSwitched",
         .params = R"({"token_id_hex":"0xAB"})",
         .reply = false,
         .out = header("uRWA \u2014 Kill-Switch State") + "false\n"},
        {.name = "get-frozen-tokens",
         .args = {"urwa", "get-frozen-tokens", "--token-id", "ab", "--account", "cd"},
         .method = "velkor_urwaGetFrozenTokens",
         .params = R"({"token_id_hex":"ab","account_hex":"cd"})",
         .reply = json::parse(R"({"z":"1","a":2})"),
         .out = header("uRWA \u2014 Frozen Tokens") + "{\n  \"z\": \"1\",\n  \"a\": 2\n}\n"},
        {.name = "set-frozen-tokens without a reason sends it null",
         .args = {"urwa", "set-frozen-tokens", "--token-id", "t", "--account", "a", "--amount", "1e18"},
         .method = "velkor_urwaSetFrozenTokens",
         .params = R"({"token_id_hex":"t","account_hex":"a","amount":"1e18","reason":null})",
         .reply = "ok",
         .out = header("uRWA \u2014 Set Frozen Tokens") + "\"ok\"\n",
         .options = with_env},
        {.name = "set-frozen-tokens with a reason",
         .args = {"urwa", "set-frozen-tokens", "--token-id", "t", "--account", "a", "--amount", "abc", "--reason",
                  "r", "--admin-token", "tok"},
         .method = "velkor_urwaSetFrozenTokens",
         .params = R"({"token_id_hex":"t","account_hex":"a","amount":"abc","reason":"r"})",
         .reply = true,
         .out = header("uRWA \u2014 Set Frozen Tokens") + "true\n"},
        {.name = "trigger-kill-switch: both optional members null, keys present",
         .args = {"urwa", "trigger-kill-switch", "--token-id", "t", "--admin-token", "tok"},
         .method = "velkor_urwaTriggerKillSwitch",
         .params = R"({"token_id_hex":"t","triggered_by_did":null,"reason":null})",
         .reply = true,
         .out = header("uRWA \u2014 Trigger Kill-Switch") + "true\n"},
        {.name = "trigger-kill-switch with both",
         .args = {"urwa", "trigger-kill-switch", "--reason", "r", "--token-id", "t", "--triggered-by-did", "did:x",
                  "--admin-token", "tok"},
         .method = "velkor_urwaTriggerKillSwitch",
         .params = R"({"token_id_hex":"t","triggered_by_did":"did:x","reason":"r"})",
         .reply = true,
         .out = header("uRWA \u2014 Trigger Kill-Switch") + "true\n"},
        {.name = "clear-kill-switch: a node error leaves only the header",
         .args = {"urwa", "clear-kill-switch", "--token-id", "t", "--admin-token", "tok"},
         .method = "velkor_urwaClearKillSwitch",
         .params = R"({"token_id_hex":"t"})",
         .error = kNodeBoom,
         .out = header("uRWA \u2014 Clear Kill-Switch"),
         .status = 1,
         .err = "Error: RPC error [-32000]: boom\n"},
    };
    // Output is expected to be the header followed by the answer, with no success line in between.
    // When the node reports an error, the header is all that reaches standard output.
    for (const auto& row : rows) check(row);
    // Uses a reading sub-command, which needs no admin token, so the failure comes from the
    // connection and not from a missing option.
    check_dead_node({"urwa", "is-kill-switched", "--token-id", "t"}, header("uRWA \u2014 Kill-Switch State"));
    // trigger-kill-switch is refused for want of --admin-token when neither the option nor the
    // variable supplies one, before any call is made. The last entry gives a token but no amount,
    // so the missing amount is the fault it must name.
    check_usage_errors({
        {{"urwa"}, "Usage:"},
        {{"urwa", "is_kill_switched", "--token-id", "t"}, "is_kill_switched"},
        {{"urwa", "get-frozen-tokens", "--token-id", "t"}, "--account"},
        {{"urwa", "trigger-kill-switch", "--token-id", "t"}, "--admin-token"},
        {{"urwa", "set-frozen-tokens", "--token-id", "t", "--account", "a", "--admin-token", "k"}, "--amount"},
    });
}

// Fixes the order of precedence: a non-empty option, then the variable, then no header. An empty
// option still counts as given for the parser, so the run succeeds, but it does not hide the
// variable and is not sent as an empty header.
TEST(Urwa, TheAdminTokenHeaderFollowsOptionThenEnvironment) {
    // In env, nullopt means the variable is not set for the run; in sent, it means the header must
    // be missing, which is different from being present and empty. The reading sub-command has no
    // option in these rows, yet it carries the variable's value when there is one.
    const struct {
        std::string name;
        std::vector<std::string> args;
        std::optional<std::string> env;
        std::optional<std::string> sent;
    } rows[] = {
        {"the option wins over the variable", {"clear-kill-switch", "--admin-token", "opt"}, "env", "opt"},
        {"the variable alone", {"clear-kill-switch"}, "env", "env"},
        {"an empty option: the variable", {"clear-kill-switch", "--admin-token", ""}, "env", "env"},
        {"an empty option, no variable: no header", {"clear-kill-switch", "--admin-token", ""}, std::nullopt,
         std::nullopt},
        {"a reading sub-command carries the variable", {"is-kill-switched"}, "env", "env"},
        {"a reading sub-command without it: no header", {"is-kill-switched"}, std::nullopt, std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        FakeNode node;
        // Both methods are answered on each node, so one loop body serves the changing and the
        // reading sub-command; the row's arguments decide which is called.
        node.on("velkor_urwaClearKillSwitch").result(true);
        node.on("velkor_urwaIsKillSwitched").result(true);
        std::vector<std::string> args = {"urwa"};
        args.insert(args.end(), row.args.begin(), row.args.end());
        // Appended after the row's own arguments because both sub-commands need the token id, and
        // the node's address is not known until the node exists.
        args.insert(args.end(), {"--token-id", "t", "--rpc", node.url()});
        RunOptions options;
        if (row.env) options.env = {{"VELKOR_ADMIN_TOKEN", *row.env}};
        const RunResult r = run_velkor(args, options);
        ASSERT_EQ(r.status, 0) << r;
        ASSERT_EQ(node.requests().size(), 1u);
        // Compares two optionals, so a missing header matches only nullopt. Comparing plain
        // strings would let an empty header pass for an absent one.
        EXPECT_EQ(node.requests()[0].header("X-Velkor-Admin-Token"), row.sent);
    }
    // The help names the variable and never shows its value.
    const RunResult help =
        run_velkor({"urwa", "set-frozen-tokens", "--help"}, {.env = {{"VELKOR_ADMIN_TOKEN", "sekrit"}}});
    // Help must succeed although none of the required options is given, so it is handled before
    // they are checked.
    EXPECT_EQ(help.status, 0) << help;
    EXPECT_NE(help.out.find("VELKOR_ADMIN_TOKEN"), std::string::npos) << help.out;
    EXPECT_NE(help.out.find("Operator admin token (required \u2014 sent as X-Velkor-Admin-Token)"),
              std::string::npos)
        << help.out;
    // Command-line help often prints an option's current environment value beside its name. The
    // token is a secret, so the variable is set to a recognisable text and that text must not
    // occur anywhere in the output.
    EXPECT_EQ(help.out.find("sekrit"), std::string::npos) << help.out;
}

// ------------------------------------------------------------------ ivms101

TEST(Ivms101, TheEnvelopeGoesOutAsTheParamsThemselves) {
    // Must outlive the rows, since they refer to files in this directory and two of them run with
    // it as the working directory.
    TempDir dir;
    // Blank lines and indentation surround the document, and the keys are out of alphabetical
    // order at both levels. The expected params have the spacing removed but "z" before "y" and
    // "b" before "a", with the accented letter unescaped, so sorting or escaping on the way would
    // be noticed.
    write_fixture(dir / "env.json", "\n\n  {\"z\": {\"b\": 1, \"a\": [true]}, \"y\": \"\u00e9\"}\n");
    write_fixture(dir / "arr.json", "[1, \"x\"]");
    // Holds a different string from the one fed to standard input in the hyphen row, so the params
    // reveal which source was read. With "-" the run must send "stdin"; with "./-" it must send
    // this file's text.
    write_fixture(dir / "-", "\"the file named -\"");
    // Where a row gives no --from-file, the document comes from standard input. Whitespace around
    // it is allowed, including the carriage return in " 42\r\n", and a bare scalar is as
    // acceptable as an object.
    const CommandCase rows[] = {
        {.name = "from a file, keys in the file's order",
         .args = {"ivms101", "hash", "--from-file", (dir / "env.json").string()},
         .method = "velkor_ivms101Hash",
         .params = "{\"z\":{\"b\":1,\"a\":[true]},\"y\":\"\u00e9\"}",
         .reply = json::parse(R"({"hash":"0xab"})"),
         .out = header("IVMS101 \u2014 Canonical Hash") + "{\n  \"hash\": \"0xab\"\n}\n"},
        {.name = "an array goes unwrapped",
         .args = {"ivms101", "hash", "--from-file", (dir / "arr.json").string()},
         .method = "velkor_ivms101Hash",
         .params = R"([1,"x"])",
         .reply = "h",
         .out = header("IVMS101 \u2014 Canonical Hash") + "\"h\"\n"},
        {.name = "standard input by default",
         .args = {"ivms101", "hash"},
         .method = "velkor_ivms101Hash",
         .params = "42",
         .reply = "h",
         .out = header("IVMS101 \u2014 Canonical Hash") + "\"h\"\n",
         .options = {.input = " 42\r\n"}},
        {.name = "a lone hyphen is standard input even beside a file of that name",
         .args = {"ivms101", "hash", "--from-file", "-"},
         .method = "velkor_ivms101Hash",
         .params = R"("stdin")",
         .reply = "h",
         .out = header("IVMS101 \u2014 Canonical Hash") + "\"h\"\n",
         .options = {.input = "\"stdin\"", .cwd = dir.path()}},
        {.name = "./- names the file",
         .args = {"ivms101", "hash", "--from-file", "./-"},
         .method = "velkor_ivms101Hash",
         .params = R"("the file named -")",
         .reply = "h",
         .out = header("IVMS101 \u2014 Canonical Hash") + "\"h\"\n",
         .options = {.cwd = dir.path()}},
        {.name = "a node error leaves only the header",
         .args = {"ivms101", "hash"},
         .method = "velkor_ivms101Hash",
         .params = "{}",
         .error = kNodeBoom,
         .out = header("IVMS101 \u2014 Canonical Hash"),
         .status = 1,
         .err = "Error: RPC error [-32000]: boom\n",
         .options = {.input = "{}"}},
    };
    // Both hyphen rows depend on the working directory set in their options. Without it "./-"
    // would name no file, and the lone hyphen would have no competing file to be confused with.
    for (const auto& row : rows) check(row);
}

// Reading and parsing happen after the header is printed but before the node is contacted, so each
// fault leaves the header on standard output, one line on standard error and no request.
TEST(Ivms101, InputFaultsEndTheRunAfterTheHeaderWithNothingSent) {
    TempDir dir;
    // The byte ff cannot occur in UTF-8, so the file is rejected as text. Apart from that byte it
    // is a well-formed object, which keeps a syntax error from being reported instead.
    write_fixture(dir / "bad.bin", "{\"a\": \"\xff\"}");
    // Columns count from 1: in "{} {}" the first object takes columns 1 and 2, the space is 3, and
    // the second opening brace is the trailing character at 4. Empty input stops before any
    // character and so reports column 0. The two file-system rows rely on the platform's numbers,
    // 2 for a missing file and 21 for a directory.
    const struct {
        std::string name;
        std::vector<std::string> args;
        std::optional<std::string> input;
        std::string err;
    } rows[] = {
        {"empty input", {}, "", "Error: EOF while parsing a value at line 1 column 0\n"},
        {"two documents", {}, "{} {}", "Error: trailing characters at line 1 column 4\n"},
        {"a missing file, without its path", {"--from-file", (dir / "none.json").string()}, std::nullopt,
         "Error: No such file or directory (os error 2)\n"},
        {"a directory", {"--from-file", dir.path().string()}, std::nullopt, "Error: Is a directory (os error 21)\n"},
        {"bytes that are not UTF-8", {"--from-file", (dir / "bad.bin").string()}, std::nullopt,
         "Error: stream did not contain valid UTF-8\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        FakeNode node;
        std::vector<std::string> args = {"ivms101", "hash"};
        args.insert(args.end(), row.args.begin(), row.args.end());
        args.insert(args.end(), {"--rpc", node.url()});
        RunOptions options;
        // An empty input and no input are distinct: the first row feeds a zero-length document,
        // whereas the rows with nullopt read a path and need no standard input.
        options.input = row.input;
        const RunResult r = run_velkor(args, options);
        EXPECT_EQ(r.status, 1) << r;
        EXPECT_EQ(r.out, header("IVMS101 \u2014 Canonical Hash")) << r;
        // The whole line is compared, so a path added to the message for the missing file would
        // fail here. The texts must stay as they are, down to the position numbers.
        EXPECT_EQ(r.err, row.err) << r;
        EXPECT_TRUE(node.requests().empty());
    }
    // The option is spelled --from-file; the shorter --file is refused as unknown instead of being
    // ignored, which would leave the command waiting on standard input.
    check_usage_errors({{{"ivms101"}, "Usage:"}, {{"ivms101", "hash", "--file", "x"}, "--file"}});
}

// ------------------------------------------------------------------ institution

TEST(Institution, TheLeiGoesOutAsTypedAndTheVerdictComesBackWhole) {
    // The identifier is passed on without local checks: lower case stays lower, and " X " keeps
    // its spaces. Judging it is left to the node, and a verdict of "valid": false is an ordinary
    // answer that gets printed, not a failure of the run.
    const CommandCase rows[] = {
        {.name = "an object verdict over several lines",
         .args = {"institution", "validate-lei", "--lei", "5493001kjtiigc8y1r1"},
         .method = "velkor_validateLei",
         .params = R"({"lei":"5493001kjtiigc8y1r1"})",
         .reply = json::parse(R"({"valid":false,"reason":"length"})"),
         .out = header("LEI Mod 97-10 Validation") + "{\n  \"valid\": false,\n  \"reason\": \"length\"\n}\n"},
        {.name = "a bare verdict on one line",
         .args = {"institution", "validate-lei", "--lei", " X "},
         .method = "velkor_validateLei",
         .params = R"({"lei":" X "})",
         .reply = true,
         .out = header("LEI Mod 97-10 Validation") + "true\n"},
        {.name = "a node error without a calling prefix",
         .args = {"institution", "validate-lei", "--lei", "X"},
         .method = "velkor_validateLei",
         .params = R"({"lei":"X"})",
         .error = kNodeBoom,
         .out = header("LEI Mod 97-10 Validation"),
         .status = 1,
         .err = "Error: RPC error [-32000]: boom\n"},
    };
    // The verdict is printed as it came, so an object shows its own members and a bare true is one
    // word. Nothing is drawn out of it into labelled lines, as compliance check does.
    for (const auto& row : rows) check(row);
    check_dead_node({"institution", "validate-lei", "--lei", "X"}, header("LEI Mod 97-10 Validation"));
    // A missing --lei is caught by the parser, while one that is present but malformed, such as
    // "X", still goes to the node.
    check_usage_errors({{{"institution"}, "Usage:"}, {{"institution", "validate-lei"}, "--lei"}});
}

// ------------------------------------------------------------------ approval

TEST(Approval, ListGetAndDecide) {
    // Kept in a variable because the table and the unreachable-node runs further down both expect
    // this same heading.
    const std::string list_head = header("Pending Approvals");
    // The list's two lines come from the node alone: a missing approver shows as empty, not as the
    // DID typed. The count is read only from a non-negative integer, so 2.0 and -1 both show 0,
    // and it is not derived from the entries, which are printed regardless. In decide, options not
    // given are left out of the params, but an empty --deny-reason was given and is sent as "".
    // The decision text is not checked, so "maybe" reaches the node.
    const CommandCase rows[] = {
        {.name = "list: the node's approver and count, then each entry as JSON",
         .args = {"approval", "list", "--approver-did", "did:typed"},
         .method = "velkor_listPendingApprovals",
         .params = R"({"approver_did":"did:typed"})",
         .reply = json::parse(R"({"approver_did":"did:node","count":2,"pending":[{"id":"a"},{"id":"b","n":1}]})"),
         .out = list_head + field("Approver", "did:node") + field("Count", "2") + "{\n  \"id\": \"a\"\n}\n" +
                "{\n  \"id\": \"b\",\n  \"n\": 1\n}\n"},
        {.name = "list: a count of 2.0 shows 0, the entries still print",
         .args = {"approval", "list", "--approver-did", "d"},
         .method = "velkor_listPendingApprovals",
         .params = R"({"approver_did":"d"})",
         .reply = json::parse(R"({"count":2.0,"pending":["x"]})"),
         .out = list_head + field("Approver", "") + field("Count", "0") + "\"x\"\n"},
        {.name = "list: a negative count and a pending that is no array",
         .args = {"approval", "list", "--approver-did", "d"},
         .method = "velkor_listPendingApprovals",
         .params = R"({"approver_did":"d"})",
         .reply = json::parse(R"({"count":-1,"pending":{"id":"a"}})"),
         .out = list_head + field("Approver", "") + field("Count", "0")},
        {.name = "list: an array answer",
         .args = {"approval", "list", "--approver-did", "d"},
         .method = "velkor_listPendingApprovals",
         .params = R"({"approver_did":"d"})",
         .reply = json::parse(R"([{"count":3}])"),
         .out = list_head + field("Approver", "") + field("Count", "0")},
        {.name = "get takes the id as its positional",
         .args = {"approval", "get", "ap-1"},
         .method = "velkor_getApproval",
         .params = R"({"approval_id":"ap-1"})",
         .reply = json::parse(R"({"status":"pending"})"),
         .out = header("Approval") + "{\n  \"status\": \"pending\"\n}\n"},
        {.name = "decide with the two required members only",
         .args = {"approval", "decide", "--approval-id", "ap-1", "--decision", "maybe"},
         .method = "velkor_decideApproval",
         .params = R"({"approval_id":"ap-1","decision":"maybe"})",
         .reply = "ok",
         .out = header("Approval Decision") + "\"ok\"\n"},
        {.name = "decide with all four, a reason beside approved, empty texts sent",
         .args = {"approval", "decide", "--deny-reason", "", "--approval-id", "ap-1", "--decision", "approved",
                  "--approver-did", "did:c"},
         .method = "velkor_decideApproval",
         .params = R"({"approval_id":"ap-1","decision":"approved","approver_did":"did:c","deny_reason":""})",
         .reply = json::parse(R"({"decided":true})"),
         .out = header("Approval Decision") + "{\n  \"decided\": true\n}\n"},
        {.name = "a refusal names the method, the node's error as its cause",
         .args = {"approval", "decide", "--approval-id", "ap-1", "--decision", "denied", "--approver-did", "x"},
         .method = "velkor_decideApproval",
         .params = R"({"approval_id":"ap-1","decision":"denied","approver_did":"x"})",
         .error = NodeError{-32001, "Forbidden"},
         .out = header("Approval Decision"),
         .status = 1,
         .err = "Error: calling velkor_decideApproval\n\nCaused by:\n    RPC error [-32001]: Forbidden\n"},
    };
    // Parameters have a fixed order whatever the order of the options: the row that puts
    // --deny-reason first still expects deny_reason last. Failures differ from the other groups
    // here, since the message names the method first and puts the node's error below as its cause.
    for (const auto& row : rows) check(row);
    // One refusing address serves both runs, as neither expects anything to answer there.
    const std::string dead = refused_url();
    // Written out as a loop because these errors begin with the method called, which differs by
    // sub-command. Both entries must deduce the same tuple type for the braces to form a range,
    // and the method arrives as a plain character pointer, which is why it is turned into a
    // std::string before being joined below.
    for (const auto& [args, head, method] :
         {std::tuple{std::vector<std::string>{"list", "--approver-did", "d"}, list_head, "velkor_listPendingApprovals"},
          std::tuple{std::vector<std::string>{"get", "x"}, header("Approval"), "velkor_getApproval"}}) {
        std::vector<std::string> full = {"approval"};
        full.insert(full.end(), args.begin(), args.end());
        // Comes after the sub-command's own arguments, so for get the address follows the
        // positional id and must not be mistaken for it.
        full.insert(full.end(), {"--rpc", dead});
        const RunResult r = run_velkor(full);
        EXPECT_EQ(r.status, 1) << r;
        EXPECT_EQ(r.out, head) << r;
        // The comparison stops after "Caused by:", because what follows describes a failed
        // connection and its wording is not this test's concern.
        EXPECT_TRUE(starts_with(r.err, "Error: calling " + std::string(method) + "\n\nCaused by:\n")) << r;
    }
    // The id is named differently by sub-command: get takes it as a bare argument and refuses
    // --approval-id, while decide requires that option. The last two entries each leave out one of
    // decide's two required options, and the refusal must name the one missing.
    check_usage_errors({
        {{"approval"}, "Usage:"},
        {{"approval", "list"}, "--approver-did"},
        {{"approval", "get", "--approval-id", "x"}, "--approval-id"},
        {{"approval", "decide", "--approval-id", "x"}, "--decision"},
        {{"approval", "decide", "--decision", "approved"}, "--approval-id"},
    });
}

}  // namespace
}  // namespace velkor::test
