// The command-line grammar of `validator`.
#include "cli/args.hpp"
#include "cli/commands/validator/validator.hpp"
#include "cli/commands/words.hpp"

namespace velkor::cli::validator {

namespace {
// Binds the command-line words of `validator` to the fields of the command structs, so that
// parsing fills one struct and running it needs no further look at the arguments. Each struct has
// one grammar block, which ties an option to a member through a member pointer and adds its value
// name and help text. The sub-command list at the end joins the structs into `ValidatorCommand`,
// and the last line names `run_validator` as the function that receives the result. Field types
// come from the structs, so an option's type is changed in the header and not here.
constexpr std::string_view kFromHelp = "Validator stake-owning wallet address (hex; must match the signing key)";
}  // namespace

// Keys and addresses arrive as plain text; `decode_keys` checks their hex form and byte lengths
// when the command runs, so a length changed there must be changed in the help text too. Stake is
// in wei and needs a 128-bit field: the 10,000 VLKR in the help is 10^22 wei, while 64 bits end
// near 1.8 * 10^19. The `keys` command differs, taking whole VLKR. The sub-command words further
// down name no struct and stand in the same order as the alternatives of the `ValidatorCommand`
// variant, so keep both lists in step when adding one.
VELKOR_ARGS(ValidatorRegisterCmd,
    opt<&Self::from>("from", "from").value_name("FROM")
        .help("Stake-owning wallet address (hex; must match the signing key)"),
    opt<&Self::consensus_pubkey>("consensus_pubkey", "consensus-pubkey").value_name("CONSENSUS_PUBKEY")
        .help("32-byte Ed25519 BFT consensus signing public key (hex; with or without 0x prefix)"),
    opt<&Self::pq_pubkey>("pq_pubkey", "pq-pubkey").value_name("PQ_PUBKEY")
        .help("1952-byte ML-DSA-65 PQ verifying key (hex; FIPS 204)"),
    opt<&Self::bls_pubkey>("bls_pubkey", "bls-pubkey").value_name("BLS_PUBKEY")
        .help("48-byte BLS12-381 G1-compressed verifying key (hex; `min_pk` scheme). Used by HotStuff-2 to aggregate "
              "per-vote signatures into a single QC-level aggregate"),
    opt<&Self::withdrawal_address>("withdrawal_address", "withdrawal-address").value_name("WITHDRAWAL_ADDRESS")
        .help("Withdrawal address \u2014 rewards / unbonded principal settle here (hex; 32 bytes)"),
    opt<&Self::self_stake>("self_stake", "self-stake").value_name("SELF_STAKE")
        .help("Self-stake committed to the candidate, in wei (1 VLKR = 10^18 wei). Must be \u2265 the registry's "
              "`min_self_stake` (default 10,000 VLKR)"),
    opt<&Self::metadata_uri>("metadata_uri", "metadata-uri").value_name("METADATA_URI").def("")
        .help("Optional \u2264256-byte off-chain pointer (moniker / website / contact)"),
    flag<&Self::self_custody>("self_custody", "self-custody")
        .help("Sign locally with the self-custody hybrid key and submit a pre-signed transaction, instead of asking "
              "the node to sign. Required for permissionless / first-boot onboarding where no DPoP bearer exists. "
              "The stake-owning `from` is the local key's Ed25519 pubkey. The key password is read from "
              "VELKOR_KEYSTORE_PASSWORD, else prompted"),
    args::rpc<&Self::rpc>())

VELKOR_ARGS(ValidatorExitCmd,
    opt<&Self::from>("from", "from").value_name("FROM").help(kFromHelp),
    args::rpc<&Self::rpc>())

VELKOR_ARGS(ValidatorIncreaseStakeCmd,
    opt<&Self::from>("from", "from").value_name("FROM").help(kFromHelp),
    opt<&Self::additional>("additional", "additional").value_name("ADDITIONAL")
        .help("Additional self-stake in wei (1 VLKR = 10^18). Only ever adds \u2014 reducing a stake is unbonding, "
              "which has its own path and delay"),
    args::rpc<&Self::rpc>())

VELKOR_ARGS(ValidatorUpdateMetadataCmd,
    opt<&Self::from>("from", "from").value_name("FROM").help(kFromHelp),
    opt<&Self::metadata_uri>("metadata_uri", "metadata-uri").value_name("METADATA_URI")
        .help("New off-chain pointer (\u2264256 bytes); omit to skip"),
    opt<&Self::tee_attestation_hash>("tee_attestation_hash", "tee-attestation-hash").value_name("TEE_ATTESTATION_HASH")
        .help("New 32-byte SHA-256 TEE attestation commitment (hex); omit to skip"),
    args::rpc<&Self::rpc>())

VELKOR_ARGS(ValidatorRotateKeysCmd,
    opt<&Self::address>("address", "address").value_name("ADDRESS").help("Validator operator address (32-byte hex)"),
    opt<&Self::new_consensus_pubkey>("new_consensus_pubkey", "new-consensus-pubkey").value_name("NEW_CONSENSUS_PUBKEY")
        .help("New Ed25519 consensus pubkey (32-byte hex)"),
    opt<&Self::new_pq_pubkey>("new_pq_pubkey", "new-pq-pubkey").value_name("NEW_PQ_PUBKEY")
        .help("New ML-DSA-65 verifying key (1952-byte hex)"),
    opt<&Self::new_bls_pubkey>("new_bls_pubkey", "new-bls-pubkey").value_name("NEW_BLS_PUBKEY")
        .help("New BLS12-381 G1 (min_pk) verifying key (48-byte hex)"),
    opt<&Self::nonce>("nonce", "nonce").value_name("NONCE")
        .help("Monotonic rotation nonce (must strictly increase per-address)"),
    opt<&Self::signature>("signature", "signature").value_name("SIGNATURE")
        .help("Ed25519 signature over the canonical preimage (64-byte hex)"),
    args::rpc<&Self::rpc>())

VELKOR_ARGS(ValidatorGetCmd,
    pos<&Self::address>("address").value_name("ADDRESS")
        .help("Validator address (32-byte hex; with or without 0x prefix)"),
    args::rpc<&Self::rpc>())

VELKOR_ARGS(ValidatorListCmd,
    opt<&Self::status>("status", "status").value_name("STATUS")
        .help("Filter by status: Active | Candidate | PendingActive | PendingExit | Exited | Jailed"),
    args::rpc<&Self::rpc>())

VELKOR_ARGS(ValidatorListActiveCmd, args::rpc<&Self::rpc>())

VELKOR_ARGS(ValidatorKeysCmd,
    opt<&Self::stake>("stake", "stake").value_name("STAKE").help("Stake for this entry, in whole VLKR units"),
    opt<&Self::name>("name", "name").value_name("NAME")
        .help("A comment written above the entry, so a reader can tell which machine it came from"),
    args::rpc<&Self::rpc>())

VELKOR_SUBCOMMANDS(ValidatorCommand,
    {"register", "Register a new validator candidate (signed RegisterValidator transaction)"},
    {"exit", "Voluntarily exit the validator set (signed ExitValidator transaction)"},
    {"increase-stake", "Add to this validator's self-stake (signed IncreaseValidatorStake)"},
    {"update-metadata", "Update validator metadata / TEE attestation commitment"},
    {"rotate-keys",
     "Rotate validator consensus + PQ + BLS keys via velkor_rotateValidatorKey (signed by the *current* consensus key)"},
    {"get", "Inspect a single validator entry by address (read-only)"},
    {"list", "List validators (optionally filter by status) (read-only)"},
    {"list-active", "List currently-Active validators (read-only)"},
    {"keys", "Print this node's genesis `[[validators]]` entry"})

VELKOR_COMMAND_WORD(ValidatorCommand, run_validator)

}  // namespace velkor::cli::validator
