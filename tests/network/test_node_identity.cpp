// Node identity from the TPM (swtpm), the ephemeral counter (in fresh
// processes), the errors without a TPM, and owner roots with sub-identities.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "keygen/helper.hpp"
#include "network/delegation.hpp"
#include "network/node_identity.hpp"
#include "network/owner_root.hpp"
#include "refusal.hpp"
#include "support/file_util.hpp"
#include "support/swtpm.hpp"
#include "types/digest.hpp"
#include "types/encoding.hpp"

namespace {

namespace fs = std::filesystem;
using namespace velkor::network;
using velkor::test::HelperLine;
using velkor::test::read_file;
using velkor::test::refusal;
using velkor::test::run_tpm_helper;
using velkor::test::ScopedEnv;
using velkor::test::ScopedSwtpm;
using velkor::test::Swtpm;
using velkor::test::TempHome;
using velkor::types::hex_encode;

// Checks how a node gets its keys: from the TPM and its directory path, from a per-process
// counter, or, for a machine without a chip, from a root that an owner holds for it. Tests that
// derive keys in this process keep a ScopedSwtpm alive; those that need a fresh process or a
// second TPM start an Swtpm and hand its tcti() to run_tpm_helper, which gives back one ok/text
// line per result. Refusals are compared as whole messages, so a change of wording in the library
// has to be made here too.
TEST(NodeIdentity, DerivedFromTheTpmPerDirectory) {
    ScopedSwtpm tpm;
    TempHome home;
    const fs::path dir = home.path() / "node";
    fs::create_directories(dir);
    // A stray file makes the directory non-empty, so that wiping it below really changes what is
    // on disk.
    std::ofstream(dir / "junk") << "x";

    auto a = resolve_node_identity(dir);
    fs::remove_all(dir);  // a wiped directory changes nothing
    auto b = resolve_node_identity(dir);
    EXPECT_EQ(a.public_key, b.public_key);

    // Two spellings of a path and whether they must give one key under the same TPM.
    struct Case {
        std::string first, second;
        bool same;
    };
    // Backslashes count as slashes, but the path is not normalized further: "./node" stays a
    // different label from "node", and so a different key.
    std::vector<Case> cases = {
        {"C:\\velkor\\node", "C:/velkor/node", true},
        {"node", "./node", false},
        {"/srv/a", "/srv/b", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(resolve_node_identity(fs::path(c.first)).public_key == resolve_node_identity(fs::path(c.second)).public_key,
                  c.same)
            << c.first << " / " << c.second;
    // The label is a fixed prefix followed by the path with its backslashes turned into slashes. A
    // change to it would give existing directories new keys.
    EXPECT_EQ(node_identity_label("C:\\velkor\\node"), "velkor/node-id1/C:/velkor/node");

    // The peer ID: identity multihash of the protobuf key, base58btc.
    const std::string id = peer_id(a);
    // rfind with position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(id.rfind("12D3KooW", 0), 0u) << id;
    // 00 is the identity multihash and 24 its length, 36 bytes: 08 01 for the key type, 12 20 for
    // a 32-byte field, then the 32 key bytes.
    EXPECT_EQ(hex_encode(velkor::types::base58_decode(id)),
              "00240801" "1220" + hex_encode(a.public_key));

    // The announce key is the same on every call.
    auto k1 = pq_announce_key(a);
    // b was resolved after the directory was wiped, so equal announce keys show that nothing on
    // disk feeds them.
    auto k2 = pq_announce_key(b);
    EXPECT_EQ(k1.verifying_key.size(), 1952u);
    EXPECT_EQ(k1.verifying_key, k2.verifying_key);
    EXPECT_NE(pq_announce_key(resolve_node_identity(fs::path("/srv/a"))).verifying_key, k1.verifying_key);
}

// Each helper process makes two ephemeral identities on the same TPM, so the counter and the
// process are the only things that vary.
TEST(NodeIdentity, EphemeralIdentitiesPerProcess) {
    Swtpm tpm;
    auto first = run_tpm_helper({"ephemeral"}, tpm.tcti());
    auto second = run_tpm_helper({"ephemeral"}, tpm.tcti());
    // The sizes are asserted because the lines below index into both results.
    ASSERT_EQ(first.size(), 2u);
    ASSERT_EQ(second.size(), 2u);
    EXPECT_TRUE(first[0].ok && first[1].ok && second[0].ok);
    EXPECT_NE(first[0].text, first[1].text);   // counter 0, then 1
    EXPECT_NE(first[0].text, second[0].text);  // another process ID
}

// Walks through the refusals in the order a setup without a TPM meets them: no data directory, no
// delegation file, an unreadable one, then a readable one with no seed source.
TEST(NodeIdentity, WithoutATpm) {
    ScopedEnv none("TPM2TOOLS_TCTI", "device:/nonexistent/tpm");
    TempHome home;
    const fs::path dir = home.path();
    const std::string file = (dir / "node_delegation.json").string();
    EXPECT_EQ(refusal([] { (void)resolve_node_identity(std::nullopt); }),
              "this machine exposes no usable TPM and has no data directory, so there is nowhere to hold a delegation "
              "either");
    EXPECT_EQ(refusal([&] { (void)resolve_node_identity(dir); }),
              "this machine exposes no usable TPM, so it needs a delegation at " + file +
                  " — from a human's passkey, or from a machine you own that does hold a TPM — could not read it: No "
                  "such file or directory");
    // Valid JSON without fields: the parser misses node_pubkey at the closing brace, which is
    // column 2.
    std::ofstream(file) << "{}";
    EXPECT_EQ(refusal([&] { (void)resolve_node_identity(dir); }),
              "delegation at " + file + " is not readable as one: missing field `node_pubkey` at line 1 column 2");
    // A machine proof with the other fields left at their defaults parses, so the refusal now
    // comes from the absent seed source. Truncating replaces the "{}" written before.
    NodeDelegation d;
    d.proof.value = DelegationProof::Machine{};
    std::ofstream(file, std::ios::trunc) << serialize_node_delegation(d);
    EXPECT_EQ(refusal([&] { (void)resolve_node_identity(dir); }),
              "a delegation is present at " + file +
                  " but no seed source is configured, so there is nothing to get this node's identity from. A machine "
                  "without its own chip takes a sub-identity from the machine that owns it; point it at that owner.");
    // The function returns the error rather than throwing it, hence the throw here. The directory
    // passed in does not appear in this message.
    EXPECT_EQ(refusal([&] { throw no_seed_source_error(dir.string()); }),
              "no seed source is configured, so this machine cannot say which key it runs as. A machine without its "
              "own chip takes a sub-identity from the machine that owns it; point it at that owner.");
}

TEST(NetworkError, DisplayAndDebug) {
    using K = NetworkError::Kind;
    EXPECT_STREQ(NetworkError(K::PublishError, "t").what(), "Failed to publish to topic: t");
    EXPECT_STREQ(NetworkError(K::MaxPeersReached).what(), "Maximum peers reached");
    EXPECT_STREQ(NetworkError(K::Timeout).what(), "Operation timed out");
    EXPECT_EQ(NetworkError(K::Timeout).debug_string(), "Timeout");
    // The debug form quotes its detail and escapes the quotes inside it, while a kind without
    // detail prints its bare name.
    EXPECT_EQ(NetworkError::no_hardware_root("a \"b\"").debug_string(), "NoHardwareRoot(\"a \\\"b\\\"\")");
    // Pins the numeric value, so inserting a kind before this one fails here.
    EXPECT_EQ(static_cast<int>(K::NoHardwareRoot), 18);
}

// Gives only the permission bits; the mask drops the file type. A failed stat fails the test but
// does not stop it.
unsigned mode_of(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0);
    return st.st_mode & 0777;
}

TEST(OwnerRoot, StoreLoadAndSubIdentities) {
    ScopedSwtpm tpm;
    TempHome home;
    const fs::path roots = home.path() / "roots";
    const std::array<std::uint8_t, 32> root{9, 8, 7, 6, 5};
    const std::string subject = "did:velkor:owned";

    const fs::path file = owner_root_path(roots, subject);
    // 64 hex digits of the SHA-256 and the 5 characters of ".root" make 69.
    EXPECT_EQ(file.filename().string().size(), 69u);
    EXPECT_EQ(file.filename().string(),
              hex_encode(velkor::types::sha256(velkor::types::as_bytes(subject))) + ".root");
    // The subject is hashed as given: a leading space is not trimmed and leads to another file.
    EXPECT_NE(owner_root_path(roots, " " + subject), file);

    store_owner_root(roots, subject, root);
    const std::string first = read_file(file);
    // The 32 root bytes plus 28 bytes that the wrapping adds.
    EXPECT_EQ(first.size(), 60u);
    EXPECT_EQ(mode_of(file), 0600u);
    EXPECT_EQ(hex_encode(load_owner_root(roots, subject)), hex_encode(root));
    // Storing the same root again replaces the file with different bytes, yet it must still unwrap
    // to the same root.
    store_owner_root(roots, subject, root);
    EXPECT_NE(read_file(file), first);  // a new nonce
    EXPECT_EQ(hex_encode(load_owner_root(roots, subject)), hex_encode(root));

    const auto pub = sub_identity_keypair(roots, subject, "/srv/node");
    EXPECT_NE(sub_identity_keypair(roots, subject, "/srv/node2"), pub);
    // An empty scope is accepted and has a key of its own.
    EXPECT_NE(sub_identity_keypair(roots, subject, ""), pub);
    // Lengths in the info: moving characters between subject and scope
    // changes the key.
    store_owner_root(roots, subject + "/a", root);
    // Both subjects hold the same root, so only the split differs: "did:velkor:owned/a" with "b"
    // and "did:velkor:owned" with "a/b" would read alike if simply joined by a slash.
    store_owner_root(roots, subject, root);
    EXPECT_NE(sub_identity_keypair(roots, subject + "/a", "b"), sub_identity_keypair(roots, subject, "a/b"));

    // A subject of nothing but whitespace is refused, and the ideographic space U+3000 counts as
    // whitespace.
    EXPECT_EQ(refusal([&] { (void)sub_identity_seed(roots, " \t\u3000", "x"); }),
              "a sub-identity must name the machine it is for");
    EXPECT_EQ(refusal([&] { (void)load_owner_root(roots, "did:none"); }),
              "this machine holds no root for did:none (" + owner_root_path(roots, "did:none").string() +
                  "): No such file or directory");
    // Ten bytes cannot hold a wrapped root, so the length is refused before any authentication
    // error can arise.
    std::ofstream(owner_root_path(roots, "did:short"), std::ios::binary) << std::string(10, 'x');
    EXPECT_EQ(refusal([&] { (void)load_owner_root(roots, "did:short"); }),
              "unwrapping a root: Invalid ciphertext: Ciphertext too short");

    auto transport = owner_transport_key();
    EXPECT_EQ(owner_transport_key().public_key, transport.public_key);
}

// Two owners (two TPMs) that hold the same root derive the same
// sub-identity; a root file moved to the other owner does not open there.
TEST(OwnerRoot, TwoOwnersOneRoot) {
    // Neither TPM is set for this process; each helper call below names the one it runs against.
    Swtpm owner_a, owner_b;
    TempHome home;
    const std::string root = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
    const std::string dir_a = (home.path() / "a").string(), dir_b = (home.path() / "b").string();
    EXPECT_EQ(run_tpm_helper({"owner-store", dir_a, "did:m", root}, owner_a.tcti()).at(0).ok, true);
    EXPECT_EQ(run_tpm_helper({"owner-store", dir_b, "did:m", root}, owner_b.tcti()).at(0).ok, true);
    auto a = run_tpm_helper({"sub-identity", dir_a, "did:m", "/srv/n"}, owner_a.tcti());
    auto b = run_tpm_helper({"sub-identity", dir_b, "did:m", "/srv/n"}, owner_b.tcti());
    // Checked before the comparison, because two helpers that failed with the same message would
    // also compare equal.
    ASSERT_TRUE(a.at(0).ok) << a.at(0);
    EXPECT_EQ(a, b);
    // The files differ (each wrapped by its own TPM); A's file on B fails.
    EXPECT_EQ(run_tpm_helper({"owner-load", dir_a, "did:m"}, owner_b.tcti()),
              (std::vector<HelperLine>{velkor::test::err(
                  "no hardware root of trust for the node identity: unwrapping a root: Decryption failed: aead "
                  "error. Identity must be rooted in a TPM (machine-delegated) or a passkey (human-delegated); "
                  "random key material is not an acceptable substitute")}));

    // Without a TPM: the transport key and storing refuse before writing;
    // loading says "no root" for a missing file, "cannot hold" for a present one.
    const std::string none = "device:/nonexistent/tpm";
    // Storing and loading share this text, so it is spelled out once.
    const std::string cannot_hold =
        "no hardware root of trust for the node identity: this machine has no usable TPM, so it cannot hold a root "
        "for another machine. An owner provides identity out of its own chip; a machine without one has nothing to "
        "provide from. Identity must be rooted in a TPM (machine-delegated) or a passkey (human-delegated); random "
        "key material is not an acceptable substitute";
    const std::string dir_c = (home.path() / "c").string();
    EXPECT_EQ(run_tpm_helper({"owner-store", dir_c, "did:m", root}, none),
              (std::vector<HelperLine>{velkor::test::err(cannot_hold)}));
    // Not even the directory was made: the TPM is checked before anything touches the disk.
    EXPECT_FALSE(fs::exists(dir_c));
    EXPECT_EQ(run_tpm_helper({"owner-load", dir_a, "did:m"}, none),
              (std::vector<HelperLine>{velkor::test::err(cannot_hold)}));
    // The file lookup comes before the TPM check, so a missing root is reported as such even on a
    // machine without a chip.
    auto missing = run_tpm_helper({"sub-identity", dir_a, "did:other", "s"}, none);
    ASSERT_FALSE(missing.at(0).ok);
    EXPECT_NE(missing.at(0).text.find("this machine holds no root for did:other ("), std::string::npos);
}

}  // namespace
