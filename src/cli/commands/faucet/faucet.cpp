/*
 * Sends one faucet request through the shared frame helpers, prints the receipt, and declares the
 * command's arguments next to the code that uses them.
 */
#include "cli/commands/faucet/faucet.hpp"

#include "cli/args.hpp"
#include "cli/commands/words.hpp"
#include "cli/frame.hpp"
#include "cli/output.hpp"
#include "cli/shared.hpp"
#include "types/error.hpp"

namespace velkor::cli {

void run_faucet(const FaucetCmd& cmd) {
    print_header("Testnet Faucet");
    // Shown before the client is created, so the wait covers the whole exchange. Both ways out of
    // the try block clear it before anything else is written.
    frame::Waiting waiting("Requesting VLKR tokens...");
    ordered_json result;
    try {
        result = frame::send(frame::client(cmd.rpc), "velkor_faucet", frame::Params().add("address", cmd.address));
    } catch (const Error& e) {
        // Unlike the frame's rule, the spinner goes before the error; only
        // the outermost message is kept.
        waiting.clear();
        // Builds a new error from the message text alone, so the user reads one line that starts
        // with the command's own failure.
        throw Error("Faucet request failed: " + e.message());
    }
    waiting.clear();

    write_stdout("\n");
    print_faucet_receipt(cmd.address, result);
}

// Takes the address from the caller and not from the reply, so the receipt and the balance hint
// name the address that was asked for.
void print_faucet_receipt(const std::string& address, const ordered_json& reply) {
    print_success("Faucet transaction submitted");
    print_field("Address", address);
    if (auto amount = read_amount_wei(reply)) print_field("Amount", format_vlkr(*amount));
    if (auto hash = json_member_text(reply, "tx_hash")) print_field("Transaction", *hash);
    // The reply only says that the transaction was accepted for processing, so the user is pointed
    // to a balance query to see whether it took effect.
    print_info("Queued for consensus. Run `velkor wallet balance --address " + address + "` to confirm it landed.");
}

VELKOR_ARGS(FaucetCmd,
    pos<&Self::address>("address").value_name("ADDRESS").help("Your wallet address (hex, e.g. 0x...)"),
    args::rpc<&Self::rpc>())

}  // namespace velkor::cli

namespace velkor::cli::faucet {
VELKOR_COMMAND_WORD(FaucetCmd, run_faucet)
}  // namespace velkor::cli::faucet
