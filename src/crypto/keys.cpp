/*
 * Creates, imports and uses Ed25519 keys through OpenSSL and secp256k1 keys through libsecp256k1.
 * A private key is moved in, its public half is derived, and the resulting pair can be turned into
 * an Ed25519 signer that owns an OpenSSL key. Verification has two stages: a public key is first
 * checked and parsed into a verifying key, then the signature is checked against it. Bad types,
 * lengths and encodings get their own error kinds, distinct from a well-formed signature that does
 * not match.
 */
#include "crypto/keys.hpp"

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <secp256k1.h>

#include <cstring>

#include "crypto/openssl_util.hpp"
#include "crypto/scalar_range.hpp"

namespace velkor::crypto {

namespace {

using K = CryptoError::Kind;

// Created on first use and kept for the life of the process. Initialisation of a function-local
// static is thread-safe, and later calls share the one context.
const secp256k1_context* secp_ctx() {
    static secp256k1_context* ctx = secp256k1_context_create(SECP256K1_CONTEXT_NONE);
    return ctx;
}

// The secp256k1 group order n, big-endian.
constexpr std::uint8_t kSecpOrder[32] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                         0xFF, 0xFF, 0xFF, 0xFF, 0xFE, 0xBA, 0xAE, 0xDC, 0xE6, 0xAF, 0x48,
                                         0xA0, 0x3B, 0xBF, 0xD2, 0x5E, 0x8C, 0xD0, 0x36, 0x41, 0x41};

using detail::MdCtxPtr;
using detail::nonnull_data;
using detail::PkeyPtr;

// Yields an empty pointer when OpenSSL refuses the seed, so callers test the result before using
// it.
PkeyPtr ed25519_private_pkey(ByteView seed) {
    return PkeyPtr(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size()));
}

Bytes ed25519_public_from_pkey(EVP_PKEY* pkey) {
    Bytes pub(32);
    std::size_t len = pub.size();
    // len goes in as the buffer's capacity and comes back as the number of bytes written, which
    // must be exactly 32.
    if (EVP_PKEY_get_raw_public_key(pkey, pub.data(), &len) != 1 || len != 32) {
        throw CryptoError(K::InvalidSecretKey, "signature error");
    }
    return pub;
}

// Frees the context on each return path of ed25519_point_decodes, which has several; Bn does the
// same for a number.
struct BnCtx {
    BN_CTX* ctx = BN_CTX_new();
    ~BnCtx() { BN_CTX_free(ctx); }
};
struct Bn {
    BIGNUM* v = BN_new();
    ~Bn() { BN_free(v); }
};

// Whether 32 bytes decode to a point of edwards25519: y is read modulo p
// (the sign bit aside) and x^2 = (y^2 - 1) / (d y^2 + 1) must have a root.
bool ed25519_point_decodes(const std::uint8_t* enc) {
    std::uint8_t be[32];
    // The encoding is little-endian but BN_bin2bn reads big-endian, so the bytes are reversed. The
    // sign bit of x, the top bit of enc[31], thereby lands in be[0], where the mask removes it.
    for (int i = 0; i < 32; ++i) be[i] = enc[31 - i];
    be[0] &= 0x7f;
    BnCtx c;
    Bn p, d, y, y2, u, v, w, e, one, num, den;
    // p = 2^255 - 19; d = -121665 / 121666 mod p
    BN_set_bit(p.v, 255);
    BN_sub_word(p.v, 19);
    BN_set_word(one.v, 1);
    BN_set_word(num.v, 121665);
    BN_set_word(den.v, 121666);
    BN_mod_sub(num.v, p.v, num.v, p.v, c.ctx);  // -121665 mod p
    BN_mod_inverse(den.v, den.v, p.v, c.ctx);
    BN_mod_mul(d.v, num.v, den.v, p.v, c.ctx);

    BN_bin2bn(be, 32, y.v);
    // Values from p up to 2^255 - 1 are accepted and reduced: an encoded y of p + 1 is treated as
    // 1.
    BN_nnmod(y.v, y.v, p.v, c.ctx);
    BN_mod_sqr(y2.v, y.v, p.v, c.ctx);
    // From here u = y^2 - 1 and v = d y^2 + 1, the numerator and denominator of x^2.
    BN_mod_sub(u.v, y2.v, one.v, p.v, c.ctx);
    BN_mod_mul(v.v, d.v, y2.v, p.v, c.ctx);
    BN_mod_add(v.v, v.v, one.v, p.v, c.ctx);
    // Happens for y = 1 and y = -1. It has to be settled before the power test, because 0 raised
    // to the exponent gives 0, not 1, and the point would be refused.
    if (BN_is_zero(u.v)) return true;  // x = 0
    if (BN_mod_inverse(w.v, v.v, p.v, c.ctx) == nullptr) return false;
    BN_mod_mul(w.v, u.v, w.v, p.v, c.ctx);
    // Euler's criterion: w^((p-1)/2) == 1 for a square.
    BN_sub(e.v, p.v, one.v);
    // p is odd, so p - 1 is even and the shift halves it exactly, to 2^254 - 10.
    BN_rshift1(e.v, e.v);
    BN_mod_exp(w.v, w.v, e.v, p.v, c.ctx);
    return BN_is_one(w.v);
}

}  // namespace

Ed25519Signer::Ed25519Signer(Ed25519Signer&& other) noexcept
    : keypair_(std::move(other.keypair_)), pkey_(std::exchange(other.pkey_, nullptr)) {}

// The key held so far is freed before the other one is taken. The self-assignment test keeps a
// signer from freeing the key it is about to keep.
Ed25519Signer& Ed25519Signer::operator=(Ed25519Signer&& other) noexcept {
    if (this != &other) {
        EVP_PKEY_free(static_cast<EVP_PKEY*>(pkey_));
        keypair_ = std::move(other.keypair_);
        // Nulling the source leaves a single owner, so the key is freed once; EVP_PKEY_free
        // accepts the null left behind.
        pkey_ = std::exchange(other.pkey_, nullptr);
    }
    return *this;
}

Ed25519Signer::~Ed25519Signer() { EVP_PKEY_free(static_cast<EVP_PKEY*>(pkey_)); }

KeyPair generate_keypair(KeyType type) {
    PrivateKey key;
    key.key_type = type;
    key.bytes.resize(32);
    // A secp256k1 scalar outside the accepted range is drawn again, not reduced, which keeps the
    // accepted values uniform. For Ed25519 the loop runs once, since any 32 bytes are a valid
    // seed.
    do {
        fill_random(key.bytes.data(), key.bytes.size());
    } while (type == KeyType::Secp256k1 && !scalar_in_range(key.bytes.data(), kSecpOrder));
    return keypair_from_private_key(std::move(key));
}

KeyPair keypair_from_private_key(PrivateKey&& key_in) {
    // Take the key over so that every exit path releases (and so zeroes) it.
    PrivateKey key = std::move(key_in);
    // A moved-from container is not guaranteed to be empty, so the caller's copy is emptied
    // explicitly.
    key_in.bytes.clear();
    key_in.bytes.shrink_to_fit();
    KeyPair pair;
    pair.key_type = key.key_type;
    pair.public_key.key_type = key.key_type;
    if (key.key_type == KeyType::Ed25519) {
        if (key.bytes.size() != 32) {
            throw CryptoError(K::InvalidSecretKey,
                              "Invalid Ed25519 secret key length: expected 32, got " + std::to_string(key.bytes.size()));
        }
        PkeyPtr pkey = ed25519_private_pkey(key.bytes);
        if (!pkey) throw CryptoError(K::InvalidSecretKey, "signature error");
        pair.public_key.bytes = ed25519_public_from_pkey(pkey.get());
    } else {
        if (key.bytes.size() != 32) {
            throw CryptoError(K::InvalidSecretKey,
                              "Invalid Secp256k1 secret key length: expected 32, got " + std::to_string(key.bytes.size()));
        }
        if (!scalar_in_range(key.bytes.data(), kSecpOrder)) throw CryptoError(K::InvalidSecretKey, "signature error");
        secp256k1_pubkey pub;
        if (secp256k1_ec_pubkey_create(secp_ctx(), &pub, key.bytes.data()) != 1) {
            types::secure_zero(&pub, sizeof pub);
            throw CryptoError(K::InvalidSecretKey, "signature error");
        }
        // The uncompressed form is the tag 0x04 followed by x and y: 1 + 32 + 32 = 65 bytes.
        Bytes out(65);
        std::size_t len = out.size();
        secp256k1_ec_pubkey_serialize(secp_ctx(), out.data(), &len, &pub, SECP256K1_EC_UNCOMPRESSED);
        pair.public_key.bytes = std::move(out);
    }
    // Moved last, because the derivation above still reads key.bytes.
    pair.private_key = std::move(key);
    return pair;
}

Ed25519Signer ed25519_signer_from_keypair(KeyPair&& pair_in) {
    KeyPair pair = std::move(pair_in);
    pair_in.private_key.bytes.clear();
    pair_in.private_key.bytes.shrink_to_fit();
    if (pair.key_type != KeyType::Ed25519) throw CryptoError(K::InvalidKey, "Expected Ed25519 keypair");
    if (pair.private_key.bytes.size() != 32) throw CryptoError(K::InvalidSecretKey, "Invalid length");
    PkeyPtr pkey = ed25519_private_pkey(pair.private_key.bytes);
    if (!pkey) throw CryptoError(K::InvalidSecretKey, "Invalid length");
    // release() hands the OpenSSL key to the signer, whose destructor frees it. The signer's
    // constructor is noexcept, so the raw pointer cannot be lost in between.
    return Ed25519Signer(std::move(pair), pkey.release());
}

Signature ed25519_sign(const Ed25519Signer& signer, ByteView message) {
    MdCtxPtr ctx(EVP_MD_CTX_new());
    Signature sig;
    sig.key_type = KeyType::Ed25519;
    sig.bytes.resize(64);
    std::size_t len = sig.bytes.size();
    // The digest argument is null because Ed25519 does its own hashing, and the message goes
    // through the one-shot call since pure Ed25519 has no incremental form in OpenSSL.
    if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, static_cast<EVP_PKEY*>(signer.pkey_)) != 1 ||
        EVP_DigestSign(ctx.get(), sig.bytes.data(), &len, nonnull_data(message), message.size()) != 1 ||
        len != 64) {
        throw CryptoError(K::Other, "signature operation failed");
    }
    return sig;
}

Ed25519VerifyingKey ed25519_verifying_key(const PublicKey& key) {
    if (key.key_type != KeyType::Ed25519) throw CryptoError(K::InvalidKey, "Expected Ed25519 public key");
    if (key.bytes.size() != 32) throw CryptoError(K::InvalidPublicKey, "Invalid length");
    // OpenSSL takes any 32 bytes as a raw public key, so the point is tested here; an undecodable
    // key is thus reported as InvalidPublicKey and not as a failed verification.
    if (!ed25519_point_decodes(key.bytes.data())) throw CryptoError(K::InvalidPublicKey, "signature error");
    Ed25519VerifyingKey vk;
    std::memcpy(vk.bytes.data(), key.bytes.data(), 32);
    return vk;
}

void ed25519_verify(const Ed25519VerifyingKey& key, ByteView message, const Signature& signature) {
    if (signature.key_type != KeyType::Ed25519) throw CryptoError(K::InvalidSignature, "Expected Ed25519 signature");
    if (signature.bytes.size() != 64) {
        throw CryptoError(K::InvalidSignature,
                          "Invalid signature length: expected 64, got " + std::to_string(signature.bytes.size()));
    }
    // OpenSSL verifies with the cofactorless equation, refuses S >= L and
    // compares the encoding of [S]B - [k]A with R byte for byte.
    PkeyPtr pkey(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.bytes.data(), key.bytes.size()));
    MdCtxPtr ctx(EVP_MD_CTX_new());
    if (!pkey || !ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1 ||
        EVP_DigestVerify(ctx.get(), signature.bytes.data(), 64, nonnull_data(message), message.size()) != 1) {
        throw CryptoError::verification_failed();
    }
}

Secp256k1VerifyingKey secp256k1_verifying_key(const PublicKey& key) {
    if (key.key_type != KeyType::Secp256k1) throw CryptoError(K::InvalidKey, "Expected Secp256k1 public key");
    const Bytes& b = key.bytes;
    Bytes sec1;
    // Only these tags are let through. The hybrid tags 0x06 and 0x07, which libsecp256k1 would
    // parse, end in the error branch.
    if (b.size() == 33 && (b[0] == 0x02 || b[0] == 0x03)) {
        sec1 = b;
    } else if (b.size() == 65 && b[0] == 0x04) {
        sec1 = b;
    } else if (b.size() == 33 && b[0] == 0x05) {
        // Compact form: x alone, the point with even y.
        sec1 = b;
        // Tag 0x02 means even y, the point the compact form stands for, so the library can parse
        // it as an ordinary compressed key.
        sec1[0] = 0x02;
    } else {
        throw CryptoError(K::InvalidPublicKey, "signature error");
    }
    secp256k1_pubkey pub;
    if (secp256k1_ec_pubkey_parse(secp_ctx(), &pub, sec1.data(), sec1.size()) != 1) {
        throw CryptoError(K::InvalidPublicKey, "signature error");
    }
    Secp256k1VerifyingKey vk;
    static_assert(sizeof(pub.data) == 64);
    std::memcpy(vk.internal.data(), pub.data, 64);
    return vk;
}

void secp256k1_verify(const Secp256k1VerifyingKey& key, ByteView message, const Signature& signature) {
    if (signature.key_type != KeyType::Secp256k1) {
        throw CryptoError(K::InvalidSignature, "Expected Secp256k1 signature");
    }
    // The length test comes first because the range tests read r from bytes 0 to 31 and s from
    // bytes 32 to 63.
    if (signature.bytes.size() != 64 || !scalar_in_range(signature.bytes.data(), kSecpOrder) ||
        !scalar_in_range(signature.bytes.data() + 32, kSecpOrder)) {
        throw CryptoError(K::InvalidSignature, "signature error");
    }
    secp256k1_ecdsa_signature sig;
    if (secp256k1_ecdsa_signature_parse_compact(secp_ctx(), &sig, signature.bytes.data()) != 1) {
        throw CryptoError(K::InvalidSignature, "signature error");
    }
    secp256k1_pubkey pub;
    std::memcpy(pub.data, key.internal.data(), 64);
    // libsecp256k1 verifies a 32-byte digest and does not hash the message itself.
    Bytes32 digest = sha256(message);
    // libsecp256k1 refuses the high-S form of a signature.
    if (secp256k1_ecdsa_verify(secp_ctx(), &sig, digest.data(), &pub) != 1) {
        throw CryptoError::verification_failed();
    }
}

// The key is parsed before the signature is looked at, so when both are malformed the key's error
// is the one thrown.
void verify_signature(const PublicKey& key, ByteView message, const Signature& signature) {
    if (key.key_type == KeyType::Secp256k1) {
        secp256k1_verify(secp256k1_verifying_key(key), message, signature);
    } else {
        ed25519_verify(ed25519_verifying_key(key), message, signature);
    }
}

}  // namespace velkor::crypto
