// Validator keys: generation from the TPM into the storage tiers, reloading,
// rotation, the genesis entry, and a node's set-up finding its keys again.
#include <gtest/gtest.h>

#include <fstream>

#include "crypto/bls12_381.hpp"
#include "keygen/helper.hpp"
#include "keygen/labels.hpp"
#include "keygen/validator.hpp"
#include "support/file_util.hpp"
#include "support/run_velkor.hpp"
#include "support/swtpm.hpp"
#include "types/encoding.hpp"

namespace {

namespace fs = std::filesystem;
using velkor::keygen::KeygenError;
using velkor::keygen::ValidatorKeys;
using velkor::test::read_file;
using velkor::test::ScopedEnv;
using velkor::test::ScopedSwtpm;
using velkor::test::TempHome;
using velkor::types::hex_encode;

// Joins the three public keys into one string, so a single comparison covers a whole key set. The
// ML-DSA key is cut to its first 64 hex digits, 32 of its 1952 bytes, to keep failure output
// short.
std::string fingerprint(const ValidatorKeys& k) {
    return hex_encode(k.ed25519.public_key.bytes) + "/" + hex_encode(k.ml_dsa.verifying_key).substr(0, 64) + "/" +
           hex_encode(k.bls.public_key);
}

// Follows one data directory through generation, loading, refusal, loss and two forced rotations.
// The order matters, since each step builds on the files left by the one before.
TEST(ValidatorKeys, GenerateLoadRefuseAndRegenerate) {
    ScopedSwtpm tpm;
    TempHome home;
    const fs::path dir = home.path() / "node";
    ValidatorKeys keys = velkor::keygen::init_validator_keys(dir, false);
    // Stored sealed: no plain file anywhere.
    for (const char* name : {"validator_key", "validator_pq_key", "validator_bls_key"}) {
        EXPECT_TRUE(fs::exists(dir / (std::string(name) + ".sealed") / "sealed.priv")) << name;
        EXPECT_FALSE(fs::exists(dir / name)) << name;
    }
    EXPECT_EQ(keys.ml_dsa.verifying_key.size(), 1952u);
    // Recomputes the public key from the secret one, so the two halves of the pair are known to
    // belong together.
    EXPECT_EQ(velkor::crypto::bls_public_key(keys.bls.secret_key), keys.bls.public_key);

    // The loaders give back the same three keys.
    EXPECT_EQ(velkor::keygen::load_validator_key(dir).public_key.bytes, keys.ed25519.public_key.bytes);
    // Compares the full ML-DSA key, which the fingerprint shortens.
    EXPECT_EQ(velkor::keygen::load_validator_pq_key(dir).verifying_key, keys.ml_dsa.verifying_key);
    EXPECT_EQ(velkor::keygen::load_validator_bls_key(dir).public_key, keys.bls.public_key);

    // A second generation without force names all three base paths.
    try {
        (void)velkor::keygen::init_validator_keys(dir, false);
        ADD_FAILURE();
    } catch (const KeygenError& e) {
        EXPECT_EQ(e.kind(), KeygenError::Kind::KeysAlreadyExist);
        // The text lists the base paths without the .sealed suffix, although the files on disk are
        // sealed.
        EXPECT_EQ(e.text(), (dir / "validator_key").string() + ", " + (dir / "validator_pq_key").string() + ", " +
                                (dir / "validator_bls_key").string());
    }

    // A node's set-up finds its sealed keys again instead of failing.
    EXPECT_TRUE(velkor::keygen::validator_keys_stored(dir));
    EXPECT_EQ(fingerprint(velkor::keygen::load_or_init_validator_keys(dir)), fingerprint(keys));

    // The data directory wiped: the same keys come back from the TPM.
    fs::remove_all(dir);
    // The keys are derived from the TPM and fixed labels, so an empty directory gives the same
    // set. No rotation file had been written yet, so nothing else was lost with the directory.
    EXPECT_EQ(fingerprint(velkor::keygen::init_validator_keys(dir, false)), fingerprint(keys));

    // A forced generation moves every key to rotation 1, then 2.
    ValidatorKeys rotated = velkor::keygen::init_validator_keys(dir, true);
    EXPECT_NE(rotated.ed25519.public_key.bytes, keys.ed25519.public_key.bytes);
    EXPECT_NE(rotated.ml_dsa.verifying_key, keys.ml_dsa.verifying_key);
    EXPECT_NE(rotated.bls.public_key, keys.bls.public_key);
    // Each label has its own rotation file, and one forced run moves all three from no file to 1.
    for (auto label : {velkor::keygen::kValidatorEd25519Label, velkor::keygen::kValidatorMlDsaLabel,
                       velkor::keygen::kValidatorBlsLabel})
        EXPECT_EQ(read_file(dir / velkor::keygen::rotation_file_name(label)), "1");
    // The rotated key has replaced the old one in storage, so a plain load now returns it.
    EXPECT_EQ(velkor::keygen::load_validator_key(dir).public_key.bytes, rotated.ed25519.public_key.bytes);
    // The second forced run reads the 1 left by the first, stores 2 and derives yet another set.
    ValidatorKeys again = velkor::keygen::init_validator_keys(dir, true);
    EXPECT_EQ(read_file(dir / velkor::keygen::rotation_file_name(velkor::keygen::kValidatorBlsLabel)), "2");
    EXPECT_NE(fingerprint(again), fingerprint(rotated));
}

// Keys kept encrypted at rest (a TPM without the tools) are found again by
// the next run too.
TEST(ValidatorKeys, EncryptedKeysAreFoundAgain) {
    ScopedSwtpm tpm;
    TempHome home;
    fs::create_directories(home.path() / "empty-bin");
    // Set for the whole test, so the writing run and the finding run both do without the tools.
    ScopedEnv path("PATH", (home.path() / "empty-bin").string());
    const fs::path dir = home.path() / "node";
    ValidatorKeys keys = velkor::keygen::init_validator_keys(dir, false);
    EXPECT_TRUE(fs::exists(dir / "validator_key.enc"));
    EXPECT_FALSE(fs::exists(dir / "validator_key"));
    EXPECT_EQ(fingerprint(velkor::keygen::load_or_init_validator_keys(dir)), fingerprint(keys));
}

TEST(ValidatorKeys, RotationIndexReading) {
    ScopedSwtpm tpm;
    TempHome home;
    // The label holds a slash and a backslash, and both become underscores in the file name.
    // Otherwise the slash would be taken as a directory.
    const std::string label = "velkor/test\\rot";
    const fs::path file = home.path() / "rotation.velkor_test_rot";
    EXPECT_EQ(velkor::keygen::rotation_file_name(label), "rotation.velkor_test_rot");
    struct Case {
        std::optional<std::string> content;
        std::string next;
    };
    // Surrounding white space is trimmed, the wide space U+2003 included, and a leading plus is
    // accepted, so " 7\n" and "+7" both lead to 8. Missing or unreadable content counts as 0 and
    // leads to 1. The largest 32-bit value, 4294967295, stays where it is instead of wrapping to
    // 0, while 4294967296 no longer fits and is treated as unreadable.
    std::vector<Case> cases = {
        {std::nullopt, "1"}, {" 7\n", "8"}, {"+7", "8"}, {"letters", "1"}, {"", "1"},
        {"+", "1"},          {"4294967295", "4294967295"}, {"4294967296", "1"}, {"\u2003" "12\u2003", "13"},
    };
    // Spells out how a rotated seed is formed: the label with "/rot" and the index appended goes
    // through the ordinary derivation.
    const std::string rotated_of_1 = hex_encode(velkor::keygen::tpm_derived_seed(label + "/rot1"));
    for (const auto& c : cases) {
        // Clears the file written by the previous row. Removing a file that is not there is no
        // error, so the first row, which has no content, works as well.
        fs::remove(file);
        if (c.content) std::ofstream(file, std::ios::binary) << *c.content;
        auto seed = velkor::keygen::derive_rotatable_seed(true, home.path(), label);
        EXPECT_EQ(read_file(file), c.next) << c.content.value_or("(none)");
        // Rows that restart at 1 must also give the seed of rotation 1, which ties the stored
        // index to the one used in the derivation.
        if (c.next == "1") {
            EXPECT_EQ(hex_encode(seed), rotated_of_1);
        }
    }
    // Without force nothing is read or written.
    fs::remove(file);
    // The unforced seed comes from the bare label, without a "/rot0" suffix. This is why unrotated
    // keys depend on the label and the TPM alone.
    EXPECT_EQ(hex_encode(velkor::keygen::derive_rotatable_seed(false, home.path(), label)),
              hex_encode(velkor::keygen::tpm_derived_seed(label)));
    EXPECT_FALSE(fs::exists(file));
}

TEST(ValidatorKeys, MissingKeysAndNoTpm) {
    // Without a TPM the loaders can still read plain files, so the failures below come from the
    // files' absence or content.
    ScopedEnv none("TPM2TOOLS_TCTI", "device:/nonexistent/tpm");
    TempHome home;
    try {
        (void)velkor::keygen::load_validator_key(home.path());
        ADD_FAILURE();
    } catch (const KeygenError& e) {
        EXPECT_EQ(e.kind(), KeygenError::Kind::KeyMissing);
        EXPECT_EQ(std::string(e.what()), "Validator Ed25519 validator key not found at " +
                                             (home.path() / "validator_key").string() +
                                             ": run `velkor-node init --data-dir <dir>` to generate");
    }
    // A stored ML-DSA seed of the wrong length, a BLS scalar of zero.
    std::ofstream(home.path() / "validator_pq_key", std::ios::binary) << std::string(31, 'x');
    // The string is built by length because a literal of zero bytes would end at the first one. It
    // has the right 32 bytes, so it is refused for its value: zero is not a valid BLS secret key.
    std::ofstream(home.path() / "validator_bls_key", std::ios::binary) << std::string(32, '\0');
    try {
        (void)velkor::keygen::load_validator_pq_key(home.path());
        ADD_FAILURE();
    } catch (const KeygenError& e) {
        // The message shows both lengths, 32 wanted and 31 found, and the path of the file, so the
        // operator can tell which key is damaged.
        EXPECT_EQ(std::string(e.what()), "decode " + (home.path() / "validator_pq_key").string() +
                                             ": Invalid secret key: ML-DSA-65 seed must be 32 bytes, got 31");
    }
    try {
        (void)velkor::keygen::load_validator_bls_key(home.path());
        ADD_FAILURE();
    } catch (const KeygenError& e) {
        EXPECT_EQ(std::string(e.what()), "decode " + (home.path() / "validator_bls_key").string() +
                                             ": Invalid BLS secret key: Failed to parse secret key: BAD_ENCODING");
    }
    // Generation refuses random material: it fails before writing any key.
    try {
        (void)velkor::keygen::init_validator_keys(home.path() / "fresh", false);
        ADD_FAILURE();
    } catch (const KeygenError& e) {
        // The Ed25519 label is the one named, so generation stops there.
        EXPECT_EQ(std::string(e.what()),
                  "no TPM available to derive `velkor/v1/ed25519` from. Identity must be rooted in a TPM "
                  "(machine-delegated) or a passkey (human-delegated); this node cannot start with random key "
                  "material");
    }
    // is_empty throws for a path that does not exist, so this also shows that the directory was
    // created before the derivation failed.
    EXPECT_TRUE(fs::is_empty(home.path() / "fresh"));
}

TEST(ValidatorKeys, GenesisEntry) {
    // The arrays have the real sizes of 32, 1952 and 48 bytes but are filled with one repeated
    // byte, since the entry only formats them and needs no valid keys.
    velkor::keygen::ValidatorPublicKeys keys;
    keys.public_key.assign(32, 0xAB);
    keys.pq_public_key.assign(1952, 0x01);
    keys.bls_public_key.assign(48, 0xC0);
    const std::string entry = velkor::keygen::genesis_validator_entry(keys, 0);
    std::string ab;
    for (int i = 0; i < 32; ++i) ab += "ab";
    std::string pq;
    for (int i = 0; i < 1952; ++i) pq += "01";
    std::string bls;
    for (int i = 0; i < 48; ++i) bls += "c0";
    // The whole entry is compared, including the order of the lines and the final newline. Keys
    // are quoted lowercase hex with 0x in front, while the stake is a bare number and is written
    // even when it is 0.
    EXPECT_EQ(entry, "[[validators]]\npublic_key = \"0x" + ab + "\"\npq_public_key = \"0x" + pq +
                         "\"\nbls_public_key = \"0x" + bls + "\"\nstake = 0\n");
    // The largest unsigned 64-bit stake must appear in full; passing through a signed type would
    // print it as -1.
    EXPECT_NE(velkor::keygen::genesis_validator_entry(keys, 18446744073709551615ull).find("stake = 18446744073709551615\n"),
              std::string::npos);
}

}  // namespace
