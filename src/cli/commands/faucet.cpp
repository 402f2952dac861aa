/*
 * Requests test tokens for one address with a single RPC call and prints a receipt from the reply,
 * wrapping a failure in a message that names the faucet.
 */
#include "cli/commands/faucet.hpp"

#include "cli/output.hpp"
#include "cli/rpc.hpp"
#include "cli/shared.hpp"
#include "types/error.hpp"

namespace velkor::cli {

void run_faucet(const FaucetCmd& cmd) {
    print_header("Testnet Faucet");
    auto spinner = new_spinner("Requesting VLKR tokens...");
    const RpcClient client(cmd.rpc);
    ordered_json params = ordered_json::object();
    params["address"] = cmd.address;
    // Declared outside the try block so that the receipt can be printed after the spinner is gone.
    ordered_json result;
    try {
        result = client.call("velkor_faucet", std::move(params));
    } catch (const Error& e) {
        // The spinner has to be cleared on this path too, before the error leaves the function, or
        // its line would still be on the terminal when the message appears.
        spinner->finish_and_clear();
        throw Error("Faucet request failed: " + e.message());
    }
    spinner->finish_and_clear();

    write_stdout("\n");
    print_faucet_receipt(cmd.address, result);
}

void print_faucet_receipt(const std::string& address, const ordered_json& reply) {
    print_success("Faucet transaction submitted");
    print_field("Address", address);
    // Amount and transaction are optional in the reply; a missing one drops its line and the
    // receipt is still printed.
    if (auto amount = read_amount_wei(reply)) print_field("Amount", format_vlkr(*amount));
    if (auto hash = json_member_text(reply, "tx_hash")) print_field("Transaction", *hash);
    print_info("Queued for consensus. Run `velkor wallet balance --address " + address + "` to confirm it landed.");
}

}  // namespace velkor::cli
