/*
 * Holds the data types and entry points through which the command grammar and the code that runs
 * the commands meet. Each subcommand is a plain struct of parsed options, and the structs of one
 * command word are joined in a std::variant. The grammar fills one alternative and the matching
 * run function visits it. Pricing and bond are variants nested inside ProviderCommand, so they are
 * dispatched in two steps. The provider and lease structs carry the node's address in `rpc`, while
 * the resources structs have no such member.
 */
#pragma once
// `provider` (registration, readouts, the price card and the compute bond),
// `resources` (the network's resource registries) and `lease` (hosting
// leases).
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "cli/grammar/grammar.hpp"
#include "cli/json.hpp"
#include "cli/rpc.hpp"

namespace velkor::cli::provider {

struct ProviderRegisterCmd {
    std::string type;
    std::optional<std::string> name;
    std::optional<std::string> did;
    // Kept as the typed decimal text, so it can be converted to wei without passing through a
    // floating-point value.
    std::string stake;
    std::uint32_t max_concurrent = 10;
    // One entry per use of the flag; order and duplicates are kept, so two equal cards give two
    // equal entries.
    std::vector<std::string> accelerators;
    std::optional<std::uint32_t> terabytes;
    std::optional<std::string> cloud_tier;
    std::string rpc;
};
struct ProviderStatusCmd {
    std::optional<std::string> address;
    bool detailed = false;
    std::string rpc;
};
struct ProviderModelsCmd {
    std::optional<std::string> address;
    std::string rpc;
};
struct ProviderListCmd {
    std::optional<std::string> type;
    std::string rpc;
};
struct ProviderCapacityCmd {
    std::string rpc;
};

// `provider pricing`
struct PricingSetCmd {
    // The two token prices are decimal texts, while the rates below are 64-bit numbers and so end
    // at 18446744073709551615 wei.
    std::string input_price_wei;
    std::string output_price_wei;
    // Optional from here on, so a rate that wasn't given can be told from one set to 0.
    std::optional<std::uint64_t> price_per_request_wei;
    std::optional<std::uint64_t> price_per_compute_ms_wei;
    std::optional<std::uint64_t> price_per_cached_read_token_wei;
    std::optional<std::uint64_t> price_per_cached_write_token_wei;
    std::optional<std::uint64_t> price_per_reasoning_loop_wei;
    std::optional<std::uint64_t> price_per_image_token_wei;
    std::optional<std::uint64_t> price_per_audio_second_wei;
    std::optional<std::uint64_t> price_per_video_second_wei;
    std::optional<std::uint64_t> price_per_pixel_step_wei;
    std::optional<std::uint64_t> price_per_frame_wei;
    std::string rpc;
};
struct PricingShowCmd {
    std::string rpc;
};
using PricingCommand = std::variant<PricingSetCmd, PricingShowCmd>;

// `provider bond`
struct BondPostCmd {
    std::string did;
    std::string address;
    // Decimal text in VLKR, not in wei as the prices above are.
    std::string amount;
    std::string rpc;
};
struct BondIncreaseCmd {
    std::string did;
    std::string address;
    std::string amount;
    std::string rpc;
};
struct BondGetCmd {
    std::string did;
    std::string rpc;
};
struct BondListCmd {
    std::string rpc;
};
struct BondWithdrawCmd {
    std::string did;
    std::string address;
    std::string rpc;
};
// The second half of leaving a bond: BondWithdrawCmd starts the cooldown, and this releases the
// vault after it. Both identify the bond by the same two fields, and neither takes an amount.
struct BondFinalizeCmd {
    std::string did;
    std::string address;
    std::string rpc;
};
struct BondParamsCmd {
    std::string rpc;
};
using ProviderBondCommand = std::variant<BondPostCmd, BondIncreaseCmd, BondGetCmd, BondListCmd, BondWithdrawCmd,
                                         BondFinalizeCmd, BondParamsCmd>;

using ProviderCommand = std::variant<ProviderRegisterCmd, ProviderStatusCmd, ProviderModelsCmd, ProviderListCmd,
                                     ProviderCapacityCmd, PricingCommand, ProviderBondCommand>;
// The subcommand words for this variant are listed in the order of its alternatives without naming
// their types, so keep both lists in step when adding one.
VELKOR_DECLARE_GRAMMAR(ProviderCommand);

void run_provider(const ProviderCommand& command);
void provider_pricing(const PricingCommand& command);
void run_provider_bond(const ProviderBondCommand& command);

// The per-unit rates of a price card, in wei.
struct ModalityRates {
    // Each field has a PricingSetCmd option of the same name plus "_wei". Here the values are
    // plain numbers starting at 0, so an unset rate and a rate of 0 look the same.
    std::uint64_t price_per_request = 0;
    std::uint64_t price_per_compute_ms = 0;
    std::uint64_t price_per_cached_read_token = 0;
    std::uint64_t price_per_cached_write_token = 0;
    std::uint64_t price_per_reasoning_loop = 0;
    std::uint64_t price_per_image_token = 0;
    std::uint64_t price_per_audio_second = 0;
    std::uint64_t price_per_video_second = 0;
    std::uint64_t price_per_pixel_step = 0;
    std::uint64_t price_per_frame = 0;
};

// A provider's price card as the node keeps it; prices are texts as the node
// sent them.
struct ProviderPricing {
    std::string input_price_per_token_wei;
    std::string output_price_per_token_wei;
    std::string network_max_input_wei;
    std::string network_max_output_wei;
    ModalityRates modality_rates;
};

// Reads a card where it stands (an object or the positional array form);
// null gives no card. Faults are the reader's JsonErrors.
std::optional<ProviderPricing> read_provider_pricing(JsonReader& reader);

// The native compute-bond transaction, signed by the node with the wallet of
// `from`; gives the transaction hash.
std::string submit_compute_bond_tx(const RpcClient& client, const std::string& from, ordered_json tx_type,
                                   std::uint64_t gas_limit);

void print_compute_bond(const ordered_json& bond);

}  // namespace velkor::cli::provider

namespace velkor::cli::resources {

struct ListResourcesCmd {
    // Still the raw comma-separated text, as is `tags`; both are split into arrays when the
    // request is built.
    std::optional<std::string> classes;
    std::optional<std::string> query;
    std::optional<std::string> tags;
    std::optional<std::string> category;
    std::optional<std::string> max_price;
    std::optional<std::string> creator;
    std::optional<std::uint64_t> limit;
    std::optional<std::uint64_t> offset;
};
struct UseResourceCmd {
    std::string resource_id;
    // The underscore is there because `class` is a keyword; the flag and the request key are both
    // plain "class".
    std::optional<std::string> class_;
    std::string params;
    std::optional<std::string> payer_wallet;
};
struct SpawnChildCmd {
    std::string parent_did;
    std::string display_name;
    // Text because atto amounts soon outgrow 64 bits: 20 VLKR is 20000000000000000000 atto, above
    // the unsigned limit of about 18.4 times 10^18.
    std::string vlkr_budget;
    std::optional<std::string> parent_wallet;
    // Signed, to match the option's acceptance of values that begin with a hyphen.
    std::optional<std::int64_t> valid_until;
    std::optional<std::string> max_per_transaction;
    std::optional<std::string> max_daily_spend;
    std::string key_type;
};

using ResourcesCommand = std::variant<ListResourcesCmd, UseResourceCmd, SpawnChildCmd>;
VELKOR_DECLARE_GRAMMAR(ResourcesCommand);

void run_resources(const ResourcesCommand& command);

}  // namespace velkor::cli::resources

namespace velkor::cli::lease {

struct LeaseListCmd {
    std::string rpc;
};
struct LeaseGetCmd {
    std::string app_id;
    std::string rpc;
};

using LeaseCommand = std::variant<LeaseListCmd, LeaseGetCmd>;
VELKOR_DECLARE_GRAMMAR(LeaseCommand);

void run_lease(const LeaseCommand& command);
void print_leases(const ordered_json& result);

}  // namespace velkor::cli::lease
