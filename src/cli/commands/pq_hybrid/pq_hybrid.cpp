// `pq-hybrid`: the node's hybrid signer, node-signed hybrid transfers and
// the signature legs of a transaction.
#include "cli/commands/pq_hybrid/pq_hybrid.hpp"

#include <string>

#include "cli/commands/wallet/hybrid.hpp"
#include "cli/frame.hpp"
#include "cli/json.hpp"
#include "cli/output.hpp"
#include "cli/rpc.hpp"
#include "types/encoding.hpp"
#include "types/error.hpp"

namespace velkor::cli::pq_hybrid {

namespace {

// Carries out the `pq-hybrid` sub-commands, with run_pq_hybrid visiting the variant and overload
// resolution choosing the `run` for the record. Info and inspect make one node call each. Send
// makes three in a fixed order, since the nonce and chain id it reads first become part of the
// request it submits last.
void run(const PqHybridInfoCmd& cmd) {
    frame::run(cmd.rpc, {.method = "velkor_getHybridSignerInfo", .header = "PQ Hybrid \u2014 Signer Info"});
}

void run(const PqHybridSendCmd& cmd) {
    print_header("PQ Hybrid \u2014 Send");
    // An empty recipient would let the node read it as the zero address.
    if (types::strip_0x(cmd.to).empty()) throw Error("recipient address is empty");
    // One client serves all three calls, so the nonce, the chain id and the submission come from
    // the same endpoint.
    const RpcClient client = frame::client(cmd.rpc);
    const std::string nonce_text = client.call_text("velkor_getNonce", ordered_json::array({cmd.from}));
    const std::string chain_text = client.call_text("eth_chainId", ordered_json::array());
    // The node answers both queries with hex text, while the request carries integers: "0x1a"
    // becomes 26.
    const std::uint64_t nonce = wallet::parse_hex_quantity(nonce_text);
    const std::uint64_t chain_id = wallet::parse_hex_quantity(chain_text);

    ordered_json request = {{"from", cmd.from},           {"to", cmd.to},
                            {"value", cmd.value},         {"gas_limit", cmd.gas_limit},
                            {"gas_price", cmd.gas_price}, {"nonce", nonce},
                            {"chain_id", chain_id}};
    // Each member is added only when its option was given; leaving out both asks the node to sign
    // with its own hybrid signer.
    if (cmd.pq_public_key) request["pq_public_key"] = *cmd.pq_public_key;
    if (cmd.pq_signature) request["pq_signature"] = *cmd.pq_signature;
    const std::string hash = client.call_text("velkor_signAndSendTransaction", std::move(request));
    print_success("Submitted");
    print_field("tx_hash", hash);
}

void run(const PqHybridInspectCmd& cmd) {
    const ordered_json tx = frame::call(cmd.rpc, {.method = "velkor_getTransaction",
                                                  .params = ordered_json::array({cmd.tx_hash}),
                                                  .header = "PQ Hybrid \u2014 Inspect"});
    // Only the presence of a member is tested here, not its content.
    const bool has_key = json_member(tx, "pq_public_key") != nullptr;
    const bool has_sig = json_member(tx, "pq_signature") != nullptr;
    print_field("classical_signature_present", "true");
    print_field("pq_public_key_present", has_key ? "true" : "false");
    print_field("pq_signature_present", has_sig ? "true" : "false");
    // Both members are needed to avoid the warning: a key without a signature prints true, then
    // false, and still warns.
    if (!(has_key && has_sig)) print_warning("Tx is classical-only \u2014 post-cutover, mainnet will reject this shape.");
    frame::print_json(tx);
}

}  // namespace

void run_pq_hybrid(const PqHybridCommand& command) {
    std::visit([](const auto& cmd) { run(cmd); }, command);
}

}  // namespace velkor::cli::pq_hybrid
