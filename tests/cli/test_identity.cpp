// `identity` against the fake node: per sub-command the exact params (shape,
// key order, null or absent optional members), the output and the failures;
// credentials and services signed here and checked with python's
// cryptography; CAR bundles moved between a file and the node unaltered.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <optional>
#include <string>
#include <vector>

#include "command_case.hpp"
#include "crypto/test_bls_mldsa65_child.hpp"
#include "support/file_util.hpp"
#include "types/encoding.hpp"
#include "types/paths.hpp"
#include "test_rpc_env.hpp"

namespace velkor::test {
namespace {

namespace fs = std::filesystem;

// Stands for the empty line that some commands print between the success line and the fields.
// Register expects one and register-machine does not, so a row has to spell it out rather than
// take it for granted.
std::string blank() { return "\n"; }

// Reads in binary so that bundle bytes come back unchanged. A file that cannot be opened gives an
// empty string, the same as an empty file, so a comparison with expected non-empty contents still
// fails.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Designated initialisers must follow the order in which CommandCase declares its members, so a
// new row has to keep the order used here. The three rows that name no method expect a failure
// found in the arguments themselves: a bad amount, a negative topic and an overflowing one. Their
// expected output still holds the header, because the command prints it before it looks at those
// values.
TEST(Identity, ThinSubCommandsSendTheirParamsAndPrintTheReply) {
    // The two kinds of comma list are split by different rules. Capabilities and operations keep
    // empty pieces: " gpu , ,infer," is four pieces, sent as "gpu", "", "infer", "". Topics drop
    // them: " , ," becomes an empty list, shown as "all", and " 5, +3 ,5" becomes 5, 3, 5. Amounts
    // are scaled by 10^18 and sent as strings, so " 1.5 " becomes "1500000000000000000". The
    // overflowing topic is 2^64, one more than an unsigned 64-bit integer holds.
    const CommandCase rows[] = {
        {.name = "register: only a name; controller null",
         .args = {"identity", "register", "--name", "Ann"},
         .method = "velkor_registerIdentity",
         .params = R"([{"display_name":"Ann","identity_type":"human","controller":null}])",
         .reply = json::object(),
         .out = header("Register Identity") + success("Identity registered successfully!") + blank() +
                field("Display Name", "Ann") + field("Type", "human")},
        {.name = "register: everything",
         .args = {"identity", "register", "--name", "M", "--identity-type", "machine", "--controller", "did:c"},
         .method = "velkor_registerIdentity",
         .params = R"([{"display_name":"M","identity_type":"machine","controller":"did:c"}])",
         .reply = json{{"transaction_hash", "0xt"}, {"status", "active"}, {"did", "did:v:1"}},
         .out = header("Register Identity") + success("Identity registered successfully!") + blank() +
                field("DID", "did:v:1") + field("Display Name", "M") + field("Type", "machine") +
                field("Status", "active") + field("Controller", "did:c") + field("Transaction Hash", "0xt")},
        {.name = "resolve: counts only when non-negative integers",
         .args = {"identity", "resolve", "did:v:1"},
         .method = "velkor_resolveIdentity",
         .params = R"({"did":"did:v:1"})",
         .reply = json{{"identity_type", "human"}, {"key_count", 0}, {"credential_count", -1},
                       {"service_count", 2.0}, {"display_name", "Ann"}},
         .out = header("Resolve Identity") + blank() + field("DID", "did:v:1") + field("Type", "human") +
                field("Display Name", "Ann") + field("Key Count", "0")},
        {.name = "resolve-did: a positional array; Name, no blank line",
         .args = {"identity", "resolve-did", "did:v:1"},
         .method = "velkor_resolveDid",
         .params = R"(["did:v:1"])",
         .reply = json{{"display_name", "Ann"}, {"wallet_address", "0xw"}, {"status", "active"}},
         .out = header("Resolve DID") + field("DID", "did:v:1") + field("Status", "active") + field("Name", "Ann") +
                field("Wallet", "0xw")},
        {.name = "resolve-document: a string reply",
         .args = {"identity", "resolve-document", "did:v:1"},
         .method = "velkor_resolveDidDocument",
         .params = R"({"did":"did:v:1"})",
         .reply = "doc",
         .out = header("Resolve DID Document") + blank() + "\"doc\"\n"},
        {.name = "register-machine: capabilities trimmed, empty pieces kept",
         .args = {"identity", "register-machine", "--name", "m", "--controller", "did:o", "--capabilities",
                  " gpu , ,infer,"},
         .method = "velkor_registerMachineIdentity",
         .params = R"([{"display_name":"m","identity_type":"machine","controller":"did:o","capabilities":["gpu","","infer",""]}])",
         .reply = json{{"did", "did:m"}},
         .out = header("Register Machine Identity") + success("Machine identity registered!") + field("DID", "did:m") +
                field("Controller", "did:o")},
        {.name = "register-machine: no capabilities key",
         .args = {"identity", "register-machine", "--name", "m", "--controller", "did:o"},
         .method = "velkor_registerMachineIdentity",
         .params = R"([{"display_name":"m","identity_type":"machine","controller":"did:o"}])",
         .reply = json::array(),
         .out = header("Register Machine Identity") + success("Machine identity registered!") +
                field("Controller", "did:o")},
        {.name = "list: default type is null; fallback cells; non-objects counted",
         .args = {"identity", "list"},
         .method = "velkor_listIdentities",
         .params = R"([{"identity_type":null}])",
         .reply = json::array({json{{"did", "did:a"}}, 7}),
         .out = header("Identities") +
                table({"DID", "Type", "Name", "Status"},
                      {{"did:a", "unknown", "unnamed", "unknown"}, {"unknown", "unknown", "unnamed", "unknown"}}) +
                "Total: 2 identities\n"},
        {.name = "list: ALL is a type like any other; detailed",
         .args = {"identity", "list", "--identity-type", "ALL", "--detailed"},
         .method = "velkor_listIdentities",
         .params = R"([{"identity_type":"ALL"}])",
         .reply = json::array({json{{"did", "did:a"}, {"key_count", 1}, {"controller", "did:c"}}, "x"}),
         .out = header("Identities") + blank() + field("DID", "did:a") + field("Controller", "did:c") +
                field("Keys", "1") + blank() + blank() + "Total: 2 identities\n"},
        {.name = "list: empty",
         .args = {"identity", "list", "--identity-type", ""},
         .method = "velkor_listIdentities",
         .params = R"([{"identity_type":""}])",
         .reply = json::array(),
         .out = header("Identities") +
                info("No identities found. Register one with: velkor-cli identity register --name <name>")},
        {.name = "list: a node error is reported, not shown as an empty registry",
         .args = {"identity", "list"},
         .method = "velkor_listIdentities",
         .params = R"([{"identity_type":null}])",
         .error = NodeError{-32000, "registry down"},
         .out = header("Identities"),
         .status = 1,
         .err = "Error: RPC error [-32000]: registry down\n"},
        {.name = "document: assembled from the record",
         .args = {"identity", "document", "did:v:1#x"},
         .method = "velkor_resolveIdentity",
         .params = R"({"did":"did:v:1#x"})",
         .reply = json{{"public_key", ""}, {"services", {{"b", 1}, {"a", 2}}}},
         .out = header("W3C DID Document") + blank() +
                R"({
  "@context": [
    "https://www.w3.org/ns/did/v1",
    "https://w3id.org/security/suites/ed25519-2020/v1"
  ],
  "id": "did:v:1#x",
  "verificationMethod": [
    {
      "id": "did:v:1#x#key-1",
      "type": "Ed25519VerificationKey2020",
      "controller": "did:v:1#x",
      "publicKeyMultibase": ""
    }
  ],
  "authentication": [
    "did:v:1#x#key-1"
  ],
  "service": {
    "b": 1,
    "a": 2
  }
}
)"},
        {.name = "document: no key, no services",
         .args = {"identity", "document", "d"},
         .method = "velkor_resolveIdentity",
         .params = R"({"did":"d"})",
         .reply = json{{"public_key", 5}},
         .out = header("W3C DID Document") + blank() +
                "{\n  \"@context\": [\n    \"https://www.w3.org/ns/did/v1\",\n    "
                "\"https://w3id.org/security/suites/ed25519-2020/v1\"\n  ],\n  \"id\": \"d\",\n  "
                "\"verificationMethod\": [\n    {\n      \"id\": \"d#key-1\",\n      \"type\": "
                "\"Ed25519VerificationKey2020\",\n      \"controller\": \"d\",\n      \"publicKeyMultibase\": "
                "\"z6Mkf5rGMoatrSj1f...\"\n    }\n  ],\n  \"authentication\": [\n    \"d#key-1\"\n  ],\n  "
                "\"service\": []\n}\n"},
        {.name = "set-delegation: only the DID",
         .args = {"identity", "set-delegation", "did:m"},
         .method = "velkor_setDelegationScope",
         .params = R"([{"did":"did:m"}])",
         .reply = 1,
         .out = header("Set Delegation Scope") + success("Delegation scope updated!") + field("DID", "did:m")},
        {.name = "set-delegation: amounts in wei as strings, lists split",
         .args = {"identity", "set-delegation", "did:m", "--max-tx-value", " 1.5 ", "--max-daily-spend", "10",
                  "--allowed-ops", "transfer, stake,,", "--allowed-chains", "velkor"},
         .method = "velkor_setDelegationScope",
         .params = R"([{"did":"did:m","max_transaction_value":"1500000000000000000","max_daily_spend":"10000000000000000000","allowed_operations":["transfer","stake","",""],"allowed_chains":["velkor"]}])",
         .reply = json::object(),
         .out = header("Set Delegation Scope") + success("Delegation scope updated!") + field("DID", "did:m")},
        {.name = "set-delegation: a bad amount stops it; the first one reported",
         .args = {"identity", "set-delegation", "did:m", "--max-tx-value=-1", "--max-daily-spend", "1e3"},
         .out = header("Set Delegation Scope"),
         .status = 1,
         .err = "Error: negative amount: -1\n"},
        {.name = "revoke: bare",
         .args = {"identity", "revoke", "did:x", "--did-envelope", "ab"},
         .method = "velkor_revokeDid",
         .params = R"({"did":"did:x","did_envelope":"ab"})",
         .reply = json{{"affected_jti_count", 3}, {"cascade", "act-chain"}},
         .out = header("Revoke Identity") + success("Identity revoked") + blank() + field("DID", "did:x") +
                field("Affected JTIs", "3") + field("Cascade", "act-chain")},
        {.name = "revoke: revoked_by without reason",
         .args = {"identity", "revoke", "did:x", "--did-envelope", "ab", "--revoked-by", "did:o"},
         .method = "velkor_revokeDid",
         .params = R"({"did":"did:x","did_envelope":"ab","revoked_by":"did:o"})",
         .reply = json{{"affected_jti_count", 3.0}},
         .out = header("Revoke Identity") + success("Identity revoked") + blank() + field("DID", "did:x")},
        {.name = "revoke-jwt",
         .args = {"identity", "revoke-jwt", "j1", "--did-envelope", "ab", "--reason", "leak"},
         .method = "velkor_revokeJwt",
         .params = R"({"jti":"j1","did_envelope":"ab","reason":"leak"})",
         .reply = json::object(),
         .out = header("Revoke JWT") + success("Token revoked") + blank() + field("JTI", "j1")},
        {.name = "add-trusted-issuer: no topics, no name",
         .args = {"identity", "add-trusted-issuer", "did:i", "--topics", " , ,"},
         .method = "velkor_addTrustedIssuer",
         .params = R"({"issuer_did":"did:i","name":"","topics":[]})",
         .reply = json{{"status", "trusted"}},
         .out = header("Add Trusted Issuer") + success("Trusted issuer registered") + blank() +
                field("Issuer DID", "did:i") + field("Topics", "all") + field("Status", "trusted")},
        {.name = "add-trusted-issuer: topics in order with duplicates",
         .args = {"identity", "add-trusted-issuer", "did:i", "--name", "KYC Co", "--topics", " 5, +3 ,5"},
         .method = "velkor_addTrustedIssuer",
         .params = R"({"issuer_did":"did:i","name":"KYC Co","topics":[5,3,5]})",
         .reply = json::object(),
         .out = header("Add Trusted Issuer") + success("Trusted issuer registered") + blank() +
                field("Issuer DID", "did:i") + field("Name", "KYC Co") + field("Topics", "5,3,5")},
        {.name = "add-trusted-issuer: a negative topic",
         .args = {"identity", "add-trusted-issuer", "did:i", "--topics", "1, -1, x"},
         .out = header("Add Trusted Issuer"),
         .status = 1,
         .err = "Error: invalid topic id '-1': invalid digit found in string\n"},
        {.name = "add-trusted-issuer: an overflowing topic",
         .args = {"identity", "add-trusted-issuer", "did:i", "--topics", "18446744073709551616"},
         .out = header("Add Trusted Issuer"),
         .status = 1,
         .err = "Error: invalid topic id '18446744073709551616': number too large to fit in target type\n"},
        {.name = "jwks: two keys, RSA members never listed",
         .args = {"identity", "jwks"},
         .method = "velkor_listAgentJwks",
         .params = "[]",
         .reply = json{{"keys", json::array({json{{"kid", 1}, {"kty", "OKP"}, {"crv", "Ed25519"}},
                                             json{{"n", "nn"}, {"e", "AQAB"}, {"kty", "RSA"}, {"use", "sig"}}})}},
         .out = header("Public JWK Set") + blank() + field("kty", "OKP") + field("crv", "Ed25519") + blank() +
                field("kty", "RSA") + field("use", "sig") + blank() + field("Total keys", "2")},
        {.name = "jwks: keys of the wrong kind",
         .args = {"identity", "jwks"},
         .method = "velkor_listAgentJwks",
         .params = "[]",
         .reply = json{{"keys", json::object()}},
         .out = header("Public JWK Set") + info("No published keys.")},
        {.name = "jwks --json: the reply alone",
         .args = {"identity", "jwks", "--json"},
         .method = "velkor_listAgentJwks",
         .params = "[]",
         .reply = json{{"keys", json::array()}},
         .out = "{\n  \"keys\": []\n}\n"},
        {.name = "jwks-get: fixed order",
         .args = {"identity", "jwks-get", ""},
         .method = "velkor_getAgentJwk",
         .params = R"([""])",
         .reply = json{{"x", "xx"}, {"kid", "k"}, {"crv", "Ed25519"}},
         .out = header("JWK") + field("kid", "k") + field("crv", "Ed25519") + field("x", "xx")},
        {.name = "forget",
         .args = {"identity", "forget", "did:x"},
         .method = "velkor_forgetIdentity",
         .params = R"({"did":"did:x"})",
         .reply = json{{"note", "gone"}},
         .out = header("Forget Identity (Article 17)") + success("Identity erased") + blank() +
                field("DID", "did:x") + field("Note", "gone")},
        {.name = "a null result is no answer",
         .args = {"identity", "resolve-document", "d"},
         .method = "velkor_resolveDidDocument",
         .params = R"({"did":"d"})",
         .reply = nullptr,
         .out = header("Resolve DID Document"),
         .status = 1,
         .err = "Error: Empty RPC response\n"},
        {.name = "jwks-get: a node error, nothing printed",
         .args = {"identity", "jwks-get", "k"},
         .method = "velkor_getAgentJwk",
         .params = R"(["k"])",
         .error = NodeError{-32004, "unknown kid"},
         .status = 1,
         .err = "Error: RPC error [-32004]: unknown kid\n"},
    };
    for (const auto& row : rows) check(row);

    // A node that cannot be reached is a different failure from one that answers with an error.
    // The header is out before the connection is tried, so stdout holds it and nothing more, with
    // no hint of an empty list.
    const std::string dead = velkor::test::refused_url();
    const RunResult r = run_velkor({"identity", "list", "--rpc", dead});
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_EQ(r.out, header("Identities"));
    // Only the start of stderr is compared, which leaves the rest of the message free.
    EXPECT_TRUE(starts_with(r.err, unreachable_report(dead))) << r;
}

// The token can come from the option or from the environment, and the third run gives neither. One
// queued reply answers all three runs, and as they go one after another, the recorded requests
// stand in the order of the runs.
TEST(Identity, AdminTokenTravelsAsItsHeaderOnly) {
    FakeNode node;
    node.on("velkor_forgetIdentity").result(json::object());
    // Each run must succeed and keep the token out of stdout. Both tokens start with "tok", so a
    // single search covers either of them; a new token used here should keep that prefix or the
    // search proves nothing.
    auto run = [&](std::vector<std::string> extra, const EnvVars& env) {
        std::vector<std::string> args = {"identity", "forget", "d", "--rpc", node.url()};
        args.insert(args.end(), extra.begin(), extra.end());
        const RunResult r = run_velkor(args, {.env = env});
        EXPECT_EQ(r.status, 0) << r;
        EXPECT_EQ(r.out.find("tok"), std::string::npos) << r;
    };
    run({"--admin-token", "tok-1"}, {});
    run({}, {{"VELKOR_ADMIN_TOKEN", "tok-env"}});
    run({}, {});
    const auto calls = node.requests_for("velkor_forgetIdentity");
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].header("X-Velkor-Admin-Token"), "tok-1");
    EXPECT_EQ(calls[1].header("X-Velkor-Admin-Token"), "tok-env");
    // Without a token the header must be absent altogether, which is stricter than its being
    // present and empty.
    EXPECT_FALSE(calls[2].has_header("X-Velkor-Admin-Token"));
}

// Each row leaves out exactly one required argument and gives the other required ones, so the text
// it is paired with can only be about the one left out. The add-credential row has no --claims
// either, but that option may be omitted.
TEST(Identity, TheParserRefusesBadCommandLines) {
    const std::pair<std::vector<std::string>, std::string> rows[] = {
        {{"identity", "register"}, "--name"},
        {{"identity", "add-credential", "did:s", "--credential-type", "T", "--issuer", "did:i"}, "--signing-key"},
        {{"identity", "add-service", "did:s", "--service-type", "T", "--endpoint", "u"}, "--signing-key"},
        {{"identity", "revoke", "did:x"}, "--did-envelope"},
        {{"identity", "register-machine", "--name", "m"}, "--controller"},
        {{"identity", "export-car", "d"}, "--output"},
        {{"identity", "resolve"}, "DID"},
    };
    for (const auto& [args, holds] : rows) {
        // The label is the row's last word, which for the longer rows is a value such as "did:i"
        // and not the sub-command.
        SCOPED_TRACE(args.back());
        check_usage_error(args, holds);
    }
    // The bare group name is a usage error with status 2, unlike the status 1 of a command that
    // ran and failed. Finding import-car in stderr shows that the sub-commands are listed there.
    const RunResult r = run_velkor({"identity"});
    EXPECT_EQ(r.status, 2) << r;
    EXPECT_NE(r.err.find("import-car"), std::string::npos) << r;
}

// The seed and public key of RFC 8032's first Ed25519 test vector.
constexpr const char* kSeed = "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60";
// Belongs to kSeed: the commands sign with the seed, while envelope_fields and check_proof verify
// with this key, so the two must be changed together. The first add-credential run passes the seed
// with a 0x prefix and the others pass it bare, so both spellings are covered.
constexpr const char* kPublic = "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a";

// Verifies the envelope (did_envelope_check.py) and returns its fields.
json envelope_fields(const std::string& envelope_hex) {
    // Puts the envelope into the message of a failure below, so that the check can be repeated by
    // hand.
    SCOPED_TRACE(envelope_hex);
    const RunResult r = run_process({"python3", std::string(VELKOR_TEST_DIR) + "/did_envelope_check.py", kPublic,
                                     envelope_hex, "velkor-did-envelope-v1"},
                                    make_env({}, nullptr));
    // This has to be an EXPECT: the ASSERT macros return without a value and so compile only in
    // functions that return void.
    EXPECT_EQ(r.status, 0) << r;
    // A failed check gives an empty object instead of parsing output that may not be JSON. Callers
    // assert that the result is not empty before they index it, because looking up an absent key
    // in a const json is undefined.
    return r.status == 0 ? json::parse(r.out) : json::object();
}

// SHA-256 of the length-prefixed fields after `label`, by python.
std::string python_digest(const std::string& label, const std::vector<std::string>& fields) {
    // The label goes in without a length, then each field as a four-byte big-endian length and its
    // UTF-8 bytes: "did:s" adds 00 00 00 05 and five bytes. The length counts bytes, not
    // characters, so the claims text {"b":100.0,"a":"xé"} has 20 characters but a length of 21.
    // The lengths keep field boundaries apart: "ab","c" and "a","bc" give different digests.
    json job = {{"label", label}, {"fields", fields}};
    // The fields travel as JSON on standard input, so quotes and non-ASCII letters in them need no
    // escaping in the python source.
    const RunResult r = run_process(
        {"python3", "-c",
         "import hashlib,json,struct,sys\nj=json.load(sys.stdin)\nb=j['label'].encode()\n"
         "for f in j['fields']:\n e=f.encode(); b+=struct.pack('>I',len(e))+e\nprint(hashlib.sha256(b).hexdigest())"},
        make_env({}, nullptr), {.input = job.dump()});
    EXPECT_EQ(r.status, 0) << r;
    // Cuts off the newline that print adds. If python failed and printed nothing, the result is an
    // empty string, which matches no digest, so the caller's comparison fails as well.
    return r.out.substr(0, r.out.find('\n'));
}

// Verifies an Ed25519 proof over the canonical subject (keys sorted,
// compact) that python builds itself.
void check_proof(const std::string& did, const std::string& claims_json, const std::string& proof_hex) {
    // For did:s and the claims {"b":100.0,"a":"xé"} the message python builds is
    // {"claims":{"a":"xé","b":100.0},"id":"did:s"}: keys sorted at both levels, no spaces, and é
    // as UTF-8 because ensure_ascii is off. Numbers pass through python's own parser and printer,
    // so the proof verifies only if the signer writes doubles as python does, 100.0 and not 100 or
    // 1e2.
    json job = {{"did", did}, {"claims", claims_json}, {"proof", proof_hex}, {"pub", kPublic}};
    const RunResult r = run_process(
        {"python3", "-c",
         "import json,sys\nfrom cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PublicKey\n"
         "j=json.load(sys.stdin)\nsub={'id':j['did'],'claims':json.loads(j['claims'])}\n"
         "msg=json.dumps(sub,sort_keys=True,separators=(',',':'),ensure_ascii=False).encode()\n"
         "Ed25519PublicKey.from_public_bytes(bytes.fromhex(j['pub'])).verify(bytes.fromhex(j['proof']),msg)\n"},
        make_env({}, nullptr), {.input = job.dump()});
    // verify raises an exception on a wrong signature, which ends python with a non-zero status.
    // The status is therefore the whole verdict, and nothing is read from the output.
    EXPECT_EQ(r.status, 0) << r;
}

// One accepted credential comes first, then two services, then the refused credentials. The order
// matters to the last check, which counts the credential requests of the whole test and expects
// still to find just the first.
TEST(Identity, CredentialsAndServicesAreSignedHere) {
    FakeNode node;
    // The transaction hash is a number on purpose: the expected output below has no such line, so
    // a member of the wrong kind is left out rather than printed or treated as an error.
    node.on("velkor_addCredential").result(json{{"credential_id", "c1"}, {"transaction_hash", 5}});
    // An array has none of the members the command might look for, and the service is still
    // reported as added.
    node.on("velkor_addService").result(json::array());
    const RunResult r = run_velkor({"identity", "add-credential", "did:s", "--credential-type", "Kyc", "--issuer",
                                    "did:i", "--claims", R"({ "b": 1e2, "a": "x\u00e9" })", "--signing-key",
                                    std::string("0x") + kSeed, "--rpc", node.url()});
    // An ASSERT, since the lines below index into the request that this run must have made.
    ASSERT_EQ(r.status, 0) << r;
    EXPECT_EQ(r.out, header("Add Verifiable Credential") + success("Credential added successfully!") + blank() +
                         field("Subject DID", "did:s") + field("Type", "Kyc") + field("Issuer", "did:i") +
                         field("Credential ID", "c1"));
    const auto calls = node.requests_for("velkor_addCredential");
    ASSERT_EQ(calls.size(), 1u);
    const json p = calls[0].rpc_params.value().at(0);
    // The keys are gathered in the order they come in, because the order of the members is part of
    // what is checked. This relies on a json type that keeps insertion order; one that sorts its
    // keys would hide a change.
    std::vector<std::string> keys;
    for (const auto& [k, v] : p.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"did", "type", "issuer", "claims", "envelope", "proof_value",
                                              "proof_type"}));
    // The claims were parsed and written again: 1e2 became 100.0, the spaces went and the escape
    // became é, but b still comes before a. This exact text is also what the envelope's digest
    // covers.
    EXPECT_EQ(p["claims"].dump(), R"({"b":100.0,"a":"xé"})");
    EXPECT_EQ(p["proof_type"], "Ed25519Signature2020");
    const json env = envelope_fields(p["envelope"]);
    ASSERT_FALSE(env.empty());
    // The envelope speaks for the issuer, who holds the signing key, and not for the subject
    // did:s.
    EXPECT_EQ(env["did"], "did:i");
    EXPECT_EQ(env["method"], "velkor_addCredential");
    // Subject, type, issuer and claims text are hashed in this order. A change to one of them, or
    // the claims written in another form than the one sent, gives another digest.
    EXPECT_EQ(env["params_hash"],
              python_digest("velkor-identity-credential", {"did:s", "Kyc", "did:i", R"({"b":100.0,"a":"xé"})"}));
    // The proof covers another form of the same claims: the digest above takes them with b first,
    // as sent, while the proof is over the sorted subject.
    check_proof("did:s", R"({"b":100.0,"a":"xé"})", p["proof_value"]);

    // Service: signed for the subject unless a signer is named; same digest.
    for (const bool named : {false, true}) {
        // The seed is the same whether or not a signer is named, so one public key verifies both
        // envelopes and only the DID they speak for differs.
        std::vector<std::string> args = {"identity", "add-service", "did:s", "--service-type", "Inference",
                                         "--endpoint", "https://e/x", "--signing-key", kSeed, "--rpc", node.url()};
        if (named) args.insert(args.end(), {"--signer-did", "did:ctl"});
        const RunResult s = run_velkor(args);
        ASSERT_EQ(s.status, 0) << s;
        EXPECT_EQ(s.out, header("Add Service Endpoint") + success("Service endpoint added!") + blank() +
                             field("DID", "did:s") + field("Service Type", "Inference") +
                             field("Endpoint", "https://e/x"));
    }
    const auto services = node.requests_for("velkor_addService");
    ASSERT_EQ(services.size(), 2u);
    // One digest serves both requests, because it covers the subject, the service type and the
    // endpoint but not the signer.
    const std::string digest = python_digest("velkor-identity-service", {"did:s", "Inference", "https://e/x"});
    for (int i = 0; i < 2; ++i) {
        const json sp = services[i].rpc_params.value().at(0);
        // The count is four in both runs, so naming a signer adds no member to the request. The
        // signer shows up inside the envelope alone.
        EXPECT_EQ(sp.size(), 4u);
        const json f = envelope_fields(sp["envelope"]);
        ASSERT_FALSE(f.empty());
        // Requests are recorded in the order of the runs, so index 0 is the run without
        // --signer-did, where the subject signs for itself.
        EXPECT_EQ(f["did"], i == 0 ? "did:s" : "did:ctl");
        EXPECT_EQ(f["method"], "velkor_addService");
        EXPECT_EQ(f["params_hash"], digest);
    }

    // Local refusals: nothing sent.
    struct Bad {
        std::vector<std::string> extra;
        // Compared as a prefix. Where the whole message is fixed, the text ends with its newline
        // and so pins the full line; the other two stop where details of the parse error may
        // follow.
        std::string err_start;
    };
    // Each row has a single fault, so that one error cannot hide another: the first two pair bad
    // claims with a good key, and the third has a bad key and no claims.
    const Bad bad[] = {
        {{"--claims", "[1]", "--signing-key", kSeed}, "Error: --claims must be a JSON object\n"},
        {{"--claims", "{", "--signing-key", kSeed}, "Error: invalid --claims JSON: "},
        {{"--signing-key", "zz"}, "Error: invalid signing key hex"},
    };
    for (const auto& b : bad) {
        std::vector<std::string> args = {"identity", "add-credential", "did:s", "--credential-type", "K",
                                         "--issuer", "did:i", "--rpc", node.url()};
        args.insert(args.end(), b.extra.begin(), b.extra.end());
        const RunResult f = run_velkor(args);
        EXPECT_EQ(f.status, 1) << f;
        EXPECT_EQ(f.out, header("Add Verifiable Credential")) << f;
        EXPECT_TRUE(starts_with(f.err, b.err_start)) << f;
    }
    // The one request is the accepted credential from the start of the test, so none of the
    // refused commands reached the node.
    EXPECT_EQ(node.requests_for("velkor_addCredential").size(), 1u);
}

// Claims beyond the 64-bit integer ranges are read as the node reads them,
// as doubles: the claims text (hashed into the envelope), the claims sent
// and the signed canonical subject are those of the same claims typed as
// doubles, and python rebuilds the digest and verifies the proof from that
// text.
TEST(Identity, CredentialClaimsBeyondSixtyFourBitsAreSignedAsDoubles) {
    // The node keeps its single queued reply through both passes of the loop; only its record of
    // requests is cleared between them.
    FakeNode node;
    node.on("velkor_addCredential").result(json::object());
    struct Case {
        const char* claims;  // as typed
        const char* text;    // the claims text every form must carry
    };
    // The numbers sit right at the limits. 18446744073709551616 is 2^64, one above the largest
    // unsigned value, and -9223372036854775809 is one below the smallest signed one, so both
    // become doubles. The value of "k", 2^64 - 1, still fits and must keep all its digits. Putting
    // the others inside an array and an object shows that the rule holds at depth. The second case
    // types the same doubles directly and must give the same text.
    const Case cases[] = {
        {R"({"n":18446744073709551616,"m":[-9223372036854775809,{"z":100000000000000000000000}],"k":18446744073709551615})",
         R"({"n":1.8446744073709552e+19,"m":[-9.223372036854776e+18,{"z":1e+23}],"k":18446744073709551615})"},
        {R"({"n":1.8446744073709552e19,"m":[-9.223372036854776e18,{"z":1e23}],"k":18446744073709551615})",
         R"({"n":1.8446744073709552e+19,"m":[-9.223372036854776e+18,{"z":1e+23}],"k":18446744073709551615})"},
    };
    std::vector<std::string> proofs;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.claims);
        // Clears what the previous pass recorded, so that exactly one request is expected each
        // time and calls[0] belongs to this case.
        node.clear_requests();
        const RunResult r = run_velkor({"identity", "add-credential", "did:s", "--credential-type", "Kyc", "--issuer",
                                        "did:i", "--claims", c.claims, "--signing-key", kSeed, "--rpc", node.url()});
        ASSERT_EQ(r.status, 0) << r;
        const auto calls = node.requests_for("velkor_addCredential");
        ASSERT_EQ(calls.size(), 1u);
        // The raw body is searched rather than the parsed params, since parsing and printing again
        // could hide how the numbers were written. The envelope key that follows marks the end of
        // the claims, so nothing extra can stand after them.
        EXPECT_NE(calls[0].body.find(std::string(R"("claims":)") + c.text + R"(,"envelope")"), std::string::npos)
            << calls[0].body;
        const json p = calls[0].rpc_params.value().at(0);
        const json env = envelope_fields(p["envelope"]);
        ASSERT_FALSE(env.empty());
        EXPECT_EQ(env["params_hash"], python_digest("velkor-identity-credential", {"did:s", "Kyc", "did:i", c.text}));
        check_proof("did:s", c.text, p["proof_value"]);
        proofs.push_back(p["proof_value"]);
    }
    // Ed25519 signatures are deterministic: the same key and the same message give the same bytes.
    // Equal proofs therefore mean that both spellings were signed as one subject. Both entries
    // exist here, as a failed ASSERT in the loop would have left the test.
    EXPECT_EQ(proofs[0], proofs[1]);

    // An integer beyond even the double range has no value for the node.
    const RunResult r = run_velkor({"identity", "add-credential", "did:s", "--credential-type", "Kyc", "--issuer",
                                    "did:i", "--claims", "{\"n\":1" + std::string(400, '0') + "}", "--signing-key",
                                    kSeed, "--rpc", node.url()});
    // The number is 1 followed by 400 zeros, far above the largest double of about 1.8e308. It is
    // refused instead of being turned into infinity, and column 6 is where it starts, after the
    // five characters {"n":.
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_EQ(r.err, "Error: invalid --claims JSON: number out of range at line 1 column 6\n") << r;
}

// A small CARv1 file: a header (varint length, DAG-CBOR {roots, version})
// and one raw block.
std::string sample_car() {
    // Four prefix bytes and 32 filler bytes make a CID of 36 bytes. The filler is not the hash of
    // the block below; the test compares this CID only with the root in the header.
    const std::string cid = std::string("\x01\x55\x12\x20", 4) + std::string(32, '\x07');
    std::string header_cbor = "\xa2\x65roots\x81\xd8\x2a\x58";
    // The length is 37, one more than the CID, because the zero byte put in front of it on the
    // next line counts too.
    header_cbor += static_cast<char>(cid.size() + 1);
    // The zero is added as a char. As a string literal it would end at once and add nothing, and
    // the length written above would no longer fit.
    header_cbor += '\0' + cid + "\x67version\x01";
    std::string car;
    // A length below 128 is a one-byte varint, so a plain cast is enough here. The header is 58
    // bytes and the block section 36 + 8 = 44. If either grew to 128 or more, it would need a real
    // varint encoder.
    car += static_cast<char>(header_cbor.size());
    car += header_cbor;
    // The explicit length of 8 is needed because the block begins with a zero byte, where a plain
    // C string would stop. The zero and ff bytes also show that the bundle is never handled as
    // text.
    const std::string block = std::string("\x00\xff\x10hello", 8);
    car += static_cast<char>(cid.size() + block.size());
    car += cid + block;
    return car;
}

// The bundle makes a full round: built here, encoded by python, exported to a file, read by a
// separate reader, and imported again from the file that the export wrote.
TEST(Identity, CarBundlesTravelAsTheirBytes) {
    TempDir dir;
    const std::string car = sample_car();
    const fs::path in = write_fixture(dir.path() / "in.car", car);
    const std::string b64 = python_base64({in}).at(0);

    FakeNode node;
    // The replies are used up in order, one for each export below, so runs and replies must be
    // kept in step: the good bundle, then "AAA-", whose last character is not in the standard
    // base64 alphabet, then a number, which counts as missing, then an empty string. The last
    // decodes without trouble, so that run can fail only at writing the file.
    node.on("velkor_exportIdentityCar")
        .result(json{{"car_base64", b64}, {"wallet_id", "w1"}})
        .result(json{{"car_base64", "AAA-"}})
        .result(json{{"car_base64", 5}})
        .result(json{{"car_base64", ""}});
    node.on("velkor_importIdentityCar")
        .result(json{{"did", "did:x"}, {"credential_count", 2.0}, {"imported_wallet_files", 0}});

    const fs::path out = dir.path() / "out.car";
    RunResult r = run_velkor({"identity", "export-car", "did:x", "--output", out.string(), "--rpc", node.url()});
    ASSERT_EQ(r.status, 0) << r;
    EXPECT_EQ(r.out, header("Export Identity (CARv1)") + success("Bundle written") + blank() + field("DID", "did:x") +
                         field("Output", out.string()) + field("Size (bytes)", std::to_string(car.size())) +
                         field("Wallet ID", "w1"));
    EXPECT_EQ(slurp(out), car);
    // An independent CAR reader finds the root and the one block in what was written.
    const json read = test::run_checker("node", "car_reader.mjs", json{{"path", out.string()}});
    EXPECT_EQ(read.at("version"), 1);
    ASSERT_EQ(read.at("roots").size(), 1u);
    ASSERT_EQ(read.at("blocks").size(), 1u);
    // The block's CID must be the root itself, so the bundle is complete: what the header points
    // to is in the file.
    EXPECT_EQ(read.at("blocks")[0].at("cid"), read.at("roots")[0]);
    // The hex of the eight block bytes, 00 ff 10 and then "hello".
    EXPECT_EQ(read.at("blocks")[0].at("bytes"), "00ff1068656c6c6f");

    // Undecodable and missing bundles write nothing over what is there.
    for (const std::string& err :
         {std::string("Error: base64 decode failed: "), std::string("Error: RPC response missing car_base64\n")}) {
        r = run_velkor({"identity", "export-car", "did:x", "--output", out.string(), "--rpc", node.url()});
        EXPECT_EQ(r.status, 1) << r;
        EXPECT_TRUE(starts_with(r.err, err)) << r;
        // The file still holds the bundle from the first run, so the reply is decoded before the
        // output file is touched.
        EXPECT_EQ(slurp(out), car);
    }
    // The folder "no" is never made here, and the export must report that rather than create it.
    const fs::path missing_dir = dir.path() / "no" / "x.car";
    r = run_velkor({"identity", "export-car", "d", "--output", missing_dir.string(), "--rpc", node.url()});
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_TRUE(starts_with(r.err, "Error: write " + missing_dir.string() + ": ")) << r;

    // Import sends the exported file back byte for byte.
    r = run_velkor({"identity", "import-car", "--input", out.string(), "--rpc", node.url()});
    ASSERT_EQ(r.status, 0) << r;
    // The reply's credential_count of 2.0 is not printed, being a double and not an integer, while
    // the wallet file count of 0 is: zero is a value to show, not a missing one.
    EXPECT_EQ(r.out, header("Import Identity (CARv1)") + success("Identity restored") + blank() + field("DID", "did:x") +
                         field("Wallet Files", "0"));
    const auto imports = node.requests_for("velkor_importIdentityCar");
    ASSERT_EQ(imports.size(), 1u);
    // The whole body is compared, so the command's own base64 must match python's in alphabet and
    // padding, with no other member beside it.
    EXPECT_EQ(imports[0].body, rpc_body("velkor_importIdentityCar", R"({"car_base64":")" + b64 + "\"}"));

    const fs::path nothing = dir.path() / "nothing.car";
    r = run_velkor({"identity", "import-car", "--input", nothing.string(), "--rpc", node.url()});
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_TRUE(starts_with(r.err, "Error: read " + nothing.string() + ": No such file")) << r;
    // The count has not moved since the good import, so a file that cannot be read sends no
    // request.
    EXPECT_EQ(node.requests_for("velkor_importIdentityCar").size(), 1u);
}

// The bundle holds the wallet's keystore files. A file that --output names,
// or that its symlink points to, is made or replaced like a secret: 0600
// whatever the umask, whole or not at all. A FIFO or standard output is
// written in place, and any name the file system takes will do.
TEST(Identity, CarBundleIsWrittenWhereOutputPoints) {
    // What --output names when the command starts. It decides how the path is prepared before the
    // run and what is expected of it afterwards.
    enum class At { Nothing, OldBundle, Symlink, Fifo, Stdout };
    // The defaults describe a plain successful run. With umask 000 nothing is masked off, so a
    // mode of 0600 can come only from the command itself.
    struct Case {
        std::string name;
        At at;
        std::string shell = "umask 000";  // run before velkor, in the same shell
        std::string file_name = "id.car";
        int status = 0;
    };
    // A file name on Linux may have up to 255 bytes, so with 250 in use a temporary name made by
    // adding a longer suffix to it would not fit. In the last row the trap matters as much as the
    // limit: an ignored signal stays ignored across exec, so the write returns an error that the
    // command can report, instead of the process being killed.
    const Case cases[] = {
        {"a new name", At::Nothing},
        {"an old bundle", At::OldBundle},
        {"a name of 250 bytes", At::Nothing, "umask 000", std::string(250, 'c')},
        {"a symlink: the file it points to", At::Symlink},
        {"a FIFO", At::Fifo},
        {"a link to standard output, as /dev/stdout", At::Stdout},
        // A file-size limit below the bundle's size: the write fails part way.
        {"a failed write", At::OldBundle, "trap '' XFSZ; ulimit -f 1", "id.car", 1},
    };
    // 4096 bytes is more than one block of ulimit -f, whether the shell counts 512 or 1024 bytes
    // to a block, so the failing case does run into the limit.
    const std::string bundle(4096, 'B');
    FakeNode node;
    node.on("velkor_exportIdentityCar").result(json{{"car_base64", types::base64_encode(types::as_bytes(bundle))}});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        TempHome home;
        const fs::path out = dir.path() / c.file_name;
        const fs::path other = dir.path() / "other";
        write_fixture(other, "other file");
        // The directory must hold these two names after the run in every case, the failed one
        // included. A symlink or a FIFO goes under the same file name, so the list needs no change
        // for them.
        std::vector<std::string> names = {c.file_name, "other"};
        switch (c.at) {
            case At::Nothing: break;
            case At::OldBundle: write_fixture(out, "old bundle"); break;
            // The target is relative and is resolved from the link's own folder, not from the
            // directory the command runs in.
            case At::Symlink: fs::create_symlink("other", out); break;
            case At::Fifo: break;
            // The process that opens /proc/self/fd/1 gets its own standard output, so the command
            // writes into the pipe that this test captures.
            case At::Stdout: fs::create_symlink("/proc/self/fd/1", out); break;
        }
        // The catcher makes the FIFO and has to be there before the command starts, since opening
        // a FIFO for writing waits for a reader. It is optional because the other cases have none.
        std::optional<FifoCatcher> reader;
        if (c.at == At::Fifo) reader.emplace(out);

        // The first word after the script becomes $0 and the rest "$@", so paths reach the command
        // without being quoted again. With exec the command takes the place of the shell, keeps
        // its umask, limit and trap, and its exit status is the one seen here.
        const RunResult r = run_process({"sh", "-c", c.shell + "; exec \"$0\" \"$@\"", VELKOR_BINARY, "identity",
                                         "export-car", "did:x", "--output", out.string(), "--rpc", node.url()},
                                        make_env({}, &home));
        const std::string from_fifo = reader ? reader->take() : "";
        EXPECT_EQ(r.status, c.status) << r;
        // A directory is listed in no fixed order, so both lists are sorted before they are
        // compared.
        std::sort(names.begin(), names.end());
        std::vector<std::string> found;
        for (const auto& e : fs::directory_iterator(dir.path())) found.push_back(e.path().filename().string());
        std::sort(found.begin(), found.end());
        EXPECT_EQ(found, names) << "no temporary file left";
        // After a failure the old file must be whole, which rules out truncating it and writing in
        // place. The remaining checks assume a written bundle, so this case ends here.
        if (c.status != 0) {
            EXPECT_TRUE(starts_with(r.err, "Error: write " + out.string() + ": File too large")) << r;
            EXPECT_EQ(slurp(out), "old bundle");
            continue;
        }
        EXPECT_NE(r.out.find("Size (bytes)"), std::string::npos) << r;
        const auto secret = fs::perms::owner_read | fs::perms::owner_write;
        switch (c.at) {
            case At::Nothing:
            case At::OldBundle:
                EXPECT_TRUE(slurp(out) == bundle);
                // status follows symlinks, and the mask keeps the read, write and execute bits of
                // owner, group and others. An old bundle's own mode must not carry over.
                EXPECT_EQ(fs::status(out).permissions() & fs::perms::all, secret);
                EXPECT_EQ(slurp(other), "other file");
                break;
            case At::Symlink:
                // The link must survive: the file it points to is replaced, not the link. A rename
                // onto the link's own name would leave a regular file here and the old contents in
                // "other".
                EXPECT_TRUE(fs::is_symlink(out));
                EXPECT_TRUE(slurp(other) == bundle);
                EXPECT_EQ(fs::status(other).permissions() & fs::perms::all, secret);
                break;
            case At::Fifo:
                EXPECT_TRUE(fs::is_fifo(out));
                // Compared as a bool so that a failure prints the size received and not 4096 bytes
                // of data.
                EXPECT_TRUE(from_fifo == bundle) << from_fifo.size();
                break;
            case At::Stdout:
                EXPECT_TRUE(fs::is_symlink(out));
                // A search and not an equality, because the command's own report arrives on the
                // same stream as the bundle.
                EXPECT_NE(r.out.find(bundle), std::string::npos) << r;
                break;
        }
    }
}

// A writer killed part way leaves its temporary file; the next write in
// that folder removes it, its writer being gone: bundles, the configuration
// and hybrid keys alike.
TEST(Identity, TemporaryFilesOfKilledWritersAreRemovedByTheNextWrite) {
    FakeNode node;
    node.on("velkor_exportIdentityCar").result(json{{"car_base64", types::base64_encode(types::as_bytes(std::string(4096, 'B')))}});
    // With tokens in the reply, auth link-wallet has something to store, which is what makes it
    // write config.json.
    node.on("velkor_linkWalletForAuth").result(json{{"access_token", "at"}, {"refresh_token", "rt"}, {"expires_in", 60}});
    TempDir dir;
    struct Case {
        std::string name;
        std::vector<std::string> args;
        // A function, because the home directory is made anew for each case, after this table is
        // built. The bundle's folder does not depend on it and ignores the argument.
        std::function<fs::path(const TempHome&)> folder;
    };
    const Case cases[] = {
        {"a bundle", {"identity", "export-car", "did:x", "--output", (dir.path() / "id.car").string(), "--rpc", node.url()},
         [&](const TempHome&) { return dir.path(); }},
        {"config.json", {"auth", "link-wallet", "--wallet-id", "w", "--rpc", node.url()},
         [](const TempHome& h) { return h.velkor_home(); }},
        {"a hybrid key", {"wallet", "create-local"},
         [](const TempHome& h) { return h.velkor_home() / "identities" / types::identity_dir_name("anonymous"); }},
    };
    // Counts the names that begin with .velkor-, adding each comparison as 0 or 1. Listing a
    // folder that does not exist throws, which is one reason why the loop below creates it first.
    const auto temporary_files = [](const fs::path& folder) {
        std::size_t n = 0;
        for (const auto& e : fs::directory_iterator(folder)) n += e.path().filename().string().starts_with(".velkor-");
        return n;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempHome home;
        fs::create_directories(c.folder(home));
        const auto env = make_env({{"VELKOR_KEYSTORE_PASSWORD", "pw"}}, &home);
        // A limit of zero lets a file be created but not filled. Nothing ignores SIGXFSZ here,
        // unlike in the test above, so the first byte written to a regular file kills the process
        // and leaves no chance to clean up. Pipes are not limited.
        std::vector<std::string> killed = {"sh", "-c", "ulimit -f 0; exec \"$0\" \"$@\"", VELKOR_BINARY};
        killed.insert(killed.end(), c.args.begin(), c.args.end());
        // Each killed run leaves its own, and removes the one before.
        for (int i = 0; i < 3; ++i) {
            const RunResult r = run_process(killed, env);
            // The signal belongs to the command itself, since exec put it in the shell's place.
            // This also proves that it got as far as writing a file.
            ASSERT_EQ(r.signal, SIGXFSZ) << r;
            // Three runs still leave one file. Without the clean-up the count would be 1, then 2,
            // then 3.
            EXPECT_EQ(temporary_files(c.folder(home)), 1u);
        }
        std::vector<std::string> again = {VELKOR_BINARY};
        again.insert(again.end(), c.args.begin(), c.args.end());
        const RunResult r = run_process(again, env);
        EXPECT_EQ(r.status, 0) << r;
        // The good run has removed what the third killed run left, and has none of its own behind.
        EXPECT_EQ(temporary_files(c.folder(home)), 0u);
    }
}

}  // namespace
}  // namespace velkor::test
