/*
 * Wraps OpenSSL for HMAC, HKDF and random bytes, turning its failure codes into CryptoError. The
 * three public HKDF functions share one helper, whose mode decides which inputs are passed on and
 * how long the output is. random_bytes allocates a buffer and leaves the filling to fill_random.
 */
#include "crypto/primitives.hpp"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include <memory>

#include "crypto/error.hpp"
#include "crypto/openssl_util.hpp"

namespace velkor::crypto {

Bytes32 hmac_sha256(ByteView key, ByteView data) {
    Bytes32 out{};
    unsigned int len = 0;
    // SHA-256 output is always 32 bytes, the size of out, so len is not consulted.
    if (HMAC(EVP_sha256(), detail::nonnull_data(key), static_cast<int>(key.size()), data.data(), data.size(),
             out.data(), &len) == nullptr) {
        throw CryptoError(CryptoError::Kind::HashError, "HMAC-SHA256 failed");
    }
    return out;
}

namespace {

// The parameter array only points at mode, digest and the views, so they must all stay alive until
// the derivation returns. A length above 255 * 32 = 8160 bytes exceeds the HKDF limit and ends in
// the throw.
SecureBytes hkdf(int mode, ByteView key, ByteView salt, ByteView info, std::size_t length) {
    std::unique_ptr<EVP_KDF, decltype(&EVP_KDF_free)> kdf(EVP_KDF_fetch(nullptr, "HKDF", nullptr), EVP_KDF_free);
    if (!kdf) throw CryptoError(CryptoError::Kind::HashError, "HKDF is not available");
    std::unique_ptr<EVP_KDF_CTX, decltype(&EVP_KDF_CTX_free)> ctx(EVP_KDF_CTX_new(kdf.get()), EVP_KDF_CTX_free);
    if (!ctx) throw CryptoError(CryptoError::Kind::HashError, "HKDF is not available");
    // OSSL_PARAM takes mutable pointers even for inputs; the derivation only reads them.
    auto ptr = [](ByteView b) { return const_cast<std::uint8_t*>(detail::nonnull_data(b)); };
    char digest[] = "SHA256";
    // Extract-and-expand fills all six slots: mode, digest, key, salt, info and the end marker.
    OSSL_PARAM params[6];
    std::size_t n = 0;
    params[n++] = OSSL_PARAM_construct_int(OSSL_KDF_PARAM_MODE, &mode);
    params[n++] = OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0);
    params[n++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, ptr(key), key.size());
    if (mode != EVP_KDF_HKDF_MODE_EXPAND_ONLY) {
        params[n++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, ptr(salt), salt.size());
    }
    if (mode != EVP_KDF_HKDF_MODE_EXTRACT_ONLY) {
        params[n++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, ptr(info), info.size());
    }
    params[n] = OSSL_PARAM_construct_end();
    // Extract yields one SHA-256 block whatever length says.
    SecureBytes out(mode == EVP_KDF_HKDF_MODE_EXTRACT_ONLY ? 32 : length);
    if (EVP_KDF_derive(ctx.get(), out.data(), out.size(), params) != 1) {
        throw CryptoError(CryptoError::Kind::HashError, "HKDF-SHA256 derivation failed");
    }
    return out;
}

}  // namespace

SecureBytes hkdf_sha256(ByteView ikm, ByteView salt, ByteView info, std::size_t length) {
    return hkdf(EVP_KDF_HKDF_MODE_EXTRACT_AND_EXPAND, ikm, salt, info, length);
}

// Salt comes first here, but second in hkdf_sha256 and in the helper.
SecureBytes hkdf_sha256_extract(ByteView salt, ByteView ikm) {
    return hkdf(EVP_KDF_HKDF_MODE_EXTRACT_ONLY, ikm, salt, {}, 32);
}

// The pseudorandom key takes the key slot, and no salt is passed because extraction has already
// used it.
SecureBytes hkdf_sha256_expand(ByteView prk, ByteView info, std::size_t length) {
    return hkdf(EVP_KDF_HKDF_MODE_EXPAND_ONLY, prk, {}, info, length);
}

void fill_random(std::uint8_t* out, std::size_t size) {
    // An empty vector may hand over a null pointer, so nothing is requested for size zero.
    if (size == 0) return;
    if (RAND_bytes(out, static_cast<int>(size)) != 1) {
        throw CryptoError(CryptoError::Kind::Other, "the operating system's random source failed");
    }
}

Bytes random_bytes(std::size_t size) {
    Bytes out(size);
    fill_random(out.data(), size);
    return out;
}

}  // namespace velkor::crypto
