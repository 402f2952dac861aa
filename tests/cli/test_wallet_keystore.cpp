// The hybrid keystore and its parsers in-process: the file form, the
// recipient and quantity readers, and hybrid signing.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "cli/commands/wallet/hybrid.hpp"
#include "cli/commands/wallet/keystore.hpp"
#include "cli/json.hpp"
#include "support/scoped_env.hpp"
#include "crypto/keys.hpp"
#include "wallet_support.hpp"
#include "types/encoding.hpp"

namespace {

using namespace velkor::cli::wallet;
using velkor::test::wallet::error_of;
using velkor::types::Bytes;

TEST(WalletParsers, RecipientAddress) {
    struct Case {
        std::string text;
        std::string hex;  // 64 digits, or the error
    };
    const std::string h40(40, 'a'), h64(64, 'b');
    for (const auto& c : {
             Case{"0x" + h40, h40 + std::string(24, '0')},
             Case{h64, h64},
             Case{"", std::string(64, '0')},
             Case{"0x", std::string(64, '0')},
             Case{"0x" + h64 + "cc", "recipient address exceeds 32 bytes"},
             Case{"0X" + h40, "invalid recipient hex: Invalid character 'X' at position 1"},
             Case{"0xabc", "invalid recipient hex: Odd number of digits"},
         }) {
        std::string got;
        try {
            got = velkor::types::hex_encode(parse_recipient_address(c.text));
        } catch (const velkor::Error& e) {
            got = e.message();
        }
        EXPECT_EQ(got, c.hex) << c.text;
    }
}

TEST(WalletParsers, HexQuantity) {
    struct Case {
        std::string text;
        std::string want;  // decimal value or the error
    };
    for (const auto& c : {
             Case{"0x1f", "31"}, Case{"0x0x1f", "31"}, Case{"1F", "31"}, Case{"+1f", "31"},
             Case{"0x" + std::string(16, '0') + "1", "1"}, Case{"0xffffffffffffffff", "18446744073709551615"},
             Case{"", "parse hex: cannot parse integer from empty string"},
             Case{"0x", "parse hex: cannot parse integer from empty string"},
             Case{"+", "parse hex: invalid digit found in string"},
             Case{"0x+", "parse hex: invalid digit found in string"},
             Case{"+0x1", "parse hex: invalid digit found in string"},
             Case{"-1", "parse hex: invalid digit found in string"},
             Case{"0X1f", "parse hex: invalid digit found in string"},
             Case{"0x1" + std::string(16, '0'), "parse hex: number too large to fit in target type"},
         }) {
        std::string got;
        try {
            got = std::to_string(parse_hex_quantity(c.text));
        } catch (const velkor::Error& e) {
            got = e.message();
        }
        EXPECT_EQ(got, c.want) << c.text;
    }
}

TEST(WalletKeystore, FileFormAndStrictReading) {
    SealedHybridKey key{{1, 2}, {3}, {}, {255}, {0}};
    const std::string text = serialize_sealed_hybrid_key(key);
    EXPECT_EQ(text,
              "{\n  \"salt\": [\n    1,\n    2\n  ],\n  \"encrypted_ed25519_seed\": [\n    3\n  ],\n"
              "  \"encrypted_ml_dsa_seed\": [],\n  \"ed25519_public_key\": [\n    255\n  ],\n"
              "  \"ml_dsa_verifying_key\": [\n    0\n  ]\n}");
    const SealedHybridKey back = parse_sealed_hybrid_key(text);
    EXPECT_EQ(back.salt, key.salt);
    EXPECT_EQ(back.ed25519_public_key, key.ed25519_public_key);
    // The positional form is read too.
    EXPECT_EQ(parse_sealed_hybrid_key("[[9],[],[],[],[8]]").ml_dsa_verifying_key, Bytes{8});

    struct Case {
        std::string text;
        std::string error_start;
    };
    const std::string rest = R"("encrypted_ed25519_seed":[],"encrypted_ml_dsa_seed":[],"ed25519_public_key":[],"ml_dsa_verifying_key":[])";
    for (const auto& c : {
             Case{R"({"salt":[1],"salt":[2],)" + rest + "}", "duplicate field `salt`"},
             Case{"{" + rest + "}", "missing field `salt`"},
             Case{R"({"salt":[256],)" + rest + "}", ""},
             Case{R"({"salt":"AA==",)" + rest + "}", "invalid type"},
             Case{R"({"salt":[],)" + rest + "} x", ""},
             Case{"[[1],[2]]", ""},
         }) {
        try {
            parse_sealed_hybrid_key(c.text);
            ADD_FAILURE() << "accepted: " << c.text;
        } catch (const velkor::cli::JsonError& e) {
            EXPECT_EQ(std::string(e.message()).rfind(c.error_start, 0), 0u) << e.message();
            EXPECT_NE(std::string(e.message()).find(" at line "), std::string::npos) << e.message();
        }
    }
}

struct KeystoreHome : ::testing::Test {
    velkor::test::TempHome home;
    velkor::test::ScopedEnv velkor_home{"VELKOR_HOME", home.velkor_home().string()};
};

TEST_F(KeystoreHome, StoreUnlockAndSign) {
    EXPECT_FALSE(hybrid_key_exists());
    EXPECT_EQ(error_of([] { unlock_hybrid_key(""); }),
              "no local self-custody key at " + current_hybrid_key_path().string());

    const std::string address = create_hybrid_key("", KeyFile::New);  // an empty password is accepted
    EXPECT_TRUE(hybrid_key_exists());
    const std::string first_file = velkor::test::read_file(current_hybrid_key_path());
    const UnlockedHybridKey key = unlock_hybrid_key("");
    EXPECT_EQ(hybrid_account_address(key), address);
    EXPECT_EQ(key.ml_dsa.verifying_key.size(), 1952u);

    // Signing is deterministic and verifies under both public keys.
    const Bytes digest(32, 0x5a);
    const HybridSignature a = hybrid_sign(key, digest);
    const HybridSignature b = hybrid_sign(key, digest);
    EXPECT_EQ(a.ed25519_signature, b.ed25519_signature);
    EXPECT_EQ(a.ml_dsa_signature, b.ml_dsa_signature);
    ASSERT_EQ(a.ed25519_signature.size(), 64u);
    ASSERT_EQ(a.ml_dsa_signature.size(), 3309u);
    velkor::crypto::ed25519_verify(
        velkor::crypto::ed25519_verifying_key({key.ed25519_public_key, velkor::crypto::KeyType::Ed25519}), digest,
        {a.ed25519_signature, velkor::crypto::KeyType::Ed25519});
    velkor::crypto::ml_dsa65_verify(key.ml_dsa.verifying_key, digest, a.ml_dsa_signature);

    // Storing the same seeds again draws a new salt and new nonces.
    store_hybrid_key("", key.ed25519_signer.keypair().private_key.bytes, key.ed25519_public_key, key.ml_dsa.seed,
                     key.ml_dsa.verifying_key, KeyFile::Replace);
    const SealedHybridKey one = parse_sealed_hybrid_key(first_file);
    const SealedHybridKey two = parse_sealed_hybrid_key(velkor::test::read_file(current_hybrid_key_path()));
    EXPECT_NE(one.salt, two.salt);
    EXPECT_NE(one.encrypted_ed25519_seed, two.encrypted_ed25519_seed);
    EXPECT_EQ(one.ed25519_public_key, two.ed25519_public_key);
    EXPECT_EQ(hybrid_account_address(unlock_hybrid_key("")), address);
}

// A key made where none was found is put in place only while there is still
// none: a key file that appeared meanwhile is kept as it is, by both roads.
TEST_F(KeystoreHome, ANewKeyNeverReplacesOneThatAppeared) {
    const std::string address = create_hybrid_key("pw", KeyFile::New);
    const std::string kept = velkor::test::read_file(current_hybrid_key_path());
    const std::string expected = "a local key was stored at " + current_hybrid_key_path().string() +
                                 " while this one was being made; that key is kept and this one was not stored";
    EXPECT_EQ(error_of([] { create_hybrid_key("pw", KeyFile::New); }), expected);
    EXPECT_EQ(error_of([] { import_hybrid_key(std::string(64, '1'), "pw", KeyFile::New); }), expected);
    EXPECT_EQ(velkor::test::read_file(current_hybrid_key_path()), kept);
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(current_hybrid_key_path().parent_path()))
        ++entries;
    EXPECT_EQ(entries, 1u) << "no temporary file is left";
    EXPECT_EQ(hybrid_account_address(unlock_hybrid_key("pw")), address);
}

}  // namespace
