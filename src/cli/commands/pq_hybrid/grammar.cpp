// The command-line grammar of `pq-hybrid`.
#include "cli/commands/pq_hybrid/pq_hybrid.hpp"

#include "cli/args.hpp"
#include "cli/commands/words.hpp"

namespace velkor::cli::pq_hybrid {

// Maps the `pq-hybrid` options onto the three records and ties the command word to run_pq_hybrid.
// The sub-command words are listed in the order of the PqHybridCommand alternatives, and the two
// lists must stay aligned. The gas defaults are texts that repeat the member initialisers of
// PqHybridSendCmd, so a change to one needs the same change to the other. With both defaults a
// transfer offers at most 21000 * 1000000000 = 21000000000000 wei for gas.
VELKOR_ARGS(PqHybridInfoCmd,
    args::rpc<&Self::rpc>())

VELKOR_ARGS(PqHybridSendCmd,
    opt<&Self::from>("from", "from").value_name("FROM").help("Sending account"),
    opt<&Self::to>("to", "to").value_name("TO").help("Recipient address"),
    opt<&Self::value>("value", "value").value_name("VALUE").help("Value to transfer (wei)"),
    opt<&Self::pq_public_key>("pq_public_key", "pq-public-key").value_name("PQ_PUBLIC_KEY")
        .help("Optional pre-computed PQ public key (hex, ML-DSA-65 vk = 1952 bytes)"),
    opt<&Self::pq_signature>("pq_signature", "pq-signature").value_name("PQ_SIGNATURE")
        .help("Optional pre-computed PQ signature (hex, ML-DSA-65 sig = 3309 bytes). Omit both `--pq-public-key` "
              "and `--pq-signature` to ask the node to sign with its locally-configured hybrid signer"),
    opt<&Self::gas_limit>("gas_limit", "gas-limit").value_name("GAS_LIMIT").def("21000").help("Gas limit"),
    opt<&Self::gas_price>("gas_price", "gas-price").value_name("GAS_PRICE").def("1000000000")
        .help("Gas price (wei)"),
    args::rpc<&Self::rpc>())

VELKOR_ARGS(PqHybridInspectCmd,
    opt<&Self::tx_hash>("tx_hash", "tx-hash").value_name("TX_HASH").help("Transaction hash"),
    args::rpc<&Self::rpc>())

VELKOR_SUBCOMMANDS(PqHybridCommand,
    {"info", "Show node-side hybrid signer status"},
    {"send", "Submit a transaction explicitly with hybrid Ed25519 + ML-DSA-65 signatures"},
    {"inspect", "Inspect a finalized transaction's signature legs"})

VELKOR_COMMAND_WORD(PqHybridCommand, run_pq_hybrid)

}  // namespace velkor::cli::pq_hybrid
