#pragma once
// AES-256-GCM with the nonce carried in front of the ciphertext, X25519, and
// the envelope that seals a payload to a recipient's X25519 public key.
#include <span>

#include <nlohmann/json.hpp>

#include "crypto/error.hpp"
#include "crypto/primitives.hpp"

namespace velkor::crypto {

using AesKey = std::span<const std::uint8_t, 32>;

inline constexpr std::size_t kAesGcmNonceBytes = 12;
inline constexpr std::size_t kAesGcmTagBytes = 16;
// The one text every AES-256-GCM failure carries; it tells nothing of the cause.
inline constexpr const char* kAeadErrorText = "aead error";

// nonce (12 random bytes) ‖ ciphertext ‖ tag (16 bytes), no associated data.
Bytes aes_gcm_encrypt(AesKey key, ByteView plaintext);
// The plaintext of a sealed value; nothing is released when the tag fails.
SecureBytes aes_gcm_decrypt(AesKey key, ByteView sealed);

// X25519 (RFC 7748): the public key of a 32-byte secret, and the shared
// secret of a secret and a peer's public key (no test on the result).
Bytes32 x25519_public_key(std::span<const std::uint8_t, 32> secret);
types::SecretArray<32> x25519_shared_secret(std::span<const std::uint8_t, 32> secret,
                                           std::span<const std::uint8_t, 32> peer_public);

struct EncryptedEnvelope {
    Bytes encrypted_key;      // the content key sealed under the wrapping key (60 bytes)
    Bytes encrypted_data;     // the payload sealed under the content key
    Bytes32 sender_public_key{};  // the sealing side's ephemeral X25519 key

    // {"encrypted_key":[..],"encrypted_data":[..],"sender_public_key":[..32]}
    nlohmann::ordered_json to_json() const;
    // Reads that form, or the three values as an array in that order; throws
    // velkor::Error naming "struct EncryptedEnvelope".
    static EncryptedEnvelope from_json(const nlohmann::ordered_json& value);
};

// Seals `payload` to the recipient's X25519 public key: an ephemeral key
// agreement, a wrapping key from HKDF-SHA256 (salt: ephemeral public key ‖
// recipient public key), and a random content key.
EncryptedEnvelope seal_envelope(std::span<const std::uint8_t, 32> recipient_public, ByteView payload);

// Opens an envelope with the recipient's key pair.
SecureBytes open_envelope(std::span<const std::uint8_t, 32> recipient_secret,
                          std::span<const std::uint8_t, 32> recipient_public, const EncryptedEnvelope& envelope);
// Same, with the public key derived from the secret.
SecureBytes open_envelope(std::span<const std::uint8_t, 32> recipient_secret, const EncryptedEnvelope& envelope);

// The HKDF info of the wrapping key, shared with every program that seals or
// opens envelopes.
inline constexpr std::string_view kEnvelopeKeyWrapLabel = "velkor-envelope-x25519-wrap-key";
static_assert(kEnvelopeKeyWrapLabel.size() == 31);

}  // namespace velkor::crypto
