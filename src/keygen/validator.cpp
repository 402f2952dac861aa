/*
 * Turns TPM-derived seeds into the validator's three key pairs, stores their secrets and reads
 * them back. Creation runs from label to seed to key pair to stored secret: derive_rotatable_seed
 * picks the plain or the rotated label, and tpm_derived_seed derives from it and rewords the
 * errors. The loaders rebuild each pair from its stored secret without deriving again. State kept
 * between calls lives in the key directory: the three stored secrets and one rotation index per
 * label.
 */
#include "keygen/validator.hpp"
#include "types/paths.hpp"

#include <spdlog/spdlog.h>

#include <charconv>
#include <system_error>

#include "keygen/labels.hpp"
#include "keygen/secret_file.hpp"
#include "types/encoding.hpp"
#include "types/log.hpp"
#include "tpm/seal.hpp"
#include "tpm/transport.hpp"
#include "types/utf8.hpp"
#include "types/file_write.hpp"

namespace velkor::keygen {

namespace fs = std::filesystem;

namespace {

std::shared_ptr<spdlog::logger> logger() { return velkor::log::get("velkor::keygen"); }

std::string shown(const fs::path& p) { return types::path_display_text(p); }

// The last rotation index, or 0 for a missing, unreadable or malformed file.
std::uint32_t read_rotation(const fs::path& file) {
    std::string error;
    auto content = read_whole_file(file, error);
    if (!content) return 0;
    std::string text(content->begin(), content->end());
    if (!types::is_valid_utf8(text)) return 0;
    std::string_view t = types::trim(text);
    if (!t.empty() && t.front() == '+') t.remove_prefix(1);
    if (t.empty()) return 0;
    std::uint32_t value = 0;
    // from_chars accepts no leading "+", which is why one is cut off above. The rest must be
    // digits alone and fit 32 bits: "+7" gives 7, while "7x", "-7", "++7" and "4294967296" all
    // give 0.
    auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), value, 10);
    if (ec != std::errc() || end != t.data() + t.size()) return 0;
    return value;
}

}  // namespace

std::string rotation_file_name(std::string_view label) {
    std::string name = "rotation.";
    // Separators become "_" so that the result stays a single file name directly inside the key
    // directory. Labels that differ only there, such as "a/b" and "a_b", both give "rotation.a_b"
    // and would share one index.
    for (char c : label) name += (c == '/' || c == '\\') ? '_' : c;
    return name;
}

DerivedKey tpm_derived_seed(std::string_view label) {
    const std::string l(label);
    if (!tpm::tpm_available())
        throw KeygenError::other("no TPM available to derive `" + l +
                                 "` from. Identity must be rooted in a TPM (machine-delegated) or a passkey "
                                 "(human-delegated); this node cannot start with random key material");
    // Only a TeeError is reworded as a KeygenError; any other exception leaves with its own type.
    try {
        DerivedKey seed = derive_tpm_key(label);
        logger()->info("derived key material from the TPM; this identity survives a wiped data directory purpose={}",
                       l);
        return seed;
    } catch (const tpm::TeeError& e) {
        throw KeygenError::other("TPM present but derivation of `" + l + "` failed: " + e.message());
    }
}

DerivedKey derive_rotatable_seed(bool force, const fs::path& dir, std::string_view label) {
    // Without force the rotation file is neither read nor written.
    if (!force) return tpm_derived_seed(label);
    const fs::path file = dir / rotation_file_name(label);
    std::uint32_t previous = read_rotation(file);
    // A recorded 2 makes 3, and a file without a usable number counts as 0 and makes 1. At
    // 4294967295 the index stays where it is, because adding 1 would wrap it to 0.
    std::uint32_t next = previous == UINT32_MAX ? previous : previous + 1;
    const std::string digits = std::to_string(next);
    // The index is recorded before the derivation runs, so a derivation that then fails has still
    // used up this number, and the next forced call moves on to the following one. A failed write
    // only warns, and this call continues with the new index. The file holds a plain count and no
    // key material, hence mode 0644.
    if (std::string err = write_file_replacing(file, types::as_bytes(digits), 0644); !err.empty())
        logger()->warn("could not record the rotation index; a later start may re-derive the previous key purpose={} "
                       "error={}",
                       std::string(label), err);
    logger()->warn(
        "rotating to a new derivation of the same hardware root; the previous key stops being presented and the new "
        "one is still recoverable from the TPM purpose={} rotation={}",
        std::string(label), next);
    // The key depends on these exact bytes: the label, the marker and the decimal index without
    // padding. Changing the marker or the number format would give different keys for rotations
    // already made.
    std::string rotated(label);
    rotated += kRotationMarker;
    rotated += digits;
    return tpm_derived_seed(rotated);
}

ValidatorKeys init_validator_keys(const fs::path& dir, bool force) {
    std::error_code ec;
    // The directory is made before the check for stored keys, since both the rotation files and
    // the keys go into it.
    types::create_private_directories(dir, ec);
    if (ec) throw KeygenError::other("create data_dir " + shown(dir) + ": " + ec.message());
    const fs::path paths[3] = {dir / kValidatorKeyFile, dir / kValidatorPqKeyFile, dir / kValidatorBlsKeyFile};
    if (!force) {
        // All the stored paths are collected first, so that the error names each of them. A single
        // stored key is enough to refuse: an incomplete set is not filled in.
        std::string existing;
        for (const auto& p : paths) {
            if (!stored_key_exists(p)) continue;
            if (!existing.empty()) existing += ", ";
            existing += shown(p);
        }
        if (!existing.empty()) throw KeygenError::keys_already_exist(existing);
    }

    ValidatorKeys keys;
    {
        // With force the three rotation indexes advance one after another, not together. If the
        // BLS step throws, the Ed25519 and ML-DSA indexes have already moved on although no stored
        // key has changed.
        DerivedKey seed = derive_rotatable_seed(force, dir, kValidatorEd25519Label);
        try {
            keys.ed25519 = crypto::keypair_from_private_key(
                crypto::PrivateKey{types::SecureBytes(seed.bytes.begin(), seed.bytes.end()), crypto::KeyType::Ed25519});
        } catch (const crypto::CryptoError& e) {
            throw KeygenError::other(std::string("Ed25519 keygen: ") + e.what());
        }
    }
    {
        DerivedKey seed = derive_rotatable_seed(force, dir, kValidatorMlDsaLabel);
        try {
            keys.ml_dsa = crypto::ml_dsa65_from_seed(seed);
        } catch (const velkor::Error& e) {
            throw KeygenError::other(std::string("ML-DSA keygen: ") + e.what());
        }
    }
    {
        DerivedKey seed = derive_rotatable_seed(force, dir, kValidatorBlsLabel);
        try {
            keys.bls = crypto::bls_keypair_from_seed(seed);
        } catch (const crypto::BlsError& e) {
            throw KeygenError::other(std::string("BLS keygen: ") + e.what());
        }
    }

    // Writing starts only once all three pairs exist, so a failed derivation leaves the stored
    // keys as they were. These are three separate writes: if one throws, the earlier ones stay in
    // place. For ML-DSA the seed is stored, for BLS the finished secret key, and the loaders
    // depend on that difference.
    write_stored_key(paths[0], keys.ed25519.private_key.bytes);
    write_stored_key(paths[1], keys.ml_dsa.seed);
    write_stored_key(paths[2], keys.bls.secret_key);
    return keys;
}

namespace {

// Reports an absent key as key_missing, with its kind and path. The loaders call this outside
// their try blocks, so errors from reading reach the caller without the "decode" wording.
types::SecureBytes read_existing(const fs::path& p, const char* kind) {
    if (!stored_key_exists(p)) throw KeygenError::key_missing(kind, shown(p));
    return read_stored_key(p);
}

}  // namespace

crypto::KeyPair load_validator_key(const fs::path& dir) {
    const fs::path p = dir / kValidatorKeyFile;
    types::SecureBytes secret = read_existing(p, "Ed25519 validator key");
    try {
        return crypto::keypair_from_private_key(crypto::PrivateKey{std::move(secret), crypto::KeyType::Ed25519});
    } catch (const velkor::Error& e) {
        throw KeygenError::other("decode " + shown(p) + ": " + e.what());
    }
}

crypto::MlDsa65KeyPair load_validator_pq_key(const fs::path& dir) {
    const fs::path p = dir / kValidatorPqKeyFile;
    types::SecureBytes secret = read_existing(p, "ML-DSA-65 validator key");
    try {
        return crypto::ml_dsa65_from_seed(secret);
    } catch (const velkor::Error& e) {
        throw KeygenError::other("decode " + shown(p) + ": " + e.what());
    }
}

crypto::BlsKeyPair load_validator_bls_key(const fs::path& dir) {
    const fs::path p = dir / kValidatorBlsKeyFile;
    types::SecureBytes secret = read_existing(p, "BLS12-381 validator key");
    try {
        // The stored bytes are the BLS secret key itself, not the seed it came from. Passing them
        // to bls_keypair_from_seed would treat them as input for a new key generation.
        return crypto::bls_keypair_from_secret_key(secret);
    } catch (const velkor::Error& e) {
        throw KeygenError::other("decode " + shown(p) + ": " + e.what());
    }
}

bool validator_keys_stored(const fs::path& dir) {
    return stored_key_exists(dir / kValidatorKeyFile) && stored_key_exists(dir / kValidatorPqKeyFile) &&
           stored_key_exists(dir / kValidatorBlsKeyFile);
}

ValidatorKeys load_or_init_validator_keys(const fs::path& dir) {
    // An incomplete set, say one or two keys of the three, also takes this branch.
    // init_validator_keys then throws keys_already_exist, so the keys that are there are not
    // replaced.
    if (!validator_keys_stored(dir)) return init_validator_keys(dir, false);
    ValidatorKeys keys;
    keys.ed25519 = load_validator_key(dir);
    keys.ml_dsa = load_validator_pq_key(dir);
    keys.bls = load_validator_bls_key(dir);
    return keys;
}

ValidatorPublicKeys validator_public_keys(const ValidatorKeys& keys) {
    ValidatorPublicKeys out;
    out.public_key = keys.ed25519.public_key.bytes;
    out.pq_public_key = keys.ml_dsa.verifying_key;
    out.bls_public_key.assign(keys.bls.public_key.begin(), keys.bls.public_key.end());
    return out;
}

// Each key is written as quoted hex after "0x", so a 32-byte key takes 66 characters, and the
// stake as a bare decimal number. Lengths are not checked here: an empty key comes out as "0x".
std::string genesis_validator_entry(const ValidatorPublicKeys& keys, std::uint64_t stake) {
    std::string out = "[[validators]]\n";
    out += "public_key = \"0x" + types::hex_encode(keys.public_key) + "\"\n";
    out += "pq_public_key = \"0x" + types::hex_encode(keys.pq_public_key) + "\"\n";
    out += "bls_public_key = \"0x" + types::hex_encode(keys.bls_public_key) + "\"\n";
    out += "stake = " + std::to_string(stake) + "\n";
    return out;
}

}  // namespace velkor::keygen
