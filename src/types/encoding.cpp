/*
 * Converts bytes to and from hexadecimal, base64 and base58 text, and reads and writes unsigned
 * 128-bit decimals. Both base64 variants share one encoder and one decoder, which take the
 * alphabet and the padding rule as arguments. Base58 treats its input as one large number, so it
 * works by repeated multiplication and carry instead of bit groups. The decoders check as they go
 * and throw DecodeError at the first fault, while parse_unsigned records the fault in its result
 * and leaves throwing to u128_from_string.
 */
#include "types/encoding.hpp"

#include "types/utf8.hpp"

#include <algorithm>

namespace velkor::types {

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

constexpr char kB64Std[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kB64Url[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Packs three bytes into 24 bits and emits them as four 6-bit indexes into the alphabet. A tail of
// one or two bytes is filled with zero bits and gives two or three symbols: the byte FF gives
// indexes 63 and 48, so "/w==" in the standard alphabet and "_w" in the unpadded URL one.
std::string b64_encode(ByteView in, const char* alphabet, bool pad) {
    std::string out;
    out.reserve((in.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= in.size(); i += 3) {
        std::uint32_t v = (std::uint32_t{in[i]} << 16) | (std::uint32_t{in[i + 1]} << 8) | in[i + 2];
        out.push_back(alphabet[(v >> 18) & 63]);
        out.push_back(alphabet[(v >> 12) & 63]);
        out.push_back(alphabet[(v >> 6) & 63]);
        out.push_back(alphabet[v & 63]);
    }
    std::size_t rest = in.size() - i;
    if (rest == 1) {
        std::uint32_t v = std::uint32_t{in[i]} << 16;
        out.push_back(alphabet[(v >> 18) & 63]);
        out.push_back(alphabet[(v >> 12) & 63]);
        if (pad) out += "==";
    } else if (rest == 2) {
        std::uint32_t v = (std::uint32_t{in[i]} << 16) | (std::uint32_t{in[i + 1]} << 8);
        out.push_back(alphabet[(v >> 18) & 63]);
        out.push_back(alphabet[(v >> 12) & 63]);
        out.push_back(alphabet[(v >> 6) & 63]);
        if (pad) out += "=";
    }
    return out;
}

Bytes b64_decode(std::string_view text, const char* alphabet, bool padding_required) {
    int table[256];
    std::fill(std::begin(table), std::end(table), -1);
    for (int k = 0; k < 64; ++k) table[static_cast<unsigned char>(alphabet[k])] = k;

    // At most two '=' are taken as padding. A third stays in the body and fails as a symbol:
    // "A===" leaves "A=", refused at offset 1.
    std::size_t pads = 0;
    while (pads < text.size() && pads < 2 && text[text.size() - 1 - pads] == '=') ++pads;
    std::string_view body = text.substr(0, text.size() - pads);
    if (pads > 0 && (text.size() % 4) != 0) throw DecodeError("Invalid padding");
    if (padding_required && (text.size() % 4) != 0) throw DecodeError("Invalid input length");
    // One symbol beyond a group of four carries only six bits, too few for a byte.
    if (body.size() % 4 == 1) throw DecodeError("Invalid input length");

    Bytes out;
    out.reserve(body.size() * 3 / 4);
    std::uint32_t acc = 0;
    int bits = 0;
    for (std::size_t i = 0; i < body.size(); ++i) {
        int v = table[static_cast<unsigned char>(body[i])];
        if (v < 0) {
            throw DecodeError("Invalid symbol " + char_literal(static_cast<unsigned char>(body[i])) + " at offset " +
                              std::to_string(i));
        }
        // acc holds only bits not yet written out, at most 12 after this step. For "/w" it reaches
        // 4080 with 12 bits; the top eight give FF and the four left over are zero. "/x" would
        // leave 1 and be refused below.
        acc = (acc << 6) | static_cast<std::uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<std::uint8_t>(acc >> bits));
            acc &= (1u << bits) - 1;
        }
    }
    // Left-over bits must be zero, so that every byte string has one encoding.
    if (acc != 0) throw DecodeError("Invalid last symbol");
    return out;
}

constexpr char kB58[] = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";

}  // namespace

int hex_digit_value(char c) noexcept {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string hex_encode(ByteView bytes) {
    std::string out;
    out.resize(bytes.size() * 2);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        out[2 * i] = kHexDigits[bytes[i] >> 4];
        out[2 * i + 1] = kHexDigits[bytes[i] & 0x0f];
    }
    return out;
}

Bytes hex_decode(std::string_view text) {
    // With an even length, reading text[i + 1] in the loop stays in range.
    if (text.size() % 2 != 0) throw DecodeError("Odd number of digits");
    Bytes out(text.size() / 2);
    for (std::size_t i = 0; i < text.size(); i += 2) {
        int hi = hex_digit_value(text[i]);
        if (hi < 0) {
            throw DecodeError("Invalid character " + char_literal(static_cast<unsigned char>(text[i])) +
                              " at position " + std::to_string(i));
        }
        int lo = hex_digit_value(text[i + 1]);
        if (lo < 0) {
            throw DecodeError("Invalid character " + char_literal(static_cast<unsigned char>(text[i + 1])) +
                              " at position " + std::to_string(i + 1));
        }
        out[i / 2] = static_cast<std::uint8_t>((hi << 4) | lo);
    }
    return out;
}

std::string_view strip_0x(std::string_view text) noexcept {
    // "0x" alone becomes empty, so a caller may get no digits back.
    if (text.size() > 1 && text.substr(0, 2) == "0x") text.remove_prefix(2);
    return text;
}

std::string_view strip_all_0x(std::string_view text) noexcept {
    while (text.starts_with("0x")) text.remove_prefix(2);
    return text;
}

std::string base64_encode(ByteView bytes) { return b64_encode(bytes, kB64Std, true); }
Bytes base64_decode(std::string_view text) { return b64_decode(text, kB64Std, true); }
std::string base64url_encode(ByteView bytes) { return b64_encode(bytes, kB64Url, false); }
Bytes base64url_decode(std::string_view text) { return b64_decode(text, kB64Url, false); }

// Leading zero bytes add nothing to the number, so they are counted apart and written as '1'. For
// each other byte the digits so far are multiplied by 256 and the byte is added. For 01 00 the
// digits go from 1 to 256 = 4 * 58 + 24, giving "5R". Each byte walks all digits so far, so time
// grows with the square of the length.
std::string base58_encode(ByteView bytes) {
    std::size_t zeros = 0;
    while (zeros < bytes.size() && bytes[zeros] == 0) ++zeros;
    // Base-58 digits, least significant first.
    std::vector<std::uint8_t> digits;
    // One byte needs about 1.37 base-58 digits (log 256 / log 58); 138/100 rounds that up, so the
    // vector should not have to grow.
    digits.reserve(bytes.size() * 138 / 100 + 1);
    for (std::size_t i = zeros; i < bytes.size(); ++i) {
        std::uint32_t carry = bytes[i];
        for (auto& d : digits) {
            carry += std::uint32_t{d} << 8;
            d = static_cast<std::uint8_t>(carry % 58);
            carry /= 58;
        }
        // What is left of the carry becomes new, more significant digits; dropping it would lose
        // the top of the number.
        while (carry > 0) {
            digits.push_back(static_cast<std::uint8_t>(carry % 58));
            carry /= 58;
        }
    }
    std::string out(zeros, '1');
    for (auto it = digits.rbegin(); it != digits.rend(); ++it) out.push_back(kB58[*it]);
    return out;
}

// The reverse of base58_encode: each symbol multiplies the bytes so far by 58 and adds its value.
// "5R" starts as 4, then 4 * 58 + 24 = 256 is stored as 00 01, least significant first, and
// reversed to 01 00.
Bytes base58_decode(std::string_view text) {
    int table[256];
    std::fill(std::begin(table), std::end(table), -1);
    for (int k = 0; k < 58; ++k) table[static_cast<unsigned char>(kB58[k])] = k;
    std::size_t ones = 0;
    while (ones < text.size() && text[ones] == '1') ++ones;
    // Bytes, least significant first.
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = ones; i < text.size(); ++i) {
        int v = table[static_cast<unsigned char>(text[i])];
        if (v < 0) {
            throw DecodeError("provided string contained invalid character " +
                              char_literal(static_cast<unsigned char>(text[i])) + " at byte " + std::to_string(i));
        }
        std::uint32_t carry = static_cast<std::uint32_t>(v);
        for (auto& b : bytes) {
            carry += std::uint32_t{b} * 58;
            b = static_cast<std::uint8_t>(carry & 0xff);
            carry >>= 8;
        }
        while (carry > 0) {
            bytes.push_back(static_cast<std::uint8_t>(carry & 0xff));
            carry >>= 8;
        }
    }
    // Each leading '1' returns as one zero byte, which the arithmetic alone could not restore.
    Bytes out(ones, 0);
    out.insert(out.end(), bytes.rbegin(), bytes.rend());
    return out;
}

std::string u128_to_string(u128 value) {
    if (value == 0) return "0";
    // The largest value has 39 digits, so 40 places are enough. Digits are filled in from the end
    // because division yields the last one first; no terminator is needed, as the string is built
    // from a range.
    char buf[40];
    int pos = 40;
    while (value > 0) {
        buf[--pos] = static_cast<char>('0' + static_cast<int>(value % 10));
        value /= 10;
    }
    return std::string(buf + pos, buf + 40);
}

// The view points at a string literal, so it stays valid after this object is gone.
std::string_view ParsedUnsigned::reason() const noexcept {
    switch (fault) {
        case Fault::none: break;
        case Fault::empty: return "cannot parse integer from empty string";
        case Fault::invalid_digit: return "invalid digit found in string";
        case Fault::too_large: return "number too large to fit in target type";
    }
    return {};
}

// On a fault, value keeps what was read before it, so test the result before using value. Reading
// stops at the first fault: with radix 10 and max 255, "999x" is too large at the third 9 and the
// x is never seen.
ParsedUnsigned parse_unsigned(std::string_view text, unsigned radix, u128 max) noexcept {
    ParsedUnsigned out;
    if (text.empty()) {
        out.fault = ParsedUnsigned::Fault::empty;
        return out;
    }
    // The sign is stripped only after the emptiness test, so that "+" alone
    // is a bad digit rather than an empty number.
    if (text.front() == '+') text.remove_prefix(1);
    if (text.empty()) {
        out.fault = ParsedUnsigned::Fault::invalid_digit;
        return out;
    }
    for (char c : text) {
        const int d = hex_digit_value(c);
        // hex_digit_value accepts letters whatever the radix, so the second test is what refuses
        // 'a' in base 10. A '-' gives -1 and is a bad digit.
        if (d < 0 || static_cast<unsigned>(d) >= radix) {
            out.fault = ParsedUnsigned::Fault::invalid_digit;
            return out;
        }
        const auto digit = static_cast<u128>(d);
        // Tests value * radix + digit > max without computing it, since that could wrap. With max
        // 255 and value 25 in base 10, digit 5 gives a limit of 25 and passes, while 6 gives 24
        // and fails. The first test keeps max - digit from wrapping when max is below the digit.
        if (digit > max || out.value > (max - digit) / radix) {
            out.fault = ParsedUnsigned::Fault::too_large;
            return out;
        }
        out.value = out.value * radix + digit;
    }
    return out;
}

u128 u128_from_string(std::string_view text) {
    // ~u128{0} has all 128 bits set, the largest value of the type, so only numbers that do not
    // fit are too large.
    const ParsedUnsigned parsed = parse_unsigned(text, 10, ~u128{0});
    if (!parsed) throw DecodeError(std::string(parsed.reason()));
    return parsed.value;
}

}  // namespace velkor::types
