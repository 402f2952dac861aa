#pragma once
// The DID envelope: a signed record binding a DID to one RPC method and the
// digest of that call's parameters.
#include <array>
#include <string>
#include <string_view>

#include "types/bytes.hpp"

namespace velkor::identity {

// Opens the signing bytes; the verifier puts it back in front of the fields.
inline constexpr std::string_view kDidEnvelopeDomain = "velkor-did-envelope-v1";
static_assert(kDidEnvelopeDomain.size() == 22);

struct VelkorDidEnvelope {
    std::string did;
    std::string method;
    types::Bytes signature;  // Ed25519 over did_envelope_signing_bytes; empty until signed
    types::Bytes32 params_hash{};
    std::uint64_t timestamp_ms = 0;
    std::array<std::uint8_t, 16> nonce{};

    // Lower-case hex of: len‖did, len‖method, params_hash, timestamp (BE),
    // nonce, len‖signature (lengths 4 bytes big-endian). No domain label.
    std::string to_header_value() const;
};

// domain label, len‖did, len‖method, params_hash, timestamp (8 bytes BE), nonce.
types::Bytes did_envelope_signing_bytes(const VelkorDidEnvelope& envelope);

}  // namespace velkor::identity
