// `escrow`: the sub-command sets and their argument records.
#include "cli/args.hpp"
#include "cli/commands/escrow/escrow.hpp"
#include "cli/commands/words.hpp"

namespace velkor::cli::escrow {

namespace {
// For the amounts held in 128 bits and counted in wei: 2 VLKR is typed as 2000000000000000000.
// Escrow creation and prepaid deposit share this text, while prepaid withdrawal has its own
// because it also mentions the cap. Channel deposits, delegation and settlement take whole VLKR
// and must not use it, or users would enter amounts 10^18 times too large. These constants are
// views of string literals, which last as long as the program, so a help table may hold on to
// them.
constexpr std::string_view kAmountWeiHelp = "Amount in wei (smallest unit; 1 VLKR = 10^18 wei)";
// Shared by release and refund. The condition is real for both: the payer is the sender of the
// transaction, and the node signs it with that address's key.
constexpr std::string_view kPayerSignsHelp = "Payer address (must match the signing key)";
// Shared by the three prepaid commands, which also all default to `VLKR`, so leaving the option
// out selects the asset named here. The text restricts nothing by itself: another asset id is
// accepted by the options as declared and passed to the node.
constexpr std::string_view kAssetStreamHelp = "Asset id (only VLKR is streamable today)";
// Shared by the three prepaid commands. The address is sent to the node as typed, with no decoding
// or change of case on the way.
constexpr std::string_view kRenterHelp = "Renter address (hex)";
// Shared by execute, finalize and get, which take the id as a positional argument. Unlike an
// escrow id, it is sent as typed, without removing a prefix or counting bytes, so its form is
// judged by the node.
constexpr std::string_view kSagaHelp = "Saga id (hex)";
// Shared by the netting commands settle and get, and passed on as typed like a saga id. The other
// two netting commands take no batch id: compute starts from obligations and list needs no
// argument besides the node's address.
constexpr std::string_view kBatchHelp = "Batch id (hex)";
}  // namespace

// Each `opt` or `pos` names its target field as a template argument, so renaming a field breaks
// the build here instead of silently losing an option. Of the two names of an option, the second
// is the hyphenated spelling for the command line, as in `expires_at` and `expires-at`. `def`
// gives the text used when the option is left out: no --asset means `VLKR`, no --release means
// `timeout`. The release kinds appear here only as help text; release_condition() in the run code
// decides which are accepted, so a new kind has to be added in both places.
VELKOR_ARGS(EscrowCreateCmd,
    opt<&Self::payer>("payer", "payer").help("Payer address (hex, must match the signing key)"),
    opt<&Self::payee>("payee", "payee").help("Payee address (hex)"),
    opt<&Self::amount>("amount", "amount").help(kAmountWeiHelp),
    opt<&Self::asset>("asset", "asset").def("VLKR").help("Asset id (defaults to native VLKR)"),
    opt<&Self::expires_at>("expires_at", "expires-at").help("Expiry as Unix timestamp in milliseconds"),
    opt<&Self::release>("release", "release").def("timeout")
        .help("Release condition kind: timeout | provider | consumer | both | verifier | custom"),
    args::rpc<&Self::rpc>())

VELKOR_ARGS(EscrowReleaseCmd,
    opt<&Self::payer>("payer", "payer").help(kPayerSignsHelp),
    pos<&Self::escrow_id>("escrow_id").help("Escrow id (32-byte hex, with or without 0x prefix)"),
    opt<&Self::proof>("proof", "proof")
        .help("Optional proof data (hex). If omitted, an empty proof is used (Timeout)"),
    args::rpc<&Self::rpc>())

VELKOR_ARGS(EscrowRefundCmd,
    opt<&Self::payer>("payer", "payer").help(kPayerSignsHelp),
    pos<&Self::escrow_id>("escrow_id").help("Escrow id (32-byte hex)"),
    args::rpc<&Self::rpc>())

VELKOR_ARGS(EscrowGetCmd,
    pos<&Self::escrow_id>("escrow_id").help("Escrow id (32-byte hex)"),
    args::rpc<&Self::rpc>())

VELKOR_ARGS(ChannelOpenCmd,
    opt<&Self::counterparty>("counterparty", "counterparty").help("Counterparty address (hex, e.g. 0x...)"),
    opt<&Self::deposit>("deposit", "deposit").help("Deposit amount in VLKR"),
    args::rpc<&Self::rpc>())

VELKOR_ARGS(ChannelCloseCmd,
    pos<&Self::channel_id>("channel_id").help("Channel ID (UUID)"),
    args::rpc<&Self::rpc>())

VELKOR_ARGS(DelegateCmd,
    opt<&Self::from>("from", "from").help("Delegator address (your address, hex)"),
    opt<&Self::to>("to", "to").help("Delegatee/validator address (hex)"),
    opt<&Self::amount>("amount", "amount").help("Amount in VLKR to delegate"),
    args::rpc<&Self::rpc>())

VELKOR_ARGS(SettleCmd,
    opt<&Self::payer>("payer", "payer").help("Payer address (hex)"),
    opt<&Self::payee>("payee", "payee").help("Payee address (hex)"),
    opt<&Self::amount>("amount", "amount").help("Amount in VLKR"),
    opt<&Self::settlement_type>("settlement_type", "settlement-type").def("immediate")
        .help("Settlement type (immediate, escrow, channel)"),
    args::rpc<&Self::rpc>())

VELKOR_ARGS(GetSettlementCmd,
    pos<&Self::settlement_id>("settlement_id").help("Settlement ID"),
    args::rpc<&Self::rpc>())

VELKOR_ARGS(PrepaidDepositCmd,
    opt<&Self::renter>("renter", "renter").help(kRenterHelp),
    opt<&Self::amount>("amount", "amount").help(kAmountWeiHelp),
    opt<&Self::asset>("asset", "asset").def("VLKR").help(kAssetStreamHelp),
    args::rpc<&Self::rpc>())

VELKOR_ARGS(PrepaidWithdrawCmd,
    opt<&Self::renter>("renter", "renter").help(kRenterHelp),
    opt<&Self::amount>("amount", "amount").help("Amount in wei to withdraw (capped at the available prepaid balance)"),
    opt<&Self::asset>("asset", "asset").def("VLKR").help(kAssetStreamHelp),
    args::rpc<&Self::rpc>())

VELKOR_ARGS(PrepaidBalanceCmd,
    opt<&Self::renter>("renter", "renter").help(kRenterHelp),
    opt<&Self::asset>("asset", "asset").def("VLKR").help(kAssetStreamHelp),
    args::rpc<&Self::rpc>())

VELKOR_ARGS(DvpOpenCmd,
    opt<&Self::creator>("creator", "creator").help("Creator address (hex)"),
    opt<&Self::nonce>("nonce", "nonce").help("Idempotency nonce (saga id = SHA-256(creator || nonce_le))"),
    opt<&Self::legs>("legs", "legs")
        .help("Legs as a JSON array. Each leg: "
              R"({"leg_id":"...","payer":"0x..","payee":"0x..","asset":"VLKR","amount":"100","venue":{"escrow":{"escrow_id":"0x.."}}})"),
    opt<&Self::expires_at_ms>("expires_at_ms", "expires-at-ms").help("Expiry as Unix timestamp in milliseconds"),
    args::rpc<&Self::rpc>())

VELKOR_ARGS(DvpExecuteCmd,
    pos<&Self::saga_id>("saga_id").help(kSagaHelp),
    opt<&Self::proofs>("proofs", "proofs")
        .help("Optional per-leg release proofs as JSON: "
              R"({"<leg_id>":{"proof_type":"cryptographic","proof_data_hex":"0x.."}})"),
    args::rpc<&Self::rpc>())

VELKOR_ARGS(DvpFinalizeCmd,
    pos<&Self::saga_id>("saga_id").help(kSagaHelp),
    args::rpc<&Self::rpc>())

VELKOR_ARGS(DvpGetCmd,
    pos<&Self::saga_id>("saga_id").help(kSagaHelp),
    args::rpc<&Self::rpc>())

VELKOR_ARGS(DvpListCmd,
    pos<&Self::creator>("creator").help("Creator address (hex)"),
    args::rpc<&Self::rpc>())

VELKOR_SUBCOMMANDS(EscrowDvpCommand,
    {"open", "Open a DvP saga (legs supplied as inline JSON). Admin-token gated"},
    {"execute", "Drive a saga through its legs (all-or-compensate). Admin-token gated"},
    {"finalize", "Finalize a saga in the Verifying state. Admin-token gated"},
    {"get", "Read a saga record"},
    {"list", "List sagas opened by a creator"})

VELKOR_ARGS(NettingComputeCmd,
    opt<&Self::obligations>("obligations", "obligations")
        .help("Obligations as a JSON array. Each obligation: "
              R"({"debtor":"0x..","creditor":"0x..","asset":"VLKR","amount":"100"})"),
    args::rpc<&Self::rpc>())

VELKOR_ARGS(NettingSettleCmd,
    pos<&Self::batch_id>("batch_id").help(kBatchHelp),
    args::rpc<&Self::rpc>())

VELKOR_ARGS(NettingGetCmd,
    pos<&Self::batch_id>("batch_id").help(kBatchHelp),
    args::rpc<&Self::rpc>())

VELKOR_ARGS(NettingListCmd, args::rpc<&Self::rpc>())

VELKOR_SUBCOMMANDS(EscrowNettingCommand,
    {"compute", "Compute the minimal net instruction set for a batch. Admin-token gated"},
    {"settle", "Mark a computed batch as settled. Admin-token gated"},
    {"get", "Read a netting batch record"},
    {"list", "List all computed netting batches"})

VELKOR_SUBCOMMANDS(EscrowCommand,
    {"create", "Create a new on-chain escrow (signed CreateEscrow transaction)"},
    {"release", "Release escrowed funds to the payee (signed ReleaseEscrow transaction)"},
    {"refund", "Refund escrowed funds back to the payer (signed RefundEscrow transaction)"},
    {"get", "Inspect an escrow record by id"},
    {"open-channel", "Open a micropayment channel"},
    {"close-channel", "Close a micropayment channel"},
    {"delegate", "Delegate voting power to a validator"},
    {"settle", "Settle a payment immediately"},
    {"get-settlement", "Get settlement details"},
    {"prepaid-deposit", "Pre-fund the streaming settlement path (lock on-chain VLKR into the prepaid ledger)"},
    {"prepaid-withdraw", "Withdraw unspent prepaid balance back to the on-chain account"},
    {"prepaid-balance", "Read the current prepaid balance"},
    {"dvp", "Delivery-versus-payment saga orchestration (all-or-compensate)"},
    {"netting", "Multilateral obligation netting"})

VELKOR_COMMAND_WORD(EscrowCommand, run_escrow)

}  // namespace velkor::cli::escrow
