// Dispatch of `node`: each sub-command's record goes to its arm, which owns
// all of its output and the wording of its errors.
#include "cli/commands/node/node.hpp"

namespace velkor::cli::node {

// Sends a parsed `node` command to the function that carries it out. std::visit calls the lambda
// with the alternative held in the variant, and the constexpr chain is settled for each type at
// compile time, so only the matching call is built. The last branch names no type: an alternative
// added to the variant without its own arm lands in run_node_own, and compiles only if that
// function accepts it. Nothing is caught, so errors from the arms travel on to the caller of this
// function.
void run_node(const NodeCommand& command) {
    std::visit(
        [](const auto& c) {
            using T = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<T, NodeStartCmd>) start_node(c);
            else if constexpr (std::is_same_v<T, NodeStatusCmd>) node_status(c);
            else if constexpr (std::is_same_v<T, NodeStopCmd>) node_stop(c);
            else if constexpr (std::is_same_v<T, NodePeersCmd>) node_peers(c);
            else if constexpr (std::is_same_v<T, NodeSyncingCmd>) node_syncing(c);
            else if constexpr (std::is_same_v<T, NodeSyncRangeCmd>) node_sync_range(c);
            else if constexpr (std::is_same_v<T, NodeFeeMarketCmd>) node_fee_market(c);
            else if constexpr (std::is_same_v<T, NodeMempoolStatsCmd>) node_mempool_stats(c);
            else if constexpr (std::is_same_v<T, NodeMempoolLaneCmd>) node_mempool_lane(c);
            else if constexpr (std::is_same_v<T, NodeStatsCmd>) node_stats(c);
            else if constexpr (std::is_same_v<T, NodeDidDocumentCmd>) node_did_document(c);
            else if constexpr (std::is_same_v<T, node_alias::NodeAliasCommand>) node_alias::run_node_alias(c);
            else if constexpr (std::is_same_v<T, NodeStorageCommand>) run_node_storage(c);
            else if constexpr (std::is_same_v<T, NodeComputeCommand>) run_node_compute(c);
            else if constexpr (std::is_same_v<T, node_enroll::NodeEnrollCommand>) node_enroll::run_node_enroll(c);
            else node_own::run_node_own(c);
        },
        command);
}

}  // namespace velkor::cli::node
