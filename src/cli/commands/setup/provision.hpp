#pragma once
// The steps that prepare this machine to run a node: its LAN address, the
// validator's keys, the node's peer id, whether TPM-backed key storage is
// usable, and the systemd unit that starts `velkor-node`.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "keygen/validator.hpp"
#include "types/file_write.hpp"

namespace velkor::cli {
struct HardwareProfile;
}

namespace velkor::cli::setup {

// This machine's address on its local network (the source address the
// system would use towards the internet); nothing when there is no route.
std::optional<std::string> detect_lan_address();

// The validator keys of `data_dir`: loaded when all three are stored (in
// whichever storage tier), else generated (which refuses when only some of
// them are there). Prints one line saying which.
keygen::ValidatorKeys ensure_validator_keys(const std::filesystem::path& data_dir);

// The libp2p peer id of the node identity for `data_dir`.
std::string local_peer_id(const std::filesystem::path& data_dir);

struct SecureStorageProbe {
    std::string reason;  // empty when usable
    bool usable = false;
};

// Usable when the profile reports a TPM and the TPM tools are on PATH.
SecureStorageProbe probe_secure_key_storage(const HardwareProfile& profile);

// The node's service unit, `velkor-node.service` in `data_dir`, made ready
// before it is written, for a run that writes it after asking a node
// something: its text is composed (what a unit cannot carry is refused
// before anything is made), `data_dir` is made and the file's room is
// reserved in it (types::ReservedFile), so that a folder that cannot hold
// it refuses here ("create <dir>: " or "write <unit>: " and why). The start
// command names the roles, the data directory and, when given, the genesis
// file and the bootstrap peer.
class NodeServiceUnit {
public:
    NodeServiceUnit(const std::filesystem::path& data_dir, const std::optional<std::string>& genesis,
                    const std::optional<std::string>& bootstrap, std::string_view roles);

    const std::filesystem::path& path() const { return path_; }

    // Writes the unit into the room reserved (once) and gives its path.
    std::filesystem::path write();

private:
    std::filesystem::path path_;
    std::string text_;
    types::ReservedFile reserved_;
};

// Writes `velkor-node.service` into `data_dir` (creating it) at once and
// returns its path, as NodeServiceUnit does.
std::filesystem::path install_node_service(const std::filesystem::path& data_dir,
                                           const std::optional<std::string>& genesis,
                                           const std::optional<std::string>& bootstrap, std::string_view roles);

// ---------------------------------------------------------------- pieces

// `velkor-node` beside this program when it is there, else
// /usr/local/bin/velkor-node.
std::filesystem::path node_program_path();

// One word of a unit's command line, quoted by systemd's rules so that it
// reaches the program unchanged: left bare when it holds only safe
// characters; otherwise in double quotes with "\" and '"' escaped, control
// characters (and every byte of text that is not UTF-8) as \xNN, "%" as
// "%%" (specifiers) and "$" as "$$" (environment expansion). Throws for a
// line break, which no unit line can carry.
std::string systemd_quote_word(std::string_view word, std::string_view what);

// One word of the start command, with what it is for error messages.
struct CommandWord {
    std::string text;
    std::string_view what;
};

// The unit text for a start command (program first) written to `unit_path`.
std::string node_unit_text(const std::filesystem::path& unit_path, const std::vector<CommandWord>& command);

}  // namespace velkor::cli::setup
