#pragma once
// Fixed texts that enter the node's key derivations and signatures. Each is
// one value shared by every program that derives the same keys or checks
// the same signatures (the node program too).
#include <string_view>

namespace velkor::network {

// Start of the TPM derivation label of a node identity.
inline constexpr std::string_view kNodeIdentityLabel = "velkor/node-id1";
// HKDF salt and info of the post-quantum announce key.
inline constexpr std::string_view kAnnounceKeySalt = "velkor-node-announce-mldsa65/1";
inline constexpr std::string_view kAnnounceKeyInfo = "announce1";
// The signed bytes of a delegation begin with this label.
inline constexpr std::string_view kDelegationDomainLabel = "velkor/node-delegation/v1";
// Owner roots: the transport key's TPM label, the start of a root-wrapping
// key's TPM label, and the sub-identity HKDF salt (also the start of its info).
inline constexpr std::string_view kOwnerTransportLabel = "velkor/owner/transport/x1";
inline constexpr std::string_view kOwnerRootWrapLabel = "velkor/owner/root-wrap/v1";
inline constexpr std::string_view kSubIdentityLabel = "velkor/sub-identity/v1";

static_assert(kNodeIdentityLabel.size() == 15);
static_assert(kAnnounceKeySalt.size() == 30);
static_assert(kAnnounceKeyInfo.size() == 9);
static_assert(kDelegationDomainLabel.size() == 25);
static_assert(kOwnerTransportLabel.size() == 25);
static_assert(kOwnerRootWrapLabel.size() == 25);
static_assert(kSubIdentityLabel.size() == 22);

}  // namespace velkor::network
