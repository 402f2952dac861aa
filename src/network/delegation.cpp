/*
 * Converts node delegations and controller lists to pretty JSON and back. Writing goes through
 * PrettyWriter, which appends to one string and takes the indentation level as an argument, so
 * nested values line up with the member that holds them. Reading is driven by constant shapes:
 * read_record and read_tagged match the input against a list of field names and call back with the
 * field's index, and the callback stores the value. The order of names in a shape and the index
 * tests in its callback therefore have to change together. The entry points that take a whole text
 * call finish() after the value, while read_controller_refs works inside a caller's reader and
 * does not.
 */
#include "network/delegation.hpp"

#include <array>
#include <functional>
#include <optional>
#include <span>

#include "types/json_text.hpp"

namespace velkor::network {

namespace {

// ---- Writer ---------------------------------------------------------------

class PrettyWriter {
public:
    std::string out;

    // `level` must not be negative, because the cast would turn it into a huge count.
    void indent(int level) { out.append(static_cast<std::size_t>(level) * 2, ' '); }

    // One member line start: indentation, the key, ": ".
    void key(int level, std::string_view k) {
        indent(level);
        types::append_json_string(out, k);
        out += ": ";
    }

    // `level` is that of the line the list starts on. The opening bracket goes right after the
    // key, the numbers sit one level deeper and the closing bracket returns to `level`: bytes 1
    // and 2 at level 1 give "[", "    1,", "    2" and "  ]" on four lines.
    void bytes(int level, const Bytes& b) {
        if (b.empty()) {
            out += "[]";
            return;
        }
        out += "[\n";
        for (std::size_t i = 0; i < b.size(); ++i) {
            indent(level + 1);
            out += std::to_string(b[i]);
            if (i + 1 < b.size()) out += ',';
            out += '\n';
        }
        indent(level);
        out += ']';
    }

    void text(std::string_view s) { types::append_json_string(out, s); }

    // Members written by `write_member(i)`, each followed by ",\n" or "\n".
    void object(int level, std::size_t count, const std::function<void(std::size_t)>& write_member) {
        // The separator is added after each callback whatever it wrote, so `count` has to equal
        // the number of indexes for which `write_member` writes a member. An index that wrote
        // nothing would leave a stray comma or an empty line.
        out += "{\n";
        for (std::size_t i = 0; i < count; ++i) {
            write_member(i);
            out += i + 1 < count ? ",\n" : "\n";
        }
        indent(level);
        out += '}';
    }

    // Writes the tag as the first member, beside the variant's own fields rather than around them.
    // That is the layout read_tagged expects, though it also accepts the tag in a later place.
    void controller_kind(int level, const ControllerKind& kind) {
        if (const auto* p = std::get_if<ControllerKind::Passkey>(&kind.value)) {
            object(level, 3, [&](std::size_t i) {
                if (i == 0) { key(level + 1, "kind"); text("passkey"); }
                if (i == 1) { key(level + 1, "credential_id"); bytes(level + 1, p->credential_id); }
                if (i == 2) { key(level + 1, "passkey_pubkey_xy"); bytes(level + 1, p->passkey_pubkey_xy); }
            });
        } else {
            const auto& m = std::get<ControllerKind::Machine>(kind.value);
            object(level, 3, [&](std::size_t i) {
                if (i == 0) { key(level + 1, "kind"); text("machine"); }
                if (i == 1) { key(level + 1, "node_pubkey"); bytes(level + 1, m.node_pubkey); }
                if (i == 2) { key(level + 1, "pq_pubkey"); bytes(level + 1, m.pq_pubkey); }
            });
        }
    }

    void controller(int level, const ControllerRef& c) {
        object(level, 2, [&](std::size_t i) {
            if (i == 0) { key(level + 1, "did"); text(c.did); }
            if (i == 1) { key(level + 1, "kind"); controller_kind(level + 1, c.kind); }
        });
    }

    void proof(int level, const DelegationProof& proof) {
        if (const auto* p = std::get_if<DelegationProof::Passkey>(&proof.value)) {
            object(level, 6, [&](std::size_t i) {
                // The tag takes index 0 here, so each field's index is one higher than in
                // read_proof: relying_party is 1 when written and 0 when read.
                switch (i) {
                    case 0: key(level + 1, "proof"); text("passkey"); break;
                    case 1: key(level + 1, "relying_party"); text(p->relying_party); break;
                    case 2: key(level + 1, "relying_party_is_rp_id"); out += p->relying_party_is_rp_id ? "true" : "false"; break;
                    case 3: key(level + 1, "authenticator_data"); bytes(level + 1, p->authenticator_data); break;
                    case 4: key(level + 1, "client_data_json"); bytes(level + 1, p->client_data_json); break;
                    case 5: key(level + 1, "signature"); bytes(level + 1, p->signature); break;
                }
            });
        } else {
            const auto& m = std::get<DelegationProof::Machine>(proof.value);
            object(level, 3, [&](std::size_t i) {
                if (i == 0) { key(level + 1, "proof"); text("machine"); }
                if (i == 1) { key(level + 1, "signature"); bytes(level + 1, m.signature); }
                if (i == 2) { key(level + 1, "pq_signature"); bytes(level + 1, m.pq_signature); }
            });
        }
    }
};

// ---- Reader ---------------------------------------------------------------

using types::JsonReader;

// The loop itself finishes the array: has_element() returns false at the end, and no end_array()
// call follows, unlike in read_record, which stops after a fixed number of elements.
Bytes read_bytes(JsonReader& in) {
    Bytes out;
    in.begin_array("a sequence");
    while (in.has_element()) out.push_back(in.read_u8());
    return out;
}

// A record read field by field. `read_field(i, in)` reads field i's value.
using FieldReader = std::function<void(std::size_t, JsonReader&)>;

// Holds views only, so the name and the field array must outlive the shape; the constants below
// do. A field's place in `fields` is the index passed to the callback, its position in the array
// form and its rank when missing members are reported.
struct RecordShape {
    std::string_view name;  // "struct NodeDelegation"
    std::span<const std::string_view> fields;
};

// Gives, for example, "struct ControllerRef with 2 elements".
std::string with_elements(const RecordShape& shape) {
    return std::string(shape.name) + " with " + std::to_string(shape.fields.size()) + " elements";
}

// The object form: members in any order, unknown ones skipped, a repeated
// one refused, the first missing one (in declaration order) named.
void read_members(JsonReader& in, const RecordShape& shape, const FieldReader& read_field) {
    std::vector<bool> seen(shape.fields.size(), false);
    while (true) {
        // The position is taken before the key is read, so that a duplicate is reported where its
        // key stands and not after it.
        const std::size_t key_at = in.pos();
        auto key = in.next_key();
        if (!key) break;
        std::size_t i = 0;
        while (i < shape.fields.size() && shape.fields[i] != *key) ++i;
        if (i == shape.fields.size()) {
            in.skip_value();
            continue;
        }
        if (seen[i]) in.fail_at(key_at, "duplicate field `" + *key + "`");
        // Marked by index, so the final pass can name the first absent field. The callback must
        // consume exactly one value, or the next next_key() would start in the wrong place.
        seen[i] = true;
        read_field(i, in);
    }
    for (std::size_t i = 0; i < shape.fields.size(); ++i)
        if (!seen[i]) in.fail("missing field `" + std::string(shape.fields[i]) + "`");
}

// A non-tagged record: object or array form.
void read_record(JsonReader& in, const RecordShape& shape, const FieldReader& read_field) {
    switch (in.peek()) {
        case JsonReader::Kind::Object:
            in.begin_object(shape.name);
            read_members(in, shape, read_field);
            return;
        case JsonReader::Kind::Array:
            in.begin_array(shape.name);
            // In array form the position alone decides the field, and none may be left out. An
            // array of three elements read as a delegation fails with "invalid length 3, expected
            // struct NodeDelegation with 7 elements".
            for (std::size_t i = 0; i < shape.fields.size(); ++i) {
                if (!in.has_element())
                    in.fail("invalid length " + std::to_string(i) + ", expected " + with_elements(shape));
                read_field(i, in);
            }
            in.end_array();
            return;
        default: in.fail_invalid_type(shape.name);
    }
}

// The field lists of both variants leave out the tag, which read_tagged handles itself.
struct TaggedShape {
    std::string_view enum_name;  // "internally tagged enum ControllerKind"
    std::string_view tag;        // "kind" or "proof"
    RecordShape passkey;         // "struct variant ControllerKind::Passkey"
    RecordShape machine;
};

// An internally tagged record: `read_variant(is_passkey, i, in)` reads field
// i of the chosen variant.
using VariantReader = std::function<void(bool, std::size_t, JsonReader&)>;

// In object form the tag may come after the fields it governs, so the work takes two passes: the
// first finds the tag and notes where every other value begins, the second reads those values with
// the chosen variant's field list. In array form the tag has to be the first element, so one pass
// is enough.
void read_tagged(JsonReader& in, const TaggedShape& shape, const VariantReader& read_variant) {
    auto read_tag_value = [&](JsonReader& r) -> bool {
        (void)r.peek();
        // The position is taken after peek(), so that it marks the value itself; an unknown
        // variant name is then reported there.
        const std::size_t at = r.pos();
        std::string name = r.read_string("variant identifier");
        if (name == "passkey") return true;
        if (name == "machine") return false;
        r.fail_at(at, "unknown variant `" + name + "`, expected `passkey` or `machine`");
    };

    switch (in.peek()) {
        case JsonReader::Kind::Object: {
            in.begin_object(shape.enum_name);
            std::optional<bool> is_passkey;
            std::vector<std::pair<std::string, std::size_t>> held;  // key, position of its value
            while (true) {
                const std::size_t key_at = in.pos();
                auto key = in.next_key();
                if (!key) break;
                if (*key == shape.tag) {
                    if (is_passkey) in.fail_at(key_at, "duplicate field `" + std::string(shape.tag) + "`");
                    is_passkey = read_tag_value(in);
                    continue;
                }
                (void)in.peek();
                // Only the key and the value's position are kept, since the value's type is not
                // known until the tag has been seen. The value is skipped here and read later
                // through a fork.
                held.emplace_back(std::move(*key), in.pos());
                in.skip_value();
            }
            if (!is_passkey) in.fail("missing field `" + std::string(shape.tag) + "`");
            // The members held back are the variant's fields, read by the
            // object rules once the tag is known.
            const RecordShape& variant = *is_passkey ? shape.passkey : shape.machine;
            std::vector<bool> seen(variant.fields.size(), false);
            for (const auto& [key, at] : held) {
                std::size_t i = 0;
                while (i < variant.fields.size() && variant.fields[i] != key) ++i;
                // Names that the chosen variant lacks are ignored, even those that belong to the
                // other variant. A "machine" kind that also has a credential_id is accepted and
                // that member dropped.
                if (i == variant.fields.size()) continue;
                if (seen[i]) in.fail("duplicate field `" + key + "`");
                seen[i] = true;
                // The fork reads from the noted position on its own, so `in` stays behind the
                // object, where the caller goes on reading.
                JsonReader value = in.fork_at(at);
                read_variant(*is_passkey, i, value);
            }
            for (std::size_t i = 0; i < variant.fields.size(); ++i)
                if (!seen[i]) in.fail("missing field `" + std::string(variant.fields[i]) + "`");
            return;
        }
        case JsonReader::Kind::Array: {
            in.begin_array(shape.enum_name);
            if (!in.has_element()) in.fail("missing field `" + std::string(shape.tag) + "`");
            const bool is_passkey = read_tag_value(in);
            const RecordShape& variant = is_passkey ? shape.passkey : shape.machine;
            // The index in this message does not count the tag: an array holding only "machine"
            // fails with "invalid length 0", although it has one element.
            for (std::size_t i = 0; i < variant.fields.size(); ++i) {
                if (!in.has_element())
                    in.fail("invalid length " + std::to_string(i) + ", expected " + with_elements(variant));
                read_variant(is_passkey, i, in);
            }
            // Surplus elements are all skipped first, so that the message can give the full
            // length. Here the tag is counted: a passkey kind with one element too many reports
            // length 4, expected 3, from 1 tag, 2 fields and 1 extra.
            std::size_t extra = 0;
            while (in.has_element()) {
                in.skip_value();
                ++extra;
            }
            if (extra > 0)
                in.fail("invalid length " + std::to_string(1 + variant.fields.size() + extra) + ", expected " +
                        std::to_string(1 + variant.fields.size()) + " elements in sequence");
            return;
        }
        default: in.fail_invalid_type(shape.enum_name);
    }
}

// The shapes are constant data: nothing is built at start-up.
constexpr std::string_view kPasskeyKindFields[] = {"credential_id", "passkey_pubkey_xy"};
constexpr std::string_view kMachineKindFields[] = {"node_pubkey", "pq_pubkey"};
constexpr TaggedShape kControllerKindShape = {
    "internally tagged enum ControllerKind",
    "kind",
    {"struct variant ControllerKind::Passkey", kPasskeyKindFields},
    {"struct variant ControllerKind::Machine", kMachineKindFields},
};

// read_proof switches on the positions in this list, so a reordering has to be made in both
// places.
constexpr std::string_view kPasskeyProofFields[] = {"relying_party", "relying_party_is_rp_id", "authenticator_data",
                                                    "client_data_json", "signature"};
constexpr std::string_view kMachineProofFields[] = {"signature", "pq_signature"};
constexpr TaggedShape kProofShape = {
    "internally tagged enum DelegationProof",
    "proof",
    {"struct variant DelegationProof::Passkey", kPasskeyProofFields},
    {"struct variant DelegationProof::Machine", kMachineProofFields},
};

constexpr std::string_view kControllerRefFields[] = {"did", "kind"};
constexpr RecordShape kControllerRefShape = {"struct ControllerRef", kControllerRefFields};
// This order is also the one parse_node_delegation switches on and the one in which
// serialize_node_delegation writes the members.
constexpr std::string_view kDelegationFields[] = {"node_pubkey", "controllers", "signed_by", "not_after",
                                                  "issued_at",   "scope",       "proof"};
constexpr RecordShape kDelegationShape = {"struct NodeDelegation", kDelegationFields};

// Both variants are prepared as locals because the choice is known only inside the callback. The
// callback fills one of them and records which, and that one is moved into the result.
ControllerKind read_controller_kind(JsonReader& in) {
    ControllerKind::Passkey passkey;
    ControllerKind::Machine machine;
    bool chose_passkey = false;
    read_tagged(in, kControllerKindShape, [&](bool is_passkey, std::size_t i, JsonReader& r) {
        chose_passkey = is_passkey;
        if (is_passkey) (i == 0 ? passkey.credential_id : passkey.passkey_pubkey_xy) = read_bytes(r);
        else (i == 0 ? machine.node_pubkey : machine.pq_pubkey) = read_bytes(r);
    });
    // A variant with fields always calls back at least once, so the choice
    // is known here.
    ControllerKind out;
    if (chose_passkey) out.value = std::move(passkey);
    else out.value = std::move(machine);
    return out;
}

DelegationProof read_proof(JsonReader& in) {
    // The braces matter: relying_party_is_rp_id has no default initialiser and would otherwise
    // start with an indeterminate value.
    DelegationProof::Passkey passkey{};
    DelegationProof::Machine machine;
    bool chose_passkey = false;
    read_tagged(in, kProofShape, [&](bool is_passkey, std::size_t i, JsonReader& r) {
        chose_passkey = is_passkey;
        if (is_passkey) {
            switch (i) {
                case 0: passkey.relying_party = r.read_string("a string"); break;
                case 1: passkey.relying_party_is_rp_id = r.read_bool("a boolean"); break;
                case 2: passkey.authenticator_data = read_bytes(r); break;
                case 3: passkey.client_data_json = read_bytes(r); break;
                case 4: passkey.signature = read_bytes(r); break;
            }
        } else {
            (i == 0 ? machine.signature : machine.pq_signature) = read_bytes(r);
        }
    });
    DelegationProof out;
    if (chose_passkey) out.value = std::move(passkey);
    else out.value = std::move(machine);
    return out;
}

ControllerRef read_controller_ref(JsonReader& in) {
    ControllerRef out;
    read_record(in, kControllerRefShape, [&](std::size_t i, JsonReader& r) {
        if (i == 0) out.did = r.read_string("a string");
        else out.kind = read_controller_kind(r);
    });
    return out;
}

// Follows the layout of PrettyWriter::bytes, with an object per entry. Each entry's opening brace
// is indented here, while its closing brace is indented by PrettyWriter::object, so both calls
// need the same level.
void controllers(PrettyWriter& w, int level, const std::vector<ControllerRef>& list) {
    if (list.empty()) {
        w.out += "[]";
        return;
    }
    w.out += "[\n";
    for (std::size_t c = 0; c < list.size(); ++c) {
        w.indent(level + 1);
        w.controller(level + 1, list[c]);
        w.out += c + 1 < list.size() ? ",\n" : "\n";
    }
    w.indent(level);
    w.out += ']';
}

}  // namespace

// Reads one array from wherever the reader stands and leaves the rest of the text to the caller,
// which makes it usable for a member inside a larger record.
std::vector<ControllerRef> read_controller_refs(JsonReader& in) {
    std::vector<ControllerRef> out;
    in.begin_array("a sequence");
    while (in.has_element()) out.push_back(read_controller_ref(in));
    return out;
}

// The text starts with the bracket and has no indentation before it, so the caller writes the key
// first. `level` affects only the lines that follow.
std::string serialize_controllers_value(const std::vector<ControllerRef>& list, int level) {
    PrettyWriter w;
    controllers(w, level, list);
    // The move is needed: `out` is a member of a local, not a local itself, so a plain return
    // would copy the whole text.
    return std::move(w.out);
}

std::string serialize_controller_ref(const ControllerRef& controller) {
    PrettyWriter w;
    w.controller(0, controller);
    return std::move(w.out);
}

std::string serialize_node_delegation(const NodeDelegation& d) {
    PrettyWriter w;
    // The count has to match the cases below, because each index from 0 to 6 must write one
    // member.
    w.object(0, 7, [&](std::size_t i) {
        switch (i) {
            case 0: w.key(1, "node_pubkey"); w.bytes(1, d.node_pubkey); break;
            case 1:
                w.key(1, "controllers");
                controllers(w, 1, d.controllers);
                break;
            case 2: w.key(1, "signed_by"); w.out += std::to_string(d.signed_by); break;
            case 3: w.key(1, "not_after"); w.out += std::to_string(d.not_after); break;
            case 4: w.key(1, "issued_at"); w.out += std::to_string(d.issued_at); break;
            case 5: w.key(1, "scope"); w.text(d.scope); break;
            case 6: w.key(1, "proof"); w.proof(1, d.proof); break;
        }
    });
    return std::move(w.out);
}

NodeDelegation parse_node_delegation(std::string_view json) {
    JsonReader in(json, JsonReader::Dialect::Record);
    NodeDelegation out;
    read_record(in, kDelegationShape, [&](std::size_t i, JsonReader& r) {
        switch (i) {
            case 0: out.node_pubkey = read_bytes(r); break;
            case 1: out.controllers = read_controller_refs(r); break;
            // Accepts any unsigned 64-bit number here. Whether it points into the controller list
            // is checked by verify_node_delegation, so code that indexes with it must check the
            // range first.
            case 2: out.signed_by = r.read_u64(); break;
            case 3: out.not_after = r.read_i64(); break;
            case 4: out.issued_at = r.read_i64(); break;
            case 5: out.scope = r.read_string("a string"); break;
            case 6: out.proof = read_proof(r); break;
        }
    });
    // read_record stops at the end of its own value, so the end of the text has to be checked
    // separately.
    in.finish();
    return out;
}

// The text is the bare array, without the "controllers" key, as serialize_controllers_value writes
// it.
std::vector<ControllerRef> deserialize_controller_refs(std::string_view json) {
    JsonReader in(json, JsonReader::Dialect::Record);
    auto out = read_controller_refs(in);
    in.finish();
    return out;
}

}  // namespace velkor::network
