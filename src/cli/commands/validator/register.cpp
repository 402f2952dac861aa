// `validator register`: a RegisterValidator transaction, signed by the node
// for `--from`, or signed here with both legs of the self-custody hybrid key.
#include <algorithm>
#include <string>

#include "cli/commands/validator/validator.hpp"
#include "cli/commands/wallet/hybrid.hpp"
#include "cli/commands/wallet/keystore.hpp"
#include "cli/frame.hpp"
#include "cli/output.hpp"
#include "cli/rpc.hpp"
#include "cli/shared.hpp"
#include "types/bytes.hpp"
#include "types/encoding.hpp"
#include "types/error.hpp"
#include "types/transaction.hpp"

namespace velkor::cli::validator {

namespace {

// Registers a validator candidate by one of two roads that share the same decoded input.
// `register_validator` decodes the keys first, so malformed hex or a wrong length stops the
// command before a password is asked for or a request is sent. The `self_custody` flag then picks
// the road: either the node is handed the payload and signs it, or the local keystore is unlocked,
// the transaction is built and signed here, and the finished result is submitted. Both use the
// same gas limit and end by printing the transaction hash.
constexpr std::uint64_t kGasLimit = 200000;
// Needed only when signing here, since the price is then an input to the transaction that gets
// hashed; the node-signed request passes none. With `kGasLimit` the product is 200000 * 5000000000
// = 10^15.
constexpr std::uint64_t kSelfCustodyGasPrice = 5000000000;
// In hex this is 3904 digits, and the BLS key below is 96, not counting a 0x prefix.
constexpr std::size_t kPqKeyBytes = 1952;
constexpr std::size_t kBlsKeyBytes = 48;

// The four keys and addresses, decoded and checked in option order.
struct DecodedKeys {
    std::array<std::uint8_t, 32> consensus{};
    std::vector<std::uint8_t> pq;
    std::vector<std::uint8_t> bls;
    std::array<std::uint8_t, 32> withdrawal{};
};

// Fields are decoded one after another, so with several bad values the first in this order is the
// one reported.
DecodedKeys decode_keys(const ValidatorRegisterCmd& cmd) {
    DecodedKeys k;
    k.consensus = parse_hex32(cmd.consensus_pubkey, "consensus_pubkey");
    k.pq = parse_hex_bytes(cmd.pq_pubkey, "pq_pubkey");
    // `parse_hex_bytes` yields a vector of whatever length the text had, so the length is checked
    // separately; `parse_hex32` returns a fixed 32-byte array and needs no such test.
    if (k.pq.size() != kPqKeyBytes) {
        throw Error("pq_pubkey must be 1952 bytes (ML-DSA-65 FIPS 204), got " + std::to_string(k.pq.size()));
    }
    k.bls = parse_hex_bytes(cmd.bls_pubkey, "bls_pubkey");
    if (k.bls.size() != kBlsKeyBytes) {
        throw Error("bls_pubkey must be 48 bytes (BLS12-381 G1-compressed, min_pk), got " +
                    std::to_string(k.bls.size()));
    }
    k.withdrawal = parse_hex32(cmd.withdrawal_address, "withdrawal_address");
    return k;
}

void register_through_node(const ValidatorRegisterCmd& cmd, const DecodedKeys& k) {
    // Written by hand: the node-signed kind carries the stake as decimal text
    // whatever its size.
    ordered_json kind = ordered_json::object();
    kind["consensus_pubkey"] = json_byte_array(k.consensus);
    kind["pq_pubkey"] = json_byte_array(k.pq);
    kind["bls_pubkey"] = json_byte_array(k.bls);
    kind["withdrawal_address"] = json_byte_array(k.withdrawal);
    // Text keeps the full 128-bit value: 10,000 VLKR is 10000000000000000000000 wei, beyond a
    // 64-bit JSON integer.
    kind["self_stake"] = u128_to_string(cmd.self_stake);
    kind["metadata_uri"] = cmd.metadata_uri;

    const RpcClient client = frame::client(cmd.rpc);
    const std::string hash =
        frame::send_node_signed(client, {.from = cmd.from,
                                         .to = frame::kZeroAddress,
                                         .gas_limit = kGasLimit,
                                         .tx_type = {{"RegisterValidator", std::move(kind)}},
                                         .signing_message = "Signing RegisterValidator transaction..."});
    print_success("RegisterValidator transaction submitted");
    write_stdout("\n");
    print_field("From", cmd.from);
    print_field("Consensus pubkey", cmd.consensus_pubkey);
    print_field("PQ pubkey (len)", std::to_string(k.pq.size()) + " bytes");
    print_field("Withdrawal address", cmd.withdrawal_address);
    print_field("Self-stake (wei)", u128_to_string(cmd.self_stake));
    if (!cmd.metadata_uri.empty()) print_field("Metadata URI", cmd.metadata_uri);
    print_field("Transaction Hash", hash);
    print_warning(
        "Candidate is staged under PendingActive. The next epoch boundary admits it (subject to churn budget); "
        "activation is effective ACTIVATION_EFFECTIVE_DELAY_BLOCKS after that boundary.");
}

// The sender is the keystore's own Ed25519 key; `--from` is not used here.
void register_self_custody(const ValidatorRegisterCmd& cmd, DecodedKeys k) {
    std::string password = wallet::self_custody_password();
    // Must stay below the declaration of `password`: locals are destroyed in reverse order, so the
    // guard goes first, while the string it refers to still exists.
    types::ScopedZero wipe_password(password);
    const wallet::UnlockedHybridKey key = wallet::unlock_hybrid_key(password);
    const std::string address = wallet::hybrid_account_address(key);
    // Guards the copy below, which writes as many bytes as the key holds into a 32-byte array; a
    // longer key would run past its end and a shorter one would leave zero bytes in the sender.
    if (key.ed25519_public_key.size() != 32) throw Error("local Ed25519 pubkey is not a valid 32-byte address");
    types::Bytes32 sender{};
    std::copy(key.ed25519_public_key.begin(), key.ed25519_public_key.end(), sender.begin());

    const RpcClient client = frame::client(cmd.rpc);
    // Both values enter the signed transaction, so they have to be fetched before it is built.
    // They are looked up for the keystore's address, not for `--from`.
    const NonceAndChainId nc = nonce_and_chain_id(client, address);

    types::tx_kind::RegisterValidator kind;
    kind.consensus_pubkey.assign(k.consensus.begin(), k.consensus.end());
    // The moves are allowed because `k` was taken by value; its two vectors must not be read after
    // this point.
    kind.pq_pubkey = std::move(k.pq);
    kind.bls_pubkey = std::move(k.bls);
    kind.withdrawal_address = k.withdrawal;
    kind.self_stake = cmd.self_stake;
    kind.metadata_uri = cmd.metadata_uri;
    const types::Transaction tx =
        types::Transaction::create(nc.chain_id, sender, types::Bytes32{}, nc.nonce, std::move(kind), kGasLimit,
                                   kSelfCustodyGasPrice, key.ml_dsa.verifying_key);
    // The signatures cover the hash of `tx`, so anything that feeds the hash must be final by now.
    const wallet::HybridSignature sig = wallet::hybrid_sign(key, tx.hash());

    // The JSON repeats the values given to `Transaction::create`. A field changed here alone would
    // describe a different transaction from the one that was signed.
    ordered_json signed_tx = ordered_json::object();
    signed_tx["from"] = address;
    signed_tx["to"] = frame::kZeroAddress;
    signed_tx["value"] = "0";
    signed_tx["gas_limit"] = kGasLimit;
    signed_tx["gas_price"] = kSelfCustodyGasPrice;
    signed_tx["nonce"] = nc.nonce;
    signed_tx["chain_id"] = nc.chain_id;
    // Read back from `tx`, because no timestamp was passed in; taking a new clock reading here
    // could give another value. The kind is likewise read from `tx.tx_type`, as `kind` itself has
    // been moved away.
    signed_tx["timestamp"] = tx.timestamp;
    signed_tx["tx_type"] = types::serialize_tx_type(tx.tx_type);
    signed_tx["public_key"] = types::hex_encode(key.ed25519_public_key);
    signed_tx["signature"] = types::hex_encode(sig.ed25519_signature);
    signed_tx["pq_public_key"] = types::hex_encode(key.ml_dsa.verifying_key);
    signed_tx["pq_signature"] = types::hex_encode(sig.ml_dsa_signature);
    const ordered_json result = client.call("eth_sendRawTransaction", std::move(signed_tx));

    print_success("RegisterValidator (self-custody) submitted");
    write_stdout("\n");
    print_field("From (self-custody)", address);
    print_field("Self-stake (wei)", u128_to_string(cmd.self_stake));
    print_field("Transaction Hash", tx_hash_from_result(result));
    print_warning(
        "Candidate is staged under PendingActive. The next epoch boundary admits it (subject to churn budget + min "
        "self-stake).");
}

}  // namespace

void register_validator(const ValidatorRegisterCmd& cmd) {
    print_header("Register Validator");
    DecodedKeys keys = decode_keys(cmd);
    if (cmd.self_custody)
        register_self_custody(cmd, std::move(keys));
    else
        register_through_node(cmd, keys);
}

}  // namespace velkor::cli::validator
