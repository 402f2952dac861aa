#pragma once
// The machine's DPoP key: an Ed25519 key derived from the TPM (never
// generated at random, never written anywhere), its JSON Web Key and
// thumbprint, and the proofs (compact JWS, EdDSA) that bind each request's
// access token to it.
#include <optional>
#include <string>
#include <string_view>

#include "cli/dpop.hpp"
#include "crypto/keys.hpp"

namespace velkor::cli {

// The TPM derivation label of the DPoP key, shared with every program that
// must see the same key for the same TPM.
inline constexpr std::string_view kDpopDerivationLabel = "velkor/dpop/ed25519/v01";
static_assert(kDpopDerivationLabel.size() == 23);

// Throws velkor::Error with the refusal text when no TPM answers, or with
// the derivation / key-building text.
crypto::KeyPair derive_dpop_key();

// {"crv":"Ed25519","kty":"OKP","x":"<base64url of the public key>"}
std::string dpop_jwk(const crypto::KeyPair& key);
// base64url(SHA-256 of the JWK text): the RFC 7638 thumbprint, 43 characters.
std::string dpop_jwk_thumbprint(const crypto::KeyPair& key);

// The `htu` claim for a URL: cut at the first "?" or "#", with "/" appended
// when nothing after the authority is left.
std::string dpop_htu(std::string_view url);

// A proof for `method` and `url`; `access_token` (when given and not
// empty) adds the `ath` claim.
std::string sign_dpop_proof(const crypto::KeyPair& key, std::string_view method, std::string_view url,
                            const std::optional<std::string>& access_token);

// The provider the JSON-RPC call asks for proofs: present when a TPM
// answers; mints with the TPM-derived key.
const DpopProvider& tpm_dpop_provider();

}  // namespace velkor::cli
