#pragma once
// Where the key generator keeps a secret: the strongest tier the host
// offers. Sealed by the TPM tools (P + ".sealed"), else encrypted at rest
// under the operator unlock secret (P + ".enc": salt, AES-256-GCM nonce,
// ciphertext and tag, the key from Argon2id), else a plain owner-only file
// (P) with a warning.
#include <atomic>
#include <filesystem>
#include <optional>
#include <string>

#include "types/bytes.hpp"
#include "types/error.hpp"

namespace velkor::keygen {

// Text that holds a secret; its storage is zeroed when released.
using SecretText = std::basic_string<char, std::char_traits<char>, types::ZeroingAllocator<char>>;

// The error of the key generator. Its message is the displayed text.
class KeygenError : public velkor::Error {
public:
    enum class Kind { KeysAlreadyExist, KeyMissing, Other };

    // "validator key file(s) already exist: {paths} — refusing to overwrite without --force"
    static KeygenError keys_already_exist(std::string paths);
    // "Validator {kind} not found at {path}: {hint}"
    static KeygenError key_missing(std::string kind, std::string path);
    static KeygenError other(std::string message);

    Kind kind() const noexcept { return kind_; }
    // KeysAlreadyExist: the joined paths; Other: the message.
    const std::string& text() const noexcept { return text_; }
    const std::string& key_kind() const noexcept { return key_kind_; }
    const std::string& path() const noexcept { return path_; }
    const std::string& hint() const noexcept { return hint_; }
    // KeysAlreadyExist("..."), KeyMissing { kind: "...", path: "...", hint: "..." }, Other("...")
    std::string debug_string() const;

private:
    KeygenError(Kind kind, std::string message) : velkor::Error(std::move(message)), kind_(kind) {}
    Kind kind_;
    std::string text_, key_kind_, path_, hint_;
};

inline constexpr const char* kKeyMissingHint = "run `velkor-node init --data-dir <dir>` to generate";

// Set once by the setup wizard, before any key is written: when true, no
// key may be stored unsealed.
void set_operator_autonomous(bool value) noexcept;
bool operator_autonomous() noexcept;

// The 32 TPM-derived bytes of the wallet-keystore label as 64 lower-case hex
// digits. Throws velkor::Error with the no-TPM or derivation text.
SecretText wallet_keystore_password();

// The wallet-keystore password when it can be had, else nothing.
std::optional<SecretText> operator_unlock_secret();

bool stored_key_exists(const std::filesystem::path& base);
// KeygenError Other on every failure.
types::SecureBytes read_stored_key(const std::filesystem::path& base);
void write_stored_key(const std::filesystem::path& base, types::ByteView secret);

// Argon2id (version 0x13, 64 MiB, 3 passes, 4 lanes, 32 bytes out) of the
// secret text with the salt; throws velkor::Error with libargon2's message.
types::SecretArray<32> argon2id_key(std::string_view secret, types::ByteView salt);

}  // namespace velkor::keygen
