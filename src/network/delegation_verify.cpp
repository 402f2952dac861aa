/*
 * Creates, checks and stores the signed statement that lets a node key act for a scope. Signing
 * and checking both start from delegation_signing_bytes, whose SHA-256 digest is what a machine
 * signs and, as base64url text, the challenge a passkey answers. authorise_node builds a
 * delegation signed by the local machine, and verify_node_delegation decides whether one is
 * acceptable for a given key, scope and time. save_node_delegation runs that check before it
 * writes the file. Refusals are thrown as errors, so a normal return means success.
 */
#include "network/delegation_verify.hpp"
#include "types/paths.hpp"

#include <chrono>
#include <limits>

#include "crypto/keys.hpp"
#include "crypto/mldsa65.hpp"
#include "crypto/webauthn.hpp"
#include "keygen/secret_file.hpp"
#include "network/labels.hpp"
#include "types/encoding.hpp"

namespace velkor::network {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void refuse(std::string text) { throw NetworkError::no_hardware_root(std::move(text)); }

// On overflow the sign of `b` tells the direction: subtracting a negative number can only overflow
// upwards, subtracting a positive one only downwards. The largest value minus -1 therefore gives
// the largest value.
std::int64_t saturating_sub(std::int64_t a, std::int64_t b) {
    std::int64_t out;
    if (__builtin_sub_overflow(a, b, &out))
        return b < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
    return out;
}

}  // namespace

// The order, widths and prefixes here are part of what is signed, so any change makes existing
// signatures fail. The length prefixes keep neighbouring fields apart: without them a DID "ab"
// followed by bytes "c" would encode like "a" followed by "bc". The proof is not covered, because
// it is made over these bytes.
types::Bytes delegation_signing_bytes(const DelegationBody& body) {
    types::Bytes out;
    types::put_bytes(out, types::as_bytes(kDelegationDomainLabel));
    types::put_len_prefixed(out, body.node_pubkey);
    types::put_len_prefixed(out, types::as_bytes(body.scope));
    // The cast keeps the two's complement bits, so a negative time has a fixed encoding too: -1
    // becomes eight 0xff bytes.
    types::put_u64_be(out, static_cast<std::uint64_t>(body.issued_at));
    types::put_u64_be(out, static_cast<std::uint64_t>(body.not_after));
    types::put_u32_be(out, static_cast<std::uint32_t>(body.controllers.size()));
    for (const auto& c : body.controllers) {
        types::put_len_prefixed(out, types::as_bytes(c.did));
        if (const auto* p = std::get_if<ControllerKind::Passkey>(&c.kind.value)) {
            // The byte before the keys separates the two kinds, so that a passkey and a machine
            // entry with equal byte fields still encode differently.
            out.push_back(0x01);
            types::put_len_prefixed(out, p->credential_id);
            types::put_len_prefixed(out, p->passkey_pubkey_xy);
        } else {
            const auto& m = std::get<ControllerKind::Machine>(c.kind.value);
            out.push_back(0x02);
            types::put_len_prefixed(out, m.node_pubkey);
            types::put_len_prefixed(out, m.pq_pubkey);
        }
    }
    // Covering the index ties the signature to one entry of the set; pointing it at another entry
    // changes the digest.
    types::put_u64_be(out, body.signed_by);
    return out;
}

types::Bytes32 delegation_signing_digest(const DelegationBody& body) {
    return types::sha256(delegation_signing_bytes(body));
}

std::string delegation_challenge_b64url(const DelegationBody& body) {
    return types::base64url_encode(delegation_signing_digest(body));
}

// Returns only if every check passes. The comparisons of plain fields come first, and they also
// establish that the signer's index is valid before it is used. `now` is in seconds, like the
// times in the record.
void verify_node_delegation(const NodeDelegation& d, types::ByteView node_key, std::string_view expected_scope,
                            std::int64_t now) {
    // This form of std::equal takes both ends, so keys of different length compare unequal and
    // neither range is overrun.
    if (!std::equal(d.node_pubkey.begin(), d.node_pubkey.end(), node_key.begin(), node_key.end()))
        refuse("delegation authorises a different node key than this node runs as");
    if (d.scope != expected_scope)
        refuse("delegation is scoped to `" + d.scope + "`, not `" + std::string(expected_scope) + "`");
    // The end time itself is already too late: with not_after 1000, a `now` of 999 passes and 1000
    // is refused.
    if (!(now < d.not_after))
        refuse("delegation expired at " + std::to_string(d.not_after) + " (now " + std::to_string(now) +
               "); re-authorise it");
    // Saturation matters for extreme times: with issued_at at the lowest value and not_after at 0,
    // a wrapped result would be negative and pass the limit, while the clamped one is the largest
    // value.
    const std::int64_t span = saturating_sub(d.not_after, d.issued_at);
    if (span > kMaxDelegationSpan)
        refuse("delegation spans " + std::to_string(span) + "s, longer than the " + std::to_string(kMaxDelegationSpan) +
               "s maximum");
    if (d.controllers.empty()) refuse("delegation names no controllers, so nothing in it grants authority");
    if (d.signed_by >= d.controllers.size())
        refuse("delegation says controller " + std::to_string(d.signed_by) + " signed it, but names only " +
               std::to_string(d.controllers.size()));

    const types::Bytes32 digest = delegation_signing_digest(DelegationBody::of(d));
    const ControllerRef& signer = d.controllers[d.signed_by];
    const std::string& did = signer.did;

    // The kind of the listed controller decides which proof is required. The proof's own kind
    // cannot choose the method; a mismatch is refused.
    if (const auto* machine = std::get_if<ControllerKind::Machine>(&signer.kind.value)) {
        const auto* proof = std::get_if<DelegationProof::Machine>(&d.proof.value);
        if (proof == nullptr)
            refuse("controller `" + did +
                   "` is a machine but the delegation carries a passkey assertion; the proof must match who is "
                   "claimed to have authorised this");
        if (proof->signature.empty() || proof->pq_signature.empty())
            refuse("machine delegation from `" + did +
                   "` is missing a signature leg; both the classical and post-quantum legs are required");
        if (machine->pq_pubkey.size() != crypto::kMlDsa65VerifyingKeyBytes)
            refuse("controller `" + did + "` names a " + std::to_string(machine->pq_pubkey.size()) +
                   "-byte post-quantum key; ML-DSA-65 keys are " + std::to_string(crypto::kMlDsa65VerifyingKeyBytes) +
                   " bytes");
        // Both signatures cover the same digest and both have to verify. Library errors are caught
        // one by one, so that the refusal names the leg that failed.
        try {
            crypto::verify_signature(crypto::PublicKey{machine->node_pubkey, crypto::KeyType::Ed25519}, digest,
                                     crypto::Signature{proof->signature, crypto::KeyType::Ed25519});
        } catch (const velkor::Error& e) {
            refuse("delegation signature from controller `" + did + "` did not verify: " + e.message());
        }
        try {
            crypto::ml_dsa65_verify(machine->pq_pubkey, digest, proof->pq_signature);
        } catch (const velkor::Error& e) {
            refuse("post-quantum leg from controller `" + did + "` did not verify: " + e.message());
        }
        return;
    }

    const auto& passkey = std::get<ControllerKind::Passkey>(signer.kind.value);
    const auto* proof = std::get_if<DelegationProof::Passkey>(&d.proof.value);
    if (proof == nullptr)
        refuse("controller `" + did +
               "` is a human passkey but the delegation carries a machine signature; the proof must match who is "
               "claimed to have authorised this");
    crypto::WebAuthnAssertion assertion{proof->authenticator_data, proof->client_data_json, proof->signature};
    crypto::RelyingParty rp;
    if (proof->relying_party_is_rp_id) rp.value = crypto::RelyingParty::RpId{proof->relying_party};
    else rp.value = crypto::RelyingParty::Origin{proof->relying_party};
    try {
        // The expected challenge is computed from the delegation's own fields, so an assertion
        // made for a different delegation does not match.
        crypto::verify_assertion_with_uv(assertion, passkey.passkey_pubkey_xy,
                                         delegation_challenge_b64url(DelegationBody::of(d)), rp,
                                         crypto::Ceremony::Assertion);
    } catch (const velkor::Error& e) {
        refuse("delegation assertion did not verify: " + e.message());
    }
}

// The scope is the display text of the data directory, so a delegation can be saved only in the
// directory it was issued for.
void save_node_delegation(const fs::path& data_dir, const NodeDelegation& delegation,
                          const std::optional<std::array<std::uint8_t, 32>>& node_key) {
    const std::string scope = types::path_display_text(data_dir);
    if (!node_key) throw no_seed_source_error(scope);
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    // Checked before the conversion to seconds, which rounds towards zero and would turn half a
    // second before the epoch into 0.
    if (since.count() < 0)
        refuse("system clock is before the epoch: " +
               std::to_string(std::chrono::duration_cast<std::chrono::duration<double>>(-since).count()) +
               "s before it");
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(since).count();
    verify_node_delegation(delegation, *node_key, scope, static_cast<std::int64_t>(now));
    const std::string text = serialize_node_delegation(delegation);
    const fs::path path = data_dir / "node_delegation.json";
    // An empty string from the writer means success; any other text is the reason for the failure.
    if (std::string err = keygen::write_file_replacing(path, types::as_bytes(text), 0644); !err.empty())
        refuse("cannot write " + types::path_display_text(path) + ": " + err);
}

ControllerKind machine_controller_kind(const NodeIdentity& identity) {
    ControllerKind::Machine m;
    m.node_pubkey.assign(identity.public_key.begin(), identity.public_key.end());
    m.pq_pubkey = pq_announce_key(identity).verifying_key;
    return ControllerKind{std::move(m)};
}

ControllerRef controller_ref_for_this_machine(const std::optional<fs::path>& data_dir, std::string did) {
    NodeIdentity identity = resolve_node_identity(data_dir);
    return ControllerRef{std::move(did), machine_controller_kind(identity)};
}

// Finds this machine in the given set, fills in the record and signs it with both keys. It does
// not check the times; verify_node_delegation does that when the result is saved or checked.
NodeDelegation authorise_node(const std::optional<fs::path>& data_dir, types::ByteView node_key, std::string scope,
                              std::int64_t issued_at, std::int64_t not_after,
                              const std::vector<ControllerRef>& controllers) {
    NodeIdentity identity = resolve_node_identity(data_dir);
    const ControllerKind mine = machine_controller_kind(identity);
    // The match is on the kind and both public keys, not on the DID, and the first matching entry
    // becomes signed_by.
    std::size_t index = 0;
    while (index < controllers.size() && !(controllers[index].kind == mine)) ++index;
    if (index == controllers.size())
        refuse("this machine is not in that node's controller set, so it may not authorise it. The challenge covers "
               "the set, so a set cannot be amended after the fact — add this machine's controller entry and start "
               "the enrolment again.");

    NodeDelegation d;
    d.node_pubkey.assign(node_key.begin(), node_key.end());
    d.controllers = controllers;
    d.signed_by = index;
    d.not_after = not_after;
    d.issued_at = issued_at;
    d.scope = std::move(scope);
    // Taken only after all the signed fields are set; changing one of them later would invalidate
    // both signatures.
    const types::Bytes32 digest = delegation_signing_digest(DelegationBody::of(d));

    crypto::KeyPair pair = crypto::keypair_from_private_key(crypto::PrivateKey{
        types::SecureBytes(identity.seed.bytes.begin(), identity.seed.bytes.end()), crypto::KeyType::Ed25519});
    crypto::Ed25519Signer signer = crypto::ed25519_signer_from_keypair(std::move(pair));
    DelegationProof::Machine proof;
    proof.signature = crypto::ed25519_sign(signer, digest).bytes;
    // Uses the same pq_announce_key() that supplied the verifying key in machine_controller_kind,
    // so the signature belongs to the key listed for this machine.
    proof.pq_signature = crypto::ml_dsa65_sign(pq_announce_key(identity), digest);
    d.proof.value = std::move(proof);
    return d;
}

}  // namespace velkor::network
