#pragma once
// `vrf`: ECVRF-EDWARDS25519-SHA512-TAI proofs made and checked by the node;
// `keygen` draws a secret key locally.
#include <string>
#include <variant>

#include "cli/grammar/grammar.hpp"

namespace velkor::cli::vrf {

struct VrfProveCmd {
    std::string secret_key;
    std::string alpha;
    std::string rpc;
};

struct VrfVerifyCmd {
    std::string pubkey;
    std::string proof;
    std::string alpha;
    std::string rpc;
};

struct VrfKeygenCmd {};

using VrfCommand = std::variant<VrfProveCmd, VrfVerifyCmd, VrfKeygenCmd>;

VELKOR_DECLARE_GRAMMAR(VrfCommand);

void run_vrf(const VrfCommand& command);

}  // namespace velkor::cli::vrf
