// The command-line grammar of `zk`.
#include "cli/args.hpp"
#include "cli/commands/proofs/zk.hpp"
#include "cli/commands/words.hpp"

namespace velkor::cli::zk {

namespace {
constexpr std::string_view kCircuitHelp = "Circuit identifier \u2014 one of `inference`, `settlement`, `identity`";
constexpr std::string_view kCommitmentHelp = "Hex-encoded 32-byte commitment hash (with or without 0x prefix)";
}  // namespace

VELKOR_ARGS(ZkProveCmd,
    opt<&Self::circuit_id>("circuit_id", "circuit-id").help(kCircuitHelp),
    opt<&Self::witness>("witness", "witness").help("JSON object of witness field-element values (decimal u64 each)"),
    args::rpc<&Self::rpc>())

VELKOR_ARGS(ZkVerifyCmd,
    opt<&Self::proof>("proof", "proof").help("Proof data (hex)"),
    opt<&Self::circuit_id>("circuit_id", "circuit-id").help(kCircuitHelp),
    opt<&Self::inputs>("inputs", "inputs")
        .help("Public inputs (JSON array of hex strings \u2014 4-byte LE KoalaBear chunks)"),
    args::rpc<&Self::rpc>())

VELKOR_ARGS(ZkCircuitsCmd,
    args::rpc<&Self::rpc>())

VELKOR_ARGS(ZkFileFraudProofCmd,
    opt<&Self::commitment>("commitment", "commitment").help(kCommitmentHelp),
    args::rpc<&Self::rpc>())

VELKOR_ARGS(ZkAttestationCmd,
    opt<&Self::commitment>("commitment", "commitment").help(kCommitmentHelp),
    args::rpc<&Self::rpc>())

VELKOR_SUBCOMMANDS(ZkCommand,
    {"prove", "Create a Plonky3 STARK proof"},
    {"verify", "Verify a Plonky3 STARK proof"},
    {"circuits", "List available ZK circuits"},
    {"file-fraud-proof", "File a fraud proof against an attested commitment"},
    {"attestation", "Read the fraud-window record for a commitment"})

VELKOR_COMMAND_WORD(ZkCommand, run_zk)

}  // namespace velkor::cli::zk
