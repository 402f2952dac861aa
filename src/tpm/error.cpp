/*
 * Builds the text and fields of the hardware layer's errors, and formats TPM codes for them. The
 * public constructor joins the kind's prefix and the payload, while tcb_outdated composes a
 * message from two values; both end in the private constructor, which stores the parts.
 */
#include "tpm/error.hpp"

#include <cstdio>

namespace velkor::tpm {

using namespace types;

const char* tee_error_prefix(TeeError::Kind kind) noexcept {
    switch (kind) {
        case TeeError::Kind::NotAvailable: return "TEE hardware not available: ";
        case TeeError::Kind::AttestationGeneration: return "Failed to generate attestation: ";
        case TeeError::Kind::AttestationVerification: return "Attestation verification failed: ";
        case TeeError::Kind::InvalidAttestation: return "Invalid attestation report: ";
        case TeeError::Kind::CertificateChain: return "Certificate chain validation failed: ";
        // This prefix ends in "current=" because tcb_outdated appends the current value directly
        // after it.
        case TeeError::Kind::TcbOutdated: return "TCB version outdated: current=";
        case TeeError::Kind::Enclave: return "Enclave operation failed: ";
        case TeeError::Kind::KeyGeneration: return "Key generation failed: ";
        case TeeError::Kind::CryptoOperation: return "Cryptographic operation failed: ";
        case TeeError::Kind::Encryption: return "Encryption failed: ";
        case TeeError::Kind::Decryption: return "Decryption failed: ";
        case TeeError::Kind::InvalidKeyHandle: return "Invalid key handle: ";
        case TeeError::Kind::ProviderNotFound: return "Provider not found: ";
        case TeeError::Kind::ProviderRegistration: return "Provider registration failed: ";
        case TeeError::Kind::Configuration: return "Configuration error: ";
        case TeeError::Kind::Io: return "I/O error: ";
        case TeeError::Kind::Serialization: return "Serialization error: ";
        case TeeError::Kind::Crypto: return "Cryptographic error: ";
        case TeeError::Kind::Internal: return "Internal error: ";
    }
    // Reached only for a value outside the enumerators, which a cast could produce.
    return "Internal error: ";
}

std::string tpm_code_hex(std::uint32_t code) {
    char buf[16];
    // Zero padding gives a fixed width: 0x101 becomes "00000101". Eight digits and the terminator
    // fit the 16 bytes.
    std::snprintf(buf, sizeof buf, "%08X", code);
    return buf;
}

// payload is copied, not moved, into the delegated call, because the message argument reads it too
// and the order in which arguments are evaluated is not fixed.
TeeError::TeeError(Kind kind, std::string payload)
    : TeeError(kind, payload, std::string(), tee_error_prefix(kind) + payload) {}

TeeError::TeeError(Kind kind, std::string payload, std::string required, std::string message)
    : velkor::Error(std::move(message)), kind_(kind), payload_(std::move(payload)), required_(std::move(required)) {}

TeeError TeeError::tcb_outdated(std::string current, std::string required) {
    // The message has to be built before current and required are moved away below. Values "3" and
    // "5" give "TCB version outdated: current=3, required=5".
    std::string message = std::string(tee_error_prefix(Kind::TcbOutdated)) + current + ", required=" + required;
    return TeeError(Kind::TcbOutdated, std::move(current), std::move(required), std::move(message));
}

}  // namespace velkor::tpm
