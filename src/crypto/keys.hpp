#pragma once
// Classical keys: Ed25519 (RFC 8032) and ECDSA over secp256k1. Keys and
// signatures carry their type; failures are CryptoError values.
#include <cstdint>
#include <memory>

#include "crypto/error.hpp"
#include "crypto/primitives.hpp"

namespace velkor::crypto {

enum class KeyType : std::uint8_t { Ed25519 = 0, Secp256k1 = 1 };

// The secret key. Ed25519: the 32-byte RFC 8032 seed; secp256k1: the 32-byte
// big-endian scalar. Its storage is zeroed when released.
struct PrivateKey {
    SecureBytes bytes;
    KeyType key_type = KeyType::Ed25519;
};

// Ed25519: the 32-byte encoded point; secp256k1: a SEC 1 encoding (keys made
// here are always the 65-byte uncompressed form).
struct PublicKey {
    Bytes bytes;
    KeyType key_type = KeyType::Ed25519;
};

// 64 bytes: R ‖ S for Ed25519, r ‖ s (big-endian) for secp256k1.
struct Signature {
    Bytes bytes;
    KeyType key_type = KeyType::Ed25519;
};

struct KeyPair {
    PrivateKey private_key;
    PublicKey public_key;
    KeyType key_type = KeyType::Ed25519;
};

// An Ed25519 signing key together with the pair it was made from.
class Ed25519Signer {
public:
    Ed25519Signer(Ed25519Signer&&) noexcept;
    Ed25519Signer& operator=(Ed25519Signer&&) noexcept;
    ~Ed25519Signer();

    const KeyPair& keypair() const noexcept { return keypair_; }
    const Bytes& public_key() const noexcept { return keypair_.public_key.bytes; }

private:
    friend Ed25519Signer ed25519_signer_from_keypair(KeyPair&& pair);
    friend Signature ed25519_sign(const Ed25519Signer& signer, ByteView message);
    Ed25519Signer(KeyPair&& pair, void* pkey) noexcept : keypair_(std::move(pair)), pkey_(pkey) {}
    KeyPair keypair_;
    void* pkey_ = nullptr;  // OpenSSL's key, which clears its secret when freed
};

// A fresh key pair from the operating system's random source.
KeyPair generate_keypair(KeyType type);

// Builds the pair of a private key, deriving the public key. The private key
// is consumed: on failure it is wiped before the error is thrown.
KeyPair keypair_from_private_key(PrivateKey&& key);

// An Ed25519 signer for the pair, which it takes over; on failure the pair's
// secret is wiped.
Ed25519Signer ed25519_signer_from_keypair(KeyPair&& pair);

// Pure Ed25519 (no context, no prehash) of `message`.
Signature ed25519_sign(const Ed25519Signer& signer, ByteView message);

// Verifies `signature` over `message` with the algorithm of the key's type.
// Returns on success; throws CryptoError otherwise (VerificationFailed for a
// well-formed signature that does not verify).
void verify_signature(const PublicKey& key, ByteView message, const Signature& signature);

// The steps of verify_signature on their own.
struct Ed25519VerifyingKey {
    std::array<std::uint8_t, 32> bytes{};
};
struct Secp256k1VerifyingKey {
    std::array<std::uint8_t, 64> internal{};  // libsecp256k1's parsed form
};
Ed25519VerifyingKey ed25519_verifying_key(const PublicKey& key);
Secp256k1VerifyingKey secp256k1_verifying_key(const PublicKey& key);
// Cofactorless RFC 8032 verification: S must be canonical and [S]B - [k]A
// must encode to R exactly; small-order keys and R values are not refused.
void ed25519_verify(const Ed25519VerifyingKey& key, ByteView message, const Signature& signature);
// ECDSA over SHA-256 of the message; high-S signatures are refused.
void secp256k1_verify(const Secp256k1VerifyingKey& key, ByteView message, const Signature& signature);

}  // namespace velkor::crypto
