// `crypto`, `vrf`, `zk` and `presign` against the fake node: the exact
// params of each sub-command, the lines printed with their fallbacks, the
// local refusals, usage errors and the failures of the node.
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>
#include <vector>

#include "command_case.hpp"

namespace velkor::test {
namespace {

const std::string kUpheld = "Fraud proof upheld \u2014 commitment retracted, co-signers slashed.";
const std::string kUnfounded = "Fraud proof unfounded \u2014 commitment re-verified and stands.";
const std::string kNotYet = "not yet (quorum still collecting across the validator set)";

TEST(Crypto, EachSubCommandSendsItsParamsAndPrintsTheAnswer) {
    const CommandCase rows[] = {
        {.name = "sign: defaults",
         .args = {"crypto", "sign", "--key", "0xAB", "--message", ""},
         .method = "velkor_signMessage",
         .params = R"({"private_key":"0xAB","message_hex":"","key_type":"ed25519"})",
         .reply = json{{"signature", "5151"}, {"public_key", "pk"}},
         .out = header("Sign Message") + success("Message signed!") + field("Signature", "5151") +
                field("Public Key", "pk")},
        {.name = "sign: odd key type, fallbacks",
         .args = {"crypto", "sign", "--key", "k", "--message", "zz", "--key-type", "rsa"},
         .method = "velkor_signMessage",
         .params = R"({"private_key":"k","message_hex":"zz","key_type":"rsa"})",
         .reply = json{{"signature", 7}},
         .out = header("Sign Message") + success("Message signed!") + field("Signature", "") +
                field("Public Key", "")},
        {.name = "sign: array answer",
         .args = {"crypto", "sign", "--key", "k", "--message", "m"},
         .method = "velkor_signMessage",
         .params = R"({"private_key":"k","message_hex":"m","key_type":"ed25519"})",
         .reply = json::array({1}),
         .out = header("Sign Message") + success("Message signed!") + field("Signature", "") +
                field("Public Key", "")},
        {.name = "verify: valid",
         .args = {"crypto", "verify", "--key", "p", "--message", "m", "--signature", "s", "--key-type", "secp256k1"},
         .method = "velkor_verifySignature",
         .params = R"({"public_key":"p","message_hex":"m","signature_hex":"s","key_type":"secp256k1"})",
         .reply = json{{"valid", true}},
         .out = header("Verify Signature") + success("Signature is valid!")},
        {.name = "verify: valid as text is invalid",
         .args = {"crypto", "verify", "--key", "p", "--message", "m", "--signature", "s"},
         .method = "velkor_verifySignature",
         .params = R"({"public_key":"p","message_hex":"m","signature_hex":"s","key_type":"ed25519"})",
         .reply = json{{"valid", "true"}},
         .out = header("Verify Signature"),
         .err = "Signature is invalid."},
        {.name = "verify: bare true is invalid",
         .args = {"crypto", "verify", "--key", "p", "--message", "m", "--signature", "s"},
         .method = "velkor_verifySignature",
         .params = R"({"public_key":"p","message_hex":"m","signature_hex":"s","key_type":"ed25519"})",
         .reply = true,
         .out = header("Verify Signature"),
         .err = "Signature is invalid."},
        {.name = "encrypt",
         .args = {"crypto", "encrypt", "--data", "not hex", "--key", "01"},
         .method = "velkor_encryptData",
         .params = R"({"plaintext_hex":"not hex","key_hex":"01"})",
         .reply = json{{"ciphertext_hex", 5}},
         .out = header("Encrypt Data") + success("Data encrypted (AES-256-GCM)!") + field("Ciphertext", "")},
        {.name = "decrypt",
         .args = {"crypto", "decrypt", "--data", "cc", "--key", "kk"},
         .method = "velkor_decryptData",
         .params = R"({"ciphertext_hex":"cc","key_hex":"kk"})",
         .reply = json{{"plaintext_hex", "00ff"}},
         .out = header("Decrypt Data") + success("Data decrypted!") + field("Plaintext", "00ff")},
        {.name = "hash: sha256 by default",
         .args = {"crypto", "hash", "--data", "00"},
         .method = "velkor_hashSha256",
         .params = R"({"data_hex":"00"})",
         .reply = json{{"hash", "6e34"}},
         .out = header("Hash Data") + field("Algorithm", "sha256") + field("Hash", "6e34")},
        {.name = "hash: keccak256 exactly",
         .args = {"crypto", "hash", "--data", "00", "--algorithm", "keccak256"},
         .method = "velkor_hashKeccak256",
         .params = R"({"data_hex":"00"})",
         .reply = json{{"hash", "bc36"}},
         .out = header("Hash Data") + field("Algorithm", "keccak256") + field("Hash", "bc36")},
        {.name = "hash: another spelling hashes with sha256",
         .args = {"crypto", "hash", "--data", "00", "--algorithm", "Keccak256"},
         .method = "velkor_hashSha256",
         .params = R"({"data_hex":"00"})",
         .reply = "x",
         .out = header("Hash Data") + field("Algorithm", "Keccak256") + field("Hash", "")},
        {.name = "keygen",
         .args = {"crypto", "keygen"},
         .method = "velkor_generateKeypair",
         .params = R"({"key_type":"ed25519"})",
         .reply = json{{"address", "0xa"}, {"private_key", "sk"}, {"public_key", "pk"}},
         .out = header("Generate Keypair") + success("ed25519 keypair generated!") + field("Public Key", "pk") +
                field("Private Key", "sk") + field("Address", "0xa")},
        {.name = "keygen: node refuses the type",
         .args = {"crypto", "keygen", "--key-type", "foo"},
         .method = "velkor_generateKeypair",
         .params = R"({"key_type":"foo"})",
         .error = kNodeBoom,
         .out = header("Generate Keypair"),
         .status = 1,
         .err = "Error: RPC error [-32000]: boom\n"},
        {.name = "derive-key",
         .args = {"crypto", "derive-key", "--peer-public-key", "pp", "--private-key", "sk"},
         .method = "velkor_deriveKey",
         .params = R"({"private_key":"sk","peer_public_key":"pp"})",
         .reply = json{{"shared_key", "ss"}},
         .out = header("Derive Shared Key") + success("Shared key derived!") + field("Shared Key", "ss")},
        {.name = "null answer",
         .args = {"crypto", "hash", "--data", "00"},
         .method = "velkor_hashSha256",
         .params = R"({"data_hex":"00"})",
         .reply = nullptr,
         .out = header("Hash Data"),
         .status = 1,
         .err = "Error: Empty RPC response\n"},
    };
    for (const auto& row : rows) check(row);
    check_dead_node({"crypto", "sign", "--key", "k", "--message", "m"}, header("Sign Message"));
    check_usage_errors({
        {{"crypto", "decrypt", "--data", "cc"}, "--key <KEY>"},
        {{"crypto", "verify", "--key", "p", "--message", "m"}, "--signature"},
        {{"crypto", "derive-key", "--private-key", "sk"}, "--peer-public-key"},
        {{"crypto", "shred"}, "shred"},
    });
    const RunResult r = run_velkor({"crypto"});
    EXPECT_EQ(r.status, 2) << r;
    const auto at = [&](std::string_view word) { return r.err.find("  " + std::string(word) + " "); };
    EXPECT_LT(at("sign"), at("verify"));
    EXPECT_LT(at("verify"), at("encrypt"));
    EXPECT_LT(at("hash"), at("keygen"));
    EXPECT_LT(at("keygen"), at("derive-key"));
    EXPECT_NE(at("derive-key"), std::string::npos) << r;
}

TEST(Vrf, ProveAndVerifyGoToTheNodeAsTyped) {
    const std::string suite = field("Ciphersuite", "ECVRF-EDWARDS25519-SHA512-TAI");
    const CommandCase rows[] = {
        {.name = "prove",
         .args = {"vrf", "prove", "--secret-key", "0xabc", "--alpha", "00"},
         .method = "velkor_generateVrfProof",
         .params = R"({"secret_key":"0xabc","alpha":"00"})",
         .reply = json{{"output", "oo"}, {"proof", "pp"}, {"pubkey", "kk"}},
         .out = header("Generate VRF Proof") + success("Proof generated!") + suite + field("Public Key", "kk") +
                field("Proof (80B)", "pp") + field("Output (64B)", "oo")},
        {.name = "prove: odd answer",
         .args = {"vrf", "prove", "--secret-key", "z", "--alpha", ""},
         .method = "velkor_generateVrfProof",
         .params = R"({"secret_key":"z","alpha":""})",
         .reply = json{{"pubkey", 5}},
         .out = header("Generate VRF Proof") + success("Proof generated!") + suite + field("Public Key", "") +
                field("Proof (80B)", "") + field("Output (64B)", "")},
        {.name = "verify: valid without output",
         .args = {"vrf", "verify", "--pubkey", "k", "--proof", "p", "--alpha", "a"},
         .method = "velkor_verifyVrfProof",
         .params = R"({"pubkey":"k","proof":"p","alpha":"a"})",
         .reply = json{{"valid", true}},
         .out = header("Verify VRF Proof") + success("VRF proof is valid!")},
        {.name = "verify: valid with output",
         .args = {"vrf", "verify", "--pubkey", "k", "--proof", "p", "--alpha", "a"},
         .method = "velkor_verifyVrfProof",
         .params = R"({"pubkey":"k","proof":"p","alpha":"a"})",
         .reply = json{{"valid", true}, {"output", "oo"}},
         .out = header("Verify VRF Proof") + success("VRF proof is valid!") + field("Output (64B)", "oo")},
        {.name = "verify: invalid with the node's reason",
         .args = {"vrf", "verify", "--pubkey", "k", "--proof", "p", "--alpha", "a"},
         .method = "velkor_verifyVrfProof",
         .params = R"({"pubkey":"k","proof":"p","alpha":"a"})",
         .reply = json{{"valid", false}, {"error", "bad gamma"}},
         .out = header("Verify VRF Proof"),
         .err = "VRF verification failed: bad gamma"},
        {.name = "verify: valid as text",
         .args = {"vrf", "verify", "--pubkey", "k", "--proof", "p", "--alpha", "a"},
         .method = "velkor_verifyVrfProof",
         .params = R"({"pubkey":"k","proof":"p","alpha":"a"})",
         .reply = json{{"valid", "true"}},
         .out = header("Verify VRF Proof"),
         .err = "VRF verification failed: unknown error"},
        {.name = "prove: node error",
         .args = {"vrf", "prove", "--secret-key", "k", "--alpha", "a"},
         .method = "velkor_generateVrfProof",
         .params = R"({"secret_key":"k","alpha":"a"})",
         .error = kNodeBoom,
         .out = header("Generate VRF Proof"),
         .status = 1,
         .err = "Error: RPC error [-32000]: boom\n"},
    };
    for (const auto& row : rows) check(row);
    check_dead_node({"vrf", "verify", "--pubkey", "k", "--proof", "p", "--alpha", "a"}, header("Verify VRF Proof"));
    check_usage_errors({
        {{"vrf", "prove", "--alpha", "00"}, "--secret-key"},
        {{"vrf", "verify", "--pubkey", "k", "--alpha", "a"}, "--proof"},
    });
    EXPECT_EQ(run_velkor({"vrf"}).status, 2);
}

TEST(Vrf, KeygenDrawsAFreshKeyWithoutANode) {
    const std::regex line("  \x1b\\[1mSecret Key \\(32B\\) *\x1b\\[0m +(0x[0-9a-f]{64})\n");
    std::set<std::string> keys;
    for (int i = 0; i < 2; ++i) {
        const RunResult r = run_velkor({"vrf", "keygen"});
        ASSERT_EQ(r.status, 0) << r;
        std::smatch m;
        ASSERT_TRUE(std::regex_search(r.out, m, line)) << r;
        keys.insert(m[1]);
        EXPECT_EQ(r.out, header("New VRF Keypair") + field("Ciphersuite", "ECVRF-EDWARDS25519-SHA512-TAI") +
                             field("Secret Key (32B)", m[1].str()) +
                             info("Derive the public key via: velkor vrf prove --secret-key <sk> --alpha 0x00") +
                             info("Treat the secret key as a signing key \u2014 keep it offline."));
    }
    EXPECT_EQ(keys.size(), 2u);
    EXPECT_EQ(run_velkor({"vrf", "keygen", "--rpc", "x"}).status, 2);
}

TEST(Zk, EachSubCommandSendsItsParamsAndPrintsTheAnswer) {
    const CommandCase rows[] = {
        {.name = "prove: empty witness",
         .args = {"zk", "prove", "--circuit-id", "inference", "--witness", " {} "},
         .method = "velkor_createZkProof",
         .params = R"({"circuit_id":"inference"})",
         .reply = json{{"proof", "0123456789abcdef01"}, {"proof_size_bytes", 0}},
         .out = header("Create ZK Proof") + success("Proof generated!") + field("Circuit", "inference") +
                field("Proof", "01234567...abcdef01") + field("Size (bytes)", "0")},
        {.name = "prove: circuit_id replaced in place",
         .args = {"zk", "prove", "--circuit-id", "x", "--witness", R"({"circuit_id":1,"b":"2","a":3})"},
         .method = "velkor_createZkProof",
         .params = R"({"circuit_id":"x","b":"2","a":3})",
         .reply = json{{"proof", "abcd"}, {"proof_size_bytes", -1}},
         .out = header("Create ZK Proof") + success("Proof generated!") + field("Circuit", "x") +
                field("Proof", "abcd")},
        {.name = "prove: circuit_id appended",
         .args = {"zk", "prove", "--circuit-id", "x", "--witness", R"({"b":1,"a":"v"})"},
         .method = "velkor_createZkProof",
         .params = R"({"b":1,"a":"v","circuit_id":"x"})",
         .reply = "text",
         .out = header("Create ZK Proof") + success("Proof generated!") + field("Circuit", "x") + field("Proof", "")},
        {.name = "prove: witness not an object",
         .args = {"zk", "prove", "--circuit-id", "x", "--witness", "[1]"},
         .out = header("Create ZK Proof"),
         .status = 1,
         .err = "Error: --witness must be a JSON object\n"},
        {.name = "prove: trailing characters",
         .args = {"zk", "prove", "--circuit-id", "x", "--witness", "{} x"},
         .out = header("Create ZK Proof"),
         .status = 1,
         .err = "Error: trailing characters at line 1 column 4\n"},
        {.name = "verify: valid",
         .args = {"zk", "verify", "--proof", "0xPP", "--circuit-id", "identity", "--inputs", R"(["01000000"])"},
         .method = "velkor_verifyZkProof",
         .params = R"({"proof":"0xPP","circuit_id":"identity","public_inputs":["01000000"]})",
         .reply = json{{"valid", true}, {"commitment_hex", "0123456789abcdef0123"}, {"newly_attested", true}},
         .out = header("Verify ZK Proof") + success("Proof is valid!") + field("Commitment", "0123456789abcdef0123") +
                field("Attested", "yes (2f+1 quorum reached)")},
        {.name = "verify: valid, nothing else; inputs of another kind",
         .args = {"zk", "verify", "--proof", "p", "--circuit-id", "c", "--inputs", R"({"k":5})"},
         .method = "velkor_verifyZkProof",
         .params = R"({"proof":"p","circuit_id":"c","public_inputs":{"k":5}})",
         .reply = json{{"valid", true}},
         .out = header("Verify ZK Proof") + success("Proof is valid!") + field("Attested", kNotYet)},
        {.name = "verify: invalid with a reason",
         .args = {"zk", "verify", "--proof", "p", "--circuit-id", "c", "--inputs", "7"},
         .method = "velkor_verifyZkProof",
         .params = R"({"proof":"p","circuit_id":"c","public_inputs":7})",
         .reply = json{{"valid", false}, {"error", "fri"}},
         .out = header("Verify ZK Proof") + field("Error", "fri"),
         .err = "Proof verification failed."},
        {.name = "verify: unreadable inputs",
         .args = {"zk", "verify", "--proof", "p", "--circuit-id", "c", "--inputs", "["},
         .out = header("Verify ZK Proof"),
         .status = 1,
         .err = "Error: EOF while parsing a list at line 1 column 1\n"},
        {.name = "circuits: list",
         .args = {"zk", "circuits"},
         .method = "velkor_listZkCircuits",
         .params = "[]",
         .reply = json::array({json{{"name", "inference"}, {"description", "d"}}, json{{"name", "settlement"}}, "s"}),
         .out = header("Available ZK Circuits") + field("inference", "d") + field("settlement", "") + field("?", "")},
        {.name = "circuits: none",
         .args = {"zk", "circuits"},
         .method = "velkor_listZkCircuits",
         .params = "[]",
         .reply = json::array(),
         .out = header("Available ZK Circuits") + info("No circuits available.")},
        {.name = "circuits: object answer",
         .args = {"zk", "circuits"},
         .method = "velkor_listZkCircuits",
         .params = "[]",
         .reply = json{{"b", 1}, {"a", 2}},
         .out = header("Available ZK Circuits") + "{\n  \"b\": 1,\n  \"a\": 2\n}\n"},
        {.name = "file-fraud-proof: upheld",
         .args = {"zk", "file-fraud-proof", "--commitment", "0XAB"},
         .method = "velkor_fileZkFraudProof",
         .params = R"({"commitment":"0XAB"})",
         .reply = json{{"upheld", true}, {"note", "slashed 3"}},
         .out = header("File ZK Fraud Proof") + success(kUpheld) + field("Note", "slashed 3")},
        {.name = "file-fraud-proof: upheld as text",
         .args = {"zk", "file-fraud-proof", "--commitment", "ab"},
         .method = "velkor_fileZkFraudProof",
         .params = R"({"commitment":"ab"})",
         .reply = json{{"upheld", "true"}},
         .out = header("File ZK Fraud Proof") + info(kUnfounded)},
        {.name = "attestation: full record",
         .args = {"zk", "attestation", "--commitment", "ab"},
         .method = "velkor_getZkAttestation",
         .params = R"({"commitment":"ab"})",
         .reply = json{{"on_chain_attested", true}, {"proof_locator", "da://x"}, {"fraud_window_open", true},
                       {"fraud_window_closes_at", 99}, {"attested_at_height", 0}, {"voting_power", "67%"},
                       {"circuit_id", "inference"}},
         .out = header("ZK Attestation") + field("Circuit", "inference") + field("Voting power", "67%") +
                field("Attested at height", "0") + field("Fraud window closes at", "99") +
                field("Fraud window", "open") + field("Proof locator", "da://x") + field("On-chain attested", "yes")},
        {.name = "attestation: circuit_id null",
         .args = {"zk", "attestation", "--commitment", "ab"},
         .method = "velkor_getZkAttestation",
         .params = R"({"commitment":"ab"})",
         .reply = json{{"circuit_id", nullptr}, {"attested_at_height", -4}},
         .out = header("ZK Attestation") + field("Fraud window", "closed") + field("On-chain attested", "no")},
        {.name = "attestation: no record",
         .args = {"zk", "attestation", "--commitment", "ab"},
         .method = "velkor_getZkAttestation",
         .params = R"({"commitment":"ab"})",
         .reply = json{{"on_chain_attested", true}},
         .out = header("ZK Attestation") + info("No open fraud window for this commitment.") +
                field("On-chain attested", "yes")},
        {.name = "attestation: node error",
         .args = {"zk", "attestation", "--commitment", "ab"},
         .method = "velkor_getZkAttestation",
         .params = R"({"commitment":"ab"})",
         .error = kNodeBoom,
         .out = header("ZK Attestation"),
         .status = 1,
         .err = "Error: RPC error [-32000]: boom\n"},
    };
    for (const auto& row : rows) check(row);
    check_dead_node({"zk", "circuits"}, header("Available ZK Circuits"));
    check_usage_errors({
        {{"zk", "attestation"}, "--commitment"},
        {{"zk", "prove", "--witness", "{}"}, "--circuit-id"},
        {{"zk", "verify", "--proof", "p", "--circuit-id", "c"}, "--inputs"},
    });
    EXPECT_EQ(run_velkor({"zk"}).status, 2);
}

// JSON typed on the command line nests at most 127 levels; a 128th is refused
// before anything is sent.
TEST(Zk, JsonOptionsNestAtMost127Levels) {
    auto nested = [](int levels) { return std::string(levels, '[') + std::string(levels, ']'); };
    const std::string deepest_inputs = nested(127);
    const std::string deepest_witness = "{\"w\":" + nested(126) + "}";
    const CommandCase rows[] = {
        {.name = "verify: 127 levels are sent",
         .args = {"zk", "verify", "--proof", "p", "--circuit-id", "c", "--inputs", deepest_inputs},
         .method = "velkor_verifyZkProof",
         .params = R"({"proof":"p","circuit_id":"c","public_inputs":)" + deepest_inputs + "}",
         .reply = json{{"valid", true}},
         .out = header("Verify ZK Proof") + success("Proof is valid!") + field("Attested", kNotYet)},
        {.name = "verify: 128 levels",
         .args = {"zk", "verify", "--proof", "p", "--circuit-id", "c", "--inputs", nested(128)},
         .out = header("Verify ZK Proof"),
         .status = 1,
         .err = "Error: recursion limit exceeded at line 1 column 128\n"},
        {.name = "prove: 127 levels are sent",
         .args = {"zk", "prove", "--circuit-id", "x", "--witness", deepest_witness},
         .method = "velkor_createZkProof",
         .params = R"({"w":)" + nested(126) + R"(,"circuit_id":"x"})",
         .reply = json{{"proof", "abcd"}},
         .out = header("Create ZK Proof") + success("Proof generated!") + field("Circuit", "x") + field("Proof", "abcd")},
        {.name = "prove: 128 levels",
         .args = {"zk", "prove", "--circuit-id", "x", "--witness", "{\"w\":" + nested(127) + "}"},
         .out = header("Create ZK Proof"),
         .status = 1,
         .err = "Error: recursion limit exceeded at line 1 column 132\n"},
    };
    for (const auto& row : rows) check(row);
}

TEST(Presign, BothSnapshotsSendEmptyParamsAndPrintTheAnswer) {
    const CommandCase rows[] = {
        {.name = "stats",
         .args = {"presign", "stats"},
         .method = "velkor_mpcPresignStats",
         .params = "{}",
         .reply = json{{"z", 1}, {"a", json::object()}},
         .out = header("MPC \u2014 Pre-sign Pool Stats") + "{\n  \"z\": 1,\n  \"a\": {}\n}\n"},
        {.name = "pkr-status: empty object",
         .args = {"presign", "pkr-status"},
         .method = "velkor_mpcPkrStatus",
         .params = "{}",
         .reply = json::object(),
         .out = header("MPC \u2014 PKR Status") + "{}\n"},
        {.name = "pkr-status: node error",
         .args = {"presign", "pkr-status"},
         .method = "velkor_mpcPkrStatus",
         .params = "{}",
         .error = kNodeBoom,
         .out = header("MPC \u2014 PKR Status"),
         .status = 1,
         .err = "Error: RPC error [-32000]: boom\n"},
    };
    for (const auto& row : rows) check(row);
    check_dead_node({"presign", "stats"}, header("MPC \u2014 Pre-sign Pool Stats"));
    check_usage_errors({{{"presign", "stats", "--bogus"}, "--bogus"}});
    EXPECT_EQ(run_velkor({"presign"}).status, 2);
}

}  // namespace
}  // namespace velkor::test
