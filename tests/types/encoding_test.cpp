/*
 * Pins the exact output and error texts of the text codecs, the bounded integer parsers and the
 * UTF-8 helpers, with fixed inputs written next to their expected results. Decoders that throw are
 * run through one local helper, which turns the outcome into a string, so a failure is compared
 * like an ordinary value. The integer parser with a radix and the UTF-8 validator report failure
 * in their return value and are checked directly. The tests share no state and can run in any
 * order.
 */
#include "types/encoding.hpp"

#include <gtest/gtest.h>

#include "types/utf8.hpp"

using namespace velkor::types;

namespace {

// Only DecodeError is turned into text; an exception of another type escapes and fails the test. A
// call that returns gives the marker "<no error>", so comparing for inequality with it asserts a
// refusal without fixing its wording.
std::string decode_error(auto&& f) {
    try {
        f();
    } catch (const DecodeError& e) {
        return e.message();
    }
    return "<no error>";
}

TEST(Encoding, HexRoundTripAndFaults) {
    Bytes b{0x00, 0x01, 0xab, 0xff};
    EXPECT_EQ(hex_encode(b), "0001abff");
    // Upper and lower case digits may be mixed on input, while the encoder above writes lower
    // case.
    EXPECT_EQ(hex_decode("0001ABff"), b);
    EXPECT_EQ(hex_decode(""), Bytes{});
    EXPECT_EQ(decode_error([] { hex_decode("abc"); }), "Odd number of digits");
    EXPECT_EQ(decode_error([] { hex_decode("0g"); }), "Invalid character 'g' at position 1");
    EXPECT_EQ(decode_error([] { hex_decode("zz"); }), "Invalid character 'z' at position 0");
    // Odd length is reported before a bad character.
    EXPECT_EQ(decode_error([] { hex_decode("zzz"); }), "Odd number of digits");
    // The template argument counts bytes, not digits: two bytes need four digits, and "00" has
    // two.
    EXPECT_EQ(decode_error([] { hex_decode_array<2>("00"); }), "Invalid string length");
    EXPECT_EQ(strip_0x("0x12"), "12");
    EXPECT_EQ(strip_0x("0x"), "");
    EXPECT_EQ(strip_0x("x"), "x");
}

TEST(Encoding, Base64Forms) {
    struct Case {
        std::string plain, b64, b64url;
    };
    // RFC 4648 test vectors, plus bytes that differ between the alphabets.
    const Case cases[] = {
        {"", "", ""},
        {"f", "Zg==", "Zg"},
        {"fo", "Zm8=", "Zm8"},
        {"foo", "Zm9v", "Zm9v"},
        {"foob", "Zm9vYg==", "Zm9vYg"},
        {"fooba", "Zm9vYmE=", "Zm9vYmE"},
        {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
        {"\xfb\xff\xbf", "+/+/", "-_-_"},
    };
    // Each row is checked in both directions and both alphabets. In the last row the bits of fb ff
    // bf split into the sextets 62, 63, 62, 63, the two values that the alphabets spell
    // differently.
    for (const auto& c : cases) {
        EXPECT_EQ(base64_encode(as_bytes(c.plain)), c.b64);
        EXPECT_EQ(base64url_encode(as_bytes(c.plain)), c.b64url);
        EXPECT_EQ(to_string(base64_decode(c.b64)), c.plain);
        EXPECT_EQ(to_string(base64url_decode(c.b64url)), c.plain);
    }
    EXPECT_EQ(to_string(base64url_decode("Zm8=")), "fo");  // padded url form accepted
    EXPECT_NE(decode_error([] { base64_decode("Zg"); }), "<no error>");  // padding required
    EXPECT_NE(decode_error([] { base64_decode("Z!=="); }), "<no error>");
    // 'Z' is 25 (011001) and 'h' is 33 (100001): the first eight bits make 'f' and the four left
    // over are 0001. "Zg" leaves 0000 and is the one accepted spelling.
    EXPECT_NE(decode_error([] { base64url_decode("Zh"); }), "<no error>");  // non-zero trailing bits
}

TEST(Encoding, Base58) {
    // Bitcoin alphabet; leading zero bytes become '1'.
    EXPECT_EQ(base58_encode(as_bytes("Hello World!")), "2NEpo7TZRRrLZSi2U");
    EXPECT_EQ(base58_encode(Bytes{0, 0, 0x28, 0x7f, 0xb4, 0xcd}), "11233QC4");
    EXPECT_EQ(base58_encode(Bytes{}), "");
    EXPECT_EQ(base58_decode("11233QC4"), (Bytes{0, 0, 0x28, 0x7f, 0xb4, 0xcd}));
    EXPECT_EQ(to_string(base58_decode("2NEpo7TZRRrLZSi2U")), "Hello World!");
    // These four characters are left out of the Bitcoin alphabet because they look alike.
    EXPECT_NE(decode_error([] { base58_decode("0OIl"); }), "<no error>");
}

TEST(Encoding, U128Decimal) {
    u128 two64 = u128{1} << 64;
    EXPECT_EQ(u128_to_string(0), "0");
    EXPECT_EQ(u128_to_string(two64), "18446744073709551616");
    EXPECT_EQ(u128_to_string(~u128{0}), "340282366920938463463374607431768211455");
    EXPECT_TRUE(u128_from_string("+18446744073709551616") == two64);
    EXPECT_TRUE(u128_from_string("340282366920938463463374607431768211455") == ~u128{0});
    // One more than the largest 128-bit value, which the line above still accepts.
    EXPECT_EQ(decode_error([] { u128_from_string("340282366920938463463374607431768211456"); }),
              "number too large to fit in target type");
    EXPECT_EQ(decode_error([] { u128_from_string(""); }), "cannot parse integer from empty string");
    // A lone sign is a bad digit, not an empty number.
    EXPECT_EQ(decode_error([] { u128_from_string("+"); }), "invalid digit found in string");
    EXPECT_EQ(decode_error([] { u128_from_string("1a"); }), "invalid digit found in string");
}

TEST(Encoding, ParseUnsignedRadixAndLimit) {
    constexpr u128 kU64 = 0xffffffffffffffffULL;
    constexpr std::string_view kEmpty = "cannot parse integer from empty string";
    constexpr std::string_view kDigit = "invalid digit found in string";
    constexpr std::string_view kLarge = "number too large to fit in target type";
    struct Case {
        std::string_view text;
        unsigned radix;
        // Inclusive limit: with 255 here, "255" parses and "256" is too large.
        u128 max;
        std::uint64_t value;
        // Empty when the text must parse; otherwise value is a placeholder that is not compared.
        std::string_view reason;
    };
    const Case cases[] = {
        {"+1f", 16, kU64, 31, ""},
        {"1F", 16, kU64, 31, ""},
        {"00000000000000001", 16, kU64, 1, ""},  // leading zeros beyond the width
        {"ffffffffffffffff", 16, kU64, 0xffffffffffffffffULL, ""},
        {"10000000000000000", 16, kU64, 0, kLarge},
        {"18446744073709551615", 10, kU64, 0xffffffffffffffffULL, ""},
        {"18446744073709551616", 10, kU64, 0, kLarge},
        {"255", 10, 255, 255, ""},
        {"256", 10, 255, 0, kLarge},
        {"", 16, kU64, 0, kEmpty},
        {"+", 16, kU64, 0, kDigit},
        {"++1", 10, kU64, 0, kDigit},
        {"-1", 10, kU64, 0, kDigit},
        {"-", 10, kU64, 0, kDigit},
        {"1f", 10, kU64, 0, kDigit},
        {"0x1", 16, kU64, 0, kDigit},
        {" 1", 10, kU64, 0, kDigit},
        // Read left to right: the overflow comes before the later bad digit.
        {"999999999999999999999x", 10, kU64, 0, kLarge},
    };
    for (const Case& c : cases) {
        const ParsedUnsigned parsed = parse_unsigned(c.text, c.radix, c.max);
        EXPECT_EQ(parsed.reason(), c.reason) << c.text;
        EXPECT_EQ(static_cast<bool>(parsed), c.reason.empty()) << c.text;
        if (parsed) {
            EXPECT_TRUE(parsed.value == c.value) << c.text;
        }
    }
}

TEST(Encoding, Utf8Validation) {
    EXPECT_FALSE(utf8_error("h\xc3\xa9llo").has_value());
    EXPECT_EQ(utf8_error("ab\xff"), "invalid utf-8 sequence of 1 bytes from index 2");
    // e2 opens a three-byte sequence and 82 may continue it, but x may not, so two bytes are bad.
    // The same prefix at the end of the input, below, is incomplete instead.
    EXPECT_EQ(utf8_error("a\xe2\x82x"), "invalid utf-8 sequence of 2 bytes from index 1");
    EXPECT_EQ(utf8_error("a\xe2\x82"), "incomplete utf-8 byte sequence from index 1");
    EXPECT_EQ(utf8_error("\xed\xa0\x80"), "invalid utf-8 sequence of 1 bytes from index 0");  // surrogate
    EXPECT_EQ(trim("\xe3\x80\x80 x y\t\xc2\xa0"), "x y");
    EXPECT_EQ(trim_start(" \xe2\x80\x83x "), "x ");
    EXPECT_EQ(trim_end(" x\xe2\x80\xa8\n"), " x");
    EXPECT_EQ(trim_end("x\xe2\x80"), "x\xe2\x80");  // a cut-off space is not a space
}

TEST(Encoding, LossyDecodingReplacesMaximalSubparts) {
    // The same replacements as Python's bytes.decode("utf-8", "replace").
    const std::pair<std::string, std::string> cases[] = {
        {"ok \xc3\xa9", "ok \xc3\xa9"},
        {"a\xe2\x82x", "a\xef\xbf\xbdx"},                          // one mark for a cut sequence
        {"\xf0\x9f\x98", "\xef\xbf\xbd"},                          // incomplete at the end
        {"\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},  // a surrogate: byte by byte
        {"\xff\xfe", "\xef\xbf\xbd\xef\xbf\xbd"},
    };
    // ed cannot be followed by a0, so its three bytes get a mark each, while f0 9f 98 is a valid
    // beginning of a four-byte sequence and gets one.
    for (const auto& [in, want] : cases) EXPECT_EQ(utf8_lossy(in), want) << in;
}

}  // namespace
