/*
 * Turns a typed payload into JSON in two forms and folds one of them into the transaction digest.
 * TextWriter appends characters straight to a string, which hash_input places among the binary
 * header fields; ValueWriter builds an ordered JSON value of the same shape. Both are reached by
 * visiting the payload's variant, and both walk its members in the order fields() gives. A change
 * to one writer therefore needs its twin in the other, and a change to TextWriter's output changes
 * hashes. The forms part ways at amounts above 64 bits: bare digits in the text, a string in the
 * value.
 */
#include "types/transaction.hpp"

#include <chrono>
#include <type_traits>

#include "types/digest.hpp"
#include "types/json_text.hpp"

namespace velkor::types {

// These names go into the hashed text as they stand, so a new spelling changes the hash of a
// payload that holds it. With no default case, a compiler that checks switches can warn about an
// enumerator without a name.
const char* to_string(ProofType v) {
    switch (v) {
        case ProofType::Cryptographic: return "Cryptographic";
        case ProofType::TeeAttestation: return "TeeAttestation";
        case ProofType::MultiParty: return "MultiParty";
        case ProofType::Merkle: return "Merkle";
        case ProofType::ZeroKnowledge: return "ZeroKnowledge";
        case ProofType::Oracle: return "Oracle";
    }
    return "";
}

const char* to_string(SignerRole v) {
    switch (v) {
        case SignerRole::Provider: return "Provider";
        case SignerRole::Consumer: return "Consumer";
        case SignerRole::Verifier: return "Verifier";
        case SignerRole::Oracle: return "Oracle";
    }
    return "";
}

const char* to_string(ReleaseCondition::Kind v) {
    using K = ReleaseCondition::Kind;
    switch (v) {
        case K::ProviderSignature: return "ProviderSignature";
        case K::ConsumerSignature: return "ConsumerSignature";
        case K::BothSignatures: return "BothSignatures";
        case K::VerifierSignature: return "VerifierSignature";
        case K::Timeout: return "Timeout";
        case K::Custom: return "Custom";
    }
    return "";
}

const char* TransactionType::name() const {
    // The tag belongs to the type, so the held contents are not read. The decay strips the const
    // reference first, since a reference type has no members to name.
    return std::visit([](const auto& v) { return std::decay_t<decltype(v)>::tag; }, value);
}

namespace {

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

// Writes the exact compact text that enters the transaction hash.
struct TextWriter {
    // Borrowed from the caller, so the string must outlive the writer. The methods append and
    // never clear, so pieces join up in call order.
    std::string& out;

    void value(u128 v) { out += u128_to_string(v); }
    void value(std::uint64_t v) { out += std::to_string(v); }
    void value(std::uint32_t v) { out += std::to_string(v); }
    void value(std::uint16_t v) { out += std::to_string(v); }
    void value(std::int64_t v) { out += std::to_string(v); }
    // A char pointer converts to bool ahead of std::string in overload choice, so a tag or enum
    // name passed to value() would come out as true. Names therefore go to append_json_string
    // directly.
    void value(bool v) { out += v ? "true" : "false"; }
    void value(const std::string& v) { append_json_string(out, v); }
    void bytes(ByteView b) {
        out.push_back('[');
        for (std::size_t i = 0; i < b.size(); ++i) {
            if (i) out.push_back(',');
            out += std::to_string(b[i]);
        }
        out.push_back(']');
    }
    void value(const Bytes& v) { bytes(v); }
    void value(const Bytes32& v) { bytes(v); }
    void value(const std::vector<std::string>& v) {
        out.push_back('[');
        for (std::size_t i = 0; i < v.size(); ++i) {
            if (i) out.push_back(',');
            append_json_string(out, v[i]);
        }
        out.push_back(']');
    }
    void value(const std::map<std::string, std::string>& m) {
        out.push_back('{');
        bool first = true;
        for (const auto& [k, v] : m) {
            if (!first) out.push_back(',');
            first = false;
            append_json_string(out, k);
            out.push_back(':');
            append_json_string(out, v);
        }
        out.push_back('}');
    }
    // Custom wraps its text in an object, {"Custom":{"condition":"x"}}; the other kinds are a bare
    // string such as "Timeout".
    void value(const ReleaseCondition& c) {
        if (c.kind == ReleaseCondition::Kind::Custom) {
            out += "{\"Custom\":{\"condition\":";
            append_json_string(out, c.condition);
            out += "}}";
        } else {
            append_json_string(out, to_string(c.kind));
        }
    }
    void value(const ProofSignature& s) {
        out += "{\"signer\":";
        value(s.signer);
        out += ",\"signature\":";
        value(s.signature);
        out += ",\"role\":";
        append_json_string(out, to_string(s.role));
        out += "}";
    }
    void value(const EscrowProof& p) {
        out += "{\"proof_type\":";
        append_json_string(out, to_string(p.proof_type));
        out += ",\"proof_data\":";
        value(p.proof_data);
        out += ",\"signatures\":[";
        for (std::size_t i = 0; i < p.signatures.size(); ++i) {
            if (i) out.push_back(',');
            value(p.signatures[i]);
        }
        out += "],\"attestation\":";
        value(p.attestation);
        out += "}";
    }
    // An absent reason_text or until stays in the text as null rather than dropping out. A present
    // value goes on to the overload for its own type.
    template <class T>
    void value(const std::optional<T>& v) {
        if (v) value(*v);
        else out += "null";
    }

    template <class Kind>
    void kind(const Kind& k) {
        if constexpr (std::is_same_v<Kind, TransactionType::ExitValidator>) {
            append_json_string(out, Kind::tag);
        } else {
            out += "{";
            append_json_string(out, Kind::tag);
            out += ":{";
            bool first = true;
            k.fields([&](const char* key, const auto& v) {
                using V = std::decay_t<decltype(v)>;
                // The choice goes by type, not by key, so a new field of this type would be left
                // out when absent too. Returning before the comma and the flag are touched keeps
                // the text valid JSON. A list that is present but empty is still written, as [].
                if constexpr (std::is_same_v<V, std::optional<std::vector<std::string>>>) {
                    if (!v) return;  // exposed_prefixes: left out when absent
                }
                if (!first) out.push_back(',');
                first = false;
                append_json_string(out, key);
                out.push_back(':');
                value(v);
            });
            out += "}}";
        }
    }
};

using ojson = nlohmann::ordered_json;

// Builds the ordered JSON value sent to the node.
struct ValueWriter {
    ojson value(u128 v) { return u128_to_json_value(v); }
    ojson value(std::uint64_t v) { return v; }
    ojson value(std::uint32_t v) { return v; }
    ojson value(std::uint16_t v) { return v; }
    ojson value(std::int64_t v) { return v; }
    ojson value(bool v) { return v; }
    ojson value(const std::string& v) { return v; }
    ojson bytes(ByteView b) {
        ojson a = ojson::array();
        for (auto x : b) a.push_back(x);
        return a;
    }
    ojson value(const Bytes& v) { return bytes(v); }
    ojson value(const Bytes32& v) { return bytes(v); }
    ojson value(const std::vector<std::string>& v) {
        ojson a = ojson::array();
        for (const auto& s : v) a.push_back(s);
        return a;
    }
    ojson value(const std::map<std::string, std::string>& m) {
        ojson o = ojson::object();
        // The map is already sorted and ordered_json keeps insertion order, so the members come
        // out as in TextWriter.
        for (const auto& [k, v] : m) o[k] = v;
        return o;
    }
    ojson value(const ReleaseCondition& c) {
        if (c.kind == ReleaseCondition::Kind::Custom) {
            ojson inner = ojson::object();
            inner["condition"] = c.condition;
            ojson o = ojson::object();
            o["Custom"] = std::move(inner);
            return o;
        }
        return to_string(c.kind);
    }
    ojson value(const EscrowProof& p) {
        ojson o = ojson::object();
        o["proof_type"] = to_string(p.proof_type);
        o["proof_data"] = value(p.proof_data);
        ojson sigs = ojson::array();
        for (const auto& s : p.signatures) {
            ojson so = ojson::object();
            so["signer"] = value(s.signer);
            so["signature"] = value(s.signature);
            so["role"] = to_string(s.role);
            sigs.push_back(std::move(so));
        }
        o["signatures"] = std::move(sigs);
        o["attestation"] = value(p.attestation);
        return o;
    }
    template <class T>
    ojson value(const std::optional<T>& v) {
        if (v) return value(*v);
        return nullptr;
    }

    template <class Kind>
    ojson kind(const Kind& k) {
        if constexpr (std::is_same_v<Kind, TransactionType::ExitValidator>) {
            return Kind::tag;
        } else {
            ojson inner = ojson::object();
            k.fields([&](const char* key, const auto& v) {
                using V = std::decay_t<decltype(v)>;
                // Has to match the rule in TextWriter, or the value would hold a member that the
                // hashed text lacks.
                if constexpr (std::is_same_v<V, std::optional<std::vector<std::string>>>) {
                    if (!v) return;
                }
                inner[key] = value(v);
            });
            ojson o = ojson::object();
            o[Kind::tag] = std::move(inner);
            return o;
        }
    }
};

}  // namespace

std::string tx_type_json_text(const TransactionType& tx_type) {
    std::string out;
    TextWriter w{out};
    std::visit([&](const auto& k) { w.kind(k); }, tx_type.value);
    return out;
}

nlohmann::ordered_json u128_to_json_value(u128 amount) {
    // The shift tests the upper 64 bits: 18446744073709551615 stays a number, and one more becomes
    // the string "18446744073709551616".
    if ((amount >> 64) == 0) return static_cast<std::uint64_t>(amount);
    return u128_to_string(amount);
}

nlohmann::ordered_json serialize_tx_type(const TransactionType& tx_type) {
    ValueWriter w;
    return std::visit([&](const auto& k) { return w.kind(k); }, tx_type.value);
}

std::int64_t now_unix_millis() {
    using namespace std::chrono;
    // The system clock can be set back, so a later call may give a smaller value. The cast cuts
    // the fraction off: 1.9996 s gives 1999.
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

Transaction Transaction::create(std::uint64_t chain_id, const Bytes32& from, const Bytes32& to, std::uint64_t nonce,
                                TransactionType tx_type, std::uint64_t gas_limit, std::uint64_t gas_price,
                                Bytes pq_public_key) {
    Transaction tx;
    tx.chain_id = chain_id;
    tx.from = from;
    tx.to = to;
    tx.nonce = nonce;
    tx.gas_limit = gas_limit;
    tx.gas_price = gas_price;
    // Read afresh at each call, so equal arguments used a millisecond apart give different hashes.
    tx.timestamp = now_unix_millis();
    tx.tx_type = std::move(tx_type);
    tx.pq_public_key = std::move(pq_public_key);
    return tx;
}

Bytes Transaction::hash_input() const {
    Bytes in;
    std::string kind = tx_type_json_text(tx_type);
    // The fixed parts are 104 bytes of header and 4 of key length. A Transfer of 1000 has 28 bytes
    // of JSON text, so with no signature and an empty key the input is 136 bytes long.
    in.reserve(8 + 32 + 32 + 8 * 4 + kind.size() + (signature ? signature->size() : 0) + 4 + pq_public_key.size());
    put_u64_le(in, chain_id);
    put_bytes(in, from);
    put_bytes(in, to);
    put_u64_le(in, nonce);
    put_u64_le(in, gas_limit);
    put_u64_le(in, gas_price);
    // The cast keeps the bit pattern, so a time before 1970 goes in as its two's complement.
    put_u64_le(in, static_cast<std::uint64_t>(timestamp));
    put_bytes(in, as_bytes(kind));
    if (signature) put_bytes(in, *signature);
    // The length is written even for an empty key, as four zero bytes. A key of 1952 bytes, the
    // ML-DSA-65 size, gives a0 07 00 00.
    put_u32_le(in, static_cast<std::uint32_t>(pq_public_key.size()));
    put_bytes(in, pq_public_key);
    return in;
}

Bytes32 Transaction::hash() const { return sha256(hash_input()); }

}  // namespace velkor::types
