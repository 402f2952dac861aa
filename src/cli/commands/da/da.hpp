#pragma once
// `da`: the network's data-availability committee. Possession challenges,
// resolved challenge records, availability scores, the roster and the blob
// commitments of the node's local store; each is one call, printed member
// by member as the node sent it.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "cli/grammar/grammar.hpp"

namespace velkor::cli::da {

struct DaChallengeCmd {
    std::string commitment;
    std::uint64_t target_index = 0;
    std::string rpc;
};

struct DaChallengesCmd {
    std::uint32_t limit = 100;
    std::string rpc;
};

struct DaAvailabilityCmd {
    std::optional<std::string> address;
    std::string rpc;
};

struct DaCommitteeCmd {
    std::string rpc;
};

struct DaBlobsCmd {
    std::string rpc;
};

using DaCommand = std::variant<DaChallengeCmd, DaChallengesCmd, DaAvailabilityCmd, DaCommitteeCmd, DaBlobsCmd>;

VELKOR_DECLARE_GRAMMAR(DaCommand);

// Runs one `da` sub-command; failures are thrown as velkor::Error.
void run_da(const DaCommand& command);

}  // namespace velkor::cli::da
