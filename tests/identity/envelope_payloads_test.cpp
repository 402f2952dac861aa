// DID envelope bytes and the signed payloads of applications and settlements.
#include <gtest/gtest.h>

#include "crypto/keys.hpp"
#include "identity/did_envelope.hpp"
#include "identity/signed_payloads.hpp"
#include "types/digest.hpp"

using namespace velkor::identity;
using velkor::types::Bytes;
using velkor::types::hex_decode;
using velkor::types::hex_encode;

namespace {

// Every field has a known length or a distinct fill byte, so the tests can find each one by its
// offset. The signature stays empty until a test sets it.
VelkorDidEnvelope sample_envelope() {
    VelkorDidEnvelope e;
    e.did = "did:velkor:alice";   // 16 bytes
    e.method = "velkor_addService";  // 17 bytes
    e.params_hash.fill(0xab);
    e.timestamp_ms = 0x0102030405060708ULL;
    e.nonce.fill(0xcd);
    return e;
}

TEST(DidEnvelope, SigningBytesLayout) {
    VelkorDidEnvelope e = sample_envelope();
    Bytes b = did_envelope_signing_bytes(e);
    // The label takes 22 bytes without a length, the DID 4 + 16, the method 4 + 17, the parameter
    // hash 32, the timestamp 8 and the nonce 16, which makes 119. The fields therefore start at 0,
    // 22, 42, 63, 95 and 103. Lengths and the timestamp are big-endian, as the checks below show.
    ASSERT_EQ(b.size(), 119u);
    EXPECT_EQ(std::string(b.begin(), b.begin() + 22), kDidEnvelopeDomain);
    EXPECT_EQ(hex_encode(velkor::types::ByteView(b.data() + 22, 4)), "00000010");
    EXPECT_EQ(std::string(b.begin() + 26, b.begin() + 42), e.did);
    EXPECT_EQ(hex_encode(velkor::types::ByteView(b.data() + 42, 4)), "00000011");
    EXPECT_EQ(b[62], static_cast<std::uint8_t>('e'));  // last byte of the method
    EXPECT_EQ(b[63], 0xab);
    EXPECT_EQ(hex_encode(velkor::types::ByteView(b.data() + 95, 8)), "0102030405060708");
    EXPECT_EQ(b[103], 0xcd);
    EXPECT_EQ(b[118], 0xcd);
    // The signature does not enter the signing bytes.
    e.signature = Bytes(64, 1);
    EXPECT_EQ(did_envelope_signing_bytes(e), b);

    VelkorDidEnvelope empty_method = sample_envelope();
    empty_method.method.clear();
    Bytes c = did_envelope_signing_bytes(empty_method);
    // Only the 17 method bytes go away, 119 - 17 = 102. The length field stays and reads zero, so
    // an empty method still has its place in the layout.
    EXPECT_EQ(c.size(), 102u);
    EXPECT_EQ(hex_encode(velkor::types::ByteView(c.data() + 42, 4)), "00000000");
}

TEST(DidEnvelope, HeaderValueCarriesTheSignedFields) {
    VelkorDidEnvelope e = sample_envelope();
    auto pair = velkor::crypto::generate_keypair(velkor::crypto::KeyType::Ed25519);
    // The public key is copied out first because the next line moves the pair into the signer.
    velkor::crypto::PublicKey pub = pair.public_key;
    auto signer = velkor::crypto::ed25519_signer_from_keypair(std::move(pair));
    e.signature = velkor::crypto::ed25519_sign(signer, did_envelope_signing_bytes(e)).bytes;

    std::string header = e.to_header_value();
    // The seven signed fields without the label take 119 - 22 = 97 bytes. The signature adds a
    // 4-byte length and 64 bytes, so 165 bytes become 330 hex digits.
    ASSERT_EQ(header.size(), 330u);
    for (char c : header) EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'));
    Bytes raw = hex_decode(header);
    // A verifier rebuilds the signing bytes: the label, then the first seven
    // fields of the header (everything before the signature's length).
    Bytes rebuilt(kDidEnvelopeDomain.begin(), kDidEnvelopeDomain.end());
    // The last 68 bytes are the signature's 4-byte length and its 64 bytes. Cutting them off
    // leaves the signed fields, in the same order and encoding as in the signing bytes.
    rebuilt.insert(rebuilt.end(), raw.begin(), raw.end() - 68);
    EXPECT_EQ(rebuilt, did_envelope_signing_bytes(e));
    EXPECT_EQ(hex_encode(velkor::types::ByteView(raw.data() + raw.size() - 68, 4)), "00000040");
    Bytes sig(raw.end() - 64, raw.end());
    EXPECT_NO_THROW(velkor::crypto::verify_signature(pub, rebuilt, {sig, velkor::crypto::KeyType::Ed25519}));
}

TEST(SignedPayloads, RegistrationBytes) {
    AppRegistration r;
    r.app_id = "x";
    r.active = true;
    r.app_wallet.fill(0x77);
    Bytes b = app_registration_signing_bytes(r);
    // With one-byte app_id and an empty second string the sum is 23 (label) + 5 + 4 + 36 (wallet
    // with length) + 4 (key count) + 4 (margin) + 16 (minimum balance) + 1 (active) = 93.
    ASSERT_EQ(b.size(), 93u);
    EXPECT_EQ(b.back(), 1);
    EXPECT_EQ(std::string(b.begin(), b.begin() + 23), kAppRegistrationDomain);
    // label, len+"x", len+"" then the wallet with its length 32.
    const std::size_t wallet_len_at = 23 + 5 + 4;
    EXPECT_EQ(hex_encode(velkor::types::ByteView(b.data() + wallet_len_at, 4)), "00000020");
    EXPECT_EQ(b[wallet_len_at + 4], 0x77);
    const std::size_t after_wallet = wallet_len_at + 36;
    EXPECT_EQ(hex_encode(velkor::types::ByteView(b.data() + after_wallet, 8)), "0000000000000000");  // count, margin

    r.signing_pubkeys = {AppSigningKey{"k1", {0xaa, 0xbb}, velkor::types::u128{1}}, AppSigningKey{"k2", {}, std::nullopt}};
    r.margin_bps = 250;
    r.min_balance = (velkor::types::u128{1} << 64) + 5;
    Bytes c = app_registration_signing_bytes(r);
    // Each key adds its id and its public key, both with a 4-byte length, then a byte saying
    // whether a daily limit follows. The first key has the 16-byte limit and takes 29 bytes; the
    // second has none and takes 11.
    EXPECT_EQ(c.size(), 93u + (4 + 2 + 4 + 2 + 1 + 16) + (4 + 2 + 4 + 0 + 1));
    std::string hex = hex_encode(c);
    // A daily limit of 1: the byte 1, fifteen zero bytes, the byte 1.
    EXPECT_NE(hex.find("00000002aabb" "01" "000000000000000000000000000000" "01"), std::string::npos);
    EXPECT_NE(hex.find("000000026b32" "00000000" "00"), std::string::npos);
    // The last 42 hex digits are 21 bytes: margin 250 as 000000fa, the 16-byte balance and the
    // active byte. The balance 2^64 + 5 shows the upper half as 1 and the lower half as 5, so it
    // must not be narrowed to 64 bits.
    EXPECT_EQ(hex.substr(hex.size() - 42), "000000fa" "0000000000000001" "0000000000000005" "01");
}

TEST(SignedPayloads, StatusAndSettlementBytes) {
    Bytes s = app_status_signing_bytes("abc", false);
    // 17 label bytes, a 4-byte length, the three letters and one status byte make 25.
    ASSERT_EQ(s.size(), 25u);
    EXPECT_EQ(std::string(s.begin(), s.begin() + 17), kAppStatusDomain);
    EXPECT_EQ(hex_encode(velkor::types::ByteView(s.data() + 17, 8)), "00000003616263" "00");

    SettlementAuthorization a;
    a.nonce.fill(0x99);
    Bytes e = settlement_authorization_bytes(a);
    // The fixed part is 31 (label) + 8 (chain id) + 16 (amount) + 32 (nonce) + 8 (expiry) = 95,
    // and four empty strings add a 4-byte length each, giving 111.
    EXPECT_EQ(e.size(), 111u);

    a.app_id = "app";
    a.chain_id = 1337;
    a.payer_did = "did:p";
    a.amount_vlkr = 1000;
    a.external_ref = "ref";
    a.expiry = 1700000000000;
    a.key_id = "k";
    Bytes f = settlement_authorization_bytes(a);
    ASSERT_EQ(f.size(), 111u + 3 + 5 + 3 + 1);
    std::string hex = hex_encode(f);
    EXPECT_EQ(hex.substr(0, 62), hex_encode(velkor::types::as_bytes(kSettlementDomain)));
    // The order is app id, chain id (1337 = 0x539), payer, amount in 16 bytes (1000 = 0x3e8),
    // external reference, nonce, expiry and key id. The nonce has no length before it, being
    // always 32 bytes.
    EXPECT_EQ(hex.substr(62), "00000003617070" "0000000000000539" "000000056469643a70" "000000000000000000000000000003e8"
                              "00000003726566" + std::string(64, '9') + "0000018bcfe56800" "000000016b");
    EXPECT_EQ(settlement_authorization_digest(a), velkor::types::sha256(f));
}

}  // namespace
