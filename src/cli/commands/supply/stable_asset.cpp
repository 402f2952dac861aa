/*
 * Registers an issuer's stable-asset policy, reads it back, and mints or redeems units under it.
 * Reading, minting and redeeming each describe one call, headed with its method name. Registering
 * runs its own steps, because the reserve source is a nested object whose shape depends on the
 * chosen kind and which can be rejected locally. Apart from that kind, values are passed to the
 * node without being checked here.
 */
#include "cli/args.hpp"
#include "cli/commands/supply/supply.hpp"
#include "cli/frame.hpp"
#include "cli/output.hpp"
#include "cli/commands/words.hpp"

namespace velkor::cli::stable_asset {

VELKOR_ARGS(RegisterCmd,
    opt<&Self::issuer>("issuer", "issuer").help("Issuer address, 32-byte hex"),
    opt<&Self::unit_token>("unit_token", "unit-token").help("Unit token address, 20-byte hex"),
    opt<&Self::symbol>("symbol", "symbol").help("Human label for the unit (e.g. \"USDX\")"),
    opt<&Self::reserve_kind>("reserve_kind", "reserve-kind")
        .def("custodial")
        .help("Reserve source: \"custodial\" or \"on_chain_vault\""),
    opt<&Self::attester_did>("attester_did", "attester-did").help("Custodial attester DID (for reserve_kind=custodial)"),
    opt<&Self::vault>("vault", "vault").help("On-chain vault address, 32-byte hex (for reserve_kind=on_chain_vault)"),
    opt<&Self::asset_caip19>("asset_caip19", "asset-caip19").help("Backing asset, CAIP-19 (e.g. \"iso4217:USD\")"),
    opt<&Self::por_feed_id>("por_feed_id", "por-feed-id").help("Proof-of-reserve feed id"),
    opt<&Self::rails>("rails", "rail")
        .req()
        .help("Allowed settlement rails (repeatable): x402 ap2 mpp visa_tap mastercard tempo open_standard native"),
    opt<&Self::settlement_dst>("settlement_dst", "settlement-dst").help("Settlement destination address, 32-byte hex"),
    args::rpc_bare<&Self::rpc>())
VELKOR_ARGS(IssuerUnitCmd,
    opt<&Self::issuer>("issuer", "issuer"),
    opt<&Self::unit_token>("unit_token", "unit-token"),
    args::rpc_bare<&Self::rpc>())
template <UnitCall K>
VELKOR_ARGS(IssuerUnitAmountCmd<K>,
    opt<&Self::issuer>("issuer", "issuer"),
    opt<&Self::unit_token>("unit_token", "unit-token"),
    opt<&Self::amount>("amount", "amount"),
    args::rpc_bare<&Self::rpc>())

VELKOR_SUBCOMMANDS(StableAssetCommand,
    {"register", "Register or replace an issuer's stable-asset policy (needs `issuer` scope)"},
    {"get", "Read an issuer's stable-asset policy"},
    {"mint", "Mint units (gated by the Secure-Mint reserve floor)"},
    {"redeem", "Redeem (burn) units, decrementing circulating supply"})

namespace {

constexpr std::string_view kTitle = "Stable-Asset \u2014 ";

// Headed with the method it calls.
frame::Call method_call(std::string_view method, ordered_json params) {
    // The title is joined into an owned string, for example "Stable-Asset —
    // velkor_getStableAsset".
    return {.method = method, .params = std::move(params), .header = std::string(kTitle) + std::string(method)};
}

// The reserve source of the kind: its second member is the field of that
// kind, "" when it was not given; the backing asset closes it.
ordered_json reserve_source(const RegisterCmd& c) {
    // For example, kind "custodial" with attester "did:web:a" and asset "iso4217:USD" gives
    // {"kind":"custodial","attester_did":"did:web:a","asset_caip19":"iso4217:USD"}. An option
    // belonging to the other kind is ignored without a message, so --vault has no effect on a
    // custodial reserve.
    frame::Params source;
    if (c.reserve_kind == "on_chain_vault") {
        source.add("kind", "on_chain_vault").add("vault", c.vault.value_or(""));
    } else if (c.reserve_kind == "custodial") {
        source.add("kind", "custodial").add("attester_did", c.attester_did.value_or(""));
    } else {
        // The match is exact, so "Custodial" ends up here too. The "custodial" default belongs to
        // the grammar, not to the struct: a RegisterCmd built in code with reserve_kind left empty
        // also throws.
        throw Error("reserve_kind must be \"custodial\" or \"on_chain_vault\", got " + c.reserve_kind);
    }
    return source.add("asset_caip19", c.asset_caip19).take();
}

}  // namespace

// The reserve kind is checked after the header, before anything is sent.
void run_steps(const RegisterCmd& c) {
    // Printed directly instead of being set on the call, because reserve_source can throw while
    // the parameters are being built, and the error then appears under its header.
    print_header(std::string(kTitle) + "Register");
    // Two names change on the way out: the repeated --rail values go as the array "allowed_rails",
    // and the reserve options are folded into "reserve_source". A throw in this expression leaves
    // before frame::run, so no request is made.
    ordered_json params = frame::Params()
                              .add("issuer", c.issuer)
                              .add("unit_token", c.unit_token)
                              .add("symbol", c.symbol)
                              .add("reserve_source", reserve_source(c))
                              .add("por_feed_id", c.por_feed_id)
                              .add("allowed_rails", c.rails)
                              .add("settlement_dst", c.settlement_dst);
    // The call carries no header of its own, since the title has already been printed.
    frame::run(c.rpc, {.method = "velkor_registerStableAsset", .params = std::move(params)});
}

// The issuer and the unit token together name the policy, and the mint and redeem calls below send
// the same pair.
frame::Call call_of(const IssuerUnitCmd& c) {
    return method_call("velkor_getStableAsset", frame::Params().add("issuer", c.issuer).add("unit_token", c.unit_token));
}

template <UnitCall K>
frame::Call call_of(const IssuerUnitAmountCmd<K>& c) {
    // Only Mint is tested, so any other UnitCall redeems. The amount is sent as text, which keeps
    // values beyond 64 bits exact.
    return method_call(K == UnitCall::Mint ? "velkor_mintStableAsset" : "velkor_redeemStableAsset",
                       frame::Params().add("issuer", c.issuer).add("unit_token", c.unit_token).add("amount", c.amount));
}

// RegisterCmd takes part through run_steps and the other alternatives through call_of, so a new
// sub-command needs one of the two.
void run_stable_asset(const StableAssetCommand& command) { frame::run_calls(command); }

VELKOR_COMMAND_WORD(StableAssetCommand, run_stable_asset)

}  // namespace velkor::cli::stable_asset
