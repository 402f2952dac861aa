#pragma once
// `zk`: Plonky3 STARK proofs made and checked by the node, its circuits,
// fraud proofs against attested commitments and their fraud windows.
#include <string>
#include <variant>

#include "cli/grammar/grammar.hpp"

namespace velkor::cli::zk {

struct ZkProveCmd {
    std::string circuit_id;
    std::string witness;  // a JSON object
    std::string rpc;
};

struct ZkVerifyCmd {
    std::string proof;
    std::string circuit_id;
    std::string inputs;  // any JSON value
    std::string rpc;
};

struct ZkCircuitsCmd {
    std::string rpc;
};

struct ZkFileFraudProofCmd {
    std::string commitment;
    std::string rpc;
};

struct ZkAttestationCmd {
    std::string commitment;
    std::string rpc;
};

using ZkCommand = std::variant<ZkProveCmd, ZkVerifyCmd, ZkCircuitsCmd, ZkFileFraudProofCmd, ZkAttestationCmd>;

VELKOR_DECLARE_GRAMMAR(ZkCommand);

void run_zk(const ZkCommand& command);

}  // namespace velkor::cli::zk
