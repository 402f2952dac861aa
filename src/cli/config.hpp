#pragma once
// The client configuration, `config.json` in the data root: its record, the
// exact text of the file, and loading and saving.
//
// A load never fails: a missing or unusable file (damaged, too large, a
// directory, a FIFO) gives the default record, and nothing but a regular file
// is ever opened. A save writes a temporary file in the same directory (mode
// 0600), syncs it and renames it over the old file; whatever is there and does
// not read as a configuration is first moved aside whole, so nothing
// unreadable is destroyed.
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/shared.hpp"
#include "types/error.hpp"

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
// A failure names the path and the cause: the data folder that cannot be
// made (a symlink that leads nowhere or in a loop said as such), or the
// file that cannot be written.
void save_cli_config(const PersistedConfig& config);
void save_cli_config_to(const std::filesystem::path& dir, const PersistedConfig& config);

// Whether a save to the data root can go through, checked for real: the
// folder is made as a save makes it, and the temporary file a save begins
// with is created there exclusively and removed. A command whose call
// changes what the node holds, and which then saves what the node answered,
// checks first, so that the node never holds what the configuration cannot.
// Throws Error naming the path and the cause, as a failed save does. A full
// disk may not show until the save writes; the save then says so.
void check_config_savable();
void check_config_savable_in(const std::filesystem::path& dir);

}  // namespace velkor::cli
