#pragma once
// `node`: start the node program on this machine, read a running node's
// state over JSON-RPC (status, peers, sync, blocks, fee market, mempool,
// network counters, DID document), its storage and compute markets, and the
// groups of its own modules: `alias`, `enroll` and `own`.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "cli/commands/node_alias/node_alias.hpp"
#include "cli/commands/node_enroll/node_enroll.hpp"
#include "cli/commands/node_own/node_own.hpp"
#include "cli/grammar/grammar.hpp"

namespace velkor::cli::node {

struct NodeStartCmd {
    std::string roles;
    std::optional<std::string> config;
    std::optional<std::string> data_dir;
    bool metrics = true;
    std::string rpc_addr;
    std::string p2p_addr;
};

struct NodeStatusCmd {
    std::string rpc;
    std::string format;
};

struct NodeStopCmd {
    std::string rpc;
    bool force = false;
};

struct NodePeersCmd {
    std::string rpc;
};

struct NodeSyncingCmd {
    std::string rpc;
};

struct NodeSyncRangeCmd {
    std::string rpc;
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    std::optional<std::uint64_t> max;
    std::string format;
};

struct NodeFeeMarketCmd {
    std::string rpc;
    std::uint64_t blocks = 10;
    std::string percentiles;
    std::string format;
};

struct NodeMempoolStatsCmd {
    std::string rpc;
    std::string format;
};

struct NodeMempoolLaneCmd {
    std::string rpc;
    std::string address;
    std::string format;
};

struct NodeStatsCmd {
    std::string rpc;
    std::string format;
};

struct NodeDidDocumentCmd {
    std::string rpc;
};

// ------------------------------------------------------------------ storage

struct StorageStoreCmd {
    std::string rpc;
    std::string object_id;
    std::string owner;
    std::string file;
    std::uint64_t data_shards = 4;
    std::uint64_t parity_shards = 2;
};

struct StorageOpenDealCmd {
    std::string rpc;
    std::string object_id;
    std::string renter;
    std::uint64_t size_bytes = 0;
    std::uint64_t total_epochs = 0;
};

struct StorageChargeEpochCmd {
    std::string rpc;
    std::string deal_id;
};

struct StorageDealCmd {
    std::string rpc;
    std::string deal_id;
};

// Network-dynamic pricing of a provider market (storage or compute); `Market`
// only keeps the two records apart.
template <int Market>
struct SetPricingCmd {
    std::string rpc;
    grammar::u128 capacity = 0;
    grammar::u128 min_rate = 1;
    std::optional<grammar::u128> max_rate;
};
using StorageSetPricingCmd = SetPricingCmd<0>;
using ComputeSetPricingCmd = SetPricingCmd<1>;

struct StorageStatusCmd {
    std::string rpc;
};

using NodeStorageCommand = std::variant<StorageStoreCmd, StorageOpenDealCmd, StorageChargeEpochCmd, StorageDealCmd,
                                        StorageSetPricingCmd, StorageStatusCmd>;

// ------------------------------------------------------------------ compute

struct ComputeBookRentalCmd {
    std::string rpc;
    std::string renter;
    std::uint64_t total_epochs = 0;
};

struct ComputeSettleEpochCmd {
    std::string rpc;
    std::string rental_id;
    bool proof_valid = true;
};

struct ComputeRentalCmd {
    std::string rpc;
    std::string rental_id;
};

struct ComputeStatusCmd {
    std::string rpc;
};

using NodeComputeCommand = std::variant<ComputeBookRentalCmd, ComputeSettleEpochCmd, ComputeRentalCmd,
                                        ComputeSetPricingCmd, ComputeStatusCmd>;

// ------------------------------------------------------------------ the set

using NodeCommand =
    std::variant<NodeStartCmd, NodeStatusCmd, NodeStopCmd, NodePeersCmd, NodeSyncingCmd, NodeSyncRangeCmd,
                 NodeFeeMarketCmd, NodeMempoolStatsCmd, NodeMempoolLaneCmd, NodeStatsCmd, NodeDidDocumentCmd,
                 node_alias::NodeAliasCommand, NodeStorageCommand, NodeComputeCommand,
                 node_enroll::NodeEnrollCommand, node_own::NodeOwnCommand>;

VELKOR_DECLARE_GRAMMAR(NodeCommand);

// Runs one `node` sub-command; failures are thrown as velkor::Error.
void run_node(const NodeCommand& command);

// The arms, one per file.
void start_node(const NodeStartCmd& cmd);
void node_status(const NodeStatusCmd& cmd);
void node_stop(const NodeStopCmd& cmd);
void node_peers(const NodePeersCmd& cmd);
void node_syncing(const NodeSyncingCmd& cmd);
void node_sync_range(const NodeSyncRangeCmd& cmd);
void node_fee_market(const NodeFeeMarketCmd& cmd);
void node_mempool_stats(const NodeMempoolStatsCmd& cmd);
void node_mempool_lane(const NodeMempoolLaneCmd& cmd);
void node_stats(const NodeStatsCmd& cmd);
void node_did_document(const NodeDidDocumentCmd& cmd);
void run_node_storage(const NodeStorageCommand& command);
void run_node_compute(const NodeComputeCommand& command);

// ------------------------------------------------------------------ pieces

// "/ip4/<host>/tcp/<port>" from "host:port" (port 30333 when there is no ":").
std::string listen_multiaddr(std::string_view p2p_addr);

// The percentile list of `--percentiles`: pieces between commas, empty ones
// skipped, the rest trimmed and read as floats. Throws
// "invalid --percentiles: <reason>".
std::vector<double> parse_percentiles(std::string_view text);

// A hexadecimal quantity ("0x" prefixes dropped, up to 128 bits) in
// decimal; the input unchanged when it does not read.
std::string hex_quantity_to_decimal(std::string_view text);

}  // namespace velkor::cli::node
