#pragma once
// Owner roots: a machine with a TPM keeps, for every chipless machine it
// owns, a 32-byte root wrapped under a key only its own TPM can derive, and
// derives the owned machine's node identities (sub-identities) from it.
// Roots travel between owners sealed to the receiver's X25519 transport key.
#include <array>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>

#include "network/error.hpp"
#include "types/bytes.hpp"

namespace velkor::network {

struct OwnerTransportKey {
    types::SecretArray<32> secret;
    std::array<std::uint8_t, 32> public_key{};
};

// All throw NetworkError NoHardwareRoot.
OwnerTransportKey owner_transport_key();
types::SecretArray<32> owner_root_wrapping_key(std::string_view subject);

// roots_dir / (hex SHA-256 of the subject + ".root"). Never fails.
std::filesystem::path owner_root_path(const std::filesystem::path& roots_dir, std::string_view subject);

void store_owner_root(const std::filesystem::path& roots_dir, std::string_view subject,
                      std::span<const std::uint8_t, 32> root);
types::SecretArray<32> load_owner_root(const std::filesystem::path& roots_dir, std::string_view subject);

types::SecretArray<32> sub_identity_seed(const std::filesystem::path& roots_dir, std::string_view subject,
                                         std::string_view scope);
// The sub-identity's Ed25519 public key.
std::array<std::uint8_t, 32> sub_identity_keypair(const std::filesystem::path& roots_dir, std::string_view subject,
                                                  std::string_view scope);

}  // namespace velkor::network
