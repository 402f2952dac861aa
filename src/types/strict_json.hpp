#pragma once
// The strict JSON reader: a pull reader over one JSON text for records whose
// faults must be reported precisely. Every message names the problem and
// ends with " at line L column C"; integers wider than 64 bits are kept
// exactly (see types/json_number.hpp); record readers walk objects and
// arrays member by member, so they can refuse a repeated member, name a
// missing one, or pick a variant by its tag.
//
// Two report dialects, because stored files and peers on each side already
// rely on the reports they get:
//   - Value (the default): the column is that of the character at the fault
//     (1-based); numbers are read as numbers, so a float outside the double
//     range is "number out of range" and a number in a message is shown in
//     our float/integer text; an invalid byte in a string is reported where it
//     stands.
//   - Record: the column counts the characters before the fault on its line;
//     numbers stay text (shown as written, never converted); a string's UTF-8
//     is checked once it is closed; a cut literal is "expected value", a
//     number cut short is "invalid number", a member list cut after a comma
//     is "EOF while parsing an object", and escape faults are reported at the
//     start of the hex digits / after the escape letter.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "types/error.hpp"

namespace velkor::types {

// A fault in a JSON text: the message already carries
// " at line L column C".
class JsonError : public Error {
public:
    JsonError(std::string message, std::size_t line, std::size_t column)
        : Error(std::move(message)), line_(line), column_(column) {}
    std::size_t line() const noexcept { return line_; }
    std::size_t column() const noexcept { return column_; }

private:
    std::size_t line_, column_;
};

// Errors throw JsonError with the position of the fault. Record readers use
// the object/array steps and the typed reads; `read_value` reads any value (a
// repeated member inside a plain value keeps the first position and the last
// value).
class JsonReader {
public:
    enum class Dialect { Value, Record };

    explicit JsonReader(std::string_view text, Dialect dialect = Dialect::Value, std::size_t pos = 0)
        : text_(text), pos_(pos), record_(dialect == Dialect::Record) {}

    enum class Kind { Null, Bool, Number, String, Array, Object, End, Invalid };
    // Kind of the next value after whitespace (nothing is consumed).
    Kind peek();
    std::size_t pos() const noexcept { return pos_; }
    // A reader over the same text starting at `pos` (positions in its
    // messages stay those of the whole text).
    JsonReader fork_at(std::size_t pos) const {
        JsonReader fork(text_, record_ ? Dialect::Record : Dialect::Value, pos);
        fork.big_integers_as_doubles_ = big_integers_as_doubles_;
        return fork;
    }
    // From here on, an integer beyond the 64-bit ranges reads as the nearest
    // double (one beyond the double range is "number out of range"), as
    // peers read it: for values whose text is rebuilt by a peer and signed.
    void read_big_integers_as_doubles() noexcept { big_integers_as_doubles_ = true; }

    nlohmann::ordered_json read_value();
    void skip_value();
    // Only whitespace may follow: else "trailing characters".
    void finish();

    bool try_null();
    // Typed reads; each fails with "invalid type" / "invalid value" naming
    // `expected`.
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
    // After the last wanted element: "]" ends the array; anything else is
    // "trailing comma" / "trailing characters".
    void end_array();

    // "invalid type: <what is next>, expected <expected>" at the next value.
    [[noreturn]] void fail_invalid_type(std::string_view expected);
    [[noreturn]] void fail(std::string message) const { fail_at(pos_, std::move(message)); }
    [[noreturn]] void fail_at(std::size_t offset, std::string message) const;

private:
    void skip_ws();
    std::string describe_next();
    // Scans one number; its text, and whether it has a fraction or exponent.
    std::string_view scan_number(bool& is_float);
    nlohmann::ordered_json read_number();
    // The next value's integer text and where it began; anything else is an
    // invalid type.
    std::pair<std::string_view, std::size_t> read_integer_text(std::string_view expected);
    [[noreturn]] void fail_integer_value(std::size_t at, std::string_view text, std::string_view expected);
    std::string parse_string_body();
    void expect_literal(std::string_view word);
    // At "[" or "{": one level deeper (refused past the limit), consumed.
    void open_container();
    // At "]" or "}": consumed, one level up.
    void close_container();

    std::string_view text_;
    std::size_t pos_ = 0;
    bool record_ = false;
    bool big_integers_as_doubles_ = false;
    int depth_ = 0;
    std::vector<bool> first_;  // per open container: no element read yet
};

// How integers beyond the 64-bit ranges are read: kept exactly (every digit
// written back on), or as the nearest double, the way peers read them.
enum class BigIntegers { Exact, AsDoubles };

// One JSON value surrounded by whitespace only; throws JsonError.
nlohmann::ordered_json parse_json(std::string_view text, BigIntegers big_integers = BigIntegers::Exact);

}  // namespace velkor::types
