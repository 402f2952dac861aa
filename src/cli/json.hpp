#pragma once
// JSON as the program writes and reads it.
//
// nlohmann::ordered_json is the value type everywhere. This module owns what
// that library does not do the way our peers expect:
//   - the writers (compact and pretty), with our float text and integers
//     wider than 64 bits;
//   - a strict reader that reports line and column, keeps integers wider than
//     64 bits exactly, and lets record readers refuse a repeated member;
//   - small lenient readers for members of replies.
//
// Integers outside the 64-bit ranges are held as a binary value of subtype
// `kBigIntegerSubtype` whose bytes are the decimal text of the integer
// ("-" and digits). Use `json_integer_from_text`, `json_u128` and
// `big_integer_text`; only the writers below (not the library's dump())
// write such a value as a JSON number.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "types/encoding.hpp"
#include "types/error.hpp"
#include "types/utf8.hpp"

namespace velkor::cli {

using ordered_json = nlohmann::ordered_json;
using types::is_valid_utf8;
using types::u128;
using types::u128_to_string;

inline constexpr std::uint64_t kBigIntegerSubtype = 0x42;

// An integer value from its decimal text ("-" and digits, no leading zeros).
// Texts that fit 64 bits give an ordinary number; anything that is not such
// a text throws std::invalid_argument.
ordered_json json_integer_from_text(std::string_view digits);
ordered_json json_u128(u128 value);
bool is_big_integer(const ordered_json& value);
// The decimal text of a big integer; empty when `value` is none.
std::string big_integer_text(const ordered_json& value);

// Numbers by kind. A non-negative integer that fits 64 bits (whether the
// library holds it signed or unsigned); an integer that fits i64; any number
// as a double (big integers included).
std::optional<std::uint64_t> json_as_u64(const ordered_json& value);
std::optional<std::int64_t> json_as_i64(const ordered_json& value);
std::optional<double> json_as_f64(const ordered_json& value);

// Lenient member readers: the member of an object when it has that kind,
// else nothing (also when `object` is no object).
const ordered_json* json_member(const ordered_json& object, std::string_view key);
std::optional<std::string> json_member_text(const ordered_json& object, std::string_view key);
std::optional<std::uint64_t> json_member_u64(const ordered_json& object, std::string_view key);
std::optional<bool> json_member_bool(const ordered_json& object, std::string_view key);

// Shortest text that reads back to the same double: plain notation for
// decimal exponents -5..15 (a whole number keeps ".0"), else scientific with
// a signed exponent (1e+16, 1.5e-7). Not-finite values have no JSON form;
// the writers put null in their place.
std::string format_f64(double value);

// Writers. Compact: no whitespace. Pretty: two spaces per level, "key": value,
// empty containers as [] and {}. Strings are escaped only where JSON requires.
std::string to_compact(const ordered_json& value);
std::string to_pretty(const ordered_json& value);

// Failure of the strict reader: the message already carries
// " at line L column C".
class JsonError : public Error {
public:
    using Error::Error;
};

// A pull reader over one JSON text. Errors throw JsonError with the
// position of the fault. Record readers use the object/array steps and the
// typed reads; `read_value` reads any value (a repeated member inside a plain
// value keeps the first position and the last value).
class JsonReader {
public:
    explicit JsonReader(std::string_view text) : text_(text) {}

    enum class Kind { Null, Bool, Number, String, Array, Object, End, Invalid };
    // Kind of the next value after whitespace (nothing is consumed).
    Kind peek();

    ordered_json read_value();
    void skip_value();
    // Only whitespace may follow: else "trailing characters".
    void finish();

    bool try_null();
    std::string read_string(std::string_view expected = "a string");
    bool read_bool(std::string_view expected = "a boolean");
    std::uint64_t read_u64(std::string_view expected = "u64");
    std::int64_t read_i64(std::string_view expected = "i64");
    std::uint8_t read_u8(std::string_view expected = "u8");

    // Objects: begin, then next_key until it gives nothing (it consumes
    // the closing brace); each key's value must be read or skipped.
    void begin_object(std::string_view expected);
    std::optional<std::string> next_key();
    // Arrays: begin, then has_element until false (it consumes "]").
    void begin_array(std::string_view expected);
    bool has_element();

    // "invalid type: <what is next>, expected <expected>" at the next value.
    [[noreturn]] void fail_invalid_type(std::string_view expected);
    [[noreturn]] void fail(std::string message);
    [[noreturn]] void fail_at(std::size_t offset, std::string message);

private:
    void skip_ws();
    std::string describe_next();
    ordered_json read_number();
    // The next value as an integer and where it began; anything else is
    // an invalid type.
    std::pair<ordered_json, std::size_t> read_integer(std::string_view expected);
    [[noreturn]] void fail_integer_value(std::size_t at, const ordered_json& n, std::string_view expected);
    std::string parse_string_body();
    void expect_literal(std::string_view word);
    void enter();
    void leave() { --depth_; }

    std::string_view text_;
    std::size_t pos_ = 0;
    int depth_ = 0;
    std::vector<bool> first_;  // per open container: no element read yet
};

// One JSON value surrounded by whitespace only; throws JsonError.
ordered_json parse_json(std::string_view text);

}  // namespace velkor::cli
