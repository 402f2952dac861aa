// `node alias`: claim, bind and release are native transactions the node
// signs; resolve and list are plain queries.
#include <string>
#include <utility>

#include "cli/commands/node_alias/node_alias.hpp"
#include "cli/frame.hpp"
#include "cli/output.hpp"
#include "cli/readers.hpp"
#include "types/alias.hpp"
#include "types/error.hpp"
#include "types/utf8.hpp"

namespace velkor::cli::node_alias {

namespace {

// Manages a node's name on the chain, from claiming it to releasing it. Names first pass through
// normalize_alias, so the same spelling is used in lookups, transactions and messages. The three
// changing commands build a tagged transaction body and share submit, which fetches the nonce,
// sends and reports. Claiming comes before binding, and binding also needs a consent obtained from
// the node itself. The remaining two commands only query and print.
ordered_json exposed_prefixes(const std::vector<std::string>& expose) {
    // An empty list is sent as JSON null and not as an empty array, so the two cases stay distinct
    // in the transaction.
    if (expose.empty()) return nullptr;
    ordered_json a = ordered_json::array();
    for (const auto& e : expose) a.push_back(e);
    return a;
}

// Wraps the fields in an object whose single key names the transaction kind, such as
// {"ReleaseNodeAlias": {"name": "mynode"}}.
ordered_json tagged(std::string_view kind, ordered_json fields) {
    ordered_json t = ordered_json::object();
    t[std::string(kind)] = std::move(fields);
    return t;
}

// The "Transaction" line of a node's answer: `tx_hash`, or `hash` only when
// `tx_hash` is absent, when it is a string.
void print_tx_hash(const ordered_json& reply) {
    if (!reply.is_object()) return;
    const ordered_json* h = json_member(reply, "tx_hash");
    if (h == nullptr) h = json_member(reply, "hash");
    // A reply without a usable hash prints no line; the success message has been shown by then and
    // stands.
    if (h != nullptr && h->is_string()) print_field("Transaction", h->get<std::string>());
}

// Nonce and chain id for `from`, then the envelope through the gas-price
// retry, under a spinner that stays drawn when the submission fails.
void submit(const RpcClient& client, std::string_view from, ordered_json tx_type, std::uint64_t gas_limit,
            std::string_view spinner, std::string_view success) {
    // Fetched before the wait indicator starts, and anew for each submission, so the envelope is
    // built on the account's present nonce. A failure here means nothing was sent.
    const NonceAndChainId nc = nonce_and_chain_id(client, from);
    frame::Waiting waiting(spinner);
    const ordered_json reply = rpc_call_with_gas_retry(client, "velkor_signAndSendTransaction",
                                                       native_tx_envelope(from, std::move(tx_type), gas_limit, nc));
    waiting.clear();
    // Reached only if the call returned; a rejected submission throws past both this message and
    // the hash.
    print_success(success);
    print_tx_hash(reply);
}

// Lets two spellings of one hexadecimal address match, since mixed-case and lower-case forms are
// both common: "0xAB" equals "0xab". Only A to Z are folded, independent of the locale.
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

void bind(const AliasBindCmd& cmd) {
    const std::string name = normalize_alias(cmd.name);
    print_header("Bind Node Alias");
    // Two endpoints are involved: this one is the machine that must agree to the name, while the
    // transaction at the end goes through cmd.rpc. They may be different nodes.
    const RpcClient node(cmd.node_rpc);
    frame::Waiting waiting("Requesting the node's consent signature...");
    ordered_json consent;
    try {
        // The consent is requested for this name and this owner together, and the same name and
        // sender go into the transaction below.
        consent = rpc_call<ordered_json>(node, "velkor_nodeAliasConsent",
                                         frame::Params().add("name", name).add("owner_address", cmd.from));
    } catch (const Error& e) {
        throw Error("could not get consent from the node at " + cmd.node_rpc + ": " + e.message() +
                    "\nThe node must be running and have a provisioned identity. Binding requires proof the machine "
                    "agreed to answer for this name.");
    }
    waiting.clear();
    // All three parts of the consent must be present before anything is submitted, so an
    // incomplete answer stops here without a transaction.
    const auto machine_did = json_member_text(consent, "machine_did");
    if (!machine_did) throw Error("node returned no machine_did");
    const auto endpoint_id = json_member_text(consent, "endpoint_id");
    if (!endpoint_id) throw Error("node returned no endpoint_id");
    const ordered_json* machine_consent = json_member(consent, "machine_consent");
    // Only absence is refused. The value is passed on in whatever JSON form the node gave it,
    // unlike the two identifiers, which must be text.
    if (machine_consent == nullptr) throw Error("node returned no consent signature");
    print_field("Machine DID", *machine_did);
    print_field("Endpoint", *endpoint_id);
    submit(RpcClient(cmd.rpc), cmd.from,
           tagged("BindNodeAlias", frame::Params()
                                       .add("name", name)
                                       .add("machine_did", *machine_did)
                                       .add("endpoint_id", *endpoint_id)
                                       .add("machine_consent", *machine_consent)
                                       .add("exposed_prefixes", exposed_prefixes(cmd.expose))),
           40000, "Submitting bind...", "`" + name + "` now resolves to this node");
}

void release(const AliasReleaseCmd& cmd) {
    const std::string name = normalize_alias(cmd.name);
    print_header("Release Node Alias");
    submit(RpcClient(cmd.rpc), cmd.from, tagged("ReleaseNodeAlias", frame::Params().add("name", name)), 25000,
           "Submitting release...", "Released `" + name + "` — anyone may now claim it");
}

void resolve(const AliasResolveCmd& cmd) {
    const std::string name = normalize_alias(cmd.name);
    print_header("Node Alias");
    ordered_json r;
    try {
        r = rpc_call<ordered_json>(RpcClient(cmd.rpc), "velkor_resolveNodeAlias", frame::Params().add("name", name));
    } catch (const Error& e) {
        throw Error("`" + name + "` is not claimed (" + e.message() + ")");
    }
    static constexpr std::pair<std::string_view, std::string_view> kRows[] = {
        {"Name", "name"},          {"Owner", "owner_address"}, {"Owner DID", "owner_did"},
        {"Machine DID", "machine_did"}, {"Endpoint", "endpoint_id"}, {"Hostname", "hostname"},
    };
    // Rows whose member is absent or not text are left out, so an unbound name shows fewer lines.
    for (const auto& [label, key] : kRows)
        if (auto v = json_member_text(r, key)) print_field(label, *v);
    // Comparing with an optional holding true makes a missing flag read as "no".
    print_field("Routable", json_member_bool(r, "bound") == std::optional<bool>(true)
                                ? "yes"
                                : "no — claimed but not yet bound to a node");
}

void print_claims(const ordered_json& r) {
    const ordered_json* aliases = json_member(r, "aliases");
    // A missing list, a value of another type and an empty list all give the same message, and no
    // total is printed.
    if (aliases == nullptr || !aliases->is_array() || aliases->empty()) {
        print_info("No claims found.");
        return;
    }
    for (const auto& entry : *aliases) {
        const std::string name = text_or(entry, "name", "?");
        // The hostname is shown only for a bound name, and the name itself stands in if a bound
        // entry has none.
        const std::string state = json_member_bool(entry, "bound") == std::optional<bool>(true)
                                      ? text_or(entry, "hostname", name)
                                      : "(claimed, unbound)";
        print_field(name, state);
    }
    print_info(std::to_string(aliases->size()) + " claim(s)");
}

void list(const AliasListCmd& cmd) {
    frame::run(cmd.rpc, {.method = "velkor_listNodeAliases",
                         .params = frame::Params().add_opt("owner_address", cmd.owner),
                         .header = "Node Aliases",
                         .print = frame::text(print_claims)});
}

}  // namespace

// Gives the one spelling used everywhere: blanks around the name are trimmed, then A to Z are
// lowered, so " MyNode " becomes "mynode". Validation runs last, on the finished form, and its
// error quotes that form and not what was typed.
std::string normalize_alias(std::string_view raw) {
    std::string name(types::trim(raw));
    for (char& c : name)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (auto fault = types::validate_alias(name)) throw Error("invalid node alias `" + name + "`: " + fault->message());
    return name;
}

void claim_node_alias(const AliasClaimCmd& cmd) {
    const std::string name = normalize_alias(cmd.name);
    print_header("Claim Node Alias");
    const RpcClient client(cmd.rpc);
    frame::Waiting waiting("Checking availability...");
    // Stays empty when the lookup throws; the branch below depends on that to tell a held name
    // from one with no claim to compare.
    std::optional<ordered_json> held;
    try {
        held = rpc_call<ordered_json>(client, "velkor_resolveNodeAlias", frame::Params().add("name", name));
    } catch (const Error&) {
        // Any failed lookup means nobody holds the name yet.
    }
    waiting.clear();
    if (held) {
        const std::string owner = text_or(*held, "owner_address", "unknown");
        // The sender may be typed without "0x", so the prefix is added for the comparison only;
        // the transaction still gets cmd.from as typed.
        const std::string account = cmd.from.rfind("0x", 0) == 0 ? cmd.from : "0x" + cmd.from;
        // An owner missing from the reply reads as "unknown", which cannot equal an account
        // starting with "0x", so the claim is refused.
        if (!equal_ignoring_ascii_case(owner, account))
            throw Error("`" + name + "` is already claimed by " + owner +
                        ". Names are first-claimed on-chain, so this cannot be taken over — pick another name, or "
                        "have the current owner release it.");
        // The current holder is not stopped: control goes on to submit, which sends a fresh claim
        // with the options given now.
        print_info("You already hold this name — re-claiming refreshes its settings.");
    }
    submit(client, cmd.from,
           tagged("ClaimNodeAlias", frame::Params()
                                        .add("name", name)
                                        .add("owner_did", cmd.did.value_or(""))
                                        .add("exposed_prefixes", exposed_prefixes(cmd.expose))),
           100000, "Submitting claim...", "Claimed `" + name + "`");
    // Claiming alone does not tie the name to a machine, so the user is given the bind command,
    // filled in with the normalized name.
    print_info("Next: start the node, then `velkor node alias bind " + name + " --from " + cmd.from + "`");
}

void run_node_alias(const NodeAliasCommand& command) {
    std::visit(
        [](const auto& c) {
            using T = std::decay_t<decltype(c)>;
            // The last branch names no type and takes AliasListCmd, so a new alternative needs its
            // own arm above it.
            if constexpr (std::is_same_v<T, AliasClaimCmd>) claim_node_alias(c);
            else if constexpr (std::is_same_v<T, AliasBindCmd>) bind(c);
            else if constexpr (std::is_same_v<T, AliasReleaseCmd>) release(c);
            else if constexpr (std::is_same_v<T, AliasResolveCmd>) resolve(c);
            else list(c);
        },
        command);
}

}  // namespace velkor::cli::node_alias
