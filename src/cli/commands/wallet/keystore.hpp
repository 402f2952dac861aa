#pragma once
// The self-custody hybrid key: an Ed25519 leg and an ML-DSA-65 leg, each
// kept as its 32-byte seed sealed with AES-256-GCM under a key that Argon2id
// derives from the user's password, next to both public keys in the clear,
// in `hybrid_key.json` of the current identity's directory.
//
// The keystore never prompts, prints or stores the password; the commands
// obtain it (VELKOR_KEYSTORE_PASSWORD or a prompt). The file holds the only
// copy of the user's key, so it is written as a temporary file beside it
// (mode 0600) and renamed into place: over the old one only when the user
// agreed to replace it.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "crypto/keys.hpp"
#include "crypto/mldsa65.hpp"
#include "types/bytes.hpp"

namespace velkor::cli::wallet {

inline constexpr std::size_t kKdfSaltBytes = 32;
inline constexpr std::size_t kSealedSeedBytes = 60;  // nonce 12 + seed 32 + tag 16

// The record stored in the file, members in this order.
struct SealedHybridKey {
    types::Bytes salt;
    types::Bytes encrypted_ed25519_seed;
    types::Bytes encrypted_ml_dsa_seed;
    types::Bytes ed25519_public_key;
    types::Bytes ml_dsa_verifying_key;
};

// The file's text: pretty JSON, every byte a number on its own line.
std::string serialize_sealed_hybrid_key(const SealedHybridKey& key);
// Members in any order, unknown members ignored; also the five values as an
// array in member order. Throws velkor::Error with the reader's description
// (line and column) for a missing or repeated member, a number outside
// 0..255, a member that is not an array of numbers, or trailing text.
SealedHybridKey parse_sealed_hybrid_key(std::string_view text);

// The unlocked key, in memory only; its seeds are wiped when it goes away.
struct UnlockedHybridKey {
    crypto::Ed25519Signer ed25519_signer;
    types::Bytes ed25519_public_key;
    crypto::MlDsa65KeyPair ml_dsa;
};

// The identity whose key is used: the configuration's `did` when present and
// not empty, else "anonymous".
std::string current_identity_name();
std::filesystem::path current_hybrid_key_path();
// Something exists at the key path; any failure counts as no.
bool hybrid_key_exists();

// VELKOR_KEYSTORE_PASSWORD when it is set, valid UTF-8 and not empty.
std::optional<std::string> keystore_password_from_env();

// The 32-byte file key for `password` and `salt`: keygen's Argon2id (version
// 0x13, 64 MiB, 3 passes, 4 lanes), the same derivation as the node's
// encrypted-at-rest keys; a failure reads "Argon2 KDF: " and libargon2's text.
types::SecretArray<32> derive_keystore_key(std::string_view password, types::ByteView salt);

// How a key is stored. `New`: there was no key file when the command looked,
// and none may be replaced: when one has appeared since (another run at the
// same time), the store fails and leaves it as it is. `Replace`: the user
// agreed to replace the key file there.
enum class KeyFile { New, Replace };

// A fresh key (both legs from the system's random source), sealed into the
// key file; returns the account address ("0x" + hex of the Ed25519 key).
std::string create_hybrid_key(std::string_view password, KeyFile how);
// The Ed25519 secret given in hex (one optional "0x") with a fresh ML-DSA-65
// leg, sealed into the key file; returns the account address.
std::string import_hybrid_key(std::string_view secret_hex, std::string_view password, KeyFile how);
// Seals both seeds under `password` with a fresh salt into the key file of
// the current identity.
void store_hybrid_key(std::string_view password, types::ByteView ed25519_seed, types::ByteView ed25519_public_key,
                      types::ByteView ml_dsa_seed, types::ByteView ml_dsa_verifying_key, KeyFile how);
// Reads, derives, opens and checks the key file of the current identity. The
// file is never written.
UnlockedHybridKey unlock_hybrid_key(std::string_view password);

}  // namespace velkor::cli::wallet
