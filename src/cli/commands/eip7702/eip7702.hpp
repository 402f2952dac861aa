#pragma once
// `eip7702`: the node's EIP-7702 helpers (authorization signing hashes,
// delegation designators, account code decoding, protocol metadata). Values
// go out as typed; the node's answer is printed as pretty JSON.
#include <cstdint>
#include <string>
#include <variant>

#include "cli/grammar/grammar.hpp"

namespace velkor::cli::eip7702 {

struct SigningHashCmd {
    std::uint64_t chain_id = 0;
    std::string delegate_address;
    std::uint64_t nonce = 0;
    std::string rpc;
};

struct BuildDesignatorCmd {
    std::string delegate_address;
    std::string rpc;
};

struct ParseDesignatorCmd {
    std::string code;
    std::string rpc;
};

struct ProtocolInfoCmd {
    std::string rpc;
};

using Eip7702Command = std::variant<SigningHashCmd, BuildDesignatorCmd, ParseDesignatorCmd, ProtocolInfoCmd>;

VELKOR_DECLARE_GRAMMAR(Eip7702Command);

// Runs one `eip7702` sub-command; failures are thrown as velkor::Error.
void run_eip7702(const Eip7702Command& command);

}  // namespace velkor::cli::eip7702
