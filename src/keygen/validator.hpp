#pragma once
// The validator's three signing keys (Ed25519, ML-DSA-65, BLS12-381),
// derived from the machine's TPM identity root and kept in the storage
// tiers: generation, rotation, loading, and the genesis-file entry.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "crypto/bls12_381.hpp"
#include "crypto/keys.hpp"
#include "crypto/mldsa65.hpp"
#include "keygen/storage.hpp"
#include "keygen/tpm_key.hpp"

namespace velkor::keygen {

inline constexpr const char* kValidatorKeyFile = "validator_key";
inline constexpr const char* kValidatorPqKeyFile = "validator_pq_key";
inline constexpr const char* kValidatorBlsKeyFile = "validator_bls_key";

struct ValidatorKeys {
    crypto::KeyPair ed25519;
    crypto::MlDsa65KeyPair ml_dsa;
    crypto::BlsKeyPair bls;
};

struct ValidatorPublicKeys {
    types::Bytes public_key;      // 32 bytes
    types::Bytes pq_public_key;   // 1952 bytes
    types::Bytes bls_public_key;  // 48 bytes, compressed G1
};

// Derives the three keys and stores their secrets under `dir`. Without
// `force`, refuses (KeysAlreadyExist) when any of them is stored in any
// tier; with it, every key moves on to its next rotation.
ValidatorKeys init_validator_keys(const std::filesystem::path& dir, bool force);

crypto::KeyPair load_validator_key(const std::filesystem::path& dir);
crypto::MlDsa65KeyPair load_validator_pq_key(const std::filesystem::path& dir);
crypto::BlsKeyPair load_validator_bls_key(const std::filesystem::path& dir);

// True when all three keys are stored under `dir`, in whichever tier.
bool validator_keys_stored(const std::filesystem::path& dir);

// What a node's set-up does with a key directory: when all three keys are
// stored (in any tier: sealed, encrypted or plain), load them; otherwise
// generate them without force.
ValidatorKeys load_or_init_validator_keys(const std::filesystem::path& dir);

ValidatorPublicKeys validator_public_keys(const ValidatorKeys& keys);

// "[[validators]]" and the three hex keys and the stake, one per line.
std::string genesis_validator_entry(const ValidatorPublicKeys& keys, std::uint64_t stake);

// The seed for `label`: without `force` the plain derivation; with it, the
// rotation index recorded in `dir` advances and the rotated label is used.
DerivedKey derive_rotatable_seed(bool force, const std::filesystem::path& dir, std::string_view label);

// derive_tpm_key with the validator's messages (KeygenError Other).
DerivedKey tpm_derived_seed(std::string_view label);

// The name of the rotation file of a label: "rotation." and the label with
// "/" and "\" made "_".
std::string rotation_file_name(std::string_view label);

}  // namespace velkor::keygen
