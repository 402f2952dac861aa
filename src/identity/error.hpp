#pragma once
// The error value of the identity layer; its message is the displayed text.
#include <cstdint>
#include <string>

#include "types/error.hpp"

namespace velkor::identity {

class IdentityError : public velkor::Error {
public:
    enum class Kind {
        InvalidDid,
        IdentityNotFound,
        IdentityAlreadyExists,
        IdentityNotActive,
        PermissionDenied,
        NoHardwareRoot,
        DelegationScope,
        Credential,
        VerificationFailed,
        TrustChainBroken,
        TrustChainCycle,
        TrustChainTooDeep,
        NoTrustRoot,
        InvalidServiceEndpoint,
        DuplicateCredential,
        UsernameTaken,
        InvalidUsername,
        Wallet,
        InvalidPublicKey,
        Crypto,
        Serialization,
        RevocationBroadcast,
        ResolutionBackend,
    };

    // A variant with one text field, or none (NoHardwareRoot, NoTrustRoot).
    explicit IdentityError(Kind kind, std::string text = {});
    static IdentityError trust_chain_broken(std::string issuer, std::string reason);
    static IdentityError trust_chain_too_deep(std::uint64_t max_depth);

    Kind kind() const noexcept { return kind_; }

private:
    IdentityError(Kind kind, std::string message, int);
    Kind kind_;
};

}  // namespace velkor::identity
