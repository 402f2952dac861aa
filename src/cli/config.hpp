#pragma once
// The client configuration, `config.json` in the data root: its record, the
// exact text of the file, and loading and saving.
//
// A load never fails: a missing or unusable file (damaged, too large, a
// directory, a FIFO) gives the default record, and nothing but a regular file
// is ever opened. It takes no lock: the file is only ever replaced whole, by
// a rename, so a load sees one whole record.
//
// A change is a read-modify-write under an exclusive lock: an flock on
// `config.json.lock` beside the file (made 0600 whatever the umask, and
// never removed; the lock cannot be on config.json itself, which each save
// replaces). A lock file of the user's own serves whatever its mode; one of
// another user's that this one may not open is refused, saying whose it is.
// Under the lock the record is read as it is now, the command's own change is
// applied to it, and it is written to a temporary file in the same directory
// (mode 0600), synced and renamed over the old file; whatever is there and
// does not read as a configuration is first moved aside whole, so nothing
// unreadable is destroyed. The lock is held for that step alone, never across
// a call to a node, so two commands that change the file at once keep both
// their changes, and a slow node holds up no other command.
#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/shared.hpp"
#include "types/error.hpp"
#include "types/file_write.hpp"

namespace velkor::cli {

// The provider's prices as stored in the configuration (wei as digit texts).
struct ProviderPricing {
    std::string input_price_per_token_wei;
    std::string output_price_per_token_wei;
    std::string network_max_input_wei;
    std::string network_max_output_wei;

    bool operator==(const ProviderPricing&) const = default;
};

struct PersistedConfig {
    std::optional<std::string> endpoint;
    std::optional<std::string> wallet_id;
    std::optional<std::string> wallet_address;
    std::optional<std::string> did;
    std::optional<std::string> display_name;
    std::optional<std::string> username;
    std::optional<std::string> role;
    std::optional<std::string> machine_name;
    std::optional<bool> public_;  // "public" in the file
    std::optional<std::string> operator_mode;
    std::optional<std::string> roles;
    std::optional<std::string> access_models;
    // Stored without the node's scheduling windows.
    std::optional<ProviderSchedule> schedule;
    std::optional<ProviderPricing> pricing;
    std::vector<std::string> served_models;
    std::optional<std::string> access_token;
    std::optional<std::string> refresh_token;
    std::optional<std::uint64_t> access_token_expires_at;
    std::optional<bool> dpop_bound;

    bool operator==(const PersistedConfig&) const = default;
};

// Pretty JSON, two spaces per level, no line feed after the closing brace.
std::string serialize_persisted_config(const PersistedConfig& config);
// The record in `text`, or a JsonError naming the fault.
PersistedConfig deserialize_persisted_config(std::string_view text);
inline PersistedConfig parse_persisted_config(std::string_view text) {
    return deserialize_persisted_config(text);
}

// Thrown where the run must end at once: the configuration is needed and
// there is no data root to find it in. It is deliberately neither an Error
// nor a std::exception, so code that takes a failed step in its stride (a
// readout that shows "unavailable", a fallback) lets it pass; only `main`
// catches it and reports its error like any other.
class StopRun {
public:
    explicit StopRun(Error error) : error_(std::move(error)) {}
    const Error& error() const noexcept { return error_; }

private:
    Error error_;
};

// The file in the data root (types::config_path). Without a data root the
// run stops (StopRun carrying the data root's PathsError); everything else
// about the file falls back.
PersistedConfig load_cli_config();
PersistedConfig load_cli_config_from(const std::filesystem::path& dir);

// What a command changes in the record: applied, under the lock, to the
// record as it is at that moment.
using ConfigChange = std::function<void(PersistedConfig&)>;

// Applies `change` to config.json in the data root (update_cli_config) or in
// `dir` (update_cli_config_in), making the folder when missing, and gives
// back the record as written. A failure names the path and the cause: the
// data folder that cannot be made (a symlink that leads nowhere or in a loop
// said as such), the lock file that cannot be taken (one message, "locking
// <dir>/config.json.lock: " and why) or the file that cannot be written
// ("writing <dir>/config.json").
PersistedConfig update_cli_config(const ConfigChange& change);
PersistedConfig update_cli_config_in(const std::filesystem::path& dir, const ConfigChange& change);

// A save of config.json made ready before a command's call, for a command
// that then keeps what the node answered (a token, a registration, a stop)
// or that saves before its call: the node must never hold what the
// configuration cannot. reserve_config_save makes the data folder as a save
// does, and in it the save's temporary file, with room reserved for the
// record stored now and `growth` bytes more (see below), and opens the lock
// file (made when missing), all held until the save. A folder that takes no
// new file, a full disk or the file-size limit refuses there, before any
// request: Error "cannot write in the data folder <dir>", caused by the
// system's reason; so does a lock that cannot be had (a directory, a
// symlink, a FIFO, a socket or a device at its name, another user's file
// this one may not open, an immutable file), in one line that names it and
// why: "locking <dir>/config.json.lock: not a regular file: it is a
// directory". An empty lock file is then all that a command ending before
// its save leaves in the data root. Without a data root the run stops
// (StopRun), as for a load. reserve_config_save_in does the same for
// config.json in `dir`.
//
// A process holds at most one of these locks at a time: an flock through a
// second open of the same lock file waits for the first for ever. Several
// saves reserved for one folder are fine as long as they save one after
// the other, as each lets its lock go when its save is done.
class ConfigSave {
public:
    ~ConfigSave();
    ConfigSave(ConfigSave&&) noexcept;
    ConfigSave& operator=(ConfigSave&&) noexcept;

    // Takes the lock and applies `change` as update_cli_config does, to the
    // record as it is under the lock (not as it was at the reservation:
    // another command may have changed it meanwhile), and writes it into the
    // room reserved (grown first when the record outgrew it, which alone can
    // still meet a full disk). Gives back the record as written. The lock is
    // held for this step alone. Once only. A failure names the file and the
    // cause; with `lost` (what the node did, which is then not kept: "the
    // node granted a new access token, but it could not be kept") that is
    // the error's message, and the failure its causes.
    PersistedConfig save(const ConfigChange& change, std::string_view lost = {});

private:
    friend ConfigSave reserve_config_save_in(const std::filesystem::path& dir, std::size_t growth);
    struct Held;
    explicit ConfigSave(std::unique_ptr<Held> held);
    std::unique_ptr<Held> held_;
};

// What a command's save may add to the record stored now. The room is taken
// from the disk before the call, so it is kept near what is needed: a disk
// that could hold the save must not refuse it for room no answer fills. An
// answer that needs more grows the room at the save.
//
// An access token and a refresh token (auth refresh, auth link-wallet), up
// to 8 KiB each: a bearer token travels back in an HTTP header line, and
// 8 KiB is the longest line common servers take (nginx's default), so a
// longer token could not be used.
inline constexpr std::size_t kRoomForTokens = 16 * 1024;
// An identity (join, wallet import, setup, set-username): a DID, a wallet id
// and address, names, a role, prices and a model id, each a few dozen bytes.
// One 4 KiB block, what most file systems give the smallest growth, holds
// them many times over.
inline constexpr std::size_t kRoomForIdentity = 4 * 1024;

ConfigSave reserve_config_save(std::size_t growth);
ConfigSave reserve_config_save_in(const std::filesystem::path& dir, std::size_t growth);

}  // namespace velkor::cli
