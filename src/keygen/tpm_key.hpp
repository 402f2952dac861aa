#pragma once
// Labelled 32-byte keys derived from the machine's TPM identity root.
//
// The identity root is the TPM's RSASSA signature, under its fixed primary
// signing key, of the SHA-256 digest of a fixed text. Both the key and the
// signature are deterministic, so the same TPM gives the same root in every
// process and after any wipe of the data directory. The root is computed at
// most once per process and kept in memory behind a lock; it is never
// written anywhere. Each purpose label then gives its own key by HKDF-SHA256.
#include <functional>
#include <string_view>

#include "types/bytes.hpp"
#include "tpm/error.hpp"

namespace velkor::keygen {

// Shared with every program that derives the same keys from the same TPM.
inline constexpr std::string_view kIdentityRootText = "velkor tpm identity root v01";
inline constexpr std::string_view kDerivationSalt = "velkor-tpm-key-derive/1";
static_assert(kIdentityRootText.size() == 28);
static_assert(kDerivationSalt.size() == 23);

using DerivedKey = types::SecretArray<32>;

// The 32-byte key for `label` (any bytes, empty allowed), or a TeeError
// KeyGeneration. The first successful call of the process talks to the TPM
// (one TPM2_CreatePrimary, one TPM2_Sign); later calls reuse the root.
DerivedKey derive_tpm_key(types::ByteView label);
inline DerivedKey derive_tpm_key(std::string_view label) { return derive_tpm_key(types::as_bytes(label)); }

// The HKDF-SHA256 step alone: extract with the derivation salt, expand the
// label to one 32-byte block.
DerivedKey derive_from_root(types::ByteView root, types::ByteView label);

namespace detail {
// Runs `f` while holding the root lock, as a derivation's TPM exchange does;
// an exception other than a TeeError leaving `f` poisons the lock for the
// rest of the process. For tests of that rule.
void run_under_root_lock(const std::function<void()>& f);
}  // namespace detail

}  // namespace velkor::keygen
