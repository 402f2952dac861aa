#pragma once
// Browser ceremonies: the node runs WebAuthn registration and assertion in a
// page of its web API; the program starts a session, shows the link, opens
// it with the system's opener and polls the node for the outcome. Used by
// `passkey login/add/sign` and by the shell sign-in.
#include <optional>
#include <string>
#include <string_view>

#include "cli/json.hpp"
#include "cli/rpc.hpp"

namespace velkor::cli::passkey {

// The JSON-RPC endpoint of the passkey commands: `explicit_url`, else
// VELKOR_RPC_URL (when set and valid UTF-8, even empty), else the network's
// public endpoint.
std::string resolve_rpc_url(const std::optional<std::string>& explicit_url = std::nullopt);

// The web API base that serves the ceremony pages: `web_url` without its
// trailing "/"s; else the local web API for an RPC URL naming 127.0.0.1 or
// localhost; else "https://api.<domain>" for a host in a network domain.
// Throws when none applies.
std::string resolve_web_url(const std::optional<std::string>& web_url, std::string_view rpc_url);

// Prints the link and starts "xdg-open" on it (no shell, not waited for;
// a failure to start is ignored: the printed link is the way forward).
void open_in_browser(const std::string& url);

// Polls velkor_getPasskeySession every 2 seconds until the node reports the
// session completed (gives its `result`, null when absent), failed or
// expired (throws).
ordered_json await_passkey_ceremony(const RpcClient& client, std::string_view session_id);

// The two members of a session-creating reply that a ceremony needs.
struct CeremonySession {
    std::string session_id;
    std::string verification_path;
};
// Throws "node returned no session_id" / "node returned no verification_path".
CeremonySession ceremony_session_of(const ordered_json& reply);

}  // namespace velkor::cli::passkey
