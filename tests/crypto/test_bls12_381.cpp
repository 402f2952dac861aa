// BLS12-381 keys against implementations we did not write: @noble/curves for
// the compressed G1 public key, and KeyGen re-derived in python with
// cryptography's HKDF, plus a published KeyGen vector.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "crypto/bls12_381.hpp"
#include "test_bls_mldsa65_child.hpp"
#include "types/encoding.hpp"

namespace velkor::crypto {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Secret = std::array<std::uint8_t, kBlsSecretKeyBytes>;
using types::hex_decode;
using types::hex_encode;

// The group order r.
const std::string kOrderHex = "73eda753299d7d483339d80809a1d80553bda402fffe5bfeffffffff00000001";

// Compares BLS key generation and public key derivation with a Node and a Python checker, a
// published vector and exact error texts. One fixed list of key generation inputs serves both
// checkers: its secrets are checked against Python, and their public keys against Node. Jobs and
// answers are parallel arrays matched by index, so the order of cases must be the same on both
// sides. Short hex is padded with zeros on the left to a 32-byte big-endian scalar, so "01" means
// one; longer input than 32 bytes does not fit.
Secret secret_from_hex(const std::string& hex) {
    const Bytes b = hex_decode(hex);
    Secret s{};
    std::copy(b.begin(), b.end(), s.begin() + static_cast<std::ptrdiff_t>(32 - b.size()));
    return s;
}

// Returns the text of a BlsError, or a marker that matches no expected text when nothing is
// thrown. Other exception types pass through and fail the test.
std::string error_of(const std::function<void()>& f) {
    try {
        f();
    } catch (const BlsError& e) {
        // Seeds of a bad length are reported under this same kind, not only bad scalars.
        EXPECT_EQ(e.kind(), BlsError::Kind::InvalidSecretKey);
        return e.what();
    }
    return "(no error)";
}

// One input to key generation: the seed material and the optional key information mixed into the
// derivation.
struct KeyGenCase {
    Bytes ikm;
    Bytes key_info;
};

// Builds the same list on each call, so a caller may ask for it twice and still match answers by
// index.
std::vector<KeyGenCase> keygen_cases() {
    Bytes counting(32);
    for (std::size_t i = 0; i < counting.size(); ++i) counting[i] = static_cast<std::uint8_t>(i);
    Bytes long_ikm(100);
    // The value wraps modulo 256: index 85 gives 0 and index 86 gives 253.
    for (std::size_t i = 0; i < long_ikm.size(); ++i) long_ikm[i] = static_cast<std::uint8_t>(255 - 3 * i);
    // The lengths 32, 64 and 100 cover the minimum and longer seeds. The last case repeats the
    // counting seed, so it differs from the third only in its key information.
    return {
        {Bytes(32, 0), {}},
        {Bytes(32, 0xff), {}},
        {counting, {}},
        {Bytes(64, 0x42), {}},
        {long_ikm, {}},
        {counting, Bytes{'v', 'a', 'l', 'i', 'd', 'a', 't', 'o', 'r'}},
    };
}

TEST(Bls12381, PublicKeysMatchNoble) {
    // Edge scalars (1, 2, r - 1, r - 2, (r - 1) / 2, powers of two, all bit
    // positions busy) and the outputs of KeyGen.
    std::vector<Secret> secrets = {
        secret_from_hex("01"),
        secret_from_hex("02"),
        secret_from_hex("03"),
        secret_from_hex("73ea7284ae63d45ee689dc588aaa17c179d3adbf76fc2c1c9b9d3db4a6642375"),
        secret_from_hex("73e627d8c9ccdc9aa8ff995237f9a4bca796a6863fce6bbbc9a517ac00b42147"),
        secret_from_hex("39f622ae875d4c8798d0c55c47d3f910441f1cefd586a4c6ff3571054fdf65b8"),
        secret_from_hex("0100000000000000000000000000000000"),
        secret_from_hex("4000000000000000000000000000000000000000000000000000000000000000"),
        secret_from_hex("5555555555555555555555555555555555555555555555555555555555555555"),
        secret_from_hex("2636eb37075caacd0c11e5c68e824ecac36cc19d9093ba68a023dc2ef7da28ee"),
        secret_from_hex("47bf76f59f54df22bdc789359677cc17c669786801f98f46530174d2684f76fc"),
    };
    // Adds derived secrets to the hand-picked ones, so the checker also sees scalars with no
    // special shape.
    for (const auto& c : keygen_cases()) secrets.push_back(bls_keygen(c.ikm, c.key_info));

    nlohmann::json job;
    // The job starts as null; the first access makes it an object and the first push_back makes
    // the entry an array.
    for (const auto& s : secrets) job["secrets"].push_back(hex_encode(s));
    const auto answer = test::run_checker("node", "bls12_381_noble.mjs", job);
    // A short answer has to stop the test here, before the loop indexes into it.
    ASSERT_EQ(answer["public_keys"].size(), secrets.size());
    for (std::size_t i = 0; i < secrets.size(); ++i) {
        SCOPED_TRACE("secret " + hex_encode(secrets[i]));
        EXPECT_EQ(hex_encode(bls_public_key(secrets[i])), answer["public_keys"][i].get<std::string>());
        // The same secret goes through the second entry point, which takes stored bytes, and has
        // to give the same key.
        EXPECT_EQ(hex_encode(bls_keypair_from_secret_key(secrets[i]).public_key), answer["public_keys"][i].get<std::string>());
    }
}

TEST(Bls12381, KeyGenMatchesAnIndependentHkdfDerivation) {
    nlohmann::json job;
    for (const auto& c : keygen_cases()) job["cases"].push_back({{"ikm", hex_encode(c.ikm)}, {"key_info", hex_encode(c.key_info)}});
    const auto answer = test::run_checker("python3", "bls12_381_keygen.py", job);
    // Fetched again for the comparison; the contents equal those sent in the job.
    const auto cases = keygen_cases();
    ASSERT_EQ(answer["secrets"].size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE("ikm " + hex_encode(cases[i].ikm) + " info " + hex_encode(cases[i].key_info));
        const std::string expected = answer["secrets"][i].get<std::string>();
        EXPECT_EQ(hex_encode(bls_keygen(cases[i].ikm, cases[i].key_info)), expected);
        // bls_keypair_from_seed takes no key information, so it can only match a case whose key
        // information is empty.
        if (cases[i].key_info.empty()) {
            const auto pair = bls_keypair_from_seed(cases[i].ikm);
            EXPECT_EQ(hex_encode(pair.secret_key), expected);
            EXPECT_EQ(pair.public_key, bls_public_key(pair.secret_key));
        }
    }
}

// The same KeyGen (salt "BLS-SIG-KEYGEN-SALT-", empty key information, 48
// bytes reduced mod r) defines the master key of the EIP-2333 hierarchy;
// its first published vector (a 64-byte seed) checks us against a value
// nobody here computed.
TEST(Bls12381, KeyGenReproducesPublishedMasterKey) {
    const Bytes seed = hex_decode(
        "c55257c360c07c72029aebc1b53c05ed0362ada38ead3e3e9efa3708e53495531f09a6987599d18264c1e1c92f2cf141630c7a3c4"
        "ab7c81b2f001698e7463b04");
    // 6083874454709270928345386274498605044986640685124978867557563392430687146096 in hex.
    const auto pair = bls_keypair_from_seed(seed);
    EXPECT_EQ(hex_encode(pair.secret_key), "0d7d0e3bd70bdec6bf10782d82d6a22c3e125e69aadbc14974b0c5db07fdeb53");
    // A second derivation from the same seed shows that no randomness enters.
    EXPECT_EQ(bls_keypair_from_seed(seed).public_key, pair.public_key);
}

TEST(Bls12381, RefusedInputsAndTheirMessages) {
    // Two texts tell the stages apart: the first is for seed material that is too short, the
    // second for 32 bytes that are no valid scalar.
    const std::string kSeedError = "Invalid BLS secret key: Key generation failed: BAD_ENCODING";
    const std::string kParseError = "Invalid BLS secret key: Failed to parse secret key: BAD_ENCODING";
    // The call is stored and not run while the table is built, so that error_of can catch what it
    // throws.
    struct Case {
        std::string name;
        std::function<void()> call;
        std::string text;
    };
    // Valid scalars run from 1 to r - 1, so zero and r are the nearest refused values on each
    // side; r - 1 is accepted in the Noble test. Wrong lengths are tried only through the entry
    // point that takes a byte vector, since Secret fixes its size at 32.
    const std::vector<Case> cases = {
        {"seed of 31", [] { bls_keypair_from_seed(Bytes(31, 1)); }, kSeedError},
        {"empty seed", [] { bls_keypair_from_seed(Bytes{}); }, kSeedError},
        {"keygen ikm of 31", [] { bls_keygen(Bytes(31, 1), Bytes{'x'}); }, kSeedError},
        {"zero scalar", [] { bls_public_key(Secret{}); }, kParseError},
        {"scalar r", [] { bls_public_key(secret_from_hex(kOrderHex)); }, kParseError},
        {"scalar r + 1",
         [] { bls_public_key(secret_from_hex("73eede9a77d74635feb2603ff2f66c46658e2df170f9cc9d3b95c4c832d36d0f")); },
         kParseError},
        {"scalar 2^256 - 1", [] { bls_keypair_from_secret_key(Bytes(32, 0xff)); }, kParseError},
        {"stored secret of 31", [] { bls_keypair_from_secret_key(Bytes(31, 1)); },
         "Invalid BLS secret key: Expected 32 bytes, got 31"},
        {"stored secret of 33", [] { bls_keypair_from_secret_key(Bytes(33, 1)); },
         "Invalid BLS secret key: Expected 32 bytes, got 33"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(error_of(c.call), c.text);
    }
    // 32 and 64 bytes are accepted, and the same seed gives the same pair.
    const auto a = bls_keypair_from_seed(Bytes(32, 9));
    EXPECT_EQ(bls_keypair_from_seed(Bytes(32, 9)).secret_key, a.secret_key);
    EXPECT_EQ(bls_keypair_from_seed(Bytes(32, 9)).public_key, a.public_key);
    // The longer seed repeats the same byte, so a different key shows that the bytes after the
    // first 32 count.
    EXPECT_NE(bls_keypair_from_seed(Bytes(64, 9)).public_key, a.public_key);
    // In the first byte, 0x80 marks the compressed form and 0x40 the identity. Masking with 0xc0
    // must leave 0x80; the identity would leave 0xc0.
    EXPECT_EQ(a.public_key[0] & 0xc0, 0x80) << "compressed, not the identity";
}

}  // namespace
}  // namespace velkor::crypto
