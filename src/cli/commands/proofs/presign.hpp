#pragma once
// `presign`: snapshots of the node's pre-signature pools and PKR scheduler.
#include <string_view>
#include <variant>

#include "cli/common_records.hpp"
#include "cli/grammar/grammar.hpp"

namespace velkor::cli::presign {

// The calls, named in this namespace so that the group's grammar is found
// for a variant of shared records.
struct StatsCall {
    static constexpr std::string_view method = "velkor_mpcPresignStats";
};
struct PkrStatusCall {
    static constexpr std::string_view method = "velkor_mpcPkrStatus";
};

using PresignStatsCmd = RpcOnlyCmd<StatsCall>;
using PresignPkrStatusCmd = RpcOnlyCmd<PkrStatusCall>;

using PresignCommand = std::variant<PresignStatsCmd, PresignPkrStatusCmd>;

VELKOR_DECLARE_GRAMMAR(PresignCommand);

void run_presign(const PresignCommand& command);

}  // namespace velkor::cli::presign
