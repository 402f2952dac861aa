/*
 * Carries a parsed `escrow` command line from the grammar to the code that runs it. The grammar
 * fills one plain record through member pointers, and run_escrow visits the variant and picks the
 * `run` overload for the record it holds. The `dvp` and `netting` groups are variants inside the
 * outer variant, so their commands are visited twice. The grammar's word lists name no record
 * types and follow the order of the variant alternatives, so the two must be changed together.
 */
#pragma once
// `escrow`: escrows created, released and refunded through node-signed
// transactions and read back; payment channels, vote delegation, immediate
// settlements and prepaid balances; delivery-versus-payment sagas and
// multilateral netting batches (the nested groups `dvp` and `netting`).
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "cli/grammar/grammar.hpp"
#include "cli/json.hpp"

namespace velkor::cli::escrow {

struct EscrowCreateCmd {
    std::string payer;
    std::string payee;
    // 64 bits would end at about 18.4 VLKR, since 1 VLKR is 10^18 wei.
    u128 amount = 0;  // wei
    std::string asset;
    // A value in seconds would be far in the past: 1700000000 read as milliseconds falls in
    // January 1970.
    std::uint64_t expires_at = 0;  // Unix milliseconds
    std::string release;
    std::string rpc;
};

struct EscrowReleaseCmd {
    std::string payer;
    std::string escrow_id;
    // Without a value, the release is sent with empty proof data.
    std::optional<std::string> proof;
    std::string rpc;
};

struct EscrowRefundCmd {
    std::string payer;
    std::string escrow_id;
    std::string rpc;
};

struct EscrowGetCmd {
    std::string escrow_id;
    std::string rpc;
};

struct ChannelOpenCmd {
    std::string counterparty;
    // The unit differs from EscrowCreateCmd: 5 here means 5 VLKR, there 5 wei.
    std::uint64_t deposit = 0;  // whole VLKR
    std::string rpc;
};

struct ChannelCloseCmd {
    std::string channel_id;
    std::string rpc;
};

struct DelegateCmd {
    std::string from;
    std::string to;
    std::uint64_t amount = 0;  // whole VLKR
    std::string rpc;
};

struct SettleCmd {
    std::string payer;
    std::string payee;
    std::uint64_t amount = 0;  // whole VLKR
    std::string settlement_type;
    std::string rpc;
};

struct GetSettlementCmd {
    std::string settlement_id;
    std::string rpc;
};

struct PrepaidDepositCmd {
    std::string renter;
    u128 amount = 0;  // wei
    std::string asset;
    std::string rpc;
};

struct PrepaidWithdrawCmd {
    std::string renter;
    u128 amount = 0;  // wei
    std::string asset;
    std::string rpc;
};

struct PrepaidBalanceCmd {
    std::string renter;
    std::string asset;
    std::string rpc;
};

struct DvpOpenCmd {
    std::string creator;
    std::uint64_t nonce = 0;
    // Kept as typed and parsed only when the command runs, so malformed JSON is reported by the
    // run code.
    std::string legs;  // JSON text
    std::int64_t expires_at_ms = 0;
    std::string rpc;
};

struct DvpExecuteCmd {
    std::string saga_id;
    // Without a value, the request has no `proofs` member at all.
    std::optional<std::string> proofs;  // JSON text
    std::string rpc;
};

struct DvpFinalizeCmd {
    std::string saga_id;
    std::string rpc;
};

struct DvpGetCmd {
    std::string saga_id;
    std::string rpc;
};

struct DvpListCmd {
    std::string creator;
    std::string rpc;
};

using EscrowDvpCommand = std::variant<DvpOpenCmd, DvpExecuteCmd, DvpFinalizeCmd, DvpGetCmd, DvpListCmd>;

struct NettingComputeCmd {
    std::string obligations;  // JSON text
    std::string rpc;
};

struct NettingSettleCmd {
    std::string batch_id;
    std::string rpc;
};

struct NettingGetCmd {
    std::string batch_id;
    std::string rpc;
};

struct NettingListCmd {
    std::string rpc;
};

using EscrowNettingCommand = std::variant<NettingComputeCmd, NettingSettleCmd, NettingGetCmd, NettingListCmd>;

using EscrowCommand =
    std::variant<EscrowCreateCmd, EscrowReleaseCmd, EscrowRefundCmd, EscrowGetCmd, ChannelOpenCmd, ChannelCloseCmd,
                 DelegateCmd, SettleCmd, GetSettlementCmd, PrepaidDepositCmd, PrepaidWithdrawCmd, PrepaidBalanceCmd,
                 EscrowDvpCommand, EscrowNettingCommand>;

VELKOR_DECLARE_GRAMMAR(EscrowCommand);

// Runs one `escrow` sub-command; failures are thrown as velkor::Error.
void run_escrow(const EscrowCommand& command);

}  // namespace velkor::cli::escrow
