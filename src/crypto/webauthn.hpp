#pragma once
// Offline verification of a WebAuthn assertion (a passkey's approval)
// against a raw P-256 public key, an expected challenge and a relying party.
#include <string>
#include <variant>

#include "crypto/error.hpp"
#include "crypto/primitives.hpp"

namespace velkor::crypto {

struct WebAuthnAssertion {
    Bytes authenticator_data;  // exactly as signed
    Bytes client_data_json;    // the browser's UTF-8 JSON text
    Bytes signature;           // ASN.1 DER, or raw r ‖ s (64 bytes)
};

// The members of the client data that are checked.
struct ClientDataJson {
    std::string type;
    std::string challenge;
    std::string origin;
};

struct RelyingParty {
    struct Origin {
        std::string origin;  // must equal the reported origin exactly
    };
    struct RpId {
        std::string rp_id;  // the origin's host must be it or a subdomain
    };
    std::variant<Origin, RpId> value;
};

enum class Ceremony { Assertion, Registration };  // "webauthn.get" / "webauthn.create"

// Checks the client data, the authenticator data and the signature, in that
// order; throws CryptoError at the first failing step.
void verify_assertion(const WebAuthnAssertion& assertion, ByteView public_key, std::string_view expected_challenge,
                      const RelyingParty& rp, Ceremony ceremony = Ceremony::Assertion);

// verify_assertion, then the User Verified flag must be set.
void verify_assertion_with_uv(const WebAuthnAssertion& assertion, ByteView public_key,
                              std::string_view expected_challenge, const RelyingParty& rp,
                              Ceremony ceremony = Ceremony::Assertion);

// The steps on their own.
ClientDataJson parse_client_data_json(ByteView text);
std::string origin_host(std::string_view origin);
std::array<std::uint8_t, 64> der_signature_to_raw(ByteView signature);
std::array<std::uint8_t, 32> p256_integer_to_32(ByteView integer);
Bytes32 assertion_digest(ByteView authenticator_data, ByteView client_data_json);
// Validates the 64-byte x ‖ y key; returns its SEC 1 uncompressed encoding.
std::array<std::uint8_t, 65> p256_verifying_key_from_raw(ByteView public_key);

}  // namespace velkor::crypto
