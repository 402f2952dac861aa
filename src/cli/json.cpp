#include "cli/json.hpp"

#include "types/json_text.hpp"

#include <cmath>
#include <vector>

namespace velkor::cli {

namespace {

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

}  // namespace

const ordered_json* json_member(const ordered_json& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

const ordered_json& json_member_or_null(const ordered_json& object, std::string_view key) {
    static const ordered_json null_value;
    const ordered_json* m = json_member(object, key);
    return m ? *m : null_value;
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

void read_record(JsonReader& r, const RecordShape& shape,
                 const std::function<void(std::size_t member)>& read_member) {
    const std::size_t n = shape.members.size();
    if (r.peek() == JsonReader::Kind::Array) {
        r.begin_array(shape.name);
        for (std::size_t i = 0; i < n; ++i) {
            if (!r.has_element()) {
                if (i >= shape.required_elements) return;
                r.fail("invalid length " + std::to_string(i) + ", expected " + std::string(shape.name) +
                       " with " + std::to_string(n) + " elements");
            }
            read_member(i);
        }
        if (r.has_element()) r.fail("trailing characters");
        return;
    }
    r.begin_object(shape.name);
    std::vector<bool> seen(n, false);
    while (auto key = r.next_key()) {
        std::size_t i = 0;
        while (i < n && shape.members[i] != *key) ++i;
        if (i == n) {
            r.skip_value();
            continue;
        }
        if (seen[i]) r.fail("duplicate field `" + *key + "`");
        seen[i] = true;
        read_member(i);
    }
    for (std::size_t i = 0; i < shape.required_members; ++i)
        if (!seen[i]) r.fail("missing field `" + std::string(shape.members[i]) + "`");
}

// ---------------------------------------------------------------- writers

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

}  // namespace velkor::cli
