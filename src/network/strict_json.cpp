/*
 * Reads JSON as a pull parser: the caller asks for the type it expects next, and one position
 * moves forward through the text without building a tree. Each open object or array has a flag on
 * a stack telling whether its first member is still to come, which is how commas are checked, and
 * a depth counter rises and falls with that stack. After opening a container the caller alternates
 * between asking for the next member and reading or skipping exactly one value, until told that it
 * has closed. The finishing check comes last, as nothing earlier looks beyond the outermost value.
 * Errors are thrown with a line and column.
 */
#include "network/strict_json.hpp"

#include <charconv>

#include "types/utf8.hpp"

namespace velkor::network::detail {

namespace {

// A container that would raise the depth to 129 is refused. As skip_value recurses once per level,
// this also bounds the call stack.
constexpr int kMaxDepth = 128;

bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// For error messages: the text comes in decoded, so quotes and backslashes are escaped again here.
std::string quoted(std::string_view s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

}  // namespace

void StrictJson::fail_at(std::size_t offset, std::string message) const {
    std::size_t line = 1, column = 0;
    for (std::size_t i = 0; i < offset && i < text_.size(); ++i) {
        if (text_[i] == '\n') {
            ++line;
            column = 0;
        } else {
            ++column;
        }
    }
    std::string full = message + " at line " + std::to_string(line) + " column " + std::to_string(column);
    throw JsonReadError(std::move(full), line, column);
}

void StrictJson::skip_ws() {
    while (pos_ < text_.size() && is_ws(text_[pos_])) ++pos_;
}

// Judges by the first character alone: "nul" is reported as Null, and the misspelling surfaces in
// expect_literal. White space is consumed, so afterwards pos_ stands on the value's first
// character, which the readers rely on.
StrictJson::Kind StrictJson::peek() {
    skip_ws();
    if (pos_ >= text_.size()) return Kind::End;
    switch (text_[pos_]) {
        case 'n': return Kind::Null;
        case 't':
        case 'f': return Kind::Bool;
        case '"': return Kind::String;
        case '[': return Kind::Array;
        case '{': return Kind::Object;
        default: return (text_[pos_] == '-' || is_digit(text_[pos_])) ? Kind::Number : Kind::Invalid;
    }
}

void StrictJson::expect_literal(std::string_view word) {
    // Near the end of the text substr returns fewer characters, which then compare unequal. What
    // follows the word is not examined: in "nullx" the x is left for the next structural check to
    // refuse.
    if (text_.substr(pos_, word.size()) != word) fail("expected value");
    pos_ += word.size();
}

void StrictJson::enter() {
    if (++depth_ > kMaxDepth) fail("recursion limit exceeded");
}

// Returns the digits as written, so that the caller can choose the target type and quote the
// number in an error. A fraction or an exponent sets is_float, even where the value is whole, as
// in 1e2.
std::string StrictJson::read_number_text(bool& is_float) {
    const std::size_t start = pos_;
    is_float = false;
    if (pos_ < text_.size() && text_[pos_] == '-') ++pos_;
    if (pos_ >= text_.size() || !is_digit(text_[pos_])) fail("invalid number");
    if (text_[pos_] == '0') {
        // After a leading zero no digit may follow: 0, -0 and 0.5 pass, 01 does not.
        ++pos_;
        if (pos_ < text_.size() && is_digit(text_[pos_])) fail("invalid number");
    } else {
        while (pos_ < text_.size() && is_digit(text_[pos_])) ++pos_;
    }
    if (pos_ < text_.size() && text_[pos_] == '.') {
        is_float = true;
        ++pos_;
        if (pos_ >= text_.size() || !is_digit(text_[pos_])) fail("invalid number");
        while (pos_ < text_.size() && is_digit(text_[pos_])) ++pos_;
    }
    if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
        is_float = true;
        ++pos_;
        if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
        if (pos_ >= text_.size() || !is_digit(text_[pos_])) fail("invalid number");
        while (pos_ < text_.size() && is_digit(text_[pos_])) ++pos_;
    }
    return std::string(text_.substr(start, pos_ - start));
}

std::string StrictJson::read_string_body() {
    // pos_ is just past the opening quote.
    std::string out;
    while (true) {
        if (pos_ >= text_.size()) fail("EOF while parsing a string");
        char c = text_[pos_];
        if (c == '"') {
            ++pos_;
            break;
        }
        if (static_cast<unsigned char>(c) < 0x20)
            fail("control character (\\u0000-\\u001F) found while parsing a string");
        if (c != '\\') {
            out.push_back(c);
            ++pos_;
            continue;
        }
        ++pos_;
        if (pos_ >= text_.size()) fail("EOF while parsing a string");
        char e = text_[pos_++];
        switch (e) {
            case '"': out.push_back('"'); break;
            case '\\': out.push_back('\\'); break;
            case '/': out.push_back('/'); break;
            case 'b': out.push_back('\b'); break;
            case 'f': out.push_back('\f'); break;
            case 'n': out.push_back('\n'); break;
            case 'r': out.push_back('\r'); break;
            case 't': out.push_back('\t'); break;
            case 'u': {
                auto read4 = [&]() -> std::uint32_t {
                    // Checked before the loop indexes the text, so four characters are known to be
                    // there.
                    if (pos_ + 4 > text_.size()) fail("EOF while parsing a string");
                    std::uint32_t v = 0;
                    for (int i = 0; i < 4; ++i) {
                        int h = hex_value(text_[pos_ + static_cast<std::size_t>(i)]);
                        if (h < 0) fail("invalid escape");
                        v = (v << 4) | static_cast<std::uint32_t>(h);
                    }
                    pos_ += 4;
                    return v;
                };
                std::uint32_t cp = read4();
                // A low surrogate means something only after a high one, so it is refused when it
                // comes first.
                if (cp >= 0xDC00 && cp <= 0xDFFF) fail("lone leading surrogate in hex escape");
                if (cp >= 0xD800 && cp <= 0xDBFF) {
                    if (text_.substr(pos_, 2) != "\\u") fail("unexpected end of hex escape");
                    pos_ += 2;
                    std::uint32_t low = read4();
                    if (low < 0xDC00 || low > 0xDFFF) fail("lone leading surrogate in hex escape");
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                }
                types::append_utf8(out, static_cast<char32_t>(cp));
                break;
            }
            default: fail("invalid escape");
        }
    }
    // Raw bytes were copied above without being examined, so the whole decoded string is checked
    // once here.
    if (!types::is_valid_utf8(out)) fail("invalid unicode code point");
    return out;
}

// Names the next value for a type error and then puts pos_ back. Strings and numbers are read in
// full to be quoted, so a malformed one raises its own syntax error instead; arrays and objects
// are named without looking inside.
std::string StrictJson::describe_next() {
    const std::size_t save = pos_;
    std::string what;
    switch (peek()) {
        case Kind::Null: what = "null"; break;
        case Kind::Bool: what = text_[pos_] == 't' ? "boolean `true`" : "boolean `false`"; break;
        case Kind::String:
            ++pos_;
            what = "string " + quoted(read_string_body());
            break;
        case Kind::Number: {
            bool is_float = false;
            std::string n = read_number_text(is_float);
            what = (is_float ? "floating point `" : "integer `") + n + "`";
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

void StrictJson::fail_invalid_type(std::string_view expected) {
    skip_ws();
    // Taken after the white space, so the error points at the first character of the offending
    // value.
    const std::size_t at = pos_;
    std::string what = describe_next();
    fail_at(at, "invalid type: " + what + ", expected " + std::string(expected));
}

std::string StrictJson::read_string(std::string_view expected) {
    if (peek() != Kind::String) fail_invalid_type(expected);
    ++pos_;
    return read_string_body();
}

bool StrictJson::read_bool(std::string_view expected) {
    if (peek() != Kind::Bool) fail_invalid_type(expected);
    if (text_[pos_] == 't') {
        expect_literal("true");
        return true;
    }
    expect_literal("false");
    return false;
}

namespace {

// Reads decimal digits (with an optional leading '-') into `out`; false on
// overflow of the target type.
template <class T>
bool parse_integer(const std::string& text, T& out) {
    // The whole text must be used up. from_chars accepts a minus sign for signed types only, so -1
    // fails for an unsigned target, as does 256 for u8.
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out, 10);
    return ec == std::errc() && end == text.data() + text.size();
}

}  // namespace

// A number with a fraction or exponent is refused even when whole, so 1.0 is an invalid type while
// an integer out of range is an invalid value. Both errors point at the number's first character,
// which is why start is kept.
template <class T>
T StrictJson::read_integer(std::string_view expected) {
    skip_ws();
    const std::size_t start = pos_;
    if (peek() != Kind::Number) fail_invalid_type(expected);
    bool is_float = false;
    std::string n = read_number_text(is_float);
    if (is_float) fail_at(start, "invalid type: floating point `" + n + "`, expected " + std::string(expected));
    T v{};
    // Handled apart because from_chars would reject the minus sign for an unsigned type.
    if (n == "-0") return v;  // zero, for the unsigned types too
    if (!parse_integer(n, v)) fail_at(start, "invalid value: integer `" + n + "`, expected " + std::string(expected));
    return v;
}

std::uint8_t StrictJson::read_u8() { return read_integer<std::uint8_t>("u8"); }
std::uint64_t StrictJson::read_u64() { return read_integer<std::uint64_t>("u64"); }
std::int64_t StrictJson::read_i64() { return read_integer<std::int64_t>("i64"); }

// A skipped value passes through the same readers as a wanted one, so bad syntax inside an ignored
// member still fails.
void StrictJson::skip_value() {
    switch (peek()) {
        case Kind::Null: expect_literal("null"); return;
        case Kind::Bool:
            (void)read_bool("a boolean");
            return;
        case Kind::Number: {
            bool f = false;
            (void)read_number_text(f);
            return;
        }
        case Kind::String:
            ++pos_;
            (void)read_string_body();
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

void StrictJson::begin_object(std::string_view expected) {
    if (peek() != Kind::Object) fail_invalid_type(expected);
    // Depth and first_ grow together here and shrink together when the container closes; a change
    // to one must be matched in the other.
    enter();
    ++pos_;
    first_.push_back(true);
}

// Returns the decoded key with pos_ just past the colon, and the caller must then consume one
// value. Keys are not compared, so a duplicate is returned like any other. Once nullopt is
// returned the object's flag is gone, and another call would act on the enclosing container.
std::optional<std::string> StrictJson::next_key() {
    skip_ws();
    if (pos_ >= text_.size()) fail("EOF while parsing an object");
    if (text_[pos_] == '}') {
        ++pos_;
        first_.pop_back();
        --depth_;
        return std::nullopt;
    }
    // A comma is demanded from the second member on. In {"a":1,} the brace after the comma is a
    // trailing comma; in {,} the flag is still set, so the comma fails as a key that is not a
    // string.
    if (!first_.back()) {
        if (text_[pos_] != ',') fail("expected `,` or `}`");
        ++pos_;
        skip_ws();
        if (pos_ < text_.size() && text_[pos_] == '}') fail("trailing comma");
    }
    first_.back() = false;
    skip_ws();
    if (pos_ >= text_.size()) fail("EOF while parsing an object");
    if (text_[pos_] != '"') fail("key must be a string");
    ++pos_;
    std::string key = read_string_body();
    skip_ws();
    if (pos_ >= text_.size()) fail("EOF while parsing an object");
    if (text_[pos_] != ':') fail("expected `:`");
    ++pos_;
    return key;
}

void StrictJson::begin_array(std::string_view expected) {
    if (peek() != Kind::Array) fail_invalid_type(expected);
    enter();
    ++pos_;
    first_.push_back(true);
}

// On true, pos_ is at the next element, not yet read: [1,2] gives true, true, false, with one
// value read after each true. For [,1] it returns true, and reading the element then fails on the
// comma.
bool StrictJson::has_element() {
    skip_ws();
    if (pos_ >= text_.size()) fail("EOF while parsing a list");
    if (text_[pos_] == ']') {
        ++pos_;
        first_.pop_back();
        --depth_;
        return false;
    }
    if (!first_.back()) {
        if (text_[pos_] != ',') fail("expected `,` or `]`");
        ++pos_;
        skip_ws();
        if (pos_ < text_.size() && text_[pos_] == ']') fail("trailing comma");
    }
    first_.back() = false;
    return true;
}

// Closes an array whose elements the caller has read by count instead of by looping on
// has_element. A surplus element is an error: with two read from [1,2,3], the next comma gives
// "trailing characters".
void StrictJson::end_array() {
    skip_ws();
    if (pos_ >= text_.size()) fail("EOF while parsing a list");
    if (text_[pos_] == ']') {
        ++pos_;
        first_.pop_back();
        --depth_;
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

// White space may follow the outermost value, but {} x fails here.
void StrictJson::finish() {
    skip_ws();
    if (pos_ != text_.size()) fail("trailing characters");
}

}  // namespace velkor::network::detail
