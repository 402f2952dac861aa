// The JSON writer's text (floats, big integers, layouts) and the strict
// reader's errors.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>

#include "cli/json.hpp"
#include "types/utf8.hpp"

namespace velkor::cli {
namespace {

// A whole number keeps a trailing ".0", so 1.0 does not turn into the integer 1 when the text is
// read again. The rows also fix where the notation changes: 0.00001 and 1e15 are still written out
// in full, while 0.000001 and 1e16 switch to an exponent, which has a sign but no padding zeros
// ("1e-6", "1e+16").
TEST(JsonFloatText, ShortestRoundTripInOurLayout) {
    struct Case {
        double value;
        const char* text;
    };
    const Case cases[] = {
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {1.0, "1.0"},
        {-1.5, "-1.5"},
        {12.5, "12.5"},
        {100.0, "100.0"},
        {0.1, "0.1"},
        {0.30000001192092896, "0.30000001192092896"},
        {0.4000000059604645, "0.4000000059604645"},
        {0.00001, "0.00001"},
        {0.000015, "0.000015"},
        {0.000001, "1e-6"},
        {1.5e-7, "1.5e-7"},
        {1e15, "1000000000000000.0"},
        {123456789012345.6, "123456789012345.6"},
        {1e16, "1e+16"},
        {1.2345678901234568e17, "1.2345678901234568e+17"},
        {2.5e100, "2.5e+100"},
        {5e-324, "5e-324"},
        {1.7976931348623157e308, "1.7976931348623157e+308"},
        {3.4028236692093843e38, "3.4028236692093843e+38"},
    };
    for (const auto& c : cases) {
        // The sign of -0.0 is checked by this text comparison alone: the strtod check below
        // compares doubles, and there -0.0 equals 0.0.
        EXPECT_EQ(format_f64(c.value), c.text) << c.text;
        // The text reads back to the same double.
        EXPECT_EQ(std::strtod(c.text, nullptr), c.value) << c.text;
        // The same number goes through the whole writer here, so format_f64 and the document text
        // cannot drift apart.
        EXPECT_EQ(to_compact(ordered_json(c.value)), c.text);
    }
    // JSON has no literal for infinity or NaN. The writer puts null in their place, so these
    // values do not survive a round trip.
    EXPECT_EQ(to_compact(ordered_json(std::numeric_limits<double>::infinity())), "null");
    EXPECT_EQ(to_compact(ordered_json(std::nan(""))), "null");
}

TEST(JsonIntegers, BeyondSixtyFourBitsKeepTheirDigits) {
    struct Case {
        const char* in;       // JSON text read
        const char* out;      // compact text written back
        // Tells about the outermost value only. The array row holds two integers beyond 64 bits
        // and still expects false, because the array itself is no integer.
        bool big;             // held as a big integer
    };
    // The rows sit on both sides of each 64-bit edge: 2^64 - 1 and -2^63 are ordinary integers,
    // and one step further out the value becomes big. "-0" is read as the integer 0 and loses its
    // sign. A decimal point or an exponent makes a float, so "1e2" comes back as "100.0" and not
    // as "100".
    const Case cases[] = {
        {"0", "0", false},
        {"-0", "0", false},
        {"18446744073709551615", "18446744073709551615", false},
        {"18446744073709551616", "18446744073709551616", true},
        {"-9223372036854775808", "-9223372036854775808", false},
        {"-9223372036854775809", "-9223372036854775809", true},
        {"340282366920938463463374607431768211456000", "340282366920938463463374607431768211456000", true},
        {"[1,18446744073709551617,{\"a\":-99999999999999999999}]",
         "[1,18446744073709551617,{\"a\":-99999999999999999999}]", false},
        {"1.0", "1.0", false},
        {"1e2", "100.0", false},
        {"1E+2", "100.0", false},
    };
    for (const auto& c : cases) {
        ordered_json v = parse_json(c.in);
        EXPECT_EQ(to_compact(v), c.out) << c.in;
        EXPECT_EQ(is_big_integer(v), c.big) << c.in;
    }
    // All 128 bits set is 2^128 - 1, the largest value json_u128 can be given.
    const u128 max = ~u128{0};
    EXPECT_EQ(to_compact(json_u128(max)), "340282366920938463463374607431768211455");
    EXPECT_EQ(to_compact(json_u128(42)), "42");
    // A value that fits in 64 bits has to be stored as a plain unsigned number, since code that
    // asks the library for its number kind would otherwise treat 42 differently from a parsed 42.
    EXPECT_TRUE(json_u128(42).is_number_unsigned());
    // Zero is the edge case of digit conversion: a loop that runs only while the value is non-zero
    // would return an empty text.
    EXPECT_EQ(u128_to_string(0), "0");
    // A big integer still counts as a number for floating readers, never as u64.
    ordered_json big = parse_json("18446744073709551616");
    // The value is 2^64, whose low 64 bits are all zero. Cutting it down to a u64 would give 0, so
    // the reader has to return nothing instead.
    EXPECT_FALSE(json_as_u64(big));
    // 2^64 is a power of two and therefore exact as a double, so no rounding hides in this
    // comparison.
    EXPECT_DOUBLE_EQ(*json_as_f64(big), 18446744073709551616.0);
}

// For texts a peer rebuilds and signs, integers beyond 64 bits are read as
// the peer reads them: the nearest double, or no value past the double range.
TEST(JsonIntegers, BeyondSixtyFourBitsReadAsDoublesWhereAsked) {
    struct Case {
        const char* in;
        const char* out;  // compact text written back, or the reader's error
    };
    const Case cases[] = {
        {"18446744073709551615", "18446744073709551615"},
        {"-9223372036854775808", "-9223372036854775808"},
        {"-0", "0"},
        {"18446744073709551616", "1.8446744073709552e+19"},
        {"-9223372036854775809", "-9.223372036854776e+18"},
        {"[1,{\"a\":123456789012345678901234567890}]", "[1,{\"a\":1.2345678901234568e+29}]"},
        {"1e2", "100.0"},
        {"[1,\n 1000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
         "000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
         "000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000]",
         "number out of range at line 2 column 2"},
    };
    for (const auto& c : cases) {
        // Holds either the text written back or the error message, which lets one expected column
        // serve both outcomes.
        std::string got;
        try {
            const ordered_json v = parse_json(c.in, BigIntegers::AsDoubles);
            // Looks at the outermost value only. For the nested row it is the text comparison that
            // shows the inner integer became a double.
            EXPECT_FALSE(is_big_integer(v)) << c.in;
            got = to_compact(v);
        } catch (const JsonError& e) {
            got = e.message();
        }
        EXPECT_EQ(got, c.out) << c.in;
    }
}

TEST(JsonWriter, PrettyAndCompactLayouts) {
    // The raw string hands the escapes to the parser undecoded. "b" stands before "a" on purpose:
    // members have to come out in the order they were read, not sorted.
    ordered_json v = parse_json(
        R"({"b":1,"a":[true,null,{}],"e":[],"s":"q\"\\/\u001f\u007f\u00e9\n\t\b\f\r","n":{"x":-2}})");
    EXPECT_EQ(to_compact(v),
              "{\"b\":1,\"a\":[true,null,{}],\"e\":[],\"s\":\"q\\\"\\\\/\\u001f\x7f\xc3\xa9\\n\\t\\b\\f\\r\","
              "\"n\":{\"x\":-2}}");
    // Each level indents by two spaces and empty containers stay on one line. There is no newline
    // at the end, so a caller that prints the text has to add its own.
    EXPECT_EQ(to_pretty(v),
              "{\n"
              "  \"b\": 1,\n"
              "  \"a\": [\n"
              "    true,\n"
              "    null,\n"
              "    {}\n"
              "  ],\n"
              "  \"e\": [],\n"
              "  \"s\": \"q\\\"\\\\/\\u001f\\u007f\xc3\xa9\\n\\t\\b\\f\\r\",\n"
              "  \"n\": {\n"
              "    \"x\": -2\n"
              "  }\n"
              "}");
    EXPECT_EQ(to_pretty(ordered_json::object()), "{}");
    EXPECT_EQ(to_pretty(ordered_json::array()), "[]");
}

// DEL, the C1 controls (U+0080..U+009F) and the bidirectional controls
// (U+202A..U+202E, U+2066..U+2069) stay as they are in compact JSON, whose
// bytes go to peers, and are escaped where JSON is printed; the value reads
// back the same either way.
TEST(JsonWriter, ControlsAboveAsciiEscapedOnlyForPrinting) {
    struct Case {
        std::string text, compact, printed;
    };
    // The neighbours share bytes with the escaped characters, so a check of one byte is not
    // enough. U+0080 is C2 80 and U+00A0 is C2 A0: same first byte. U+0100 is C4 80: same second
    // byte. In "\xc2\x1f" the second byte cannot continue a character, so C2 stays as it is and 1F
    // is escaped by itself.
    const Case cases[] = {
        {"a\x7f", "\"a\x7f\"", "\"a\\u007f\""},
        {"\u0080\u009b\u009f", "\"\u0080\u009b\u009f\"", "\"\\u0080\\u009b\\u009f\""},
        // Neighbours of the range, and bytes that are no character, stay.
        {"\u00a0\u00e9\u0100", "\"\u00a0\u00e9\u0100\"", "\"\u00a0\u00e9\u0100\""},
        {"\xc2", "\"\xc2\"", "\"\xc2\""},
        {"\xc2\x1f", "\"\xc2\\u001f\"", "\"\xc2\\u001f\""},
        {"0xab\u202e12\u202c", "\"0xab\u202e12\u202c\"", "\"0xab\\u202e12\\u202c\""},
        {"\u202a\u202b\u202c\u202d\u202e", "\"\u202a\u202b\u202c\u202d\u202e\"",
         "\"\\u202a\\u202b\\u202c\\u202d\\u202e\""},
        {"\u2066\u2067\u2068\u2069", "\"\u2066\u2067\u2068\u2069\"", "\"\\u2066\\u2067\\u2068\\u2069\""},
        // Their neighbours, and a sequence cut short, stay.
        {"\u2029\u202f\u2065\u206a", "\"\u2029\u202f\u2065\u206a\"", "\"\u2029\u202f\u2065\u206a\""},
        {"\xe2\x80", "\"\xe2\x80\"", "\"\xe2\x80\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.printed);
        // Built straight from the bytes and not parsed, because the strict reader would refuse the
        // rows that are not valid UTF-8.
        const ordered_json v(c.text);
        EXPECT_EQ(to_compact(v), c.compact);
        EXPECT_EQ(to_compact_printable(v), c.printed);
        // A lone string has no layout, so the pretty and the compact printable forms must be
        // identical.
        EXPECT_EQ(to_pretty(v), c.printed);
        // Rows with a broken sequence, such as a lone C2, cannot be read back: the reader rejects
        // them. They are checked in the writing direction only.
        if (types::is_valid_utf8(c.text)) {
            EXPECT_EQ(parse_json(c.printed), v);
        }
    }
    // Keys too, in the pretty layout.
    EXPECT_EQ(to_pretty(ordered_json{{"k\u0085", 1}}), "{\n  \"k\\u0085\": 1\n}");
    // The compact printable form needs the same check for a key and for a string inside an array.
    EXPECT_EQ(to_compact_printable(ordered_json{{"k\u2066", ordered_json::array({"\u202e"})}}),
              "{\"k\\u2066\":[\"\\u202e\"]}");
}

// The second "a" replaces the value but does not move the member: "a" stays ahead of "b" and holds
// 3.
TEST(JsonReader, RepeatedMemberInAPlainValueKeepsPlaceAndLastValue) {
    ordered_json v = parse_json(R"({"a":1,"b":2,"a":3})");
    EXPECT_EQ(to_compact(v), R"({"a":3,"b":2})");
}

TEST(JsonReader, ErrorsCarryLineAndColumn) {
    struct Case {
        std::string text;
        const char* message;
    };
    // Lines count from 1. At the end of input the column is that of the last character read, hence
    // 0 for an empty text. Otherwise it points at the offending character: in {"a":1,} that is the
    // closing brace, the eighth. "1e400" is well formed and only too large, so its error points
    // back to where the number starts. In the last row the object is level one, so the 127th
    // bracket after its five characters is level 128, at column 132.
    const Case cases[] = {
        {"", "EOF while parsing a value at line 1 column 0"},
        {"   ", "EOF while parsing a value at line 1 column 3"},
        {"1 2", "trailing characters at line 1 column 3"},
        {"{\"a\":1,}", "trailing comma at line 1 column 8"},
        {"[1 2]", "expected `,` or `]` at line 1 column 4"},
        {"{\"a\" 1}", "expected `:` at line 1 column 6"},
        {"{1:2}", "key must be a string at line 1 column 2"},
        {"\n\n  x", "expected value at line 3 column 3"},
        {"[1,\n tru]", "expected ident at line 2 column 5"},
        {"01", "invalid number at line 1 column 2"},
        {"-", "EOF while parsing a value at line 1 column 1"},
        {"-a", "invalid number at line 1 column 2"},
        {"1.", "EOF while parsing a value at line 1 column 2"},
        {"1e400", "number out of range at line 1 column 1"},
        {"\"\\x\"", "invalid escape at line 1 column 3"},
        {"\"\\ud800\"", "unexpected end of hex escape at line 1 column 8"},
        {"\"\\udc00\"", "lone leading surrogate in hex escape at line 1 column 8"},
        {"\"a\nb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
        {"\"\xff\"", "invalid unicode code point at line 1 column 2"},
        {"\"abc", "EOF while parsing a string at line 1 column 4"},
        {"[1,2", "EOF while parsing a list at line 1 column 4"},
        {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
        {std::string(128, '['), "recursion limit exceeded at line 1 column 128"},
        {"{\"a\":" + std::string(127, '['), "recursion limit exceeded at line 1 column 132"},
    };
    for (const auto& c : cases) {
        try {
            parse_json(c.text);
            // Reached only when the parser returns. Without it, a wrongly accepted text would pass
            // unnoticed.
            ADD_FAILURE() << "accepted: " << c.text;
        } catch (const JsonError& e) {
            EXPECT_EQ(e.message(), c.message) << c.text;
        }
    }
    // 127 levels are fine.
    EXPECT_NO_THROW(parse_json(std::string(127, '[') + std::string(127, ']')));
    // Objects and arrays share one depth count: one object and 126 arrays make 127 levels.
    EXPECT_NO_THROW(parse_json("{\"a\":" + std::string(126, '[') + std::string(126, ']') + "}"));
    // Escapes decode to UTF-8, surrogate pairs included.
    EXPECT_EQ(parse_json(R"("\u00e9\ud83d\ude00")").get<std::string>(), "\xc3\xa9\xf0\x9f\x98\x80");
}

TEST(JsonReader, TypedReadsNameWhatTheyFound) {
    struct Case {
        const char* text;
        const char* message;
    };
    // Scalars are quoted with their value, while null, sequences and maps are named by kind alone.
    // The position is where the value starts, so the leading space in " 1.5" moves it to column 2.
    const Case cases[] = {
        {"5", "invalid type: integer `5`, expected a string at line 1 column 1"},
        {" 1.5", "invalid type: floating point `1.5`, expected a string at line 1 column 2"},
        {"true", "invalid type: boolean `true`, expected a string at line 1 column 1"},
        {"null", "invalid type: null, expected a string at line 1 column 1"},
        {"[]", "invalid type: sequence, expected a string at line 1 column 1"},
        {"{}", "invalid type: map, expected a string at line 1 column 1"},
    };
    for (const auto& c : cases) {
        JsonReader r(c.text);
        try {
            r.read_string();
            ADD_FAILURE() << c.text;
        } catch (const JsonError& e) {
            EXPECT_EQ(e.message(), c.message);
        }
    }
    JsonReader s(R"("x")");
    try {
        // A string that was found appears in double quotes, where numbers and booleans get
        // backticks.
        s.read_u64();
        ADD_FAILURE();
    } catch (const JsonError& e) {
        EXPECT_EQ(e.message(), "invalid type: string \"x\", expected u64 at line 1 column 1");
    }
    // This is an "invalid value" and not an "invalid type": -1 is an integer as asked, but lies
    // outside the range of u8.
    JsonReader neg("-1");
    try {
        neg.read_u8();
        ADD_FAILURE();
    } catch (const JsonError& e) {
        EXPECT_EQ(e.message(), "invalid value: integer `-1`, expected u8 at line 1 column 1");
    }
}

// Unlike the strict typed reads, these helpers do not throw on a wrong kind; they return an empty
// optional.
TEST(JsonLenientReaders, MembersOfTheRightKindOnly) {
    ordered_json v = parse_json(R"({"t":"x","n":5,"neg":-5,"f":5.0,"b":true})");
    EXPECT_EQ(json_member_text(v, "t"), "x");
    EXPECT_FALSE(json_member_text(v, "n"));
    EXPECT_EQ(json_member_u64(v, "n"), 5u);
    EXPECT_FALSE(json_member_u64(v, "neg"));
    // 5.0 is a float to the reader, and it is not taken as a u64 even though it is whole.
    EXPECT_FALSE(json_member_u64(v, "f"));
    EXPECT_EQ(json_member_bool(v, "b"), true);
    EXPECT_FALSE(json_member_text(ordered_json::array(), "t"));
    // Integers the library holds signed still read as u64 when not negative.
    EXPECT_EQ(json_as_u64(ordered_json(std::int64_t{7})), 7u);
}

// "Is this a number?" counts integers of any width; a count keeps all digits.
TEST(JsonLenientReaders, IntegersBeyondSixtyFourBitsAreNumbers) {
    struct Case {
        std::string text;
        std::optional<double> number;
        std::optional<std::string> count;
    };
    // An empty optional means "not a number" or "not a count": -3 and 2.5 are numbers but no
    // counts, and the text "5" is neither. The rows for 2^64 - 1 and 2^64 expect the same double,
    // because the first rounds up to the second; only the count text tells them apart.
    const Case cases[] = {
        {"7", 7.0, "7"},
        {"-3", -3.0, {}},
        {"2.5", 2.5, {}},
        {"18446744073709551615", 18446744073709551615.0, "18446744073709551615"},
        {"18446744073709551616", 18446744073709551616.0, "18446744073709551616"},
        {"123456789012345678901234567890", 123456789012345678901234567890.0, "123456789012345678901234567890"},
        {"-9223372036854775809", -9223372036854775809.0, {}},
        {"\"5\"", {}, {}},
        {"true", {}, {}},
        {"null", {}, {}},
        {"[1]", {}, {}},
    };
    for (const auto& c : cases) {
        const ordered_json object = parse_json(R"({"k":)" + c.text + "}");
        EXPECT_EQ(json_member_f64(object, "k"), c.number) << c.text;
        EXPECT_EQ(json_member_unsigned_text(object, "k"), c.count) << c.text;
    }
    // Two different ways to find nothing: here the container is no object, and below it is an
    // object without the member.
    EXPECT_FALSE(json_member_f64(ordered_json::array(), "k"));
    EXPECT_FALSE(json_member_unsigned_text(parse_json("{}"), "k"));
}

TEST(Utf8, Validation) {
    // One valid sequence of each length, from one byte to four.
    EXPECT_TRUE(is_valid_utf8("plain \xc3\xa9 \xe2\x9c\x93 \xf0\x9f\x98\x80"));
    // C3 announces a second byte that never comes.
    EXPECT_FALSE(is_valid_utf8("\xc3"));
    EXPECT_FALSE(is_valid_utf8("\xed\xa0\x80"));  // a surrogate
    // C0 AF would spell "/" in two bytes where one is enough.
    EXPECT_FALSE(is_valid_utf8("\xc0\xaf"));      // overlong
    // This would decode to U+110000, one past the last code point, U+10FFFF.
    EXPECT_FALSE(is_valid_utf8("\xf4\x90\x80\x80"));
}

}  // namespace
}  // namespace velkor::cli
