/*
 * Serialises one DID envelope in two forms that share field order and encodings: the labelled
 * bytes to be signed, and the hex header that also carries the signature.
 */
#include "identity/did_envelope.hpp"

#include "types/encoding.hpp"

namespace velkor::identity {

using types::as_bytes;
using types::Bytes;

Bytes did_envelope_signing_bytes(const VelkorDidEnvelope& e) {
    Bytes out;
    // 86 is the 22-byte label, two 4-byte lengths, 32 hash bytes, 8 timestamp bytes and 16 nonce
    // bytes.
    out.reserve(86 + e.did.size() + e.method.size());
    types::put_bytes(out, as_bytes(kDidEnvelopeDomain));
    types::put_len_prefixed(out, as_bytes(e.did));
    types::put_len_prefixed(out, as_bytes(e.method));
    types::put_bytes(out, e.params_hash);
    types::put_u64_be(out, e.timestamp_ms);
    types::put_bytes(out, e.nonce);
    return out;
}

std::string VelkorDidEnvelope::to_header_value() const {
    Bytes out;
    // 68 is three 4-byte lengths plus 32 + 8 + 16; the hex text is twice as long.
    out.reserve(68 + did.size() + method.size() + signature.size());
    types::put_len_prefixed(out, as_bytes(did));
    types::put_len_prefixed(out, as_bytes(method));
    types::put_bytes(out, params_hash);
    types::put_u64_be(out, timestamp_ms);
    types::put_bytes(out, nonce);
    types::put_len_prefixed(out, signature);
    return types::hex_encode(out);
}

}  // namespace velkor::identity
