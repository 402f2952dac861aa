#include "cli/json.hpp"

#include <vector>

namespace velkor::cli {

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

std::optional<double> json_member_f64(const ordered_json& object, std::string_view key) {
    const auto* m = json_member(object, key);
    return m ? json_as_f64(*m) : std::nullopt;
}

std::optional<std::string> json_member_unsigned_text(const ordered_json& object, std::string_view key) {
    const auto* m = json_member(object, key);
    return m ? json_unsigned_text(*m) : std::nullopt;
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

}  // namespace velkor::cli
