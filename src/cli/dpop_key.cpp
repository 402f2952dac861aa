/*
 * Derives the machine's Ed25519 key from the TPM and signs DPoP proofs with it as compact JWS
 * texts. The provider object at the end links this to the request path: its mint function derives
 * the key afresh for each proof and passes it to the signing function, so no key is cached between
 * requests. The JWK text serves both as the header's public key and as the input of the
 * thumbprint.
 */
#include "cli/dpop_key.hpp"

#include <chrono>

#include "crypto/primitives.hpp"
#include "keygen/tpm_key.hpp"
#include "types/case_map.hpp"
#include "types/encoding.hpp"
#include "types/json_text.hpp"
#include "tpm/transport.hpp"

namespace velkor::cli {

namespace {

std::string b64url(types::ByteView bytes) { return types::base64url_encode(bytes); }
std::string b64url(std::string_view text) { return types::base64url_encode(types::as_bytes(text)); }

std::string uuid_v4() {
    std::uint8_t b[16];
    crypto::fill_random(b, sizeof b);
    // The next two lines set the version 4 and variant bits and leave the others random: 0xAB in
    // byte 6 becomes 0x4B, and 0xFF in byte 8 becomes 0xBF. The 32 hex digits are then split
    // 8-4-4-4-12.
    b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);
    b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);
    std::string hex = types::hex_encode(types::ByteView(b, sizeof b));
    return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
           hex.substr(20, 12);
}

bool provider_present() { return tpm::tpm_available(); }

std::string provider_mint(std::string_view method, std::string_view url, std::string_view access_token) {
    crypto::KeyPair key = derive_dpop_key();
    std::optional<std::string> token;
    // An empty token means none, so that no hash of an empty text is claimed.
    if (!access_token.empty()) token = std::string(access_token);
    return sign_dpop_proof(key, method, url, token);
}

}  // namespace

crypto::KeyPair derive_dpop_key() {
    if (!tpm::tpm_available())
        throw velkor::Error(
            "no TPM available to derive the DPoP key from. A DPoP key authorises signing requests, so it must be "
            "rooted in a TPM (machine-delegated) or a passkey (human-delegated); this client will not fall back to a "
            "random key written to disk");
    keygen::DerivedKey derived;
    try {
        derived = keygen::derive_tpm_key(kDpopDerivationLabel);
    } catch (const tpm::TeeError& e) {
        throw velkor::Error("TPM present but deriving the DPoP key failed: " + e.message());
    }
    try {
        return crypto::keypair_from_private_key(crypto::PrivateKey{
            types::SecureBytes(derived.bytes.begin(), derived.bytes.end()), crypto::KeyType::Ed25519});
    } catch (const velkor::Error& e) {
        throw velkor::Error("build DPoP key from derived material: " + e.message());
    }
}

std::string dpop_jwk(const crypto::KeyPair& key) {
    // The members stand in alphabetical order without spaces, as the thumbprint's hash requires;
    // another order or a space would change the thumbprint of the same key.
    return "{\"crv\":\"Ed25519\",\"kty\":\"OKP\",\"x\":\"" + b64url(key.public_key.bytes) + "\"}";
}

std::string dpop_jwk_thumbprint(const crypto::KeyPair& key) {
    return b64url(types::sha256(types::as_bytes(dpop_jwk(key))));
}

std::string dpop_htu(std::string_view url) {
    std::string_view cut = url.substr(0, url.find_first_of("?#"));
    // The search for a path starts after "://", or its slashes would count as one. A text such as
    // h?a=1 is cut to h and becomes h/, while h/rpc#x becomes h/rpc.
    std::size_t scheme = cut.find("://");
    std::size_t from = scheme == std::string_view::npos ? 0 : scheme + 3;
    std::string out(cut);
    if (cut.find('/', from) == std::string_view::npos) out += '/';
    return out;
}

std::string sign_dpop_proof(const crypto::KeyPair& key, std::string_view method, std::string_view url,
                            const std::optional<std::string>& access_token) {
    const std::string header = "{\"typ\":\"dpop+jwt\",\"alg\":\"EdDSA\",\"jwk\":" + dpop_jwk(key) + "}";

    const auto since = std::chrono::system_clock::now().time_since_epoch();
    // A clock set before the epoch gives 0 and not a negative time.
    const long long iat = since.count() < 0 ? 0 : std::chrono::duration_cast<std::chrono::seconds>(since).count();
    const std::string jti = uuid_v4();
    const std::string htm = types::unicode_upper(method);

    // Ordinary URLs and methods come out unchanged; a quotation mark,
    // backslash or control character in them is escaped so the claims stay
    // one well-formed JSON object.
    std::string claims = "{\"htm\":";
    types::append_json_string(claims, htm);
    claims += ",\"htu\":";
    types::append_json_string(claims, dpop_htu(url));
    claims += ",\"iat\":" + std::to_string(iat) + ",\"jti\":\"" + jti + "\"";
    // The token itself is not put in the proof, only the base64url form of its SHA-256.
    if (access_token && !access_token->empty())
        claims += ",\"ath\":\"" + b64url(types::sha256(types::as_bytes(*access_token))) + "\"";
    claims += "}";

    // The signature covers exactly these encoded bytes, so the same string must be signed and
    // returned.
    const std::string signing_input = b64url(header) + "." + b64url(claims);

    // `key` is const and the signer takes its pair by move, so a second pair is built from the
    // private bytes. The header shows key.public_key, so both halves of `key` must belong together
    // or the proof will not verify.
    crypto::KeyPair rebuilt;
    try {
        rebuilt = crypto::keypair_from_private_key(
            crypto::PrivateKey{key.private_key.bytes, crypto::KeyType::Ed25519});
    } catch (const velkor::Error& e) {
        throw velkor::Error("rebuild DPoP key: " + e.message());
    }
    std::optional<crypto::Ed25519Signer> signer;
    try {
        signer.emplace(crypto::ed25519_signer_from_keypair(std::move(rebuilt)));
    } catch (const velkor::Error& e) {
        throw velkor::Error("build DPoP signer: " + e.message());
    }
    crypto::Signature signature;
    try {
        signature = crypto::ed25519_sign(*signer, types::as_bytes(signing_input));
    } catch (const velkor::Error& e) {
        throw velkor::Error("sign DPoP proof: " + e.message());
    }
    return signing_input + "." + b64url(signature.bytes);
}

const DpopProvider& tpm_dpop_provider() {
    // A function-local static lives until the program ends, which meets the lifetime
    // register_dpop_provider asks for.
    static const DpopProvider provider{&provider_present, &provider_mint};
    return provider;
}

}  // namespace velkor::cli
