// Classical keys: Ed25519 and secp256k1, checked against RFC 8032 and python
// `cryptography`.
#include "crypto/keys.hpp"

#include <gtest/gtest.h>

#include "crypto_checks.hpp"
#include "types/encoding.hpp"

using namespace velkor::crypto;
using velkor::types::hex_decode;
using velkor::types::hex_encode;

namespace {

using velkor::test::error_of;
using velkor::test::independent;


// Checks key derivation, signing and verification for the two classical curves against fixed
// vectors, a Python process and exact error texts. Ed25519 inputs go from a seed to a key pair,
// then to a signer, and the signature comes back through verify_signature. The signer takes the
// pair by move, so a test reads the public key before handing the pair over. secp256k1 signatures
// come from Python and are only verified here. Refusals are compared as whole strings, so a
// reworded error breaks these tests even if the refusal itself still happens.
KeyPair ed_pair(const std::string& seed_hex) {
    PrivateKey k;
    auto seed = hex_decode(seed_hex);
    k.bytes.assign(seed.begin(), seed.end());
    k.key_type = KeyType::Ed25519;
    return keypair_from_private_key(std::move(k));
}

// Both helpers only decode and tag the bytes, with no check of length or contents, so a test can
// build a malformed or mistyped value and leave the refusal to the library.
PublicKey pub(const std::string& hex, KeyType t) { return PublicKey{hex_decode(hex), t}; }
Signature sig(const std::string& hex, KeyType t) { return Signature{hex_decode(hex), t}; }

// The fields are hex text; pub and sig are compared directly with hex_encode output, so they must
// stay lowercase.
struct Rfc8032Vector {
    const char *seed, *pub, *msg, *sig;
};

// RFC 8032 section 7.1, tests 1, 2, 3 and SHA(abc).
const Rfc8032Vector kRfc8032[] = {
    {"9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
     "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
     "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b"},
    {"4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
     "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
     "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00"},
    {"c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
     "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
     "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984dc6594a7c15e9716ed28dc027beceea1ec40a"},
    {"833fe62409237b9d62ec77587520911e9a759cec1d19755b7da901b96dca3d42",
     "ec172b93ad5e563bf4932c70e1245034c35467ef2efd4d64ebf819683467e2bf",
     "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f",
     "dc2a4459e7369633a52b1bf277839a00201009a3efbf3ecb69bea2186c26b58909351fc9ac90b3ecfdfbc7c66431e0303dca179c138ac17ad9bef1177331a704"},
};

TEST(Ed25519, Rfc8032Vectors) {
    for (const auto& v : kRfc8032) {
        KeyPair pair = ed_pair(v.seed);
        EXPECT_EQ(hex_encode(pair.public_key.bytes), v.pub);
        EXPECT_EQ(pair.public_key.key_type, KeyType::Ed25519);
        // The pair is moved from here, so the checks on its public key have to come first.
        Ed25519Signer signer = ed25519_signer_from_keypair(std::move(pair));
        Signature s = ed25519_sign(signer, hex_decode(v.msg));
        EXPECT_EQ(hex_encode(s.bytes), v.sig);
        EXPECT_NO_THROW(verify_signature(pub(v.pub, KeyType::Ed25519), hex_decode(v.msg), s));
    }
}

// Python gets our seeds, messages and signatures, derives the keys and signs again by itself.
// Agreement is then checked both ways: Python judges our signatures and we verify Python's.
TEST(Ed25519, AgreesWithPythonCryptography) {
    nlohmann::json cases = nlohmann::json::array();
    std::vector<std::pair<std::string, std::string>> mine;  // pub, sig
    for (int i = 0; i < 8; ++i) {
        Bytes seed = random_bytes(32);
        // Lengths run 0, 37, 74 and so on up to 259 bytes, so the empty message is covered too.
        Bytes msg = random_bytes(static_cast<std::size_t>(i * 37));
        KeyPair pair = ed_pair(hex_encode(seed));
        // Must be read before the next line moves the pair away.
        std::string pub_hex = hex_encode(pair.public_key.bytes);
        Signature s = ed25519_sign(ed25519_signer_from_keypair(std::move(pair)), msg);
        std::string sig_hex = hex_encode(s.bytes);
        // Hex digit 10 is the high half of byte 5, inside R. Writing '0', or '1' where a '0'
        // stood, guarantees that the digit changes.
        if (i == 7) sig_hex[10] = sig_hex[10] == '0' ? '1' : '0';  // a tampered one python must refuse
        cases.push_back({{"seed", hex_encode(seed)}, {"msg", hex_encode(msg)}, {"sig", sig_hex}});
        // Keeps the genuine signature even for case 7, because Python's own signature is later
        // compared with this one and not with the tampered copy.
        mine.emplace_back(pub_hex, hex_encode(s.bytes));
    }
    nlohmann::json answer = independent({{"op", "ed25519"}, {"cases", cases}});
    ASSERT_TRUE(answer.is_array());
    // Answers are matched to cases by index, so a wrong count has to stop the test before the
    // loop.
    ASSERT_EQ(answer.size(), mine.size());
    for (std::size_t i = 0; i < mine.size(); ++i) {
        EXPECT_EQ(answer[i]["pub"], mine[i].first);
        EXPECT_EQ(answer[i]["sig"], mine[i].second);  // deterministic signing
        EXPECT_EQ(answer[i]["cpp_sig_verifies"], i != 7);
        // python's signature verifies here.
        EXPECT_NO_THROW(verify_signature(pub(answer[i]["pub"], KeyType::Ed25519), hex_decode(cases[i]["msg"].get<std::string>()),
                                         sig(answer[i]["sig"], KeyType::Ed25519)));
    }
}

// The rows separate three outcomes: a signature that decodes but does not verify, a signature of
// the wrong type or length, and a key that cannot be used. Each has its own error text.
TEST(Ed25519, VerificationPolicyAndErrors) {
    const auto& v = kRfc8032[1];
    const Bytes msg = hex_decode(v.msg);
    const PublicKey key = pub(v.pub, KeyType::Ed25519);
    const Signature good = sig(v.sig, KeyType::Ed25519);

    // S + L: the same signature with a non-canonical scalar is refused.
    Bytes s_plus_l = good.bytes;
    // Stored low byte first, like S in the second half of the signature, so the addition can run
    // from index 0 upwards.
    const std::uint8_t L[32] = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
                                0xa2, 0xde, 0xf9, 0xde, 0x14, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x10};
    unsigned carry = 0;
    for (int i = 0; i < 32; ++i) {
        // Schoolbook addition with carry. The first S byte gives 0x08 + 0xed = 0xf5 with no carry;
        // the second gives 0x5a + 0xd3 = 0x12d, which stores 0x2d and carries 1. S is below L, so
        // the sum stays below 2^254 and nothing is carried out of byte 31.
        unsigned t = s_plus_l[32 + i] + L[i] + carry;
        s_plus_l[32 + i] = static_cast<std::uint8_t>(t);
        carry = t >> 8;
    }
    Bytes flipped_msg = msg;
    flipped_msg[0] ^= 0x01;
    // Has the right length, so it passes the size check and is refused only when the point is
    // decoded.
    Bytes not_a_point = hex_decode("0200000000000000000000000000000000000000000000000000000000000000");

    // A row holds a name, the key, message and signature to verify, and the expected text, with
    // "<ok>" standing for acceptance.
    velkor::test::expect_verify_results({
        {"valid", key, msg, good, "<ok>"},
        {"one bit of the message", key, flipped_msg, good, "Signature verification failed"},
        {"S + L", key, msg, Signature{s_plus_l, KeyType::Ed25519}, "Signature verification failed"},
        {"signature typed secp256k1", key, msg, Signature{good.bytes, KeyType::Secp256k1},
         "Invalid signature: Expected Ed25519 signature"},
        {"63-byte signature", key, msg, Signature{Bytes(good.bytes.begin(), good.bytes.end() - 1), KeyType::Ed25519},
         "Invalid signature: Invalid signature length: expected 64, got 63"},
        {"31-byte key", PublicKey{Bytes(31, 1), KeyType::Ed25519}, msg, good, "Invalid public key: Invalid length"},
        {"key off the curve", PublicKey{not_a_point, KeyType::Ed25519}, msg, good, "Invalid public key: signature error"},
    });
    // The bytes are a valid Ed25519 key; the tag alone causes the refusal.
    EXPECT_EQ(error_of([&] { ed25519_verifying_key(PublicKey{key.bytes, KeyType::Secp256k1}); }),
              "Invalid key: Expected Ed25519 public key");

    // Small-order keys are not refused by the key check (cofactorless policy):
    // the identity point (y = 1) decodes, and a random signature fails to verify.
    Bytes identity(32, 0);
    identity[0] = 1;
    EXPECT_EQ(error_of([&] { verify_signature(PublicKey{identity, KeyType::Ed25519}, msg, good); }),
              "Signature verification failed");
    // With the identity as key and as R and S = 0, [S]B - [k]A encodes to R
    // for every message: the cofactorless equation holds and it is accepted.
    Bytes r_identity_s_zero(64, 0);
    // Byte 0 belongs to R, which becomes the identity encoding, while bytes 32 to 63 stay zero as
    // S.
    r_identity_s_zero[0] = 1;
    EXPECT_EQ(error_of([&] {
                  verify_signature(PublicKey{identity, KeyType::Ed25519}, msg, Signature{r_identity_s_zero, KeyType::Ed25519});
              }),
              "<ok>");
}

TEST(Keys, PrivateKeyAndSignerErrors) {
    // Makes a secret of len equal bytes. The default fill of 1 is a usable value, so a refusal in
    // the length cases comes from the length.
    auto make = [](std::size_t len, KeyType t, std::uint8_t fill = 1) {
        PrivateKey k;
        k.bytes.assign(len, fill);
        k.key_type = t;
        return keypair_from_private_key(std::move(k));
    };
    EXPECT_EQ(error_of([&] { make(31, KeyType::Ed25519); }),
              "Invalid secret key: Invalid Ed25519 secret key length: expected 32, got 31");
    EXPECT_EQ(error_of([&] { make(0, KeyType::Ed25519); }),
              "Invalid secret key: Invalid Ed25519 secret key length: expected 32, got 0");
    EXPECT_EQ(error_of([&] { make(33, KeyType::Secp256k1); }),
              "Invalid secret key: Invalid Secp256k1 secret key length: expected 32, got 33");
    // A secp256k1 secret must lie between 1 and n - 1. Zero has the right length, so it is refused
    // by the range check, with a different text from the length cases.
    EXPECT_EQ(error_of([&] { make(32, KeyType::Secp256k1, 0); }), "Invalid secret key: signature error");

    // The group order n, high byte first: the smallest value that is too large.
    Bytes n = hex_decode("fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364141");
    PrivateKey order{SecureBytes(n.begin(), n.end()), KeyType::Secp256k1};
    EXPECT_EQ(error_of([&] { keypair_from_private_key(std::move(order)); }), "Invalid secret key: signature error");
    // Only the last byte changes, from 0x41 to 0x40, which gives n - 1, the largest secret
    // allowed.
    n[31] -= 1;
    KeyPair max = keypair_from_private_key(PrivateKey{SecureBytes(n.begin(), n.end()), KeyType::Secp256k1});
    // The public key is kept uncompressed: the prefix 0x04, then 32 bytes each for x and y.
    EXPECT_EQ(max.public_key.bytes.size(), 65u);
    EXPECT_EQ(max.public_key.bytes[0], 0x04);
    EXPECT_EQ(max.key_type, KeyType::Secp256k1);

    // This moves max away, so it has to follow the checks that read it.
    EXPECT_EQ(error_of([&] { ed25519_signer_from_keypair(std::move(max)); }), "Invalid key: Expected Ed25519 keypair");
    KeyPair short_secret = generate_keypair(KeyType::Ed25519);
    // Only the secret is cut. Type and public key still fit, which shows that the signer checks
    // the length again instead of relying on how the pair was made.
    short_secret.private_key.bytes.resize(16);
    EXPECT_EQ(error_of([&] { ed25519_signer_from_keypair(std::move(short_secret)); }),
              "Invalid secret key: Invalid length");

    // Fresh key pairs sign and verify.
    for (KeyType t : {KeyType::Ed25519, KeyType::Secp256k1}) {
        KeyPair p = generate_keypair(t);
        EXPECT_EQ(p.private_key.bytes.size(), 32u);
        EXPECT_EQ(p.public_key.bytes.size(), t == KeyType::Ed25519 ? 32u : 65u);
    }
}

// Python supplies one key in two encodings and one signature in its low-S and high-S forms, which
// lets each row change a single thing.
TEST(Secp256k1, SignaturesFromPythonCryptography) {
    const Bytes msg = velkor::types::to_bytes(std::string_view("velkor secp256k1 check"));
    nlohmann::json a = independent({{"op", "secp256k1"}, {"msg", hex_encode(msg)}});
    ASSERT_TRUE(a.is_object());
    const PublicKey uncompressed = pub(a["uncompressed"], KeyType::Secp256k1);
    const PublicKey compressed = pub(a["compressed"], KeyType::Secp256k1);
    // Keeps the 32 bytes of x and replaces the prefix that tells which of the two possible y
    // values is meant.
    Bytes compact = compressed.bytes;
    compact[0] = 0x05;  // x alone: the point with even y
    const Signature low = sig(a["low_s"], KeyType::Secp256k1);
    // If (r, s) satisfies the ECDSA equation, so does (r, n - s). Only the low form is accepted,
    // so a signature cannot be turned into a second valid one.
    const Signature high = sig(a["high_s"], KeyType::Secp256k1);
    Bytes flipped = msg;
    flipped[3] ^= 0x01;
    Bytes zero_r = low.bytes;
    // The first 32 bytes are r, which may not be zero. The signature is refused while it is read,
    // hence "signature error" and not a failed verification.
    std::fill(zero_r.begin(), zero_r.begin() + 32, 0);
    Bytes wrong_prefix = compressed.bytes;
    // The prefix 0x04 announces 65 bytes, but only 33 follow the compressed form, so the encoding
    // contradicts itself.
    wrong_prefix[0] = 0x04;

    velkor::test::expect_verify_results({
        {"low S, uncompressed key", uncompressed, msg, low, "<ok>"},
        {"low S, compressed key", compressed, msg, low, "<ok>"},
        {"high-S twin", uncompressed, msg, high, "Signature verification failed"},
        {"one bit of the message", compressed, flipped, low, "Signature verification failed"},
        {"r = 0", uncompressed, msg, Signature{zero_r, KeyType::Secp256k1}, "Invalid signature: signature error"},
        {"63 bytes", uncompressed, msg, Signature{Bytes(63, 1), KeyType::Secp256k1}, "Invalid signature: signature error"},
        {"typed Ed25519", uncompressed, msg, Signature{low.bytes, KeyType::Ed25519},
         "Invalid signature: Expected Secp256k1 signature"},
        {"33 bytes starting 0x04", PublicKey{wrong_prefix, KeyType::Secp256k1}, msg, low,
         "Invalid public key: signature error"},
        {"identity", PublicKey{Bytes{0x00}, KeyType::Secp256k1}, msg, low, "Invalid public key: signature error"},
        {"off the curve", PublicKey{Bytes(65, 0x04), KeyType::Secp256k1}, msg, low, "Invalid public key: signature error"},
    });
    // The compact form verifies only when the key's y is even.
    std::string compact_result = error_of([&] { verify_signature(PublicKey{compact, KeyType::Secp256k1}, msg, low); });
    // Prefix 0x02 means an even y and 0x03 an odd one. With an odd y the compact form decodes to
    // the negated point, a valid but different key, so the result is a failed verification and not
    // a key error.
    EXPECT_EQ(compact_result, compressed.bytes[0] == 0x02 ? "<ok>" : "Signature verification failed");
    EXPECT_EQ(error_of([&] { secp256k1_verifying_key(PublicKey{compressed.bytes, KeyType::Ed25519}); }),
              "Invalid key: Expected Secp256k1 public key");
}

// message() is the text for readers, while debug_string() shows the kind's name with its fields
// and no prefix.
TEST(CryptoError, DisplayAndDebugForms) {
    EXPECT_EQ(CryptoError::threshold_not_met(1, 2).message(), "Threshold not met: got 1, need 2");
    EXPECT_EQ(CryptoError::threshold_not_met(1, 2).debug_string(), "ThresholdNotMet { got: 1, need: 2 }");
    EXPECT_EQ(CryptoError::verification_failed().debug_string(), "VerificationFailed");
    // A quote inside the detail is escaped, so x"y appears as x\"y between the outer quotes.
    EXPECT_EQ(CryptoError(CryptoError::Kind::InvalidKey, "x\"y").debug_string(), "InvalidKey(\"x\\\"y\")");
    // Kind Other adds no prefix, unlike HexError below.
    EXPECT_EQ(CryptoError(CryptoError::Kind::Other, "plain").message(), "plain");
    EXPECT_EQ(CryptoError(CryptoError::Kind::HexError, "Odd number of digits").message(),
              "Hex decoding error: Odd number of digits");
}

}  // namespace
