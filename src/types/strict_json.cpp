/*
 * Reads JSON from a text in one forward pass: peek() tells the kind of the next value from its
 * first byte, and the reading functions check it and move pos_ past it. Containers are opened with
 * begin_object or begin_array and walked with next_key or has_element, with one value consumed
 * after each. first_ keeps a flag per open container that tells whether a comma is due, and depth_
 * counts the open ones. record_ selects a second style of messages, columns and check order.
 * read_value and skip_value recurse over these steps, and parse_json wraps them for a whole text.
 */
#include "types/strict_json.hpp"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>

#include "types/encoding.hpp"
#include "types/json_number.hpp"
#include "types/json_text.hpp"
#include "types/utf8.hpp"

namespace velkor::types {

using ordered_json = nlohmann::ordered_json;

namespace {

// Arrays and objects nest at most this deep; one level more is "recursion
// limit exceeded", as the peers' readers have it.
constexpr int kMaxDepth = 127;

// Just the four blanks JSON allows; std::isspace would also accept form feed and vertical tab.
bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A string as shown in a message: JSON escaping (Value), or only the quotation
// mark and the backslash escaped (Record).
std::string quoted(std::string_view s, bool record) {
    std::string out;
    if (!record) {
        append_json_string(out, s);
        return out;
    }
    out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

// The unsigned case comes before the signed one, as a value above the int64 range would not
// survive the signed conversion.
std::string integer_text(const ordered_json& n) {
    if (is_big_integer(n)) return big_integer_text(n);
    if (n.is_number_unsigned()) return std::to_string(n.get<std::uint64_t>());
    return std::to_string(n.get<std::int64_t>());
}

}  // namespace

void JsonReader::fail_at(std::size_t offset, std::string message) const {
    std::size_t line = 1, line_start = 0;
    for (std::size_t i = 0; i < offset && i < text_.size(); ++i) {
        if (text_[i] == '\n') {
            ++line;
            line_start = i + 1;
        }
    }
    std::size_t column = offset - line_start + (!record_ && offset < text_.size() ? 1 : 0);
    throw JsonError(message + " at line " + std::to_string(line) + " column " + std::to_string(column), line,
                    column);
}

void JsonReader::skip_ws() {
    while (pos_ < text_.size() && is_ws(text_[pos_])) ++pos_;
}

// Leaves pos_ on the value's first byte and consumes only blanks. One byte decides, so "nope" is
// reported as Null and fails later in expect_literal.
JsonReader::Kind JsonReader::peek() {
    skip_ws();
    if (pos_ >= text_.size()) return Kind::End;
    char c = text_[pos_];
    switch (c) {
        case 'n': return Kind::Null;
        case 't':
        case 'f': return Kind::Bool;
        case '"': return Kind::String;
        case '[': return Kind::Array;
        case '{': return Kind::Object;
        default: return (c == '-' || is_digit(c)) ? Kind::Number : Kind::Invalid;
    }
}

// Expects pos_ on the opening bracket. The depth limit also bounds the recursion of read_value and
// skip_value, and so their use of the stack.
void JsonReader::open_container() {
    if (++depth_ > kMaxDepth) fail("recursion limit exceeded");
    ++pos_;
    first_.push_back(true);
}

// Undoes open_container, with pos_ on the closing bracket. next_key, has_element and end_array
// call it when they meet that bracket, so callers have no separate closing step after a full walk.
void JsonReader::close_container() {
    ++pos_;
    first_.pop_back();
    --depth_;
}

// Record compares the word as a whole and fails at its start. Value goes byte by byte, so "nul" at
// the end of the text is an EOF error and "nulx" fails at the "x". What follows the word is left
// to the next step.
void JsonReader::expect_literal(std::string_view word) {
    if (record_) {
        if (text_.substr(pos_, word.size()) != word) fail("expected value");
        pos_ += word.size();
        return;
    }
    for (char c : word) {
        if (pos_ >= text_.size()) fail("EOF while parsing a value");
        if (text_[pos_] != c) fail("expected ident");
        ++pos_;
    }
}

// Expects pos_ on "-" or a digit, as peek() leaves it for a Number. The result is a view into the
// text, not a copy. Any fraction or exponent makes it a float, so "1e2" is one although its value
// is whole.
std::string_view JsonReader::scan_number(bool& is_float) {
    const std::size_t start = pos_;
    const char* cut_short = record_ ? "invalid number" : "EOF while parsing a value";
    is_float = false;
    if (text_[pos_] == '-') ++pos_;
    if (pos_ >= text_.size()) fail(cut_short);
    if (text_[pos_] == '0') {
        ++pos_;
        // JSON has no leading zeros: "0" and "0.5" pass, "01" is refused.
        if (pos_ < text_.size() && is_digit(text_[pos_])) fail("invalid number");
    } else if (is_digit(text_[pos_])) {
        while (pos_ < text_.size() && is_digit(text_[pos_])) ++pos_;
    } else {
        fail("invalid number");
    }
    if (pos_ < text_.size() && text_[pos_] == '.') {
        is_float = true;
        ++pos_;
        if (pos_ >= text_.size()) fail(cut_short);
        if (!is_digit(text_[pos_])) fail("invalid number");
        while (pos_ < text_.size() && is_digit(text_[pos_])) ++pos_;
    }
    if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
        is_float = true;
        ++pos_;
        if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
        if (pos_ >= text_.size()) fail(cut_short);
        if (!is_digit(text_[pos_])) fail("invalid number");
        while (pos_ < text_.size() && is_digit(text_[pos_])) ++pos_;
    }
    return text_.substr(start, pos_ - start);
}

ordered_json JsonReader::read_number() {
    const std::size_t start = pos_;
    bool is_float = false;
    std::string_view raw = scan_number(is_float);
    if (!is_float) {
        // Integer text has no negative zero to keep, so "-0" becomes 0; "-0.0" is a float and
        // takes the path below.
        if (raw == "-0") return ordered_json(std::int64_t{0});
        ordered_json n = json_integer_from_text(raw);
        if (!big_integers_as_doubles_ || !is_big_integer(n)) return n;
        // Beyond 64 bits: read as the nearest double, below.
    }
    double d = 0;
    auto [p, ec] = std::from_chars(raw.data(), raw.data() + raw.size(), d);
    // from_chars leaves `d` untouched here and does not say in which direction the range was left.
    // strtod does: "1e400" gives infinity and is refused. It needs the copy because `raw` is not
    // zero-terminated.
    if (ec == std::errc::result_out_of_range) {
        // Underflow reads as zero; overflow has no double.
        std::string copy(raw);
        errno = 0;
        d = std::strtod(copy.c_str(), nullptr);
        if (!std::isfinite(d)) fail_at(start, "number out of range");
    } else if (ec != std::errc() || p != raw.data() + raw.size()) {
        fail_at(start, "invalid number");
    }
    if (!std::isfinite(d)) fail_at(start, "number out of range");
    return ordered_json(d);
}

std::string JsonReader::parse_string_body() {
    // pos_ is just past the opening quote.
    std::string out;
    for (;;) {
        if (pos_ >= text_.size()) fail("EOF while parsing a string");
        // Unsigned, because bytes from 0x80 up would be negative in a signed char and be taken for
        // control characters below.
        auto c = static_cast<unsigned char>(text_[pos_]);
        if (c == '"') {
            ++pos_;
            if (record_ && !is_valid_utf8(out)) fail("invalid unicode code point");
            return out;
        }
        if (c < 0x20) fail("control character (\\u0000-\\u001F) found while parsing a string");
        if (c == '\\') {
            ++pos_;
            if (pos_ >= text_.size()) fail("EOF while parsing a string");
            char e = text_[pos_++];
            switch (e) {
                case '"': out += '"'; break;
                case '\\': out += '\\'; break;
                case '/': out += '/'; break;
                case 'b': out += '\b'; break;
                case 'f': out += '\f'; break;
                case 'n': out += '\n'; break;
                case 'r': out += '\r'; break;
                case 't': out += '\t'; break;
                case 'u': {
                    // Reads exactly four hex digits from pos_. A bad digit is reported at the
                    // digit itself for Value and at the first of the four for Record.
                    auto hex4 = [&]() -> std::uint32_t {
                        if (record_ && pos_ + 4 > text_.size()) fail("EOF while parsing a string");
                        const std::size_t start = pos_;
                        std::uint32_t v = 0;
                        for (int k = 0; k < 4; ++k) {
                            if (pos_ >= text_.size()) fail("EOF while parsing a string");
                            int d = hex_digit_value(text_[pos_]);
                            if (d < 0) fail_at(record_ ? start : pos_, "invalid escape");
                            v = (v << 4) | static_cast<std::uint32_t>(d);
                            ++pos_;
                        }
                        return v;
                    };
                    std::uint32_t cp = hex4();
                    // A low surrogate may come only as the second half of a pair, which is read
                    // below together with its first half.
                    if (cp >= 0xDC00 && cp <= 0xDFFF) fail("lone leading surrogate in hex escape");
                    if (cp >= 0xD800 && cp <= 0xDBFF) {
                        if (pos_ + 1 >= text_.size() || text_[pos_] != '\\' || text_[pos_ + 1] != 'u')
                            fail("unexpected end of hex escape");
                        pos_ += 2;
                        std::uint32_t lo = hex4();
                        if (lo < 0xDC00 || lo > 0xDFFF) fail("lone leading surrogate in hex escape");
                        // Joins the two halves, which carry ten bits each. For D83D and DE00:
                        // 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
                        cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
                    }
                    append_utf8(out, static_cast<char32_t>(cp));
                    break;
                }
                // pos_ has already moved past the letter after the backslash, so Value steps back
                // one to point at it.
                default: fail_at(record_ ? pos_ : pos_ - 1, "invalid escape");
            }
            continue;
        }
        if (record_) {
            // Checked as a whole once the string is closed.
            out += static_cast<char>(c);
            ++pos_;
            continue;
        }
        // Copies one whole character, so a bad sequence is reported where it starts. Record finds
        // it only after the closing quote.
        auto len = utf8_char_length(text_, pos_);
        if (len == 0) fail("invalid unicode code point");
        out.append(text_.substr(pos_, len));
        pos_ += len;
    }
}

// Words the next value for an error message and puts pos_ back. Scalars are really read, so a
// malformed one throws its own syntax error instead; for containers only the bracket is looked at,
// which leaves depth_ and first_ alone. Record shows a number as written, Value shows it after
// conversion.
std::string JsonReader::describe_next() {
    const std::size_t save = pos_;
    std::string what;
    switch (peek()) {
        case Kind::Null: what = "null"; break;
        case Kind::Bool: what = text_[pos_] == 't' ? "boolean `true`" : "boolean `false`"; break;
        case Kind::String: {
            ++pos_;
            what = "string " + quoted(parse_string_body(), record_);
            break;
        }
        case Kind::Number: {
            if (record_) {
                bool is_float = false;
                std::string_view raw = scan_number(is_float);
                what = (is_float ? "floating point `" : "integer `") + std::string(raw) + "`";
                break;
            }
            auto n = read_number();
            if (n.is_number_float())
                what = "floating point `" + format_f64(n.get<double>()) + "`";
            else
                what = "integer `" + integer_text(n) + "`";
            break;
        }
        case Kind::Array: what = "sequence"; break;
        case Kind::Object: what = "map"; break;
        case Kind::End: fail("EOF while parsing a value");
        case Kind::Invalid: fail("expected value");
    }
    pos_ = save;
    return what;
}

// Skips blanks first so that the error points at the value and not at the space before it.
void JsonReader::fail_invalid_type(std::string_view expected) {
    skip_ws();
    const std::size_t at = pos_;
    std::string what = describe_next();
    fail_at(at, "invalid type: " + what + ", expected " + std::string(expected));
}

// Reads one value with everything nested in it and stops right after it; text that follows is for
// finish() to refuse.
ordered_json JsonReader::read_value() {
    switch (peek()) {
        case Kind::Null: expect_literal("null"); return nullptr;
        case Kind::Bool: return read_bool();
        case Kind::Number: return read_number();
        case Kind::String: ++pos_; return parse_string_body();
        case Kind::Array: {
            begin_array("a sequence");
            ordered_json arr = ordered_json::array();
            while (has_element()) arr.push_back(read_value());
            return arr;
        }
        case Kind::Object: {
            begin_object("a map");
            // A repeated key overwrites the earlier value but keeps its first position:
            // {"a":1,"b":2,"a":3} gives a = 3, then b = 2.
            ordered_json obj = ordered_json::object();
            while (auto key = next_key()) obj[*key] = read_value();
            return obj;
        }
        case Kind::End: fail("EOF while parsing a value");
        case Kind::Invalid: break;
    }
    fail("expected value");
}

// Walks the value as read_value does but builds no tree. Nested content still has to be well
// formed, and the depth limit holds.
void JsonReader::skip_value() {
    switch (peek()) {
        case Kind::Null: expect_literal("null"); return;
        case Kind::Bool: (void)read_bool(); return;
        case Kind::Number:
            // Record checks only the spelling of a number, so "1e400" can be skipped here although
            // it has no double.
            if (record_) {
                bool is_float = false;
                (void)scan_number(is_float);
            } else {
                (void)read_number();  // a float without a double is refused here too
            }
            return;
        case Kind::String:
            ++pos_;
            (void)parse_string_body();
            return;
        case Kind::Array:
            begin_array("a sequence");
            while (has_element()) skip_value();
            return;
        case Kind::Object:
            begin_object("a map");
            while (next_key()) skip_value();
            return;
        case Kind::End: fail("EOF while parsing a value");
        case Kind::Invalid: fail("expected value");
    }
}

// Without this call a text such as "1 2" would pass as 1.
void JsonReader::finish() {
    skip_ws();
    if (pos_ < text_.size()) fail("trailing characters");
}

// When the next value is not null nothing but blanks is consumed, so the caller can go on to read
// it as its real type.
bool JsonReader::try_null() {
    if (peek() != Kind::Null) return false;
    expect_literal("null");
    return true;
}

std::string JsonReader::read_string(std::string_view expected) {
    if (peek() != Kind::String) fail_invalid_type(expected);
    ++pos_;
    return parse_string_body();
}

bool JsonReader::read_bool(std::string_view expected) {
    if (peek() != Kind::Bool) fail_invalid_type(expected);
    // peek() reports Bool only for "t" or "f", so the first letter picks the word and
    // expect_literal checks the rest.
    if (text_[pos_] == 't') {
        expect_literal("true");
        return true;
    }
    expect_literal("false");
    return false;
}

// Hands back the digits as written and their offset, so that a caller's range error can point at
// the number's start after pos_ has moved on.
std::pair<std::string_view, std::size_t> JsonReader::read_integer_text(std::string_view expected) {
    if (peek() != Kind::Number) fail_invalid_type(expected);
    const std::size_t at = pos_;
    bool is_float = false;
    std::string_view raw = scan_number(is_float);
    if (is_float) {
        // Goes back to the start so that the message describes the whole number: "1.0" is refused
        // as a floating point value, not cut down to 1.
        pos_ = at;
        fail_invalid_type(expected);
    }
    return {raw, at};
}

void JsonReader::fail_integer_value(std::size_t at, std::string_view text, std::string_view expected) {
    fail_at(at, "invalid value: integer `" + std::string(text) + "`, expected " + std::string(expected));
}

// A number of the right form that does not fit, such as -1, is an "invalid value"; another kind of
// value is an "invalid type".
std::uint64_t JsonReader::read_u64(std::string_view expected) {
    auto [raw, at] = read_integer_text(expected);
    if (auto u = json_as_u64(json_integer_from_text(raw))) return *u;
    fail_integer_value(at, raw, expected);
}

std::int64_t JsonReader::read_i64(std::string_view expected) {
    auto [raw, at] = read_integer_text(expected);
    if (auto i = json_as_i64(json_integer_from_text(raw))) return *i;
    fail_integer_value(at, raw, expected);
}

std::uint8_t JsonReader::read_u8(std::string_view expected) {
    auto [raw, at] = read_integer_text(expected);
    // 255 passes and 256 is refused; without the range test the cast would turn 256 into 0.
    if (auto u = json_as_u64(json_integer_from_text(raw)); u && *u <= 255) return static_cast<std::uint8_t>(*u);
    fail_integer_value(at, raw, expected);
}

void JsonReader::begin_object(std::string_view expected) {
    if (peek() != Kind::Object) fail_invalid_type(expected);
    open_container();
}

// Consumes the comma, the key and the colon, leaving pos_ before the value. The caller must read
// or skip exactly that value before the next call. At "}" it closes the object and returns
// nothing, after which it must not be called again for this object.
std::optional<std::string> JsonReader::next_key() {
    skip_ws();
    if (pos_ >= text_.size()) fail("EOF while parsing an object");
    if (text_[pos_] == '}') {
        close_container();
        return std::nullopt;
    }
    // A comma is due before each key but the first, and a key must follow it, so {"a":1,} is a
    // trailing comma.
    if (!first_.back()) {
        if (text_[pos_] != ',') fail("expected `,` or `}`");
        ++pos_;
        skip_ws();
        if (pos_ >= text_.size()) fail(record_ ? "EOF while parsing an object" : "EOF while parsing a value");
        if (text_[pos_] == '}') fail("trailing comma");
    }
    if (text_[pos_] != '"') fail("key must be a string");
    ++pos_;
    std::string key = parse_string_body();
    skip_ws();
    if (pos_ >= text_.size()) fail("EOF while parsing an object");
    if (text_[pos_] != ':') fail("expected `:`");
    ++pos_;
    // Cleared before the value is read: a container inside it pushes a flag of its own on top and
    // removes it again when it closes.
    first_.back() = false;
    return key;
}

void JsonReader::begin_array(std::string_view expected) {
    if (peek() != Kind::Array) fail_invalid_type(expected);
    open_container();
}

// Returning true promises an element and already marks it as taken. Each true must be followed by
// reading one value: a second call on "[1]" without that finds "1" where a comma is due and fails.
bool JsonReader::has_element() {
    skip_ws();
    if (pos_ >= text_.size()) fail("EOF while parsing a list");
    if (text_[pos_] == ']') {
        close_container();
        return false;
    }
    if (!first_.back()) {
        if (text_[pos_] != ',') fail("expected `,` or `]`");
        ++pos_;
        skip_ws();
        if (pos_ >= text_.size()) fail("EOF while parsing a value");
        if (text_[pos_] == ']') fail("trailing comma");
    }
    first_.back() = false;
    return true;
}

// For a caller that stops after a known number of elements. It must not follow a has_element()
// that returned false, since that has closed the array already. After one element, "[1]" closes,
// "[1,]" is a trailing comma and "[1,2]" has trailing characters.
void JsonReader::end_array() {
    skip_ws();
    if (pos_ >= text_.size()) fail("EOF while parsing a list");
    if (text_[pos_] == ']') {
        close_container();
        return;
    }
    if (text_[pos_] == ',') {
        ++pos_;
        skip_ws();
        if (pos_ < text_.size() && text_[pos_] == ']') fail("trailing comma");
        fail("trailing characters");
    }
    fail("expected `,` or `]`");
}

ordered_json parse_json(std::string_view text, BigIntegers big_integers) {
    JsonReader r(text);
    // Has to be set before read_value, which converts the numbers as it meets them.
    if (big_integers == BigIntegers::AsDoubles) r.read_big_integers_as_doubles();
    ordered_json v = r.read_value();
    r.finish();
    return v;
}

}  // namespace velkor::types
