/*
 * Declares, for four command families, the records that parsed arguments are stored in and the
 * function that runs them. Each family has its own namespace and follows one pattern: one struct
 * per sub-command, a std::variant over those structs, a grammar declaration for the variant and a
 * run function taking it. The parser's result is thus a single variant whose active alternative
 * says which sub-command was chosen. The records are plain data and own their strings.
 */
#pragma once
// `capital` (capital intents and attested reserves), `custody` (node-held
// wallets, keystores, limits and session keys), `treasury` (the multisig
// treasury) and `insurance` (claims against bonded agents).
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "cli/grammar/grammar.hpp"

namespace velkor::cli::capital {

struct CapitalOpenCmd {
    // JSON text or `@file.json`, kept as typed. It is parsed only when the command runs, so a
    // fault in it is not a parsing error of the command line.
    std::string intent;
    std::string rpc;
};
struct CapitalQuoteCmd {
    std::string intent_id;
    std::string solver_did;
    std::string plan;
    // Held as an integer, unlike the mint amount, so fractions and values above 64 bits do not
    // fit.
    std::uint64_t price = 0;
    std::uint64_t eta_secs = 0;
    std::string rpc;
};
struct CapitalAssignCmd {
    std::string intent_id;
    // May be absent because `--auto` can let the node rank the received quotes instead.
    std::optional<std::string> solver_did;
    // The trailing underscore is needed because `auto` is a keyword; the option and the request
    // member are both plain "auto".
    bool auto_ = false;
    std::optional<std::string> payer;
    std::optional<std::string> payee;
    std::string rpc;
};
struct CapitalExecuteCmd {
    std::string intent_id;
    std::string leg;
    std::string rpc;
};
// `verify`, `compensate` and `get` take the intent id alone; each has its
// own alternative so the run operation tells them apart.
template <int Kind>
struct CapitalIdCmd {
    std::string intent_id;
    std::string rpc;
};
using CapitalVerifyCmd = CapitalIdCmd<0>;
using CapitalCompensateCmd = CapitalIdCmd<1>;
using CapitalGetCmd = CapitalIdCmd<2>;
struct CapitalSettleCmd {
    std::string intent_id;
    // Absent and empty are different states; the optional keeps them apart up to the request.
    std::optional<std::string> payee;
    std::string rpc;
};
struct CapitalReserveSubmitCmd {
    std::string attestation;
    std::string rpc;
};
struct CapitalMintCmd {
    std::string token_id;
    std::string to;
    // Decimal text in the token's smallest unit, kept as a string so that its size is not bound by
    // an integer type.
    std::string amount;
    std::string caller;
    std::string rpc;
};
struct CapitalGetReserveCmd {
    std::string asset_id;
    std::string rpc;
};

using CapitalCommand =
    std::variant<CapitalOpenCmd, CapitalQuoteCmd, CapitalAssignCmd, CapitalExecuteCmd, CapitalVerifyCmd,
                 CapitalSettleCmd, CapitalCompensateCmd, CapitalGetCmd, CapitalReserveSubmitCmd, CapitalMintCmd,
                 CapitalGetReserveCmd>;
// The sub-command rows in the source file name no type and stand in the same order as the
// variant's alternatives. Keep the two lists in step when adding one.
VELKOR_DECLARE_GRAMMAR(CapitalCommand);

void run_capital(const CapitalCommand& command);

}  // namespace velkor::cli::capital

namespace velkor::cli::custody {

struct CustodyCreateWalletCmd {
    std::string key_type;
    std::string rpc;
};
struct CustodyExportCmd {
    std::string address;
    std::string password;
    std::string rpc;
};
struct CustodyImportCmd {
    // A local path. The keystore itself is read when the command runs, so the record never holds
    // its contents.
    std::string file;
    std::string password;
    std::string rpc;
};
struct CustodySetLimitsCmd {
    std::string address;
    // Both limits are amounts in VLKR as text, sent without conversion.
    std::string daily;
    std::string per_tx;
    std::string rpc;
};
struct CustodyGetLimitsCmd {
    std::string address;
    std::string rpc;
};
struct CustodySessionCmd {
    std::string wallet_id;
    std::string did_envelope;
    // In seconds; the request names it `duration_secs`.
    std::uint64_t duration = 0;
    std::string max_amount;
    std::string rpc;
};
struct CustodyRevokeSessionCmd {
    std::string session_id;
    std::string did_envelope;
    std::string rpc;
};

using CustodyCommand = std::variant<CustodyCreateWalletCmd, CustodyExportCmd, CustodyImportCmd, CustodySetLimitsCmd,
                                    CustodyGetLimitsCmd, CustodySessionCmd, CustodyRevokeSessionCmd>;
VELKOR_DECLARE_GRAMMAR(CustodyCommand);

// The print functions of set-limits and session refer back to `command`, so it has to stay alive
// until this returns.
void run_custody(const CustodyCommand& command);

}  // namespace velkor::cli::custody

namespace velkor::cli::treasury {

// `add-withdrawer` and `remove-withdrawer` share their fields.
template <int Kind>
struct WithdrawerCmd {
    std::string address;
    std::string rpc;
    // Only the records that change the withdrawers or the threshold carry this token; approve,
    // execute and pending have no such field.
    std::optional<std::string> admin_token;
};
using AddWithdrawerCmd = WithdrawerCmd<0>;
using RemoveWithdrawerCmd = WithdrawerCmd<1>;
struct SetThresholdCmd {
    std::uint64_t threshold = 0;
    std::string rpc;
    std::optional<std::string> admin_token;
};
// Approval identifies its signer through the record itself: approver, key type, public key and
// signature travel together with the withdrawal they are for.
struct ApproveCmd {
    std::string withdrawal_id;
    std::string asset_id;
    std::string amount;
    std::string approver;
    std::string key_type;
    std::string public_key;
    std::string signature;
    std::string rpc;
};
// Repeats the id, asset and amount of ApproveCmd but has no signature fields.
struct ExecuteCmd {
    std::string withdrawal_id;
    std::string asset_id;
    std::string amount;
    std::string rpc;
};
struct PendingCmd {
    std::string withdrawal_id;
    std::string rpc;
};

using TreasuryCommand =
    std::variant<AddWithdrawerCmd, RemoveWithdrawerCmd, SetThresholdCmd, ApproveCmd, ExecuteCmd, PendingCmd>;
VELKOR_DECLARE_GRAMMAR(TreasuryCommand);

void run_treasury(const TreasuryCommand& command);

}  // namespace velkor::cli::treasury

namespace velkor::cli::insurance {

struct InsuranceClaimCmd {
    std::string claimant_did;
    std::string claimant_address;
    std::string against_agent_did;
    // 128 bits wide, so amounts above 18446744073709551615, the 64-bit maximum, still fit.
    grammar::u128 amount_requested = 0;
    // Holds any number of receipts, including none; an empty vector stands for "not given", so no
    // optional is needed.
    std::vector<std::string> receipt;
    std::optional<std::string> narrative;
    std::uint64_t nonce = 0;
    std::string rpc;
};
struct InsuranceListCmd {
    std::string rpc;
};
struct InsuranceGetCmd {
    std::string claim_id;
    std::string rpc;
};
struct InsurancePoolCmd {
    std::string rpc;
};

using InsuranceCommand = std::variant<InsuranceClaimCmd, InsuranceListCmd, InsuranceGetCmd, InsurancePoolCmd>;
VELKOR_DECLARE_GRAMMAR(InsuranceCommand);

void run_insurance(const InsuranceCommand& command);

}  // namespace velkor::cli::insurance
