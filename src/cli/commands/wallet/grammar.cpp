// The command-line grammar of `wallet`.
#include "cli/commands/wallet/wallet.hpp"

#include "cli/args.hpp"
#include "cli/commands/words.hpp"

namespace velkor::cli::wallet {

// Entries here and in the blocks below tie a word of the command line to a struct member through a
// member pointer, so renaming a member stops the build instead of silently losing an option.
// Without options this command asks for threshold 2 and total 3, a 2-of-3 wallet. The two numbers
// are not compared with each other here, and the run function sends them on as parsed. The name is
// optional and is not part of that request: it is only echoed after the wallet has been created.
VELKOR_ARGS(WalletCreateCmd,
    opt<&Self::name>("name", "name").value_name("NAME").help("Wallet name"),
    opt<&Self::threshold>("threshold", "threshold").value_name("THRESHOLD").def("2")
        .help("Threshold (e.g., 2 for 2-of-3)"),
    opt<&Self::total_shares>("total_shares", "total-shares").value_name("TOTAL_SHARES").def("3")
        .help("Total shares"),
    args::rpc<&Self::rpc>())

VELKOR_ARGS(WalletImportCmd,
    pos<&Self::source>("source").value_name("SOURCE")
        .help("Private key (hex-encoded, with or without 0x prefix)"),
    opt<&Self::key_type>("key_type", "key-type").value_name("KEY_TYPE").def("ed25519")
        .help("Key type: ed25519 or secp256k1"),
    opt<&Self::name>("name", "name").value_name("NAME").help("Display name for the identity"),
    args::rpc<&Self::rpc>())

VELKOR_ARGS(WalletBalanceCmd,
    opt<&Self::address>("address", "address").value_name("ADDRESS")
        .help("Wallet address (optional, shows all wallets if not specified)"),
    flag<&Self::detailed>("detailed", "detailed").help("Show detailed asset breakdown"),
    args::rpc<&Self::rpc>())

VELKOR_ARGS(WalletSendCmd,
    pos<&Self::to>("to").value_name("TO").help("Recipient address"),
    pos<&Self::amount>("amount").value_name("AMOUNT").help("Amount to send"),
    opt<&Self::asset>("asset", "asset").value_name("ASSET").def("VLKR").help("Asset to send (VLKR, USDC, USDT)"),
    opt<&Self::from>("from", "from").value_name("FROM").help("Sender address (if multiple wallets)"),
    flag<&Self::self_custody>("self_custody", "self-custody")
        .help("Sign locally with the self-custody hybrid key instead of the node. Auto-enabled when a local key "
              "exists at ~/.velkor/hybrid_key.json"),
    args::rpc<&Self::rpc>())

VELKOR_ARGS(WalletListCmd,
    flag<&Self::detailed>("detailed", "detailed").help("Show detailed information"),
    args::rpc<&Self::rpc>())

VELKOR_ARGS(WalletCreateAccountCmd,
    opt<&Self::key_type>("key_type", "key-type").value_name("KEY_TYPE").def("ed25519")
        .help("Key type: ed25519 or secp256k1"),
    args::rpc<&Self::rpc>())

VELKOR_ARGS(WalletFaucetCmd,
    pos<&Self::address>("address").value_name("ADDRESS").help("Wallet address (hex)"),
    args::rpc<&Self::rpc>())

VELKOR_ARGS(WalletHistoryCmd,
    pos<&Self::address>("address").value_name("ADDRESS").help("Wallet address (hex)"),
    opt<&Self::limit>("limit", "limit").value_name("LIMIT").def("20").help("Maximum transactions to return"),
    args::rpc<&Self::rpc>())

VELKOR_ARGS(WalletTokenBalanceCmd,
    pos<&Self::address>("address").value_name("ADDRESS").help("Wallet address (hex)"),
    opt<&Self::token>("token", "token").value_name("TOKEN").help("Token symbol or contract address"),
    args::rpc<&Self::rpc>())

VELKOR_NO_ARGS(WalletCreateLocalCmd)

VELKOR_ARGS(WalletImportLocalCmd,
    pos<&Self::secret>("secret").value_name("SECRET")
        .help("Ed25519 secret key (32-byte hex, with or without 0x prefix)"))

VELKOR_SUBCOMMANDS(WalletCommand,
    {"create", "Create a new permissionless wallet"},
    {"import", "Import a wallet from a private key"},
    {"balance", "Check wallet balance"},
    {"send", "Send tokens or stablecoins"},
    {"list", "List all wallets"},
    {"create-account", "Create a new account (keypair) on the node"},
    {"faucet", "Request testnet VLKR from faucet"},
    {"history", "Get transaction history for an address"},
    {"token-balance", "Get token balance for a specific ERC-20 token"},
    {"create-local", "Generate a local self-custody hybrid key (node never holds the secret)"},
    {"import-local", "Import an Ed25519 secret into a local self-custody hybrid key"})

VELKOR_COMMAND_WORD(WalletCommand, run_wallet)

}  // namespace velkor::cli::wallet
