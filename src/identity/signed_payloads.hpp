#pragma once
// The byte strings that application registrations, status changes and
// settlement authorisations sign: a domain label, then the fields in a fixed
// order, variable-length fields preceded by their 4-byte big-endian length,
// integers big-endian.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "types/bytes.hpp"
#include "types/encoding.hpp"

namespace velkor::identity {

inline constexpr std::string_view kAppRegistrationDomain = "velkor-app-registration";
inline constexpr std::string_view kAppStatusDomain = "velkor-app-status";
inline constexpr std::string_view kSettlementDomain = "velkor-settlement-authorization";
static_assert(kAppRegistrationDomain.size() == 23);
static_assert(kAppStatusDomain.size() == 17);
static_assert(kSettlementDomain.size() == 31);
// Credentials attached to an identity and service endpoints added to it.
inline constexpr std::string_view kCredentialDomain = "velkor-identity-credential";
inline constexpr std::string_view kServiceDomain = "velkor-identity-service";
static_assert(kCredentialDomain.size() == 26);
static_assert(kServiceDomain.size() == 23);

struct AppSigningKey {
    std::string key_id;
    types::Bytes public_key;
    std::optional<types::u128> daily_limit_vlkr;
};

struct AppRegistration {
    std::string app_id;
    std::string developer_did;
    types::Bytes32 app_wallet{};  // the wallet address, left-aligned, zero-filled
    std::vector<AppSigningKey> signing_pubkeys;
    std::uint32_t margin_bps = 0;
    types::u128 min_balance = 0;
    bool active = false;
};

struct AppStatusUpdate {
    std::string app_id;
    bool active = false;
};

struct SettlementAuthorization {
    std::string app_id;
    std::uint64_t chain_id = 0;
    std::string payer_did;
    types::u128 amount_vlkr = 0;
    std::string external_ref;
    types::Bytes32 nonce{};  // fresh random per authorisation; no length prefix
    std::uint64_t expiry = 0;  // milliseconds since the Unix epoch
    std::string key_id;
};

types::Bytes app_registration_signing_bytes(const AppRegistration& registration);
types::Bytes app_status_signing_bytes(std::string_view app_id, bool active);
types::Bytes settlement_authorization_bytes(const SettlementAuthorization& authorization);
types::Bytes32 settlement_authorization_digest(const SettlementAuthorization& authorization);
// The label, then subject DID, credential type, issuer DID and the compact
// claims text, each length-prefixed.
types::Bytes credential_signing_bytes(std::string_view did, std::string_view credential_type,
                                      std::string_view issuer, std::string_view claims_text);
// The label, then subject DID, service type and endpoint, each length-prefixed.
types::Bytes service_signing_bytes(std::string_view did, std::string_view service_type, std::string_view endpoint);

}  // namespace velkor::identity
