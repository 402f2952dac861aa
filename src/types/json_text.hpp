#pragma once
// Writing JSON text by hand where the exact bytes are signed or hashed and
// must match what peers produce: minimal string escaping, and the one value
// writer behind the compact, pretty and canonical forms.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "types/json_number.hpp"

namespace velkor::types {

// Appends `text` as a JSON string: the quotation mark and the backslash are
// escaped, backspace, tab, line feed, form feed and carriage return become
// \b \t \n \f \r, other characters below 0x20 become \u00XX (lower-case hex);
// everything else (the solidus, DEL, non-ASCII bytes) is copied unchanged,
// unless `printable` asks for the characters a terminal acts on or lays out
// differently to be escaped too: DEL and the C1 controls (U+0080 to U+009F)
// as \u007f and \u0080 to \u009f, and the bidirectional embeddings,
// overrides and isolates (U+202A to U+202E, U+2066 to U+2069) as \u202a to
// \u202e and \u2066 to \u2069. The string's value is the same either way.
void append_json_string(std::string& out, std::string_view text, bool printable = false);

// How a value is laid out: `indent` spaces per level (0: no whitespace at
// all, ": " after keys otherwise) and, with `sorted_keys`, object members in
// the order of their keys' raw bytes (else in the order they are held).
// `printable` is for JSON shown on a terminal, which may take a C1 control
// for the start of a control sequence and a bidirectional control for a
// reason to show what follows in another order: the same JSON value, with
// those characters escaped in its strings (see append_json_string).
struct JsonLayout {
    int indent = 0;
    bool sorted_keys = false;
    bool printable = false;
};

// The writers of JSON text: every JSON value the program turns into text goes
// through them (never through the library's dump(), which writes an integer
// beyond 64 bits as its bytes). Compact: no whitespace. Pretty: two spaces per
// level, "key": value, empty containers as [] and {}. Compact strings are
// escaped only where JSON requires: its bytes are what peers receive and
// sign. Pretty JSON is for people and their terminals, so DEL, the C1
// controls and the bidirectional controls in its strings are escaped too
// (\u007f, \u0080 to \u009f, \u202a to \u202e, \u2066 to \u2069), and the
// terminal guard has nothing left to replace in it; `to_compact_printable`
// is the compact form with the same escapes, for JSON lines printed to a
// terminal or a log.
std::string to_compact(const nlohmann::ordered_json& value);
std::string to_compact_printable(const nlohmann::ordered_json& value);
std::string to_pretty(const nlohmann::ordered_json& value);

// Appends `value`: integers in decimal, floats in their shortest round-trip
// form (non-finite ones as null), integers wider than 64 bits as the number
// they are, other binary values as an array of their bytes.
template <class Json>
void append_json_value(std::string& out, const Json& value, JsonLayout layout, int level = 0) {
    using T = nlohmann::detail::value_t;
    const auto open_line = [&](int at) {
        if (layout.indent == 0) return;
        out += '\n';
        out.append(static_cast<std::size_t>(layout.indent * at), ' ');
    };
    switch (value.type()) {
        case T::null:
        case T::discarded:
            out += "null";
            return;
        case T::boolean:
            out += value.template get<bool>() ? "true" : "false";
            return;
        case T::number_integer:
            out += std::to_string(value.template get<std::int64_t>());
            return;
        case T::number_unsigned:
            out += std::to_string(value.template get<std::uint64_t>());
            return;
        case T::number_float:
            out += format_f64(value.template get<double>());
            return;
        case T::string:
            append_json_string(out, value.template get_ref<const std::string&>(), layout.printable);
            return;
        case T::binary: {
            const auto& bin = value.get_binary();
            if (bin.has_subtype() && bin.subtype() == kBigIntegerSubtype) {
                out.append(bin.begin(), bin.end());
                return;
            }
            Json bytes = Json::array();
            for (auto b : bin) bytes.push_back(static_cast<unsigned>(b));
            append_json_value(out, bytes, layout, level);
            return;
        }
        case T::array: {
            if (value.empty()) {
                out += "[]";
                return;
            }
            out += '[';
            bool first = true;
            for (const auto& e : value) {
                if (!first) out += ',';
                first = false;
                open_line(level + 1);
                append_json_value(out, e, layout, level + 1);
            }
            open_line(level);
            out += ']';
            return;
        }
        case T::object: {
            if (value.empty()) {
                out += "{}";
                return;
            }
            std::vector<std::pair<const std::string*, const Json*>> members;
            for (auto it = value.begin(); it != value.end(); ++it) members.emplace_back(&it.key(), &it.value());
            // std::string compares as unsigned bytes, a prefix first.
            if (layout.sorted_keys)
                std::sort(members.begin(), members.end(), [](const auto& a, const auto& b) { return *a.first < *b.first; });
            out += '{';
            bool first = true;
            for (const auto& [key, member] : members) {
                if (!first) out += ',';
                first = false;
                open_line(level + 1);
                append_json_string(out, *key, layout.printable);
                out += layout.indent ? ": " : ":";
                append_json_value(out, *member, layout, level + 1);
            }
            open_line(level);
            out += '}';
            return;
        }
    }
}

}  // namespace velkor::types
