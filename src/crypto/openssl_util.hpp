#pragma once
// Owning pointers for the OpenSSL objects the cryptography code makes, and
// the non-null pointer OpenSSL wants even for an empty input. Internal to
// this library.
#include <openssl/evp.h>

#include <memory>

#include "types/bytes.hpp"

namespace velkor::crypto::detail {

struct OpenSslFree {
    void operator()(EVP_PKEY* p) const noexcept { EVP_PKEY_free(p); }
    void operator()(EVP_PKEY_CTX* p) const noexcept { EVP_PKEY_CTX_free(p); }
    void operator()(EVP_MD_CTX* p) const noexcept { EVP_MD_CTX_free(p); }
    void operator()(EVP_CIPHER_CTX* p) const noexcept { EVP_CIPHER_CTX_free(p); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, OpenSslFree>;
using PkeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, OpenSslFree>;
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, OpenSslFree>;
using CipherCtxPtr = std::unique_ptr<EVP_CIPHER_CTX, OpenSslFree>;

// Some OpenSSL calls refuse a null pointer even with a length of zero.
inline const std::uint8_t* nonnull_data(types::ByteView b) noexcept {
    static const std::uint8_t kEmpty = 0;
    return b.empty() ? &kEmpty : b.data();
}

}  // namespace velkor::crypto::detail
