#pragma once
// `provenance`: the content provenance manifest the node keeps for a
// content hash.
#include <string>
#include <variant>

#include "cli/grammar/grammar.hpp"

namespace velkor::cli::provenance {

struct ProvenanceGetCmd {
    std::string content_hash;
    std::string format;
    std::string rpc;
};

using ProvenanceCommand = std::variant<ProvenanceGetCmd>;

VELKOR_DECLARE_GRAMMAR(ProvenanceCommand);

// Runs the `provenance` sub-command; failures are thrown as velkor::Error.
void run_provenance(const ProvenanceCommand& command);

}  // namespace velkor::cli::provenance
