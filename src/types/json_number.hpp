#pragma once
// JSON numbers as the program holds them in nlohmann::ordered_json.
//
// Integers outside the 64-bit ranges are held as a binary value of subtype
// `kBigIntegerSubtype` whose bytes are the decimal text of the integer
// ("-" and digits). Use `json_integer_from_text`, `json_u128` and
// `big_integer_text`; only our own writers (not the library's dump()) write
// such a value as a JSON number.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "types/encoding.hpp"

namespace velkor::types {

inline constexpr std::uint64_t kBigIntegerSubtype = 0x42;

// An integer value from its decimal text ("-" and digits, no leading zeros).
// Texts that fit 64 bits give an ordinary number; anything that is not such
// a text throws std::invalid_argument.
nlohmann::ordered_json json_integer_from_text(std::string_view digits);
nlohmann::ordered_json json_u128(u128 value);
bool is_big_integer(const nlohmann::ordered_json& value);
// The decimal text of a big integer; empty when `value` is none.
std::string big_integer_text(const nlohmann::ordered_json& value);

// Numbers by kind. A non-negative integer that fits 64 bits (whether the
// library holds it signed or unsigned); an integer that fits i64; any number
// as a double (big integers included).
std::optional<std::uint64_t> json_as_u64(const nlohmann::ordered_json& value);
std::optional<std::int64_t> json_as_i64(const nlohmann::ordered_json& value);
std::optional<double> json_as_f64(const nlohmann::ordered_json& value);
// The decimal digits of a non-negative integer of any width, 64-bit or
// beyond; nothing for any other value.
std::optional<std::string> json_unsigned_text(const nlohmann::ordered_json& value);

// Shortest text that reads back to the same double: plain notation for
// decimal exponents -5..15 (a whole number keeps ".0"), else scientific with
// a signed exponent (1e+16, 1.5e-7). Not-finite values have no JSON form;
// the writers put null in their place.
std::string format_f64(double value);

}  // namespace velkor::types
