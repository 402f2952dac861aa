/*
 * Turns an error kind and its one text into the finished message that the base error class stores.
 * The public constructor formats the text through display and passes the result to the private
 * one, which takes a message as it stands. One factory goes straight to the private constructor
 * because its message has two variable parts; the other turns a number into text and takes the
 * public path.
 */
#include "identity/error.hpp"

namespace velkor::identity {

namespace {
// The meaning of t depends on the kind, for example an issuer or a depth in decimal.
// NoHardwareRoot and NoTrustRoot ignore it.
std::string display(IdentityError::Kind kind, const std::string& t) {
    using K = IdentityError::Kind;
    switch (kind) {
        case K::InvalidDid: return "invalid DID format: " + t;
        case K::IdentityNotFound: return "identity not found: " + t;
        case K::IdentityAlreadyExists: return "identity already exists: " + t;
        case K::IdentityNotActive: return "identity is not active: " + t;
        case K::PermissionDenied: return "permission denied: " + t;
        case K::NoHardwareRoot:
            return "no hardware root: this machine has no TPM, Secure Enclave, or other per-unit identifier, so it "
                   "cannot hold an autonomous identity; register it as a delegated machine under a human or "
                   "institution controller instead";
        case K::DelegationScope: return "delegation scope violation: " + t;
        case K::Credential: return "credential error: " + t;
        case K::VerificationFailed: return "verification failed: " + t;
        case K::TrustChainBroken: return "trust chain broken at issuer " + t;  // built by trust_chain_broken
        case K::TrustChainCycle: return "trust chain cycle detected at issuer " + t;
        case K::TrustChainTooDeep: return "trust chain exceeded max depth of " + t;
        case K::NoTrustRoot: return "trust chain did not reach a recognized trust root";
        case K::InvalidServiceEndpoint: return "invalid service endpoint: " + t;
        case K::DuplicateCredential: return "duplicate credential: " + t;
        case K::UsernameTaken: return "username already taken: " + t;
        case K::InvalidUsername: return "invalid username: " + t;
        case K::Wallet: return "wallet error: " + t;
        case K::InvalidPublicKey: return "invalid public key: " + t;
        case K::Crypto: return "crypto error: " + t;
        case K::Serialization: return "serialization error: " + t;
        case K::RevocationBroadcast: return "revocation broadcast error: " + t;
        case K::ResolutionBackend: return "resolution backend error: " + t;
    }
    // Reached only by a value outside the enumerators, since every enumerator returns above.
    return t;
}
}  // namespace

// The unnamed int only tells this overload apart from the public one; its value is not used.
IdentityError::IdentityError(Kind kind, std::string message, int) : velkor::Error(std::move(message)), kind_(kind) {}

IdentityError::IdentityError(Kind kind, std::string text) : IdentityError(kind, display(kind, text), 0) {}

// Composes the whole text itself, as display takes one text and would have no place for the
// reason.
IdentityError IdentityError::trust_chain_broken(std::string issuer, std::string reason) {
    return IdentityError(Kind::TrustChainBroken, "trust chain broken at issuer " + issuer + ": " + reason, 0);
}

// A max_depth of 5 gives "trust chain exceeded max depth of 5".
IdentityError IdentityError::trust_chain_too_deep(std::uint64_t max_depth) {
    return IdentityError(Kind::TrustChainTooDeep, std::to_string(max_depth));
}

}  // namespace velkor::identity
