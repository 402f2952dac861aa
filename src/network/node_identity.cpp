/*
 * Settles which Ed25519 key a node runs as and derives the values that follow from it. With a TPM,
 * a label built from the data directory, or from the process ID and a counter, is turned into a
 * seed, and the seed into a key pair. Without one, resolution throws on each path, and the
 * delegation file is read just to choose the message. The peer ID depends on the public key alone
 * and the post-quantum key on the seed alone, so both can be recomputed from an identity at need.
 */
#include "network/node_identity.hpp"
#include "types/paths.hpp"

#include <spdlog/spdlog.h>
#include <unistd.h>

#include "crypto/keys.hpp"
#include "crypto/primitives.hpp"
#include "keygen/secret_file.hpp"
#include "keygen/tpm_key.hpp"
#include "network/delegation.hpp"
#include "network/labels.hpp"
#include "types/encoding.hpp"
#include "types/log.hpp"
#include "tpm/seal.hpp"
#include "tpm/transport.hpp"

namespace velkor::network {

namespace fs = std::filesystem;

namespace {

// Keeps ephemeral labels apart within one process: the first call without a data directory uses 0,
// the next 1, so they do not share a label.
std::atomic<std::uint64_t> g_ephemeral_counter{0};

std::shared_ptr<spdlog::logger> logger() { return velkor::log::get("velkor::network"); }

// The seed itself serves as the Ed25519 private key, and the public half is computed from it, so
// the two fields of the result always match.
NodeIdentity identity_from_seed(const types::SecretArray<32>& seed) {
    crypto::KeyPair pair = crypto::keypair_from_private_key(
        crypto::PrivateKey{types::SecureBytes(seed.bytes.begin(), seed.bytes.end()), crypto::KeyType::Ed25519});
    NodeIdentity id;
    id.seed = seed;
    std::copy(pair.public_key.bytes.begin(), pair.public_key.bytes.end(), id.public_key.begin());
    return id;
}

}  // namespace

// The length byte 0x24 covers what follows it: 4 protobuf bytes plus the 32 key bytes make 36. The
// key goes in unhashed, so it can be read back out of a peer ID.
std::string peer_id_of(std::span<const std::uint8_t, 32> public_key) {
    // multihash identity (0x00, length 36) of the protobuf PublicKey
    // { Type: Ed25519 (field 1 = 1), Data: the 32 key bytes (field 2) }.
    types::Bytes mh = {0x00, 0x24, 0x08, 0x01, 0x12, 0x20};
    mh.insert(mh.end(), public_key.begin(), public_key.end());
    return types::base58_encode(mh);
}

// The label decides the derived key, so a directory whose text changes gets another identity.
// Replacing backslashes lets C:\node and C:/node share the label velkor/node-id1/C:/node.
std::string node_identity_label(const fs::path& data_dir) {
    std::string text = types::path_display_text(data_dir);
    for (char& c : text)
        if (c == '\\') c = '/';
    return std::string(kNodeIdentityLabel) + "/" + text;
}

NetworkError no_seed_source_error(std::string_view) {
    return NetworkError::no_hardware_root(
        "no seed source is configured, so this machine cannot say which key it runs as. A machine without its own "
        "chip takes a sub-identity from the machine that owns it; point it at that owner.");
}

NodeIdentity resolve_node_identity(const std::optional<fs::path>& data_dir) {
    if (tpm::tpm_available()) {
        std::string label;
        if (data_dir) {
            label = node_identity_label(*data_dir);
        } else {
            std::uint64_t n = g_ephemeral_counter.fetch_add(1);
            logger()->warn(
                "no data directory configured — deriving an EPHEMERAL identity from the TPM. It is hardware-rooted "
                "but will not survive this process. Configure a data directory for any node that must keep its "
                "PeerId.");
            label = std::string(kNodeIdentityLabel) + "/ephemeral/" + std::to_string(::getpid()) + "/" +
                    std::to_string(n);
        }
        keygen::DerivedKey seed;
        try {
            seed = keygen::derive_tpm_key(label);
        } catch (const tpm::TeeError& e) {
            // A TPM that is present but fails ends the call here; it does not fall back to the
            // delegation path below. Rethrowing as NetworkError keeps the header's promise about
            // the error type.
            throw NetworkError::no_hardware_root(e.message());
        }
        NodeIdentity id = identity_from_seed(seed);
        logger()->info("derived the node identity from the TPM; it survives a wiped data directory peer_id={}",
                       peer_id(id));
        return id;
    }
    // From here on no path returns an identity; the remaining steps find out which piece is
    // missing.
    if (!data_dir)
        throw NetworkError::no_hardware_root(
            "this machine exposes no usable TPM and has no data directory, so there is nowhere to hold a delegation "
            "either");
    const fs::path path = *data_dir / "node_delegation.json";
    const std::string shown = types::path_display_text(path);
    std::string error;
    auto content = keygen::read_whole_file(path, error);
    if (!content)
        throw NetworkError::no_hardware_root("this machine exposes no usable TPM, so it needs a delegation at " + shown +
                                             " — from a human's passkey, or from a machine you own that does hold a "
                                             "TPM — could not read it: " +
                                             error);
    // Parsed only to tell a malformed file from a well-formed one; the result is dropped because
    // the call throws in either case.
    try {
        (void)parse_node_delegation(types::ByteView(content->data(), content->size()));
    } catch (const JsonReadError& e) {
        throw NetworkError::no_hardware_root("delegation at " + shown + " is not readable as one: " + e.message());
    }
    throw NetworkError::no_hardware_root(
        "a delegation is present at " + shown +
        " but no seed source is configured, so there is nothing to get this node's identity from. A machine without "
        "its own chip takes a sub-identity from the machine that owns it; point it at that owner.");
}

// The same seed gives the same key each time, so the key need not be stored. A change to the salt
// or the info text would give every node a different one.
crypto::MlDsa65KeyPair pq_announce_key(const NodeIdentity& identity) {
    types::SecureBytes okm = crypto::hkdf_sha256(identity.seed, types::as_bytes(kAnnounceKeySalt),
                                                 types::as_bytes(kAnnounceKeyInfo), 32);
    return crypto::ml_dsa65_from_seed(okm);
}

}  // namespace velkor::network
