#pragma once
// Canonical JSON (sorted keys, no whitespace) and the canonical bytes of a
// credential, so that client and node hash and sign the same bytes.
#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "identity/error.hpp"
#include "types/bytes.hpp"

namespace velkor::identity {

using types::Bytes;

// Objects' members sorted by the raw UTF-8 bytes of their keys, arrays in
// order, minimal string escaping, integers in decimal, floats in their
// shortest round-trip form (1.0, 0.00001, 1e+16, 1.5e-7).
std::string canonical_json(const nlohmann::ordered_json& value);
std::string canonical_json(const nlohmann::json& value);

struct CredentialSubject {
    std::string id;
    std::map<std::string, nlohmann::ordered_json> claims;
};

// canonical_json of {"id": id, "claims": {...}}. Throws IdentityError
// Serialization when a text is not valid UTF-8 (no JSON text can hold it).
Bytes credential_canonical_bytes(const CredentialSubject& subject);
Bytes credential_canonical_bytes(const std::string& id, const std::map<std::string, nlohmann::ordered_json>& claims);

}  // namespace velkor::identity
