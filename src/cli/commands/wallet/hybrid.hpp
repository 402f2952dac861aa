#pragma once
// Signing with both legs of the unlocked hybrid key, the account address,
// and the readers of a recipient address and a hexadecimal quantity that
// the transfer commands use.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "cli/commands/wallet/keystore.hpp"
#include "types/bytes.hpp"

namespace velkor::cli::wallet {

struct HybridSignature {
    std::vector<std::uint8_t> ed25519_signature;  // 64 bytes, RFC 8032
    std::vector<std::uint8_t> ml_dsa_signature;   // 3309 bytes, FIPS 204 pure mode, empty context
};

// Both signatures of exactly `message` (callers pass the raw 32-byte
// transaction digest). Deterministic: the same key and message give the
// same bytes. An Ed25519 failure is "Ed25519 signing failed: ...".
HybridSignature hybrid_sign(const UnlockedHybridKey& key, types::ByteView message);

// The password of the self-custody key: VELKOR_KEYSTORE_PASSWORD when set,
// valid UTF-8 and not empty, else asked on the terminal (hidden, asked again
// on an empty answer) as "Self-custody key password".
std::string self_custody_password();

// "0x" followed by the lower-case hex of the key's Ed25519 public key.
std::string hybrid_account_address(const UnlockedHybridKey& key);

// One optional "0x", then hex: the decoded bytes at the front of 32 zero
// bytes. Errors "invalid recipient hex: ..." and "recipient address exceeds
// 32 bytes".
std::array<std::uint8_t, 32> parse_recipient_address(std::string_view text);

// Every leading "0x" removed, then an optional "+" and hexadecimal digits
// into 64 bits. Errors "parse hex: " followed by "cannot parse integer from
// empty string", "invalid digit found in string" or "number too large to fit
// in target type".
std::uint64_t parse_hex_quantity(std::string_view text);

}  // namespace velkor::cli::wallet
