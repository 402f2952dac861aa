// `shell login` (service key + passkey ceremony, printing the session
// grant) and `shell lease` (the operator's access leases).
#include "cli/commands/shell/shell.hpp"

#include <limits>
#include <string>

#include "cli/args.hpp"
#include "cli/commands/passkey/ceremony.hpp"
#include "cli/commands/words.hpp"
#include "cli/frame.hpp"
#include "cli/json.hpp"
#include "cli/output.hpp"
#include "cli/readers.hpp"
#include "types/error.hpp"

namespace velkor::cli::shell {

// The grammar binds every option to a struct member through a member pointer, so renaming a field
// in shell.hpp means changing it here too. Parsed commands arrive as nested variants: run_shell
// unwraps the outer one, a second visit unwraps the lease commands, and a run overload for the
// leaf type does the work. Login talks to the node through its own client and several steps, while
// the lease commands hand one call and a print callback to frame::run. The sub-command tables list
// their words in the same order as the variants list their alternatives.
VELKOR_ARGS(ShellLoginCmd,
    opt<&Self::service_key>("service_key", "service-key").env_var("VELKOR_SERVICE_KEY")
        .help("The service key the node operator issued you"),
    opt<&Self::account>("account", "account")
        .help("Your wallet smart-account address \u2014 the one whose passkey you will use"),
    args::rpc<&Self::rpc>().help("RPC endpoint of the node you rented"),
    opt<&Self::web_url>("web_url", "web-url").help("Web base URL for the passkey page. Derived from `--rpc` when omitted"))

VELKOR_ARGS(LeaseOpenCmd,
    opt<&Self::service_key>("service_key", "service-key")
        .help("The service key to issue. Only its digest is stored \u2014 keep your copy"),
    opt<&Self::wallets>("wallets", "wallet").req()
        .help("A wallet permitted to sign in against this lease. Repeat for several")
        .long_help_text("A wallet permitted to sign in against this lease. Repeat for several.\n\n"
                        "At least one is required: a lease naming no wallet is a key with nothing behind it, and the "
                        "node refuses to create one."),
    opt<&Self::renter_did>("renter_did", "renter-did").help("The renter's DID, for the audit record"),
    opt<&Self::rental_id>("rental_id", "rental-id").help("The compute rental this accompanies, if any"),
    opt<&Self::gpus>("gpus", "gpu")
        .help("Accelerator index the renter may use. Repeat for several. Omit for a CPU-only lease \u2014 \"all GPUs\" "
              "is not a scope anyone chose"),
    opt<&Self::cores>("cores", "cores").def("4").help("CPU cores"),
    opt<&Self::memory_mib>("memory_mib", "memory-mib").def("16384").help("Memory ceiling, MiB"),
    flag<&Self::allow_egress>("allow_egress", "allow-egress")
        .help("Allow outbound internet from the session. Off by default: a rented shell is for compute, and the "
              "operator's local networks stay unreachable either way"),
    opt<&Self::max_session_secs>("max_session_secs", "max-session-secs").def("3600")
        .help("Per-session wall-clock ceiling, seconds. Capped at 12 hours"),
    opt<&Self::term_hours>("term_hours", "term-hours").def("24").help("Lease term, hours"),
    args::rpc<&Self::rpc>(),
    args::admin_token<&Self::admin_token>().help("Operator admin token"))

VELKOR_ARGS(LeaseRevokeCmd,
    opt<&Self::lease_id>("lease_id", "lease-id").help("The lease to end"),
    args::rpc<&Self::rpc>(),
    args::admin_token<&Self::admin_token>().help("Operator admin token"))

VELKOR_ARGS(LeaseListCmd,
    args::rpc<&Self::rpc>(),
    args::admin_token<&Self::admin_token>().help("Operator admin token"))

VELKOR_SUBCOMMANDS(ShellLeaseCommand,
    {"open", "Issue a service key and open a lease for it"},
    {"revoke", "End a lease. Kills every outstanding session grant against it"},
    {"list", "List every lease on this node"})

VELKOR_SUBCOMMANDS(ShellCommand,
    {"login", "Sign in and open a session on a node you rented"},
    {"lease", "Operator: lease management for hardware you rent out"})

namespace {

// Login has two halves: the first request yields a session, then the browser ceremony for that
// session yields the grant. Any failure leaves by exception, so the success line prints only once
// a usable grant id is in hand.
void run(const ShellLoginCmd& c) {
    print_header("Shell Sign-In");
    // One client serves both the session request and the wait for the ceremony's result.
    const RpcClient client = frame::client(c.rpc);
    // Before any request: an endpoint without a known web API fails here.
    const std::string web_base = passkey::resolve_web_url(c.web_url, c.rpc);
    // This has to come before the browser opens, because the page's path and the session id are
    // both taken from this reply.
    const ordered_json reply = frame::send(
        client, "velkor_requestShellSession",
        frame::Params().add("service_key", c.service_key).add("account_address", c.account));
    const passkey::CeremonySession session = passkey::ceremony_session_of(reply);

    print_field("Lease", text_or(reply, "lease_id", "?"));
    // The entries are joined with commas, the separator being skipped while the string is still
    // empty; entries 0 and 2 read "0, 2".
    std::string accelerators;
    if (const ordered_json* list = json_member(reply, "accelerators"); list && list->is_array()) {
        for (const ordered_json& a : *list) accelerators += (accelerators.empty() ? "" : ", ") + to_compact(a);
    }
    // A missing member, a value that is no array and an empty array all leave the string empty and
    // so print "none".
    print_field("Accelerators", accelerators.empty() ? "none" : accelerators);
    // An absent ceiling is shown as "0 s"; the value is only displayed and limits nothing here.
    print_field("Session ceiling", std::to_string(json_member_u64(reply, "max_session_secs").value_or(0)) + " s");

    // The path is appended to the base as it stands, with no separator added between them.
    passkey::open_in_browser(web_base + session.verification_path);
    const ordered_json result = passkey::await_passkey_ceremony(client, session.session_id);
    // A result that is no object is treated like an object without a grant, so json_member is only
    // asked about real objects.
    const ordered_json* grant = result.is_object() ? json_member(result, "shell_grant") : nullptr;
    if (grant == nullptr)
        throw Error("the ceremony completed but the node minted no session grant \u2014 the operator may have removed "
                    "your wallet from the lease while you were verifying");
    // Unlike the lease id and wallet, which fall back to "?" for display, the grant id is
    // required: it is what the user has to present next.
    const auto grant_id = json_member_text(*grant, "grant_id");
    if (!grant_id) throw Error("node returned a malformed session grant");
    print_success("Verified as " + text_or(*grant, "wallet", "?"));
    print_field("Session grant", *grant_id);
    print_info("The grant is single-use and expires in two minutes. Present it as the first line on a "
               "`velkor/shell` stream to the node's iroh endpoint.");
}

// Builds a one-key object whose key names the device kind, so device("cpu", "cores", 4) gives
// {"cpu": {"cores": 4}}.
ordered_json device(std::string_view kind, std::string_view key, std::uint64_t value) {
    return ordered_json{{std::string(kind), ordered_json{{std::string(key), value}}}};
}

// The lease id and key digest come from the node's answer, but the wallet list is the one typed on
// the command line.
void print_opened(const LeaseOpenCmd& c, const ordered_json& answer) {
    print_field("Lease", text_or(answer, "lease_id", "?"));
    print_field("Key digest", text_or(answer, "service_key_digest", "?"));
    std::string wallets;
    for (const std::string& w : c.wallets) wallets += (wallets.empty() ? "" : ", ") + w;
    print_field("Authorized wallets", wallets);
    print_info("Give the renter the service key. They also need a passkey enrolled on one of the wallets above "
               "\u2014 the key alone opens nothing.");
}

void print_leases(const ordered_json& answer) {
    const ordered_json* confinement = json_member(answer, "confinement");
    // An absent member and an explicit JSON null both count as no backend. The warning does not
    // end the listing; the leases still follow it.
    if (confinement == nullptr || confinement->is_null())
        print_warning("No confinement backend is configured on this node (VELKOR_CONFINEMENT_LAUNCHER unset) \u2014 "
                      "every interactive session is refused, whatever the leases below say.");
    const ordered_json* leases = json_member(answer, "leases");
    // Missing, wrongly typed and empty lists all end here with the same message, so the loop below
    // can rely on a non-empty array.
    if (leases == nullptr || !leases->is_array() || leases->empty()) return print_info("No leases.");
    for (const ordered_json& lease : *leases) {
        const ordered_json* wallets = json_member(lease, "authorized_wallets");
        // The pointer is tested before is_array is called on it; a lease without a wallet array is
        // shown with 0 wallets.
        const std::size_t count = wallets && wallets->is_array() ? wallets->size() : 0;
        print_field(text_or(lease, "lease_id", "?"),
                    text_or(lease, "status", "?") + ", " + std::to_string(count) + " wallet(s)");
    }
}

// Shared by the three lease commands, which carry an optional admin token; login has none and uses
// frame::client instead.
frame::Endpoint operator_endpoint(const std::string& rpc, const std::optional<std::string>& admin_token) {
    return {.rpc = rpc, .admin_token = admin_token};
}

void run(const LeaseOpenCmd& c) {
    // CPU and memory entries are always sent, followed by one accelerator entry for each --gpu.
    // With the defaults and GPUs 0 and 1 that makes four entries; with no --gpu only the first two
    // remain.
    ordered_json devices = ordered_json::array();
    devices.push_back(device("cpu", "cores", c.cores));
    devices.push_back(device("memory", "mib", c.memory_mib));
    for (const std::uint32_t gpu : c.gpus) devices.push_back(device("accelerator", "index", gpu));
    // Workspace and confinement are fixed values with no option behind them; devices, network and
    // the session ceiling follow the command.
    const ordered_json scope = frame::Params()
                                   .add("workspace", "/workspace")
                                   .add("devices", std::move(devices))
                                   .add("network", c.allow_egress ? "egress_only" : "none")
                                   .add("max_session_secs", c.max_session_secs)
                                   .add("confinement", "kata_vm")
                                   .take();
    constexpr std::uint64_t kMsPerHour = 3600000;
    // The comparison is made before multiplying, since the product could wrap to a short term. 24
    // hours become 86400000 ms; anything above 5124095576030 hours is clamped to the largest
    // 64-bit value.
    const std::uint64_t term_ms = c.term_hours > std::numeric_limits<std::uint64_t>::max() / kMsPerHour
                                      ? std::numeric_limits<std::uint64_t>::max()
                                      : c.term_hours * kMsPerHour;
    // The print callback holds c by reference, which is valid because the command outlives this
    // call.
    frame::run(operator_endpoint(c.rpc, c.admin_token),
               {.method = "velkor_openAccessLease",
                .params = frame::Params()
                              .add("service_key", c.service_key)
                              .add("authorized_wallets", c.wallets)
                              .add("renter_did", c.renter_did)
                              .add_or_null("rental_id", c.rental_id)
                              .add("scope", scope)
                              .add("term_ms", term_ms),
                .header = "Open Access Lease",
                .print = [&c](const ordered_json& answer) { print_opened(c, answer); }});
}

void run(const LeaseRevokeCmd& c) {
    frame::run(operator_endpoint(c.rpc, c.admin_token),
               {.method = "velkor_revokeAccessLease",
                .params = frame::Params().add("lease_id", c.lease_id),
                .header = "Revoke Access Lease",
                .print = [&c](const ordered_json&) {
                    // The answer's content is ignored, so the id shown is the one the operator
                    // typed.
                    print_success("Revoked " + c.lease_id);
                    print_info("Every outstanding session grant against this lease died with it \u2014 one action, "
                               "no window.");
                }});
}

void run(const LeaseListCmd& c) {
    // This call carries no parameters, and print_leases already has the callback's signature, so
    // it is passed without a lambda.
    frame::run(operator_endpoint(c.rpc, c.admin_token),
               {.method = "velkor_listAccessLeases", .header = "Access Leases", .print = print_leases});
}

// The leaf overloads must stay declared above this one: the call in the generic lambda finds them
// by ordinary lookup, as argument-dependent lookup does not enter the unnamed namespace. Without
// an exact overload, a leaf command would convert back to the variant and call this function again
// without end.
void run(const ShellLeaseCommand& command) {
    std::visit([](const auto& c) { run(c); }, command);
}

}  // namespace

// A login runs directly, while a lease command reaches the overload above, which visits once more
// to find the leaf.
void run_shell(const ShellCommand& command) {
    std::visit([](const auto& c) { run(c); }, command);
}

VELKOR_COMMAND_WORD(ShellCommand, run_shell)

}  // namespace velkor::cli::shell
