/*
 * Declares the argument grammar of the `provider` commands and runs them: one function for each of
 * register, status, models, list and capacity, with pricing and bond handed on to provider_pricing
 * and run_provider_bond. Control enters at run_provider, which visits the parsed variant and
 * passes the filled struct to its function. That function prints a header, shows a waiting
 * message, calls the node over RPC, clears the message and prints fields or a table from the JSON
 * reply. Replies are read leniently, so a missing member becomes a skipped line or a placeholder
 * cell. No state outlives a command; registration alone asks for confirmation first.
 */
#include "cli/commands/provider/provider.hpp"

#include <fmt/format.h>

#include "cli/args.hpp"
#include "cli/commands/words.hpp"
#include "cli/frame.hpp"
#include "cli/output.hpp"
#include "cli/prompt.hpp"
#include "cli/readers.hpp"
#include "cli/shared.hpp"
#include "types/error.hpp"
#include "types/roles.hpp"
#include "types/utf8.hpp"

namespace velkor::cli::provider {

// Ties each member to its option through a member pointer, so renaming a field in the struct must
// be followed here. The two strings are separate spellings, with an underscore in the first and a
// hyphen in the second (max_concurrent, max-concurrent). Members that may be left out are
// std::optional, a vector, or carry a .def text; the "10" given here repeats the initializer of
// max_concurrent in the struct, so change both together.
VELKOR_ARGS(ProviderRegisterCmd,
    opt<&Self::type>("type", "type")
        .help("Provider type: validator, rpc, tee, model, compute, storage, cloud, trainer, syncer"),
    opt<&Self::name>("name", "name").help("Provider name"),
    opt<&Self::did>("did", "did")
        .help("Provider DID \u2014 must match a posted compute bond. Required for every service role; ignored for "
              "validators, which are gated by self-stake instead"),
    opt<&Self::stake>("stake", "stake")
        .def("0")
        .help("Stake amount (VLKR). Each role carries its own bond; compute, storage and cloud bonds scale with the "
              "capacity pledged below"),
    opt<&Self::max_concurrent>("max_concurrent", "max-concurrent").def("10").help("Maximum concurrent requests"),
    opt<&Self::accelerators>("accelerators", "accelerator")
        .help("Accelerator classes pledged, for compute providers. Repeat the flag once per card: integrated, "
              "consumer, workstation, datacentre"),
    opt<&Self::terabytes>("terabytes", "terabytes").help("Whole terabytes pledged, for storage providers"),
    opt<&Self::cloud_tier>("cloud_tier", "cloud-tier")
        .help("Highest cloud service class offered, for cloud operators: functions, databases, machines"),
    args::rpc<&Self::rpc>())

VELKOR_ARGS(ProviderStatusCmd,
    opt<&Self::address>("address", "address").help("Provider address (optional, uses default wallet if not specified)"),
    flag<&Self::detailed>("detailed", "detailed").help("Show detailed statistics"),
    args::rpc<&Self::rpc>())

VELKOR_ARGS(ProviderModelsCmd,
    opt<&Self::address>("address", "address").help("Provider address (optional, uses default wallet if not specified)"),
    args::rpc<&Self::rpc>())

VELKOR_ARGS(ProviderListCmd,
    opt<&Self::type>("type", "provider-type").value_name("type").help("Filter by provider type (llm, tee, general)"),
    args::rpc<&Self::rpc>())

VELKOR_ARGS(ProviderCapacityCmd, args::rpc<&Self::rpc>())

VELKOR_ARGS(PricingSetCmd,
    opt<&Self::input_price_wei>("input_price_wei", "input-price-wei").help("Wei per input token (decimal string)"),
    opt<&Self::output_price_wei>("output_price_wei", "output-price-wei").help("Wei per output token (decimal string)"),
    opt<&Self::price_per_request_wei>("price_per_request_wei", "price-per-request-wei")
        .help("Wei per request: a floor on a metered quote, and the whole quote under per-request pricing"),
    opt<&Self::price_per_compute_ms_wei>("price_per_compute_ms_wei", "price-per-compute-ms-wei")
        .help("Wei per millisecond of compute, read under per-compute-time pricing"),
    opt<&Self::price_per_cached_read_token_wei>("price_per_cached_read_token_wei", "price-per-cached-read-token-wei")
        .help("Wei per prompt token served from cache"),
    opt<&Self::price_per_cached_write_token_wei>("price_per_cached_write_token_wei", "price-per-cached-write-token-wei")
        .help("Wei per prompt token written into cache, charged on top of the fresh prefill"),
    opt<&Self::price_per_reasoning_loop_wei>("price_per_reasoning_loop_wei", "price-per-reasoning-loop-wei")
        .help("Wei per reasoning loop on a recurrent-depth model"),
    opt<&Self::price_per_image_token_wei>("price_per_image_token_wei", "price-per-image-token-wei")
        .help("Wei per image token derived from image geometry"),
    opt<&Self::price_per_audio_second_wei>("price_per_audio_second_wei", "price-per-audio-second-wei")
        .help("Wei per second of audio transcribed or generated"),
    opt<&Self::price_per_video_second_wei>("price_per_video_second_wei", "price-per-video-second-wei")
        .help("Wei per second of video"),
    opt<&Self::price_per_pixel_step_wei>("price_per_pixel_step_wei", "price-per-pixel-step-wei")
        .help("Wei per pixel-step of denoising work (width x height x steps x frames)"),
    opt<&Self::price_per_frame_wei>("price_per_frame_wei", "price-per-frame-wei")
        .help("Wei per frame the provider consumes, as when sampling a clip for embedding"),
    args::rpc<&Self::rpc>())

VELKOR_ARGS(PricingShowCmd, args::rpc<&Self::rpc>())

VELKOR_SUBCOMMANDS(PricingCommand, {"set", "Set provider pricing"}, {"show", "Show current pricing"})

VELKOR_ARGS(BondPostCmd,
    opt<&Self::did>("did", "did").help("Provider DID (e.g. did:velkor:machine:...)"),
    opt<&Self::address>("address", "address").help("Provider wallet address (32-byte hex; with or without 0x)"),
    opt<&Self::amount>("amount", "amount").help("Bond amount in VLKR (decimal, e.g. \"100\" for 100 VLKR)"),
    args::rpc<&Self::rpc>())

VELKOR_ARGS(BondIncreaseCmd,
    opt<&Self::did>("did", "did").help("Provider DID"),
    opt<&Self::address>("address", "address")
        .help("Provider wallet address (32-byte hex; must match the bond's payout address)"),
    opt<&Self::amount>("amount", "amount").help("Additional amount in VLKR"),
    args::rpc<&Self::rpc>())

VELKOR_ARGS(BondGetCmd, opt<&Self::did>("did", "did").help("Provider DID"), args::rpc<&Self::rpc>())
VELKOR_ARGS(BondListCmd, args::rpc<&Self::rpc>())

VELKOR_ARGS(BondWithdrawCmd,
    opt<&Self::did>("did", "did").help("Provider DID"),
    opt<&Self::address>("address", "address")
        .help("Provider wallet address (32-byte hex; must match the bond's payout address)"),
    args::rpc<&Self::rpc>())

VELKOR_ARGS(BondFinalizeCmd,
    opt<&Self::did>("did", "did").help("Provider DID"),
    opt<&Self::address>("address", "address")
        .help("Provider wallet address (32-byte hex; must match the bond's payout address)"),
    args::rpc<&Self::rpc>())

VELKOR_ARGS(BondParamsCmd, args::rpc<&Self::rpc>())

VELKOR_SUBCOMMANDS(ProviderBondCommand,
    {"post", "Post a new compute bond"},
    {"increase", "Top up an existing bond"},
    {"get", "Get a single provider's bond state"},
    {"list", "List all compute bonds on the node"},
    {"withdraw", "Initiate withdrawal, starting the cooldown"},
    {"finalize", "Release the vault back to the provider once the cooldown has elapsed"},
    {"params", "Show the admission dials: minimum bond and cooldown length"})

VELKOR_SUBCOMMANDS(ProviderCommand,
    {"register", "Register as a provider"},
    {"status", "Show provider status"},
    {"models", "List models being served"},
    {"list", "List all providers discovered on the network"},
    {"capacity", "Show published capacity (advertised) alongside measured throughput"},
    {"pricing", "Provider pricing management"},
    {"bond", "Compute bond (admission collateral) management"})

namespace {

void blank_line() { write_stdout("\n"); }

// A text member, or the fallback.
std::string text_cell(const ordered_json& object, std::string_view key, std::string_view fallback = {}) {
    return text_or(object, key, fallback);
}

// Turns a count into text while keeping "not reported" apart from zero: a member holding 0 gives
// "0", a member that can't be read as an unsigned integer gives nullopt. Callers then choose
// between dropping the line and showing a dash.
std::optional<std::string> count_text(const ordered_json& object, std::string_view key) {
    if (auto n = json_member_u64(object, key)) return std::to_string(*n);
    return std::nullopt;
}

// The counterpart of count_text for rates, with the same nullopt for an unreadable member. One
// decimal is kept, so 41.27 becomes "41.3" and 12 becomes "12.0".
std::optional<std::string> measure_text(const ordered_json& object, std::string_view key) {
    const std::optional<double> v = json_member_f64(object, key);
    if (!v) return std::nullopt;
    return fmt::format("{:.1f}", *v);
}

// The texts of an array member that are strings, joined by ", ".
std::string joined_texts(const ordered_json& object, std::string_view key) {
    const ordered_json* v = json_member(object, key);
    std::string out;
    if (v == nullptr || !v->is_array()) return out;
    for (const auto& e : *v) {
        // Elements of another type are passed over rather than failing the whole cell: ["a", 3,
        // "b"] gives "a, b".
        if (!e.is_string()) continue;
        // Testing the text built so far, not the index, keeps a skipped first element from leaving
        // a leading comma.
        if (!out.empty()) out += ", ";
        out += e.get<std::string>();
    }
    return out;
}

// An absent flag counts as false, so callers need no separate presence check.
bool is_true(const ordered_json& object, std::string_view key) {
    return json_member_bool(object, key).value_or(false);
}

// A stake counts as positive when it reads as a number above zero.
bool stake_is_positive(std::string_view stake) {
    try {
        // The double serves this comparison alone. The amount that is sent is converted from the
        // original text in run_register, so binary rounding can't reach it.
        return parse_f64(stake) > 0.0;
    } catch (const Error&) {
        return false;
    }
}

// Works in two halves around the prompt: first it echoes what would be registered, then, after a
// yes, it builds the client and sends velkor_registerProvider. Nothing goes to the node before the
// answer.
void run_register(const ProviderRegisterCmd& c) {
    print_header("Register as Provider");
    // Parsing comes ahead of all other steps so that both the echo and the request use the name
    // given by provider_type_name instead of the text as typed.
    const types::ProviderType type = types::parse_provider_type(c.type);
    const std::string type_name = types::provider_type_name(type);
    blank_line();
    print_field("Provider Type", type_name);
    if (c.name) print_field("Provider Name", *c.name);
    // Kept in a variable because it decides two things that must agree: whether a stake line is
    // shown and whether the stake is converted. With the default "0" it is false, so no line
    // appears and "0" is sent.
    const bool positive = stake_is_positive(c.stake);
    if (positive) print_field("Stake Amount", c.stake + " VLKR");
    print_field("Max Concurrent", std::to_string(c.max_concurrent) + " requests");
    // An empty list prints no line at all, though the request below still carries it as an empty
    // array.
    if (!c.accelerators.empty()) {
        std::string joined;
        // The separator goes in front of each card except the first. A repeated flag stays
        // repeated: two "consumer" entries print as "consumer, consumer", since the help text asks
        // for one flag per card.
        for (const auto& a : c.accelerators) joined += (joined.empty() ? "" : ", ") + a;
        print_field("Accelerators", joined);
    }
    // Presence is tested, not the value, so an explicit 0 is still echoed as "0 TB".
    if (c.terabytes) print_field("Storage Pledged", std::to_string(*c.terabytes) + " TB");
    if (c.cloud_tier) print_field("Cloud Tier", *c.cloud_tier);
    blank_line();

    // A refusal ends the command normally with a warning, not through an error.
    if (!prompt::confirm_key("Register as provider?", false)) {
        print_warning("Registration cancelled");
        return;
    }

    // Created only after the prompt, so the waiting message can't get mixed up with the question.
    frame::Waiting waiting("Registering provider...");
    const RpcClient client = frame::client(c.rpc);
    // Zero skips the conversion and goes out as the literal "0". Otherwise the wei amount is
    // derived from the typed decimal text, and it stays a string because wei amounts can outgrow a
    // 64-bit integer.
    const std::string stake_wei = positive ? parse_amount_wei(c.stake) : "0";
    // These keys are the node's names and differ from the flags in places: --type travels as
    // provider_type and --did as provider_did. Renaming a flag must leave them alone.
    const ordered_json params = frame::Params()
                                    .add("provider_type", type_name)
                                    .add_or_null("name", c.name)
                                    .add_or_null("provider_did", c.did)
                                    .add("stake", stake_wei)
                                    .add("max_concurrent", c.max_concurrent)
                                    .add("accelerators", ordered_json(c.accelerators))
                                    .add_or_null("terabytes", c.terabytes)
                                    .add_or_null("cloud_tier", c.cloud_tier);
    const ordered_json reply = frame::send(client, "velkor_registerProvider", params);
    // The waiting message has to go before the first result line, or the two would share the
    // terminal line. The other commands here keep the same order.
    waiting.clear();

    print_success("Provider registered successfully!");
    blank_line();
    // Both identifiers are optional in the reply. A node that leaves one out costs a line of
    // output, not the success message.
    if (auto id = json_member_text(reply, "provider_id")) print_field("Provider ID", *id);
    if (auto tx = json_member_text(reply, "transaction_hash")) print_field("Registration TX", *tx);
    // Without a status in the reply the fallback text is shown, and as it doesn't contain
    // "active", the flag passed on the next line is false.
    const std::string status = text_or(reply, "status", "Pending verification");
    print_status_line("Status", status, status.find("active") != std::string::npos);
    blank_line();
    print_info("Your provider will be active once the registration is verified.");
}

// Makes one call for the basic view and a second one only with --detailed. The address is shown
// shortened and goes to the node with the statistics call alone; velkor_nodeInfo gets an empty
// parameter array.
void run_status(const ProviderStatusCmd& c) {
    print_header("Provider Status");
    frame::Waiting waiting("Fetching provider information...");
    const RpcClient client = frame::client(c.rpc);
    const ordered_json info = frame::send(client, "velkor_nodeInfo", ordered_json::array());
    waiting.clear();

    if (c.address) print_field("Address", shorten_middle(*c.address));
    blank_line();
    if (auto id = json_member_text(info, "provider_id")) print_field("Provider ID", *id);
    if (auto role = json_member_text(info, "role")) print_field("Type", *role);
    if (auto status = json_member_text(info, "status")) {
        // A case-sensitive substring test, so longer texts such as "Active - syncing" count as up,
        // while "Inactive" does not because its "active" is in lower case.
        const bool up = status->find("Active") != std::string::npos || status->find("Running") != std::string::npos;
        print_status_line("Status", *status, up);
    } else {
        print_status_line("Status", "Active - accepting requests", true);
    }
    blank_line();
    // Leaving here keeps the plain view to a single round trip.
    if (!c.detailed) return;

    // Statistics are a bonus: a node that cannot give them leaves the
    // sections empty.
    ordered_json stats = ordered_json::object();
    // Only Error is swallowed. stats then keeps its empty object, so both headings below still
    // print and the lookups under them find nothing.
    try {
        stats = frame::send(client, "velkor_providerStats", frame::Params().add_or_null("address", c.address));
    } catch (const Error&) {
    }

    blank_line();
    print_header("Performance Statistics");
    blank_line();
    // The node may answer with any JSON value, null included, so the shape is checked before
    // members are read. The Capacity section repeats the test for the same reason.
    if (stats.is_object()) {
        // Held beyond its own line because the success rate below divides by it.
        const auto total = json_member_u64(stats, "total_requests");
        if (total) print_field("Total Requests", std::to_string(*total));
        if (auto ok = json_member_u64(stats, "successful")) {
            const double denominator = total ? static_cast<double>(*total) : 1.0;
            // Guards the division for a provider that has served nothing: with a total of 0 the
            // rate is 0.0, not NaN. With 190 successful out of 200 it is 190 / 200 * 100, printed
            // as "190 (95.0%)".
            const double rate = denominator == 0.0 ? 0.0 : static_cast<double>(*ok) / denominator * 100.0;
            print_field("Successful", fmt::format("{} ({:.1f}%)", *ok, rate));
        }
        if (auto v = json_member_text(stats, "avg_latency")) print_field("Avg Latency", *v);
        if (auto v = json_member_text(stats, "total_earnings")) print_field("Total Earnings", *v);
        if (auto v = json_member_text(stats, "total_rewards")) print_field("Total Rewards", *v);
    }
    blank_line();
    print_header("Capacity");
    blank_line();
    if (stats.is_object()) {
        // The unit is appended inside the condition, so an unreported count never leaves a bare "
        // requests" behind.
        if (auto n = count_text(stats, "max_concurrent")) print_field("Max Concurrent", *n + " requests");
        if (auto n = count_text(stats, "current_active")) print_field("Current Active", *n + " requests");
        if (auto v = json_member_text(stats, "utilization")) print_field("Utilization", *v);
        const ordered_json* activity = json_member(stats, "recent_activity");
        // The heading belongs to the table, so a missing, wrongly typed or empty array drops both
        // together.
        if (activity != nullptr && activity->is_array() && !activity->empty()) {
            blank_line();
            print_header("Recent Activity");
            std::vector<std::vector<std::string>> rows;
            for (const auto& a : *activity) {
                // Five cells in the order of the headings below. text_cell falls back to an empty
                // text, so an incomplete entry still fills its row.
                rows.push_back({text_cell(a, "time"), text_cell(a, "request_id"), text_cell(a, "model"),
                                text_cell(a, "status"), text_cell(a, "earned")});
            }
            print_table({"Time", "Request ID", "Model", "Status", "Earned"}, rows);
        }
    }
}

// Narrows the listing twice: the node is asked for serving models only, then each entry is checked
// again here before it becomes a row. The address is echoed above the table and takes no part in
// the call.
void run_models(const ProviderModelsCmd& c) {
    print_header("Served Models");
    frame::Waiting waiting("Fetching served models...");
    const RpcClient client = frame::client(c.rpc);
    // The reply is decoded straight into a vector, so this method expects a bare JSON array,
    // unlike velkor_listProviderCapacity, whose list sits under "providers".
    const auto models = rpc_call<std::vector<ordered_json>>(client, "velkor_listModels",
                                                            frame::Params().add("serving_only", true));
    waiting.clear();

    if (c.address) {
        print_field("Provider", shorten_middle(*c.address));
        blank_line();
    }
    std::vector<std::vector<std::string>> rows;
    for (const auto& m : models) {
        if (!m.is_object()) continue;
        // Either sign is enough to keep a model: availability equal to "local", or served_here set
        // to true. An entry with neither member is dropped, because an empty optional never equals
        // "local".
        if (json_member_text(m, "availability") != std::optional<std::string>("local") && !is_true(m, "served_here")) {
            continue;
        }
        // May be null when the model reports no load. The "In flight" cell then shows "-", which
        // keeps an unknown load distinct from a reported 0.
        const ordered_json* load = json_member(m, "load");
        // The order must follow the headings passed to print_table. Missing identity shows as "?",
        // missing detail as "-", and a model without a true "loaded" flag is listed as "cold".
        rows.push_back({text_cell(m, "id", "?"), text_cell(m, "name", "?"), is_true(m, "loaded") ? "resident" : "cold",
                        count_text(m, "context_length").value_or("-"),
                        (load ? count_text(*load, "active_requests") : std::nullopt).value_or("-"),
                        text_cell(m, "quantization", "-")});
    }
    // Tests the filtered rows, not the reply, so a node that lists only models held elsewhere also
    // gets this hint.
    if (rows.empty()) {
        print_info("This node is not serving any model. `velkor model serve <id>` offers one.");
        return;
    }
    print_table({"Model ID", "Name", "Weights", "Context", "In flight", "Quant"}, rows);
    blank_line();
    print_field("Models served", std::to_string(rows.size()));
}

// A peer id longer than 16 characters: its first 8, "..." and its last 6.
std::string short_peer_id(const std::string& id) {
    // Length is counted in characters, not bytes. The cut form takes 8 + 3 + 6 = 17, so 16 is the
    // longest id that shortening could not make smaller; a 52-character id comes out at 17.
    if (types::char_count(id) <= 16) return id;
    return first_chars(id, 8) + "..." + last_chars(id, 6);
}

// Prints one row per announced provider, whatever members its entry lacks. Since no entry is
// filtered out, the total at the end can be taken from the reply itself.
void run_list(const ProviderListCmd& c) {
    print_header("Network Providers");
    frame::Waiting waiting("Discovering network providers...");
    const RpcClient client = frame::client(c.rpc);
    // The filter goes to the node as typed. It isn't run through parse_provider_type, as
    // registration does, because the kinds named in its help text (llm, tee, general) aren't the
    // registration roles.
    const auto providers = rpc_call<std::vector<ordered_json>>(client, "velkor_listProviders",
                                                               frame::Params().add_opt("provider_type", c.type));
    waiting.clear();

    if (c.type) {
        print_field("Filter", "type = " + *c.type);
        blank_line();
    }
    // Reached after the filter has been echoed, so an empty result can be read against the type
    // that was asked for.
    if (providers.empty()) {
        print_info("No providers discovered on the network yet.");
        print_info("Providers broadcast announcements every 60s via gossipsub.");
        return;
    }
    std::vector<std::vector<std::string>> rows;
    bool any_local = false;
    for (const auto& p : providers) {
        const bool local = is_true(p, "is_local");
        // Collected while the rows are built, so the closing note about the local node needs no
        // second pass. One local entry is enough.
        any_local = any_local || local;
        // Seven cells in heading order. An entry without peer_id shows "unknown", which is short
        // enough to pass through short_peer_id unchanged.
        rows.push_back({short_peer_id(text_cell(p, "peer_id", "unknown")),
                        shorten_middle(text_cell(p, "provider_address")), text_cell(p, "provider_type", "general"),
                        joined_texts(p, "served_models"), joined_texts(p, "capabilities"),
                        text_cell(p, "status", "unknown") + (local ? " (local)" : ""), text_cell(p, "rpc_endpoint")});
    }
    print_table({"Peer ID", "Address", "Type", "Models", "Capabilities", "Status", "Endpoint"}, rows);
    blank_line();
    print_field("Total Providers", std::to_string(providers.size()));
    if (any_local) print_field("Local Node", "included");
}

// Puts two sources side by side for each provider: what it advertises and what this node has
// measured. Either half may be absent, and its cells then show a dash while the row stays.
void run_capacity(const ProviderCapacityCmd& c) {
    print_header("Provider Capacity");
    frame::Waiting waiting("Fetching published capacity...");
    const RpcClient client = frame::client(c.rpc);
    const ordered_json reply = frame::send(client, "velkor_listProviderCapacity", ordered_json::array());
    waiting.clear();

    const ordered_json* providers = json_member(reply, "providers");
    // A reply without the list, with something other than an array there, or with an empty array
    // all end in the same message. Past this point the pointer is known to be usable.
    if (providers == nullptr || !providers->is_array() || providers->empty()) {
        print_info("No providers with published capacity discovered yet.");
        return;
    }
    constexpr std::string_view dash = "\u2014";
    std::vector<std::vector<std::string>> rows;
    for (const auto& p : *providers) {
        const ordered_json* adv = json_member(p, "advertised");
        const ordered_json* meas = json_member(p, "measured");
        // The three helpers live inside the loop because they capture this provider's adv and meas
        // by reference. Each checks for a null pointer and for an object before reading, and turns
        // "no value" into a dash, so a reported 0 stays visible as "0".
        auto adv_count = [&](std::string_view key) {
            return (adv && adv->is_object() ? count_text(*adv, key) : std::nullopt).value_or(std::string(dash));
        };
        auto meas_count = [&](std::string_view key) {
            return (meas && meas->is_object() ? count_text(*meas, key) : std::nullopt).value_or(std::string(dash));
        };
        // Separate from meas_count because throughput is fractional: it goes through measure_text
        // and keeps one decimal, where the latency and reputation cells are whole counts.
        auto meas_measure = [&](std::string_view key) {
            return (meas && meas->is_object() ? measure_text(*meas, key) : std::nullopt).value_or(std::string(dash));
        };
        // Two identifying cells, two advertised and four measured, in the order of the headings
        // below. A new column needs its cell and its heading at the same position.
        rows.push_back({shorten_middle(text_cell(p, "provider_address")), text_cell(p, "source"),
                        adv_count("max_concurrent_requests"), adv_count("requests_per_second"),
                        meas_measure("measured_tokens_per_sec"), meas_measure("reputation_discounted_tokens_per_sec"),
                        meas_count("p95_latency_ms"), meas_count("reputation")});
    }
    print_table({"Address", "Source", "Adv Max Conc", "Adv RPS", "Meas Tok/s", "Trust Tok/s", "P95 ms", "Reputation"},
                rows);
    blank_line();
    print_field("Total Providers", std::to_string(rows.size()));
    print_info(
        "Adv = advertised (provider claim); Meas = measured (observed on this node). Trust Tok/s = measured "
        "throughput discounted by reputation.");
}

}  // namespace

// The single entry point for a parsed `provider` command. The nested pricing and bond variants are
// passed on whole and are taken apart by their own functions.
void run_provider(const ProviderCommand& command) {
    std::visit(
        [](const auto& c) {
            using T = std::decay_t<decltype(c)>;
            // The branches must be `if constexpr`: the lambda is compiled once per alternative,
            // and with a plain `if` each of those copies would have to accept the struct in every
            // call. The final else is meant for ProviderBondCommand, so a new alternative needs
            // its own branch above it.
            if constexpr (std::is_same_v<T, ProviderRegisterCmd>) run_register(c);
            else if constexpr (std::is_same_v<T, ProviderStatusCmd>) run_status(c);
            else if constexpr (std::is_same_v<T, ProviderModelsCmd>) run_models(c);
            else if constexpr (std::is_same_v<T, ProviderListCmd>) run_list(c);
            else if constexpr (std::is_same_v<T, ProviderCapacityCmd>) run_capacity(c);
            else if constexpr (std::is_same_v<T, PricingCommand>) provider_pricing(c);
            else run_provider_bond(c);
        },
        command);
}

VELKOR_COMMAND_WORD(ProviderCommand, run_provider)

}  // namespace velkor::cli::provider
