// `bridge-fee`: grammar and run operation. Fee, amount and rate texts go to
// the node as typed; only the basis-point and millisecond values are numbers.
// Credentials travel as the client's headers, never inside the params.
#include "cli/commands/bridge_fee/bridge_fee.hpp"

#include "cli/args.hpp"
#include "cli/commands/words.hpp"
#include "cli/frame.hpp"

namespace velkor::cli::bridge_fee {

namespace {
// Shared by the `sponsor` and `analytics` grammars, so both take their key from the same variable.
constexpr std::string_view kApiKeyEnv = "VELKOR_API_KEY";
// Used by `set-rate` and `set-refill`; `list-analytics` has a help text of its own.
constexpr std::string_view kAdminGatedHelp = "Admin token (required; method is admin-gated)";
}  // namespace

// Each block ties members of a record to options: the first text repeats the member's name, the
// second is the option as typed. The texts given to def are used when the option is omitted and
// repeat the initialisers in the header: "100" for markup_bps, which is 1 percent, and "60000" for
// valid_window_ms, which is one minute. Change both places together.
VELKOR_ARGS(QuoteCmd,
    opt<&Self::adapter>("adapter", "adapter").value_name("ADAPTER")
        .help("Bridge adapter: layerzero | ccip | wormhole | debridge | hyperlane | axelar | lifi | canton"),
    opt<&Self::dest_chain>("dest_chain", "dest-chain").value_name("DEST_CHAIN")
        .help("Destination chain CAIP-2 identifier (e.g. eip155:1, solana:mainnet-beta)"),
    opt<&Self::native_fee>("native_fee", "native-fee").value_name("NATIVE_FEE")
        .help("Destination-native fee in the destination chain smallest unit (u128 decimal)"),
    args::rpc_bare<&Self::rpc>())

VELKOR_ARGS(PriceCmd,
    opt<&Self::symbol>("symbol", "symbol").value_name("SYMBOL")
        .help("Single symbol to price (e.g. VLKR). Mutually usable with --symbols"),
    opt<&Self::symbols>("symbols", "symbols").value_name("SYMBOLS").delim(',')
        .help("Comma-separated symbols (e.g. VLKR,ETH,USDC)"),
    args::rpc_bare<&Self::rpc>())

VELKOR_ARGS(ListPoolsCmd, args::rpc_bare<&Self::rpc>())

VELKOR_ARGS(SetRateCmd,
    opt<&Self::adapter>("adapter", "adapter").value_name("ADAPTER"),
    opt<&Self::dest_chain>("dest_chain", "dest-chain").value_name("DEST_CHAIN"),
    opt<&Self::rate_q18>("rate_q18", "rate-q18").value_name("RATE_Q18")
        .help("Q18 fixed-point rate as decimal string (e.g. 2 * 10^18 for rate 2.0)"),
    opt<&Self::markup_bps>("markup_bps", "markup-bps").value_name("MARKUP_BPS").def("100"),
    opt<&Self::valid_window_ms>("valid_window_ms", "valid-window-ms").value_name("VALID_WINDOW_MS").def("60000"),
    args::admin_token<&Self::admin_token>()
        .help(kAdminGatedHelp),
    args::rpc_bare<&Self::rpc>())

VELKOR_ARGS(SponsorCmd,
    opt<&Self::quote_id_hex>("quote_id_hex", "quote-id-hex").value_name("QUOTE_ID_HEX"),
    opt<&Self::adapter>("adapter", "adapter").value_name("ADAPTER"),
    opt<&Self::dest_chain>("dest_chain", "dest-chain").value_name("DEST_CHAIN"),
    opt<&Self::native_fee_smallest_unit>("native_fee_smallest_unit", "native-fee-smallest-unit")
        .value_name("NATIVE_FEE_SMALLEST_UNIT"),
    opt<&Self::vlkr_amount_wei>("vlkr_amount_wei", "vlkr-amount-wei").value_name("VLKR_AMOUNT_WEI"),
    opt<&Self::rate_q18_hex>("rate_q18_hex", "rate-q18-hex").value_name("RATE_Q18_HEX"),
    opt<&Self::issued_at_ms>("issued_at_ms", "issued-at-ms").value_name("ISSUED_AT_MS"),
    opt<&Self::valid_until_ms>("valid_until_ms", "valid-until-ms").value_name("VALID_UNTIL_MS"),
    opt<&Self::oracle_backing>("oracle_backing", "oracle-backing").value_name("ORACLE_BACKING").def("governance"),
    opt<&Self::payer_did>("payer_did", "payer-did").value_name("PAYER_DID"),
    opt<&Self::api_key>("api_key", "api-key").value_name("API_KEY").env_var(kApiKeyEnv)
        .help("API key with `chainlink` scope"),
    args::rpc_bare<&Self::rpc>())

VELKOR_ARGS(SetRefillCmd,
    opt<&Self::adapter>("adapter", "adapter").value_name("ADAPTER"),
    opt<&Self::refill_threshold_bps>("refill_threshold_bps", "refill-threshold-bps").value_name("REFILL_THRESHOLD_BPS"),
    args::admin_token<&Self::admin_token>()
        .help(kAdminGatedHelp),
    args::rpc_bare<&Self::rpc>())

VELKOR_ARGS(AnalyticsCmd,
    opt<&Self::api_key>("api_key", "api-key").value_name("API_KEY").env_var(kApiKeyEnv)
        .help("API key with `chainlink` scope (subject self-read)"),
    args::rpc_bare<&Self::rpc>())

VELKOR_ARGS(ListAnalyticsCmd,
    args::admin_token<&Self::admin_token>()
        .help("Admin token (cross-tenant operator read)"),
    opt<&Self::key_id>("key_id", "key-id").value_name("KEY_ID").help("Optional key_id filter"),
    args::rpc_bare<&Self::rpc>())

VELKOR_SUBCOMMANDS(BridgeFeeCommand,
    {"quote", "Quote a destination-native bridge fee in VLKR"},
    {"price", "Read asset prices from the node's price oracle (velkor_getPrice)"},
    {"list-pools", "Enumerate per-adapter sponsorship-pool vault addresses"},
    {"set-rate", "(Admin) Register a governance-set rate row"},
    {"sponsor", "Sponsor a previously-quoted destination-native fee"},
    {"set-refill", "(Admin) Set the refill-threshold for an adapter's pool"},
    {"analytics", "Subject self-read: caller's own Chainlink/bridge analytics"},
    {"list-analytics", "(Admin) Cross-tenant Chainlink/bridge analytics"})

// Each sub-command's call; the answer is printed as pretty JSON.
frame::Call call_of(const QuoteCmd& c) {
    // The option is called native-fee, but the node receives it as native_fee_smallest_unit, the
    // same name the sponsor request uses. Renaming one side must not change the other.
    return {.method = "velkor_quoteBridgeFeeInVlkr",
            .params = frame::Params()
                          .add("adapter", c.adapter)
                          .add("dest_chain", c.dest_chain)
                          .add("native_fee_smallest_unit", c.native_fee),
            .header = "Bridge Fee in VLKR \u2014 Quote"};
}

frame::Call call_of(const PriceCmd& c) {
    frame::Params params;
    // Both forms may be given at once and then travel in the same request; neither replaces the
    // other.
    params.add_opt("symbol", c.symbol);
    // The list is added only when it has elements, so leaving out --symbols does not send an empty
    // array. `--symbols VLKR,ETH` is split at the comma and arrives here as two elements.
    if (!c.symbols.empty()) params.add("symbols", c.symbols);
    return {.method = "velkor_getPrice", .params = params.take(), .header = "Asset Prices \u2014 Oracle"};
}

frame::Call call_of(const ListPoolsCmd&) {
    // Nothing is asked beyond the method itself, so the params are a JSON null and not an empty
    // object.
    return {.method = "velkor_listBridgeSponsorshipPools", .params = nullptr, .header = "Bridge Sponsorship Pools"};
}

frame::Call call_of(const SetRateCmd& c) {
    // The rate stays text because it outgrows 64 bits quickly: at 10^18 per unit, a rate of 20 is
    // 2 * 10^19, above the largest unsigned 64-bit value of about 1.84 * 10^19. Markup and window
    // are small enough to go as numbers. The chain ends in in_array(), unlike the quote's, so new
    // members go before it.
    return {.method = "velkor_setBridgeFeeRate",
            .params = frame::Params()
                          .add("adapter", c.adapter)
                          .add("dest_chain", c.dest_chain)
                          .add("rate_q18", c.rate_q18)
                          .add("markup_bps", c.markup_bps)
                          .add("valid_window_ms", c.valid_window_ms)
                          .in_array(),
            .header = "Bridge Fee \u2014 Set Governance Rate"};
}

frame::Call call_of(const SponsorCmd& c) {
    // These members carry a quote back to the node, so the user has to supply the values of the
    // quote being sponsored. The two times are sent as numbers, the fee, amount and rate as text.
    // The API key is missing from the list on purpose: endpoint_of takes it from the record.
    return {.method = "velkor_sponsorBridgeFee",
            .params = frame::Params()
                          .add("quote_id_hex", c.quote_id_hex)
                          .add("adapter", c.adapter)
                          .add("dest_chain", c.dest_chain)
                          .add("native_fee_smallest_unit", c.native_fee_smallest_unit)
                          .add("vlkr_amount_wei", c.vlkr_amount_wei)
                          .add("rate_q18_hex", c.rate_q18_hex)
                          .add("issued_at_ms", c.issued_at_ms)
                          .add("valid_until_ms", c.valid_until_ms)
                          .add("oracle_backing", c.oracle_backing)
                          .add("payer_did", c.payer_did)
                          .in_array(),
            .header = "Bridge Fee \u2014 Sponsor Quote"};
}

frame::Call call_of(const SetRefillCmd& c) {
    // As with the rate, the threshold goes as a number and the admin token stays out of the
    // params. One basis point is a hundredth of a percent, so 2500 stands for 25 percent.
    return {.method = "velkor_setSponsorshipRefillThreshold",
            .params = frame::Params()
                          .add("adapter", c.adapter)
                          .add("refill_threshold_bps", c.refill_threshold_bps)
                          .in_array(),
            .header = "Bridge Fee \u2014 Set Sponsorship Refill Threshold"};
}

frame::Call call_of(const AnalyticsCmd&) {
    // The request names no subject, as the key set by endpoint_of is the only thing in it that
    // tells callers apart. That is why the record is unused here.
    return {.method = "velkor_getBridgeAnalytics", .params = nullptr,
            .header = "Bridge Analytics \u2014 Subject Self-Read"};
}

frame::Call call_of(const ListAnalyticsCmd& c) {
    // Both branches of the conditional need one common type, hence the two conversions to
    // ordered_json. Without a filter the params are null, not an object with no members.
    return {.method = "velkor_listBridgeAnalytics",
            .params = c.key_id ? ordered_json(frame::Params().add("key_id", *c.key_id)) : ordered_json(nullptr),
            .header = "Bridge Analytics \u2014 Operator List"};
}

namespace {

// The node and the credentials a record carries; an empty credential leaves
// the client without one of its own.
template <class Record>
frame::Endpoint endpoint_of(const Record& c) {
    // Only the address is set by position; the other members keep their defaults until a
    // credential is found below.
    frame::Endpoint e{c.rpc};
    // The test runs at compile time on the record's type, and the assignment is dropped for
    // records without the member, which would not compile otherwise. A SetRateCmd therefore brings
    // an admin token, a SponsorCmd an API key, and a ListPoolsCmd only its address. A new record
    // gets its credential sent just by naming the member admin_token or api_key.
    if constexpr (requires { c.admin_token; }) e.admin_token = c.admin_token;
    if constexpr (requires { c.api_key; }) e.api_key = c.api_key;
    return e;
}

}  // namespace

void run_bridge_fee(const BridgeFeeCommand& command) {
    // The generic lambda is compiled once for each alternative, and overload resolution picks the
    // matching call_of. An alternative added to the variant without its own overload stops the
    // build here.
    std::visit([](const auto& c) { frame::run(endpoint_of(c), call_of(c)); }, command);
}

VELKOR_COMMAND_WORD(BridgeFeeCommand, run_bridge_fee)

}  // namespace velkor::cli::bridge_fee
