#pragma once
// Which Ed25519 identity a node runs as on this machine. With a usable TPM
// it is derived from the TPM identity root under a label naming the data
// directory (or, without one, an ephemeral label for this process only);
// it is never stored and never drawn from random numbers. Without a TPM the
// node could only run under a delegation and a seed source, which this
// client does not have, so resolution ends in an error saying what is
// missing.
#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "crypto/mldsa65.hpp"
#include "network/error.hpp"
#include "types/bytes.hpp"

namespace velkor::network {

struct NodeIdentity {
    types::SecretArray<32> seed;            // the RFC 8032 seed; zeroed on release
    std::array<std::uint8_t, 32> public_key{};  // the node key
};

// The libp2p peer ID of an Ed25519 key (identity multihash of the
// protobuf-encoded key), in base58btc.
std::string peer_id_of(std::span<const std::uint8_t, 32> public_key);
inline std::string peer_id(const NodeIdentity& id) { return peer_id_of(id.public_key); }

// Throws NetworkError NoHardwareRoot.
NodeIdentity resolve_node_identity(const std::optional<std::filesystem::path>& data_dir);

// The ML-DSA-65 key that goes with an identity (HKDF-SHA256 of its seed).
crypto::MlDsa65KeyPair pq_announce_key(const NodeIdentity& identity);

// The error for a node key that would have to come from a seed source.
NetworkError no_seed_source_error(std::string_view data_dir);

// The TPM derivation label of a persistent identity for `data_dir`:
// the node-identity label, "/", the directory's text with "\" made "/".
std::string node_identity_label(const std::filesystem::path& data_dir);

}  // namespace velkor::network
