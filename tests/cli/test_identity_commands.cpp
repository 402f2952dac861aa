// `identity` against the fake node: per sub-command the exact params (shape,
// key order, null or absent optional members), the output and the failures.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "command_case.hpp"
#include "identity_case.hpp"

namespace velkor::test {
namespace {

// Every row pairs one command line with the request it must cause and the exact text it must
// print, and check takes the rows one at a time. The params are raw JSON text, so a row can fix
// the order of keys and tell null from absent: register without --controller expects
// "controller":null, while register-machine without --capabilities expects no capabilities key.
// Odd replies are there to pin what gets printed. In the resolve row, key_count 0 is shown, but
// credential_count -1 and service_count 2.0 are dropped, because 2.0 is a floating-point JSON
// value even though it is whole.
TEST(Identity, ThinSubCommandsSendTheirParamsAndPrintTheReply) {
    // Comma lists do not all split alike, so keep the rows apart. Capabilities " gpu , ,infer,"
    // become four entries, "gpu", "", "infer" and "", and --allowed-ops keeps its empty pieces
    // too, while topics " , ," give an empty array and print as "all". Topic " 5, +3 ,5" becomes
    // [5,3,5]: the plus sign is accepted, and order and duplicates stay. Amounts are scaled by
    // 10^18 and sent as strings, so " 1.5 " is trimmed and becomes "1500000000000000000". The
    // overflowing topic, 18446744073709551616, is 2^64, one more than an unsigned 64-bit integer
    // can hold.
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
    // The table holds three kinds of failure, all ending in status 1. Rows with .error have the
    // node answer with an RPC error, the row with a nullptr reply has it answer with a null
    // result, and the rows without .method (a bad amount, a negative topic, an overflowing topic)
    // are refused before a request is due. The expected .out also fixes when the heading appears:
    // list, set-delegation and add-trusted-issuer have already printed theirs when they fail,
    // while jwks-get expects no output at all on a node error.
    for (const auto& row : rows) check(row);

    // This case stands outside the table because the same address is needed twice, in the command
    // line and in the expected message. It covers a node that cannot be reached, as opposed to the
    // table's "registry down" row, where a node does answer, but with an error.
    const std::string dead = velkor::test::refused_url();
    const RunResult r = run_velkor({"identity", "list", "--rpc", dead});
    // EXPECT is used rather than ASSERT, so a wrong status still lets the two output checks run
    // and one failure shows the whole picture.
    EXPECT_EQ(r.status, 1) << r;
    // The heading goes out before the request is tried, so it is the whole of standard output
    // here. A "Total: 0 identities" line or the "No identities found" hint would mean that the
    // failed connection had been taken for an empty registry.
    EXPECT_EQ(r.out, header("Identities"));
    // Only the start of standard error is compared, which leaves room for further text after the
    // report.
    EXPECT_TRUE(starts_with(r.err, unreachable_report(dead))) << r;
}

// Runs the same forget command three times against one node, with the token given by option, then
// by environment variable, then not at all, and afterwards reads the recorded requests back in
// that order. Two things are checked: the token arrives as the X-Velkor-Admin-Token header, and it
// does not show up in what the command prints.
TEST(Identity, AdminTokenTravelsAsItsHeaderOnly) {
    FakeNode node;
    // One registered reply serves all three runs. An empty object is enough, because forget
    // succeeds without a note and this test does not compare the full output.
    node.on("velkor_forgetIdentity").result(json::object());
    // The lambda holds the node by reference, so all runs reach the same recorder. It checks only
    // what is common to every run; the headers differ from run to run and are compared after the
    // last one.
    auto run = [&](std::vector<std::string> extra, const EnvVars& env) {
        std::vector<std::string> args = {"identity", "forget", "d", "--rpc", node.url()};
        // The extra arguments land after the sub-command and --rpc, so --admin-token is given here
        // as an option of forget and not ahead of the word identity.
        args.insert(args.end(), extra.begin(), extra.end());
        const RunResult r = run_velkor(args, {.env = env});
        EXPECT_EQ(r.status, 0) << r;
        // "tok" is the shared start of "tok-1" and "tok-env", so one search covers both. A new
        // token value has to keep that prefix or this check stops seeing it. It also means that
        // forget's own output cannot contain a word such as "token" without failing here. Only
        // standard output is searched.
        EXPECT_EQ(r.out.find("tok"), std::string::npos) << r;
    };
    // The order of these three runs matters, because the requests are told apart below only by
    // their index: 0 is the option, 1 the environment variable, 2 neither.
    run({"--admin-token", "tok-1"}, {});
    // No option is passed, so the value "tok-env" can reach the node only through the environment
    // variable.
    run({}, {{"VELKOR_ADMIN_TOKEN", "tok-env"}});
    run({}, {});
    const auto calls = node.requests_for("velkor_forgetIdentity");
    // This has to be an ASSERT: with fewer than three recorded requests, the indexing below would
    // read past the end of the vector.
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].header("X-Velkor-Admin-Token"), "tok-1");
    EXPECT_EQ(calls[1].header("X-Velkor-Admin-Token"), "tok-env");
    // The check is for absence and not for an empty value, so a command that sent the header with
    // nothing in it when no token is set would fail.
    EXPECT_FALSE(calls[2].has_header("X-Velkor-Admin-Token"));
}

// These command lines must be turned down by argument parsing itself, so no fake node is started
// and no --rpc address is given. Each row lacks a required argument and names the text that the
// usage error must hold. The bare group name is tried separately, since there it is a sub-command
// that is lacking.
TEST(Identity, TheParserRefusesBadCommandLines) {
    // The second member of each pair is the expected fragment: the option as typed, or "DID" in
    // capitals for the positional argument of resolve. When adding a row, supply the other
    // required arguments, as the add-credential row does with --credential-type and --issuer, so
    // that the message is about the argument under test.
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
        // The last argument serves as the label in failure messages, for example "did:x" for the
        // revoke row. It is a value in some rows and the sub-command itself in others, such as
        // "register".
        SCOPED_TRACE(args.back());
        check_usage_error(args, holds);
    }
    // Status 2 marks a command line that could not be accepted, as distinct from the status 1 that
    // the other tests expect when a well-formed command fails.
    const RunResult r = run_velkor({"identity"});
    EXPECT_EQ(r.status, 2) << r;
    // Looking for one sub-command name shows that the message lists what can follow identity, and
    // that it goes to standard error. The rest of the wording is left open, so help texts can
    // change without touching this test.
    EXPECT_NE(r.err.find("import-car"), std::string::npos) << r;
}

}  // namespace
}  // namespace velkor::test
