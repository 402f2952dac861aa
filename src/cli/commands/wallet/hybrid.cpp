/*
 * Provides what a locally signed transfer needs: two signatures over the same message, the account
 * address, a fixed-size recipient and a number read from hex. The functions keep no state; the key
 * is unlocked beforehand and passed in, and decoding or Ed25519 failures are reworded as command
 * errors.
 */
#include "cli/commands/wallet/hybrid.hpp"

#include <algorithm>

#include "cli/prompt.hpp"
#include "types/encoding.hpp"
#include "types/error.hpp"

namespace velkor::cli::wallet {

HybridSignature hybrid_sign(const UnlockedHybridKey& key, types::ByteView message) {
    HybridSignature out;
    try {
        out.ed25519_signature = crypto::ed25519_sign(key.ed25519_signer, message).bytes;
    } catch (const Error& e) {
        throw Error("Ed25519 signing failed: " + e.message());
    }
    out.ml_dsa_signature = crypto::ml_dsa65_sign(key.ml_dsa, message);
    return out;
}

std::string self_custody_password() {
    if (auto env = keystore_password_from_env()) return std::move(*env);
    return prompt::password("Self-custody key password");
}

std::string hybrid_account_address(const UnlockedHybridKey& key) {
    return "0x" + types::hex_encode(key.ed25519_public_key);
}

std::array<std::uint8_t, 32> parse_recipient_address(std::string_view text) {
    types::Bytes decoded;
    try {
        decoded = types::hex_decode(types::strip_0x(text));
    } catch (const types::DecodeError& e) {
        throw Error("invalid recipient hex: " + e.message());
    }
    if (decoded.size() > 32) throw Error("recipient address exceeds 32 bytes");
    // Short input is padded on the right, not the left: "0x0102" becomes the bytes 1 and 2
    // followed by thirty zeros.
    std::array<std::uint8_t, 32> out{};
    std::copy(decoded.begin(), decoded.end(), out.begin());
    return out;
}

std::uint64_t parse_hex_quantity(std::string_view text) {
    // The limit passed here makes the later cast lossless. "0x1f" and "0x0x1f" both give 31.
    const auto parsed = types::parse_unsigned(types::strip_all_0x(text), 16, UINT64_MAX);
    if (!parsed) throw Error("parse hex: " + std::string(parsed.reason()));
    return static_cast<std::uint64_t>(parsed.value);
}

}  // namespace velkor::cli::wallet
