#pragma once
// The records of a node delegation (a controller's signed statement that
// authorises a node's key for a scope until a given time) and their JSON
// form: the exact pretty text that is written, and a strict reader that
// accepts the object and array forms and reports faults with their line and
// column.
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "types/bytes.hpp"
#include "types/strict_json.hpp"

namespace velkor::network {

using types::Bytes;
// Faults of the strict readers below carry their line and column.
using JsonReadError = types::JsonError;

struct ControllerKind {
    // A person's passkey: the WebAuthn credential ID and its P-256 public
    // key as x ‖ y (64 bytes).
    struct Passkey {
        Bytes credential_id;
        Bytes passkey_pubkey_xy;
        bool operator==(const Passkey&) const = default;
    };
    // A machine that holds a TPM: its Ed25519 key (32 bytes) and its
    // ML-DSA-65 key (1952 bytes).
    struct Machine {
        Bytes node_pubkey;
        Bytes pq_pubkey;
        bool operator==(const Machine&) const = default;
    };
    std::variant<Passkey, Machine> value;
    bool operator==(const ControllerKind&) const = default;
};

struct ControllerRef {
    std::string did;
    ControllerKind kind;
    bool operator==(const ControllerRef&) const = default;
};

struct DelegationProof {
    // A WebAuthn assertion over the delegation.
    struct Passkey {
        std::string relying_party;
        bool relying_party_is_rp_id;
        Bytes authenticator_data;
        Bytes client_data_json;
        Bytes signature;
        bool operator==(const Passkey&) const = default;
    };
    // The controlling machine's Ed25519 and ML-DSA-65 signatures.
    struct Machine {
        Bytes signature;
        Bytes pq_signature;
        bool operator==(const Machine&) const = default;
    };
    std::variant<Passkey, Machine> value;
    bool operator==(const DelegationProof&) const = default;
};

struct NodeDelegation {
    Bytes node_pubkey;
    std::vector<ControllerRef> controllers;
    std::uint64_t signed_by = 0;
    std::int64_t not_after = 0;
    std::int64_t issued_at = 0;
    std::string scope;
    DelegationProof proof;
    bool operator==(const NodeDelegation&) const = default;
};

// The pretty JSON text (two spaces per level, byte lists as arrays of
// numbers, no line break at the end).
std::string serialize_node_delegation(const NodeDelegation& delegation);
std::string serialize_controller_ref(const ControllerRef& controller);

// Strict readers; throw JsonReadError.
NodeDelegation parse_node_delegation(std::string_view json);
inline NodeDelegation parse_node_delegation(types::ByteView json) {
    return parse_node_delegation(std::string_view(reinterpret_cast<const char*>(json.data()), json.size()));
}
// A controller list as the value of a "controllers" member whose line is
// indented `level` steps (the records that carry a list use this layout).
std::string serialize_controllers_value(const std::vector<ControllerRef>& list, int level);
// The next value of a strict reader as a controller list.
std::vector<ControllerRef> read_controller_refs(types::JsonReader& in);

// A whole text holding one JSON array of controller entries.
std::vector<ControllerRef> deserialize_controller_refs(std::string_view json);

}  // namespace velkor::network
