// The command-line grammar of `node alias`.
#include "cli/commands/node_alias/node_alias.hpp"

namespace velkor::cli::node_alias {

namespace {
// Binds the arguments of the five alias commands to members of their records. Each list pairs a
// member pointer with an argument name and help text, and a member's type says whether the value
// may be missing or repeated. The subcommand table follows the same order as the alternatives of
// NodeAliasCommand; its rows name no type, so change both together. The public_rpc helper gives
// each command the same `--rpc` option and default.
template <auto M>
constexpr grammar::ArgSpec public_rpc(std::string_view help = "RPC endpoint") {
    // M is a member pointer, so this one helper serves unrelated record types. Only bind replaces
    // the help text, because it takes two endpoints.
    return grammar::opt<M>("rpc", "rpc").value_name("RPC").def(grammar::kPublicRpc).help(help);
}
}  // namespace

// The first string given to an option follows the member's spelling and the second the flag's,
// which differ only for node_rpc and `node-rpc`. Bind's `--node-rpc` and `--rpc` have separate
// defaults, so changing one leaves the other alone.
VELKOR_ARGS(AliasClaimCmd,
    pos<&Self::name>("name").value_name("NAME")
        .help("Bare DNS label to claim, e.g. `alice`. Not a hostname — the public suffix is node configuration, so "
              "a claim outlives a domain change"),
    opt<&Self::from>("from", "from").value_name("FROM")
        .help("Account that pays for and owns the claim. This address is the sole authority over the name "
              "afterwards"),
    opt<&Self::did>("did", "did").value_name("DID").help("DID displayed alongside the name. Informational; authority is `--from`"),
    opt<&Self::expose>("expose", "expose").value_name("EXPOSE")
        .help("Request paths served publicly under this name. Repeatable. Omit for the fail-closed default set "
              "(health/status/v1/models/providers)"),
    public_rpc<&Self::rpc>())

VELKOR_ARGS(AliasBindCmd,
    pos<&Self::name>("name").value_name("NAME").help("The claimed label to bind"),
    opt<&Self::from>("from", "from").value_name("FROM")
        .help("The claim's owning account. Must match the claim, or the chain rejects the transaction"),
    opt<&Self::node_rpc>("node_rpc", "node-rpc").value_name("NODE_RPC").def(grammar::kDefaultRpc)
        .help("RPC of the node the name should resolve to. Defaults to the local node, which is the usual case — "
              "you are binding the machine you are on"),
    public_rpc<&Self::rpc>("RPC the transaction is submitted through"),
    opt<&Self::expose>("expose", "expose").value_name("EXPOSE")
        .help("Re-declare the public path allowlist at bind time. Repeatable"))

VELKOR_ARGS(AliasReleaseCmd,
    pos<&Self::name>("name").value_name("NAME").help("The claimed label to release"),
    opt<&Self::from>("from", "from").value_name("FROM").help("The claim's owning account"),
    public_rpc<&Self::rpc>())

VELKOR_ARGS(AliasResolveCmd,
    pos<&Self::name>("name").value_name("NAME").help("The label to look up"),
    public_rpc<&Self::rpc>())

VELKOR_ARGS(AliasListCmd,
    opt<&Self::owner>("owner", "owner").value_name("OWNER").help("Only claims held by this address"),
    public_rpc<&Self::rpc>())

VELKOR_SUBCOMMANDS(NodeAliasCommand,
    {"claim", "Claim a readable name for a node"},
    {"bind", "Point a claimed name at a running node"},
    {"release", "Return a claimed name to the unclaimed pool"},
    {"resolve", "Look up who owns a name"},
    {"list", "List known claims"})

}  // namespace velkor::cli::node_alias
