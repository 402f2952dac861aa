// The key storage tiers against swtpm and the TPM tools: sealed, encrypted
// at rest (opened again with an independent Argon2id and AES-GCM), plain.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "keygen/storage.hpp"
#include "support/file_util.hpp"
#include "support/run_velkor.hpp"
#include "support/swtpm.hpp"
#include "types/encoding.hpp"

namespace {

namespace fs = std::filesystem;
using velkor::keygen::KeygenError;
using velkor::test::read_file_bytes;
using velkor::test::ScopedEnv;
using velkor::test::ScopedSwtpm;
using velkor::test::TempHome;
using velkor::types::Bytes;

// The stream is a temporary that closes at the end of the statement, so the bytes are in the file
// before the caller goes on. An existing file is replaced.
void write_file(const fs::path& p, const Bytes& b) {
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), static_cast<long>(b.size()));
}

// Returns only the permission bits; the mask drops the file type that st_mode also holds.
unsigned mode_of(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 0777;
}

// Runs f and returns the message of the KeygenError it throws, checking on the way that its kind
// is Other. If f returns normally the result is a marker text, so the caller's comparison fails
// and shows why. Exceptions of other types pass through.
std::string other_error(const std::function<void()>& f) {
    try {
        f();
    } catch (const KeygenError& e) {
        EXPECT_EQ(e.kind(), KeygenError::Kind::Other);
        return e.what();
    }
    return "<no error>";
}

// Gives 32 bytes that count up from first, wrapping at 256. Different starts give different
// secrets, so a test can tell which copy was read: secret32(1) is 01 to 20 in hex.
Bytes secret32(std::uint8_t first) {
    Bytes b(32);
    for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(first + i);
    return b;
}

// Turns a secret into hex so that it can be compared with hex_encode of the expected bytes and
// printed on failure.
std::string as_text(const velkor::types::SecureBytes& b) { return velkor::types::hex_encode(b); }

// A PATH without the TPM tools (the system's own directories hold them).
std::string path_without_tools(const TempHome& home) { return (home.path() / "empty-bin").string(); }

TEST(KeyStorage, SealedTierRoundTrip) {
    ScopedSwtpm tpm;
    TempHome home;
    const fs::path base = home.path() / "keys" / "validator_key";
    fs::create_directories(base.parent_path());
    write_file(base, secret32(9));  // an older plain copy

    // Asked for a neighbouring name while validator_key exists, so a key is found by its own path
    // and not by its directory.
    EXPECT_FALSE(velkor::keygen::stored_key_exists(home.path() / "keys" / "other"));
    {
        // Under a permissive umask the sealed blobs and their directory are
        // still the user's alone.
        const mode_t saved = ::umask(0);
        // With a umask of 0 nothing is masked out, so the modes checked below must come from the
        // storage code itself. The saved umask is restored straight afterwards because it belongs
        // to the whole process.
        velkor::keygen::write_stored_key(base, secret32(1));
        ::umask(saved);
    }
    // The suffix is added to the path's string because the / operator would make it a child of the
    // key file instead of a sibling.
    const fs::path sealed_dir = fs::path(base.string() + ".sealed");
    for (const char* name : {"sealed.pub", "sealed.priv"}) {
        struct stat st {};
        ASSERT_EQ(::stat((sealed_dir / name).c_str(), &st), 0) << name;
        EXPECT_EQ(st.st_mode & 0777, 0600u) << name;
    }
    struct stat dir_st {};
    ASSERT_EQ(::stat(sealed_dir.c_str(), &dir_st), 0);
    EXPECT_EQ(dir_st.st_mode & 0777, 0700u);
    // The plain copy held secret32(9), so leaving it would keep an unsealed and outdated key
    // beside the sealed one.
    EXPECT_FALSE(fs::exists(base)) << "the plain copy is superseded";
    EXPECT_TRUE(velkor::keygen::stored_key_exists(base));
    EXPECT_EQ(as_text(velkor::keygen::read_stored_key(base)), velkor::types::hex_encode(secret32(1)));

    // A sealed key wins over an encrypted one beside it.
    write_file(base.string() + ".enc", Bytes(92, 0));
    // The 92 zero bytes have the length of a real encrypted file but do not hold this secret.
    // Getting secret32(1) back means the sealed tier was read first.
    EXPECT_EQ(as_text(velkor::keygen::read_stored_key(base)), velkor::types::hex_encode(secret32(1)));

    // A Secure-Enclave marker is recognised but cannot be opened here, and
    // no later tier is tried.
    const fs::path se_base = home.path() / "keys" / "se_key";
    // This directory holds only the marker file, and a readable plain key lies beside it. Falling
    // through to that plain key would return secret32(3) instead of the error expected below.
    fs::create_directories(se_base.string() + ".sealed");
    write_file(se_base.string() + ".sealed/se-sealed.bin", {1});
    write_file(se_base, secret32(3));
    // Existence does not depend on being able to open the key here.
    EXPECT_TRUE(velkor::keygen::stored_key_exists(se_base));
    EXPECT_EQ(other_error([&] { (void)velkor::keygen::read_stored_key(se_base); }),
              "se-unseal " + se_base.string() +
                  ".sealed: no usable Secure Enclave on this host, so a Secure-Enclave-sealed key cannot be opened "
                  "here");
}

TEST(KeyStorage, EncryptedTierOpensIndependently) {
    ScopedSwtpm tpm;
    TempHome home;
    fs::create_directories(home.path() / "empty-bin");
    const fs::path base = home.path() / "validator_pq_key";
    // Secret 7 differs from the secret 2 written next, so a leftover plain copy could not be
    // mistaken for the new key.
    write_file(base, secret32(7));  // an older plain copy
    {
        // The TPM answers but the tools are missing: encrypted at rest.
        ScopedEnv path("PATH", path_without_tools(home));
        // The changed PATH is confined to this block, since python3 has to be found through the
        // normal one further down.
        velkor::keygen::write_stored_key(base, secret32(2));
    }
    const fs::path enc = base.string() + ".enc";
    ASSERT_TRUE(fs::exists(enc));
    EXPECT_FALSE(fs::exists(base));
    EXPECT_FALSE(fs::exists(base.string() + ".sealed"));
    const Bytes blob = read_file_bytes(enc);
    // GCM ciphertext is as long as its plaintext, so a 32-byte secret gives a file of one fixed
    // length.
    EXPECT_EQ(blob.size(), 92u);
    EXPECT_EQ(mode_of(enc), 0600u);

    // Python opens it with libargon2 and cryptography's AES-GCM, using the
    // wallet-keystore password as the unlock secret.
    auto password = velkor::keygen::wallet_keystore_password();
    EXPECT_EQ(password.size(), 64u);
    // The file and password go to the script as JSON on standard input, the file in hex because
    // JSON text cannot carry raw bytes.
    nlohmann::json job = {{"file", velkor::types::hex_encode(blob)}, {"password", std::string(password)}};
    auto py = velkor::test::run_process({"python3", std::string(VELKOR_TEST_DIR) + "/enc_check.py"},
                                        velkor::test::make_env({}, nullptr), {.input = job.dump()});
    ASSERT_EQ(py.status, 0) << py;
    // The script prints the recovered secret in hex, and the newline is part of the compared
    // output.
    EXPECT_EQ(py.out, velkor::types::hex_encode(secret32(2)) + "\n");

    EXPECT_EQ(as_text(velkor::keygen::read_stored_key(base)), velkor::types::hex_encode(secret32(2)));
    // Every write draws a fresh salt and nonce.
    {
        ScopedEnv path("PATH", path_without_tools(home));
        velkor::keygen::write_stored_key(base, secret32(2));
    }
    // The secret and the path are the same as before, so the difference can only come from the
    // fresh random parts. Reusing a nonce under one key would break the protection GCM gives.
    EXPECT_NE(read_file_bytes(enc), blob);

    // Damaged files.
    const fs::path cut = home.path() / "cut";
    // Only 32 of the 92 bytes are kept. The message shows that the length is checked before
    // decryption is tried.
    write_file(cut.string() + ".enc", Bytes(blob.begin(), blob.begin() + 32));
    EXPECT_EQ(other_error([&] { (void)velkor::keygen::read_stored_key(cut); }), "encrypted key blob is truncated");
    Bytes tampered = blob;
    // One flipped bit in the last byte is enough, as GCM authenticates the whole message. The read
    // must end in an error and not return altered key bytes.
    tampered.back() ^= 1;
    const fs::path bad = home.path() / "bad";
    write_file(bad.string() + ".enc", tampered);
    EXPECT_EQ(other_error([&] { (void)velkor::keygen::read_stored_key(bad); }),
              "decrypt-at-rest: Decryption failed: aead error");

    // Without a TPM there is no unlock secret to open it with.
    ScopedEnv none("TPM2TOOLS_TCTI", "device:/nonexistent/tpm");
    // The encrypted file itself is intact and was read back above; only the TPM has gone. This
    // comes last because the changed variable stays in force until the test ends.
    EXPECT_EQ(other_error([&] { (void)velkor::keygen::read_stored_key(base); }),
              enc.string() +
                  " is encrypted at rest but no operator unlock secret is available. Authenticate with your "
                  "passkey-gated device key, or set VELKOR_KEYSTORE_PASSWORD, before starting the node.");
    try {
        (void)velkor::keygen::wallet_keystore_password();
        ADD_FAILURE();
    } catch (const velkor::Error& e) {
        EXPECT_STREQ(e.what(),
                     "no TPM to derive the wallet-keystore password from. A keystore that guards signing keys must "
                     "be rooted in hardware, so this node keeps an ephemeral wallet rather than falling back to a "
                     "password on disk");
    }
}

TEST(KeyStorage, PlainTierIsOwnerOnly) {
    // The TCTI names a device that does not exist, which leaves neither the sealed nor the
    // encrypted tier to use.
    ScopedEnv none("TPM2TOOLS_TCTI", "device:/nonexistent/tpm");
    TempHome home;
    const fs::path base = home.path() / "validator_bls_key";
    velkor::keygen::write_stored_key(base, secret32(5));
    EXPECT_EQ(read_file_bytes(base), secret32(5));
    EXPECT_EQ(mode_of(base), 0600u);
    EXPECT_FALSE(fs::exists(base.string() + ".enc"));
    EXPECT_EQ(as_text(velkor::keygen::read_stored_key(base)), velkor::types::hex_encode(secret32(5)));
    // Replacing keeps the mode and leaves no temporary file.
    velkor::keygen::write_stored_key(base, secret32(6));
    EXPECT_EQ(read_file_bytes(base), secret32(6));
    EXPECT_EQ(mode_of(base), 0600u);
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(home.path())) ++files;
    // The home directory holds just the key file, so a temporary file left by either write would
    // raise the count to 2.
    EXPECT_EQ(files, 1u);

    EXPECT_EQ(other_error([&] { (void)velkor::keygen::read_stored_key(home.path() / "missing"); }),
              "read " + (home.path() / "missing").string() + ": No such file or directory");
}

// Covers both policies when the key cannot be sealed. An autonomous operator gets an error and no
// file, while otherwise the write drops to the next tier.
TEST(KeyStorage, SealingFailureFallsBackUnlessAutonomous) {
    ScopedSwtpm tpm;
    TempHome home;
    // A signing key sits at the sealing parent's handle, so sealing fails.
    auto env = velkor::test::make_env({}, nullptr);
    env["TPM2TOOLS_TCTI"] = tpm.tcti();
    const std::string ctx = (home.path() / "s.ctx").string();
    // Makes a signing key in the owner hierarchy. It is not a storage key, so it cannot act as the
    // parent of a sealed object.
    ASSERT_EQ(velkor::test::run_process({"tpm2_createprimary", "-C", "o", "-G", "ecc", "-a",
                                         "fixedtpm|fixedparent|sensitivedataorigin|userwithauth|sign", "-c", ctx},
                                        env)
                  .status,
              0);
    // Makes the signing key persistent at 0x81010020, the handle named in the error below.
    ASSERT_EQ(velkor::test::run_process({"tpm2_evictcontrol", "-C", "o", "-c", ctx, "0x81010020"}, env).status, 0);

    const fs::path base = home.path() / "validator_key";
    // The setting is not tied to this scope, so it has to be switched off again by hand after each
    // use, or the later writes would run under the strict policy.
    velkor::keygen::set_operator_autonomous(true);
    std::string message = other_error([&] { velkor::keygen::write_stored_key(base, secret32(1)); });
    velkor::keygen::set_operator_autonomous(false);
    // Only the start is compared, up to the cause reported for the handle. The advice at the end
    // is searched for separately, which leaves the text in between open.
    EXPECT_EQ(message.rfind("operator=autonomous requires a hardware-sealed key but TPM sealing failed for " +
                                base.string() + ": TEE hardware not available: persistent handle 0x81010020 is "
                                                "already occupied",
                            0),
              0u)
        << message;
    EXPECT_NE(message.find(". Refusing to write an unsealed key — fix TPM access (permissions / tpm2-tools) and "
                           "re-run, or use --operator self."),
              std::string::npos);
    // A refused write must leave no trace in any of the three tiers, or a later run could take it
    // for a stored key.
    EXPECT_FALSE(fs::exists(base.string() + ".sealed"));
    EXPECT_FALSE(fs::exists(base.string() + ".enc"));
    EXPECT_FALSE(fs::exists(base));

    // Not autonomous: no sealed directory is left and the key is encrypted.
    velkor::keygen::write_stored_key(base, secret32(1));
    EXPECT_FALSE(fs::exists(base.string() + ".sealed"));
    // The TPM still answers, so the unlock secret can be had and the fallback is the encrypted
    // file, not the plain one.
    EXPECT_TRUE(fs::exists(base.string() + ".enc"));
    EXPECT_EQ(as_text(velkor::keygen::read_stored_key(base)), velkor::types::hex_encode(secret32(1)));

    // Autonomous on a host without a TPM: nothing unsealed is written.
    ScopedEnv none("TPM2TOOLS_TCTI", "device:/nonexistent/tpm");
    velkor::keygen::set_operator_autonomous(true);
    // A new path is used because base already has an encrypted key. The message also differs from
    // the earlier one: here no hardware was found, whereas before sealing was tried and failed.
    message = other_error([&] { velkor::keygen::write_stored_key(home.path() / "k2", secret32(1)); });
    velkor::keygen::set_operator_autonomous(false);
    EXPECT_EQ(message, "operator=autonomous requires a hardware-sealed key but no working TPM or Secure Enclave is "
                       "available for " +
                           (home.path() / "k2").string() + ". Refusing to write an unsealed key.");
    EXPECT_FALSE(fs::exists(home.path() / "k2"));
}

// Compares two renderings of the same errors. what() is the sentence for the user, while
// debug_string() names the kind and puts its values in escaped quotes. The paths are mere text and
// no file is touched.
TEST(KeyStorage, ErrorDisplayAndDebugForms) {
    auto missing = KeygenError::key_missing("Ed25519 validator key", "/d/validator_key");
    EXPECT_STREQ(missing.what(),
                 "Validator Ed25519 validator key not found at /d/validator_key: run `velkor-node init --data-dir "
                 "<dir>` to generate");
    EXPECT_EQ(missing.debug_string(),
              "KeyMissing { kind: \"Ed25519 validator key\", path: \"/d/validator_key\", hint: \"run `velkor-node "
              "init --data-dir <dir>` to generate\" }");
    auto exist = KeygenError::keys_already_exist("/a, /b");
    EXPECT_STREQ(exist.what(), "validator key file(s) already exist: /a, /b — refusing to overwrite without --force");
    EXPECT_EQ(exist.debug_string(), "KeysAlreadyExist(\"/a, /b\")");
    EXPECT_EQ(KeygenError::other("x").debug_string(), "Other(\"x\")");
}

}  // namespace
