#pragma once
// `permit2`: the node's Permit2 SignatureTransfer service (EIP-712 domain
// separators and digests, verify-and-consume, nonce lookups). Values go out
// as typed; the node's answer is printed as pretty JSON.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "cli/grammar/grammar.hpp"

namespace velkor::cli::permit2 {

struct DomainSepCmd {
    std::uint64_t chain_id = 0;
    std::string rpc;
};

struct DigestCmd {
    std::uint64_t chain_id = 0;
    std::string owner;
    std::string token;
    std::string amount;
    std::string spender;
    std::string nonce;
    std::uint64_t deadline = 0;
    std::optional<std::string> witness;
    std::optional<std::string> witness_type_string;
    std::string rpc;
};

struct VerifyConsumeCmd {
    std::uint64_t chain_id = 0;
    std::string owner;
    std::string token;
    std::string amount;
    std::string spender;
    std::string nonce;
    std::uint64_t deadline = 0;
    std::string signature;
    std::optional<std::string> witness;
    std::optional<std::string> witness_type_string;
    std::string rpc;
};

struct NonceUsedCmd {
    std::string owner;
    std::string nonce;
    std::string rpc;
};

using Permit2Command = std::variant<DomainSepCmd, DigestCmd, VerifyConsumeCmd, NonceUsedCmd>;

VELKOR_DECLARE_GRAMMAR(Permit2Command);

// Runs one `permit2` sub-command; failures are thrown as velkor::Error.
void run_permit2(const Permit2Command& command);

}  // namespace velkor::cli::permit2
