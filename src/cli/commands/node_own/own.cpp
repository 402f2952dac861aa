// `node own`: the owner side of machines without a secure element. Roots
// live wrapped under this machine's TPM in the root store
// (<data-dir>/<store>), one file per subject named by a hash of it; a root
// travels to another owner sealed to that owner's transport key, as the hex
// of the envelope's compact JSON. The node-identity service's refusals pass
// through as they are: their text is the whole message.
#include <filesystem>
#include <string>
#include <system_error>

#include "cli/commands/node_own/node_own.hpp"
#include "types/paths.hpp"
#include "cli/json.hpp"
#include "cli/output.hpp"
#include "crypto/envelope.hpp"
#include "crypto/primitives.hpp"
#include "network/error.hpp"
#include "network/owner_root.hpp"
#include "types/bytes.hpp"
#include "types/encoding.hpp"
#include "types/error.hpp"
#include "types/utf8.hpp"

namespace velkor::cli::node_own {

namespace fs = std::filesystem;

namespace {

std::string shown(const fs::path& p) { return types::path_display_text(p); }

// Adopt, share, pubkey and list all build the directory here, so they agree on where roots live.
fs::path root_store(const std::string& data_dir, const std::string& store) { return fs::path(data_dir) / store; }

void line(std::string_view text) { write_stdout(std::string(text) + "\n"); }

// Undoes the layers `share` put on, outermost first: hex, then JSON, then the envelope sealed to
// this machine's transport key. Each layer has its own message, so the user can tell damaged text
// from a root meant for another owner.
types::SecretArray<32> open_sealed_root(std::string_view sealed_text) {
    types::Bytes json_bytes;
    try {
        // `share` ends its output with a line break, which the trim takes off before the hex is
        // decoded.
        json_bytes = types::hex_decode(types::trim(sealed_text));
    } catch (const Error& e) {
        throw Error("`--sealed` is the hex output of `node own share`", {e.message()});
    }
    crypto::EncryptedEnvelope envelope;
    try {
        // Parsing and the envelope's own field checks share one handler, since either failure
        // means the decoded text is no sealed root.
        envelope = crypto::EncryptedEnvelope::from_json(
            parse_json(std::string_view(reinterpret_cast<const char*>(json_bytes.data()), json_bytes.size())));
    } catch (const Error& e) {
        throw Error("`--sealed` is not a sealed root from `node own share`", {e.message()});
    }
    const network::OwnerTransportKey transport = network::owner_transport_key();
    crypto::SecureBytes payload;
    try {
        payload = crypto::open_envelope(transport.secret.bytes, transport.public_key, envelope);
    } catch (const Error& e) {
        throw Error("this root was sealed to a different owner. Check that `node own share --to` was given the key "
                    "`node own transport-key` printed on THIS machine",
                    {e.message()});
    }
    // Must come before the copy: the target array holds exactly 32 bytes, so a longer payload
    // would write past its end and a shorter one would leave part of the root zero.
    if (payload.size() != 32)
        throw Error("a root is 32 bytes; this one opened to " + std::to_string(payload.size()));
    types::SecretArray<32> root;
    std::copy(payload.begin(), payload.end(), root.bytes.begin());
    return root;
}

// Checks for an existing root, obtains one, stores it, then reports. Nothing is printed as adopted
// until the store call has returned.
void adopt(const OwnAdoptCmd& cmd) {
    const fs::path dir = root_store(cmd.data_dir, cmd.store);
    const fs::path path = network::owner_root_path(dir, cmd.subject);
    std::error_code ec;
    // The link itself is examined, not its target, so even a dangling symbolic link at this path
    // counts as a root already held.
    if (fs::symlink_status(path, ec).type() != fs::file_type::not_found && !ec)
        throw Error("this owner already holds a root for " + cmd.subject +
                    ". Adopting again would replace that machine's identity, so it is not something this does by "
                    "accident — remove " + shown(path) + " explicitly if that is what you mean.");
    types::SecretArray<32> root;
    // A sealed root is opened before anything is written, so bad input throws and leaves the store
    // as it was.
    if (cmd.sealed) root = open_sealed_root(*cmd.sealed);
    else crypto::fill_random(root.bytes.data(), root.bytes.size());
    network::store_owner_root(dir, cmd.subject, root.bytes);
    line("Adopted: " + cmd.subject);
    line("Root:    " + shown(path) + " (wrapped under this machine's TPM)");
    if (!cmd.sealed) {
        line("");
        line("This is the only copy. A machine with one owner comes back only while");
        line("that owner is up — add a second with `node own share`.");
    }
}

void transport_key() {
    const network::OwnerTransportKey key = network::owner_transport_key();
    line(types::hex_encode(key.public_key));
}

void share(const OwnShareCmd& cmd) {
    std::array<std::uint8_t, 32> to{};
    try {
        const types::Bytes b = types::hex_decode(types::trim(cmd.to));
        // The text of this error is never shown: the handler below replaces it, so bad hex and a
        // wrong length give the same message. The check also keeps the copy inside the 32-byte
        // array.
        if (b.size() != 32) throw Error("length");
        std::copy(b.begin(), b.end(), to.begin());
    } catch (const Error&) {
        throw Error("`--to` is the 32-byte key `node own transport-key` prints");
    }
    const types::SecretArray<32> root =
        network::load_owner_root(root_store(cmd.data_dir, cmd.store), cmd.subject);
    crypto::EncryptedEnvelope envelope;
    try {
        envelope = crypto::seal_envelope(to, root.bytes);
    } catch (const Error& e) {
        throw Error("sealing the root: " + e.message());
    }
    // `open_sealed_root` reads exactly this form back, so a change to either side has to be made
    // in both.
    line(types::hex_encode(types::as_bytes(to_compact(envelope.to_json()))));
}

void pubkey(const OwnPubkeyCmd& cmd) {
    const auto key = network::sub_identity_keypair(root_store(cmd.data_dir, cmd.store), cmd.subject, cmd.scope);
    // The caption goes to stderr, leaving the key as the sole text on stdout, so a script can
    // capture it directly.
    write_stderr(cmd.subject + " at " + cmd.scope + "\n");
    line(types::hex_encode(key));
}

// Judges the name alone, by its last dot: "ab.root" and "a.b.root" match, while "ab.root.tmp" does
// not. A file called just ".root" is a hidden file without an extension, hence the test for
// position 0.
bool has_root_extension(const fs::path& name) {
    const std::string n = name.filename().string();
    const auto dot = n.rfind('.');
    return dot != std::string::npos && dot != 0 && n.substr(dot + 1) == "root";
}

void list(const OwnListCmd& cmd) {
    const fs::path dir = root_store(cmd.data_dir, cmd.store);
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) {
        line("This node owns no machines (" + shown(dir) + " does not exist).");
        return;
    }
    std::size_t count = 0;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        // Roots are counted, not opened, so listing needs no unwrapping; the hashed names cannot
        // be turned back into subjects.
        if (has_root_extension(it->path())) ++count;
    }
    if (count == 0) {
        line("This node owns no machines.");
        return;
    }
    if (count == 1) line("This node holds 1 root, in " + shown(dir) + ".");
    else line("This node holds " + std::to_string(count) + " roots, in " + shown(dir) + ".");
    line("");
    line("Which machines these are is `sub_identity.serve` in the node config;");
    line("a root is filed under a hash of its subject so a DID cannot steer a path.");
}

}  // namespace

// The last branch takes `OwnListCmd`. A new alternative without a branch of its own would land
// there and fail to compile, because `list` accepts no other record.
void run_node_own(const NodeOwnCommand& command) {
    std::visit(
        [](const auto& c) {
            using T = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<T, OwnAdoptCmd>) adopt(c);
            else if constexpr (std::is_same_v<T, OwnTransportKeyCmd>) transport_key();
            else if constexpr (std::is_same_v<T, OwnShareCmd>) share(c);
            else if constexpr (std::is_same_v<T, OwnPubkeyCmd>) pubkey(c);
            else list(c);
        },
        command);
}

}  // namespace velkor::cli::node_own
