// Delegation digests, the acceptance checks in their order, passkey proofs
// made by an independent WebAuthn signer, machine proofs made by this
// machine's TPM-derived identity, and storing a delegation.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

#include <nlohmann/json.hpp>

#include "network/delegation_verify.hpp"
#include "refusal.hpp"
#include "support/file_util.hpp"
#include "support/run_velkor.hpp"
#include "support/swtpm.hpp"
#include "types/encoding.hpp"

namespace {

namespace fs = std::filesystem;
using namespace velkor::network;
using velkor::test::refusal;
using velkor::test::ScopedSwtpm;
using velkor::test::TempHome;
using velkor::types::Bytes;

// A machine controller whose two keys are the byte k repeated. By default they have the right
// sizes, 32 for Ed25519 and 1952 for ML-DSA-65, which is enough for the checks that come before a
// signature is verified; pq lets a case ask for a wrong size.
ControllerRef machine(std::string did, std::uint8_t k, std::size_t pq = 1952) {
    return {std::move(did), ControllerKind{ControllerKind::Machine{Bytes(32, k), Bytes(pq, k)}}};
}

// Passes the checks on key, scope, time, controllers and sizes for a node key of 32 bytes 0x11 in
// /srv/node before second 2000. The signature legs are filler of real length, 64 and 3309 bytes,
// so unchanged it fails at the signature.
NodeDelegation base_delegation() {
    NodeDelegation d;
    d.node_pubkey = Bytes(32, 0x11);
    d.scope = "/srv/node";
    d.controllers = {machine("did:velkor:m", 2)};
    d.signed_by = 0;
    d.issued_at = 1000;
    d.not_after = 2000;
    d.proof.value = DelegationProof::Machine{Bytes(64, 1), Bytes(3309, 1)};
    return d;
}

// Pins the bytes that get signed. Signatures cover a digest of them, so a change in order, width
// or length prefix would make delegations signed earlier fail to verify.
TEST(DelegationDigest, LayoutAndSensitivity) {
    NodeDelegation d = base_delegation();
    d.controllers.push_back({"did:p", ControllerKind{ControllerKind::Passkey{{9, 8}, Bytes(64, 7)}}});
    const Bytes bytes = delegation_signing_bytes(DelegationBody::of(d));
    // label, then len+key, len+scope, two i64, count, entries, signed_by.
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 25), "velkor/node-delegation/v1");
    EXPECT_EQ(velkor::types::hex_encode(Bytes(bytes.begin() + 25, bytes.begin() + 29)), "00000020");
    // The label has no length prefix and ends at 25; the key's prefix and its 32 bytes bring the
    // offset to 61, and the scope's 4 + 9 bytes to 74.
    std::size_t at = 25 + 4 + 32;
    EXPECT_EQ(velkor::types::hex_encode(Bytes(bytes.begin() + static_cast<long>(at), bytes.begin() + static_cast<long>(at) + 13)),
              "00000009" + velkor::types::hex_encode(velkor::types::as_bytes("/srv/node")));
    at += 13;
    // Big-endian: 1000 is 0x3e8 and 2000 is 0x7d0, so issued_at comes before not_after here, the
    // reverse of the JSON order. The count of 2 follows in four bytes.
    EXPECT_EQ(velkor::types::hex_encode(Bytes(bytes.begin() + static_cast<long>(at), bytes.begin() + static_cast<long>(at) + 20)),
              "00000000000003e8" "00000000000007d0" "00000002");
    EXPECT_EQ(velkor::types::hex_encode(Bytes(bytes.end() - 8, bytes.end())), "0000000000000000");
    // The machine entry takes 4+12 for its DID, 1 for the kind, 4+32 and 4+1952, in sum 2009; the
    // passkey entry 4+5, 1, 4+2 and 4+64, in sum 84. With the 94 bytes before them and the 8 of
    // signed_by the buffer has 2195 bytes.
    const std::size_t entries = 4 + 12 + 1 + 4 + 32 + 4 + 1952 + 4 + 5 + 1 + 4 + 2 + 4 + 64;
    EXPECT_EQ(bytes.size(), 25 + 36 + 13 + 16 + 4 + entries + 8);
    EXPECT_EQ(bytes[at + 20 + 4 + 12], 0x02);  // machine kind byte

    const auto digest = delegation_signing_digest(DelegationBody::of(d));
    // A digest of 32 bytes is 256 bits, and at 6 bits a character that takes 43 characters.
    // WebAuthn client data carries the challenge in this unpadded form.
    const std::string challenge = delegation_challenge_b64url(DelegationBody::of(d));
    EXPECT_EQ(challenge.size(), 43u);
    EXPECT_EQ(challenge.find('='), std::string::npos);
    EXPECT_EQ(challenge, velkor::types::base64url_encode(digest));

    // The rows change the body one part at a time and must move the digest; a part that did not
    // could be altered after signing without notice.
    std::vector<std::pair<std::string, std::function<void(NodeDelegation&)>>> changes = {
        {"node_pubkey", [](NodeDelegation& x) { x.node_pubkey[0] ^= 1; }},
        {"scope", [](NodeDelegation& x) { x.scope += "/"; }},
        {"issued_at", [](NodeDelegation& x) { ++x.issued_at; }},
        {"not_after", [](NodeDelegation& x) { ++x.not_after; }},
        {"signed_by", [](NodeDelegation& x) { x.signed_by = 1; }},
        {"did", [](NodeDelegation& x) { x.controllers[1].did += "x"; }},
        {"kind", [](NodeDelegation& x) {
             x.controllers[1].kind.value = ControllerKind::Machine{{9, 8}, Bytes(64, 7)};
         }},
        {"first key field", [](NodeDelegation& x) {
             std::get<ControllerKind::Passkey>(x.controllers[1].kind.value).credential_id.push_back(0);
         }},
        {"second key field", [](NodeDelegation& x) {
             std::get<ControllerKind::Machine>(x.controllers[0].kind.value).pq_pubkey[5] ^= 1;
         }},
        // Moving a byte from one length-prefixed field to the next.
        {"field boundary", [](NodeDelegation& x) {
             auto& p = std::get<ControllerKind::Passkey>(x.controllers[1].kind.value);
             // The credential id 9, 8 becomes 9 and the key now starts with that 8. Joined, the
             // bytes are the same as before; just the length prefixes change, from 2 and 64 to 1
             // and 65. The byte is copied before pop_back removes it.
             p.passkey_pubkey_xy.insert(p.passkey_pubkey_xy.begin(), p.credential_id.back());
             p.credential_id.pop_back();
         }},
    };
    for (const auto& [name, change] : changes) {
        NodeDelegation x = d;
        change(x);
        EXPECT_NE(delegation_signing_digest(DelegationBody::of(x)), digest) << name;
    }
    // The proof has to stay out of the digest, because it is made from the digest and filled in
    // afterwards.
    NodeDelegation other_proof = d;
    other_proof.proof.value = DelegationProof::Passkey{};
    EXPECT_EQ(delegation_signing_digest(DelegationBody::of(other_proof)), digest);
}

TEST(DelegationVerify, ChecksInOrder) {
    const Bytes key(32, 0x11);
    struct Case {
        std::string name;
        std::function<void(NodeDelegation&)> change;
        std::int64_t now;
        std::string error;
    };
    // Where a case breaks two rules, the expected text shows which is checked first: at 5000 the
    // wrong key wins over the expiry, and an empty set is reported as such although signed_by 0 is
    // out of range for it too. not_after itself is already too late, so now 2000 is refused. The
    // longest span is 2592000 seconds, 30 days; issued_at = 2000 - 2592001 exceeds it by one.
    std::vector<Case> cases = {
        {"other key, also expired", [](NodeDelegation& d) { d.node_pubkey[0] = 0; }, 5000,
         "delegation authorises a different node key than this node runs as"},
        {"shorter key", [](NodeDelegation& d) { d.node_pubkey.pop_back(); }, 0,
         "delegation authorises a different node key than this node runs as"},
        {"scope", [](NodeDelegation& d) { d.scope = "/srv/other"; }, 0,
         "delegation is scoped to `/srv/other`, not `/srv/node`"},
        {"expired at not_after", [](NodeDelegation&) {}, 2000, "delegation expired at 2000 (now 2000); re-authorise it"},
        {"span one over", [](NodeDelegation& d) { d.issued_at = d.not_after - 2592001; }, 0,
         "delegation spans 2592001s, longer than the 2592000s maximum"},
        {"span saturates", [](NodeDelegation& d) {
             // The true span does not fit in an int64. It must be held at the maximum,
             // 9223372036854775807; wrapped around it would be -1 and count as short.
             d.issued_at = INT64_MIN;
             d.not_after = INT64_MAX;
         }, 0, "delegation spans 9223372036854775807s, longer than the 2592000s maximum"},
        {"no controllers", [](NodeDelegation& d) { d.controllers.clear(); }, 0,
         "delegation names no controllers, so nothing in it grants authority"},
        {"signer out of range", [](NodeDelegation& d) { d.signed_by = 1; }, 0,
         "delegation says controller 1 signed it, but names only 1"},
        {"missing leg before key size", [](NodeDelegation& d) {
             d.controllers[0] = machine("did:velkor:m", 2, 10);
             std::get<DelegationProof::Machine>(d.proof.value).pq_signature.clear();
         }, 0,
         "machine delegation from `did:velkor:m` is missing a signature leg; both the classical and post-quantum legs "
         "are required"},
        {"pq key size", [](NodeDelegation& d) { d.controllers[0] = machine("did:velkor:m", 2, 10); }, 0,
         "controller `did:velkor:m` names a 10-byte post-quantum key; ML-DSA-65 keys are 1952 bytes"},
        {"machine signer, passkey proof", [](NodeDelegation& d) { d.proof.value = DelegationProof::Passkey{}; }, 0,
         "controller `did:velkor:m` is a machine but the delegation carries a passkey assertion; the proof must match "
         "who is claimed to have authorised this"},
        {"passkey signer, machine proof", [](NodeDelegation& d) {
             d.controllers[0] = {"did:p", ControllerKind{ControllerKind::Passkey{{1}, Bytes(64, 1)}}};
         }, 0,
         "controller `did:p` is a human passkey but the delegation carries a machine signature; the proof must match "
         "who is claimed to have authorised this"},
    };
    for (const auto& c : cases) {
        NodeDelegation d = base_delegation();
        c.change(d);
        EXPECT_EQ(refusal([&] { verify_node_delegation(d, key, "/srv/node", c.now); }), c.error) << c.name;
    }
    // The Ed25519 leg is checked first.
    EXPECT_EQ(refusal([&] { verify_node_delegation(base_delegation(), key, "/srv/node", 1999); })
                  .rfind("delegation signature from controller `did:velkor:m` did not verify: ", 0),
              0u);
}

// Sends the job as JSON to the Python signer's standard input and parses what it prints. Signing
// outside the code under test keeps one misreading of WebAuthn from agreeing with itself. A
// nonzero exit is recorded without stopping, and parse throws if the output is not JSON.
nlohmann::json webauthn(const nlohmann::json& job) {
    auto r = velkor::test::run_process({"python3", std::string(VELKOR_TEST_DIR) + "/webauthn_sign.py"},
                                       velkor::test::make_env({}, nullptr), {.input = job.dump()});
    EXPECT_EQ(r.status, 0) << r;
    return nlohmann::json::parse(r.out);
}

Bytes hex(const nlohmann::json& v) { return velkor::types::hex_decode(v.get<std::string>()); }

// The order of steps matters: the public key goes into the controller list, the challenge is
// computed over that list, and the signature is made over the challenge.
TEST(DelegationVerify, PasskeyProofFromAnIndependentSigner) {
    const std::string priv = "0d6b3a8e3d1c62b1a0f4c9e8d7b6a5f4e3d2c1b0a9f8e7d6c5b4a3f2e1d0c9b8";
    const Bytes xy = hex(webauthn({{"private", priv}})["xy"]);
    ASSERT_EQ(xy.size(), 64u);

    NodeDelegation d = base_delegation();
    d.controllers = {machine("did:velkor:m", 2), {"did:velkor:alice", ControllerKind{ControllerKind::Passkey{{5, 5}, xy}}}};
    d.signed_by = 1;
    const std::string challenge = delegation_challenge_b64url(DelegationBody::of(d));

    // Challenge and flags are parameters so that the faults below are properly signed assertions,
    // refused for their content and not for a broken signature.
    auto proof_for = [&](const std::string& signed_challenge, int flags) {
        auto a = webauthn({{"private", priv}, {"challenge", signed_challenge}, {"rp_id", "velkor.example"},
                           {"origin", "https://velkor.example"}, {"flags", flags}});
        return DelegationProof::Passkey{"velkor.example", true, hex(a["authenticator_data"]),
                                        hex(a["client_data_json"]), hex(a["signature"])};
    };
    // User present and verified.
    d.proof.value = proof_for(challenge, 0x05);
    // 0x05 is the user-present bit 0x01 plus the user-verified bit 0x04; 1500 lies between
    // issued_at and not_after.
    EXPECT_EQ(refusal([&] { verify_node_delegation(d, Bytes(32, 0x11), "/srv/node", 1500); }), "<accepted>");
    // The same assertion named by its origin.
    auto by_origin = d;
    // relying_party and its flag belong to the proof, not the body, so they can be changed without
    // a new challenge.
    std::get<DelegationProof::Passkey>(by_origin.proof.value).relying_party = "https://velkor.example";
    std::get<DelegationProof::Passkey>(by_origin.proof.value).relying_party_is_rp_id = false;
    EXPECT_EQ(refusal([&] { verify_node_delegation(by_origin, Bytes(32, 0x11), "/srv/node", 1500); }), "<accepted>");

    // Faults: another challenge (another signer index), no user
    // verification, a changed body.
    struct Case {
        std::string name;
        DelegationProof::Passkey proof;
        std::function<void(NodeDelegation&)> change;
    };
    // Differs from d in signed_by alone, which the digest covers, so its challenge does not fit d.
    NodeDelegation as_first = d;
    as_first.signed_by = 0;
    std::vector<Case> cases = {
        {"challenge of another signer", proof_for(delegation_challenge_b64url(DelegationBody::of(as_first)), 0x05),
         [](NodeDelegation&) {}},
        {"user not verified", proof_for(challenge, 0x01), [](NodeDelegation&) {}},
        {"body changed after signing", proof_for(challenge, 0x05), [](NodeDelegation& x) { x.not_after -= 1; }},
    };
    // The proof is set before the change, so the body moves away from what was signed. not_after
    // drops from 2000 to 1999, still after 1500, which leaves the challenge mismatch as the
    // reason.
    for (const auto& c : cases) {
        NodeDelegation x = d;
        x.proof.value = c.proof;
        c.change(x);
        EXPECT_EQ(refusal([&] { verify_node_delegation(x, Bytes(32, 0x11), "/srv/node", 1500); })
                      .rfind("delegation assertion did not verify: ", 0),
                  0u)
            << c.name;
    }
}

// This machine (its TPM on swtpm) authorises another node; the delegation
// verifies and is stored, and nothing is stored for a refused one.
TEST(DelegationVerify, MachineAuthorisesAndSaves) {
    ScopedSwtpm tpm;
    TempHome home;
    const fs::path own_dir = home.path() / "controller";
    const ControllerRef me = controller_ref_for_this_machine(own_dir, "did:velkor:me");
    const auto& mine = std::get<ControllerKind::Machine>(me.kind.value);
    EXPECT_EQ(mine.node_pubkey.size(), 32u);
    EXPECT_EQ(mine.pq_pubkey.size(), 1952u);

    const fs::path node_dir = home.path() / "node";
    fs::create_directories(node_dir);
    const std::array<std::uint8_t, 32> node_key{1, 2, 3};
    const Bytes node_key_bytes(node_key.begin(), node_key.end());
    // save_node_delegation takes no time argument, so the validity window is laid around the real
    // clock.
    const std::int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                                 std::chrono::system_clock::now().time_since_epoch())
                                 .count();
    // This machine twice, the second time under another DID, after a passkey:
    // it signs as the first entry with its keys.
    ControllerRef me_again = me;
    me_again.did = "did:velkor:other-name";
    // authorise_node finds its own entry by keys, not by DID: index 0 is a passkey and is passed
    // over, and of the two entries with matching keys the first, index 1, is taken.
    std::vector<ControllerRef> controllers = {
        {"did:p", ControllerKind{ControllerKind::Passkey{{1}, Bytes(64, 1)}}}, me_again, me};
    NodeDelegation d = authorise_node(own_dir, node_key_bytes, node_dir.string(), now - 10, now + 3600, controllers);
    EXPECT_EQ(d.signed_by, 1u);
    const auto& proof = std::get<DelegationProof::Machine>(d.proof.value);
    EXPECT_EQ(proof.signature.size(), 64u);
    EXPECT_EQ(proof.pq_signature.size(), 3309u);
    EXPECT_EQ(refusal([&] { verify_node_delegation(d, node_key_bytes, node_dir.string(), now + 3599); }), "<accepted>");

    // Tampering with either leg is caught by that leg.
    NodeDelegation bad_pq = d;
    // One flipped bit, with the classical leg left intact. The error names the post-quantum leg,
    // so a good Ed25519 signature alone is not enough.
    std::get<DelegationProof::Machine>(bad_pq.proof.value).pq_signature[100] ^= 1;
    EXPECT_EQ(refusal([&] { verify_node_delegation(bad_pq, node_key_bytes, node_dir.string(), now); })
                  .rfind("post-quantum leg from controller `did:velkor:other-name` did not verify: ", 0),
              0u);

    // Saving: verified against the directory's own text as scope.
    save_node_delegation(node_dir, d, node_key);
    const std::string saved = velkor::test::read_file(node_dir / "node_delegation.json");
    EXPECT_EQ(saved, serialize_node_delegation(d));
    EXPECT_EQ(parse_node_delegation(saved), d);

    // Refusals write nothing.
    const fs::path other_dir = home.path() / "other";
    fs::create_directories(other_dir);
    EXPECT_EQ(refusal([&] { save_node_delegation(other_dir, d, node_key); }),
              "delegation is scoped to `" + node_dir.string() + "`, not `" + other_dir.string() + "`");
    // With no key given, it has to come from a configured seed source, and there is none. That is
    // reported before the scope, which would not match this path either.
    EXPECT_EQ(refusal([&] { save_node_delegation(node_dir / "missing", d, std::nullopt); }),
              "no seed source is configured, so this machine cannot say which key it runs as. A machine without its "
              "own chip takes a sub-identity from the machine that owns it; point it at that owner.");
    EXPECT_TRUE(fs::is_empty(other_dir));
    // A directory that does not exist is not created.
    NodeDelegation elsewhere = authorise_node(own_dir, node_key_bytes, (node_dir / "gone").string(), now, now + 60,
                                              controllers);
    // The scope names this very path and passes, so the write is the step that fails. It surfaces
    // as the same kind of refusal as a failed check.
    EXPECT_EQ(refusal([&] { save_node_delegation(node_dir / "gone", elsewhere, node_key); }),
              "cannot write " + (node_dir / "gone" / "node_delegation.json").string() + ": No such file or directory (os error 2)");

    // A directory written with backslashes is compared as written.
    const std::string backslashed = "C:\\velkor\\node";
    // Scope is compared as text. Separators are not converted, so a delegation must carry the path
    // exactly as the node passes it.
    NodeDelegation slashes = authorise_node(own_dir, node_key_bytes, "C:/velkor/node", now, now + 60, controllers);
    EXPECT_EQ(refusal([&] { verify_node_delegation(slashes, node_key_bytes, backslashed, now); }),
              "delegation is scoped to `C:/velkor/node`, not `C:\\velkor\\node`");

    // A machine not among the controllers may not authorise.
    EXPECT_EQ(refusal([&] {
                  (void)authorise_node(own_dir, node_key_bytes, "s", now, now + 60, {controllers[0], machine("x", 9)});
              }),
              "this machine is not in that node's controller set, so it may not authorise it. The challenge covers "
              "the set, so a set cannot be amended after the fact — add this machine's controller entry and start "
              "the enrolment again.");
}

}  // namespace
