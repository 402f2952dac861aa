/*
 * Turns JSON values and credentials into text with sorted keys, so that equal content does not
 * depend on the order in which members were added. Credentials are first assembled into one
 * document and checked for valid UTF-8, then serialized and returned as bytes.
 */
#include "identity/canonical.hpp"

#include <optional>

#include "types/json_number.hpp"
#include "types/json_text.hpp"
#include "types/utf8.hpp"

namespace velkor::identity {

namespace {

// The first text in `v` (keys included) that is not valid UTF-8.
std::optional<std::string> find_bad_text(const nlohmann::ordered_json& v) {
    // Strings end the recursion; numbers, booleans and null fall through to nullopt.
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
    // An ordered_json keeps insertion order, so the sorting has to be requested from the
    // serializer.
    types::append_json_value(out, value, {.sorted_keys = true});
    return out;
}

std::string canonical_json(const nlohmann::json& value) {
    std::string out;
    types::append_json_value(out, value, {.sorted_keys = true});
    return out;
}

Bytes credential_canonical_bytes(const std::string& id, const std::map<std::string, nlohmann::ordered_json>& claims) {
    nlohmann::ordered_json claims_obj = nlohmann::ordered_json::object();
    for (const auto& [k, v] : claims) claims_obj[k] = v;
    nlohmann::ordered_json doc = nlohmann::ordered_json::object();
    // Insertion order has no effect on the result: sorted keys put "claims" before "id".
    doc["id"] = id;
    doc["claims"] = std::move(claims_obj);
    // Walking the whole document covers the id, the claim names and every nested value before any
    // text is produced.
    if (auto err = find_bad_text(doc)) throw IdentityError(IdentityError::Kind::Serialization, "text is not valid UTF-8: " + *err);
    std::string text = canonical_json(doc);
    return Bytes(text.begin(), text.end());
}

Bytes credential_canonical_bytes(const CredentialSubject& subject) {
    return credential_canonical_bytes(subject.id, subject.claims);
}

}  // namespace velkor::identity
