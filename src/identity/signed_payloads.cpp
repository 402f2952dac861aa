/*
 * Builds the exact bytes that get signed for registrations, status changes, settlements,
 * credentials and service endpoints. Each builder starts with its own domain label, so a signature
 * over one kind of payload does not fit another, then appends the fields through the small helpers
 * below. Signer and verifier must agree on every byte: reordering fields or changing a width
 * invalidates existing signatures.
 */
#include "identity/signed_payloads.hpp"

#include "types/digest.hpp"

namespace velkor::identity {

using types::as_bytes;
using types::Bytes;

namespace {
// Writes 16 bytes, high half first: 2^64 + 5 becomes a u64 of 1 followed by a u64 of 5.
void put_u128_be(Bytes& out, types::u128 v) {
    types::put_u64_be(out, static_cast<std::uint64_t>(v >> 64));
    types::put_u64_be(out, static_cast<std::uint64_t>(v));
}
void put_text(Bytes& out, std::string_view s) { types::put_len_prefixed(out, as_bytes(s)); }
void put_bool(Bytes& out, bool b) { out.push_back(b ? 1 : 0); }
}  // namespace

Bytes app_registration_signing_bytes(const AppRegistration& r) {
    Bytes out;
    types::put_bytes(out, as_bytes(kAppRegistrationDomain));
    put_text(out, r.app_id);
    put_text(out, r.developer_did);
    types::put_len_prefixed(out, r.app_wallet);  // the fixed 32 bytes keep their length prefix
    // The count comes before the entries, so the bytes themselves say where the list ends. Keys go
    // out in vector order, so the same keys in another order give different signing bytes.
    types::put_u32_be(out, static_cast<std::uint32_t>(r.signing_pubkeys.size()));
    for (const auto& k : r.signing_pubkeys) {
        put_text(out, k.key_id);
        types::put_len_prefixed(out, k.public_key);
        // The presence byte keeps "no limit" (a single 0) distinct from a limit of zero (a 1 and
        // then 16 zero bytes).
        if (k.daily_limit_vlkr) {
            out.push_back(1);
            put_u128_be(out, *k.daily_limit_vlkr);
        } else {
            out.push_back(0);
        }
    }
    types::put_u32_be(out, r.margin_bps);
    put_u128_be(out, r.min_balance);
    put_bool(out, r.active);
    return out;
}

Bytes app_status_signing_bytes(std::string_view app_id, bool active) {
    Bytes out;
    types::put_bytes(out, as_bytes(kAppStatusDomain));
    put_text(out, app_id);
    put_bool(out, active);
    return out;
}

Bytes settlement_authorization_bytes(const SettlementAuthorization& a) {
    Bytes out;
    types::put_bytes(out, as_bytes(kSettlementDomain));
    put_text(out, a.app_id);
    types::put_u64_be(out, a.chain_id);
    put_text(out, a.payer_did);
    put_u128_be(out, a.amount_vlkr);
    put_text(out, a.external_ref);
    types::put_bytes(out, a.nonce);
    types::put_u64_be(out, a.expiry);
    put_text(out, a.key_id);
    return out;
}

// Hashes the full signing bytes, label included, so any change to the layout above changes the
// digest as well.
types::Bytes32 settlement_authorization_digest(const SettlementAuthorization& a) {
    return types::sha256(settlement_authorization_bytes(a));
}

Bytes credential_signing_bytes(std::string_view did, std::string_view credential_type, std::string_view issuer,
                               std::string_view claims_text) {
    Bytes out;
    types::put_bytes(out, as_bytes(kCredentialDomain));
    put_text(out, did);
    put_text(out, credential_type);
    put_text(out, issuer);
    // The text goes in exactly as given, without parsing, so a difference in spacing or member
    // order changes the signed bytes.
    put_text(out, claims_text);
    return out;
}

Bytes service_signing_bytes(std::string_view did, std::string_view service_type, std::string_view endpoint) {
    Bytes out;
    types::put_bytes(out, as_bytes(kServiceDomain));
    put_text(out, did);
    put_text(out, service_type);
    put_text(out, endpoint);
    return out;
}

}  // namespace velkor::identity
