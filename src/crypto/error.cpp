/*
 * Turns a failure kind and its details into two texts: the displayed message, fixed at
 * construction, and the diagnostic form, built on demand. The public constructor takes its message
 * from prefix(), while the two factories write theirs out in full; these paths meet in the private
 * constructor. Both switches list the enumerators by hand, so a new kind needs a case in each.
 */
#include "crypto/error.hpp"

namespace velkor::crypto {

namespace {
// The payload is appended directly, hence the trailing colon and space. VerificationFailed is a
// whole sentence, and Other is empty so that its payload alone is the message.
const char* prefix(CryptoError::Kind kind) {
    using K = CryptoError::Kind;
    switch (kind) {
        case K::InvalidKey: return "Invalid key: ";
        case K::InvalidSignature: return "Invalid signature: ";
        case K::VerificationFailed: return "Signature verification failed";
        case K::InvalidPublicKey: return "Invalid public key: ";
        case K::InvalidSecretKey: return "Invalid secret key: ";
        case K::EncryptionFailed: return "Encryption failed: ";
        case K::DecryptionFailed: return "Decryption failed: ";
        case K::InvalidCiphertext: return "Invalid ciphertext: ";
        case K::InvalidNonce: return "Invalid nonce: ";
        case K::HashError: return "Hash operation failed: ";
        case K::MpcError: return "MPC operation failed: ";
        case K::ThresholdNotMet: return "Threshold not met: ";
        case K::InvalidShare: return "Invalid share: ";
        case K::HexError: return "Hex decoding error: ";
        case K::Utf8Error: return "UTF-8 error: ";
        case K::Other: return "";
    }
    // Reached only if kind holds a value outside the enumerators; the function must still return a
    // string then.
    return "";
}
}  // namespace

const char* kind_name(CryptoError::Kind kind) {
    using K = CryptoError::Kind;
    switch (kind) {
        case K::InvalidKey: return "InvalidKey";
        case K::InvalidSignature: return "InvalidSignature";
        case K::VerificationFailed: return "VerificationFailed";
        case K::InvalidPublicKey: return "InvalidPublicKey";
        case K::InvalidSecretKey: return "InvalidSecretKey";
        case K::EncryptionFailed: return "EncryptionFailed";
        case K::DecryptionFailed: return "DecryptionFailed";
        case K::InvalidCiphertext: return "InvalidCiphertext";
        case K::InvalidNonce: return "InvalidNonce";
        case K::HashError: return "HashError";
        case K::MpcError: return "MpcError";
        case K::ThresholdNotMet: return "ThresholdNotMet";
        case K::InvalidShare: return "InvalidShare";
        case K::HexError: return "HexError";
        case K::Utf8Error: return "Utf8Error";
        case K::Other: return "Other";
    }
    return "";
}

CryptoError::CryptoError(Kind kind, std::string payload, std::string message, std::uint64_t got, std::uint64_t need)
    : velkor::Error(std::move(message)), kind_(kind), payload_(std::move(payload)), got_(got), need_(need) {}

// The payload is used twice, so it is copied: InvalidKey with "bad" displays "Invalid key: bad",
// while payload() yields just "bad".
CryptoError::CryptoError(Kind kind, std::string payload)
    : CryptoError(kind, payload, prefix(kind) + payload, 0, 0) {}

CryptoError CryptoError::verification_failed() {
    return CryptoError(Kind::VerificationFailed, "", "Signature verification failed", 0, 0);
}

// The counts go into the message and are also kept as numbers, from which debug_string() builds
// its own wording; the payload stays empty.
CryptoError CryptoError::threshold_not_met(std::uint64_t got, std::uint64_t need) {
    return CryptoError(Kind::ThresholdNotMet, "",
                       "Threshold not met: got " + std::to_string(got) + ", need " + std::to_string(need), got, need);
}

std::string CryptoError::debug_string() const {
    if (kind_ == Kind::VerificationFailed) return "VerificationFailed";
    if (kind_ == Kind::ThresholdNotMet) {
        return "ThresholdNotMet { got: " + std::to_string(got_) + ", need: " + std::to_string(need_) + " }";
    }
    std::string quoted = "\"";
    // Only quotes and backslashes are escaped, so a"b becomes "a\"b"; a newline in the payload
    // passes through unchanged.
    for (char c : payload_) {
        if (c == '"' || c == '\\') quoted.push_back('\\');
        quoted.push_back(c);
    }
    quoted += "\"";
    return std::string(kind_name(kind_)) + "(" + quoted + ")";
}

}  // namespace velkor::crypto
