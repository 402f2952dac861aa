// The command-line grammar of `node` and of its `storage` and `compute`
// groups.
#include "cli/args.hpp"
#include "cli/commands/node/node.hpp"
#include "cli/commands/words.hpp"

namespace velkor::cli::node {

// Describes how the words typed after `node` become the command records of node.hpp. Each argument
// table ties options to fields of one record through member pointers, so a renamed field must be
// renamed here too. The subcommand lists name no record types, only words and help, so their order
// has to follow the alternatives of the matching variant: in the storage list the fourth word,
// "deal", stands for the fourth alternative, StorageDealCmd. Adding or moving a sub-command
// therefore means changing both places alike. Several defaults, such as 4 data shards and 2 parity
// shards, also appear as member initialisers and should stay equal.
VELKOR_ARGS(NodeStartCmd,
    opt<&Self::roles>("roles", "roles").value_name("ROLES").def("user")
        .help("Comma-separated node roles. One stake backs every role. Tokens: validator, ai, storage, tee, user. "
              "Examples: \"validator\", \"validator,storage,ai\", \"storage\""),
    opt<&Self::config>("config", "config").value_name("CONFIG").non_empty().path_bytes().help("Path to configuration file"),
    opt<&Self::data_dir>("data_dir", "data-dir").value_name("DATA_DIR").non_empty().path_bytes().env_var("VELKOR_DATA_DIR")
        .help("Data directory for blockchain storage. Defaults to the canonical per-instance directory under the "
              "Velkor root ($VELKOR_HOME, or ~/.velkor) — the same one `velkor-node` picks with no flags, so "
              "starting through the CLI and starting the binary directly land on the same state rather than two "
              "half-populated trees. Also settable via `$VELKOR_DATA_DIR`, the same variable `velkor-node` itself "
              "reads"),
    flag<&Self::metrics>("metrics", "metrics").def("true").help("Enable metrics server"),
    opt<&Self::rpc_addr>("rpc_addr", "rpc-addr").value_name("RPC_ADDR").def("127.0.0.1:9944")
        .help("RPC listen address"),
    opt<&Self::p2p_addr>("p2p_addr", "p2p-addr").value_name("P2P_ADDR").def("0.0.0.0:30333")
        .help("P2P listen address"))

VELKOR_ARGS(NodeStatusCmd,
    args::rpc<&Self::rpc>().help("RPC endpoint to query"),
    args::format<&Self::format>())

VELKOR_ARGS(NodeStopCmd,
    args::rpc<&Self::rpc>().help("RPC endpoint of the node to stop"),
    flag<&Self::force>("force", "force").help("Force stop without graceful shutdown"))

VELKOR_ARGS(NodePeersCmd, args::rpc<&Self::rpc>())

VELKOR_ARGS(NodeSyncingCmd, args::rpc<&Self::rpc>())

VELKOR_ARGS(NodeSyncRangeCmd,
    args::rpc<&Self::rpc>(),
    opt<&Self::start>("start", "start").value_name("START").req().help("Inclusive starting height"),
    opt<&Self::end>("end", "end").value_name("END").req().help("Inclusive ending height"),
    opt<&Self::max>("max", "max").value_name("MAX")
        .help("Maximum number of blocks to return in this batch (1..=256, default 64)"),
    args::format<&Self::format>())

VELKOR_ARGS(NodeFeeMarketCmd,
    args::rpc<&Self::rpc>(),
    opt<&Self::blocks>("blocks", "blocks").value_name("BLOCKS").def("10")
        .help("Number of recent blocks to include in fee-history summary (1..=1024)"),
    opt<&Self::percentiles>("percentiles", "percentiles").value_name("PERCENTILES").def("25,50,75")
        .help("Tip percentiles to request (e.g. \"25,50,75\")"),
    args::format<&Self::format>())

VELKOR_ARGS(NodeMempoolStatsCmd,
    args::rpc<&Self::rpc>(),
    args::format<&Self::format>())

VELKOR_ARGS(NodeMempoolLaneCmd,
    args::rpc<&Self::rpc>(),
    pos<&Self::address>("address").value_name("ADDRESS").help("Address to probe (hex, 0x-prefixed or bare)"),
    args::format<&Self::format>())

VELKOR_ARGS(NodeStatsCmd,
    args::rpc<&Self::rpc>(),
    args::format<&Self::format>())

VELKOR_ARGS(NodeDidDocumentCmd, args::rpc<&Self::rpc>())

// ------------------------------------------------------------------ storage

VELKOR_ARGS(StorageStoreCmd,
    args::rpc<&Self::rpc>(),
    opt<&Self::object_id>("object_id", "object-id").value_name("OBJECT_ID")
        .help("Logical object id (content key the renter will reference)"),
    opt<&Self::owner>("owner", "owner").value_name("OWNER").help("Owner address (hex, 0x-prefixed or bare)"),
    opt<&Self::file>("file", "file").value_name("FILE").path_bytes().help("Path to the file whose bytes are stored"),
    opt<&Self::data_shards>("data_shards", "data-shards").value_name("DATA_SHARDS").def("4")
        .help("Data shards (default 4)"),
    opt<&Self::parity_shards>("parity_shards", "parity-shards").value_name("PARITY_SHARDS").def("2")
        .help("Parity shards (default 2)"))

VELKOR_ARGS(StorageOpenDealCmd,
    args::rpc<&Self::rpc>(),
    opt<&Self::object_id>("object_id", "object-id").value_name("OBJECT_ID")
        .help("Object id of an already-stored object"),
    opt<&Self::renter>("renter", "renter").value_name("RENTER")
        .help("Renter address (hex) — pays from their pre-funded deposit"),
    opt<&Self::size_bytes>("size_bytes", "size-bytes").value_name("SIZE_BYTES")
        .help("Object size in bytes (sets per-epoch price = size × rate)"),
    opt<&Self::total_epochs>("total_epochs", "total-epochs").value_name("TOTAL_EPOCHS")
        .help("Total epochs the deal runs"))

VELKOR_ARGS(StorageChargeEpochCmd,
    args::rpc<&Self::rpc>(),
    opt<&Self::deal_id>("deal_id", "deal-id").value_name("DEAL_ID").help("Deal id to charge"))

VELKOR_ARGS(StorageDealCmd,
    args::rpc<&Self::rpc>(),
    opt<&Self::deal_id>("deal_id", "deal-id").value_name("DEAL_ID").help("Deal id to look up"))

VELKOR_ARGS(StorageSetPricingCmd,
    args::rpc<&Self::rpc>(),
    opt<&Self::capacity>("capacity", "capacity").value_name("CAPACITY")
        .help("Provider capacity in byte-epochs (utilization target = 50% of this)"),
    opt<&Self::min_rate>("min_rate", "min-rate").value_name("MIN_RATE").def("1").help("Minimum byte-epoch rate (wei)"),
    opt<&Self::max_rate>("max_rate", "max-rate").value_name("MAX_RATE").help("Maximum byte-epoch rate (wei)"))

VELKOR_ARGS(StorageStatusCmd, args::rpc<&Self::rpc>())

VELKOR_SUBCOMMANDS(NodeStorageCommand,
    {"store", "Erasure-code an object and publish its shards over the transport"},
    {"open-deal", "Open a streaming storage deal for a stored object"},
    {"charge-epoch", "Run one proof-of-retrievability-gated charge epoch for a deal"},
    {"deal", "Look up a storage deal by id"},
    {"set-pricing", "Switch the provider to network-dynamic byte-epoch pricing"},
    {"status", "Show this node's storage-provider state (rate, object count)"})

// ------------------------------------------------------------------ compute

VELKOR_ARGS(ComputeBookRentalCmd,
    args::rpc<&Self::rpc>(),
    opt<&Self::renter>("renter", "renter").value_name("RENTER")
        .help("Renter address (hex) — pays from their pre-funded deposit"),
    opt<&Self::total_epochs>("total_epochs", "total-epochs").value_name("TOTAL_EPOCHS")
        .help("Total epochs the rental runs (per-epoch price = provider's effective rate)"))

VELKOR_ARGS(ComputeSettleEpochCmd,
    args::rpc<&Self::rpc>(),
    opt<&Self::rental_id>("rental_id", "rental-id").value_name("RENTAL_ID").help("Rental id to settle"),
    flag<&Self::proof_valid>("proof_valid", "proof-valid").def("true")
        .help("Whether the provider's availability proof for this epoch is valid"))

VELKOR_ARGS(ComputeRentalCmd,
    args::rpc<&Self::rpc>(),
    opt<&Self::rental_id>("rental_id", "rental-id").value_name("RENTAL_ID").help("Rental id to look up"))

VELKOR_ARGS(ComputeSetPricingCmd,
    args::rpc<&Self::rpc>(),
    opt<&Self::capacity>("capacity", "capacity").value_name("CAPACITY")
        .help("Provider capacity in epoch-slots (utilization target = 50% of this)"),
    opt<&Self::min_rate>("min_rate", "min-rate").value_name("MIN_RATE").def("1").help("Minimum per-epoch rate (wei)"),
    opt<&Self::max_rate>("max_rate", "max-rate").value_name("MAX_RATE").help("Maximum per-epoch rate (wei)"))

VELKOR_ARGS(ComputeStatusCmd, args::rpc<&Self::rpc>())

VELKOR_SUBCOMMANDS(NodeComputeCommand,
    {"book-rental", "Book a fixed-term compute rental against this provider"},
    {"settle-epoch", "Settle one availability-gated epoch of a rental"},
    {"rental", "Look up a compute rental by id"},
    {"set-pricing", "Switch the provider to network-dynamic per-epoch pricing"},
    {"status", "Show this node's compute-provider state (rate, active rentals)"})

// ------------------------------------------------------------------ node

VELKOR_SUBCOMMANDS(NodeCommand,
    {"start", "Start a Velkor Network node"},
    {"status", "Check node status"},
    {"stop", "Stop the running node"},
    {"peers", "Show connected peer count"},
    {"syncing", "Show sync status"},
    {"sync-range", "Fetch a contiguous range of blocks for sync inspection"},
    {"fee-market", "Inspect the EIP-1559 fee market (current gas price, suggested tip, fee history)"},
    {"mempool-stats",
     "Show Spec-2 admission-controller mempool stats (per-lane admit/reject counters + lane config)"},
    {"mempool-lane", "Resolve which admission lane an address would land in, plus its current token-bucket state"},
    {"stats", "Show network-layer counters and gauges (gossip, connections, peer-address migrations)"},
    {"did-document", "Show this node's DID Document — every way of reaching it, in one place"},
    {"alias", "Claim, bind, or look up this node's readable name"},
    {"storage", "Storage-provider operations (store objects, open/charge streaming deals, pricing)"},
    {"compute", "Compute-provider operations (book/settle fixed-term CPU/GPU rentals, pricing)"},
    {"enroll", "Authorise a TPM-less machine with a passkey"},
    {"own", "Provide identity to machines that hold no secure element (owner side)"})

VELKOR_COMMAND_WORD(NodeCommand, run_node)

}  // namespace velkor::cli::node
