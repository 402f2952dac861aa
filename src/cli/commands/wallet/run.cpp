// `wallet`: the node-held wallet commands and the local hybrid key commands.
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "cli/commands/faucet/faucet.hpp"
#include "cli/commands/wallet/keystore.hpp"
#include "cli/commands/wallet/wallet.hpp"
#include "cli/config.hpp"
#include "cli/frame.hpp"
#include "cli/json.hpp"
#include "cli/output.hpp"
#include "cli/prompt.hpp"
#include "cli/readers.hpp"
#include "cli/rpc.hpp"
#include "cli/shared.hpp"
#include "types/error.hpp"
#include "types/paths.hpp"
#include "types/utf8.hpp"

namespace velkor::cli::wallet {

namespace {

// Shared by `balance` and `list`, so an empty node gives the same hint in both.
constexpr std::string_view kNoWallets = "No wallets found. Create one with: velkor-cli wallet create";

// ------------------------------------------------------------------ create

void run(const WalletCreateCmd& cmd) {
    // The request carries its named parameters as one object inside an array. The name the user
    // chose is not among them.
    const ordered_json reply = frame::call(
        cmd.rpc, {.method = "velkor_createWallet",
                  .params = ordered_json::array(
                      {frame::Params().add("threshold", cmd.threshold).add("total_shares", cmd.total_shares).take()}),
                  .header = "Creating New Wallet",
                  .spinner = "Generating wallet..."});

    const auto wallet_id = json_member_text(reply, "wallet_id");
    if (!wallet_id) throw Error("node response missing wallet_id");
    // The display form is preferred and the plain address is the fallback; only a reply with
    // neither is an error.
    auto address = json_member_text(reply, "display_address");
    if (!address) address = json_member_text(reply, "address");
    if (!address) throw Error("node response missing address");
    // The node's figures win over the requested ones. If the reply has neither and the user asked
    // for 2 and 3, the Threshold field reads "2-of-3".
    const std::uint64_t threshold = json_member_u64(reply, "threshold").value_or(cmd.threshold);
    const std::uint64_t total = json_member_u64(reply, "total_shares").value_or(cmd.total_shares);

    print_success("Wallet created successfully!");
    print_blank_line();
    print_field("Wallet ID", *wallet_id);
    print_field("Address", *address);
    print_field("Threshold", std::to_string(threshold) + "-of-" + std::to_string(total));
    print_field("Key Type", text_or(reply, "key_type", "Ed25519"));
    if (cmd.name) print_field("Name", *cmd.name);
    if (auto tx = json_member_text(reply, "transaction_hash")) print_field("Transaction Hash", *tx);
    print_blank_line();
    print_warning("IMPORTANT: Your wallet key shares are encrypted and stored locally.");
    print_warning("Make sure to backup your wallet configuration file.");
}

// ------------------------------------------------------------------ import

void run(const WalletImportCmd& cmd) {
    print_header("Import Wallet from Private Key");
    // Taken before the password prompt and the request, so a failure to reserve ends the command
    // while the node has not yet been asked to import anything.
    ConfigSave record = reserve_config_save(kRoomForIdentity);  // the imported identity is recorded there
    std::string password = prompt::new_password("Wallet password (for key encryption)", "Confirm password");
    types::ScopedZero wipe_password(password);
    const std::string display_name = cmd.name.value_or("CLI User");

    // The node is sent a prefixed key in both cases: "ab12" goes out as "0xab12", while text that
    // starts with "0x" is passed on unchanged.
    const std::string private_key =
        cmd.source.size() >= 2 && cmd.source.compare(0, 2, "0x") == 0 ? cmd.source : "0x" + cmd.source;
    ordered_json reply;
    try {
        reply = frame::call(cmd.rpc, {.method = "velkor_importIdentity",
                                      .params = ordered_json::array({frame::Params()
                                                                         .add("private_key", private_key)
                                                                         .add("key_type", cmd.key_type)
                                                                         .add("display_name", display_name)
                                                                         .add("password", password)
                                                                         .take()}),
                                      .spinner = "Importing identity and wallet on-chain..."});
    } catch (const Error& e) {
        // The causes are carried over by hand, since a new Error with only the message would lose
        // them.
        throw Error("Failed to import identity: " + e.message(), e.causes());
    }

    // Either section may be absent, in which case its values stay empty and print as "unknown". A
    // sparse reply is not treated as a failure, because the call has already succeeded on the
    // node.
    const ordered_json* identity = json_member(reply, "identity");
    const ordered_json* wallet = json_member(reply, "wallet");
    const auto did = identity ? json_member_text(*identity, "did") : std::nullopt;
    const auto wallet_id = wallet ? json_member_text(*wallet, "wallet_id") : std::nullopt;
    const auto address = wallet ? json_member_text(*wallet, "address") : std::nullopt;

    print_success("Wallet imported successfully!");
    print_blank_line();
    print_field("DID", did.value_or("unknown"));
    print_field("Wallet ID", wallet_id.value_or("unknown"));
    print_field("Address", address.value_or("unknown"));
    if (wallet) {
        if (auto threshold = json_member_text(*wallet, "threshold")) print_field("Threshold", *threshold);
    }
    print_field("Key Type", cmd.key_type);

    // Only what the node actually gave replaces what is stored: a missing
    // value keeps the one already in the configuration.
    std::string imported = "the node imported the key";
    if (did) imported += " as " + *did;
    if (wallet_id) imported += " with wallet " + *wallet_id;
    // The endpoint and display name come from the command and are replaced on each import. The
    // text passed along tells the user what the node has already done should saving fail, for
    // example "the node imported the key as D with wallet W, but the record was not kept".
    record.save(
        [&](PersistedConfig& config) {
            config.endpoint = cmd.rpc;
            if (wallet_id) config.wallet_id = wallet_id;
            if (address) config.wallet_address = address;
            if (did) config.did = did;
            config.display_name = display_name;
        },
        imported + ", but the record was not kept");

    print_blank_line();
    print_success("Configuration saved to: " + types::config_path().string());
    print_warning("IMPORTANT: Your wallet key shares are encrypted and stored on the node.");
}

// ------------------------------------------------------------------ balance

// A balance the node sends unreadable is an error, never a balance of 0.
u128 fetch_balance(const RpcClient& client, const std::string& address) {
    const std::string text = client.call_text("eth_getBalance", ordered_json::array({address, "latest"}));
    // Zero comes back as a value and unreadable text as no value, so an account that is really
    // empty can still be told from a bad reply.
    if (auto wei = read_hex_u128(text)) return *wei;
    throw Error("the node sent an unreadable balance for " + address,
                {"expected a hexadecimal quantity of at most 128 bits, got \"" + text + "\""});
}

// Every wallet the node holds, with `waiting` taken off the screen whatever
// the outcome. A failure to list them is an error: an unreachable node must
// not look like an empty wallet list.
std::vector<ordered_json> list_accounts(const RpcClient& client, frame::Waiting& waiting) {
    std::vector<ordered_json> accounts;
    try {
        // The error is caught only to clear the waiting line before a message can be printed, and
        // is then passed on unchanged.
        accounts = client.call_list("velkor_listAccounts", ordered_json::array());
    } catch (...) {
        waiting.clear();
        throw;
    }
    waiting.clear();
    return accounts;
}

// Chooses among three views: the address given as an argument, else the wallet recorded in the
// configuration, else a table of the wallets the node lists.
void run(const WalletBalanceCmd& cmd) {
    print_header("Wallet Balances");
    const RpcClient client = frame::client(cmd.rpc);
    std::optional<std::string> address = cmd.address;
    // Noted before the fallback fills the address, because afterwards the two sources could no
    // longer be told apart and they print differently.
    const bool from_argument = address.has_value();
    if (!address) address = load_cli_config().wallet_address;

    frame::Waiting waiting("Fetching balances...");
    if (address) {
        const std::string amount = format_vlkr(fetch_balance(client, *address));
        waiting.clear();
        print_blank_line();
        print_field("Address", shorten_middle(*address));
        // For the wallet from the configuration the output ends here, before the choice between
        // table and single field.
        if (!from_argument) {
            print_field("VLKR Balance", amount);
            return;
        }
        print_blank_line();
        if (cmd.detailed)
            print_table({"Asset", "Symbol", "Balance", "USD Value"},
                        {{"Velkor Network Token", "VLKR", amount, "N/A"}});
        else
            print_field("VLKR Balance", amount);
        return;
    }

    // Reached only when neither the argument nor the configuration gave an address.
    const auto accounts = list_accounts(client, waiting);
    if (accounts.empty()) {
        print_info(kNoWallets);
        return;
    }
    std::vector<std::string> headers{"Address", "Balance (VLKR)"};
    // The extra heading and the extra cell in the loop below depend on the same flag; they must
    // change together, or the rows would no longer fit the headings.
    if (cmd.detailed) headers.push_back("Type");
    std::vector<std::vector<std::string>> rows;
    for (const auto& account : accounts) {
        const std::string addr = text_or(account, "address", "unknown");
        std::string cell;
        // Balances are requested one account at a time, and a failure costs only that account's
        // cell. In the single-address view the same error ends the command.
        try {
            cell = format_vlkr(fetch_balance(client, addr));
        } catch (const Error&) {
            cell = "N/A";
        }
        std::vector<std::string> row{shorten_middle(addr), cell};
        if (cmd.detailed) row.push_back(text_or(account, "wallet_type", "MPC"));
        rows.push_back(std::move(row));
    }
    print_table(headers, rows);
}

// ------------------------------------------------------------------ list

void run(const WalletListCmd& cmd) {
    print_header("Wallets");
    frame::Waiting waiting("Loading wallets...");
    // list_accounts clears the waiting line before it returns or throws, so the output below
    // starts on a clean line.
    const auto wallets = list_accounts(frame::client(cmd.rpc), waiting);
    if (wallets.empty()) {
        print_info(kNoWallets);
        return;
    }
    // The two views treat absent members differently. A wallet without a name has no Name line in
    // the detailed view, but shows as "unnamed" in the table, where each column needs a value.
    if (cmd.detailed) {
        for (const auto& w : wallets) {
            print_blank_line();
            for (auto [label, key] : {std::pair{"Name", "name"}, std::pair{"Address", "address"},
                                      std::pair{"Type", "wallet_type"}, std::pair{"Balance", "balance"}})
                if (auto t = json_member_text(w, key)) print_field(label, *t);
        }
        print_blank_line();
    } else {
        frame::print_member_table(wallets, {{"Name", "name", "unnamed"},
                                            {"Address", "address", "unknown"},
                                            {"Type", "wallet_type", "MPC 2-of-3"},
                                            {"Balance", "balance", "0 VLKR"}});
    }
    write_stdout("Total: " + std::to_string(wallets.size()) + " wallets\n");
}

// ------------------------------------------------------------------ create-account, faucet

void run(const WalletCreateAccountCmd& cmd) {
    const ordered_json reply =
        frame::call(cmd.rpc, {.method = "velkor_createAccount",
                              .params = frame::Params().add("key_type", cmd.key_type),
                              .header = "Create Account",
                              .spinner = "Creating account..."});
    print_success("Account created!");
    print_field("Address", text_or(reply, "address", ""));
    // This repeats the requested key type; the reply is not consulted for it.
    print_field("Key Type", cmd.key_type);
}

void run(const WalletFaucetCmd& cmd) {
    const ordered_json reply =
        frame::call(cmd.rpc, {.method = "velkor_requestFaucet",
                              .params = frame::Params().add("address", cmd.address),
                              .header = "Request Faucet Tokens",
                              .spinner = "Requesting tokens..."});
    // The receipt printer is the one declared by the `faucet` command, so a change to its layout
    // shows in both places.
    print_faucet_receipt(cmd.address, reply);
}

// ------------------------------------------------------------------ history

// At most 18 bytes of a hash, cut back to a character boundary, then "...".
std::string short_hash(const std::string& hash) {
    if (hash.size() <= 18) return hash;
    // A 66-byte hash ("0x" and 64 digits) becomes its first 18 bytes plus "...", 21 in all. If a
    // three-byte character began at offset 16, the cut would step back from 18 to 16 and drop the
    // whole character, not split it.
    std::size_t cut = 18;
    while (cut > 0 && !types::is_char_boundary(hash, cut)) --cut;
    return hash.substr(0, cut) + "...";
}

void run(const WalletHistoryCmd& cmd) {
    const ordered_json reply =
        frame::call(cmd.rpc, {.method = "velkor_getTransactionHistory",
                              .params = frame::Params().add("address", cmd.address).add("limit", cmd.limit),
                              .header = "Transaction History",
                              .spinner = "Fetching history..."});
    const ordered_json* txs = json_member(reply, "transactions");
    // A reply of another shape is shown as raw JSON, so the user still sees what the node sent.
    if (!txs || !txs->is_array()) {
        frame::print_json(reply);
        return;
    }
    if (txs->empty()) {
        print_info("No transactions found.");
        return;
    }
    std::vector<std::vector<std::string>> rows;
    for (const auto& tx : *txs)
        rows.push_back({short_hash(text_or(tx, "hash", "")), text_or(tx, "from", ""), text_or(tx, "to", ""),
                        text_or(tx, "value", "0"), text_or(tx, "status", "")});
    print_table({"Hash", "From", "To", "Value", "Status"}, rows);
    // The total may exceed the rows shown because of the limit: 20 rows with a total of 57 read
    // "Showing 20 of 57". Without a total, the number of rows serves for both figures.
    const std::uint64_t total = json_member_u64(reply, "total").value_or(txs->size());
    write_stdout("Showing " + std::to_string(txs->size()) + " of " + std::to_string(total) + " transactions\n");
}

// ------------------------------------------------------------------ token-balance

void run(const WalletTokenBalanceCmd& cmd) {
    const ordered_json reply =
        frame::call(cmd.rpc, {.method = "velkor_tokenBalance",
                              .params = frame::Params().add("address", cmd.address).add("token", cmd.token),
                              .header = "Token Balance",
                              .spinner = "Fetching balance..."});
    print_field("Address", cmd.address);
    print_field("Token", cmd.token);
    print_field("Balance", text_or(reply, "balance", "0"));
    // The balance above is printed as the node sent it and is not scaled. A balance of 1500000
    // with 6 decimals appears as those two fields, not as 1.5.
    if (auto decimals = json_member_u64(reply, "decimals")) print_field("Decimals", std::to_string(*decimals));
}

// ------------------------------------------------------------------ the local hybrid key

std::string new_key_password() {
    // A password from the environment is taken without a prompt or a confirmation, which lets the
    // local key commands run unattended when there is no key to overwrite.
    if (auto pw = keystore_password_from_env()) return std::move(*pw);
    return prompt::new_password("New key password", "Confirm password");
}

void print_local_key(std::string_view address) {
    print_blank_line();
    print_field("Address (Ed25519 pubkey)", address);
    // The path is worked out again from the configuration instead of being returned by the store,
    // so it is right as long as the identity has not changed in between.
    print_field("Sealed key", current_hybrid_key_path().string());
    print_blank_line();
}

// How a new local key is stored: as a new file where there is none (a key
// that another run stores meanwhile is then kept), or over the key there
// once the user agrees; nothing once they do not ("Cancelled").
std::optional<KeyFile> key_file_for(const std::optional<std::string>& notice, const std::string& question) {
    // This is only a first look, to decide whether to ask the user. The store repeats the test by
    // refusing to replace a file under New, which covers a key that appears in between.
    if (!hybrid_key_exists()) return KeyFile::New;
    if (notice) print_warning(*notice);
    if (!prompt::confirm(question, false)) {
        print_warning("Cancelled");
        return std::nullopt;
    }
    // Reached only after a yes, so it is the one way in which an existing key may be overwritten.
    return KeyFile::Replace;
}

void run(const WalletCreateLocalCmd&) {
    print_header("Create Self-Custody Hybrid Key");
    const auto how = key_file_for("A local key already exists at " + current_hybrid_key_path().string(),
                                  "Overwrite the existing local key?");
    // The decision comes before the password, so a cancelled run neither asks for one nor
    // generates a key.
    if (!how) return;
    std::string password = new_key_password();
    // In place before the key is made, so this string is wiped when the creation throws as well as
    // on a normal return.
    types::ScopedZero wipe_password(password);
    const std::string address = create_hybrid_key(password, *how);
    print_success("Self-custody hybrid key created!");
    print_local_key(address);
    print_warning("The node never holds this secret. `wallet send` now signs locally.");
    print_warning("Back up the sealed key file \u2014 losing it loses the account.");
}

void run(const WalletImportLocalCmd& cmd) {
    print_header("Import Self-Custody Hybrid Key");
    // No separate notice is needed, since the question itself says that a key exists. With no key
    // there, the question is not asked at all.
    const auto how = key_file_for(std::nullopt, "A local key already exists. Overwrite it?");
    if (!how) return;
    std::string password = new_key_password();
    types::ScopedZero wipe_password(password);
    // The secret's hex and length are checked only in here, after the question and the password. A
    // malformed secret fails before the store, so an existing key survives even when the user
    // agreed to overwrite it.
    const std::string address = import_hybrid_key(cmd.secret, password, *how);
    print_success("Self-custody hybrid key imported!");
    print_local_key(address);
    print_warning("A fresh ML-DSA-65 leg was derived. The node never holds this secret.");
}

// Only hands the command on, so that the dispatch below finds a run overload for sending too.
void run(const WalletSendCmd& cmd) { wallet_send(cmd); }

}  // namespace

// Dispatch is by the type held in the variant, without a default case. Each alternative of
// WalletCommand needs its own run overload above, and a missing one stops the build here.
void run_wallet(const WalletCommand& command) {
    std::visit([](const auto& cmd) { run(cmd); }, command);
}

}  // namespace velkor::cli::wallet
