// The command-line grammar of `vrf`.
#include "cli/args.hpp"
#include "cli/commands/proofs/vrf.hpp"
#include "cli/commands/words.hpp"

namespace velkor::cli::vrf {

VELKOR_ARGS(VrfProveCmd,
    opt<&Self::secret_key>("secret_key", "secret-key")
        .help("Hex-encoded 32-byte VRF secret key (Ed25519-compatible seed)"),
    opt<&Self::alpha>("alpha", "alpha")
        .help("Hex-encoded input message (alpha). Use public data: block hash, request ID, NFT mint nonce"),
    args::rpc<&Self::rpc>())

VELKOR_ARGS(VrfVerifyCmd,
    opt<&Self::pubkey>("pubkey", "pubkey").help("Hex-encoded 32-byte VRF public key"),
    opt<&Self::proof>("proof", "proof").help("Hex-encoded 80-byte VRF proof (Gamma(32) || c(16) || s(32))"),
    opt<&Self::alpha>("alpha", "alpha").help("Hex-encoded input message (alpha)"),
    args::rpc<&Self::rpc>())

VELKOR_NO_ARGS(VrfKeygenCmd)

VELKOR_SUBCOMMANDS(VrfCommand,
    {"prove", "Generate a VRF proof from a secret key and input message"},
    {"verify", "Verify a VRF proof against a public key and input message"},
    {"keygen", "Generate a fresh Ed25519-compatible VRF keypair (hex)"})

VELKOR_COMMAND_WORD(VrfCommand, run_vrf)

}  // namespace velkor::cli::vrf
