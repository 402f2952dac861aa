#pragma once
// The error value of the hardware layer (TPM transport, TPM-derived keys,
// sealing with the TPM tools). Its message is the displayed text: the
// variant's fixed prefix followed by its payload.
#include <cstdint>
#include <string>

#include "types/bytes.hpp"
#include "types/error.hpp"

namespace velkor::tpm {

using types::Bytes;
using types::ByteView;
using types::SecureBytes;

class TeeError : public velkor::Error {
public:
    // The order fixes the tags (0 to 18).
    enum class Kind : std::uint8_t {
        NotAvailable,
        AttestationGeneration,
        AttestationVerification,
        InvalidAttestation,
        CertificateChain,
        TcbOutdated,
        Enclave,
        KeyGeneration,
        CryptoOperation,
        Encryption,
        Decryption,
        InvalidKeyHandle,
        ProviderNotFound,
        ProviderRegistration,
        Configuration,
        Io,
        Serialization,
        Crypto,
        Internal,
    };

    // Every variant but TcbOutdated carries one text (for Io and Serialization
    // the wrapped error's own text).
    TeeError(Kind kind, std::string payload);
    static TeeError tcb_outdated(std::string current, std::string required);
    static TeeError key_generation(std::string text) { return TeeError(Kind::KeyGeneration, std::move(text)); }
    static TeeError not_available(std::string text) { return TeeError(Kind::NotAvailable, std::move(text)); }

    Kind kind() const noexcept { return kind_; }
    // The carried text (for TcbOutdated: `current`).
    const std::string& payload() const noexcept { return payload_; }
    const std::string& required() const noexcept { return required_; }

private:
    TeeError(Kind kind, std::string payload, std::string required, std::string message);
    Kind kind_;
    std::string payload_;
    std::string required_;
};

// The fixed prefix a variant's display text starts with.
const char* tee_error_prefix(TeeError::Kind kind) noexcept;

// A TPM response code or a platform error number as messages show it: eight
// upper-case hex digits, no prefix.
std::string tpm_code_hex(std::uint32_t code);

}  // namespace velkor::tpm
