/*
 * Lists the networks a payment can settle on, or asks the node where one particular charge would
 * go. Both sub-commands call the same method: list sends no parameters and filters the returned
 * networks locally, while route sends the charge and prints the "route" part of the answer. Their
 * call_of functions attach a print callback that refers back to the command, which supplies the
 * filters, the JSON switch or the amount.
 */
#include "cli/args.hpp"
#include "cli/commands/supply/supply.hpp"
#include "cli/frame.hpp"
#include "cli/output.hpp"
#include "cli/readers.hpp"
#include "types/utf8.hpp"
#include "cli/commands/words.hpp"

namespace velkor::cli::rails {

VELKOR_ARGS(ListCmd,
    flag<&Self::x402_only>("x402_only", "x402-only").help("Show only rails that can settle an x402 payment"),
    opt<&Self::asset>("asset", "asset").help("Show only rails carrying this asset (e.g. USDC, RLUSD, pUSD)"),
    flag<&Self::json>("json", "json"),
    args::rpc_bare<&Self::rpc>())
VELKOR_ARGS(RouteCmd,
    pos<&Self::amount_wei>("amount_wei").help("Charge to route, in VLKR wei"),
    opt<&Self::asset>("asset", "asset").help("Asset the payee wants to hold. Omit for VLKR on the home chain"),
    opt<&Self::vlkr_micro_usd>("vlkr_micro_usd", "vlkr-micro-usd")
        .help("VLKR price in micro-USD, needed to compare against a rail's fee. Without it the node settles on the "
              "home chain rather than guessing"),
    args::rpc_bare<&Self::rpc>())

VELKOR_SUBCOMMANDS(RailsCommand,
    {"list", "List every network a payment can settle on"},
    {"route", "Ask where a specific charge would settle"})

namespace {

// Shared by list and route; the parameters are what make the node's answer carry a routing
// decision.
constexpr std::string_view kMethod = "velkor_settlementNetworks";
// Shown as the rail by print_route when the decision names no chain of its own.
constexpr std::string_view kHomeChain = "velkor:1337";

// A key that yields no boolean counts as false, so a network that does not state "x402" is dropped
// by --x402-only.
bool is_true(const ordered_json& object, std::string_view key) {
    return json_member_bool(object, key).value_or(false);
}

// The string entries of a network's stablecoin list, in order.
std::vector<std::string> stablecoins(const ordered_json& network) {
    std::vector<std::string> out;
    if (const ordered_json* list = json_member(network, "native_stablecoins"); list && list->is_array()) {
        for (const auto& e : *list) {
            // Entries of another type are skipped, since get<std::string> would throw on them and
            // end the listing.
            if (e.is_string()) out.push_back(e.get<std::string>());
        }
    }
    return out;
}

// The same asset name: equal once ASCII letters are lower-cased on both sides.
bool same_asset(std::string_view a, std::string_view b) { return types::ascii_lower(a) == types::ascii_lower(b); }

// Stablecoins are tried first, then the native asset, so --asset finds a network by either. The
// whole name must match apart from ASCII case: "usdc" finds "USDC" but not "USDC.e".
bool carries(const ordered_json& network, std::string_view asset) {
    for (const auto& coin : stablecoins(network)) {
        if (same_asset(coin, asset)) return true;
    }
    const auto native = json_member_text(network, "native_asset");
    return native && same_asset(*native, asset);
}

// For example, caip2 "eip155:1", family "evm", minimum 1000, x402 true and the coins USDC and EURC
// give "eip155:1 — evm, min 1000 µUSD, x402 [USDC, EURC]". The x402 mark and the bracketed list
// are left out when they do not apply.
std::string network_detail(const ordered_json& network) {
    std::string detail = text_or(network, "caip2", "?") + " \u2014 " + text_or(network, "family", "?") + ", min " +
                         to_compact(json_member_or_null(network, "min_payment_micro_usd")) + " \u00b5USD";
    if (is_true(network, "x402")) detail += ", x402";
    if (const auto coins = stablecoins(network); !coins.empty()) {
        detail += " [";
        // The separator goes before every coin except the first, so none trails at the end.
        for (std::size_t i = 0; i < coins.size(); ++i) detail += (i ? ", " : "") + coins[i];
        detail += "]";
    }
    return detail;
}

void print_networks(const ListCmd& c, const ordered_json& r) {
    print_header("Settlement rails");
    print_field("Primary", text_or(r, "primary", "?"));
    print_field("Micro-settlement floor", text_or(r, "micro_settlement_floor_wei", "?"));
    print_blank_line();
    const ordered_json* networks = json_member(r, "networks");
    // The primary rail and the floor are already printed by now, so an answer without a network
    // list still gives a partial readout.
    if (networks == nullptr || !networks->is_array()) return;
    for (const auto& network : *networks) {
        // The filters combine: with both given, a network must support x402 and also carry the
        // asset.
        if (c.x402_only && !is_true(network, "x402")) continue;
        if (c.asset && !carries(network, *c.asset)) continue;
        print_field(text_or(network, "name", "?"), network_detail(network));
    }
}

void print_route(const RouteCmd& c, const ordered_json& r) {
    const ordered_json& route = json_member_or_null(r, "route");
    print_header("Routing decision");
    print_field("Amount (wei)", c.amount_wei);
    // kind stays optional so that the comparisons below work without a check: an empty optional
    // equals neither string. A decision with no kind is thus printed as "?" and goes on to the
    // rail line, like any kind not named below.
    const auto kind = json_member_text(route, "kind");
    print_field("Decision", kind.value_or("?"));
    print_field("Settles now", is_true(route, "settles_now") ? "yes" : "no");
    if (kind == "accumulate") {
        print_warning("Below the micro-settlement floor \u2014 hold it in a micropayment channel. Settling it alone "
                      "would cost more than it moves.");
    } else if (kind == "no_viable_rail") {
        print_warning("No rail carries this asset at this size. Accumulate, or have the payee accept another asset.");
    } else {
        print_field("Rail", text_or(json_member_or_null(route, "detail"), "caip2", kHomeChain));
    }
}

}  // namespace

// Nothing is printed before the answer: with --json it is the whole output,
// unfiltered; otherwise the header and the networks that pass the filters.
frame::Call call_of(const ListCmd& c) {
    // The callback refers to the command, which must stay alive until the answer has been printed.
    return {.method = kMethod, .print = [&c](const ordered_json& r) {
                if (c.json) frame::print_json(r);
                else print_networks(c, r);
            }};
}

// An asset or price that was not given goes out as null, so the key remains in the request. The
// amount is text throughout, so it is not bound by the range of a 64-bit integer.
frame::Call call_of(const RouteCmd& c) {
    return {.method = kMethod,
            .params = frame::Params()
                          .add("amount_wei", c.amount_wei)
                          .add_or_null("asset", c.asset)
                          .add_or_null("vlkr_micro_usd", c.vlkr_micro_usd),
            .print = [&c](const ordered_json& r) { print_route(c, r); }};
}

void run_rails(const RailsCommand& command) { frame::run_calls(command); }

VELKOR_COMMAND_WORD(RailsCommand, run_rails)

}  // namespace velkor::cli::rails
