// `identity add-credential` and `add-service`: credentials and services
// signed here and checked with python's cryptography.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "command_case.hpp"
#include "identity_case.hpp"

namespace velkor::test {
namespace {

// The seed and public key of RFC 8032's first Ed25519 test vector.
constexpr const char* kSeed = "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60";
// The public half must belong to kSeed: the commands sign with the seed and the Python checks
// verify with this key, so replacing one without the other makes every signature check fail. Both
// are 64 hex digits, that is 32 bytes.
constexpr const char* kPublic = "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a";

// Verifies the envelope (did_envelope_check.py) and returns its fields.
json envelope_fields(const std::string& envelope_hex) {
    SCOPED_TRACE(envelope_hex);
    const RunResult r = run_process({"python3", std::string(VELKOR_TEST_DIR) + "/did_envelope_check.py", kPublic,
                                     envelope_hex, "velkor-did-envelope-v1"},
                                    make_env({}, nullptr));
    // A failed check yields an empty object, because the output may not be JSON then and
    // json::parse would throw. Callers therefore assert that the result is not empty before they
    // read members from it.
    EXPECT_EQ(r.status, 0) << r;
    return r.status == 0 ? json::parse(r.out) : json::object();
}

// SHA-256 of the length-prefixed fields after `label`, by python.
std::string python_digest(const std::string& label, const std::vector<std::string>& fields) {
    // The fields travel as JSON on standard input, so quotes and non-ASCII text such as the claims
    // need no escaping inside the Python source.
    json job = {{"label", label}, {"fields", fields}};
    // The label is hashed bare, and each field is preceded by its UTF-8 byte length as four
    // big-endian bytes: "did:s" adds 00 00 00 05 and then its five bytes, and "é" counts as two.
    // The lengths keep neighbouring fields apart, so {"ab","c"} and {"a","bc"} give different
    // digests.
    const RunResult r = run_process(
        {"python3", "-c",
         "import hashlib,json,struct,sys\nj=json.load(sys.stdin)\nb=j['label'].encode()\n"
         "for f in j['fields']:\n e=f.encode(); b+=struct.pack('>I',len(e))+e\nprint(hashlib.sha256(b).hexdigest())"},
        make_env({}, nullptr), {.input = job.dump()});
    EXPECT_EQ(r.status, 0) << r;
    // Python's print ends the digest with a newline, which has to go before the comparison with
    // params_hash.
    return r.out.substr(0, r.out.find('\n'));
}

// Verifies an Ed25519 proof over the canonical subject (keys sorted,
// compact) that python builds itself.
void check_proof(const std::string& did, const std::string& claims_json, const std::string& proof_hex) {
    json job = {{"did", did}, {"claims", claims_json}, {"proof", proof_hex}, {"pub", kPublic}};
    // Python parses the claims and sorts the keys at every level, so the order in claims_json does
    // not matter. For did:s with b before a, the message is
    // {"claims":{"a":"xé","b":100.0},"id":"did:s"}, with é kept as UTF-8 because ensure_ascii is
    // off.
    const RunResult r = run_process(
        {"python3", "-c",
         "import json,sys\nfrom cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PublicKey\n"
         "j=json.load(sys.stdin)\nsub={'id':j['did'],'claims':json.loads(j['claims'])}\n"
         "msg=json.dumps(sub,sort_keys=True,separators=(',',':'),ensure_ascii=False).encode()\n"
         "Ed25519PublicKey.from_public_bytes(bytes.fromhex(j['pub'])).verify(bytes.fromhex(j['proof']),msg)\n"},
        make_env({}, nullptr), {.input = job.dump()});
    // The verify call returns nothing on success and raises on a mismatch, so the exit status is
    // the entire result.
    EXPECT_EQ(r.status, 0) << r;
}

// One node serves all three parts: a signed credential, a service signed with and without a named
// signer, and command lines refused locally. The final count depends on the first part having sent
// exactly one credential.
TEST(Identity, CredentialsAndServicesAreSignedHere) {
    FakeNode node;
    // The transaction hash is a number on purpose: the expected output below has no line for it,
    // while the string credential_id is printed.
    node.on("velkor_addCredential").result(json{{"credential_id", "c1"}, {"transaction_hash", 5}});
    node.on("velkor_addService").result(json::array());
    // The claims are typed with spaces, 1e2 and an escaped é to show that they are parsed and
    // written anew, as {"b":100.0,"a":"xé"}. The seed has a 0x prefix here and none in the service
    // runs, so both spellings are covered.
    const RunResult r = run_velkor({"identity", "add-credential", "did:s", "--credential-type", "Kyc", "--issuer",
                                    "did:i", "--claims", R"({ "b": 1e2, "a": "x\u00e9" })", "--signing-key",
                                    std::string("0x") + kSeed, "--rpc", node.url()});
    ASSERT_EQ(r.status, 0) << r;
    EXPECT_EQ(r.out, header("Add Verifiable Credential") + success("Credential added successfully!") + blank() +
                         field("Subject DID", "did:s") + field("Type", "Kyc") + field("Issuer", "did:i") +
                         field("Credential ID", "c1"));
    const auto calls = node.requests_for("velkor_addCredential");
    ASSERT_EQ(calls.size(), 1u);
    const json p = calls[0].rpc_params.value().at(0);
    std::vector<std::string> keys;
    for (const auto& [k, v] : p.items()) keys.push_back(k);
    // Comparing the whole list fixes the order of the members and also rules out extra ones.
    EXPECT_EQ(keys, (std::vector<std::string>{"did", "type", "issuer", "claims", "envelope", "proof_value",
                                              "proof_type"}));
    EXPECT_EQ(p["claims"].dump(), R"({"b":100.0,"a":"xé"})");
    EXPECT_EQ(p["proof_type"], "Ed25519Signature2020");
    const json env = envelope_fields(p["envelope"]);
    ASSERT_FALSE(env.empty());
    // The envelope speaks for the issuer, not for the subject did:s.
    EXPECT_EQ(env["did"], "did:i");
    EXPECT_EQ(env["method"], "velkor_addCredential");
    // The digest takes the claims text in the order typed, b before a, whereas the proof below
    // covers the sorted form. The two must not be swapped.
    EXPECT_EQ(env["params_hash"],
              python_digest("velkor-identity-credential", {"did:s", "Kyc", "did:i", R"({"b":100.0,"a":"xé"})"}));
    check_proof("did:s", R"({"b":100.0,"a":"xé"})", p["proof_value"]);

    // Service: signed for the subject unless a signer is named; same digest.
    for (const bool named : {false, true}) {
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
    // The signer is not among the hashed fields, so one digest holds for both requests and only
    // the envelope's did differs.
    const std::string digest = python_digest("velkor-identity-service", {"did:s", "Inference", "https://e/x"});
    for (int i = 0; i < 2; ++i) {
        const json sp = services[i].rpc_params.value().at(0);
        EXPECT_EQ(sp.size(), 4u);
        const json f = envelope_fields(sp["envelope"]);
        ASSERT_FALSE(f.empty());
        EXPECT_EQ(f["did"], i == 0 ? "did:s" : "did:ctl");
        EXPECT_EQ(f["method"], "velkor_addService");
        EXPECT_EQ(f["params_hash"], digest);
    }

    // Local refusals: nothing sent.
    struct Bad {
        std::vector<std::string> extra;
        std::string err_start;
    };
    // Each row has a single fault: the first two carry a good key, and the last leaves out
    // --claims so that the key is what fails. Only the start of the message is compared, since the
    // parser's own text follows for "{".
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
    // The one request is the successful one from the start of this test, so the three refusals
    // added none.
    EXPECT_EQ(node.requests_for("velkor_addCredential").size(), 1u);
}

// Claims beyond the 64-bit integer ranges are read as the node reads them,
// as doubles: the claims text (hashed into the envelope), the claims sent
// and the signed canonical subject are those of the same claims typed as
// doubles, and python rebuilds the digest and verifies the proof from that
// text.
TEST(Identity, CredentialClaimsBeyondSixtyFourBitsAreSignedAsDoubles) {
    FakeNode node;
    node.on("velkor_addCredential").result(json::object());
    struct Case {
        const char* claims;  // as typed
        const char* text;    // the claims text every form must carry
    };
    // The first row has 2^64, one above the unsigned 64-bit maximum, and -2^63-1, one below the
    // signed minimum; both turn into doubles. The value of k, 2^64-1, still fits and stays an
    // integer. The second row types the same values as doubles and must end in the same text.
    const Case cases[] = {
        {R"({"n":18446744073709551616,"m":[-9223372036854775809,{"z":100000000000000000000000}],"k":18446744073709551615})",
         R"({"n":1.8446744073709552e+19,"m":[-9.223372036854776e+18,{"z":1e+23}],"k":18446744073709551615})"},
        {R"({"n":1.8446744073709552e19,"m":[-9.223372036854776e18,{"z":1e23}],"k":18446744073709551615})",
         R"({"n":1.8446744073709552e+19,"m":[-9.223372036854776e+18,{"z":1e+23}],"k":18446744073709551615})"},
    };
    std::vector<std::string> proofs;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.claims);
        // Without this, the second pass would find two requests and fail the size check below.
        node.clear_requests();
        const RunResult r = run_velkor({"identity", "add-credential", "did:s", "--credential-type", "Kyc", "--issuer",
                                        "did:i", "--claims", c.claims, "--signing-key", kSeed, "--rpc", node.url()});
        ASSERT_EQ(r.status, 0) << r;
        const auto calls = node.requests_for("velkor_addCredential");
        ASSERT_EQ(calls.size(), 1u);
        // The raw body is searched because parsing it would lose how the numbers were spelled. The
        // trailing "envelope" key pins where the claims end.
        EXPECT_NE(calls[0].body.find(std::string(R"("claims":)") + c.text + R"(,"envelope")"), std::string::npos)
            << calls[0].body;
        const json p = calls[0].rpc_params.value().at(0);
        const json env = envelope_fields(p["envelope"]);
        ASSERT_FALSE(env.empty());
        EXPECT_EQ(env["params_hash"], python_digest("velkor-identity-credential", {"did:s", "Kyc", "did:i", c.text}));
        check_proof("did:s", c.text, p["proof_value"]);
        proofs.push_back(p["proof_value"]);
    }
    // Ed25519 signatures are deterministic, so equal proofs from one key show that both spellings
    // led to the same signed bytes.
    EXPECT_EQ(proofs[0], proofs[1]);

    // An integer beyond even the double range has no value for the node.
    const RunResult r = run_velkor({"identity", "add-credential", "did:s", "--credential-type", "Kyc", "--issuer",
                                    "did:i", "--claims", "{\"n\":1" + std::string(400, '0') + "}", "--signing-key",
                                    kSeed, "--rpc", node.url()});
    EXPECT_EQ(r.status, 1) << r;
    // The value is 1 followed by 400 zeros, far above the double limit of about 1.8e308. Column 6
    // is where the number starts, after the five characters {"n": before it.
    EXPECT_EQ(r.err, "Error: invalid --claims JSON: number out of range at line 1 column 6\n") << r;
}

}  // namespace
}  // namespace velkor::test
