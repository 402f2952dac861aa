#include "cli/commands/wallet/hybrid.hpp"

#include <algorithm>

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
    std::array<std::uint8_t, 32> out{};
    std::copy(decoded.begin(), decoded.end(), out.begin());
    return out;
}

std::uint64_t parse_hex_quantity(std::string_view text) {
    while (text.size() >= 2 && text.substr(0, 2) == "0x") text.remove_prefix(2);
    if (text.empty()) throw Error("parse hex: cannot parse integer from empty string");
    if (text.front() == '+') text.remove_prefix(1);
    if (text.empty()) throw Error("parse hex: invalid digit found in string");
    std::uint64_t value = 0;
    for (char c : text) {
        int d;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
        else throw Error("parse hex: invalid digit found in string");
        if (value > (UINT64_MAX >> 4)) throw Error("parse hex: number too large to fit in target type");
        value = (value << 4) | static_cast<std::uint64_t>(d);
    }
    return value;
}

}  // namespace velkor::cli::wallet
