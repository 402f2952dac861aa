/*
 * Computes SHA-256 through OpenSSL's EVP interface, in one call or in pieces, and turns a failed
 * status into an Error.
 */
#include "types/digest.hpp"

#include <openssl/evp.h>

#include <stdexcept>

#include "types/error.hpp"

namespace velkor::types {

namespace {
EVP_MD_CTX* as_ctx(void* p) { return static_cast<EVP_MD_CTX*>(p); }
}  // namespace

Sha256::Sha256() : ctx_(EVP_MD_CTX_new()) {
    if (ctx_ == nullptr || EVP_DigestInit_ex(as_ctx(ctx_), EVP_sha256(), nullptr) != 1) {
        // A constructor that throws never gets its destructor run, so the context is freed here;
        // EVP_MD_CTX_free accepts the null left by a failed allocation.
        EVP_MD_CTX_free(as_ctx(ctx_));
        throw Error("SHA-256 is not available");
    }
}

Sha256::~Sha256() { EVP_MD_CTX_free(as_ctx(ctx_)); }

Sha256& Sha256::update(ByteView data) {
    if (!data.empty() && EVP_DigestUpdate(as_ctx(ctx_), data.data(), data.size()) != 1) {
        throw Error("SHA-256 update failed");
    }
    return *this;
}

// Call this once, last: it finalises the context and nothing here initialises it again, so neither
// update nor a second finish may follow.
Bytes32 Sha256::finish() {
    Bytes32 out{};
    unsigned int len = 0;
    if (EVP_DigestFinal_ex(as_ctx(ctx_), out.data(), &len) != 1 || len != out.size()) {
        throw Error("SHA-256 finalisation failed");
    }
    return out;
}

Bytes32 sha256(ByteView data) {
    Bytes32 out{};
    unsigned int len = 0;
    if (EVP_Digest(data.data(), data.size(), out.data(), &len, EVP_sha256(), nullptr) != 1) {
        throw Error("SHA-256 failed");
    }
    return out;
}

}  // namespace velkor::types
