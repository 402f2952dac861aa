/*
 * Prepares a machine to run a node: finds its LAN address, loads or creates validator keys, probes
 * for TPM tools and writes the systemd unit. The unit is built in stages, from a list of command
 * words through systemd_quote_word and node_unit_text to a finished text. NodeServiceUnit composes
 * that text first, then makes the directory and reserves the file, and fills it only in write.
 * File errors are rethrown with the path in front, so the message names what failed.
 */
#include "cli/commands/setup/provision.hpp"
#include "types/paths.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "cli/commands/setup/presentation.hpp"
#include "cli/hardware_probe.hpp"
#include "network/node_identity.hpp"
#include "types/error.hpp"
#include "types/file_write.hpp"
#include "types/utf8.hpp"

namespace velkor::cli::setup {

namespace fs = std::filesystem;

namespace {

// Any fixed address outside the private ranges: connecting a UDP socket to
// it sends nothing, it only makes the system pick the route.
constexpr const char* kRouteProbeAddress = "1.1.1.1";

// Used by node_program_path when no velkor-node lies beside the running program.
constexpr std::string_view kFallbackNodeProgram = "/usr/local/bin/velkor-node";

// The unit around its ExecStart line (the install comment's first line names
// the unit's own path).
constexpr std::string_view kUnitHead = R"(#   sudo systemctl enable --now velkor-node
[Unit]
Description=Velkor node
After=network-online.target
Wants=network-online.target

[Service]
)";

// Continues the [Service] section that kUnitHead opens, so the ExecStart line has to stand
// directly between the two.
constexpr std::string_view kUnitTail = R"(Restart=on-failure
RestartSec=5
TimeoutStopSec=60
KillSignal=SIGTERM

# RocksDB opens many files and a node holds a socket per peer. The default soft
# limit of 1024 is not enough, and the failure surfaces as an obscure "Too many
# open files" from the storage engine rather than as anything naming the limit.
LimitNOFILE=65536

# A floor, not a cap. See the packaged unit for why a cgroup MemoryMax is the
# wrong instrument here: on unified-memory hardware the allocations that consume
# the pool are not charged to this cgroup, so a cap would bound the bookkeeping
# and not the memory. The node's own [memory] budget is the ceiling.
MemoryMin=1G

[Install]
WantedBy=multi-user.target
)";

// Owns one descriptor and closes it on every return path of detect_lan_address. A negative value
// from a failed socket call is accepted and never closed.
class Socket {
public:
    explicit Socket(int fd) : fd_(fd) {}
    ~Socket() {
        if (fd_ >= 0) ::close(fd_);
    }
    // A copy would close the same descriptor a second time, perhaps after the number had been
    // reused.
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    int fd() const { return fd_; }

private:
    int fd_;
};

// Characters that need no quoting in a unit's command line. Space, quotes, backslash, "%", "$" and
// ";" are left out, as is every byte from 0x80 up, so a word holding one of them gets quoted.
bool safe_bare(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' || c == '.' ||
           c == '_' || c == '-' || c == ',' || c == ':' || c == '@' || c == '+' || c == '=';
}

std::string shown(const fs::path& p) { return types::path_display_text(p); }

}  // namespace

// Learns the address from the routing table: connect on a datagram socket fixes the route, and
// with it the source address that getsockname then reads back. A failure at any checked step gives
// nothing.
std::optional<std::string> detect_lan_address() {
    Socket sock(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (sock.fd() < 0) return std::nullopt;
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_addr.s_addr = htonl(INADDR_ANY);
    any.sin_port = 0;
    if (::bind(sock.fd(), reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0) return std::nullopt;
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    // UDP needs a destination port to connect to, but no datagram is sent, so nothing has to
    // listen there.
    remote.sin_port = htons(80);
    ::inet_pton(AF_INET, kRouteProbeAddress, &remote.sin_addr);
    if (::connect(sock.fd(), reinterpret_cast<const sockaddr*>(&remote), sizeof remote) != 0) return std::nullopt;
    // Before connect the socket was bound to the wildcard address, so asking earlier would give
    // 0.0.0.0.
    sockaddr_in local{};
    socklen_t len = sizeof local;
    if (::getsockname(sock.fd(), reinterpret_cast<sockaddr*>(&local), &len) != 0) return std::nullopt;
    char text[INET_ADDRSTRLEN] = {};
    if (::inet_ntop(AF_INET, &local.sin_addr, text, sizeof text) == nullptr) return std::nullopt;
    return std::string(text);
}

keygen::ValidatorKeys ensure_validator_keys(const fs::path& data_dir) {
    // The keys may be kept sealed by the TPM or encrypted at rest, under
    // their names with ".sealed" or ".enc" appended, so presence is judged
    // over every tier: a second run then reuses what the first one stored.
    if (keygen::validator_keys_stored(data_dir)) {
        // Braced initialisers are evaluated from left to right, so the keys load in the order
        // written. The note is printed only after all three have loaded.
        keygen::ValidatorKeys keys{keygen::load_validator_key(data_dir), keygen::load_validator_pq_key(data_dir),
                                   keygen::load_validator_bls_key(data_dir)};
        print_step_note("Validator keys already present — reusing existing identity");
        return keys;
    }
    keygen::ValidatorKeys keys = keygen::init_validator_keys(data_dir, false);
    print_step_done("Generated validator keys (Ed25519 + ML-DSA-65 + BLS12-381)");
    return keys;
}

std::string local_peer_id(const fs::path& data_dir) {
    network::NodeIdentity identity = network::resolve_node_identity(data_dir);
    return network::peer_id(identity);  // the identity's seed is wiped when it goes
}

SecureStorageProbe probe_secure_key_storage(const HardwareProfile& profile) {
    const auto& caps = profile.tee_capabilities;
    // Either capability counts as a TPM being present; whether it can be used then depends on the
    // tools below.
    const bool tpm = std::any_of(caps.begin(), caps.end(),
                                 [](const std::string& c) { return c == "tpm_enabled" || c == "tpm_available"; });
    if (!tpm) return {"no TPM detected on this machine", false};
    std::string missing;
    // The search goes on after a miss so that the reason names every absent tool at once, for
    // example "tpm2_load, tpm2_unseal".
    for (const char* tool : {"tpm2_create", "tpm2_createprimary", "tpm2_load", "tpm2_unseal"}) {
        if (types::find_on_path(tool)) continue;
        if (!missing.empty()) missing += ", ";
        missing += tool;
    }
    if (missing.empty()) return {"", true};
    return {"TPM present but tpm2-tools missing (" + missing + ") — install tpm2-tools to enable", false};
}

fs::path node_program_path() {
    std::error_code ec;
    // On Linux this link names the running executable, whatever directory or PATH it was started
    // with.
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (!ec && self.has_parent_path()) {
        const fs::path candidate = self.parent_path() / "velkor-node";
        // symlink_status does not follow links, so a link named velkor-node counts as present even
        // when its target is gone. An error while looking leads to the fallback path.
        if (fs::symlink_status(candidate, ec).type() != fs::file_type::not_found && !ec) return candidate;
    }
    return fs::path(std::string(kFallbackNodeProgram));
}

std::string systemd_quote_word(std::string_view word, std::string_view what) {
    if (word.find_first_of("\n\r") != std::string_view::npos)
        throw Error("cannot write the node service unit: the " + std::string(what) +
                    " holds a line break, which a unit file cannot carry");
    // The cast matters where char is signed: it hands safe_bare the byte value instead of a
    // negative number. all_of is true for an empty word, hence the separate test below, which lets
    // it come out as a pair of quotes and remain an argument.
    const bool bare = std::all_of(word.begin(), word.end(),
                                  [](char c) { return safe_bare(static_cast<unsigned char>(c)); });
    if (!word.empty() && bare) return std::string(word);
    // Validity is judged for the whole word: one malformed byte makes every byte from 0x80 up go
    // out as an escape, while valid UTF-8 passes through as it is.
    const bool utf8 = types::is_valid_utf8(word);
    // For example, /srv/my data becomes "/srv/my data" in quotes, and a$b%c becomes "a$$b%%c".
    std::string out = "\"";
    for (const char ch : word) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += ch;
        } else if (c == '%') {
            out += "%%";
        } else if (c == '$') {
            out += "$$";
        } else if (c < 0x20 || c == 0x7f || (c >= 0x80 && !utf8)) {
            // Five chars hold the backslash, the x, two hex digits and the terminating null; a tab
            // becomes \x09.
            char esc[5];
            std::snprintf(esc, sizeof esc, "\\x%02x", c);
            out += esc;
        } else {
            out += ch;
        }
    }
    out += '"';
    return out;
}

std::string node_unit_text(const fs::path& unit_path, const std::vector<CommandWord>& command) {
    std::string exec;
    for (const auto& word : command) {
        // A quoted word is never empty, so exec is empty only before the first word and the
        // separator never leads.
        if (!exec.empty()) exec += ' ';
        exec += systemd_quote_word(word.text, word.what);
    }
    const std::string unit_shown = shown(unit_path);
    // The path goes into a comment line, where a line break would end the comment and turn the
    // rest into unit content.
    if (unit_shown.find_first_of("\n\r") != std::string::npos)
        throw Error("cannot write the node service unit: its path holds a line break");
    return "# Install:\n#   sudo cp " + unit_shown + " /etc/systemd/system/velkor-node.service\n" +
           std::string(kUnitHead) + "ExecStart=" + exec + "\n" + std::string(kUnitTail);
}

namespace {

std::string unit_text(const fs::path& data_dir, const std::optional<std::string>& genesis,
                      const std::optional<std::string>& bootstrap, std::string_view roles) {
    // Each option and its value are separate words, quoted one by one, so a data directory with a
    // space in it still arrives as one argument. The labels are string literals, which keeps the
    // string_view in CommandWord valid.
    std::vector<CommandWord> command = {{node_program_path().string(), "node program path"},
                                        {"--roles", "option"},
                                        {std::string(roles), "roles"},
                                        {"--data-dir", "option"},
                                        {data_dir.string(), "data directory"}};
    if (genesis) {
        command.push_back({"--genesis", "option"});
        command.push_back({*genesis, "genesis path"});
    }
    if (bootstrap) {
        command.push_back({"--boot-nodes", "option"});
        command.push_back({*bootstrap, "bootstrap address"});
    }
    // The file name must match the one path_ gets in the constructor, or the install comment would
    // point to a different file.
    return node_unit_text(data_dir / "velkor-node.service", command);
}

// The unit's folder, made, and the room for `text` reserved in it.
types::ReservedFile reserve_unit(const fs::path& data_dir, const fs::path& unit_path, const std::string& text) {
    // The directory has to exist before room for the file can be reserved in it.
    std::error_code ec;
    types::create_private_directories(data_dir, ec);
    if (ec) throw Error("create " + shown(data_dir) + ": " + ec.message());
    try {
        return types::ReservedFile(unit_path, text.size());
    } catch (const Error& e) {
        throw Error("write " + shown(unit_path) + ": " + e.message());
    }
}

}  // namespace

// Everything that could make the unit unwritable is checked before any
// directory is made.
NodeServiceUnit::NodeServiceUnit(const fs::path& data_dir, const std::optional<std::string>& genesis,
                                 const std::optional<std::string>& bootstrap, std::string_view roles)
    : path_(data_dir / "velkor-node.service"),
      text_(unit_text(data_dir, genesis, bootstrap, roles)),
      reserved_(reserve_unit(data_dir, path_, text_)) {}

fs::path NodeServiceUnit::write() {
    try {
        // Mode 0644 lets every user read the unit but only its owner change it.
        reserved_.replace(text_, 0644);
    } catch (const Error& e) {
        throw Error("write " + shown(path_) + ": " + e.message());
    }
    return path_;
}

// Reserves and writes in one go; the temporary lasts until write has returned the path by value.
fs::path install_node_service(const fs::path& data_dir, const std::optional<std::string>& genesis,
                              const std::optional<std::string>& bootstrap, std::string_view roles) {
    return NodeServiceUnit(data_dir, genesis, bootstrap, roles).write();
}

}  // namespace velkor::cli::setup
