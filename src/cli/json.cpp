#include "cli/json.hpp"

#include "types/json_text.hpp"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <stdexcept>

namespace velkor::cli {

namespace {

constexpr int kMaxDepth = 128;

bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

void append_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Length of the UTF-8 sequence starting at text[i], or 0 when it is malformed.
std::size_t utf8_sequence_length(std::string_view text, std::size_t i) {
    auto b = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    unsigned char c = b(i);
    if (c < 0x80) return 1;
    std::size_t len;
    std::uint32_t cp;
    if (c >= 0xC2 && c <= 0xDF) {
        len = 2;
        cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3;
        cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4;
        cp = c & 0x07;
    } else {
        return 0;
    }
    if (i + len > text.size()) return 0;
    for (std::size_t k = 1; k < len; ++k) {
        if ((b(i + k) & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (b(i + k) & 0x3F);
    }
    if ((len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) ||
        (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)))
        return 0;
    return len;
}

void write_value(std::string& out, const ordered_json& v, int indent, int level);

void newline_indent(std::string& out, int indent, int level) {
    out += '\n';
    out.append(static_cast<std::size_t>(indent * level), ' ');
}

void write_value(std::string& out, const ordered_json& v, int indent, int level) {
    using T = ordered_json::value_t;
    switch (v.type()) {
        case T::null:
        case T::discarded:
            out += "null";
            return;
        case T::boolean:
            out += v.get<bool>() ? "true" : "false";
            return;
        case T::number_integer:
            out += std::to_string(v.get<std::int64_t>());
            return;
        case T::number_unsigned:
            out += std::to_string(v.get<std::uint64_t>());
            return;
        case T::number_float: {
            double d = v.get<double>();
            out += std::isfinite(d) ? format_f64(d) : "null";
            return;
        }
        case T::string:
            types::append_json_string(out, v.get_ref<const std::string&>());
            return;
        case T::binary: {
            if (is_big_integer(v)) {
                out += big_integer_text(v);
                return;
            }
            ordered_json bytes = ordered_json::array();
            for (auto b : v.get_binary()) bytes.push_back(static_cast<unsigned>(b));
            write_value(out, bytes, indent, level);
            return;
        }
        case T::array: {
            if (v.empty()) {
                out += "[]";
                return;
            }
            out += '[';
            bool first = true;
            for (const auto& e : v) {
                if (!first) out += ',';
                first = false;
                if (indent) newline_indent(out, indent, level + 1);
                write_value(out, e, indent, level + 1);
            }
            if (indent) newline_indent(out, indent, level);
            out += ']';
            return;
        }
        case T::object: {
            if (v.empty()) {
                out += "{}";
                return;
            }
            out += '{';
            bool first = true;
            for (const auto& [key, value] : v.items()) {
                if (!first) out += ',';
                first = false;
                if (indent) newline_indent(out, indent, level + 1);
                types::append_json_string(out, key);
                out += indent ? ": " : ":";
                write_value(out, value, indent, level + 1);
            }
            if (indent) newline_indent(out, indent, level);
            out += '}';
            return;
        }
    }
}

std::string json_quoted(std::string_view s) {
    std::string out;
    types::append_json_string(out, s);
    return out;
}

}  // namespace

// ---------------------------------------------------------------- integers

ordered_json json_integer_from_text(std::string_view digits) {
    bool negative = !digits.empty() && digits.front() == '-';
    std::string_view mag = negative ? digits.substr(1) : digits;
    if (mag.empty() || (mag.size() > 1 && mag.front() == '0') ||
        mag.find_first_not_of("0123456789") != std::string_view::npos)
        throw std::invalid_argument("not a JSON integer: " + std::string(digits));
    if (!negative) {
        std::uint64_t u = 0;
        auto [p, ec] = std::from_chars(mag.data(), mag.data() + mag.size(), u);
        if (ec == std::errc() && p == mag.data() + mag.size()) return ordered_json(u);
    } else {
        std::int64_t i = 0;
        auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), i);
        if (ec == std::errc() && p == digits.data() + digits.size()) return ordered_json(i);
    }
    std::vector<std::uint8_t> bytes(digits.begin(), digits.end());
    return ordered_json::binary(std::move(bytes), kBigIntegerSubtype);
}

ordered_json json_u128(u128 value) {
    if (value <= std::numeric_limits<std::uint64_t>::max())
        return ordered_json(static_cast<std::uint64_t>(value));
    return json_integer_from_text(u128_to_string(value));
}

bool is_big_integer(const ordered_json& value) {
    return value.is_binary() && value.get_binary().has_subtype() &&
           value.get_binary().subtype() == kBigIntegerSubtype;
}

std::string big_integer_text(const ordered_json& value) {
    if (!is_big_integer(value)) return {};
    const auto& b = value.get_binary();
    return std::string(b.begin(), b.end());
}

std::optional<std::uint64_t> json_as_u64(const ordered_json& value) {
    if (value.is_number_unsigned()) return value.get<std::uint64_t>();
    if (value.is_number_integer()) {
        auto i = value.get<std::int64_t>();
        if (i >= 0) return static_cast<std::uint64_t>(i);
    }
    return std::nullopt;
}

std::optional<std::int64_t> json_as_i64(const ordered_json& value) {
    if (value.is_number_unsigned()) {
        auto u = value.get<std::uint64_t>();
        if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return static_cast<std::int64_t>(u);
        return std::nullopt;
    }
    if (value.is_number_integer()) return value.get<std::int64_t>();
    return std::nullopt;
}

std::optional<double> json_as_f64(const ordered_json& value) {
    if (value.is_number()) return value.get<double>();
    if (is_big_integer(value)) return std::strtod(big_integer_text(value).c_str(), nullptr);
    return std::nullopt;
}

const ordered_json* json_member(const ordered_json& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

std::optional<std::string> json_member_text(const ordered_json& object, std::string_view key) {
    const auto* m = json_member(object, key);
    if (m && m->is_string()) return m->get<std::string>();
    return std::nullopt;
}

std::optional<std::uint64_t> json_member_u64(const ordered_json& object, std::string_view key) {
    const auto* m = json_member(object, key);
    return m ? json_as_u64(*m) : std::nullopt;
}

std::optional<bool> json_member_bool(const ordered_json& object, std::string_view key) {
    const auto* m = json_member(object, key);
    if (m && m->is_boolean()) return m->get<bool>();
    return std::nullopt;
}

// ---------------------------------------------------------------- writers

std::string format_f64(double value) {
    if (!std::isfinite(value)) return "null";
    if (value == 0) return std::signbit(value) ? "-0.0" : "0.0";
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
    // sci looks like "-1.2345e+17": split sign, digits and exponent.
    std::string out;
    if (sci.front() == '-') {
        out += '-';
        sci.remove_prefix(1);
    }
    auto epos = sci.find('e');
    std::string digits;
    for (char c : sci.substr(0, epos))
        if (c != '.') digits += c;
    int exp = 0;
    std::string_view es = sci.substr(epos + 1);
    if (!es.empty() && es.front() == '+') es.remove_prefix(1);
    std::from_chars(es.data(), es.data() + es.size(), exp);
    while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
    const int n = static_cast<int>(digits.size());
    if (exp >= -5 && exp <= 15) {
        if (exp >= 0) {
            if (n <= exp + 1) {
                out += digits;
                out.append(static_cast<std::size_t>(exp + 1 - n), '0');
                out += ".0";
            } else {
                out += digits.substr(0, static_cast<std::size_t>(exp + 1));
                out += '.';
                out += digits.substr(static_cast<std::size_t>(exp + 1));
            }
        } else {
            out += "0.";
            out.append(static_cast<std::size_t>(-exp - 1), '0');
            out += digits;
        }
        return out;
    }
    out += digits[0];
    if (n > 1) {
        out += '.';
        out += digits.substr(1);
    }
    out += exp < 0 ? "e-" : "e+";
    out += std::to_string(exp < 0 ? -exp : exp);
    return out;
}

std::string to_compact(const ordered_json& value) {
    std::string out;
    write_value(out, value, 0, 0);
    return out;
}

std::string to_pretty(const ordered_json& value) {
    std::string out;
    write_value(out, value, 2, 0);
    return out;
}

// ---------------------------------------------------------------- reader

void JsonReader::fail_at(std::size_t offset, std::string message) {
    std::size_t line = 1, line_start = 0;
    for (std::size_t i = 0; i < offset && i < text_.size(); ++i) {
        if (text_[i] == '\n') {
            ++line;
            line_start = i + 1;
        }
    }
    std::size_t column = offset - line_start + (offset < text_.size() ? 1 : 0);
    throw JsonError(message + " at line " + std::to_string(line) + " column " +
                    std::to_string(column));
}

void JsonReader::fail(std::string message) { fail_at(pos_, std::move(message)); }

void JsonReader::skip_ws() {
    while (pos_ < text_.size() && is_ws(text_[pos_])) ++pos_;
}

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

void JsonReader::enter() {
    if (++depth_ > kMaxDepth) fail("recursion limit exceeded");
}

void JsonReader::expect_literal(std::string_view word) {
    for (char c : word) {
        if (pos_ >= text_.size()) fail("EOF while parsing a value");
        if (text_[pos_] != c) fail("expected ident");
        ++pos_;
    }
}

ordered_json JsonReader::read_number() {
    const std::size_t start = pos_;
    bool is_float = false;
    if (text_[pos_] == '-') ++pos_;
    if (pos_ >= text_.size()) fail("EOF while parsing a value");
    if (text_[pos_] == '0') {
        ++pos_;
        if (pos_ < text_.size() && is_digit(text_[pos_])) fail("invalid number");
    } else if (is_digit(text_[pos_])) {
        while (pos_ < text_.size() && is_digit(text_[pos_])) ++pos_;
    } else {
        fail("invalid number");
    }
    if (pos_ < text_.size() && text_[pos_] == '.') {
        is_float = true;
        ++pos_;
        if (pos_ >= text_.size()) fail("EOF while parsing a value");
        if (!is_digit(text_[pos_])) fail("invalid number");
        while (pos_ < text_.size() && is_digit(text_[pos_])) ++pos_;
    }
    if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
        is_float = true;
        ++pos_;
        if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
        if (pos_ >= text_.size()) fail("EOF while parsing a value");
        if (!is_digit(text_[pos_])) fail("invalid number");
        while (pos_ < text_.size() && is_digit(text_[pos_])) ++pos_;
    }
    std::string_view raw = text_.substr(start, pos_ - start);
    if (!is_float) {
        if (raw == "-0") return ordered_json(std::int64_t{0});
        return json_integer_from_text(raw);
    }
    double d = 0;
    auto [p, ec] = std::from_chars(raw.data(), raw.data() + raw.size(), d);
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
    std::string out;
    for (;;) {
        if (pos_ >= text_.size()) fail("EOF while parsing a string");
        auto c = static_cast<unsigned char>(text_[pos_]);
        if (c == '"') {
            ++pos_;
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
                    auto hex4 = [&]() -> std::uint32_t {
                        std::uint32_t v = 0;
                        for (int k = 0; k < 4; ++k) {
                            if (pos_ >= text_.size()) fail("EOF while parsing a string");
                            char h = text_[pos_];
                            std::uint32_t d;
                            if (h >= '0' && h <= '9')
                                d = static_cast<std::uint32_t>(h - '0');
                            else if (h >= 'a' && h <= 'f')
                                d = static_cast<std::uint32_t>(h - 'a' + 10);
                            else if (h >= 'A' && h <= 'F')
                                d = static_cast<std::uint32_t>(h - 'A' + 10);
                            else
                                fail("invalid escape");
                            v = (v << 4) | d;
                            ++pos_;
                        }
                        return v;
                    };
                    std::uint32_t cp = hex4();
                    if (cp >= 0xDC00 && cp <= 0xDFFF) fail("lone leading surrogate in hex escape");
                    if (cp >= 0xD800 && cp <= 0xDBFF) {
                        if (pos_ + 1 >= text_.size() || text_[pos_] != '\\' || text_[pos_ + 1] != 'u')
                            fail("unexpected end of hex escape");
                        pos_ += 2;
                        std::uint32_t lo = hex4();
                        if (lo < 0xDC00 || lo > 0xDFFF) fail("lone leading surrogate in hex escape");
                        cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
                    }
                    append_utf8(out, cp);
                    break;
                }
                default:
                    --pos_;
                    fail("invalid escape");
            }
            continue;
        }
        auto len = utf8_sequence_length(text_, pos_);
        if (len == 0) fail("invalid unicode code point");
        out.append(text_.substr(pos_, len));
        pos_ += len;
    }
}

std::string JsonReader::describe_next() {
    const std::size_t save = pos_;
    std::string what;
    switch (peek()) {
        case Kind::Null: what = "null"; break;
        case Kind::Bool: what = text_[pos_] == 't' ? "boolean `true`" : "boolean `false`"; break;
        case Kind::String: {
            ++pos_;
            what = "string " + json_quoted(parse_string_body());
            break;
        }
        case Kind::Number: {
            auto n = read_number();
            if (n.is_number_float())
                what = "floating point `" + format_f64(n.get<double>()) + "`";
            else
                what = "integer `" + (is_big_integer(n) ? big_integer_text(n) : to_compact(n)) + "`";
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

void JsonReader::fail_invalid_type(std::string_view expected) {
    skip_ws();
    const std::size_t at = pos_;
    std::string what = describe_next();
    fail_at(at, "invalid type: " + what + ", expected " + std::string(expected));
}

ordered_json JsonReader::read_value() {
    switch (peek()) {
        case Kind::Null: expect_literal("null"); return nullptr;
        case Kind::Bool:
            if (text_[pos_] == 't') {
                expect_literal("true");
                return true;
            }
            expect_literal("false");
            return false;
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
            ordered_json obj = ordered_json::object();
            while (auto key = next_key()) obj[*key] = read_value();
            return obj;
        }
        case Kind::End: fail("EOF while parsing a value");
        case Kind::Invalid: break;
    }
    fail("expected value");
}

void JsonReader::skip_value() { (void)read_value(); }

void JsonReader::finish() {
    skip_ws();
    if (pos_ < text_.size()) fail("trailing characters");
}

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
    return read_value().get<bool>();
}

std::pair<ordered_json, std::size_t> JsonReader::read_integer(std::string_view expected) {
    if (peek() != Kind::Number) fail_invalid_type(expected);
    const std::size_t at = pos_;
    auto n = read_number();
    if (n.is_number_float()) {
        pos_ = at;
        fail_invalid_type(expected);
    }
    return {std::move(n), at};
}

void JsonReader::fail_integer_value(std::size_t at, const ordered_json& n, std::string_view expected) {
    std::string text = is_big_integer(n) ? big_integer_text(n) : to_compact(n);
    fail_at(at, "invalid value: integer `" + text + "`, expected " + std::string(expected));
}

std::uint64_t JsonReader::read_u64(std::string_view expected) {
    auto [n, at] = read_integer(expected);
    if (auto u = json_as_u64(n)) return *u;
    fail_integer_value(at, n, expected);
}

std::int64_t JsonReader::read_i64(std::string_view expected) {
    auto [n, at] = read_integer(expected);
    if (auto i = json_as_i64(n)) return *i;
    fail_integer_value(at, n, expected);
}

std::uint8_t JsonReader::read_u8(std::string_view expected) {
    auto [n, at] = read_integer(expected);
    if (auto u = json_as_u64(n); u && *u <= 255) return static_cast<std::uint8_t>(*u);
    fail_integer_value(at, n, expected);
}

void JsonReader::begin_object(std::string_view expected) {
    if (peek() != Kind::Object) fail_invalid_type(expected);
    enter();
    ++pos_;
    first_.push_back(true);
}

std::optional<std::string> JsonReader::next_key() {
    skip_ws();
    if (pos_ >= text_.size()) fail("EOF while parsing an object");
    if (text_[pos_] == '}') {
        ++pos_;
        first_.pop_back();
        leave();
        return std::nullopt;
    }
    if (!first_.back()) {
        if (text_[pos_] != ',') fail("expected `,` or `}`");
        ++pos_;
        skip_ws();
        if (pos_ >= text_.size()) fail("EOF while parsing a value");
        if (text_[pos_] == '}') fail("trailing comma");
    }
    if (text_[pos_] != '"') fail("key must be a string");
    ++pos_;
    std::string key = parse_string_body();
    skip_ws();
    if (pos_ >= text_.size()) fail("EOF while parsing an object");
    if (text_[pos_] != ':') fail("expected `:`");
    ++pos_;
    first_.back() = false;
    return key;
}

void JsonReader::begin_array(std::string_view expected) {
    if (peek() != Kind::Array) fail_invalid_type(expected);
    enter();
    ++pos_;
    first_.push_back(true);
}

bool JsonReader::has_element() {
    skip_ws();
    if (pos_ >= text_.size()) fail("EOF while parsing a list");
    if (text_[pos_] == ']') {
        ++pos_;
        first_.pop_back();
        leave();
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

ordered_json parse_json(std::string_view text) {
    JsonReader r(text);
    ordered_json v = r.read_value();
    r.finish();
    return v;
}

}  // namespace velkor::cli
