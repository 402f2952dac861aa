#include "identity/canonical.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>
#include <vector>

#include "types/json_text.hpp"
#include "types/utf8.hpp"

namespace velkor::identity {

namespace {

// The shortest decimal that reads back to the same double, laid out as
// plain notation for exponents -5..15 and scientific notation otherwise.
void append_float(std::string& out, double v) {
    if (!std::isfinite(v)) {
        out += "null";
        return;
    }
    if (v == 0.0) {
        out += std::signbit(v) ? "-0.0" : "0.0";
        return;
    }
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
    bool negative = false;
    if (sci.front() == '-') {
        negative = true;
        sci.remove_prefix(1);
    }
    const std::size_t epos = sci.find('e');
    std::string digits;
    for (char c : sci.substr(0, epos)) {
        if (c != '.') digits.push_back(c);
    }
    const int exp = std::stoi(std::string(sci.substr(epos + 1)));
    if (negative) out.push_back('-');
    if (exp >= -5 && exp <= 15) {
        if (exp >= 0) {
            const std::size_t int_len = static_cast<std::size_t>(exp) + 1;
            if (digits.size() <= int_len) {
                out += digits;
                out.append(int_len - digits.size(), '0');
                out += ".0";
            } else {
                out += digits.substr(0, int_len);
                out.push_back('.');
                out += digits.substr(int_len);
            }
        } else {
            out += "0.";
            out.append(static_cast<std::size_t>(-exp - 1), '0');
            out += digits;
        }
    } else {
        out.push_back(digits[0]);
        if (digits.size() > 1) {
            out.push_back('.');
            out += digits.substr(1);
        }
        out.push_back('e');
        out.push_back(exp < 0 ? '-' : '+');
        out += std::to_string(exp < 0 ? -exp : exp);
    }
}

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
            append_float(out, v.template get<double>());
            break;
        case nlohmann::detail::value_t::string:
            append_json_string(out, v.template get_ref<const std::string&>());
            break;
        case nlohmann::detail::value_t::binary: {
            out.push_back('[');
            bool first = true;
            for (auto b : v.get_binary()) {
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
