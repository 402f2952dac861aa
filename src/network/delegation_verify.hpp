#pragma once
// What gives a node delegation its meaning: the bytes a controller signs,
// the acceptance checks, storing an accepted delegation, this machine as a
// controller, and signing another node's delegation as one of its machine
// controllers.
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "network/delegation.hpp"
#include "network/error.hpp"
#include "network/node_identity.hpp"

namespace velkor::network {

// The longest span a delegation may cover, inclusive (30 days).
inline constexpr std::int64_t kMaxDelegationSpan = 2'592'000;

// The part of a delegation that a controller signs: every field but the proof.
struct DelegationBody {
    types::ByteView node_pubkey;
    std::string_view scope;
    const std::vector<ControllerRef>& controllers;
    std::int64_t issued_at;
    std::int64_t not_after;
    std::uint64_t signed_by;

    static DelegationBody of(const NodeDelegation& d) {
        return {d.node_pubkey, d.scope, d.controllers, d.issued_at, d.not_after, d.signed_by};
    }
};

// The exact bytes whose SHA-256 is the digest (for tests and peers).
types::Bytes delegation_signing_bytes(const DelegationBody& body);
types::Bytes32 delegation_signing_digest(const DelegationBody& body);
// base64url of the digest without padding: 43 characters. The WebAuthn
// challenge a passkey controller signs.
std::string delegation_challenge_b64url(const DelegationBody& body);

// Throws NetworkError NoHardwareRoot at the first failed check.
void verify_node_delegation(const NodeDelegation& delegation, types::ByteView node_key,
                            std::string_view expected_scope, std::int64_t now);

// Verifies against the node key, the directory's text as scope and the
// clock, then writes `node_delegation.json` into the directory (which must
// exist). Nothing is written unless the delegation verified.
void save_node_delegation(const std::filesystem::path& data_dir, const NodeDelegation& delegation,
                          const std::optional<std::array<std::uint8_t, 32>>& node_key);

ControllerKind machine_controller_kind(const NodeIdentity& identity);
ControllerRef controller_ref_for_this_machine(const std::optional<std::filesystem::path>& data_dir, std::string did);

// Signs (Ed25519 and ML-DSA-65) another node's delegation as the first
// controller entry that names this machine's keys.
NodeDelegation authorise_node(const std::optional<std::filesystem::path>& data_dir, types::ByteView node_key,
                              std::string scope, std::int64_t issued_at, std::int64_t not_after,
                              const std::vector<ControllerRef>& controllers);

}  // namespace velkor::network
