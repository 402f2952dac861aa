#pragma once
// `app`: the on-chain app registry. Registrations and status changes are
// proven by a DID envelope signed here from the developer's seed (or made
// elsewhere and passed in); settlement authorisations are signed with one
// of the app's registered Ed25519 keys.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "cli/grammar/grammar.hpp"

namespace velkor::cli::app {

struct AppRegisterCmd {
    std::string app_id;
    std::string did;
    std::string app_wallet;
    std::vector<std::string> keys;  // key_id:pubkey_hex[:daily_limit_vlkr]
    std::uint32_t margin_bps = 0;
    std::optional<std::string> min_balance;
    bool inactive = false;
    std::optional<std::string> signing_key;
    std::optional<std::string> envelope;
    std::string rpc;
};

struct AppSetStatusCmd {
    std::string app_id;
    bool active = false;
    std::optional<std::string> did;
    std::optional<std::string> signing_key;
    std::optional<std::string> envelope;
    std::string rpc;
};

struct AppGetCmd {
    std::string app_id;
    std::string rpc;
};

struct AppListCmd {
    std::string rpc;
};

struct AppSettleAuthorizedCmd {
    std::string app_id;
    std::optional<std::uint64_t> chain_id;
    std::string payer_did;
    std::string amount;  // smallest VLKR units, decimal
    std::string external_ref;
    std::optional<std::uint64_t> expiry;  // Unix milliseconds
    std::string key_id;
    std::string signing_key;
    std::string rpc;
};

struct AppGetOutcomeCmd {
    std::string app_id;
    std::string external_ref;
    std::string rpc;
};

using AppCommand = std::variant<AppRegisterCmd, AppSetStatusCmd, AppGetCmd, AppListCmd, AppSettleAuthorizedCmd,
                                AppGetOutcomeCmd>;

VELKOR_DECLARE_GRAMMAR(AppCommand);

// Runs one `app` sub-command; failures are thrown as velkor::Error.
void run_app(const AppCommand& command);

}  // namespace velkor::cli::app
