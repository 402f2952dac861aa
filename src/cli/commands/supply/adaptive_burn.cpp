/*
 * Shows one of four read-only burn views by asking the node once and printing what it answers. The
 * view is a template argument of the parsed command, so call_of settles the method and the header
 * at compile time through view_of. run_adaptive_burn then passes the whole variant to
 * frame::run_calls, and no field of the answer is looked at on the way.
 */
#include "cli/args.hpp"
#include "cli/commands/supply/supply.hpp"
#include "cli/frame.hpp"
#include "cli/commands/words.hpp"

namespace velkor::cli::adaptive_burn {

template <BurnView K>
VELKOR_ARGS(AdaptiveBurnCmd<K>, args::rpc<&Self::rpc>())

VELKOR_SUBCOMMANDS(AdaptiveBurnCommand,
    {"config", "Show the active BurnRateConfig (base/local/paymaster bps)"},
    {"metrics", "Show the latest SupplyMetricsSnapshot (circulating supply, burn/emission)"},
    {"recommendation", "Compute the recommended BurnRateRecommendation from current metrics"},
    {"proposals", "List in-flight adaptive-burn governance proposals"})

namespace {

struct View {
    std::string_view header;
    std::string_view method;
};

// Proposals has no return inside the switch: it breaks out to the final return, which also gives
// every path a value. A new BurnView without its own case would therefore be shown as proposals.
constexpr View view_of(BurnView k) {
    switch (k) {
        case BurnView::Config: return {"Adaptive Burn \u2014 BurnRateConfig", "velkor_getBurnRateConfig"};
        case BurnView::Metrics: return {"Adaptive Burn \u2014 SupplyMetricsSnapshot", "velkor_getSupplyMetrics"};
        case BurnView::Recommendation:
            return {"Adaptive Burn \u2014 Recommendation", "velkor_getBurnRateRecommendation"};
        case BurnView::Proposals: break;
    }
    return {"Adaptive Burn \u2014 In-flight Proposals", "velkor_listAdaptiveBurnProposals"};
}

}  // namespace

// A header, {} as params, the answer as pretty JSON.
template <BurnView K>
frame::Call call_of(const AdaptiveBurnCmd<K>&) {
    // Both members view string literals, so they stay valid after this local is gone.
    constexpr View view = view_of(K);
    return {.method = view.method, .header = view.header};
}

void run_adaptive_burn(const AdaptiveBurnCommand& command) { frame::run_calls(command); }

VELKOR_COMMAND_WORD(AdaptiveBurnCommand, run_adaptive_burn)

}  // namespace velkor::cli::adaptive_burn
