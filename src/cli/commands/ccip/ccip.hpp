#pragma once
// `ccip`: Chainlink CCIP through the node: fee quotes, send envelopes (the
// node builds calldata and value; nothing is signed here), message tracking,
// catalogues of chains, tokens and lanes, token pools, rate limiters, and
// transfers through the node's CCIP bridge adapter. Values go as typed.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "cli/grammar/grammar.hpp"

namespace velkor::cli::ccip {

struct CcipGetFeeCmd {
    std::string source_chain;
    std::string dest_chain;
    std::string receiver;
    std::string data_hex;
    std::optional<std::string> fee_token;
    std::string rpc;
};

struct CcipSendCmd {
    std::string source_chain;
    std::string dest_chain;
    std::string receiver;
    std::string data_hex;
    std::optional<std::string> fee_token;
    std::optional<std::uint64_t> gas_limit;
    std::string rpc;
};

struct CcipTrackCmd {
    std::string message_id;
    std::string dest_chain;
    std::string offramp_address;
    std::string rpc;
};

struct CcipSupportedChainsCmd {
    std::string environment;
    std::string rpc;
};

struct CcipSupportedTokensCmd {
    std::string environment;
    std::string rpc;
};

struct CcipLanesCmd {
    std::string environment;
    std::optional<std::string> source_chain_selector;
    std::optional<std::string> dest_chain_selector;
    std::string rpc;
};

struct CcipTokenPoolCmd {
    std::string chain;
    std::string pool_address;
    std::string rpc;
};

struct CcipRateLimitsCmd {
    std::string chain;
    std::string pool_address;
    std::string remote_chain;
    std::string rpc;
};

struct CcipBridgeCmd {
    std::string source_chain;
    std::string dest_chain;
    std::string asset;
    std::string amount;  // smallest units, as typed
    std::string sender;
    std::string recipient;
    std::string rpc;
};

using CcipCommand = std::variant<CcipGetFeeCmd, CcipSendCmd, CcipTrackCmd, CcipSupportedChainsCmd,
                                 CcipSupportedTokensCmd, CcipLanesCmd, CcipTokenPoolCmd, CcipRateLimitsCmd,
                                 CcipBridgeCmd>;

VELKOR_DECLARE_GRAMMAR(CcipCommand);

// Runs one `ccip` sub-command; failures are thrown as velkor::Error.
void run_ccip(const CcipCommand& command);

}  // namespace velkor::cli::ccip
