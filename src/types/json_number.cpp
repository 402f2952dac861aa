/*
 * Turns decimal text into JSON integers of any width, reads them back by kind, and writes doubles
 * as text. Parsing tries the 64-bit types first and falls back to a tagged binary value holding
 * the digits, so a big integer made here lies outside both 64-bit ranges. The readers lean on
 * that: they test the ordinary number kinds, then the tagged form where it can apply, and give an
 * empty result for other kinds.
 */
#include "types/json_number.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <stdexcept>
#include <vector>

namespace velkor::types {

using ordered_json = nlohmann::ordered_json;

ordered_json json_integer_from_text(std::string_view digits) {
    bool negative = !digits.empty() && digits.front() == '-';
    std::string_view mag = negative ? digits.substr(1) : digits;
    // "0" and "-0" pass; "", "-", "007" and "+5" throw.
    if (mag.empty() || (mag.size() > 1 && mag.front() == '0') ||
        mag.find_first_not_of("0123456789") != std::string_view::npos)
        throw std::invalid_argument("not a JSON integer: " + std::string(digits));
    if (!negative) {
        std::uint64_t u = 0;
        // Past 18446744073709551615 from_chars reports out of range, and control falls through to
        // the binary form.
        auto [p, ec] = std::from_chars(mag.data(), mag.data() + mag.size(), u);
        if (ec == std::errc() && p == mag.data() + mag.size()) return ordered_json(u);
    } else {
        std::int64_t i = 0;
        // Parses `digits`, sign included, since the magnitude of -9223372036854775808 alone would
        // not fit an int64.
        auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), i);
        if (ec == std::errc() && p == digits.data() + digits.size()) return ordered_json(i);
    }
    // The text was checked above, so only overflow leads here; the sign is kept among the bytes.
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
        // Compared as unsigned, so a value above the int64 maximum is turned away before the cast
        // could make it negative.
        if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return static_cast<std::int64_t>(u);
        return std::nullopt;
    }
    if (value.is_number_integer()) return value.get<std::int64_t>();
    return std::nullopt;
}

std::optional<double> json_as_f64(const ordered_json& value) {
    if (value.is_number()) return value.get<double>();
    // Rounds to a nearby double, so digits may be lost; a magnitude beyond the range of double
    // gives infinity, not nullopt.
    if (is_big_integer(value)) return std::strtod(big_integer_text(value).c_str(), nullptr);
    return std::nullopt;
}

std::optional<std::string> json_unsigned_text(const ordered_json& value) {
    if (auto u = json_as_u64(value)) return std::to_string(*u);
    if (is_big_integer(value)) {
        std::string digits = big_integer_text(value);
        if (!digits.empty() && digits.front() != '-') return digits;
    }
    return std::nullopt;
}

std::string format_f64(double value) {
    if (!std::isfinite(value)) return "null";
    // Zero is settled here with its sign, so -0.0 reads back as -0.0.
    if (value == 0) return std::signbit(value) ? "-0.0" : "0.0";
    char buf[64];
    // With no precision given, to_chars writes the fewest digits that read back to the same
    // double.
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
    // from_chars takes a minus but no plus, so "+17" would leave `exp` at 0.
    if (!es.empty() && es.front() == '+') es.remove_prefix(1);
    std::from_chars(es.data(), es.data() + es.size(), exp);
    while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
    const int n = static_cast<int>(digits.size());
    // The point belongs after digit exp + 1. 1234.5 has digits "12345" and exp 3, so it splits
    // into "1234" and "5"; 1500 has "15" and exp 3, so two zeros and ".0" follow; 0.00012 has "12"
    // and exp -4, so three zeros come first.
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
    // Printing the parsed integer drops the padding zero of to_chars: "e-07" becomes "e-7".
    out += std::to_string(exp < 0 ? -exp : exp);
    return out;
}

}  // namespace velkor::types
