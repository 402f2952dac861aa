// Browser ceremonies: endpoints, the link, the opener and the poll.
#include "cli/commands/passkey/ceremony.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <thread>

#include "cli/frame.hpp"
#include "cli/grammar/grammar.hpp"
#include "cli/output.hpp"
#include "types/env.hpp"
#include "types/error.hpp"
#include "types/file_size_signal.hpp"
#include "types/utf8.hpp"

extern char** environ;

namespace velkor::cli::passkey {

namespace {

// The order matters twice: it is the order in which a host is tested, and the order in which the
// domains appear in the error text.
constexpr std::array<std::string_view, 2> kNetworkDomains = {"velkor.network", "velkor.io"};
constexpr std::string_view kLocalWebBase = "http://127.0.0.1:8080";

bool ends_with(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

}  // namespace

std::string resolve_rpc_url(const std::optional<std::string>& explicit_url) {
    if (explicit_url) return *explicit_url;
    if (const char* env = std::getenv("VELKOR_RPC_URL"); env != nullptr && types::is_valid_utf8(env)) return env;
    return std::string(grammar::kPublicRpc);
}

// The sources are tried from most to least specific, and the RPC URL is taken apart only when
// neither an explicit base nor a local endpoint applies.
std::string resolve_web_url(const std::optional<std::string>& web_url, std::string_view rpc_url) {
    if (web_url) {
        // The emptiness test guards `back()`, which is undefined on an empty view; a value made of
        // slashes alone therefore ends as an empty string.
        std::string_view base = *web_url;
        while (!base.empty() && base.back() == '/') base.remove_suffix(1);
        return std::string(base);
    }
    if (rpc_url.find("127.0.0.1") != std::string_view::npos || rpc_url.find("localhost") != std::string_view::npos)
        return std::string(kLocalWebBase);
    std::string_view host = rpc_url;
    // The scheme has to go first: its colon would otherwise be taken for the start of the port and
    // leave just "https" as the host.
    if (const std::size_t scheme = host.rfind("://"); scheme != std::string_view::npos) host.remove_prefix(scheme + 3);
    host = host.substr(0, host.find('/'));
    host = host.substr(0, host.find(':'));
    for (const std::string_view domain : kNetworkDomains) {
        // The leading dot makes the suffix match whole labels, so a host that merely ends in the
        // same letters is refused. The bare domain has no such dot and needs its own comparison.
        const std::string dotted = "." + std::string(domain);
        if (host == domain || ends_with(host, dotted)) return "https://api." + std::string(domain);
    }
    std::string hosts;
    for (const std::string_view domain : kNetworkDomains) hosts += (hosts.empty() ? "*." : " / *.") + std::string(domain);
    throw Error("cannot derive the browser-ceremony URL from RPC URL " + std::string(rpc_url) + "; it is not a " +
                hosts + " host, so pass --web-url with the node's web API base (default port 8080)");
}

void open_in_browser(const std::string& url) {
    write_stdout("Open this link in your browser to continue:\n  " + url + "\n\n");
    posix_spawn_file_actions_t actions;
    // The link is already on the screen at this point, so giving up here costs no more than the
    // automatic opening.
    if (posix_spawn_file_actions_init(&actions) != 0) return;
    // These redirections apply to the child alone and keep the opener's own messages out of the
    // program's output.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    // The URL is one argument of the opener: no shell ever sees it.
    std::string program = "xdg-open";
    std::string argument = url;
    // The argument vector needs writable strings and a closing null pointer, which is why both
    // strings are copied into locals first.
    char* argv[] = {program.data(), argument.data(), nullptr};
    pid_t pid = 0;
    const types::ForeignProgramAttributes attributes;
    (void)posix_spawnp(&pid, program.c_str(), &actions, attributes.get(), argv, environ);
    posix_spawn_file_actions_destroy(&actions);
}

// Blocks with no time limit of its own: the loop ends when the node reports a final status or when
// the call itself throws. A missing or unknown status counts as still pending and leads to another
// round.
ordered_json await_passkey_ceremony(const RpcClient& client, std::string_view session_id) {
    write_stdout("Waiting for the browser ceremony to complete (Ctrl-C to abort)\u2026\n");
    for (;;) {
        const ordered_json session =
            frame::send(client, "velkor_getPasskeySession", frame::Params().add("session_id", session_id));
        if (const auto status = json_member_text(session, "status")) {
            if (*status == "completed") return json_member_or_null(session, "result");
            if (*status == "failed")
                throw Error("passkey ceremony failed: " + text_or(session, "error", "unknown error"));
            if (*status == "expired")
                throw Error("passkey session expired before the ceremony completed \u2014 run the command again");
        }
        std::this_thread::sleep_for(std::chrono::seconds(2));
    }
}

// Both members are checked before either is moved out, so a caller never receives a half-filled
// session.
CeremonySession ceremony_session_of(const ordered_json& reply) {
    auto session_id = json_member_text(reply, "session_id");
    if (!session_id) throw Error("node returned no session_id");
    auto path = json_member_text(reply, "verification_path");
    if (!path) throw Error("node returned no verification_path");
    return {std::move(*session_id), std::move(*path)};
}

}  // namespace velkor::cli::passkey
