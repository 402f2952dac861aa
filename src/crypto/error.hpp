#pragma once
// The error value of the cryptography layer. Its message is the displayed
// text: the variant's prefix followed by its payload.
#include <cstdint>
#include <string>

#include "types/error.hpp"

namespace velkor::crypto {

class CryptoError : public velkor::Error {
public:
    enum class Kind {
        InvalidKey,
        InvalidSignature,
        VerificationFailed,
        InvalidPublicKey,
        InvalidSecretKey,
        EncryptionFailed,
        DecryptionFailed,
        InvalidCiphertext,
        InvalidNonce,
        HashError,
        MpcError,
        ThresholdNotMet,
        InvalidShare,
        HexError,
        Utf8Error,
        Other,
    };

    // A variant that carries a text (every variant but VerificationFailed and
    // ThresholdNotMet). For HexError and Utf8Error the text is the decoder's
    // description of the fault.
    CryptoError(Kind kind, std::string payload);

    static CryptoError verification_failed();
    static CryptoError threshold_not_met(std::uint64_t got, std::uint64_t need);

    Kind kind() const noexcept { return kind_; }
    const std::string& payload() const noexcept { return payload_; }
    std::uint64_t got() const noexcept { return got_; }
    std::uint64_t need() const noexcept { return need_; }

    // The diagnostic form: `InvalidKey("text")`, `VerificationFailed`,
    // `ThresholdNotMet { got: 1, need: 2 }`.
    std::string debug_string() const;

private:
    CryptoError(Kind kind, std::string payload, std::string message, std::uint64_t got, std::uint64_t need);
    Kind kind_;
    std::string payload_;
    std::uint64_t got_ = 0;
    std::uint64_t need_ = 0;
};

const char* kind_name(CryptoError::Kind kind);

}  // namespace velkor::crypto
