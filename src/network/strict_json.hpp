#pragma once
// A small pull reader over one JSON text for records whose faults must be
// reported precisely: the message names the problem and ends with the line
// and column where reading stopped ("missing field `kind` at line 3
// column 5"). Numbers keep their text, so an integer that does not fit the
// field is reported as written.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "types/error.hpp"

namespace velkor::network {

class JsonReadError : public velkor::Error {
public:
    JsonReadError(std::string message, std::size_t line, std::size_t column)
        : velkor::Error(std::move(message)), line_(line), column_(column) {}
    std::size_t line() const noexcept { return line_; }
    std::size_t column() const noexcept { return column_; }

private:
    std::size_t line_, column_;
};

namespace detail {

class StrictJson {
public:
    explicit StrictJson(std::string_view text, std::size_t pos = 0) : text_(text), pos_(pos) {}

    enum class Kind { Null, Bool, Number, String, Array, Object, End, Invalid };
    Kind peek();  // the kind of the next value, after white space
    std::size_t pos() const noexcept { return pos_; }
    // A reader over the same text starting at `pos` (positions in its
    // messages stay those of the whole text).
    StrictJson fork_at(std::size_t pos) const { return StrictJson(text_, pos); }

    // Typed reads; each fails with "invalid type" / "invalid value" naming
    // `expected`.
    std::string read_string(std::string_view expected);
    bool read_bool(std::string_view expected);
    std::uint8_t read_u8();
    std::uint64_t read_u64();
    std::int64_t read_i64();
    void skip_value();

    void begin_object(std::string_view expected);
    // The next key (its colon consumed), or nothing at the closing brace.
    std::optional<std::string> next_key();
    void begin_array(std::string_view expected);
    bool has_element();  // false at the closing bracket (consumed)
    // After the last wanted element: "]" ends the array; anything else is
    // "trailing comma" / "trailing characters".
    void end_array();
    // Only white space may follow.
    void finish();

    [[noreturn]] void fail(std::string message) const { fail_at(pos_, std::move(message)); }
    [[noreturn]] void fail_at(std::size_t offset, std::string message) const;
    [[noreturn]] void fail_invalid_type(std::string_view expected);

private:
    void skip_ws();
    std::string describe_next();
    // The number's text; whether it has a fraction or exponent.
    std::string read_number_text(bool& is_float);
    std::string read_string_body();
    void expect_literal(std::string_view word);
    void enter();
    template <class T>
    T read_integer(std::string_view expected);

    std::string_view text_;
    std::size_t pos_ = 0;
    int depth_ = 0;
    std::vector<bool> first_;  // per open container: no element or member read yet
};

}  // namespace detail
}  // namespace velkor::network
