/*
 * Reads one asset's supply policy or its circulating amount with a single node call. Both
 * sub-commands share one template, and its SupplyCall argument picks the method and the header in
 * call_of before frame::run_calls carries the call out.
 */
#include "cli/args.hpp"
#include "cli/commands/supply/supply.hpp"
#include "cli/frame.hpp"
#include "cli/commands/words.hpp"

namespace velkor::cli::global_supply {

template <SupplyCall K>
VELKOR_ARGS(AssetCmd<K>, args::rpc_bare<&Self::rpc>(), opt<&Self::asset_id>("asset_id", "asset-id"))

VELKOR_SUBCOMMANDS(GlobalSupplyCommand,
    {"policy", "Read the per-asset policy"},
    {"circulating", "Read the per-asset circulating supply"})

// A header, the asset id as typed, the answer as pretty JSON.
template <SupplyCall K>
frame::Call call_of(const AssetCmd<K>& c) {
    // Only Policy is tested, so any other SupplyCall takes the circulating method and header. A
    // third value would need its own branch in both places below.
    constexpr bool policy = K == SupplyCall::Policy;
    return {.method = policy ? "velkor_globalSupplyPolicy" : "velkor_globalSupplyCirculating",
            .params = frame::Params().add("asset_id", c.asset_id),
            .header = policy ? "Global Supply \u2014 Policy" : "Global Supply \u2014 Circulating"};
}

void run_global_supply(const GlobalSupplyCommand& command) { frame::run_calls(command); }

VELKOR_COMMAND_WORD(GlobalSupplyCommand, run_global_supply)

}  // namespace velkor::cli::global_supply
