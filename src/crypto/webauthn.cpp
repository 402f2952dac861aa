/*
 * Verifies a passkey approval offline. The client data JSON is parsed and its type, challenge and
 * origin are compared with the expected values, then the authenticator data is checked, and last
 * the P-256 signature over both. Parsing serves only the comparisons: the digest is taken over the
 * bytes as received, so they must not be re-serialized. Signature and key are first brought to
 * fixed forms, r ‖ s and an uncompressed point. Failed checks throw CryptoError, so a normal
 * return means acceptance.
 */
#include "crypto/webauthn.hpp"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/param_build.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <set>
#include <vector>

#include <nlohmann/json.hpp>

#include "crypto/openssl_util.hpp"
#include "crypto/scalar_range.hpp"

namespace velkor::crypto {

namespace {

using K = CryptoError::Kind;

CryptoError invalid(std::string text) { return CryptoError(K::InvalidSignature, std::move(text)); }

// The P-256 group order n, big-endian.
constexpr std::uint8_t kP256Order[32] = {0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF,
                                         0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xBC, 0xE6, 0xFA, 0xAD, 0xA7, 0x17,
                                         0x9E, 0x84, 0xF3, 0xB9, 0xCA, 0xC2, 0xFC, 0x63, 0x25, 0x51};
// The P-256 field prime p, big-endian.
constexpr std::uint8_t kP256Prime[32] = {0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00,
                                         0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF,
                                         0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};


// Bits of the flags byte, which sits at offset 32 of the authenticator data, right after the RP ID
// hash.
constexpr std::uint8_t kFlagUserPresent = 0x01;
constexpr std::uint8_t kFlagUserVerified = 0x04;

// Thrown inside the JSON reader's callback when a member repeats.
struct DuplicateMember {
    // The repeated name, carried out of the parser for the error message.
    std::string key;
};

std::string strip_json_exception_prefix(std::string what) {
    // "[json.exception.parse_error.101] parse error at ..." -> "parse error at ..."
    if (!what.empty() && what.front() == '[') {
        auto close = what.find("] ");
        if (close != std::string::npos) what.erase(0, close + 2);
    }
    return what;
}

}  // namespace

// Reads the three checked members and ignores unknown ones. The JSON library would silently keep
// one of two members with the same name, so the callback turns a repeat into an error.
ClientDataJson parse_client_data_json(ByteView text) {
    using json = nlohmann::json;
    // Used as a stack, so a name may recur in different objects: {"a":{"x":1},"b":{"x":2}} passes,
    // while {"x":1,"x":2} is refused.
    std::vector<std::set<std::string>> keys;  // one set per open object
    json doc;
    try {
        auto callback = [&](int /*depth*/, json::parse_event_t event, json& parsed) {
            if (event == json::parse_event_t::object_start) {
                keys.emplace_back();
            } else if (event == json::parse_event_t::object_end) {
                keys.pop_back();
            } else if (event == json::parse_event_t::key) {
                std::string k = parsed.get<std::string>();
                if (!keys.empty() && !keys.back().insert(k).second) throw DuplicateMember{k};
            }
            // Returning true keeps the value in the document; false would drop it.
            return true;
        };
        doc = json::parse(text.begin(), text.end(), callback);
    } catch (const DuplicateMember& d) {
        throw invalid("clientDataJSON parse: duplicate field `" + d.key + "`");
    } catch (const json::exception& e) {
        throw invalid("clientDataJSON parse: " + strip_json_exception_prefix(e.what()));
    }
    // Valid JSON may also be an array, a number or null, none of which has members to look up.
    if (!doc.is_object()) {
        throw invalid("clientDataJSON parse: invalid type: " + std::string(doc.type_name()) +
                      ", expected struct ClientDataJson");
    }
    ClientDataJson out;
    auto member = [&](const char* name, std::string& dest) {
        auto it = doc.find(name);
        if (it == doc.end()) throw invalid(std::string("clientDataJSON parse: missing field `") + name + "`");
        // No conversion is attempted: a null or a number is an error, not an empty or formatted
        // string.
        if (!it->is_string()) {
            throw invalid(std::string("clientDataJSON parse: invalid type: ") + it->type_name() +
                          ", expected a string for field `" + name + "`");
        }
        dest = it->get<std::string>();
    };
    member("type", out.type);
    member("challenge", out.challenge);
    member("origin", out.origin);
    return out;
}

std::string origin_host(std::string_view origin) {
    std::string_view rest = origin;
    if (auto p = rest.find("://"); p != std::string_view::npos) rest = rest.substr(p + 3);
    // When the separator is absent, find returns npos and substr keeps the whole rest.
    rest = rest.substr(0, rest.find('/'));
    rest = rest.substr(0, rest.find(':'));
    return std::string(rest);
}

// DER integers are signed, so a 32-byte value with its top bit set arrives as 33 bytes with a
// leading zero, and small values arrive shorter. The zero is dropped and short values are
// right-aligned: 31 bytes land at offset 1. Empty input becomes zero, which the range test before
// verification refuses.
std::array<std::uint8_t, 32> p256_integer_to_32(ByteView integer) {
    ByteView v = integer;
    if (v.size() == 33 && v[0] == 0x00) v = v.subspan(1);
    if (v.size() > 32) {
        throw invalid("P-256 integer overflows 32 bytes after sign stripping: " + std::to_string(integer.size()));
    }
    std::array<std::uint8_t, 32> out{};
    std::copy(v.begin(), v.end(), out.begin() + (32 - v.size()));
    return out;
}

std::array<std::uint8_t, 64> der_signature_to_raw(ByteView sig) {
    std::array<std::uint8_t, 64> out{};
    // Length alone decides: exactly 64 bytes are taken as r ‖ s without parsing.
    if (sig.size() == 64) {
        std::copy(sig.begin(), sig.end(), out.begin());
        return out;
    }
    // The expected layout is 30 L 02 rl r 02 sl s. Eight bytes is the smallest size with one byte
    // each for r and s, and makes the fixed header reads below valid.
    if (sig.size() < 8 || sig[0] != 0x30) {
        char buf[96];
        std::snprintf(buf, sizeof buf, "DER signature: missing SEQUENCE tag (got len %zu byte0 0x%02x)", sig.size(),
                      sig.empty() ? 0u : static_cast<unsigned>(sig[0]));
        throw invalid(buf);
    }
    // One length byte is enough: two integers of at most 2 + 33 bytes make 70, below the 128 where
    // DER switches to a longer form.
    const std::size_t L = sig[1];
    // An exact match refuses both truncated input and trailing bytes.
    if (sig.size() != L + 2) throw invalid("DER signature: SEQUENCE length mismatch");
    if (sig[2] != 0x02) throw invalid("DER signature: missing r INTEGER tag");
    const std::size_t rl = sig[3];
    if (L < rl + 2) throw invalid("DER signature: r INTEGER length out of range");
    // L must cover r plus the tag and length of s before either is read, otherwise sig[4 + rl] or
    // sig[5 + rl] could lie past the end.
    if (L < rl + 4 || sig[4 + rl] != 0x02) throw invalid("DER signature: missing s INTEGER tag");
    const std::size_t sl = sig[5 + rl];
    // s must end exactly where the sequence ends: with rl = 32 and sl = 33, L is 69 and the whole
    // signature 71 bytes.
    if (rl + sl + 4 != L) throw invalid("DER signature: s INTEGER length out of range");
    auto r = p256_integer_to_32(sig.subspan(4, rl));
    auto s = p256_integer_to_32(sig.subspan(6 + rl, sl));
    std::copy(r.begin(), r.end(), out.begin());
    std::copy(s.begin(), s.end(), out.begin() + 32);
    return out;
}

// Only the client data is hashed twice; authenticators sign the raw authenticator data followed by
// the 32-byte client data hash. The result is already the message hash that ECDSA works on, so it
// must not be hashed again.
Bytes32 assertion_digest(ByteView authenticator_data, ByteView client_data_json) {
    Bytes32 cd_hash = sha256(client_data_json);
    return Sha256().update(authenticator_data).update(cd_hash).finish();
}

std::array<std::uint8_t, 65> p256_verifying_key_from_raw(ByteView key) {
    if (key.size() != 64) {
        throw CryptoError(K::InvalidPublicKey, "P-256 raw public key must be 64 bytes, got " + std::to_string(key.size()));
    }
    // Big-endian coordinates of equal length compare numerically with memcmp. Each must be below
    // p, so every point has a single accepted encoding.
    if (std::memcmp(key.data(), kP256Prime, 32) >= 0 || std::memcmp(key.data() + 32, kP256Prime, 32) >= 0) {
        throw CryptoError(K::InvalidPublicKey, "signature error");
    }
    std::array<std::uint8_t, 65> sec1{};
    // 0x04 marks an uncompressed point: x and y follow in full.
    sec1[0] = 0x04;
    std::copy(key.begin(), key.end(), sec1.begin() + 1);
    std::unique_ptr<EC_GROUP, decltype(&EC_GROUP_free)> group(EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1),
                                                              EC_GROUP_free);
    // If the group could not be made, the point stays null too, so the test of point below covers
    // both failures.
    std::unique_ptr<EC_POINT, decltype(&EC_POINT_free)> point(group ? EC_POINT_new(group.get()) : nullptr,
                                                              EC_POINT_free);
    // oct2point refuses a point that is not on the curve.
    if (!point || EC_POINT_oct2point(group.get(), point.get(), sec1.data(), sec1.size(), nullptr) != 1 ||
        EC_POINT_is_on_curve(group.get(), point.get(), nullptr) != 1) {
        throw CryptoError(K::InvalidPublicKey, "signature error");
    }
    return sec1;
}

namespace {

// ECDSA P-256 verification of a 32-byte hash with r ‖ s.
void p256_verify_digest(const std::array<std::uint8_t, 65>& sec1, const Bytes32& digest,
                        const std::array<std::uint8_t, 64>& rs) {
    // ECDSA requires r and s in [1, n - 1]; zero or a value of n or more is refused before any
    // OpenSSL object is built.
    if (!scalar_in_range(rs.data(), kP256Order) || !scalar_in_range(rs.data() + 32, kP256Order)) throw invalid("signature error");

    std::unique_ptr<OSSL_PARAM_BLD, decltype(&OSSL_PARAM_BLD_free)> bld(OSSL_PARAM_BLD_new(), OSSL_PARAM_BLD_free);
    char group_name[] = "prime256v1";
    // Stays null if any builder step fails, so the single check below catches all of them.
    std::unique_ptr<OSSL_PARAM, decltype(&OSSL_PARAM_free)> params(nullptr, OSSL_PARAM_free);
    if (bld && OSSL_PARAM_BLD_push_utf8_string(bld.get(), OSSL_PKEY_PARAM_GROUP_NAME, group_name, 0) == 1 &&
        OSSL_PARAM_BLD_push_octet_string(bld.get(), OSSL_PKEY_PARAM_PUB_KEY, sec1.data(), sec1.size()) == 1) {
        params.reset(OSSL_PARAM_BLD_to_param(bld.get()));
    }
    detail::PkeyCtxPtr fctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
    EVP_PKEY* raw = nullptr;
    if (!params || !fctx || EVP_PKEY_fromdata_init(fctx.get()) != 1 ||
        EVP_PKEY_fromdata(fctx.get(), &raw, EVP_PKEY_PUBLIC_KEY, params.get()) != 1) {
        throw CryptoError(K::InvalidPublicKey, "signature error");
    }
    // From here the key is owned and is freed on every exit, including the throw after a failed
    // verification.
    detail::PkeyPtr pkey(raw);

    // DER-encode r and s for OpenSSL (minimal integers).
    auto der_int = [](const std::uint8_t* v) {
        // Skips leading zero bytes but keeps at least one, as DER wants the shortest form and
        // never an empty integer.
        std::size_t i = 0;
        while (i < 31 && v[i] == 0) ++i;
        Bytes out;
        out.push_back(0x02);
        // A set top bit would read as negative, so a zero byte goes in front: a value starting
        // with 0x80 at i = 0 gets length 33.
        bool pad = (v[i] & 0x80) != 0;
        out.push_back(static_cast<std::uint8_t>(32 - i + (pad ? 1 : 0)));
        if (pad) out.push_back(0x00);
        out.insert(out.end(), v + i, v + 32);
        return out;
    };
    Bytes r = der_int(rs.data()), s = der_int(rs.data() + 32);
    // The body is at most 70 bytes, so its length fits the short one-byte form.
    Bytes der{0x30, static_cast<std::uint8_t>(r.size() + s.size())};
    der.insert(der.end(), r.begin(), r.end());
    der.insert(der.end(), s.begin(), s.end());

    detail::PkeyCtxPtr vctx(EVP_PKEY_CTX_new(pkey.get(), nullptr));
    // EVP_PKEY_verify gives 1 for a match, 0 for a mismatch and a negative value for an error, so
    // anything but 1 must count as failure.
    if (!vctx || EVP_PKEY_verify_init(vctx.get()) != 1 ||
        EVP_PKEY_verify(vctx.get(), der.data(), der.size(), digest.data(), digest.size()) != 1) {
        throw CryptoError::verification_failed();
    }
}

}  // namespace

// Text checks come first and the signature last. The challenge is compared as text, without
// decoding, so the caller must pass it in the same encoding the client data uses.
void verify_assertion(const WebAuthnAssertion& a, ByteView public_key, std::string_view expected_challenge,
                      const RelyingParty& rp, Ceremony ceremony) {
    // 1-3: the client data.
    ClientDataJson cd = parse_client_data_json(a.client_data_json);
    const std::string expected_type = ceremony == Ceremony::Assertion ? "webauthn.get" : "webauthn.create";
    if (cd.type != expected_type) {
        throw invalid("clientDataJSON type mismatch: expected " + expected_type + ", got " + cd.type);
    }
    if (cd.challenge != expected_challenge) throw invalid("clientDataJSON challenge mismatch");

    // 4: the fixed head of the authenticator data.
    const Bytes& ad = a.authenticator_data;
    // 32 bytes of RP ID hash, one flags byte and a 4-byte counter. The reads of the hash and of
    // ad[32] below rely on this check.
    if (ad.size() < 37) throw invalid("authenticatorData too short: " + std::to_string(ad.size()) + " bytes");

    // 5: the relying party.
    if (const auto* o = std::get_if<RelyingParty::Origin>(&rp.value)) {
        // The whole text must match, so scheme and port count as well as the host.
        if (cd.origin != o->origin) {
            throw invalid("clientDataJSON origin mismatch: expected " + o->origin + ", got " + cd.origin);
        }
    } else {
        const std::string& rp_id = std::get<RelyingParty::RpId>(rp.value).rp_id;
        const std::string host = origin_host(cd.origin);
        if (host.empty()) throw invalid("clientDataJSON origin has no host");
        const bool local = host == "localhost" || host == "127.0.0.1";
        // rfind from position 0 can only match at the start, which makes this a prefix test.
        if (!local && cd.origin.rfind("https://", 0) != 0) {
            throw invalid("clientDataJSON origin must be https (except localhost)");
        }
        // A subdomain must end in a dot plus the RP ID: for shop.test, login.shop.test passes and
        // myshop.test does not. The size test comes first so that the subtractions cannot wrap,
        // and it requires at least one character before the dot.
        const bool matches = host == rp_id || (host.size() > rp_id.size() + 1 &&
                                               host.compare(host.size() - rp_id.size(), rp_id.size(), rp_id) == 0 &&
                                               host[host.size() - rp_id.size() - 1] == '.');
        if (!matches) {
            throw invalid("clientDataJSON origin " + cd.origin + " is not " + rp_id + " or a subdomain of it");
        }
        // The hash covers the RP ID and not the origin's host, so approvals given on a subdomain
        // match the same value.
        Bytes32 rp_hash = sha256(types::as_bytes(rp_id));
        if (std::memcmp(ad.data(), rp_hash.data(), 32) != 0) {
            throw invalid("authenticatorData rpIdHash does not match the configured RP ID");
        }
    }

    // 6: user presence.
    if ((ad[32] & kFlagUserPresent) == 0) throw invalid("authenticatorData User Present (UP) flag not set");

    // 7-10: the signature over authenticatorData ‖ SHA-256(clientDataJSON).
    Bytes32 digest = assertion_digest(ad, a.client_data_json);
    // Malformed encodings throw here, before the verification itself starts.
    auto rs = der_signature_to_raw(a.signature);
    auto sec1 = p256_verifying_key_from_raw(public_key);
    p256_verify_digest(sec1, digest, rs);
}

void verify_assertion_with_uv(const WebAuthnAssertion& a, ByteView public_key, std::string_view expected_challenge,
                              const RelyingParty& rp, Ceremony ceremony) {
    // This must come first: it guarantees at least 37 bytes, so index 32 below exists, and it
    // proves the flags byte is covered by the signature.
    verify_assertion(a, public_key, expected_challenge, rp, ceremony);
    // Flags 0x05 pass, while 0x01, presence without verification, satisfies verify_assertion but
    // is refused here.
    if ((a.authenticator_data[32] & kFlagUserVerified) == 0) {
        throw invalid(
            "authenticatorData User Verification (UV) flag not set \xe2\x80\x94 biometric or PIN required for this "
            "operation");
    }
}

}  // namespace velkor::crypto
