#pragma once
// BLS12-381 keys in the variant with public keys in G1: the secret scalar of
// the CFRG key-generation procedure (HKDF-SHA256, salt "BLS-SIG-KEYGEN-SALT-",
// 48 bytes of output reduced modulo the group order) and the 48-byte
// compressed G1 public key.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "types/error.hpp"

namespace velkor::crypto {

inline constexpr std::size_t kBlsSecretKeyBytes = 32;
inline constexpr std::size_t kBlsPublicKeyBytes = 48;
inline constexpr std::size_t kBlsMinSeedBytes = 32;

// A BLS12-381 key pair: the secret scalar as 32 big-endian bytes and the
// public key, secret times the G1 generator, in compressed form. The secret
// is overwritten with zeros when the pair goes away.
struct BlsKeyPair {
    std::array<std::uint8_t, kBlsSecretKeyBytes> secret_key{};
    std::array<std::uint8_t, kBlsPublicKeyBytes> public_key{};

    BlsKeyPair() = default;
    BlsKeyPair(const BlsKeyPair&) = default;
    BlsKeyPair(BlsKeyPair&&) noexcept = default;
    BlsKeyPair& operator=(const BlsKeyPair&) = default;
    BlsKeyPair& operator=(BlsKeyPair&&) noexcept = default;
    ~BlsKeyPair();
};

// The error value of BLS operations. The message is the displayed text: the
// variant's prefix followed by its payload.
class BlsError : public velkor::Error {
public:
    enum class Kind { InvalidSignature, InvalidPublicKey, InvalidSecretKey, AggregationFailed, SerializationFailed };

    BlsError(Kind kind, const std::string& payload);
    Kind kind() const noexcept { return kind_; }
    const std::string& payload() const noexcept { return payload_; }

private:
    Kind kind_;
    std::string payload_;
};

// The name this library gives a secret key or seed it cannot use.
inline constexpr const char* kBlsBadEncoding = "BAD_ENCODING";

// KeyGen: the secret scalar (32 bytes big-endian) for input keying material
// of at least 32 bytes and the given key information.
std::array<std::uint8_t, kBlsSecretKeyBytes> bls_keygen(std::span<const std::uint8_t> ikm,
                                                       std::span<const std::uint8_t> key_info);

// The compressed G1 public key of a secret scalar; the scalar must be
// non-zero and below the group order.
std::array<std::uint8_t, kBlsPublicKeyBytes> bls_public_key(std::span<const std::uint8_t, kBlsSecretKeyBytes> secret);

// KeyGen with empty key information, then the public key. Seeds shorter than
// 32 bytes are refused; longer ones are used whole.
BlsKeyPair bls_keypair_from_seed(std::span<const std::uint8_t> seed);

// A key pair from a stored secret scalar: 32 bytes, big-endian, non-zero and
// below the group order.
BlsKeyPair bls_keypair_from_secret_key(std::span<const std::uint8_t> secret);

}  // namespace velkor::crypto
