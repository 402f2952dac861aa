#pragma once
// The passkey seed store: "passkey" under the data root, one file of 64 hex
// digits per ML-DSA-65 seed. A seed file is created once (never over another
// file), first under a pending name, then renamed to its account name.
#include <filesystem>
#include <string>
#include <string_view>

#include "crypto/mldsa65.hpp"

namespace velkor::cli::passkey {

// The store directory, created (owner only) when missing.
std::filesystem::path passkey_seed_dir();

// "pending-<first 8 characters of the session id>.mldsa.seed"
std::string pending_seed_name(std::string_view session_id);
// "<account without leading 0x>-<first 8 characters of the credential
// without leading 0x>.mldsa.seed"
std::string account_seed_name(std::string_view account, std::string_view credential);

// Writes `text` as a new file at `path` (mode 0600); fails when anything of
// that name exists, leaving it untouched.
void create_seed_file(const std::filesystem::path& path, std::string_view text);

// Renames the pending file to its account name in the same directory and
// gives the new path. An existing file of that name is never replaced: the
// rename fails and the pending file stays.
std::filesystem::path promote_pending_seed(const std::filesystem::path& pending, std::string_view account,
                                           std::string_view credential);

// The key pair expanded from the seed in the file.
crypto::MlDsa65KeyPair load_mldsa_seed_file(const std::filesystem::path& path);

}  // namespace velkor::cli::passkey
