#pragma once
// Token supply and settlement rails: `secure-mint` (per-token mint policies
// bound to attested reserves, and the issuance circuit breakers),
// `stable-asset` (an issuer's stable unit), `global-supply` and
// `adaptive-burn` (read-only supply views), `rails` (where a payment
// settles) and `interaction` (anchored interaction receipts). Every decision
// is the node's: values go out as typed and answers come back as sent.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "cli/grammar/grammar.hpp"

namespace velkor::cli::secure_mint {

struct SetPolicyCmd {
    std::string token;
    std::string asset_id;
    std::string reserve;
    std::optional<std::string> circulating;
    std::string por_feed_id;
    std::string attester_did;
    std::string attestation_hash;
    std::uint64_t attested_at = 0;
    std::uint64_t ttl_secs = 0;
    std::optional<std::uint64_t> heartbeat_secs;
    std::optional<std::string> mint_window_cap;
    std::optional<std::uint64_t> mint_window_secs;
    bool paused = false;
    std::string rpc;
};
// `get-policy` and `clear-policy` take the token alone; `check`, `apply`
// and `record-burn` the token and an amount. Each sub-command has its own
// alternative, named by the method it calls.
enum class TokenCall { GetPolicy, ClearPolicy };
enum class AmountCall { Check, Apply, RecordBurn };
template <TokenCall Kind>
struct TokenCmd {
    std::string token;
    std::string rpc;
};
template <AmountCall Kind>
struct TokenAmountCmd {
    std::string token;
    std::string amount;
    std::string rpc;
};
struct SetPausedCmd {
    std::string token;
    bool paused = false;
    std::string rpc;
};
struct SetGlobalPauseCmd {
    bool paused = false;
    std::string rpc;
};

using SecureMintCommand =
    std::variant<SetPolicyCmd, TokenCmd<TokenCall::GetPolicy>, TokenCmd<TokenCall::ClearPolicy>,
                 TokenAmountCmd<AmountCall::Check>, TokenAmountCmd<AmountCall::Apply>,
                 TokenAmountCmd<AmountCall::RecordBurn>, SetPausedCmd, SetGlobalPauseCmd>;
VELKOR_DECLARE_GRAMMAR(SecureMintCommand);

void run_secure_mint(const SecureMintCommand& command);

}  // namespace velkor::cli::secure_mint

namespace velkor::cli::stable_asset {

struct RegisterCmd {
    std::string issuer;
    std::string unit_token;
    std::string symbol;
    std::string reserve_kind;
    std::optional<std::string> attester_did;
    std::optional<std::string> vault;
    std::string asset_caip19;
    std::string por_feed_id;
    std::vector<std::string> rails;
    std::string settlement_dst;
    std::string rpc;
};
struct IssuerUnitCmd {
    std::string issuer;
    std::string unit_token;
    std::string rpc;
};
// `mint` and `redeem` share their fields and differ in the method.
enum class UnitCall { Mint, Redeem };
template <UnitCall Kind>
struct IssuerUnitAmountCmd {
    std::string issuer;
    std::string unit_token;
    std::string amount;
    std::string rpc;
};

using StableAssetCommand = std::variant<RegisterCmd, IssuerUnitCmd, IssuerUnitAmountCmd<UnitCall::Mint>,
                                        IssuerUnitAmountCmd<UnitCall::Redeem>>;
VELKOR_DECLARE_GRAMMAR(StableAssetCommand);

void run_stable_asset(const StableAssetCommand& command);

}  // namespace velkor::cli::stable_asset

namespace velkor::cli::global_supply {

enum class SupplyCall { Policy, Circulating };
template <SupplyCall Kind>
struct AssetCmd {
    std::string rpc;
    std::string asset_id;
};
using PolicyCmd = AssetCmd<SupplyCall::Policy>;
using CirculatingCmd = AssetCmd<SupplyCall::Circulating>;

using GlobalSupplyCommand = std::variant<PolicyCmd, CirculatingCmd>;
VELKOR_DECLARE_GRAMMAR(GlobalSupplyCommand);

void run_global_supply(const GlobalSupplyCommand& command);

}  // namespace velkor::cli::global_supply

namespace velkor::cli::adaptive_burn {

enum class BurnView { Config, Metrics, Recommendation, Proposals };
template <BurnView Kind>
struct AdaptiveBurnCmd {
    std::string rpc;
};

using AdaptiveBurnCommand =
    std::variant<AdaptiveBurnCmd<BurnView::Config>, AdaptiveBurnCmd<BurnView::Metrics>,
                 AdaptiveBurnCmd<BurnView::Recommendation>, AdaptiveBurnCmd<BurnView::Proposals>>;
VELKOR_DECLARE_GRAMMAR(AdaptiveBurnCommand);

void run_adaptive_burn(const AdaptiveBurnCommand& command);

}  // namespace velkor::cli::adaptive_burn

namespace velkor::cli::rails {

struct ListCmd {
    bool x402_only = false;
    std::optional<std::string> asset;
    bool json = false;
    std::string rpc;
};
struct RouteCmd {
    std::string amount_wei;
    std::optional<std::string> asset;
    std::optional<std::uint64_t> vlkr_micro_usd;
    std::string rpc;
};

using RailsCommand = std::variant<ListCmd, RouteCmd>;
VELKOR_DECLARE_GRAMMAR(RailsCommand);

void run_rails(const RailsCommand& command);

}  // namespace velkor::cli::rails

namespace velkor::cli::interaction {

struct GetInteractionCmd {
    std::string interaction_id;
    std::string rpc;
};
struct VerifyInteractionCmd {
    std::string receipt_json;
    std::string rpc;
};
struct MirrorInteractionCmd {
    std::string interaction_id;
    std::vector<std::string> chains;
    bool digest_only = false;
    bool primary_committed = false;
    std::string rpc;
};

using InteractionCommand = std::variant<GetInteractionCmd, VerifyInteractionCmd, MirrorInteractionCmd>;
VELKOR_DECLARE_GRAMMAR(InteractionCommand);

void run_interaction(const InteractionCommand& command);

}  // namespace velkor::cli::interaction
