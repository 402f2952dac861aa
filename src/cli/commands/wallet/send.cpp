// `wallet send`: a transfer of the native token, either signed by the node
// (node-held wallet) or signed here with both legs of the hybrid key.
#include <string>

#include "cli/commands/wallet/hybrid.hpp"
#include "cli/commands/wallet/keystore.hpp"
#include "cli/commands/wallet/wallet.hpp"
#include "cli/config.hpp"
#include "cli/frame.hpp"
#include "cli/json.hpp"
#include "cli/output.hpp"
#include "cli/prompt.hpp"
#include "cli/rpc.hpp"
#include "cli/shared.hpp"
#include "types/encoding.hpp"
#include "types/error.hpp"
#include "types/transaction.hpp"

namespace velkor::cli::wallet {

namespace {

// Fixed gas figures that both paths fill in without asking the node for an estimate first. The
// limit is shared, while the price depends on the path: 1000000000 through the node, 5000000000
// when signed here.
constexpr std::uint64_t kGasLimit = 21000;
constexpr std::uint64_t kNodeGasPrice = 1000000000;
constexpr std::uint64_t kSelfCustodyGasPrice = 5000000000;
constexpr std::string_view kNetworkFee = "~0.001 VLKR";
constexpr std::string_view kConfirmQuestion = "Do you want to send this transaction?";

// The amount, the recipient and the asset as the summary shows them.
void print_summary(std::string_view from_label, std::string_view from, const WalletSendCmd& cmd) {
    // Only the display is shortened; the request later carries both addresses in full.
    print_field(from_label, shorten_middle(from));
    print_field("To", shorten_middle(cmd.to));
    print_field("Amount", cmd.amount + " " + cmd.asset);
    print_field("Network Fee", kNetworkFee);
    write_stdout("\n");
}

// On false the callers simply return, so declining ends the command without an error and with
// nothing submitted.
bool confirmed() {
    if (prompt::confirm(kConfirmQuestion, false)) return true;
    print_warning("Transaction cancelled");
    return false;
}

void send_through_node(const WalletSendCmd& cmd, const std::string& value_wei) {
    const PersistedConfig config = load_cli_config();
    // An explicit --from wins over the wallet address saved in the config. With neither, the
    // command stops before the prompt and before any request.
    const std::optional<std::string> sender = cmd.from ? cmd.from : config.wallet_address;
    if (!sender) throw Error("--from address is required (or run `velkor-cli wallet import` first)");

    write_stdout("\n");
    print_summary("From", *sender, cmd);
    if (!confirmed()) return;

    // The nonce is fetched only after the user agrees, so time spent at the prompt does not make
    // it stale.
    frame::Waiting spinner("Querying nonce and chain ID...");
    const RpcClient client = frame::client(cmd.rpc);
    const NonceAndChainId nc = nonce_and_chain_id(client, *sender, HexPrefix::Repeated);

    spinner.set_message("Signing and submitting transaction...");
    // The value stays decimal text because wei amounts outgrow 64 bits quickly: 20 tokens are
    // 20000000000000000000, above the 64-bit maximum of 18446744073709551615.
    ordered_json request = {{"from", *sender},          {"to", cmd.to},
                            {"value", value_wei},       {"gas_limit", kGasLimit},
                            {"gas_price", kNodeGasPrice}, {"nonce", nc.nonce},
                            {"chain_id", nc.chain_id}};
    const ordered_json result = rpc_call_with_gas_retry(client, "velkor_signAndSendTransaction", std::move(request));
    // The node names the hash in a member of its answer; a bare text is not
    // taken for one, and the receipt is then asked for "<unknown>".
    const std::string hash = tx_hash_from_object(result);

    spinner.set_message("Waiting for confirmation...");
    ordered_json receipt;
    try {
        receipt = client.call("eth_getTransactionReceipt", ordered_json::array({hash}));
    } catch (const Error&) {
        // The transfer is already submitted here, so a failed lookup must not turn into a failed
        // command. Block "0x0" fills the gap and parses to 0, which the check below leaves
        // unprinted.
        receipt = {{"blockNumber", "0x0"}};
    }
    spinner.clear();

    print_success("Transaction sent successfully!");
    write_stdout("\n");
    print_field("Transaction Hash", hash);
    if (auto block = json_member_text(receipt, "blockNumber")) {
        if (const std::uint64_t n = parse_hex_u64(*block); n != 0) print_field("Block", "#" + std::to_string(n));
    }
}

void send_self_custody(const WalletSendCmd& cmd, const std::string& value_wei) {
    std::string password = self_custody_password();
    // Declared right after password, so it is destroyed first, while the string still exists,
    // whether the function returns, is cancelled or throws.
    types::ScopedZero wipe_password(password);

    const UnlockedHybridKey key = unlock_hybrid_key(password);
    const std::string address = hybrid_account_address(key);
    // The copy below writes as many bytes as the key has. A longer key would run past the 32-byte
    // array, and a shorter one would leave zeros at its end.
    if (key.ed25519_public_key.size() != 32) throw Error("local Ed25519 pubkey is not a valid 32-byte address");
    types::Bytes32 sender{};
    std::copy(key.ed25519_public_key.begin(), key.ed25519_public_key.end(), sender.begin());
    const types::Bytes32 recipient = parse_recipient_address(cmd.to);

    // The key is unlocked and the recipient parsed before this point, so a bad password or address
    // fails before the user is asked to confirm.
    print_summary("From (self-custody)", address, cmd);
    if (!confirmed()) return;

    frame::Waiting spinner("Querying nonce and chain ID...");
    const RpcClient client = frame::client(cmd.rpc);
    const NonceAndChainId nc = nonce_and_chain_id(client, address, HexPrefix::Repeated);

    spinner.set_message("Signing both legs locally...");
    types::tx_kind::Transfer transfer;
    transfer.amount = *read_plain_u128(value_wei, 10);
    const types::Transaction tx = types::Transaction::create(nc.chain_id, sender, recipient, nc.nonce,
                                                             std::move(transfer), kGasLimit, kSelfCustodyGasPrice,
                                                             key.ml_dsa.verifying_key);
    // Taken once the transaction is complete, since both signatures cover this one digest.
    // Changing a hashed field afterwards would invalidate them.
    const types::Bytes32 digest = tx.hash();
    const HybridSignature sig = hybrid_sign(key, digest);

    spinner.set_message("Submitting raw transaction...");
    // These fields must repeat what went into tx. The timestamp was not passed to create, so it is
    // read back from the same object the digest came from.
    ordered_json signed_tx = {{"from", address},
                              {"to", cmd.to},
                              {"value", value_wei},
                              {"gas_limit", kGasLimit},
                              {"gas_price", kSelfCustodyGasPrice},
                              {"nonce", nc.nonce},
                              {"chain_id", nc.chain_id},
                              {"timestamp", tx.timestamp},
                              {"public_key", types::hex_encode(key.ed25519_public_key)},
                              {"signature", types::hex_encode(sig.ed25519_signature)},
                              {"pq_public_key", types::hex_encode(key.ml_dsa.verifying_key)},
                              {"pq_signature", types::hex_encode(sig.ml_dsa_signature)}};
    const ordered_json result = client.call("eth_sendRawTransaction", std::move(signed_tx));
    const std::string hash = tx_hash_from_result(result);
    spinner.clear();

    print_success("Transaction signed locally and sent!");
    write_stdout("\n");
    print_field("Transaction Hash", hash);
}

}  // namespace

void wallet_send(const WalletSendCmd& cmd) {
    print_header("Send Transaction");
    // The amount is read exactly as decimal text: 1.1 is 1100000000000000000 wei.
    const std::string value_wei = parse_amount_wei(cmd.amount);
    // An empty recipient would otherwise become the zero address.
    if (types::strip_0x(cmd.to).empty()) throw Error("recipient address is empty");
    // An existing hybrid key selects local signing even without the self-custody flag; the node
    // path is taken only when both are absent.
    if (cmd.self_custody || hybrid_key_exists()) send_self_custody(cmd, value_wei);
    else send_through_node(cmd, value_wei);
}

}  // namespace velkor::cli::wallet
