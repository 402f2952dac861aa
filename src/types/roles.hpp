#pragma once
// Shared vocabularies: node roles, provider types and "velkor://" resource
// names. Parsers throw velkor::Error with the text shown to the user.
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>

#include "types/error.hpp"

namespace velkor::types {

// In sort order; a role set iterates in this order.
enum class NodeRole : std::uint8_t {
    Validator, FullNode, Light, Tee, Ai, Compute, Storage, Database, Cloud, Edge, Archive, Bootstrap, Micro
};
using NodeRoleSet = std::set<NodeRole>;

// Canonical name ("validator", "fullnode", ...).
const char* node_role_name(NodeRole role);

// Trims, lower-cases ASCII letters, reads "-" as "_" and matches the accepted
// forms; else throws "unknown network role: " and the normalised text.
NodeRole parse_node_role(std::string_view text);

// Comma-separated roles; empty pieces are skipped, repeats collapse, the
// first unknown piece fails. A list naming nothing gives {micro}.
NodeRoleSet parse_node_roles(std::string_view text);

// Canonical names in role order joined by "," (empty set: empty text).
std::string format_node_roles(const NodeRoleSet& roles);

// validator when present; else the first of tee, ai, compute, storage,
// database and cloud; else the first role of the set; micro for an empty set.
NodeRole primary_node_role(const NodeRoleSet& roles);

enum class ProviderType : std::uint8_t { Validator, Rpc, Tee, Model, Compute, Storage, Cloud, Trainer, Syncer };

const char* provider_type_name(ProviderType type);

// Trims, lower-cases, reads "-" as "_", drops a trailing "_provider" or
// "_operator", then matches the accepted forms. Throws "unknown provider
// type '<text as given>' (expected one of: ...)".
ProviderType parse_provider_type(std::string_view text);

// A name in the "velkor://" scheme. Parts are written exactly as held.
struct ResourceUri {
    struct Blob { std::string hash; std::optional<std::string> name; };
    struct Node { std::string node_id; };
    struct Did { std::string did; };
    struct Model { std::string model_id; std::string revision; };
    struct Gradient { std::string job; std::uint64_t step = 0; std::string shard; };
    struct Shard { std::string model; std::string shard; };
    struct Manifest { std::string id; };
    struct Memory { std::string owner; std::string key; };
    struct Receipt { std::string issuer; std::string id; };

    std::variant<Blob, Node, Did, Model, Gradient, Shard, Manifest, Memory, Receipt> value;

    // The display form, e.g. "velkor://blob/<hash>?n=<name>".
    std::string to_string() const;
};

// The model host's name for the same value.
using ContentUri = ResourceUri;

}  // namespace velkor::types
