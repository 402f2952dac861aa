/*
 * Stores and loads secrets under a base path, choosing between a TPM-sealed directory, an
 * encrypted file and a plain file. Writing tries the tiers from strongest to weakest and removes a
 * plain copy once a stronger form is in place; reading probes for them in the same order, so the
 * strongest form present wins. The encrypted tier chains three steps: a TPM-derived password, an
 * Argon2id key made from it and a salt, and AES-GCM under that key. The process-wide autonomous
 * flag must be set before the first write, because it turns each fallback to an unsealed tier into
 * an error.
 */
#include "keygen/storage.hpp"
#include "types/paths.hpp"

#include <argon2.h>
#include <spdlog/spdlog.h>
#include <sys/stat.h>

#include <system_error>

#include "crypto/envelope.hpp"
#include "crypto/error.hpp"
#include "keygen/labels.hpp"
#include "keygen/secret_file.hpp"
#include "keygen/tpm_key.hpp"
#include "types/encoding.hpp"
#include "types/log.hpp"
#include "tpm/seal.hpp"
#include "tpm/transport.hpp"
#include "types/file_write.hpp"

namespace velkor::keygen {

namespace fs = std::filesystem;
using types::SecureBytes;

namespace {

// Starts false, so unsealed tiers are permitted until the setter is called with true.
std::atomic<bool> g_operator_autonomous{false};

// Also the offset at which the encrypted part of an .enc file begins, so changing it makes
// existing files undecryptable.
constexpr std::size_t kSaltBytes = 32;

std::shared_ptr<spdlog::logger> logger() { return velkor::log::get("velkor::keygen"); }

// stat follows symbolic links, so a dangling link counts as absent, as does any other stat
// failure.
bool path_exists(const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0;
}

// Appends to the file name with += because /= would add a path component: "keys/a" with ".enc"
// gives "keys/a.enc", not "keys/a/.enc".
fs::path with_suffix(const fs::path& base, const char* suffix) {
    fs::path p = base;
    p += suffix;
    return p;
}

std::string shown(const fs::path& p) { return types::path_display_text(p); }

}  // namespace

KeygenError KeygenError::keys_already_exist(std::string paths) {
    KeygenError e(Kind::KeysAlreadyExist,
                  "validator key file(s) already exist: " + paths + " — refusing to overwrite without --force");
    // Moved only after the message above has been built from the same string.
    e.text_ = std::move(paths);
    return e;
}

KeygenError KeygenError::key_missing(std::string kind, std::string path) {
    KeygenError e(Kind::KeyMissing, "Validator " + kind + " not found at " + path + ": " + kKeyMissingHint);
    e.key_kind_ = std::move(kind);
    e.path_ = std::move(path);
    e.hint_ = kKeyMissingHint;
    return e;
}

KeygenError KeygenError::other(std::string message) {
    // The message is copied here, not moved, because the next line still needs it for text_.
    KeygenError e(Kind::Other, message);
    e.text_ = std::move(message);
    return e;
}

std::string KeygenError::debug_string() const {
    // Escapes only quotes and backslashes; control characters such as newlines pass through
    // unchanged.
    auto quoted = [](const std::string& s) {
        std::string out = "\"";
        for (char c : s) {
            if (c == '"' || c == '\\') out += '\\';
            out += c;
        }
        return out + "\"";
    };
    switch (kind_) {
        case Kind::KeysAlreadyExist: return "KeysAlreadyExist(" + quoted(text_) + ")";
        case Kind::KeyMissing:
            return "KeyMissing { kind: " + quoted(key_kind_) + ", path: " + quoted(path_) + ", hint: " + quoted(hint_) +
                   " }";
        case Kind::Other: return "Other(" + quoted(text_) + ")";
    }
    return {};
}

void set_operator_autonomous(bool value) noexcept { g_operator_autonomous.store(value); }
bool operator_autonomous() noexcept { return g_operator_autonomous.load(); }

// Derives the password afresh on each call and writes nothing to disk, so the same TPM and label
// must give the same bytes for older .enc files to open.
SecretText wallet_keystore_password() {
    if (!tpm::tpm_available())
        throw velkor::Error(
            "no TPM to derive the wallet-keystore password from. A keystore that guards signing keys must be rooted "
            "in hardware, so this node keeps an ephemeral wallet rather than falling back to a password on disk");
    DerivedKey seed;
    try {
        seed = derive_tpm_key(kWalletKeystoreLabel);
    } catch (const tpm::TeeError& e) {
        // Rethrown as velkor::Error, the type operator_unlock_secret turns into "no secret".
        throw velkor::Error("TPM derivation failed: " + e.message());
    }
    static constexpr char kHex[] = "0123456789abcdef";
    SecretText out;
    out.reserve(64);
    // High nibble first: the byte 0xA7 becomes "a7", and 32 bytes fill the 64 reserved characters.
    for (std::uint8_t b : seed.bytes) {
        out.push_back(kHex[b >> 4]);
        out.push_back(kHex[b & 0xF]);
    }
    return out;
}

// A missing TPM and a failed derivation look the same to callers: read_stored_key then refuses an
// .enc file, and write_stored_key moves on to the plain tier.
std::optional<SecretText> operator_unlock_secret() {
    try {
        SecretText secret = wallet_keystore_password();
        if (secret.empty()) return std::nullopt;
        return secret;
    } catch (const velkor::Error&) {
        return std::nullopt;
    }
}

types::SecretArray<32> argon2id_key(std::string_view secret, types::ByteView salt) {
    types::SecretArray<32> key;
    // The arguments are 3 passes, 65536 KiB of memory and 4 lanes. They are not recorded in the
    // .enc file, so changing any of them yields another key and existing files no longer decrypt.
    int rc = argon2id_hash_raw(3, 65536, 4, secret.data(), secret.size(), salt.data(), salt.size(), key.data(),
                               key.size());
    if (rc != ARGON2_OK) throw velkor::Error(argon2_error_message(rc));
    return key;
}

// True does not promise that the key can be read: a Secure Enclave form counts here, yet
// read_stored_key rejects it.
bool stored_key_exists(const fs::path& base) {
    const fs::path sealed = with_suffix(base, ".sealed");
    return tpm::tpm2_sealed_present(sealed) || tpm::se_sealed_present(sealed) ||
           path_exists(with_suffix(base, ".enc")) || path_exists(base);
}

SecureBytes read_stored_key(const fs::path& base) {
    const fs::path sealed = with_suffix(base, ".sealed");
    // Once a sealed form is found, a failed unseal is final; the code does not go on to an .enc or
    // plain file that may lie beside it.
    if (tpm::tpm2_sealed_present(sealed)) {
        try {
            return tpm::tpm2_unseal(sealed);
        } catch (const tpm::TeeError& e) {
            throw KeygenError::other("unseal " + shown(sealed) + ": " + e.message());
        }
    }
    if (tpm::se_sealed_present(sealed)) {
        throw KeygenError::other("se-unseal " + shown(sealed) +
                                 ": no usable Secure Enclave on this host, so a Secure-Enclave-sealed key cannot be "
                                 "opened here");
    }
    const fs::path enc = with_suffix(base, ".enc");
    if (path_exists(enc)) {
        std::string error;
        auto blob = read_whole_file(enc, error);
        if (!blob) throw KeygenError::other("read " + shown(enc) + ": " + error);
        auto secret = operator_unlock_secret();
        if (!secret)
            throw KeygenError::other(shown(enc) +
                                     " is encrypted at rest but no operator unlock secret is available. Authenticate "
                                     "with your passkey-gated device key, or set VELKOR_KEYSTORE_PASSWORD, before "
                                     "starting the node.");
        // The blob must hold more than its salt: 32 bytes are rejected here, while 33 pass and are
        // left to the decryption to judge.
        if (blob->size() <= kSaltBytes) throw KeygenError::other("encrypted key blob is truncated");
        types::SecretArray<32> key;
        try {
            key = argon2id_key(*secret, types::ByteView(blob->data(), kSaltBytes));
        } catch (const velkor::Error& e) {
            throw KeygenError::other(std::string("argon2 derivation: ") + e.what());
        }
        try {
            return crypto::aes_gcm_decrypt(
                std::span<const std::uint8_t, 32>(key.data(), 32),
                types::ByteView(blob->data() + kSaltBytes, blob->size() - kSaltBytes));
        } catch (const crypto::CryptoError& e) {
            // GCM checks its tag, so a wrong key or an altered blob ends here as an error instead
            // of returning garbage.
            throw KeygenError::other(std::string("decrypt-at-rest: ") + e.what());
        }
    }
    std::string error;
    auto plain = read_whole_file(base, error);
    if (!plain) throw KeygenError::other("read " + shown(base) + ": " + error);
    logger()->warn(
        "loaded a PLAINTEXT key: not TPM-sealed and not encrypted at rest. Anything able to read this file holds "
        "this node's identity path={}",
        shown(base));
    return *plain;
}

void write_stored_key(const fs::path& base, types::ByteView secret) {
    // Read once, so the whole write follows one policy even if the flag changes meanwhile.
    const bool autonomous = operator_autonomous();
    if (tpm::tpm_device_usable()) {
        const fs::path sealed = with_suffix(base, ".sealed");
        std::error_code ec;
        types::create_private_directories(sealed, ec);
        if (ec) throw KeygenError::other("create " + shown(sealed) + ": " + ec.message());
        try {
            tpm::tpm2_seal(sealed, secret);
            // The plain copy goes only after sealing has succeeded, so a failed seal leaves the
            // existing key file in place.
            if (path_exists(base)) {
                std::error_code rm;
                if (fs::remove(base, rm))
                    logger()->info("removed plaintext key superseded by its TPM-sealed form path={}", shown(base));
            }
            logger()->info("secret sealed to TPM dir={}", shown(sealed));
            return;
        } catch (const tpm::TeeError& e) {
            // Clears what a failed seal may have left, since reading probes the sealed directory
            // first and could pick a partial one over the fallback file.
            std::error_code rm;
            fs::remove_all(sealed, rm);
            if (autonomous)
                throw KeygenError::other(
                    "operator=autonomous requires a hardware-sealed key but TPM sealing failed for " + shown(base) +
                    ": " + e.message() +
                    ". Refusing to write an unsealed key — fix TPM access (permissions / tpm2-tools) and re-run, or "
                    "use --operator self.");
            logger()->warn("TPM present but sealing failed ({}); falling back to a 0o600 file path={}", e.message(),
                           shown(base));
        }
    }
    // Reached when no TPM device is usable; a failed seal has already thrown above in autonomous
    // mode. Below this point only unsealed tiers remain.
    if (autonomous)
        throw KeygenError::other("operator=autonomous requires a hardware-sealed key but no working TPM or Secure "
                                 "Enclave is available for " +
                                 shown(base) + ". Refusing to write an unsealed key.");

    if (auto unlock = operator_unlock_secret()) {
        const fs::path enc = with_suffix(base, ".enc");
        types::Bytes salt;
        try {
            // A fresh salt for each write gives a new encryption key each time, even though the
            // password stays the same.
            salt = crypto::random_bytes(kSaltBytes);
        } catch (const std::exception& e) {
            throw KeygenError::other(std::string("salt generation: ") + e.what());
        }
        types::SecretArray<32> key;
        try {
            key = argon2id_key(*unlock, salt);
        } catch (const velkor::Error& e) {
            throw KeygenError::other(std::string("argon2 derivation: ") + e.what());
        }
        types::Bytes sealed_bytes;
        try {
            sealed_bytes = crypto::aes_gcm_encrypt(std::span<const std::uint8_t, 32>(key.data(), 32), secret);
        } catch (const crypto::CryptoError& e) {
            throw KeygenError::other(std::string("encrypt-at-rest: ") + e.what());
        }
        // The salt goes first and in clear, because read_stored_key needs it to derive the key
        // before it can decrypt the rest.
        types::Bytes file = salt;
        file.insert(file.end(), sealed_bytes.begin(), sealed_bytes.end());
        if (std::string err = write_file_replacing(enc, file, 0600); !err.empty())
            throw KeygenError::other("write " + shown(enc) + ": " + err);
        // Runs after the encrypted file has replaced any earlier one, so a failed write does not
        // cost the plain copy.
        if (path_exists(base)) {
            std::error_code rm;
            fs::remove(base, rm);
        }
        logger()->info("no TPM — key encrypted at rest under the operator's passkey-gated unlock secret path={}",
                       shown(enc));
        return;
    }

    logger()->warn(
        "writing this key as a 0o600 PLAINTEXT file: no TPM on this host and no operator unlock secret configured. "
        "Mode bits stop another user, not anyone who can read the disk. Install tpm2-tools on a TPM host, or "
        "configure your passkey-gated unlock secret, then re-run keygen to upgrade this key in place path={}",
        shown(base));
    // Last tier: the secret's bytes are stored as they are, with no salt or header, which is why
    // read_stored_key returns this file's content unchanged.
    if (std::string err = write_file_replacing(base, secret, 0600); !err.empty())
        throw KeygenError::other("write " + shown(base) + ": " + err);
}

}  // namespace velkor::keygen
