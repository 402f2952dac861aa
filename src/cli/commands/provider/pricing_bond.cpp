// `provider pricing` (the price card) and `provider bond` (the compute bond).
#include <fmt/format.h>

#include "cli/commands/provider/provider.hpp"
#include "cli/frame.hpp"
#include "cli/output.hpp"
#include "cli/readers.hpp"
#include "cli/shared.hpp"
#include "types/error.hpp"

namespace velkor::cli::provider {

namespace {

constexpr std::string_view kRateNames[] = {
    "price_per_request",        "price_per_compute_ms",   "price_per_cached_read_token",
    "price_per_cached_write_token", "price_per_reasoning_loop", "price_per_image_token",
    "price_per_audio_second",   "price_per_video_second", "price_per_pixel_step",
    "price_per_frame"};

std::uint64_t* rate_field(ModalityRates& r, std::size_t i) {
    std::uint64_t* fields[] = {&r.price_per_request,        &r.price_per_compute_ms,   &r.price_per_cached_read_token,
                               &r.price_per_cached_write_token, &r.price_per_reasoning_loop, &r.price_per_image_token,
                               &r.price_per_audio_second,   &r.price_per_video_second, &r.price_per_pixel_step,
                               &r.price_per_frame};
    return fields[i];
}

ModalityRates read_modality_rates(JsonReader& r) {
    ModalityRates rates;
    read_record(r, {"struct ModalityRates", kRateNames, 10, 10}, [&](std::size_t i) { *rate_field(rates, i) = r.read_u64(); });
    return rates;
}

// A token price: an optional "+" and decimal digits, at most 2^128 - 1.
std::optional<types::u128> read_price(std::string_view text) {
    std::string_view digits = text;
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    if (digits.empty()) return std::nullopt;
    for (char ch : digits) {
        if (ch < '0' || ch > '9') return std::nullopt;
    }
    return read_plain_u128(digits, 10);
}

// Sets `key` of `object` where it stands, or appends it.
void put_member(ordered_json& object, const std::string& key, ordered_json value) { object[key] = std::move(value); }

void run_pricing_show(const PricingShowCmd& c) {
    print_header("Provider Pricing");
    frame::Waiting waiting("Fetching pricing...");
    const RpcClient client = frame::client(c.rpc);
    std::optional<ProviderPricing> card;
    client.call_reading("velkor_getProviderPricing", ordered_json::array(),
                        [&](JsonReader& r) { card = read_provider_pricing(r); });
    waiting.clear();

    const ProviderPricing& p = *card;
    const ModalityRates& m = p.modality_rates;
    write_stdout("\n");
    print_field("Input Price", p.input_price_per_token_wei + " wei/token");
    print_field("Output Price", p.output_price_per_token_wei + " wei/token");
    write_stdout("\n");
    const std::pair<std::string_view, std::string> lines[] = {
        {"Per Request", std::to_string(m.price_per_request) + " wei/request"},
        {"Per Compute ms", std::to_string(m.price_per_compute_ms) + " wei/ms"},
        {"Cached Read", std::to_string(m.price_per_cached_read_token) + " wei/token"},
        {"Cached Write", std::to_string(m.price_per_cached_write_token) + " wei/token"},
        {"Reasoning Loop", std::to_string(m.price_per_reasoning_loop) + " wei/loop"},
        {"Image Token", std::to_string(m.price_per_image_token) + " wei/token"},
        {"Audio", std::to_string(m.price_per_audio_second) + " wei/second"},
        {"Video", std::to_string(m.price_per_video_second) + " wei/second"},
        {"Pixel Step", std::to_string(m.price_per_pixel_step) + " wei/pixel-step"},
        {"Frame", std::to_string(m.price_per_frame) + " wei/frame"},
    };
    for (const auto& [label, value] : lines) print_field(label, value);
    write_stdout("\n");
    print_field("Network Max Input", p.network_max_input_wei + " wei/token");
    print_field("Network Max Output", p.network_max_output_wei + " wei/unit");
}

void run_pricing_set(const PricingSetCmd& c) {
    const auto input = read_price(c.input_price_wei);
    if (!input) throw Error("--input-price-wei must be a non-negative integer");
    const auto output = read_price(c.output_price_wei);
    if (!output) throw Error("--output-price-wei must be a non-negative integer");
    const std::string input_text = types::u128_to_string(*input);
    const std::string output_text = types::u128_to_string(*output);

    print_header("Set Provider Pricing");
    write_stdout("\n");
    print_field("Input Price", input_text + " wei/token");
    print_field("Output Price", output_text + " wei/token");
    write_stdout("\n");

    frame::Waiting waiting("Updating pricing...");
    const RpcClient client = frame::client(c.rpc);
    ordered_json card = frame::send(client, "velkor_getProviderPricing", ordered_json::array());
    if (!card.is_object()) throw Error("the node's price card is not a JSON object; nothing was sent");

    put_member(card, "input_price_per_token_wei", input_text);
    put_member(card, "output_price_per_token_wei", output_text);
    const std::optional<std::uint64_t> rates[] = {
        c.price_per_request_wei,        c.price_per_compute_ms_wei,     c.price_per_cached_read_token_wei,
        c.price_per_cached_write_token_wei, c.price_per_reasoning_loop_wei, c.price_per_image_token_wei,
        c.price_per_audio_second_wei,   c.price_per_video_second_wei,   c.price_per_pixel_step_wei,
        c.price_per_frame_wei};
    for (std::size_t i = 0; i < std::size(rates); ++i) {
        if (!rates[i]) continue;
        ordered_json& block = card["modality_rates"];
        if (block.is_null()) block = ordered_json::object();
        if (!block.is_object()) throw Error("the node's modality_rates is not a JSON object; nothing was sent");
        put_member(block, std::string(kRateNames[i]), *rates[i]);
    }

    frame::send(client, "velkor_setProviderPricing", ordered_json::array({card}));
    waiting.clear();
    print_success("Provider pricing updated successfully!");
}

// ------------------------------------------------------------------ bond

constexpr std::string_view kZeroAddress = "0x0000000000000000000000000000000000000000000000000000000000000000";

ordered_json bond_kind(std::string_view kind, const std::string& did, const std::string* amount_wei) {
    frame::Params body;
    body.add("provider_did", did);
    if (amount_wei != nullptr) body.add("amount", *amount_wei);
    return frame::Params().add(kind, body.take()).take();
}

std::string amount_display(const std::string& typed, const std::string& wei) {
    return typed + " VLKR (" + wei + " wei)";
}

// The closing lines of a submitted bond transaction.
void print_submitted(std::string_view kind, const std::string& hash) {
    print_success(std::string(kind) + " transaction submitted");
    write_stdout("\n");
    print_field("Transaction Hash", hash);
}

std::string submit(const std::string& rpc, std::string_view spinner, const std::string& from, ordered_json tx_type,
                   std::uint64_t gas_limit) {
    const RpcClient client = frame::client(rpc);
    frame::Waiting waiting(spinner);
    std::string hash = submit_compute_bond_tx(client, from, std::move(tx_type), gas_limit);
    waiting.clear();
    return hash;
}

void run_bond(const BondPostCmd& c) {
    print_header("Post Compute Bond");
    const std::string wei = parse_amount_wei(c.amount);
    print_field("Provider DID", c.did);
    print_field("Provider Address", shorten_middle(c.address));
    print_field("Amount", amount_display(c.amount, wei));
    write_stdout("\n");
    const std::string hash = submit(c.rpc, "Posting compute bond...", c.address, bond_kind("PostComputeBond", c.did, &wei), 80000);
    print_submitted("PostComputeBond", hash);
    print_info("Run `velkor provider bond get` once the block finalizes to see the bond state.");
}

void run_bond(const BondIncreaseCmd& c) {
    print_header("Increase Compute Bond");
    const std::string wei = parse_amount_wei(c.amount);
    print_field("Provider DID", c.did);
    print_field("Top-up", amount_display(c.amount, wei));
    write_stdout("\n");
    const std::string hash =
        submit(c.rpc, "Increasing compute bond...", c.address, bond_kind("IncreaseComputeBond", c.did, &wei), 60000);
    print_submitted("IncreaseComputeBond", hash);
}

void run_bond(const BondWithdrawCmd& c) {
    print_header("Withdraw Compute Bond");
    print_info(
        "Active \u2192 Cooldown starts the unbonding window. The vault stays funded \u2014 and stays slashable \u2014 "
        "until the cooldown elapses.");
    write_stdout("\n");
    const std::string hash =
        submit(c.rpc, "Submitting withdrawal...", c.address, bond_kind("WithdrawComputeBond", c.did, nullptr), 50000);
    print_submitted("WithdrawComputeBond", hash);
    print_info("Run `velkor provider bond finalize` once the cooldown deadline passes to reclaim the vault.");
}

void run_bond(const BondFinalizeCmd& c) {
    print_header("Finalize Compute Bond Withdrawal");
    print_info(
        "Releases the vault balance back to the provider wallet. The cooldown deadline is checked against the block "
        "timestamp.");
    write_stdout("\n");
    const std::string hash = submit(c.rpc, "Submitting finalization...", c.address,
                                    bond_kind("FinalizeComputeBondWithdrawal", c.did, nullptr), 60000);
    print_submitted("FinalizeComputeBondWithdrawal", hash);
}

void run_bond(const BondGetCmd& c) {
    frame::run(c.rpc, {.method = "velkor_getComputeBond",
                       .params = ordered_json::array({frame::Params().add("provider_did", c.did).take()}),
                       .header = "Compute Bond",
                       .spinner = "Fetching compute bond...",
                       .print = print_compute_bond});
}

void print_bond_list(const ordered_json& result) {
    const ordered_json* bonds = json_member(result, "bonds");
    if (bonds == nullptr || !bonds->is_array() || bonds->empty()) {
        print_info("No compute bonds posted yet");
        return;
    }
    std::vector<std::vector<std::string>> rows;
    for (const auto& b : *bonds) {
        rows.push_back({text_or(b, "provider_did"), shorten_middle(text_or(b, "provider_address")),
                        text_or(b, "amount", "0"), text_or(b, "status", "?"),
                        json_member_bool(b, "is_eligible").value_or(false) ? "true" : "false"});
    }
    print_table({"Provider DID", "Address", "Amount (wei)", "Status", "Eligible"}, rows);
    write_stdout("\n");
    print_field("Total", std::to_string(bonds->size()));
}

void run_bond(const BondListCmd& c) {
    frame::run(c.rpc, {.method = "velkor_listComputeBonds",
                       .params = ordered_json::array(),
                       .header = "Compute Bonds",
                       .spinner = "Listing compute bonds...",
                       .print = print_bond_list});
}

void print_bond_params(const ordered_json& result) {
    if (auto min = json_member_text(result, "min_bond_wei")) print_field("Minimum Bond (wei)", *min);
    if (auto ms = json_member_u64(result, "cooldown_ms")) {
        print_field("Cooldown", fmt::format("{} ms ({:.1f} days)", *ms, static_cast<double>(*ms) / 86400000.0));
    }
}

void run_bond(const BondParamsCmd& c) {
    frame::run(c.rpc, {.method = "velkor_computeBondParams",
                       .params = ordered_json::array(),
                       .header = "Compute Bond Parameters",
                       .spinner = "Fetching bond parameters...",
                       .print = print_bond_params});
}

}  // namespace

std::optional<ProviderPricing> read_provider_pricing(JsonReader& r) {
    if (r.try_null()) return std::nullopt;
    static constexpr std::string_view names[] = {"input_price_per_token_wei", "output_price_per_token_wei",
                                                 "network_max_input_wei", "network_max_output_wei", "modality_rates"};
    ProviderPricing p;
    std::string* texts[] = {&p.input_price_per_token_wei, &p.output_price_per_token_wei, &p.network_max_input_wei,
                            &p.network_max_output_wei};
    read_record(r, {"struct ProviderPricing", names, 5, 5}, [&](std::size_t i) {
        if (i < 4) *texts[i] = r.read_string();
        else p.modality_rates = read_modality_rates(r);
    });
    return p;
}

std::string submit_compute_bond_tx(const RpcClient& client, const std::string& from, ordered_json tx_type,
                                   std::uint64_t gas_limit) {
    const NonceAndChainId ids = nonce_and_chain_id(client, from);
    const ordered_json tx = frame::Params()
                                .add("from", from)
                                .add("to", kZeroAddress)
                                .add("value", 0)
                                .add("gas_limit", gas_limit)
                                .add("gas_price", 1000000000)
                                .add("nonce", ids.nonce)
                                .add("chain_id", ids.chain_id)
                                .add("tx_type", std::move(tx_type));
    return tx_hash_from_result(rpc_call_with_gas_retry(client, "velkor_signAndSendTransaction", tx));
}

void print_compute_bond(const ordered_json& bond) {
    if (!bond.is_object()) return;
    if (auto v = json_member_text(bond, "provider_did")) print_field("Provider DID", *v);
    if (auto v = json_member_text(bond, "provider_address")) print_field("Provider Address", shorten_middle(*v));
    if (auto v = json_member_text(bond, "amount")) print_field("Amount (wei)", *v);
    if (auto v = json_member_text(bond, "status")) print_status_line("Status", *v, *v == "Active");
    if (auto v = json_member_u64(bond, "cooldown_until")) print_field("Cooldown Until (ms)", std::to_string(*v));
    if (auto v = json_member_u64(bond, "last_modified_block")) print_field("Last Modified Block", std::to_string(*v));
    if (auto v = json_member_text(bond, "effective_amount")) print_field("Effective for Registration", *v);
    if (auto v = json_member_bool(bond, "is_eligible")) print_field("Registration-Eligible", *v ? "true" : "false");
}

void provider_pricing(const PricingCommand& command) {
    std::visit(
        [](const auto& c) {
            if constexpr (std::is_same_v<std::decay_t<decltype(c)>, PricingSetCmd>) run_pricing_set(c);
            else run_pricing_show(c);
        },
        command);
}

void run_provider_bond(const ProviderBondCommand& command) {
    std::visit([](const auto& c) { run_bond(c); }, command);
}

}  // namespace velkor::cli::provider
