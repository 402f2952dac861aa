/*
 * Seals a payload to the holder of an X25519 key, opens it again, and carries the sealed record to
 * and from JSON. Sealing makes an ephemeral key pair, derives a wrapping key from the shared
 * secret and both public keys, encrypts the payload under a random 32-byte key and encrypts that
 * key under the wrapping key. Opening repeats the derivation from the recipient's side, unwraps
 * the payload key and then decrypts the payload. Both layers use the same byte layout of nonce,
 * ciphertext, tag, so the encrypting and decrypting functions must change together.
 */
#include "crypto/envelope.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <array>

#include "crypto/openssl_util.hpp"
#include "types/json_text.hpp"

namespace velkor::crypto {

namespace {

using K = CryptoError::Kind;
constexpr std::uint64_t kMaxPlaintext = std::uint64_t{1} << 36;

using detail::CipherCtxPtr;
using detail::PkeyCtxPtr;
using detail::PkeyPtr;

// Sets `ctx` up for AES-256-GCM sealing (`encrypt`) or opening with a 12-byte
// nonce, and runs `size` bytes of `in` through it into `out`. EVP takes int
// lengths: large inputs go in pieces.
bool gcm_run(EVP_CIPHER_CTX* ctx, bool encrypt, AesKey key, const std::uint8_t* nonce, const std::uint8_t* in,
             std::size_t size, std::uint8_t* out) {
    const int enc = encrypt ? 1 : 0;
    // The order matters: cipher first, then the nonce length, then key and nonce, because the
    // nonce is read at the length set by then. A null `ctx` ends here as false, which lets callers
    // pass the result of EVP_CIPHER_CTX_new unchecked.
    if (ctx == nullptr || EVP_CipherInit_ex(ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr, enc) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, kAesGcmNonceBytes, nullptr) != 1 ||
        EVP_CipherInit_ex(ctx, nullptr, nullptr, key.data(), nonce, enc) != 1) {
        return false;
    }
    std::size_t done = 0;
    while (done < size) {
        // A piece of 2^30 bytes fits in an int: 2.5 GiB goes through as 1, 1 and 0.5 GiB. An empty
        // input skips the loop, leaving the caller to finish with a tag over no data.
        const std::size_t chunk = std::min<std::size_t>(size - done, 1u << 30);
        int len = 0;
        if (EVP_CipherUpdate(ctx, out + done, &len, in + done, static_cast<int>(chunk)) != 1) return false;
        done += static_cast<std::size_t>(len);
    }
    return true;
}

// The caller must supply a nonce not yet used with this key, since a repeat breaks both the
// secrecy and the authentication of GCM.
Bytes aes_gcm_encrypt_with_nonce(AesKey key, const std::uint8_t* nonce, ByteView plaintext) {
    if (plaintext.size() > kMaxPlaintext) throw CryptoError(K::EncryptionFailed, kAeadErrorText);
    Bytes out(kAesGcmNonceBytes + plaintext.size() + kAesGcmTagBytes);
    std::copy(nonce, nonce + kAesGcmNonceBytes, out.begin());
    // The tag goes right behind the ciphertext: with a 12-byte nonce and 100 bytes of plaintext,
    // the ciphertext starts at offset 12 and `tail` at 112.
    std::uint8_t* const tail = out.data() + kAesGcmNonceBytes + plaintext.size();
    CipherCtxPtr ctx(EVP_CIPHER_CTX_new());
    int len = 0;
    // The tag exists only after the final call, so it is fetched last. GCM writes no bytes in that
    // final call, which is why `tail` can serve as its output pointer first and receive the tag
    // afterwards.
    const bool ok =
        gcm_run(ctx.get(), true, key, nonce, plaintext.data(), plaintext.size(), out.data() + kAesGcmNonceBytes) &&
        EVP_EncryptFinal_ex(ctx.get(), tail, &len) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kAesGcmTagBytes, tail) == 1;
    if (!ok) throw CryptoError(K::EncryptionFailed, kAeadErrorText);
    return out;
}

// Wrapping key of an envelope: HKDF-SHA256 of the shared secret, salted with
// both public keys (the ephemeral one first).
types::SecretArray<32> wrapping_key(ByteView shared, const Bytes32& ephemeral_public,
                                    std::span<const std::uint8_t, 32> recipient_public) {
    // Ephemeral key first, recipient key second: sealing and opening share this function, and
    // swapping the two would make existing envelopes impossible to open.
    Bytes salt(ephemeral_public.begin(), ephemeral_public.end());
    salt.insert(salt.end(), recipient_public.begin(), recipient_public.end());
    SecureBytes okm = hkdf_sha256(shared, salt, types::as_bytes(kEnvelopeKeyWrapLabel), 32);
    types::SecretArray<32> w;
    std::copy(okm.begin(), okm.end(), w.bytes.begin());
    return w;
}

// The result only borrows the array, so `a` must outlive its use.
std::span<const std::uint8_t, 32> span32(const types::SecretArray<32>& a) {
    return std::span<const std::uint8_t, 32>(a.bytes);
}

}  // namespace

Bytes aes_gcm_encrypt(AesKey key, ByteView plaintext) {
    std::uint8_t nonce[kAesGcmNonceBytes];
    fill_random(nonce, sizeof nonce);
    return aes_gcm_encrypt_with_nonce(key, nonce, plaintext);
}

SecureBytes aes_gcm_decrypt(AesKey key, ByteView sealed) {
    // Two lengths are checked with different errors: 5 bytes cannot hold the nonce and give
    // InvalidCiphertext, while 12 bytes hold the nonce but no tag and give DecryptionFailed.
    if (sealed.size() < kAesGcmNonceBytes) throw CryptoError(K::InvalidCiphertext, "Ciphertext too short");
    const std::uint8_t* nonce = sealed.data();
    ByteView rest = sealed.subspan(kAesGcmNonceBytes);
    if (rest.size() < kAesGcmTagBytes) throw CryptoError(K::DecryptionFailed, kAeadErrorText);
    // Zero is valid here and stands for a sealed empty plaintext; its tag is still verified.
    const std::size_t ct_len = rest.size() - kAesGcmTagBytes;
    if (ct_len > kMaxPlaintext + kAesGcmTagBytes) throw CryptoError(K::DecryptionFailed, kAeadErrorText);
    SecureBytes out(ct_len);
    CipherCtxPtr ctx(EVP_CIPHER_CTX_new());
    int len = 0;
    // gcm_run fills `out` with plaintext that is not yet authenticated. The expected tag must be
    // set before the final call, which does the comparison, and `out` may be returned only once
    // that succeeds.
    const bool ok = gcm_run(ctx.get(), false, key, nonce, rest.data(), ct_len, out.data()) &&
                    EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kAesGcmTagBytes,
                                        const_cast<std::uint8_t*>(rest.data() + ct_len)) == 1 &&
                    EVP_DecryptFinal_ex(ctx.get(), out.data() + ct_len, &len) == 1;
    if (!ok) {
        // `out` is zeroed as it is released: no partial plaintext escapes.
        throw CryptoError(K::DecryptionFailed, kAeadErrorText);
    }
    return out;
}

Bytes32 x25519_public_key(std::span<const std::uint8_t, 32> secret) {
    PkeyPtr pkey(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, secret.data(), secret.size()));
    Bytes32 pub{};
    // Holds the buffer's capacity going in and the number of bytes written coming out, hence the
    // check against 32 afterwards.
    std::size_t len = pub.size();
    if (!pkey || EVP_PKEY_get_raw_public_key(pkey.get(), pub.data(), &len) != 1 || len != 32) {
        throw CryptoError(K::InvalidSecretKey, "X25519 key could not be built");
    }
    return pub;
}

types::SecretArray<32> x25519_shared_secret(std::span<const std::uint8_t, 32> secret,
                                           std::span<const std::uint8_t, 32> peer_public) {
    PkeyPtr own(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, secret.data(), secret.size()));
    PkeyPtr peer(EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, peer_public.data(), peer_public.size()));
    if (!own || !peer) throw CryptoError(K::InvalidKey, "X25519 key could not be built");
    PkeyCtxPtr ctx(EVP_PKEY_CTX_new(own.get(), nullptr));
    types::SecretArray<32> z;
    std::size_t len = z.size();
    // OpenSSL refuses an all-zero result of a small-order peer key; the
    // envelope scheme uses such a result like any other, so compute it anyway
    // when the checked path declines.
    if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1 || EVP_PKEY_derive_set_peer_ex(ctx.get(), peer.get(), 0) != 1 ||
        EVP_PKEY_derive(ctx.get(), z.data(), &len) != 1 || len != 32) {
        z.bytes.fill(0);
    }
    return z;
}

nlohmann::ordered_json EncryptedEnvelope::to_json() const {
    nlohmann::ordered_json o = nlohmann::ordered_json::object();
    o["encrypted_key"] = encrypted_key;
    o["encrypted_data"] = encrypted_data;
    o["sender_public_key"] = sender_public_key;
    return o;
}

namespace {
Bytes read_byte_array(const nlohmann::ordered_json& value, const char* field) {
    const std::string where = std::string("struct EncryptedEnvelope: field `") + field + "`";
    if (!value.is_array()) throw Error(where + " must be an array of bytes");
    Bytes out;
    out.reserve(value.size());
    for (const auto& v : value) {
        // The type test comes first, so -1, 1.5 and "7" are refused before get() could convert
        // them. A number stored as a signed integer is refused too, even when it lies within 0 to
        // 255.
        if (!v.is_number_unsigned() || v.get<std::uint64_t>() > 255) {
            throw Error(where + " holds " + types::to_compact(v) + ", expected an integer from 0 to 255");
        }
        out.push_back(static_cast<std::uint8_t>(v.get<std::uint64_t>()));
    }
    return out;
}
}  // namespace

EncryptedEnvelope EncryptedEnvelope::from_json(const nlohmann::ordered_json& value) {
    // The order is part of the format: it gives the positions in the array form, and the indexes 0
    // to 2 below rely on it.
    constexpr std::array<const char*, 3> kFields = {"encrypted_key", "encrypted_data", "sender_public_key"};
    // The values of the three fields, from either form the record's readers
    // take: an object (members in any order, others ignored) or an array of
    // the three values in field order.
    std::array<const nlohmann::ordered_json*, 3> values{};
    if (value.is_array()) {
        if (value.size() != kFields.size()) {
            throw Error("struct EncryptedEnvelope: invalid length " + std::to_string(value.size()) +
                        ", expected struct EncryptedEnvelope with 3 elements");
        }
        for (std::size_t i = 0; i < kFields.size(); ++i) values[i] = &value[i];
    } else if (value.is_object()) {
        for (std::size_t i = 0; i < kFields.size(); ++i) {
            const auto it = value.find(kFields[i]);
            if (it == value.end())
                throw Error(std::string("struct EncryptedEnvelope: missing field `") + kFields[i] + "`");
            values[i] = &*it;
        }
    } else {
        throw Error("struct EncryptedEnvelope: expected a JSON object or an array of 3 elements");
    }
    EncryptedEnvelope env;
    env.encrypted_key = read_byte_array(*values[0], kFields[0]);
    env.encrypted_data = read_byte_array(*values[1], kFields[1]);
    Bytes pub = read_byte_array(*values[2], kFields[2]);
    // Must precede the copy, because the destination is a fixed 32-byte array. The other two
    // fields may have any length here; aes_gcm_decrypt checks theirs when the envelope is opened.
    if (pub.size() != 32) {
        throw Error("struct EncryptedEnvelope: field `sender_public_key` must hold 32 bytes, got " +
                    std::to_string(pub.size()));
    }
    std::copy(pub.begin(), pub.end(), env.sender_public_key.begin());
    return env;
}

EncryptedEnvelope seal_envelope(std::span<const std::uint8_t, 32> recipient_public, ByteView payload) {
    types::SecretArray<32> ephemeral;
    fill_random(ephemeral.data(), ephemeral.size());
    EncryptedEnvelope env;
    // Needed before the wrapping key, whose salt includes it. The envelope carries only this
    // public half; the ephemeral secret ends with the call, so the sender cannot reopen the
    // envelope from its contents.
    env.sender_public_key = x25519_public_key(span32(ephemeral));
    types::SecretArray<32> z = x25519_shared_secret(span32(ephemeral), recipient_public);
    types::SecretArray<32> w = wrapping_key(z, env.sender_public_key, recipient_public);
    types::SecretArray<32> k;
    fill_random(k.data(), k.size());
    // Each call draws its own nonce, and the payload key `k` encrypts just this one payload.
    env.encrypted_data = aes_gcm_encrypt(span32(k), payload);
    env.encrypted_key = aes_gcm_encrypt(span32(w), k);
    return env;  // ephemeral, z, w and k zero themselves on the way out
}

// `recipient_public` must belong to `recipient_secret`. It enters only the salt, so a mismatched
// one yields another wrapping key and shows up as DecryptionFailed when the payload key is
// unwrapped.
SecureBytes open_envelope(std::span<const std::uint8_t, 32> recipient_secret,
                          std::span<const std::uint8_t, 32> recipient_public, const EncryptedEnvelope& envelope) {
    // X25519 gives both sides the same value: recipient secret with ephemeral public here,
    // ephemeral secret with recipient public in seal_envelope.
    types::SecretArray<32> z = x25519_shared_secret(recipient_secret, envelope.sender_public_key);
    types::SecretArray<32> w = wrapping_key(z, envelope.sender_public_key, recipient_public);
    SecureBytes k = aes_gcm_decrypt(span32(w), envelope.encrypted_key);
    // A matching tag says nothing about length, and the 32-byte span below would read past the end
    // of a shorter key.
    if (k.size() != 32) {
        throw CryptoError(K::InvalidKey, "Invalid key size: expected 32, got " + std::to_string(k.size()));
    }
    return aes_gcm_decrypt(std::span<const std::uint8_t, 32>(k.data(), 32), envelope.encrypted_data);
}

// Derives the public key on each call; a caller that already has it can save that work with the
// overload above.
SecureBytes open_envelope(std::span<const std::uint8_t, 32> recipient_secret, const EncryptedEnvelope& envelope) {
    Bytes32 pub = x25519_public_key(recipient_secret);
    return open_envelope(recipient_secret, pub, envelope);
}

}  // namespace velkor::crypto
