// Whether a request thinks, and which reasoning argument its chat template
// receives. Both environment variables are read on every call so that a
// change takes effect with the next request.
#include <algorithm>
#include <charconv>
#include <cstdint>
#include <limits>

#include "catalog/catalog.hpp"
#include "catalog/rows.hpp"
#include "types/env.hpp"
#include "types/utf8.hpp"

namespace velkor::catalog {
namespace {

constexpr const char* kNoThinkModelsVar = "VELKOR_NOTHINK_MODELS";
constexpr const char* kReasoningEffortVar = "VELKOR_REASONING_EFFORT";

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Reads the leading run as a decimal number: digits with at most one point
// and at least one digit ("1.7", "270", ".5", "3."). Anything else is 0.
double read_decimal(std::string_view run) {
    if (std::count(run.begin(), run.end(), '.') > 1 ||
        std::none_of(run.begin(), run.end(), is_ascii_digit)) {
        return 0.0;
    }
    double value = 0.0;
    const auto [end, ec] = std::from_chars(run.data(), run.data() + run.size(), value);
    if (ec != std::errc{} || end != run.data() + run.size()) {
        return 0.0;
    }
    return value;
}

// Conversion to an unsigned 64-bit count: fraction dropped, negative (or not
// a number) gives 0, too large gives the largest value.
std::uint64_t saturating_count(double value) {
    if (!(value > 0.0)) {
        return 0;
    }
    if (value >= 18446744073709551616.0) {  // 2^64
        return std::numeric_limits<std::uint64_t>::max();
    }
    return static_cast<std::uint64_t>(value);
}

// Whether `id` is one of the comma-separated ids of `list` (entries trimmed,
// empty entries skipped, exact comparison).
bool listed(std::string_view list, std::string_view id) {
    while (true) {
        const std::size_t comma = list.find(',');
        const std::string_view piece = types::trim(list.substr(0, comma));
        if (!piece.empty() && piece == id) {
            return true;
        }
        if (comma == std::string_view::npos) {
            return false;
        }
        list.remove_prefix(comma + 1);
    }
}

}  // namespace

float parameter_count_billions(std::string_view parameters) {
    std::string_view text = types::trim(parameters);
    // "E2B", "E4B": effective-size labels read as their number.
    if (!text.empty() && (text.front() == 'E' || text.front() == 'e')) {
        text.remove_prefix(1);
    }
    std::size_t run = 0;
    while (run < text.size() && (is_ascii_digit(text[run]) || text[run] == '.')) {
        ++run;
    }
    if (run == 0) {
        return 0.0F;
    }
    const double number = read_decimal(text.substr(0, run));
    text = types::trim_start(text.substr(run));
    if (text.empty()) {
        return 0.0F;  // a bare number has no unit
    }
    double multiplier = 0.0;
    switch (ascii_upper(text.front())) {
        case 'B':
            multiplier = 1e9;
            break;
        case 'K':
            multiplier = 1e3;
            break;
        case 'M':
            multiplier = 1e6;
            break;
        case 'T':
            multiplier = 1e12;
            break;
        default:
            return 0.0F;
    }
    // Counted in whole parameters, scaled to billions in double precision and
    // only then narrowed. Narrowing the count first would read "9B" as just
    // under 9 (9e9 lies halfway between two floats and rounds down), and a
    // 9B model would fail a 9-billion minimum.
    const std::uint64_t count = saturating_count(number * multiplier);
    return static_cast<float>(static_cast<double>(count) / 1e9);
}

bool thinking_enabled_for(std::string_view id, std::optional<std::uint32_t> max_tokens) {
    if (const auto no_think = types::env_text(kNoThinkModelsVar)) {
        if (listed(*no_think, id)) {
            return false;
        }
    }
    const CatalogEntry* entry = detail::find_entry(id);
    if (entry == nullptr) {
        return true;
    }
    const ThinkingPolicy& policy = entry->thinking;
    if (!policy.defined) {
        return true;
    }
    switch (policy.mode) {
        case ThinkingMode::AlwaysOn:
            return true;
        case ThinkingMode::AlwaysOff:
            return false;
        case ThinkingMode::Gated:
            break;
    }
    const float size_b = parameter_count_billions(entry->parameters);
    return size_b >= policy.min_params_b &&
           (!max_tokens.has_value() || *max_tokens >= policy.min_max_tokens);
}

ReasoningArgument reasoning_argument_for(std::string_view family) {
    if (family == "vurn-tambour") {
        return {"reasoning_strength", {"low", "medium", "high", "xhigh"}, {}};
    }
    if (family == "qwen3.8" || family == "qwen3.8-flash-next") {
        return {"reasoning_effort", {"xhigh", "medium", "low"}, {{"high", "xhigh"}}};
    }
    return {};
}

std::optional<std::pair<std::string, std::string>> resolve_reasoning_effort(
    std::string_view id, std::optional<std::string_view> requested) {
    const CatalogEntry* entry = detail::find_entry(id);
    if (entry == nullptr) {
        return std::nullopt;
    }
    ReasoningArgument argument = reasoning_argument_for(entry->family);
    if (argument.name.empty()) {
        return std::nullopt;
    }
    // A request that names an effort, even an empty or unknown one, decides
    // alone; the operator's default applies only when the request is silent.
    std::string raw;
    if (requested.has_value()) {
        raw = *requested;
    } else if (auto fallback = types::env_text(kReasoningEffortVar)) {
        raw = std::move(*fallback);
    } else {
        return std::nullopt;
    }
    std::string value = types::ascii_lower(types::trim(raw));
    if (value.empty()) {
        return std::nullopt;
    }
    for (const std::string& accepted : argument.values) {
        if (value == accepted) {
            return std::pair{std::move(argument.name), std::move(value)};
        }
    }
    for (auto& [from, to] : argument.aliases) {
        if (value == from) {
            return std::pair{std::move(argument.name), std::move(to)};
        }
    }
    return std::nullopt;
}

}  // namespace velkor::catalog
