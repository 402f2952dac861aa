#pragma once
// JSON as the program writes and reads it.
//
// nlohmann::ordered_json is the value type everywhere. This module owns what
// that library does not do the way our peers expect:
//   - small lenient readers for members of replies;
// and brings in, under the same names, the JSON numbers (types/json_number),
// the writers (types/json_text: compact and pretty, with our float text and
// integers wider than 64 bits) and the strict reader (types/strict_json),
// which live in `types` so the lower libraries read and write JSON the same
// way.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "types/encoding.hpp"
#include "types/error.hpp"
#include "types/json_number.hpp"
#include "types/json_text.hpp"
#include "types/strict_json.hpp"
#include "types/utf8.hpp"

namespace velkor::cli {

using ordered_json = nlohmann::ordered_json;
using types::is_valid_utf8;
using types::u128;
using types::u128_to_string;

using types::big_integer_text;
using types::format_f64;
using types::is_big_integer;
using types::json_as_f64;
using types::json_as_i64;
using types::json_as_u64;
using types::json_unsigned_text;
using types::json_integer_from_text;
using types::json_u128;
using types::kBigIntegerSubtype;

using types::BigIntegers;
using types::JsonError;
using types::JsonReader;
using types::parse_json;

// Lenient member readers: the member of an object when it has that kind,
// else nothing (also when `object` is no object).
const ordered_json* json_member(const ordered_json& object, std::string_view key);
// The member, or a null value when there is none (read it by kind).
const ordered_json& json_member_or_null(const ordered_json& object, std::string_view key);
std::optional<std::string> json_member_text(const ordered_json& object, std::string_view key);
std::optional<std::uint64_t> json_member_u64(const ordered_json& object, std::string_view key);
// Any JSON number (integers beyond 64 bits included), as a double.
std::optional<double> json_member_f64(const ordered_json& object, std::string_view key);
// A non-negative integer of any width, in decimal.
std::optional<std::string> json_member_unsigned_text(const ordered_json& object, std::string_view key);
std::optional<bool> json_member_bool(const ordered_json& object, std::string_view key);

// A record read from either form its writers use: an object (members in
// any order, unknown ones skipped, a repeated one refused, the first missing
// required member named) or a positional array (its elements in member
// order, at least `required_elements` of them, none beyond the last member).
// `read_member(i)` reads the value of member i from the reader. Faults are
// JsonErrors in the reader's words: "duplicate field `x`", "missing field
// `x`", "invalid length N, expected <name> with M elements", "trailing
// characters".
struct RecordShape {
    std::string_view name;                      // "struct ProviderSchedule"
    std::span<const std::string_view> members;  // in declaration order
    std::size_t required_members;               // the first this many, in an object
    std::size_t required_elements;              // the array's shortest length
};
void read_record(JsonReader& reader, const RecordShape& shape,
                 const std::function<void(std::size_t member)>& read_member);

// The writers (types/json_text.hpp): to_compact, to_compact_printable and
// to_pretty.
using types::to_compact;
using types::to_compact_printable;
using types::to_pretty;

}  // namespace velkor::cli
