// The DPoP key derived from the TPM (swtpm), its JWK thumbprint, and proofs
// verified by joserfc; then the real binary attaching proofs to its calls.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "cli/dpop_key.hpp"
#include "dpop_check.hpp"
#include "support/fake_node.hpp"
#include "support/run_velkor.hpp"
#include "support/swtpm.hpp"
#include "types/digest.hpp"
#include "types/encoding.hpp"

namespace {

using velkor::test::ScopedEnv;
using velkor::test::ScopedSwtpm;
using velkor::test::Swtpm;

using velkor::test::joserfc_check;

TEST(DpopKey, HtuFromTheUrl) {
    std::vector<std::pair<std::string, std::string>> cases = {
        {"http://127.0.0.1:8545", "http://127.0.0.1:8545/"},
        {"http://127.0.0.1:8545/rpc?x=1#top", "http://127.0.0.1:8545/rpc"},
        {"http://127.0.0.1:8545?x=1", "http://127.0.0.1:8545/"},
        {"http://127.0.0.1:8545#a/b", "http://127.0.0.1:8545/"},
        {"127.0.0.1:8545", "127.0.0.1:8545/"},
        {"HTTPS://Node.Example:443/a/", "HTTPS://Node.Example:443/a/"},
        {"", "/"},
    };
    for (const auto& [url, htu] : cases) EXPECT_EQ(velkor::cli::dpop_htu(url), htu) << url;
}

TEST(DpopKey, DerivedKeyAndProofsVerifyIndependently) {
    ScopedSwtpm tpm;
    auto key = velkor::cli::derive_dpop_key();
    EXPECT_EQ(velkor::cli::derive_dpop_key().public_key.bytes, key.public_key.bytes);
    const std::string thumbprint = velkor::cli::dpop_jwk_thumbprint(key);
    EXPECT_EQ(thumbprint.size(), 43u);
    EXPECT_EQ(velkor::cli::dpop_jwk(key),
              "{\"crv\":\"Ed25519\",\"kty\":\"OKP\",\"x\":\"" + velkor::types::base64url_encode(key.public_key.bytes) +
                  "\"}");

    const std::string token = "eyJhbGciOiJFZERTQSJ9.eyJzdWIiOiJ4In0.c2ln";
    const std::string url = "http://127.0.0.1:8545/rpc?x=1#top";
    auto p1 = velkor::cli::sign_dpop_proof(key, "post", url, token);
    auto p2 = velkor::cli::sign_dpop_proof(key, "POST", url, token);
    auto checked = joserfc_check({p1, p2}, token, "POST", "http://127.0.0.1:8545/rpc");
    ASSERT_EQ(checked.size(), 2u);
    EXPECT_EQ(checked[0]["thumbprint"], thumbprint);
    EXPECT_EQ(checked[0]["x"], velkor::types::base64url_encode(key.public_key.bytes));
    // Two proofs for the same request share the header and differ in jti.
    EXPECT_EQ(p1.substr(0, p1.find('.')), p2.substr(0, p2.find('.')));
    EXPECT_NE(checked[0]["claims"]["jti"], checked[1]["claims"]["jti"]);

    // No token, or an empty one: no ath, claims end with jti.
    auto without = joserfc_check({velkor::cli::sign_dpop_proof(key, "get", "http://h", std::nullopt),
                                  velkor::cli::sign_dpop_proof(key, "get", "http://h", std::string())},
                                 std::nullopt, "GET", "http://h/");
    EXPECT_EQ(without.size(), 2u);

    // A URL holding a quotation mark still gives well-formed claims.
    auto odd = joserfc_check({velkor::cli::sign_dpop_proof(key, "POST", "http://h/a\"b\\c", token)}, token, "POST",
                             "http://h/a\"b\\c");
    EXPECT_EQ(odd.size(), 1u);
}

TEST(DpopKey, RefusedWithoutATpm) {
    ScopedEnv none("TPM2TOOLS_TCTI", "device:/nonexistent/tpm");
    try {
        (void)velkor::cli::derive_dpop_key();
        ADD_FAILURE();
    } catch (const velkor::Error& e) {
        EXPECT_STREQ(e.what(),
                     "no TPM available to derive the DPoP key from. A DPoP key authorises signing requests, so it "
                     "must be rooted in a TPM (machine-delegated) or a passkey (human-delegated); this client will "
                     "not fall back to a random key written to disk");
        EXPECT_TRUE(e.causes().empty());
    }
}

// The real binary: every call with a token carries a proof from the TPM's
// key, bound to that token; the key is the same in every run.
TEST(DpopKey, EveryCallCarriesAProofWhenATpmAnswers) {
    Swtpm tpm;
    velkor::test::FakeNode node;
    node.on("eth_blockNumber").result("0x10");
    const std::string token = "access-token-1";
    auto run = [&](const velkor::test::EnvVars& env) {
        return velkor::test::run_velkor({"rpc", "call", "eth_blockNumber", "--rpc", node.url()}, {.env = env});
    };

    auto r = run({{"TPM2TOOLS_TCTI", tpm.tcti()}, {"VELKOR_BEARER_JWT", token}});
    ASSERT_EQ(r.status, 0) << r;
    r = run({{"TPM2TOOLS_TCTI", tpm.tcti()}, {"VELKOR_BEARER_JWT", token}});
    ASSERT_EQ(r.status, 0) << r;
    auto calls = node.requests_for("eth_blockNumber");
    ASSERT_EQ(calls.size(), 2u);
    std::vector<std::string> proofs;
    for (const auto& c : calls) {
        EXPECT_EQ(c.header("Authorization"), "DPoP " + token);
        proofs.push_back(c.header("DPoP").value_or(""));
    }
    auto checked = joserfc_check(proofs, token, "POST", velkor::cli::dpop_htu(node.url()));
    ASSERT_EQ(checked.size(), 2u);
    EXPECT_EQ(checked[0]["thumbprint"], checked[1]["thumbprint"]);

    // With a TPM but no token: no proof. A token without a TPM: no proof,
    // nothing on standard error.
    r = run({{"TPM2TOOLS_TCTI", tpm.tcti()}});
    ASSERT_EQ(r.status, 0) << r;
    r = run({{"TPM2TOOLS_TCTI", "device:/nonexistent/tpm"}, {"VELKOR_BEARER_JWT", token}});
    ASSERT_EQ(r.status, 0) << r;
    EXPECT_EQ(r.err, "");
    calls = node.requests_for("eth_blockNumber");
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_FALSE(calls[2].has_header("DPoP"));
    EXPECT_FALSE(calls[3].has_header("DPoP"));
    EXPECT_EQ(calls[3].header("Authorization"), "DPoP " + token);

    // A TPM that refuses: one warning line, the call still made.
    velkor::test::FakeTpm refusing([](const velkor::test::TpmBytes&) -> std::optional<velkor::test::TpmBytes> {
        return velkor::test::tpm_response(0x101);
    });
    r = run({{"TPM2TOOLS_TCTI", refusing.tcti()}, {"VELKOR_BEARER_JWT", token}});
    ASSERT_EQ(r.status, 0) << r;
    EXPECT_EQ(r.err,
              "warning: could not mint a DPoP proof: TPM present but deriving the DPoP key failed: Key generation "
              "failed: TPM refused the command: response code 0x00000101\n");
    EXPECT_EQ(node.requests_for("eth_blockNumber").size(), 5u);
}

// A simulator that accepts the connection and then says nothing, or sends
// part of a response: the wait ends with a warning that names it, and the
// call still goes out, without a proof.
TEST(DpopKey, ASilentTpmIsNamedAndTheCallStillMade) {
    velkor::test::FakeNode node;
    node.on("eth_blockNumber").result("0x10");
    const std::pair<velkor::test::TpmBytes, std::string> cases[] = {
        {{}, "did not answer within 300 ms"},
        {velkor::test::tpm_response(0, {0x80}, 300), "stopped in the middle of its response: nothing arrived for 300 ms"},
    };
    for (const auto& [answer, what] : cases) {
        SCOPED_TRACE(what);
        velkor::test::FakeTpm silent([&](const velkor::test::TpmBytes&) -> std::optional<velkor::test::TpmBytes> {
            return answer;
        }, std::nullopt, velkor::test::FakeTpm::AfterShort::StaySilent);
        const auto r = velkor::test::run_velkor(
            {"rpc", "call", "eth_blockNumber", "--rpc", node.url()},
            {.env = {{"TPM2TOOLS_TCTI", silent.tcti()},
                     {"VELKOR_BEARER_JWT", "access-token-1"},
                     {"VELKOR_TEST_TPM_SILENCE_MS", "300"}}});
        EXPECT_FALSE(r.timed_out) << r;
        EXPECT_EQ(r.status, 0) << r;
        EXPECT_EQ(r.err, "warning: could not mint a DPoP proof: TPM present but deriving the DPoP key failed: Key "
                         "generation failed: TPM simulator at 127.0.0.1:" +
                             std::to_string(silent.port()) + " " + what + "\n");
        const auto calls = node.requests_for("eth_blockNumber");
        ASSERT_FALSE(calls.empty());
        EXPECT_FALSE(calls.back().has_header("DPoP"));
    }
}

}  // namespace
