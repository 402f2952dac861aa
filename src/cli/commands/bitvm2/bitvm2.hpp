#pragma once
// `bitvm2`: the BitVM2 / Clementine verifier kinds the node supports, as it
// gives them.
#include <string>
#include <variant>

#include "cli/grammar/grammar.hpp"

namespace velkor::cli::bitvm2 {

struct VerifierKindsCmd {
    std::string rpc;
};

using Bitvm2Command = std::variant<VerifierKindsCmd>;

VELKOR_DECLARE_GRAMMAR(Bitvm2Command);

void run_bitvm2(const Bitvm2Command& command);

}  // namespace velkor::cli::bitvm2
