#pragma once
// `wallet`: node-held wallets (create, import, balances, history, faucet,
// accounts, token balances), the self-custody hybrid key (create-local,
// import-local) and sending, either through the node or signed locally.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "cli/grammar/grammar.hpp"

namespace velkor::cli::wallet {

struct WalletCreateCmd {
    std::optional<std::string> name;
    std::uint16_t threshold = 2;
    std::uint16_t total_shares = 3;
    std::string rpc;
};

struct WalletImportCmd {
    std::string source;  // the private key in hex, with or without "0x"
    std::string key_type;
    std::optional<std::string> name;
    std::string rpc;
};

struct WalletBalanceCmd {
    std::optional<std::string> address;
    bool detailed = false;
    std::string rpc;
};

struct WalletSendCmd {
    std::string to;
    std::string amount;  // whole tokens as typed
    std::string asset;
    std::optional<std::string> from;
    bool self_custody = false;
    std::string rpc;
};

struct WalletListCmd {
    bool detailed = false;
    std::string rpc;
};

struct WalletCreateAccountCmd {
    std::string key_type;
    std::string rpc;
};

struct WalletFaucetCmd {
    std::string address;
    std::string rpc;
};

struct WalletHistoryCmd {
    std::string address;
    std::uint32_t limit = 20;
    std::string rpc;
};

struct WalletTokenBalanceCmd {
    std::string address;
    std::string token;
    std::string rpc;
};

struct WalletCreateLocalCmd {};

struct WalletImportLocalCmd {
    std::string secret;  // the Ed25519 secret key in hex, with or without "0x"
};

using WalletCommand =
    std::variant<WalletCreateCmd, WalletImportCmd, WalletBalanceCmd, WalletSendCmd, WalletListCmd,
                 WalletCreateAccountCmd, WalletFaucetCmd, WalletHistoryCmd, WalletTokenBalanceCmd,
                 WalletCreateLocalCmd, WalletImportLocalCmd>;

VELKOR_DECLARE_GRAMMAR(WalletCommand);

// Runs one `wallet` sub-command; failures are thrown as velkor::Error.
void run_wallet(const WalletCommand& command);

// `wallet send`: through the node, or signed locally with the hybrid key.
void wallet_send(const WalletSendCmd& cmd);

}  // namespace velkor::cli::wallet
