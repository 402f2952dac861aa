// The command-line grammar of `crypto`.
#include "cli/args.hpp"
#include "cli/commands/proofs/crypto.hpp"
#include "cli/commands/words.hpp"

namespace velkor::cli::crypto_cmd {

namespace {
// Defines the options, defaults and help texts of the `crypto` sub-commands and ties the command
// word to run_crypto. Each VELKOR_ARGS block fills one record, which the call_of overloads later
// turn into a node call. The sub-command words follow the order of the CryptoCommand alternatives
// and must keep to it: "hash" is fifth, as is CryptoHashCmd. This help text is shared by the three
// records that take a key type, so their wording cannot drift apart.
constexpr std::string_view kKeyTypeHelp = "Key type: ed25519 or secp256k1";
}

// The key type is free text at this point: the help names two values, but no option here lists
// allowed ones, so other texts are left to the node. The `hash` algorithm is free text too, and
// its default "sha256" takes the branch in call_of for everything but "keccak256".
VELKOR_ARGS(CryptoSignCmd,
    opt<&Self::key>("key", "key").help("Private key (hex)"),
    opt<&Self::message>("message", "message").help("Message to sign (hex)"),
    opt<&Self::key_type>("key_type", "key-type").def("ed25519").help(kKeyTypeHelp),
    args::rpc<&Self::rpc>())

VELKOR_ARGS(CryptoVerifyCmd,
    opt<&Self::key>("key", "key").help("Public key (hex)"),
    opt<&Self::message>("message", "message").help("Message (hex)"),
    opt<&Self::signature>("signature", "signature").help("Signature (hex)"),
    opt<&Self::key_type>("key_type", "key-type").def("ed25519").help(kKeyTypeHelp),
    args::rpc<&Self::rpc>())

VELKOR_ARGS(CryptoEncryptCmd,
    opt<&Self::data>("data", "data").help("Plaintext data (hex)"),
    opt<&Self::key>("key", "key").help("Encryption key (hex, 32 bytes)"),
    args::rpc<&Self::rpc>())

VELKOR_ARGS(CryptoDecryptCmd,
    opt<&Self::data>("data", "data").help("Ciphertext (hex, includes nonce + tag)"),
    opt<&Self::key>("key", "key").help("Decryption key (hex, 32 bytes)"),
    args::rpc<&Self::rpc>())

VELKOR_ARGS(CryptoHashCmd,
    opt<&Self::data>("data", "data").help("Data to hash (hex)"),
    opt<&Self::algorithm>("algorithm", "algorithm").def("sha256")
        .help("Hash algorithm: sha256 or keccak256"),
    args::rpc<&Self::rpc>())

VELKOR_ARGS(CryptoKeygenCmd,
    opt<&Self::key_type>("key_type", "key-type").def("ed25519").help(kKeyTypeHelp),
    args::rpc<&Self::rpc>())

VELKOR_ARGS(CryptoDeriveKeyCmd,
    opt<&Self::private_key>("private_key", "private-key")
        .help("Your private key (hex)"),
    opt<&Self::peer_public_key>("peer_public_key", "peer-public-key")
        .help("Peer's public key (hex)"),
    args::rpc<&Self::rpc>())

VELKOR_SUBCOMMANDS(CryptoCommand,
    {"sign", "Sign a message with a private key"},
    {"verify", "Verify a message signature"},
    {"encrypt", "Encrypt data with AES-256-GCM"},
    {"decrypt", "Decrypt AES-256-GCM encrypted data"},
    {"hash", "Compute a SHA-256 or Keccak-256 hash"},
    {"keygen", "Generate a new keypair"},
    {"derive-key", "Derive a shared key via X25519 key exchange"})

VELKOR_COMMAND_WORD(CryptoCommand, run_crypto)

}  // namespace velkor::cli::crypto_cmd
