// The passkey seed store.
#include "cli/commands/passkey/seed_store.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstdint>
#include <vector>

#include "cli/readers.hpp"
#include "crypto/primitives.hpp"
#include "types/encoding.hpp"
#include "types/error.hpp"
#include "types/file_write.hpp"
#include "types/paths.hpp"
#include "types/utf8.hpp"

namespace velkor::cli::passkey {

namespace {

[[noreturn]] void os_failure(std::string context, int err) { throw Error(os_error_text(err)).context(std::move(context)); }

// A part of a seed file name that came from the node: never a way out of
// the store.
std::string_view name_part(std::string_view value) {
    for (const char c : value) {
        if (c == '/' || c == '\\' || c == ':' || c == '\0')
            throw Error("refusing \"" + std::string(value) +
                        "\" as part of a seed file name: it holds a path separator, ':' or NUL");
    }
    return value;
}

// The first `n` characters (not bytes) of `text`, all of it when shorter.
std::string_view first_characters(std::string_view text, std::size_t n) {
    std::size_t end = 0;
    for (std::size_t count = 0; end < text.size() && count < n; ++count) end += types::utf8_char_length(text, end);
    return text.substr(0, end);
}

std::string_view strip_every_0x(std::string_view text) {
    while (text.substr(0, 2) == "0x") text.remove_prefix(2);
    return text;
}

}  // namespace

std::filesystem::path passkey_seed_dir() {
    std::filesystem::path root;
    try {
        root = types::data_root();
    } catch (const Error& e) {
        throw e.context("cannot resolve the Velkor root for the passkey seed store");
    }
    const std::filesystem::path dir = root / "passkey";
    std::error_code ec;
    types::create_private_directories(dir, ec);
    if (ec) os_failure("creating " + dir.string(), ec.value());
    return dir;
}

std::string pending_seed_name(std::string_view session_id) {
    return "pending-" + std::string(first_characters(name_part(session_id), 8)) + ".mldsa.seed";
}

std::string account_seed_name(std::string_view account, std::string_view credential) {
    return std::string(strip_every_0x(name_part(account))) + "-" +
           std::string(first_characters(strip_every_0x(name_part(credential)), 8)) + ".mldsa.seed";
}

void create_seed_file(const std::filesystem::path& path, std::string_view text) {
    // Written whole to a private temporary file, then linked under its name:
    // link() fails when the name exists, so no seed is ever overwritten and
    // no half-written seed ever carries the name.
    const std::string context = "creating ML-DSA seed file " + path.string();
    std::string temp = (path.parent_path() / (".seed-XXXXXX")).string();
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) os_failure(context, errno);
    struct Cleanup {
        int fd;
        const std::string& temp;
        ~Cleanup() {
            if (fd >= 0) ::close(fd);
            ::unlink(temp.c_str());
        }
    } cleanup{fd, temp};
    if (::fchmod(fd, 0600) != 0) os_failure(context, errno);
    with_context(context, [&] { types::write_all(fd, text); });
    if (::fsync(fd) != 0) os_failure(context, errno);
    if (::link(temp.c_str(), path.c_str()) != 0) os_failure(context, errno);
}

std::filesystem::path promote_pending_seed(const std::filesystem::path& pending, std::string_view account,
                                           std::string_view credential) {
    const std::filesystem::path target = pending.parent_path() / account_seed_name(account, credential);
    // Two credentials of one account may share their first 8 digits: the
    // seed already under that name stays, and this one keeps its pending name.
    if (::renameat2(AT_FDCWD, pending.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) != 0)
        os_failure("renaming seed file to " + target.string(), errno);
    return target;
}

crypto::MlDsa65KeyPair load_mldsa_seed_file(const std::filesystem::path& path) {
    std::string text;
    try {
        text = read_file_text(path.string());
    } catch (const Error& e) {
        throw e.context("reading ML-DSA seed file " + path.string());
    }
    const std::string_view hex = types::trim(text);
    types::SecureBytes seed;
    try {
        types::Bytes decoded = types::hex_decode(hex);
        seed.assign(decoded.begin(), decoded.end());
        std::fill(decoded.begin(), decoded.end(), std::uint8_t{0});
    } catch (const Error& e) {
        throw e.context("ML-DSA seed file " + path.string() + " is not valid hex");
    }
    std::fill(text.begin(), text.end(), '\0');
    if (seed.size() != crypto::kMlDsa65SeedBytes)
        throw Error("ML-DSA seed file " + path.string() + " has the wrong length",
                    {"ML-DSA-65 seed must be 32 bytes, got " + std::to_string(seed.size())});
    return crypto::ml_dsa65_from_seed(seed);
}

}  // namespace velkor::cli::passkey
