#include "identity/canonical.hpp"

#include <algorithm>
#include <optional>
#include <vector>

#include "types/json_number.hpp"
#include "types/json_text.hpp"
#include "types/utf8.hpp"

namespace velkor::identity {

namespace {

template <class Json>
void write(std::string& out, const Json& v) {
    using types::append_json_string;
    switch (v.type()) {
        case nlohmann::detail::value_t::null:
        case nlohmann::detail::value_t::discarded:
            out += "null";
            break;
        case nlohmann::detail::value_t::boolean:
            out += v.template get<bool>() ? "true" : "false";
            break;
        case nlohmann::detail::value_t::number_integer:
            out += std::to_string(v.template get<std::int64_t>());
            break;
        case nlohmann::detail::value_t::number_unsigned:
            out += std::to_string(v.template get<std::uint64_t>());
            break;
        case nlohmann::detail::value_t::number_float:
            out += types::format_f64(v.template get<double>());
            break;
        case nlohmann::detail::value_t::string:
            append_json_string(out, v.template get_ref<const std::string&>());
            break;
        case nlohmann::detail::value_t::binary: {
            // An integer beyond 64 bits is held as its decimal text and is
            // written as the number it is; other binary values as bytes.
            const auto& bin = v.get_binary();
            if (bin.has_subtype() && bin.subtype() == types::kBigIntegerSubtype) {
                out.append(bin.begin(), bin.end());
                break;
            }
            out.push_back('[');
            bool first = true;
            for (auto b : bin) {
                if (!first) out.push_back(',');
                first = false;
                out += std::to_string(b);
            }
            out.push_back(']');
            break;
        }
        case nlohmann::detail::value_t::array: {
            out.push_back('[');
            bool first = true;
            for (const auto& e : v) {
                if (!first) out.push_back(',');
                first = false;
                write(out, e);
            }
            out.push_back(']');
            break;
        }
        case nlohmann::detail::value_t::object: {
            // std::string compares as unsigned bytes, a prefix first.
            std::vector<std::pair<const std::string*, const Json*>> members;
            for (auto it = v.begin(); it != v.end(); ++it) members.emplace_back(&it.key(), &it.value());
            std::sort(members.begin(), members.end(), [](const auto& a, const auto& b) { return *a.first < *b.first; });
            out.push_back('{');
            bool first = true;
            for (const auto& [k, val] : members) {
                if (!first) out.push_back(',');
                first = false;
                append_json_string(out, *k);
                out.push_back(':');
                write(out, *val);
            }
            out.push_back('}');
            break;
        }
    }
}

// The first text in `v` (keys included) that is not valid UTF-8.
std::optional<std::string> find_bad_text(const nlohmann::ordered_json& v) {
    if (v.is_string()) return types::utf8_error(v.get_ref<const std::string&>());
    if (v.is_array()) {
        for (const auto& e : v) {
            if (auto err = find_bad_text(e)) return err;
        }
    }
    if (v.is_object()) {
        for (auto it = v.begin(); it != v.end(); ++it) {
            if (auto err = types::utf8_error(it.key())) return err;
            if (auto err = find_bad_text(it.value())) return err;
        }
    }
    return std::nullopt;
}

}  // namespace

std::string canonical_json(const nlohmann::ordered_json& value) {
    std::string out;
    write(out, value);
    return out;
}

std::string canonical_json(const nlohmann::json& value) {
    std::string out;
    write(out, value);
    return out;
}

Bytes credential_canonical_bytes(const std::string& id, const std::map<std::string, nlohmann::ordered_json>& claims) {
    nlohmann::ordered_json claims_obj = nlohmann::ordered_json::object();
    for (const auto& [k, v] : claims) claims_obj[k] = v;
    nlohmann::ordered_json doc = nlohmann::ordered_json::object();
    doc["id"] = id;
    doc["claims"] = std::move(claims_obj);
    if (auto err = find_bad_text(doc)) throw IdentityError(IdentityError::Kind::Serialization, "text is not valid UTF-8: " + *err);
    std::string text = canonical_json(doc);
    return Bytes(text.begin(), text.end());
}

Bytes credential_canonical_bytes(const CredentialSubject& subject) {
    return credential_canonical_bytes(subject.id, subject.claims);
}

}  // namespace velkor::identity
