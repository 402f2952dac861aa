// AES-256-GCM blobs and X25519 envelopes, opened by python `cryptography`
// and the other way round.
#include "crypto/envelope.hpp"

#include <gtest/gtest.h>

#include "crypto_checks.hpp"
#include "types/encoding.hpp"
#include "types/strict_json.hpp"

using namespace velkor::crypto;
using velkor::types::hex_decode;
using velkor::types::hex_encode;

namespace {

using velkor::test::error_of;
using velkor::test::independent;


// The tests seal and open data under fresh random keys, damage it in set ways and compare the
// exact error texts. Interoperability tests send one job to a Python checker that opens what this
// library made and seals something for it in return, so a mistake made alike in both of our
// directions would still show. An envelope encrypts its payload under a data key and wraps that
// key under one derived from an X25519 exchange, so the envelope tests build on the blob layout
// checked first. Fixed vectors at the end cover the hash and derivation functions beneath.
Bytes32 random32() {
    Bytes32 k;
    fill_random(k.data(), k.size());
    return k;
}

// Copies the decrypted bytes into an ordinary Bytes, so they can be compared directly with the
// expected value.
Bytes to_vec(const SecureBytes& s) { return Bytes(s.begin(), s.end()); }

// Wrong key, changed byte and cut-off tag all give this one text, so the message doesn't tell
// which of them happened.
const std::string kAead = std::string("Decryption failed: ") + kAeadErrorText;

TEST(AesGcm, LayoutAndFailures) {
    const Bytes32 key = random32(), other = random32();
    Bytes empty = aes_gcm_encrypt(key, {});
    // An empty plaintext still costs 28 bytes: a 12-byte nonce in front and a 16-byte tag. The
    // 32-byte secret below therefore gives 60.
    EXPECT_EQ(empty.size(), 28u);
    EXPECT_TRUE(aes_gcm_decrypt(key, empty).empty());

    Bytes secret(32, 0x5a);
    Bytes a = aes_gcm_encrypt(key, secret), b = aes_gcm_encrypt(key, secret);
    EXPECT_EQ(a.size(), 60u);
    // The first 12 bytes are the nonce. It must differ between two calls with the same key,
    // because AES-GCM loses its protection when a nonce is reused.
    EXPECT_NE(Bytes(a.begin(), a.begin() + 12), Bytes(b.begin(), b.begin() + 12));
    EXPECT_NE(Bytes(a.begin() + 12, a.end()), Bytes(b.begin() + 12, b.end()));
    EXPECT_EQ(to_vec(aes_gcm_decrypt(key, a)), secret);

    // Eleven bytes can't even hold the nonce, which has an error of its own. From 12 bytes on, a
    // short blob is reported as a failed decryption, up to 27, one less than the smallest valid
    // size.
    EXPECT_EQ(error_of([&] { aes_gcm_decrypt(key, Bytes(11, 0)); }), "Invalid ciphertext: Ciphertext too short");
    for (std::size_t n : {12u, 20u, 27u}) {
        EXPECT_EQ(error_of([&] { aes_gcm_decrypt(key, Bytes(a.begin(), a.begin() + static_cast<long>(n))); }), kAead) << n;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {  // every byte, nonce included
        Bytes t = a;
        t[i] ^= 0x80;
        EXPECT_EQ(error_of([&] { aes_gcm_decrypt(key, t); }), kAead) << i;
    }
    EXPECT_EQ(error_of([&] { aes_gcm_decrypt(other, a); }), kAead);
}

TEST(AesGcm, InteroperatesWithPythonCryptography) {
    const Bytes32 key = random32();
    const Bytes plain = velkor::types::to_bytes(std::string_view("seed bytes for the keystore ....."));
    const Bytes for_cpp = random_bytes(1000);
    // One job covers both directions: Python opens `blob`, and encrypts `plain_for_cpp` for the
    // decryption below.
    nlohmann::json a = independent({{"op", "aes_gcm"},
                                                      {"key", hex_encode(key)},
                                                      {"blob", hex_encode(aes_gcm_encrypt(key, plain))},
                                                      {"plain_for_cpp", hex_encode(for_cpp)}});
    // Stops the test here if the checker gave no object, since the lookups below need one.
    ASSERT_TRUE(a.is_object());
    EXPECT_EQ(a["plain"], hex_encode(plain));
    EXPECT_EQ(to_vec(aes_gcm_decrypt(key, hex_decode(a["blob"].get<std::string>()))), for_cpp);
}

TEST(Envelope, InteroperatesWithPythonCryptography) {
    const Bytes32 secret = random32();
    const Bytes32 pub = x25519_public_key(secret);
    const Bytes payload = random_bytes(77);
    const Bytes for_cpp = random_bytes(32);
    EncryptedEnvelope env = seal_envelope(pub, payload);
    // The wrapped data key is 32 bytes plus the 28 of nonce and tag. The 77-byte payload likewise
    // grows to 105.
    EXPECT_EQ(env.encrypted_key.size(), 60u);
    EXPECT_EQ(env.encrypted_data.size(), payload.size() + 28);

    // The label goes along because it enters the key derivation: with another label Python would
    // get a different wrapping key and could open nothing.
    nlohmann::json a = independent({{"op", "envelope"},
                                                      {"label", std::string(kEnvelopeKeyWrapLabel)},
                                                      {"recipient_secret", hex_encode(secret)},
                                                      {"envelope", env.to_json()},
                                                      {"payload_for_cpp", hex_encode(for_cpp)}});
    ASSERT_TRUE(a.is_object());
    EXPECT_EQ(a["payload"], hex_encode(payload));
    EXPECT_EQ(a["recipient_public"], hex_encode(pub));  // X25519 public keys agree
    EncryptedEnvelope theirs = EncryptedEnvelope::from_json(a["sealed"]);
    // The envelope must open both with the recipient's public key supplied and, in the next line,
    // from the secret alone.
    EXPECT_EQ(to_vec(open_envelope(secret, pub, theirs)), for_cpp);
    EXPECT_EQ(to_vec(open_envelope(secret, theirs)), for_cpp);
}

TEST(Envelope, RefusalsAndJsonForm) {
    const Bytes32 secret = random32(), other_secret = random32();
    const Bytes32 pub = x25519_public_key(secret);
    const Bytes payload{1, 2, 3};
    EncryptedEnvelope e1 = seal_envelope(pub, payload), e2 = seal_envelope(pub, payload);
    // The sender key is made anew for each envelope, so it differs even for the same recipient and
    // payload.
    EXPECT_NE(e1.sender_public_key, e2.sender_public_key);
    EXPECT_EQ(to_vec(open_envelope(secret, pub, e1)), payload);

    // Another recipient fails at the wrapped key.
    EXPECT_EQ(error_of([&] { open_envelope(other_secret, e1); }), kAead);
    // Swapped wrapped keys: neither opens.
    std::swap(e1.encrypted_key, e2.encrypted_key);
    // Both keys were wrapped for the same recipient, but each wrapping key also depends on its
    // envelope's own sender key, which was not swapped.
    EXPECT_EQ(error_of([&] { open_envelope(secret, pub, e1); }), kAead);
    EXPECT_EQ(error_of([&] { open_envelope(secret, pub, e2); }), kAead);

    // A wrapped key of 16 bytes, made with the right wrapping key by hand.
    EncryptedEnvelope bad;
    // The sender's half of the exchange. Its public key has to be stored in the envelope, or the
    // recipient would derive another shared secret.
    const Bytes32 eph = random32();
    bad.sender_public_key = x25519_public_key(eph);
    auto z = x25519_shared_secret(eph, pub);
    Bytes salt(64);
    // The salt is the sender's public key followed by the recipient's, 32 bytes each; the reverse
    // order would give another wrapping key.
    std::copy(bad.sender_public_key.begin(), bad.sender_public_key.end(), salt.begin());
    std::copy(pub.begin(), pub.end(), salt.begin() + 32);
    SecureBytes w = hkdf_sha256(z, salt, velkor::types::as_bytes(kEnvelopeKeyWrapLabel), 32);
    bad.encrypted_key = aes_gcm_encrypt(std::span<const std::uint8_t, 32>(w.data(), 32), Bytes(16, 7));
    // The data is encrypted under an unrelated key, which doesn't matter: the size of the
    // unwrapped key is refused before the data is opened.
    bad.encrypted_data = aes_gcm_encrypt(random32(), payload);
    EXPECT_EQ(error_of([&] { open_envelope(secret, pub, bad); }), "Invalid key: Invalid key size: expected 32, got 16");

    // JSON form: three members in order, byte arrays, read back whole.
    EncryptedEnvelope e3 = seal_envelope(pub, payload);
    std::string text = e3.to_json().dump();
    // Searching backwards from position 0 can match only at the start, so this checks that
    // `encrypted_key` comes first.
    EXPECT_EQ(text.rfind("{\"encrypted_key\":[", 0), 0u);
    EXPECT_NE(text.find("],\"encrypted_data\":["), std::string::npos);
    EXPECT_NE(text.find("],\"sender_public_key\":["), std::string::npos);
    EncryptedEnvelope back = EncryptedEnvelope::from_json(nlohmann::ordered_json::parse(text));
    EXPECT_EQ(back.encrypted_key, e3.encrypted_key);
    EXPECT_EQ(back.encrypted_data, e3.encrypted_data);
    EXPECT_EQ(back.sender_public_key, e3.sender_public_key);

    for (int n : {31, 33}) {
        auto j = e3.to_json();
        j["sender_public_key"] = Bytes(static_cast<std::size_t>(n), 1);
        EXPECT_EQ(error_of([&] { EncryptedEnvelope::from_json(j); }),
                  "struct EncryptedEnvelope: field `sender_public_key` must hold 32 bytes, got " + std::to_string(n));
    }
    auto j = e3.to_json();
    // 256 is the first value that no longer fits in a byte; it must be refused, not cut down to 0.
    j["encrypted_key"][0] = 256;
    EXPECT_NE(error_of([&] { EncryptedEnvelope::from_json(j); }), "<ok>");
    // An element that is no byte is shown as the JSON the file holds.
    for (const auto& [element, shown] : std::vector<std::pair<std::string, std::string>>{
             {"256", "256"},
             {"18446744073709551616", "18446744073709551616"},
             {"-99999999999999999999", "-99999999999999999999"},
             {"1.5", "1.5"},
             {"\"a\"", "\"a\""},
         }) {
        // The bad element follows a valid one, so checking the first alone wouldn't do. The empty
        // sender key is wrong as well, yet the error names `encrypted_key`, which shows that
        // fields are read in order. 18446744073709551616 is 2^64, and its digits must survive
        // parsing to appear in the message.
        const auto bad_json = velkor::types::parse_json(
            R"({"encrypted_key":[1,)" + element + R"(],"encrypted_data":[],"sender_public_key":[]})");
        EXPECT_EQ(error_of([&] { EncryptedEnvelope::from_json(bad_json); }),
                  "struct EncryptedEnvelope: field `encrypted_key` holds " + shown +
                      ", expected an integer from 0 to 255");
    }
    j = e3.to_json();
    j.erase("encrypted_data");
    EXPECT_EQ(error_of([&] { EncryptedEnvelope::from_json(j); }), "struct EncryptedEnvelope: missing field `encrypted_data`");

    // The positional form: the three values in field order.
    const auto o = e3.to_json();
    back = EncryptedEnvelope::from_json(
        nlohmann::ordered_json::array({o["encrypted_key"], o["encrypted_data"], o["sender_public_key"]}));
    EXPECT_EQ(back.encrypted_key, e3.encrypted_key);
    EXPECT_EQ(back.encrypted_data, e3.encrypted_data);
    EXPECT_EQ(back.sender_public_key, e3.sender_public_key);
    struct Case {
        nlohmann::ordered_json value;
        std::string error;
    };
    // An array has no names, so only length and position count. In the third case the 60-byte
    // wrapped key lands in the sender key's place, and the size check there catches the wrong
    // order.
    for (const auto& c : {
             Case{nlohmann::ordered_json::array({o["encrypted_key"], o["encrypted_data"]}),
                  "struct EncryptedEnvelope: invalid length 2, expected struct EncryptedEnvelope with 3 elements"},
             Case{nlohmann::ordered_json::array({o["encrypted_key"], o["encrypted_data"], o["sender_public_key"], 1}),
                  "struct EncryptedEnvelope: invalid length 4, expected struct EncryptedEnvelope with 3 elements"},
             Case{nlohmann::ordered_json::array({o["encrypted_data"], o["sender_public_key"], o["encrypted_key"]}),
                  "struct EncryptedEnvelope: field `sender_public_key` must hold 32 bytes, got 60"},
             Case{"text", "struct EncryptedEnvelope: expected a JSON object or an array of 3 elements"},
         }) {
        EXPECT_EQ(error_of([&] { EncryptedEnvelope::from_json(c.value); }), c.error) << c.value.dump();
    }
}

TEST(Primitives, KnownAnswers) {
    // RFC 5869 test case 1 and RFC 4231 test case 2.
    Bytes ikm(22, 0x0b);
    // The 42 bytes asked for exceed one 32-byte SHA-256 block, so the expansion has to run a
    // second round and cut it to 10 bytes.
    SecureBytes okm = hkdf_sha256(ikm, hex_decode("000102030405060708090a0b0c"), hex_decode("f0f1f2f3f4f5f6f7f8f9"), 42);
    EXPECT_EQ(hex_encode(Bytes(okm.begin(), okm.end())),
              "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865");
    SecureBytes prk = hkdf_sha256_extract(hex_decode("000102030405060708090a0b0c"), ikm);
    EXPECT_EQ(hex_encode(Bytes(prk.begin(), prk.end())),
              "077709362c2e32df0ddc3f0dc47bba6390b6c73bb50f9c3122ec844ad7c2b3e5");
    // Extract and expand called one after the other must give the same bytes as the single call
    // above.
    SecureBytes okm2 = hkdf_sha256_expand(prk, hex_decode("f0f1f2f3f4f5f6f7f8f9"), 42);
    EXPECT_EQ(okm2, okm);
    EXPECT_EQ(hex_encode(hmac_sha256(velkor::types::as_bytes("Jefe"),
                                     velkor::types::as_bytes("what do ya want for nothing?"))),
              "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
    EXPECT_EQ(hex_encode(sha256(velkor::types::as_bytes("abc"))),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace
