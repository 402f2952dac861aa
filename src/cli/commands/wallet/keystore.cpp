/*
 * Makes, seals, stores and reopens a signing key with two legs. Storing derives a file key from
 * the password and a fresh salt, encrypts each seed under it and writes the record as JSON;
 * unlocking goes the other way, then rebuilds both public keys from the seeds and compares them
 * with the stored ones. The file's location is worked out from the configuration on each use, so a
 * changed `did` can select another key file. Asking for a password and for consent to overwrite
 * must happen before these functions are called.
 */
#include "cli/commands/wallet/keystore.hpp"

#include <algorithm>

#include "cli/config.hpp"
#include "cli/json.hpp"
#include "cli/readers.hpp"
#include "crypto/envelope.hpp"
#include "crypto/error.hpp"
#include "crypto/primitives.hpp"
#include "keygen/storage.hpp"
#include "types/encoding.hpp"
#include "types/env.hpp"
#include "types/error.hpp"
#include "types/file_write.hpp"
#include "types/paths.hpp"

namespace velkor::cli::wallet {

namespace {

using types::Bytes;
using types::ByteView;

// The order is a contract with member_of: position i here must name the member returned for index
// i. The array form of the file has no names and relies on this order alone, so a reordering would
// load stored values into the wrong members.
constexpr std::string_view kMembers[] = {"salt", "encrypted_ed25519_seed", "encrypted_ml_dsa_seed",
                                         "ed25519_public_key", "ml_dsa_verifying_key"};

// K is deduced with its constness, so the writer gets read-only references from a const key and
// the parser gets ones it can assign to.
template <class K>
auto& member_of(K& key, std::size_t index) {
    switch (index) {
    case 0: return key.salt;
    case 1: return key.encrypted_ed25519_seed;
    case 2: return key.encrypted_ml_dsa_seed;
    case 3: return key.ed25519_public_key;
    // Stands for index 4. Callers loop below the size of kMembers or use a position found in it,
    // so larger values do not arrive here.
    default: return key.ml_dsa_verifying_key;
    }
}

// Accepts any number of elements, including none. The salt's length is checked when the key is
// unlocked; the sealed seeds and public keys are tested there by decryption and comparison.
Bytes read_byte_array(JsonReader& reader) {
    Bytes out;
    reader.begin_array("a sequence");
    while (reader.has_element()) out.push_back(reader.read_u8());
    return out;
}

std::string address_of(ByteView public_key) { return "0x" + types::hex_encode(public_key); }

}  // namespace

// ---------------------------------------------------------------------------
// File form
// ---------------------------------------------------------------------------

std::string serialize_sealed_hybrid_key(const SealedHybridKey& key) {
    // The ordered object keeps insertion order, so the members appear in the file in the order of
    // kMembers.
    ordered_json o = ordered_json::object();
    for (std::size_t i = 0; i < std::size(kMembers); ++i) {
        ordered_json arr = ordered_json::array();
        // Bytes become JSON numbers, not text: 0xff is written as 255.
        for (std::uint8_t b : member_of(key, i)) arr.push_back(b);
        o[std::string(kMembers[i])] = std::move(arr);
    }
    return to_pretty(o);
}

SealedHybridKey parse_sealed_hybrid_key(std::string_view text) {
    JsonReader reader(text);
    SealedHybridKey key;
    // The first token decides between the two accepted forms, the bare array and the object with
    // named members.
    if (reader.peek() == JsonReader::Kind::Array) {
        reader.begin_array("struct SealedHybridKey");
        for (std::size_t i = 0; i < std::size(kMembers); ++i) {
            // The index equals the number of values already read, so an array that stops after
            // three reports "invalid length 3".
            if (!reader.has_element())
                reader.fail("invalid length " + std::to_string(i) + ", expected struct SealedHybridKey with 5 elements");
            member_of(key, i) = read_byte_array(reader);
        }
        if (reader.has_element()) reader.fail("trailing characters");
        reader.finish();
        return key;
    }
    // Presence is tracked apart from content, so a member given as an empty array still counts as
    // present and a second one is still a duplicate.
    bool seen[std::size(kMembers)] = {};
    reader.begin_object("struct SealedHybridKey");
    while (auto name = reader.next_key()) {
        const auto it = std::find(std::begin(kMembers), std::end(kMembers), *name);
        if (it == std::end(kMembers)) {
            // The value must be consumed even though it is unused, or the reader would not stand
            // at the next key.
            reader.skip_value();
            continue;
        }
        const auto index = static_cast<std::size_t>(it - std::begin(kMembers));
        if (seen[index]) reader.fail("duplicate field `" + *name + "`");
        seen[index] = true;
        member_of(key, index) = read_byte_array(reader);
    }
    // Runs after the whole object has been read, so member order in the file does not matter; with
    // several missing, the first in kMembers order is named.
    for (std::size_t i = 0; i < std::size(kMembers); ++i)
        if (!seen[i]) reader.fail("missing field `" + std::string(kMembers[i]) + "`");
    reader.finish();
    return key;
}

// ---------------------------------------------------------------------------
// Identity and location
// ---------------------------------------------------------------------------

std::string current_identity_name() {
    PersistedConfig config = load_cli_config();
    // An empty `did` is treated like an absent one, so it cannot end up as an empty identity name
    // in the path.
    if (config.did && !config.did->empty()) return *config.did;
    return "anonymous";
}

std::filesystem::path current_hybrid_key_path() { return types::hybrid_key_path(current_identity_name()); }

bool hybrid_key_exists() {
    try {
        // Anything at the path, a dangling symlink too: the key is put in
        // place only where nothing is.
        std::error_code ec;
        return std::filesystem::exists(std::filesystem::symlink_status(current_hybrid_key_path(), ec)) && !ec;
    } catch (const std::exception&) {
        // A failure while working out the path also ends up here. Answering no does not lead to an
        // overwrite: the caller then stores with KeyFile::New, which refuses to replace a file.
        return false;
    }
}

std::optional<std::string> keystore_password_from_env() {
    return types::env_nonempty_text("VELKOR_KEYSTORE_PASSWORD");
}

// ---------------------------------------------------------------------------
// Key derivation
// ---------------------------------------------------------------------------

types::SecretArray<32> derive_keystore_key(std::string_view password, ByteView salt) {
    try {
        return keygen::argon2id_key(password, salt);
    } catch (const Error& e) {
        throw Error("Argon2 KDF: " + e.message());
    }
}

// ---------------------------------------------------------------------------
// Create, import, store
// ---------------------------------------------------------------------------

void store_hybrid_key(std::string_view password, ByteView ed25519_seed, ByteView ed25519_public_key,
                      ByteView ml_dsa_seed, ByteView ml_dsa_verifying_key, KeyFile how) {
    // Checked before the salt is drawn and the costly key derivation begins, so a wrong length
    // leaves the disk untouched.
    if (ml_dsa_seed.size() != crypto::kMlDsa65SeedBytes)
        throw Error("ML-DSA-65 seed must be 32 bytes, got " + std::to_string(ml_dsa_seed.size()));
    SealedHybridKey sealed;
    sealed.salt.resize(kKdfSaltBytes);
    // A new salt for each store means that the same password gives a different file key each time.
    // The salt is saved in the clear because unlocking needs it to derive that key again.
    crypto::fill_random(sealed.salt.data(), sealed.salt.size());
    const types::SecretArray<32> file_key = derive_keystore_key(password, sealed.salt);
    const crypto::AesKey aes(file_key.bytes);
    try {
        sealed.encrypted_ed25519_seed = crypto::aes_gcm_encrypt(aes, ed25519_seed);
    } catch (const Error& e) {
        throw Error("seal Ed25519 seed: " + e.message());
    }
    try {
        sealed.encrypted_ml_dsa_seed = crypto::aes_gcm_encrypt(aes, ml_dsa_seed);
    } catch (const Error& e) {
        throw Error("seal ML-DSA-65 seed: " + e.message());
    }
    // The public halves are stored unencrypted, so that unlocking has something to compare the
    // rebuilt keys with.
    sealed.ed25519_public_key.assign(ed25519_public_key.begin(), ed25519_public_key.end());
    sealed.ml_dsa_verifying_key.assign(ml_dsa_verifying_key.begin(), ml_dsa_verifying_key.end());

    const std::filesystem::path path = current_hybrid_key_path();
    std::error_code ec;
    // The directory has to exist before the write; for a first key of an identity it may not.
    types::create_private_directories(path.parent_path(), ec);
    if (ec)
        throw Error("creating " + types::path_display_text(path.parent_path()), {os_error_text(ec.value())});
    const std::string text = serialize_sealed_hybrid_key(sealed);
    // A write that cannot finish (a full disk, the file-size limit) names
    // the key file it could not write.
    const bool made = with_context("writing " + types::path_display_text(path), [&] {
        // Replace reports true whenever it returns, since it is meant to overwrite. Only the New
        // branch can yield false, which means that something already occupied the path.
        if (how == KeyFile::Replace) {
            types::replace_file_contents(path, text, 0600);
            return true;
        }
        return types::create_file_contents(path, text, 0600);
    });
    // Losing the race is not a write failure, so it is reported outside the "writing ..." context.
    // The caller gets no address for a key that was not kept.
    if (!made)
        throw Error("a local key was stored at " + path.string() +
                    " while this one was being made; that key is kept and this one was not stored");
}

namespace {

// Pairs the Ed25519 key with a fresh ML-DSA-65 leg and stores both.
std::string seal_with_fresh_ml_dsa(const crypto::KeyPair& ed25519, std::string_view password, KeyFile how) {
    // The second leg is random on each call, also for an import. Importing the same Ed25519 secret
    // twice therefore gives the same address, which comes from the Ed25519 key alone, but a
    // different ML-DSA-65 key; the secret cannot bring back an earlier second leg.
    types::SecretArray<32> ml_seed;
    crypto::fill_random(ml_seed.data(), ml_seed.size());
    const crypto::MlDsa65KeyPair ml = crypto::ml_dsa65_from_seed(ml_seed);
    store_hybrid_key(password, ed25519.private_key.bytes, ed25519.public_key.bytes, ml.seed, ml.verifying_key, how);
    return address_of(ed25519.public_key.bytes);
}

}  // namespace

// Generation finishes before anything touches the key file, so a failure here leaves an existing
// key as it was.
std::string create_hybrid_key(std::string_view password, KeyFile how) {
    std::optional<crypto::KeyPair> pair;
    try {
        pair = crypto::generate_keypair(crypto::KeyType::Ed25519);
    } catch (const Error& e) {
        throw Error("Ed25519 keygen failed: " + e.message());
    }
    return seal_with_fresh_ml_dsa(*pair, password, how);
}

std::string import_hybrid_key(std::string_view secret_hex, std::string_view password, KeyFile how) {
    Bytes decoded;
    try {
        decoded = types::hex_decode(types::strip_0x(secret_hex));
    } catch (const types::DecodeError& e) {
        throw Error("invalid secret key hex: " + e.message());
    }
    crypto::PrivateKey secret;
    secret.bytes.assign(decoded.begin(), decoded.end());
    secret.key_type = crypto::KeyType::Ed25519;
    // The order matters: the length is noted and the decoded buffer wiped before the check can
    // throw, so that buffer is cleared for input of the wrong length too.
    const std::size_t length = decoded.size();
    types::secure_zero(decoded.data(), decoded.size());
    if (length != 32) throw Error("Ed25519 secret key must be 32 bytes, got " + std::to_string(length));
    std::optional<crypto::KeyPair> pair;
    try {
        pair = crypto::keypair_from_private_key(std::move(secret));
    } catch (const Error& e) {
        throw Error("invalid Ed25519 secret: " + e.message());
    }
    return seal_with_fresh_ml_dsa(*pair, password, how);
}

// ---------------------------------------------------------------------------
// Unlock
// ---------------------------------------------------------------------------

UnlockedHybridKey unlock_hybrid_key(std::string_view password) {
    const std::filesystem::path path = current_hybrid_key_path();
    std::string text;
    std::error_code ec;
    // This follows symlinks, unlike hybrid_key_exists. A dangling link therefore counts as
    // occupied when a key is to be stored, but as no key when one is to be unlocked.
    bool readable = std::filesystem::is_regular_file(path, ec);
    if (readable) {
        try {
            text = read_file_text(path.string());
        } catch (const Error&) {
            readable = false;
        }
    }
    // A missing file, something that is not a regular file and a failed read all give this one
    // message.
    if (!readable) throw Error("no local self-custody key at " + path.string());

    SealedHybridKey sealed;
    try {
        sealed = parse_sealed_hybrid_key(text);
    } catch (const JsonError& e) {
        throw Error("corrupt hybrid keystore: " + e.message());
    }
    // Checked before the derivation, so a damaged salt is reported as corruption and not as a
    // wrong password further down.
    if (sealed.salt.size() != kKdfSaltBytes) throw Error("corrupt hybrid keystore: salt must be 32 bytes");

    // Any password yields some file key; a wrong one is noticed only when the decryption below
    // fails.
    const types::SecretArray<32> file_key = derive_keystore_key(password, sealed.salt);
    const crypto::AesKey aes(file_key.bytes);
    types::SecureBytes ed_seed;
    try {
        // AES-GCM authenticates what it decrypts, so a wrong password and altered ciphertext fail
        // alike. That is why the message only suggests the password as the cause.
        ed_seed = crypto::aes_gcm_decrypt(aes, sealed.encrypted_ed25519_seed);
    } catch (const Error&) {
        throw Error("failed to decrypt Ed25519 seed (wrong password?)");
    }
    types::SecureBytes ml_seed;
    try {
        ml_seed = crypto::aes_gcm_decrypt(aes, sealed.encrypted_ml_dsa_seed);
    } catch (const Error&) {
        throw Error("failed to decrypt ML-DSA-65 seed (wrong password?)");
    }

    std::optional<crypto::KeyPair> pair;
    try {
        pair = crypto::keypair_from_private_key(crypto::PrivateKey{std::move(ed_seed), crypto::KeyType::Ed25519});
    } catch (const Error& e) {
        throw Error("invalid Ed25519 seed: " + e.message());
    }
    std::optional<crypto::MlDsa65KeyPair> ml;
    try {
        ml = crypto::ml_dsa65_from_seed(ml_seed);
    } catch (const Error& e) {
        throw Error("invalid ML-DSA-65 seed: " + e.message());
    }
    // The stored public keys lie outside the encrypted data, so decryption says nothing about
    // them. Rebuilding them from the seeds catches a changed public key before the caller uses the
    // account.
    if (pair->public_key.bytes != sealed.ed25519_public_key)
        throw Error("hybrid keystore integrity: Ed25519 public key mismatch");
    if (ml->verifying_key != sealed.ml_dsa_verifying_key)
        throw Error("hybrid keystore integrity: ML-DSA-65 verifying key mismatch");

    // Copied first, because the pair is moved into the signer below and its public key must not be
    // read after that.
    Bytes public_key = pair->public_key.bytes;
    try {
        return UnlockedHybridKey{crypto::ed25519_signer_from_keypair(std::move(*pair)), std::move(public_key),
                                 std::move(*ml)};
    } catch (const Error& e) {
        throw Error("Ed25519 signer init failed: " + e.message());
    }
}

}  // namespace velkor::cli::wallet
