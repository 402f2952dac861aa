#pragma once
// `status`: the node's serving state (memory pool, traffic, warm models,
// autotune actions, hub token) as a readout or as JSON, once or repeatedly.
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "cli/grammar/grammar.hpp"

namespace velkor::cli {
class RpcClient;
}

namespace velkor::cli::status {

using ordered_json = nlohmann::ordered_json;

struct StatusCmd {
    std::string rpc;
    std::optional<std::uint64_t> watch;  // refresh interval in milliseconds
    bool json = false;
};

VELKOR_DECLARE_GRAMMAR(StatusCmd);

// Runs the command; with --watch it does not return.
void run_status(const StatusCmd& cmd);

// {"memory","traffic","lifecycle","autotune","hf"}: each method's result, or
// null when its request failed. Never fails.
ordered_json fetch_status_snapshot(const RpcClient& client);

// The readout of a snapshot on standard output.
void render_status(const ordered_json& snapshot);

// "[████······]  38%" (30 cells), or "[··· ]  n/a" when total is 0.
std::string fill_gauge(std::uint64_t used, std::uint64_t total);

}  // namespace velkor::cli::status
