/*
 * Asks the node for its memory, traffic, model, autotune and HuggingFace token state and shows it
 * as a readout or as JSON. `run_status` takes a snapshot from `fetch_status_snapshot` and either
 * prints it or hands it to `render_status`, whose section renderers append to one `Styled` buffer.
 * A call without a result becomes null under its key, so the other sections still appear. The two
 * halves must agree on the five keys, because the renderer reads them with `at`, which throws on a
 * missing one. In watch mode the same steps repeat until an interrupt or an escaping exception.
 */
#include "cli/commands/status/status.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>

#include "cli/args.hpp"
#include "cli/commands/words.hpp"
#include "cli/frame.hpp"
#include "cli/json.hpp"
#include "cli/output.hpp"
#include "cli/readers.hpp"
#include "cli/rpc.hpp"

namespace velkor::cli::status {

VELKOR_ARGS(StatusCmd,
    args::rpc<&Self::rpc>(),
    opt<&Self::watch>("watch", "watch").value_name("MS")
        .help("Refresh continuously every N milliseconds until interrupted"),
    flag<&Self::json>("json", "json").help("Print one JSON object instead of the formatted readout"))

namespace {

// Two bytes in UTF-8, so it has to be appended as text; it does not fit a single `char`.
constexpr std::string_view kDot = "·";  // U+00B7
constexpr std::string_view kSep = "  ·  ";

// Members of the readout are read leniently: counts and numbers with
// `count_or` / `number_or` (0 when absent or of another kind), lists here
// (an array, else empty).
const ordered_json& list_of(const ordered_json& obj, std::string_view key) {
    // Static because a reference is returned: the fallback must outlive the call. In the other
    // case the reference points into `obj`, which the caller has to keep alive.
    static const ordered_json empty = ordered_json::array();
    const ordered_json* m = json_member(obj, key);
    return m && m->is_array() ? *m : empty;
}

// Fixed-point text with the given number of decimals: 33.333 with 1 gives "33.3". `snprintf` keeps
// the result within the buffer.
std::string fixed(double value, int decimals) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, value);
    return buf;
}

// Divides by 2^30, so 1610612736 bytes read "1.5 GiB".
std::string gib(std::uint64_t bytes) {
    return fixed(static_cast<double>(bytes) / 1073741824.0, 1) + " GiB";
}

std::string gauge_line(std::uint64_t used, std::uint64_t total) {
    return std::string(11, ' ') + fill_gauge(used, total) + "\n";
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    // Tests the room left before adding, since the sum itself would wrap: with `a` at UINT64_MAX
    // and `b` at 1 the result stays UINT64_MAX instead of 0.
    return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

// Whole units of `ms` / `unit`, a half going to the even neighbour.
std::uint64_t rounded_units(std::uint64_t ms, double unit) {
    // `nearbyint` follows the current rounding mode, by default ties to even: 2500 ms in seconds
    // is 2.5 and gives 2, while 3500 ms gives 4.
    return static_cast<std::uint64_t>(std::nearbyint(static_cast<double>(ms) / unit));
}

// Sleeps for `ms` milliseconds, in steps that stay within the clock's range.
void sleep_ms(std::uint64_t ms) {
    constexpr std::uint64_t kStep = 86400000;  // one day
    // A wait of 200000000 ms is slept as 86400000, 86400000 and 27200000. Zero returns at once.
    while (ms > 0) {
        const std::uint64_t step = std::min(ms, kStep);
        std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<std::int64_t>(step)));
        ms -= step;
    }
}

void render_memory(Styled& out, const ordered_json& memory) {
    const std::uint64_t committed = count_or(memory, "committed_bytes");
    const std::uint64_t pool = count_or(memory, "pool_bytes");
    const std::uint64_t reserve = count_or(memory, "reserve_bytes");
    const std::uint64_t total = count_or(memory, "total_bytes");
    // The values are unsigned, so an overcommitted pool is caught first: 10 committed of 8 gives 0
    // free, where plain subtraction would wrap to a huge number.
    const std::uint64_t free = committed > pool ? 0 : pool - committed;
    out += "\n";
    out += field_line("Memory", gib(committed) + " of " + gib(pool) + " committed" + std::string(kSep) +
                                    gib(free) + " free" + std::string(kSep) + gib(reserve) +
                                    " reserved for the OS and services");
    out += gauge_line(committed, pool);
    // Needs a nonzero total as well, so a reply that merely lacks these members, and so reads as
    // all zeros, does not raise the warning.
    if (total > 0 && pool == 0)
        out += warning_line("The pool is zero — the reserve is consuming everything, so nothing can be served.");
    for (const auto& tier : list_of(memory, "tiers")) {
        std::string name = json_member_text(tier, "tier").value_or("tier");
        out += field_line("  " + name, gib(count_or(tier, "committed_bytes")) + " / " +
                                           gib(count_or(tier, "ceiling_bytes")) + std::string(kSep) +
                                           std::to_string(list_of(tier, "commitments").size()) + " model(s)");
    }
}

void render_traffic(Styled& out, const ordered_json& traffic) {
    // Interactive and batch requests are weighed together against the one concurrency limit.
    const std::uint64_t in_flight =
        saturating_add(count_or(traffic, "in_flight_interactive"), count_or(traffic, "in_flight_batch"));
    const std::uint64_t max = count_or(traffic, "max_concurrent");
    const double goodput = number_or(traffic, "goodput_pct", 0);
    const std::uint64_t completed = count_or(traffic, "completed");
    const std::uint64_t refused = count_or(traffic, "refused");
    const std::uint64_t slots = count_or(traffic, "reserved_slots");
    const std::uint64_t idle = count_or(traffic, "reserved_idle");
    out += "\n";
    out += field_line("In flight", std::to_string(in_flight) + " / " + std::to_string(max) + " concurrent");
    out += gauge_line(in_flight, max);
    // A missing goodput reads as 0, so without this case a node that has served nothing yet would
    // be reported as overloaded.
    if (completed == 0) {
        out += field_line("Goodput", "no completed requests yet — nothing measured");
    } else {
        // The unrounded figure is compared: below 90 is overloaded, from 90 to just under 99 some
        // deadlines are missed, and 99 or more is healthy. A goodput of 89.96 therefore prints as
        // "90.0%" with the overloaded verdict.
        const char* verdict = goodput < 90   ? "OVERLOADED — most requests are arriving too late to be useful"
                              : goodput < 99 ? "some requests are missing their deadline"
                                             : "healthy";
        out += field_line("Goodput", fixed(goodput, 1) + "%" + std::string(kSep) + verdict);
    }
    out += field_line("Served", std::to_string(completed) + " completed" + std::string(kSep) +
                                    std::to_string(refused) + " refused");
    if (slots != 0)
        out += field_line("Leased", std::to_string(slots) + " slot(s) reserved, " + std::to_string(idle) +
                                        " idle" + std::string(kSep) +
                                        "idle reserved slots are the price of the dedicated guarantee");
    if (completed != 0 && goodput < 90)
        out += warning_line(
            "Goodput is low. Shedding load raises it: fewer requests complete, but the ones that do are still "
            "useful. Check `velkor status --json` for the autotune decisions below.");
}

void render_lifecycle(Styled& out, const ordered_json& lifecycle) {
    const ordered_json& warm = list_of(lifecycle, "warm");
    out += "\n";
    if (warm.empty()) {
        out += field_line("Models", "none warm — the next request pays the load time");
        return;
    }
    out += field_line("Models", std::to_string(warm.size()) + " warm");
    for (const auto& model : warm) {
        // An entry may be a bare string, taken as the name, or an object with a `model_id`.
        std::string name = model.is_string() ? model.get<std::string>()
                                             : json_member_text(model, "model_id").value_or("?");
        const std::uint64_t in_flight = count_or(model, "in_flight");
        const ordered_json* idle = json_member(model, "idle_ms");
        std::string state;
        // Idle time is shown only when it is present and nothing is running; a model with requests
        // in flight reports those even if it also carries an `idle_ms`.
        if (!idle || in_flight > 0) {
            state = std::to_string(in_flight) + " in flight";
        } else {
            const std::uint64_t ms = json_as_u64(*idle).value_or(0);
            // The unit grows with the wait: 999 stays "999ms", 1500 becomes "2s" and 90000 becomes
            // "2m".
            if (ms < 1000)
                state = "idle " + std::to_string(ms) + "ms";
            else if (ms < 60000)
                state = "idle " + std::to_string(rounded_units(ms, 1000.0)) + "s";
            else
                state = "idle " + std::to_string(rounded_units(ms, 60000.0)) + "m";
        }
        out += field_line("  " + name, state);
    }
}

void render_autotune(Styled& out, const ordered_json& autotune) {
    const ordered_json* decisions = json_member(autotune, "decisions");
    if (!decisions || !decisions->is_array() || decisions->empty()) return;
    out += "\n";
    // Counts every decision received, while the loop below prints at most five: with eight, the
    // heading says 8 and the first five follow in the node's order.
    out += field_line("Autotune", std::to_string(decisions->size()) + " recent action(s)");
    std::size_t shown = 0;
    for (const auto& decision : *decisions) {
        if (shown++ == 5) break;
        const ordered_json* action = json_member(decision, "action");
        // A decision without an `action` member is printed whole, so no entry is dropped silently.
        out += field_line("  ", to_compact(action ? *action : decision));
    }
}

}  // namespace

std::string fill_gauge(std::uint64_t used, std::uint64_t total) {
    if (total == 0) {
        std::string out = "[";
        for (int i = 0; i < 30; ++i) out += kDot;
        return out + "]  n/a";
    }
    const double f = static_cast<double>(used) / static_cast<double>(total);
    // Use above the total is capped here and in the percentage: 3 of 2 gives a full bar and
    // "100%", not 45 cells.
    const double cells = std::clamp(std::round(30.0 * f), 0.0, 30.0);
    const int filled = static_cast<int>(cells);
    std::string out = "[";
    for (int i = 0; i < 30; ++i) out += i < filled ? "█" : kDot;
    return out + "]  " + fixed(std::min(100.0 * f, 100.0), 0) + "%";
}

ordered_json fetch_status_snapshot(const RpcClient& client) {
    // Results are picked out by position below, so this order and the indexes must change
    // together.
    auto outcomes = client.call_all({{"velkor_memoryBudget", ordered_json::object()},
                                     {"velkor_trafficStats", ordered_json::object()},
                                     {"velkor_modelLifecycle", ordered_json::object()},
                                     {"velkor_autotuneDecisions", ordered_json::object()}});
    // Moves the reply out of its outcome, so each outcome may be read only once.
    auto value = [](RpcClient::Outcome& o) { return o.value ? std::move(*o.value) : ordered_json(nullptr); };
    ordered_json snapshot = ordered_json::object();
    snapshot["memory"] = value(outcomes[0]);
    snapshot["traffic"] = value(outcomes[1]);
    snapshot["lifecycle"] = value(outcomes[2]);
    snapshot["autotune"] = value(outcomes[3]);
    // The token query is a separate call that reports failure by throwing; catching it here keeps
    // a failure from discarding the four results already gathered.
    try {
        snapshot["hf"] = client.call("velkor_hfTokenStatus", ordered_json::object());
    } catch (const Error&) {
        snapshot["hf"] = nullptr;
    }
    return snapshot;
}

// Expects a snapshot with all five keys, null where there is no result. Memory and traffic then
// show a warning, while the other sections are left out.
void render_status(const ordered_json& snapshot) {
    print_header("Node Status");
    Styled out;
    const ordered_json& memory = snapshot.at("memory");
    if (memory.is_null())
        out += warning_line("Memory budget unavailable.");
    else
        render_memory(out, memory);
    const ordered_json& traffic = snapshot.at("traffic");
    if (traffic.is_null())
        out += warning_line("Traffic stats unavailable.");
    else
        render_traffic(out, traffic);
    if (const ordered_json& lifecycle = snapshot.at("lifecycle"); !lifecycle.is_null())
        render_lifecycle(out, lifecycle);
    // No null test is needed here, because the renderer returns by itself when there is no list of
    // decisions.
    render_autotune(out, snapshot.at("autotune"));
    if (const ordered_json& hf = snapshot.at("hf"); !hf.is_null()) {
        out += "\n";
        // Compares an optional with true, so a missing `configured` member counts as no token.
        out += field_line("HuggingFace", json_member_bool(hf, "configured") == true
                                             ? "token configured — gated models can be fetched"
                                             : "no token — gated models (FLUX.2 dev, klein-9B) will fail to download");
    }
    write_stdout(out);
}

void run_status(const StatusCmd& cmd) {
    const RpcClient client(cmd.rpc);
    if (!cmd.watch) {
        ordered_json snapshot = fetch_status_snapshot(client);
        if (cmd.json)
            frame::print_json(snapshot);
        else
            render_status(snapshot);
        return;
    }
    // Intervals under half a second are raised to 500 ms, so `--watch 0` does not turn into a loop
    // without pauses.
    const std::uint64_t interval = std::max<std::uint64_t>(*cmd.watch, 500);
    for (;;) {
        ordered_json snapshot = fetch_status_snapshot(client);
        if (cmd.json) {
            // One compact object per line and no screen clearing, so a reader can take the stream
            // line by line.
            write_stdout(to_compact_printable(snapshot) + "\n");
        } else {
            // Terminal escape sequences: erase the display, then move the cursor to the top left,
            // so each readout replaces the one before.
            write_stdout_raw("\x1b[2J\x1b[H");
            render_status(snapshot);
            write_stdout("\n");
            print_info("refreshing every " + std::to_string(interval) + "ms — ctrl-c to stop");
        }
        // The pause starts after the fetch and the output, so the time between refreshes is the
        // interval plus the time those take.
        sleep_ms(interval);
    }
}

VELKOR_COMMAND_WORD(StatusCmd, run_status)

}  // namespace velkor::cli::status
