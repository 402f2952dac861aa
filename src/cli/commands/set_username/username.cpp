// `set-username`: normalise and check the name, keep it in config.json, then
// register it with the node under the configuration's identity.
#include "cli/commands/set_username/username.hpp"

#include <array>
#include <cstdint>
#include <string>

#include "cli/args.hpp"
#include "cli/commands/words.hpp"
#include "cli/config.hpp"
#include "cli/frame.hpp"
#include "cli/json.hpp"
#include "cli/output.hpp"
#include "cli/readers.hpp"
#include "crypto/primitives.hpp"
#include "types/case_map.hpp"
#include "types/encoding.hpp"
#include "types/error.hpp"
#include "types/paths.hpp"

namespace velkor::cli::username {

VELKOR_ARGS(SetUsernameCmd,
    pos<&Self::username>("username").help("Username to set (lowercase alphanumeric + underscores, 3-20 chars)"),
    args::rpc<&Self::rpc>().help("RPC endpoint for on-chain username registration"))

namespace {

// A random (version 4) UUID in its 36-character lower-case form.
std::string random_uuid() {
    std::array<std::uint8_t, 16> b{};
    crypto::fill_random(b.data(), b.size());
    b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);
    b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);
    const std::string hex = types::hex_encode(b);
    return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
           hex.substr(20);
}

}  // namespace

std::string normalize_username(std::string_view input) {
    const std::size_t first = input.find_first_not_of('@');
    const std::string name = types::unicode_lower(first == std::string_view::npos ? std::string_view{} : input.substr(first));
    if (name.empty()) throw Error("Username cannot be empty");
    if (name.size() < 3) throw Error("Username must be at least 3 characters");
    if (name.size() > 20) throw Error("Username must be at most 20 characters");
    for (const char ch : name) {
        if (!((ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '_'))
            throw Error("Username can only contain lowercase letters, digits, and underscores");
    }
    if (name.front() == '_' || name.back() == '_') throw Error("Username must not start or end with an underscore");
    return name;
}

void run_set_username(const SetUsernameCmd& cmd) {
    const std::string name = normalize_username(cmd.username);
    ConfigSave record = reserve_config_save(kRoomForIdentity);
    // An identity is made up only when the record has none as it is saved:
    // one that another command stored meanwhile is kept. No wallet is made
    // up: an address is only worth sending funds to when a key controls it,
    // so a configuration without a wallet keeps none. It is saved before the
    // node is asked, and the DID sent is the one kept.
    bool generated = false;
    const PersistedConfig config = record.save([&](PersistedConfig& now) {
        now.username = name;
        now.display_name = name;
        generated = !now.did;
        if (generated) now.did = "did:velkor:human:" + random_uuid();
    });
    if (generated) print_info("Generated identity: " + *config.did);

    std::optional<std::string> failure;
    {
        frame::Waiting waiting("Registering username on-chain...");
        try {
            const ordered_json answer =
                frame::send(frame::client(cmd.rpc), "velkor_setUsername",
                            frame::Params().add("did", *config.did).add("username", name));
            waiting.clear();
            print_success("Username @" + name + " registered on-chain");
            if (auto status = json_member_text(answer, "status")) print_field("Status", *status);
        } catch (const Error& e) {
            waiting.clear();
            failure = e.message();
        }
    }
    if (failure) print_info("Username saved locally. You can retry on-chain registration later.");
    print_field("Username", "@" + name);
    print_field("DID", *config.did);
    print_field("Wallet", config.wallet_address.value_or("none"));
    print_field("Config", types::config_path().string());
    // The name is kept locally, but the registration did not happen: that
    // is a failure for whoever runs this from a script.
    if (failure) throw Error("On-chain registration failed: " + *failure);
}

VELKOR_COMMAND_WORD(SetUsernameCmd, run_set_username)

}  // namespace velkor::cli::username
