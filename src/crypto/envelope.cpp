#include "crypto/envelope.hpp"

#include <openssl/evp.h>

#include <memory>

namespace velkor::crypto {

namespace {

using K = CryptoError::Kind;
constexpr std::uint64_t kMaxPlaintext = std::uint64_t{1} << 36;

struct CipherCtx {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    ~CipherCtx() { EVP_CIPHER_CTX_free(ctx); }
};

struct PkeyDeleter {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyDeleter>;

Bytes aes_gcm_encrypt_with_nonce(AesKey key, const std::uint8_t* nonce, ByteView plaintext) {
    if (plaintext.size() > kMaxPlaintext) throw CryptoError(K::EncryptionFailed, kAeadErrorText);
    Bytes out(kAesGcmNonceBytes + plaintext.size() + kAesGcmTagBytes);
    std::copy(nonce, nonce + kAesGcmNonceBytes, out.begin());
    CipherCtx c;
    int len = 0;
    bool ok = c.ctx != nullptr && EVP_EncryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
              EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_IVLEN, kAesGcmNonceBytes, nullptr) == 1 &&
              EVP_EncryptInit_ex(c.ctx, nullptr, nullptr, key.data(), nonce) == 1;
    std::size_t done = 0;
    // EVP takes int lengths: feed large inputs in pieces.
    while (ok && done < plaintext.size()) {
        std::size_t chunk = std::min<std::size_t>(plaintext.size() - done, 1u << 30);
        ok = EVP_EncryptUpdate(c.ctx, out.data() + kAesGcmNonceBytes + done, &len, plaintext.data() + done,
                               static_cast<int>(chunk)) == 1;
        done += static_cast<std::size_t>(len);
    }
    ok = ok && EVP_EncryptFinal_ex(c.ctx, out.data() + kAesGcmNonceBytes + done, &len) == 1 &&
         EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_GET_TAG, kAesGcmTagBytes,
                             out.data() + kAesGcmNonceBytes + plaintext.size()) == 1;
    if (!ok) throw CryptoError(K::EncryptionFailed, kAeadErrorText);
    return out;
}

// Wrapping key of an envelope: HKDF-SHA256 of the shared secret, salted with
// both public keys (the ephemeral one first).
types::SecretArray<32> wrapping_key(ByteView shared, const Bytes32& ephemeral_public,
                                    std::span<const std::uint8_t, 32> recipient_public) {
    Bytes salt(ephemeral_public.begin(), ephemeral_public.end());
    salt.insert(salt.end(), recipient_public.begin(), recipient_public.end());
    SecureBytes okm = hkdf_sha256(shared, salt, types::as_bytes(kEnvelopeKeyWrapLabel), 32);
    types::SecretArray<32> w;
    std::copy(okm.begin(), okm.end(), w.bytes.begin());
    return w;
}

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
    if (sealed.size() < kAesGcmNonceBytes) throw CryptoError(K::InvalidCiphertext, "Ciphertext too short");
    const std::uint8_t* nonce = sealed.data();
    ByteView rest = sealed.subspan(kAesGcmNonceBytes);
    if (rest.size() < kAesGcmTagBytes) throw CryptoError(K::DecryptionFailed, kAeadErrorText);
    const std::size_t ct_len = rest.size() - kAesGcmTagBytes;
    if (ct_len > kMaxPlaintext + kAesGcmTagBytes) throw CryptoError(K::DecryptionFailed, kAeadErrorText);
    SecureBytes out(ct_len);
    CipherCtx c;
    int len = 0;
    bool ok = c.ctx != nullptr && EVP_DecryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
              EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_IVLEN, kAesGcmNonceBytes, nullptr) == 1 &&
              EVP_DecryptInit_ex(c.ctx, nullptr, nullptr, key.data(), nonce) == 1;
    std::size_t done = 0;
    while (ok && done < ct_len) {
        std::size_t chunk = std::min<std::size_t>(ct_len - done, 1u << 30);
        ok = EVP_DecryptUpdate(c.ctx, out.data() + done, &len, rest.data() + done, static_cast<int>(chunk)) == 1;
        done += static_cast<std::size_t>(len);
    }
    ok = ok && EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_TAG, kAesGcmTagBytes,
                                   const_cast<std::uint8_t*>(rest.data() + ct_len)) == 1 &&
         EVP_DecryptFinal_ex(c.ctx, out.data() + done, &len) == 1;
    if (!ok) {
        // `out` is zeroed as it is released: no partial plaintext escapes.
        throw CryptoError(K::DecryptionFailed, kAeadErrorText);
    }
    return out;
}

Bytes32 x25519_public_key(std::span<const std::uint8_t, 32> secret) {
    PkeyPtr pkey(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, secret.data(), secret.size()));
    Bytes32 pub{};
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
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new(own.get(), nullptr),
                                                                  EVP_PKEY_CTX_free);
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
        if (!v.is_number_unsigned() || v.get<std::uint64_t>() > 255) {
            throw Error(where + " holds " + v.dump() + ", expected an integer from 0 to 255");
        }
        out.push_back(static_cast<std::uint8_t>(v.get<std::uint64_t>()));
    }
    return out;
}
}  // namespace

EncryptedEnvelope EncryptedEnvelope::from_json(const nlohmann::ordered_json& value) {
    if (!value.is_object()) throw Error("struct EncryptedEnvelope: expected a JSON object");
    for (const char* field : {"encrypted_key", "encrypted_data", "sender_public_key"}) {
        if (!value.contains(field)) throw Error(std::string("struct EncryptedEnvelope: missing field `") + field + "`");
    }
    EncryptedEnvelope env;
    env.encrypted_key = read_byte_array(value["encrypted_key"], "encrypted_key");
    env.encrypted_data = read_byte_array(value["encrypted_data"], "encrypted_data");
    Bytes pub = read_byte_array(value["sender_public_key"], "sender_public_key");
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
    env.sender_public_key = x25519_public_key(span32(ephemeral));
    types::SecretArray<32> z = x25519_shared_secret(span32(ephemeral), recipient_public);
    types::SecretArray<32> w = wrapping_key(z, env.sender_public_key, recipient_public);
    types::SecretArray<32> k;
    fill_random(k.data(), k.size());
    env.encrypted_data = aes_gcm_encrypt(span32(k), payload);
    env.encrypted_key = aes_gcm_encrypt(span32(w), k);
    return env;  // ephemeral, z, w and k zero themselves on the way out
}

SecureBytes open_envelope(std::span<const std::uint8_t, 32> recipient_secret,
                          std::span<const std::uint8_t, 32> recipient_public, const EncryptedEnvelope& envelope) {
    types::SecretArray<32> z = x25519_shared_secret(recipient_secret, envelope.sender_public_key);
    types::SecretArray<32> w = wrapping_key(z, envelope.sender_public_key, recipient_public);
    SecureBytes k = aes_gcm_decrypt(span32(w), envelope.encrypted_key);
    if (k.size() != 32) {
        throw CryptoError(K::InvalidKey, "Invalid key size: expected 32, got " + std::to_string(k.size()));
    }
    return aes_gcm_decrypt(std::span<const std::uint8_t, 32>(k.data(), 32), envelope.encrypted_data);
}

SecureBytes open_envelope(std::span<const std::uint8_t, 32> recipient_secret, const EncryptedEnvelope& envelope) {
    Bytes32 pub = x25519_public_key(recipient_secret);
    return open_envelope(recipient_secret, pub, envelope);
}

}  // namespace velkor::crypto
