#pragma once
// `lifi`: the LI.FI cross-chain aggregator, asked straight over its public
// REST API (never through the node): supported chains, tokens, tools, a
// quote, advanced routes, a transfer's status, gas prices and connections.
// No node credential (access token, DPoP proof, API key) is ever sent.
//
// The base URL is fixed (see base_url.hpp for the seam tests use).
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "cli/grammar/grammar.hpp"
#include "cli/json.hpp"

namespace velkor::cli::lifi {

struct LifiChainsCmd {};

struct LifiTokensCmd {
    std::optional<std::string> chains;
};

struct LifiToolsCmd {};

struct LifiQuoteCmd {
    std::uint64_t from_chain = 0;
    std::uint64_t to_chain = 0;
    std::string from_token;
    std::string to_token;
    std::string amount;  // smallest units, as typed
    std::string from_address;
};

struct LifiRoutesCmd {
    std::uint64_t from_chain = 0;
    std::uint64_t to_chain = 0;
    std::string from_token;
    std::string to_token;
    std::string amount;
    std::string from_address;
};

struct LifiStatusCmd {
    std::string tx_hash;
    std::optional<std::string> bridge;
    std::optional<std::uint64_t> from_chain;
};

struct LifiGasCmd {
    std::optional<std::string> chains;
};

struct LifiConnectionsCmd {
    std::uint64_t from_chain = 0;
    std::uint64_t to_chain = 0;
};

using LifiCommand = std::variant<LifiChainsCmd, LifiTokensCmd, LifiToolsCmd, LifiQuoteCmd, LifiRoutesCmd,
                                 LifiStatusCmd, LifiGasCmd, LifiConnectionsCmd>;

VELKOR_DECLARE_GRAMMAR(LifiCommand);

// The public endpoint, "/v1" included, without a trailing "/".
inline constexpr std::string_view kLifiApiBase = "https://li.quest/v1";

// A gas price as a line shows it: an unsigned integer or a string followed
// by " wei", an object as "maxFee=... priority=...", anything else as
// compact JSON.
std::string format_gas_price(const ordered_json& value);

// Runs one `lifi` sub-command; failures are thrown as velkor::Error.
void run_lifi(const LifiCommand& command);

}  // namespace velkor::cli::lifi
