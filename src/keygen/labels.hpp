#pragma once
// The purpose labels of the TPM-derived keys the key generator makes. Each
// is one fixed ASCII text, the same in every program that derives the same
// keys from the same TPM (the node program too): changing one changes the
// key every machine gets.
#include <string_view>

namespace velkor::keygen {

// The wallet-keystore password, which is also the operator unlock secret
// of keys encrypted at rest.
inline constexpr std::string_view kWalletKeystoreLabel = "velkor/wallet-keystore/passwd1";
static_assert(kWalletKeystoreLabel.size() == 30);

// The three validator keys; after a forced regeneration each label is
// followed by the rotation marker and the rotation index in decimal.
inline constexpr std::string_view kValidatorEd25519Label = "velkor/v1/ed25519";
inline constexpr std::string_view kValidatorMlDsaLabel = "velkor/v1/ml-dsa";
inline constexpr std::string_view kValidatorBlsLabel = "velkor/v1/bls";
inline constexpr std::string_view kRotationMarker = "/rot";
static_assert(kValidatorEd25519Label.size() == 17);
static_assert(kValidatorMlDsaLabel.size() == 16);
static_assert(kValidatorBlsLabel.size() == 13);
static_assert(kRotationMarker.size() == 4);

}  // namespace velkor::keygen
