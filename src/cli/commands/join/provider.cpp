// The provider path of `join`: hardware and memory budget, the 1000 VLKR
// compute bond (faucet when short), registration, default prices, the
// largest catalog model that fits (downloaded on the node when needed) and
// a TEE cross-check. Everything on the network side is the node's work.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <thread>

#include "cli/commands/join/join.hpp"
#include "cli/frame.hpp"
#include "cli/hardware_probe.hpp"
#include "cli/output.hpp"
#include "cli/readers.hpp"
#include "cli/shared.hpp"
#include "types/error.hpp"

namespace velkor::cli::join {

namespace {

constexpr u128 kBondWei = static_cast<u128>(1000) * 1'000'000'000'000'000'000ULL;
constexpr std::string_view kBondWeiText = "1000000000000000000000";
constexpr std::uint64_t kBondGasLimit = 80000;

std::string one_decimal(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.1f", v);
    return buf;
}

// The wallet's balance in wei; any failure reads as 0.
u128 fetch_balance_wei(const RpcClient& client, const std::string& address) {
    ordered_json r;
    try {
        r = rpc_call<ordered_json>(client, "eth_getBalance", ordered_json::array({address, "latest"}));
    } catch (const Error&) {
        return 0;
    }
    std::string_view text = r.is_string() ? std::string_view(r.get_ref<const std::string&>()) : "0x0";
    while (text.substr(0, 2) == "0x") text.remove_prefix(2);
    return read_plain_u128(text, 16).value_or(0);
}

// A call whose failure ends the onboarding with `what` and the call's message.
ordered_json step(const RpcClient& client, std::string_view method, ordered_json params, std::string_view what) {
    try {
        return rpc_call<ordered_json>(client, method, std::move(params));
    } catch (const Error& e) {
        throw Error(std::string(what) + e.message());
    }
}

struct Choice {
    std::string id;
    std::string name;
    std::uint64_t size_bytes = 0;
    bool downloaded = false;
};

std::optional<Choice> choose_model(const std::vector<ordered_json>& models, double budget) {
    std::optional<Choice> best;
    for (const auto& m : models) {
        if (!m.is_object()) continue;
        const auto min_ram = json_member_u64(m, "min_ram_gb");
        if (!min_ram || static_cast<double>(*min_ram) > budget) continue;
        const std::string id = text_or(m, "id", "");
        Choice c{id, text_or(m, "name", id), count_or(m, "size_bytes"), json_member_bool(m, "downloaded").value_or(false)};
        if (!best || (c.downloaded && !best->downloaded) ||
            (c.downloaded == best->downloaded && c.size_bytes > best->size_bytes))
            best = std::move(c);
    }
    return best;
}

void wait_for_download(const RpcClient& client, const std::string& model_id, frame::Waiting& waiting) {
    while (true) {
        std::this_thread::sleep_for(std::chrono::seconds(5));
        std::vector<ordered_json> models;
        try {
            models = rpc_call<std::vector<ordered_json>>(client, "velkor_listModels", ordered_json::object());
        } catch (const Error&) {
            continue;
        }
        const ordered_json* entry = nullptr;
        for (const auto& m : models)
            if (m.is_object() && json_member_text(m, "id") == model_id) {
                entry = &m;
                break;
            }
        if (entry == nullptr) continue;
        if (const ordered_json* status = json_member(*entry, "download_status")) {
            const std::string s = status->is_string() ? status->get<std::string>() : "unknown";
            if (s == "failed") {
                waiting.clear();
                throw Error("Model download failed on node — check the node logs and re-run `velkor join --provider`.");
            }
            if (s == "completed") return;
        }
        const double progress = number_or(*entry, "download_progress", 0.0);
        char pct[32];
        std::snprintf(pct, sizeof pct, "%.0f", progress);
        waiting.set_message("Downloading " + model_id + " on node... " + pct + "%");
    }
}

}  // namespace

MemoryBudget memory_budget(const HardwareProfile& hardware) {
    double largest = 0.0;
    for (const auto& g : hardware.gpus)
        if (!std::isnan(g.memory_gb) && g.memory_gb > largest) largest = g.memory_gb;
    if (largest > 0) return {hardware.unified_memory ? hardware.total_ram_gb * 0.7 : largest, 4};
    return {hardware.total_ram_gb * 0.7, 2};
}

ProviderOutcome provider_setup(const RpcClient& client, const std::string& did, const std::string& address,
                               const std::string& name) {
    write_stdout("\n");
    print_header("Provider Setup");
    write_stdout("\n");

    HardwareProfile hw;
    {
        frame::Waiting detecting("Detecting hardware...");
        hw = detect_hardware();
        detecting.clear();
    }
    print_field("CPU", hw.cpu_model + " (" + std::to_string(hw.cpu_cores) + " cores, " +
                           std::to_string(hw.cpu_threads) + " threads)");
    print_field("RAM", one_decimal(hw.total_ram_gb) + " GB" + (hw.unified_memory ? " (unified)" : ""));
    if (hw.gpus.empty()) print_field("GPU", "None detected (CPU inference)");
    for (std::size_t i = 0; i < hw.gpus.size(); ++i)
        print_field("GPU " + std::to_string(i + 1), hw.gpus[i].name + " (" + one_decimal(hw.gpus[i].memory_gb) + " GB)");
    print_field("TEE", hw.tee_available ? hw.tee_type.value_or("available") : "not available");
    const MemoryBudget budget = memory_budget(hw);
    print_field("Model memory budget", one_decimal(budget.gb) + " GB");
    write_stdout("\n");

    frame::Waiting balance_wait("Checking wallet balance...");
    u128 balance = fetch_balance_wei(client, address);
    if (balance < kBondWei) {
        balance_wait.set_message("Requesting testnet VLKR from faucet...");
        try {
            (void)rpc_call<ordered_json>(client, "velkor_faucet", frame::Params().add("address", address));
            balance = fetch_balance_wei(client, address);
        } catch (const Error& e) {
            balance_wait.clear();
            print_warning("Faucet request failed: " + e.message());
        }
    }
    balance_wait.clear();
    print_field("Balance", format_vlkr(balance));
    if (balance < kBondWei)
        throw Error("Wallet " + address + " holds less than the 1000 VLKR compute bond the model-provider rung "
                    "requires. Fund it and re-run `velkor join --provider`.");

    // The node answers "no bond" with a null result (which the road reports
    // as an empty response). A query that fails otherwise says nothing about
    // the bond: stop rather than post a second one.
    ordered_json bond;
    try {
        bond = rpc_call<ordered_json>(client, "velkor_getComputeBond",
                                      frame::in_array(frame::Params().add("provider_did", did)));
    } catch (const Error& e) {
        if (e.message() != "Empty RPC response") throw Error("Compute bond query failed: " + e.message());
    }
    if (!bond.is_null()) {
        print_success("Compute bond already posted for this DID");
    } else {
        frame::Waiting posting("Posting compute bond (1000 VLKR)...");
        try {
            const NonceAndChainId nc = nonce_and_chain_id(client, address);
            ordered_json kind = ordered_json::object();
            kind["PostComputeBond"] = frame::Params().add("provider_did", did).add("amount", kBondWeiText).take();
            (void)rpc_call<ordered_json>(client, "velkor_signAndSendTransaction",
                                         native_tx_envelope(address, std::move(kind), kBondGasLimit, nc));
        } catch (const Error& e) {
            throw Error("Compute bond failed: " + e.message());
        }
        posting.clear();
        print_success("Compute bond posted (1000 VLKR)");
    }

    frame::Waiting registering("Registering as model provider...");
    const ordered_json registered = step(client, "velkor_registerProvider",
                                         frame::in_array(frame::Params()
                                                             .add("provider_type", "model-provider")
                                                             .add("name", name)
                                                             .add("provider_did", did)
                                                             .add("max_concurrent", budget.max_concurrent)),
                                         "Provider registration failed: ");
    registering.clear();
    print_success("Registered as model provider");
    if (auto id = json_member_text(registered, "provider_id")) print_field("Provider ID", *id);

    ProviderOutcome outcome;
    outcome.pricing = {"100000000000000", "200000000000000", "1000000000000000", "2000000000000000"};
    frame::Waiting pricing("Setting default pricing...");
    (void)step(client, "velkor_setProviderPricing",
               frame::in_array(frame::Params()
                                   .add("input_price_per_token_wei", outcome.pricing.input_price_per_token_wei)
                                   .add("output_price_per_token_wei", outcome.pricing.output_price_per_token_wei)
                                   .add("network_max_input_wei", outcome.pricing.network_max_input_wei)
                                   .add("network_max_output_wei", outcome.pricing.network_max_output_wei)),
               "Setting pricing failed: ");
    pricing.clear();
    print_success("Pricing set: 0.0001 VLKR/input token, 0.0002 VLKR/output token");

    std::vector<ordered_json> models;
    try {
        models = rpc_call<std::vector<ordered_json>>(client, "velkor_listModels", ordered_json::object());
    } catch (const Error& e) {
        throw Error("Listing models failed: " + e.message());
    }
    const std::optional<Choice> choice = choose_model(models, budget.gb);
    if (!choice) {
        print_warning("No catalog model fits within " + one_decimal(budget.gb) +
                      " GB — provider is registered but not serving. Serve one manually with `velkor model serve "
                      "<model-id> --rpc " + client.url() + "`.");
        return outcome;
    }
    print_field("Selected model",
                choice->name + " (" + one_decimal(static_cast<double>(choice->size_bytes) / 1e9) + " GB)");
    if (!choice->downloaded) {
        frame::Waiting downloading("Downloading " + choice->id + " on node...");
        (void)step(client.with_call_kind(CallKind::Work), "velkor_downloadModel",
                   frame::Params().add("model_id", choice->id),
                   "Download request failed: ");
        wait_for_download(client, choice->id, downloading);
        downloading.clear();
        print_success("Model " + choice->id + " downloaded");
    }
    frame::Waiting serving("Serving " + choice->id + " to the network...");
    const ordered_json served = step(client.with_call_kind(CallKind::Work), "velkor_serveModel",
                                     frame::Params()
                                         .add("model_id", choice->id)
                                         .add("user_forced", false)
                                         .add("force_single", false)
                                         .add("visibility", "network"),
                                     "Serve request failed: ");
    serving.clear();
    print_success("Model " + choice->id + " is serving on the network");
    if (auto api = json_member_text(served, "api_endpoint")) print_field("API Endpoint", *api);
    outcome.model_id = choice->id;

    if (hw.tee_available) {
        try {
            const ordered_json tee = rpc_call<ordered_json>(client, "velkor_detectTee", ordered_json::array());
            if (json_member_bool(tee, "available") == std::optional<bool>(true))
                print_success("TEE detected on node: " + text_or(tee, "vendor", "unknown") +
                              " — attestation is announced with your capacity");
            else
                print_info("TEE hardware detected locally but not visible to the node — confidential-tier serving "
                           "stays off until the node runs on the TEE host.");
        } catch (const Error& e) {
            print_warning("TEE detection on node failed: " + e.message());
        }
    }
    return outcome;
}

}  // namespace velkor::cli::join
