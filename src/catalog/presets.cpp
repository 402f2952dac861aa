// Per-family serving defaults: the sampling preset and the thinking policy.
// Families are matched as whole, exact, case-sensitive texts; no prefix
// matching ("deepseek-v3" is its own entry, not a form of "deepseek").
#include <algorithm>
#include <array>

#include "catalog/catalog.hpp"

namespace velkor::catalog {
namespace {

// Up to four family names share one table row; unused slots stay empty and
// never match.
using Families = std::array<std::string_view, 4>;

// Compares the name with each of the four slots, so a row matches if one of its names equals the
// text. "glm" matches the glm row, while "glm5" does not.
bool names_family(const Families& families, std::string_view family) {
    return std::any_of(families.begin(), families.end(), [&](std::string_view name) {
        // Rows with fewer than four names leave string_view slots empty. Without the emptiness
        // test, an empty family would match the first row with a spare slot, the deepseek one, and
        // not reach the fallback.
        return !name.empty() && name == family;
    });
}

// Rows are filled by position, names first. A fifth name does not compile; the qwen3.5 row already
// uses all four slots.
struct SamplingRow {
    Families families;
    SamplingPreset preset;
};

// Fixes jinja_required to true, so the table rows, the default and the diffusion preset all carry
// it.
constexpr SamplingPreset sampling(float temperature, float top_p, std::uint32_t top_k, float min_p,
                                  float presence_penalty, bool reasoning_default) {
    // Positional: swapping two float members of SamplingPreset would still compile and silently
    // exchange their values.
    return SamplingPreset{temperature, top_p, top_k, min_p, presence_penalty,
                          /*jinja_required=*/true, reasoning_default};
}

// These set only reasoning_default. Thinking has its own table: gpt-oss is kOff here and still has
// a Gated policy there.
constexpr bool kOn = true;
constexpr bool kOff = false;

//                     families                                      temp   top_p  top_k min_p  presence reasoning
constexpr std::array kSamplingPresets = std::to_array<SamplingRow>({
    {{"deepseek", "deepseek-v3", "deepseek-v4"},          sampling(0.6F,  0.95F, 0,    0.01F, 0.0F,    kOff)},
    {{"gemma3", "gemma4"},                                sampling(1.0F,  0.95F, 64,   0.0F,  0.0F,    kOff)},
    {{"glm"},                                             sampling(1.0F,  0.95F, 0,    0.01F, 0.0F,    kOff)},
    {{"gpt-oss"},                                         sampling(1.0F,  1.0F,  0,    0.0F,  0.0F,    kOff)},
    {{"granite", "granite4"},                             sampling(0.0F,  1.0F,  0,    0.0F,  0.0F,    kOff)},
    {{"kimi"},                                            sampling(0.6F,  0.95F, 0,    0.01F, 0.0F,    kOff)},
    {{"kimi-k3"},                                         sampling(1.0F,  0.95F, 0,    0.01F, 0.0F,    kOn)},
    {{"minimax"},                                         sampling(0.6F,  0.95F, 0,    0.01F, 0.0F,    kOff)},
    {{"mistral", "ministral", "mistral-nemo"},            sampling(0.15F, 1.0F,  0,    0.0F,  0.0F,    kOff)},
    {{"nemotron"},                                        sampling(1.0F,  1.0F,  0,    0.0F,  0.0F,    kOff)},
    {{"nemotron-lightning"},                              sampling(0.6F,  0.95F, 0,    0.01F, 0.0F,    kOn)},
    {{"ornith"},                                          sampling(0.6F,  0.95F, 20,   0.0F,  0.0F,    kOn)},
    {{"phi", "phi3", "phi4"},                             sampling(0.8F,  0.95F, 0,    0.0F,  0.0F,    kOff)},
    {{"qwen-agentworld"},                                 sampling(0.6F,  0.95F, 20,   0.0F,  0.0F,    kOn)},
    {{"qwen3"},                                           sampling(0.6F,  0.95F, 20,   0.0F,  0.0F,    kOn)},
    {{"qwen3-next"},                                      sampling(1.0F,  0.95F, 40,   0.01F, 0.0F,    kOff)},
    {{"qwen3-vl"},                                        sampling(0.7F,  0.8F,  20,   0.0F,  1.5F,    kOff)},
    {{"qwen3.5", "qwen3.6", "qwen3.8", "qwen3.8-flash-next"}, sampling(1.0F, 0.95F, 20,  0.0F,  0.0F,    kOn)},
});

// Used for families without a row, for example "smollm", and also "laguna" and "inkling", which
// appear only in the thinking table.
constexpr SamplingPreset kDefaultSampling = sampling(0.7F, 0.8F, 20, 0.0F, 0.0F, kOff);

// Diffusion models denoise whole canvases; they get their own preset
// whatever family they belong to.
constexpr SamplingPreset kDiffusionSampling = sampling(0.9F, 0.95F, 0, 0.0F, 0.0F, kOff);

// Grouped independently of SamplingRow: nemotron and nemotron-lightning share a policy but not a
// sampling preset.
struct ThinkingRow {
    Families families;
    ThinkingPolicy policy;
};

// Takes the mode first, unlike the struct. The deepseek call (Gated, 13.0F, 32768) becomes {13.0F,
// 32768, Gated, true}.
constexpr ThinkingPolicy policy(ThinkingMode mode, float min_params_b,
                                std::uint32_t min_max_tokens) {
    // Setting defined is what tells a listed family from the fallback, whose mode is Gated too.
    return ThinkingPolicy{min_params_b, min_max_tokens, mode, /*defined=*/true};
}

using M = ThinkingMode;

//                     families                                    mode          min_params_b  min_max_tokens
constexpr std::array kThinkingPolicies = std::to_array<ThinkingRow>({
    {{"deepseek", "deepseek-v3", "deepseek-v4"},        policy(M::Gated,     13.0F, 32768)},
    {{"gemma4"},                                        policy(M::AlwaysOff, 0.0F,  0)},
    {{"glm", "glm5", "glm6"},                           policy(M::Gated,     9.0F,  16384)},
    {{"gpt-oss"},                                       policy(M::Gated,     0.0F,  8192)},
    {{"inkling"},                                       policy(M::Gated,     0.0F,  32768)},
    {{"kimi", "kimi-k2"},                               policy(M::Gated,     0.0F,  32768)},
    {{"kimi-k3"},                                       policy(M::AlwaysOn,  0.0F,  32768)},
    {{"laguna"},                                        policy(M::Gated,     0.0F,  16384)},
    {{"minimax"},                                       policy(M::Gated,     0.0F,  16384)},
    {{"nemotron", "nemotron-lightning"},                policy(M::Gated,     4.0F,  16384)},
    {{"ornith"},                                        policy(M::Gated,     4.0F,  16384)},
    {{"phi-reasoning"},                                 policy(M::Gated,     4.0F,  16384)},
    {{"qwen-agentworld"},                               policy(M::Gated,     0.0F,  16384)},
    {{"qwen3"},                                         policy(M::Gated,     0.0F,  8192)},
    {{"qwen3.5", "qwen3.6"},                            policy(M::Gated,     4.0F,  16384)},
    {{"qwen3.8", "qwen3.8-flash-next"},                 policy(M::AlwaysOn,  0.0F,  32768)},
});

}  // namespace

// Tries the architecture, then the table, then the default, so an unknown family still gets a
// usable preset.
SamplingPreset sampling_preset_for(std::string_view family, Architecture arch) {
    // Must come before the scan: a diffusion model filed under "gemma4" would otherwise get
    // temperature 1.0 and top_k 64 in place of 0.9 and 0.
    if (arch == Architecture::gemma4diffusion) {
        return kDiffusionSampling;
    }
    // The first match wins. No name occurs twice, so row order has no effect; a duplicate added
    // lower down would be ignored.
    for (const SamplingRow& row : kSamplingPresets) {
        if (names_family(row.families, family)) {
            return row.preset;
        }
    }
    return kDefaultSampling;
}

// Looks at the family alone. "diffusiongemma" has no row and gets the undefined policy, not the
// AlwaysOff of "gemma4".
ThinkingPolicy thinking_policy_for(std::string_view family) {
    for (const ThinkingRow& row : kThinkingPolicies) {
        if (names_family(row.families, family)) {
            return row.policy;
        }
    }
    // Callers must test defined: mode and minimums alone look like a Gated policy that any request
    // meets.
    return ThinkingPolicy{};  // not defined: Gated, 0.0, 0
}

}  // namespace velkor::catalog
