#pragma once
// ML-DSA-65 (FIPS 204, security category 3): key pairs made from a 32-byte
// seed, deterministic pure-mode signing with an empty context, and
// verification of encoded signatures.
//
// The key pair keeps only the seed; the expanded signing key is rebuilt from
// it for every signature and wiped afterwards.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "crypto/error.hpp"

namespace velkor::crypto {

inline constexpr std::size_t kMlDsa65SeedBytes = 32;
inline constexpr std::size_t kMlDsa65VerifyingKeyBytes = 1952;
inline constexpr std::size_t kMlDsa65SignatureBytes = 3309;

// An ML-DSA-65 key pair: the encoded verifying key and the seed it was
// derived from. The seed is overwritten with zeros when the pair goes away.
struct MlDsa65KeyPair {
    std::vector<std::uint8_t> verifying_key;        // pkEncode, 1952 bytes
    std::array<std::uint8_t, kMlDsa65SeedBytes> seed{};  // the secret

    MlDsa65KeyPair() = default;
    MlDsa65KeyPair(const MlDsa65KeyPair&) = default;
    MlDsa65KeyPair(MlDsa65KeyPair&&) noexcept = default;
    MlDsa65KeyPair& operator=(const MlDsa65KeyPair&) = default;
    MlDsa65KeyPair& operator=(MlDsa65KeyPair&&) noexcept = default;
    ~MlDsa65KeyPair();
};

// A key pair from 32 bytes of the operating system's random source.
MlDsa65KeyPair ml_dsa65_generate();

// The key pair of ML-DSA.KeyGen_internal for the seed xi. The seed must be
// exactly 32 bytes (CryptoError InvalidSecretKey otherwise).
MlDsa65KeyPair ml_dsa65_from_seed(std::span<const std::uint8_t> seed);

// Deterministic pure-mode signature with an empty context: 3309 bytes. The
// same pair and message always give the same signature.
std::vector<std::uint8_t> ml_dsa65_sign(const MlDsa65KeyPair& pair, std::span<const std::uint8_t> message);

// Returns when `signature` is a valid pure-mode, empty-context signature of
// `message` under `verifying_key`; throws CryptoError otherwise
// (InvalidPublicKey, InvalidSignature, or VerificationFailed for a
// well-formed signature that does not verify).
void ml_dsa65_verify(std::span<const std::uint8_t> verifying_key, std::span<const std::uint8_t> message,
                     std::span<const std::uint8_t> signature);

}  // namespace velkor::crypto
