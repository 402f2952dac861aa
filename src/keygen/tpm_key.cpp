#include "keygen/tpm_key.hpp"

#include <mutex>
#include <optional>

#include "crypto/primitives.hpp"
#include "tpm/commands.hpp"
#include "tpm/transport.hpp"

namespace velkor::keygen {

namespace {

using types::SecureBytes;
using tpm::TeeError;

struct RootCache {
    std::mutex mu;
    bool poisoned = false;  // guarded by mu; once set it stays
    std::optional<SecureBytes> root;
};

RootCache& cache() {
    static RootCache c;
    return c;
}

// The identity root: TPM2_CreatePrimary and TPM2_Sign over the digest of the
// fixed text, in a context of its own that is closed on every path.
SecureBytes compute_root() {
    tpm::TpmContext ctx = tpm::open_tpm_context();
    std::uint32_t handle = tpm::tpm_create_primary(ctx);
    const types::Bytes32 digest = types::sha256(types::as_bytes(kIdentityRootText));
    types::Bytes signature;
    try {
        signature = tpm::tpm_sign(ctx, handle, digest);
    } catch (...) {
        tpm::close_tpm_context(std::move(ctx));
        throw;
    }
    tpm::close_tpm_context(std::move(ctx));
    SecureBytes root(signature.begin(), signature.end());
    types::secure_zero(signature.data(), signature.capacity());
    if (root.size() < 32) throw TeeError::key_generation("the chip returned too little material to derive from");
    return root;
}

// Runs `f` under the lock. A TeeError is an ordinary failure and leaves the
// lock as it was; anything else ends the operation abnormally and poisons it.
template <class F>
void locked(F&& f) {
    RootCache& c = cache();
    std::lock_guard lock(c.mu);
    if (c.poisoned) throw TeeError::key_generation("the identity root lock is poisoned");
    try {
        f(c);
    } catch (const TeeError&) {
        throw;
    } catch (...) {
        c.poisoned = true;
        throw;
    }
}

}  // namespace

DerivedKey derive_from_root(types::ByteView root, types::ByteView label) {
    types::Bytes32 prk = crypto::hmac_sha256(types::as_bytes(kDerivationSalt), root);
    types::ScopedZero prk_wipe(prk);
    SecureBytes info(label.begin(), label.end());
    info.push_back(0x01);
    types::Bytes32 okm = crypto::hmac_sha256(prk, info);
    types::ScopedZero okm_wipe(okm);
    return DerivedKey(okm);
}

DerivedKey derive_tpm_key(types::ByteView label) {
    SecureBytes root;
    locked([&](RootCache& c) {
        if (c.root) {
            root = *c.root;
            return;
        }
        root = compute_root();
        c.root = root;
    });
    return derive_from_root(root, label);
}

namespace detail {
void run_under_root_lock(const std::function<void()>& f) {
    locked([&](RootCache&) { f(); });
}
}  // namespace detail

}  // namespace velkor::keygen
