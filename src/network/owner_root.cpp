/*
 * Keeps one wrapped root per subject on disk and derives sub-identity seeds from it. Storing
 * encrypts the root with AES-GCM under a key the TPM derives for that subject; loading finds the
 * file by the subject's hash, derives the same key again and unwraps. A seed is then HKDF output
 * over the root, with subject and scope in the info text, so a root must have been stored before a
 * sub-identity can be derived. The subject has to be spelt identically throughout, since it enters
 * the file name, the wrapping label and the info.
 */
#include "network/owner_root.hpp"
#include "types/paths.hpp"

#include <system_error>

#include "crypto/envelope.hpp"
#include "crypto/keys.hpp"
#include "crypto/primitives.hpp"
#include "keygen/secret_file.hpp"
#include "keygen/tpm_key.hpp"
#include "network/labels.hpp"
#include "types/encoding.hpp"
#include "tpm/seal.hpp"
#include "tpm/transport.hpp"
#include "types/utf8.hpp"
#include "types/file_write.hpp"

namespace velkor::network {

namespace fs = std::filesystem;

namespace {

// Being noreturn, it lets a function that returns a value end in a catch block that calls it.
[[noreturn]] void refuse(std::string text) { throw NetworkError::no_hardware_root(std::move(text)); }

std::string shown(const fs::path& p) { return types::path_display_text(p); }

// "{label}/{byte length}:{text}"
std::string length_tagged(std::string_view text) { return std::to_string(text.size()) + ":" + std::string(text); }

}  // namespace

// The label is fixed and takes no directory or subject, so the machine has one transport key for
// all senders.
OwnerTransportKey owner_transport_key() {
    if (!tpm::tpm_available())
        refuse("this machine has no usable TPM, so it has no transport key to be sent a root at");
    keygen::DerivedKey secret;
    try {
        secret = keygen::derive_tpm_key(kOwnerTransportLabel);
    } catch (const tpm::TeeError& e) {
        refuse("deriving a transport key from the TPM: " + e.message());
    }
    OwnerTransportKey key;
    key.secret = secret;
    key.public_key = crypto::x25519_public_key(std::span<const std::uint8_t, 32>(secret.bytes));
    return key;
}

types::SecretArray<32> owner_root_wrapping_key(std::string_view subject) {
    if (!tpm::tpm_available())
        refuse("this machine has no usable TPM, so it cannot hold a root for another machine. An owner provides "
               "identity out of its own chip; a machine without one has nothing to provide from");
    // The subject is tagged with its byte length: "ab" gives velkor/owner/root-wrap/v1/2:ab.
    const std::string label = std::string(kOwnerRootWrapLabel) + "/" + length_tagged(subject);
    try {
        return keygen::derive_tpm_key(label);
    } catch (const tpm::TeeError& e) {
        refuse("deriving a root-wrapping key from the TPM: " + e.message());
    }
}

// Hashing gives each subject a name of 64 hex digits plus ".root", so slashes or dots in a subject
// cannot affect where the file lies.
fs::path owner_root_path(const fs::path& roots_dir, std::string_view subject) {
    return roots_dir / (types::hex_encode(types::sha256(types::as_bytes(subject))) + ".root");
}

void store_owner_root(const fs::path& roots_dir, std::string_view subject, std::span<const std::uint8_t, 32> root) {
    // Derived before the disk is touched, so a machine without a TPM refuses without creating the
    // directory.
    types::SecretArray<32> key = owner_root_wrapping_key(subject);
    const types::Bytes wrapped = crypto::aes_gcm_encrypt(std::span<const std::uint8_t, 32>(key.bytes), root);
    std::error_code ec;
    types::create_private_directories(roots_dir, ec);
    if (ec) refuse("cannot create " + shown(roots_dir) + ": " + ec.message());
    const fs::path path = owner_root_path(roots_dir, subject);
    // An existing root for the same subject is replaced, and the sub-identities derived from the
    // old one can then no longer be derived from this file.
    if (std::string err = keygen::write_file_replacing(path, wrapped, 0600); !err.empty())
        refuse("cannot write " + shown(path) + ": " + err);
}

types::SecretArray<32> load_owner_root(const fs::path& roots_dir, std::string_view subject) {
    const fs::path path = owner_root_path(roots_dir, subject);
    std::string error;
    auto content = keygen::read_whole_file(path, error);
    // The file is read before the TPM is asked, so a missing root is reported as such even on a
    // machine that has no TPM.
    if (!content)
        refuse("this machine holds no root for " + std::string(subject) + " (" + shown(path) + "): " + error);
    types::SecretArray<32> key = owner_root_wrapping_key(subject);
    types::SecureBytes plain;
    try {
        // GCM authenticates as well as decrypts: a file that was altered, or wrapped under another
        // subject's key, fails here instead of yielding wrong bytes.
        plain = crypto::aes_gcm_decrypt(std::span<const std::uint8_t, 32>(key.bytes), *content);
    } catch (const velkor::Error& e) {
        refuse(std::string("unwrapping a root: ") + e.what());
    }
    // Must come before the copy below, which writes into a fixed array of 32 bytes.
    if (plain.size() != 32) refuse("a root is 32 bytes; this one unwrapped to " + std::to_string(plain.size()));
    types::SecretArray<32> root;
    std::copy(plain.begin(), plain.end(), root.bytes.begin());
    return root;
}

types::SecretArray<32> sub_identity_seed(const fs::path& roots_dir, std::string_view subject, std::string_view scope) {
    // Trimming serves this test alone. The subject is used untrimmed afterwards, so " a" and "a"
    // name different roots.
    if (types::trim(subject).empty()) refuse("a sub-identity must name the machine it is for");
    types::SecretArray<32> root = load_owner_root(roots_dir, subject);
    // The length tags keep the border between subject and scope. Plainly joined, "a/b" with "c"
    // and "a" with "b/c" would both read a/b/c; tagged, they are 3:a/b/1:c and 1:a/3:b/c.
    const std::string info =
        std::string(kSubIdentityLabel) + "/" + length_tagged(subject) + "/" + length_tagged(scope);
    types::SecureBytes okm =
        crypto::hkdf_sha256(root, types::as_bytes(kSubIdentityLabel), types::as_bytes(info), 32);
    types::SecretArray<32> seed;
    std::copy(okm.begin(), okm.end(), seed.bytes.begin());
    return seed;
}

// Derives the seed afresh from the stored root and returns just the public half, so a refusal
// while loading the root surfaces here too.
std::array<std::uint8_t, 32> sub_identity_keypair(const fs::path& roots_dir, std::string_view subject,
                                                  std::string_view scope) {
    types::SecretArray<32> seed = sub_identity_seed(roots_dir, subject, scope);
    crypto::KeyPair pair = crypto::keypair_from_private_key(
        crypto::PrivateKey{types::SecureBytes(seed.bytes.begin(), seed.bytes.end()), crypto::KeyType::Ed25519});
    std::array<std::uint8_t, 32> out{};
    std::copy(pair.public_key.bytes.begin(), pair.public_key.bytes.end(), out.begin());
    return out;
}

}  // namespace velkor::network
