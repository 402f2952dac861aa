#pragma once
// Text encodings of byte strings used across the program: hexadecimal,
// base64 (standard, padded), base64url (unpadded) and base58 (Bitcoin
// alphabet). Decoders throw `DecodeError`, whose message is the decoder's
// description of the fault.
#include <algorithm>
#include <array>
#include <string>
#include <string_view>

#include "types/bytes.hpp"
#include "types/error.hpp"

namespace velkor::types {

class DecodeError : public Error {
public:
    using Error::Error;
};

// The value of one hexadecimal digit of either case; -1 for any other
// character.
int hex_digit_value(char c) noexcept;

// Lower-case hexadecimal, two digits per byte, no prefix.
std::string hex_encode(ByteView bytes);

// Hexadecimal of either case, no prefix accepted. Faults, checked in this
// order: "Odd number of digits"; "Invalid character 'g' at position 3" (the
// first byte that is no hex digit, its index counted in bytes).
Bytes hex_decode(std::string_view text);

// Decodes exactly N bytes; a text of another even length is
// "Invalid string length".
template <std::size_t N>
std::array<std::uint8_t, N> hex_decode_array(std::string_view text) {
    Bytes b = hex_decode(text);
    if (b.size() != N) throw DecodeError("Invalid string length");
    std::array<std::uint8_t, N> out{};
    std::copy(b.begin(), b.end(), out.begin());
    return out;
}

// Removes one leading "0x" (lower-case x only) when the text is longer than
// one character.
std::string_view strip_0x(std::string_view text) noexcept;
// Every leading lower-case "0x", as often as it repeats ("0x0x1f" gives
// "1f"): how a node's hexadecimal quantities are read.
std::string_view strip_all_0x(std::string_view text) noexcept;

// Removes every leading "0x" (lower-case x only): "0x0xab" gives "ab".
std::string_view strip_all_0x(std::string_view text) noexcept;

// Standard base64 with '=' padding.
std::string base64_encode(ByteView bytes);
// Standard base64; padding is required when the length calls for it.
Bytes base64_decode(std::string_view text);

// URL-safe base64 without padding ('-' and '_').
std::string base64url_encode(ByteView bytes);
// URL-safe base64; accepts the unpadded form and the correctly padded form.
Bytes base64url_decode(std::string_view text);

// Base58 with the Bitcoin alphabet; leading zero bytes become '1'.
std::string base58_encode(ByteView bytes);
Bytes base58_decode(std::string_view text);

using u128 = unsigned __int128;

// Strict reading of an unsigned integer: one optional leading '+', then at
// least one digit of `radix` (2 to 16; letters of either case) and nothing
// else, with a value no larger than `max`. Leading zeros are allowed. The
// digits are read left to right and the first fault found wins.
struct ParsedUnsigned {
    enum class Fault { none, empty, invalid_digit, too_large };
    u128 value = 0;
    Fault fault = Fault::none;

    explicit operator bool() const noexcept { return fault == Fault::none; }
    // The fault as users see it: "cannot parse integer from empty string"
    // (nothing at all), "invalid digit found in string" (any other
    // character, a lone '+' included) or "number too large to fit in target
    // type"; empty when there is no fault.
    std::string_view reason() const noexcept;
};
ParsedUnsigned parse_unsigned(std::string_view text, unsigned radix, u128 max) noexcept;

// Unsigned 128-bit integers: decimal text out, and strict decimal text in
// (`parse_unsigned` in base 10 over the full width).
std::string u128_to_string(u128 value);
// Throws DecodeError with the fault's reason.
u128 u128_from_string(std::string_view text);

}  // namespace velkor::types
