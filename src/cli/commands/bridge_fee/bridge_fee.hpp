#pragma once
// `bridge-fee`: destination-native bridge fees quoted in VLKR, oracle prices,
// sponsorship pools and their refill thresholds, governance rate rows, fee
// sponsorship and bridge analytics. Each sub-command sends one request and
// prints the node's answer as pretty JSON.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "cli/grammar/grammar.hpp"

namespace velkor::cli::bridge_fee {

struct QuoteCmd {
    std::string adapter;
    std::string dest_chain;
    std::string native_fee;  // smallest units, as typed
    std::string rpc;
};

struct PriceCmd {
    std::optional<std::string> symbol;
    std::vector<std::string> symbols;
    std::string rpc;
};

struct ListPoolsCmd {
    std::string rpc;
};

struct SetRateCmd {
    std::string adapter;
    std::string dest_chain;
    std::string rate_q18;
    std::uint32_t markup_bps = 100;
    std::uint64_t valid_window_ms = 60000;
    std::string admin_token;
    std::string rpc;
};

struct SponsorCmd {
    std::string quote_id_hex;
    std::string adapter;
    std::string dest_chain;
    std::string native_fee_smallest_unit;
    std::string vlkr_amount_wei;
    std::string rate_q18_hex;
    std::uint64_t issued_at_ms = 0;
    std::uint64_t valid_until_ms = 0;
    std::string oracle_backing;
    std::string payer_did;
    std::optional<std::string> api_key;
    std::string rpc;
};

struct SetRefillCmd {
    std::string adapter;
    std::uint32_t refill_threshold_bps = 0;
    std::string admin_token;
    std::string rpc;
};

struct AnalyticsCmd {
    std::string api_key;
    std::string rpc;
};

struct ListAnalyticsCmd {
    std::string admin_token;
    std::optional<std::string> key_id;
    std::string rpc;
};

using BridgeFeeCommand = std::variant<QuoteCmd, PriceCmd, ListPoolsCmd, SetRateCmd, SponsorCmd, SetRefillCmd,
                                      AnalyticsCmd, ListAnalyticsCmd>;

VELKOR_DECLARE_GRAMMAR(BridgeFeeCommand);

// Runs one `bridge-fee` sub-command; failures are thrown as velkor::Error.
void run_bridge_fee(const BridgeFeeCommand& command);

}  // namespace velkor::cli::bridge_fee
