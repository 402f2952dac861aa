// Family presets, architecture names and speculation labels.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "catalog/catalog.hpp"
#include "catalog_test_support.hpp"

namespace velkor::catalog {
namespace {

using A = Architecture;
using M = ThinkingMode;

// Builds an expected value in the member order of SamplingPreset. The sixth member,
// jinja_required, is fixed at true, so each row of the sampling table checks that flag too, the
// fallback included.
SamplingPreset preset(float temperature, float top_p, std::uint32_t top_k, float min_p,
                      float presence_penalty, bool reasoning_default) {
    // The values bind by position, so swapping two float members of the struct would still compile
    // and would put the numbers in the wrong fields.
    return {temperature, top_p, top_k, min_p, presence_penalty, true, reasoning_default};
}

// Pairs of rows that share an architecture but differ in family show that the family normally
// picks the preset: "kimi" expects temperature 0.6 without reasoning, "kimi-k3" expects 1.0 with
// it, both on A::kimi.
TEST(FamilyPresets, SamplingPresetByFamilyAndArchitecture) {
    struct Case {
        std::string family;
        Architecture arch;
        SamplingPreset expected;
    };
    // Expected for a family that matches no row. The "qwen3-vl" preset differs from it only in the
    // presence penalty, 1.5 against 0, so that one number proves the row was found.
    const SamplingPreset fallback = preset(0.7F, 0.8F, 20, 0.0F, 0.0F, false);
    // The architecture has to be tested before the family: "qwen3" gives temperature 0.6 on its
    // own architecture but 0.9 on A::gemma4diffusion.
    const SamplingPreset diffusion = preset(0.9F, 0.95F, 0, 0.0F, 0.0F, false);
    const std::vector<Case> cases = {
        {"qwen3", A::qwen3, preset(0.6F, 0.95F, 20, 0.0F, 0.0F, true)},
        {"qwen3.5", A::qwen35, preset(1.0F, 0.95F, 20, 0.0F, 0.0F, true)},
        {"qwen3.8-flash-next", A::qwen4exp, preset(1.0F, 0.95F, 20, 0.0F, 0.0F, true)},
        {"qwen3-next", A::qwen3next, preset(1.0F, 0.95F, 40, 0.01F, 0.0F, false)},
        {"qwen3-vl", A::qwen3vl, preset(0.7F, 0.8F, 20, 0.0F, 1.5F, false)},
        {"qwen-agentworld", A::qwen35moe, preset(0.6F, 0.95F, 20, 0.0F, 0.0F, true)},
        {"gemma3", A::gemma3, preset(1.0F, 0.95F, 64, 0.0F, 0.0F, false)},
        {"gemma4", A::gemma4moe, preset(1.0F, 0.95F, 64, 0.0F, 0.0F, false)},
        {"deepseek-v3", A::deepseekv3, preset(0.6F, 0.95F, 0, 0.01F, 0.0F, false)},
        {"glm", A::glm, preset(1.0F, 0.95F, 0, 0.01F, 0.0F, false)},
        {"gpt-oss", A::gpt_oss, preset(1.0F, 1.0F, 0, 0.0F, 0.0F, false)},
        {"granite4", A::granite_h, preset(0.0F, 1.0F, 0, 0.0F, 0.0F, false)},
        {"kimi", A::kimi, preset(0.6F, 0.95F, 0, 0.01F, 0.0F, false)},
        {"kimi-k3", A::kimi, preset(1.0F, 0.95F, 0, 0.01F, 0.0F, true)},
        {"minimax", A::minimax, preset(0.6F, 0.95F, 0, 0.01F, 0.0F, false)},
        {"mistral-nemo", A::mistral, preset(0.15F, 1.0F, 0, 0.0F, 0.0F, false)},
        {"nemotron", A::llama, preset(1.0F, 1.0F, 0, 0.0F, 0.0F, false)},
        {"nemotron-lightning", A::llama, preset(0.6F, 0.95F, 0, 0.01F, 0.0F, true)},
        {"ornith", A::qwen35, preset(0.6F, 0.95F, 20, 0.0F, 0.0F, true)},
        {"phi", A::phi3, preset(0.8F, 0.95F, 0, 0.0F, 0.0F, false)},
        // The diffusion architecture decides, whatever the family.
        {"diffusiongemma", A::gemma4diffusion, diffusion},
        {"qwen3", A::gemma4diffusion, diffusion},
        // Families in no row, and near misses: exact, case-sensitive, whole.
        {"smollm", A::llama, fallback},
        {"cosmos-reason", A::qwen3vl, fallback},
        {"vurn-tambour", A::llama, fallback},
        {"laguna", A::laguna, fallback},
        {"Qwen3", A::qwen3, fallback},
        {" qwen3", A::qwen3, fallback},
        {"deepseek-v3.1", A::deepseekv3, fallback},
        {"", A::llama, fallback},
    };
    for (const Case& c : cases) {
        // The quotes make an empty name or a leading space, as in " qwen3", visible in the failure
        // message.
        SCOPED_TRACE("family \"" + c.family + "\"");
        EXPECT_EQ(sampling_preset_for(c.family, c.arch), c.expected);
    }
}

// The policy depends on the family alone; model size and token limit are compared with it later,
// in thinking_enabled_for.
TEST(FamilyPresets, ThinkingPolicyByFamily) {
    struct Case {
        std::string family;
        ThinkingPolicy expected;
    };
    // The defined flag is what tells "no policy" from a policy of zeros. Without it, code reading
    // only the mode would take this value for a gate with no minimum.
    const ThinkingPolicy undefined{0.0F, 0, M::Gated, false};
    // Each policy lists the smallest size in billions, the smallest max_tokens, the mode and the
    // defined flag. With {4.0F, 16384, M::Gated, true} a 27-billion model allowed 16384 tokens
    // thinks, while one below 4 billion does not. For AlwaysOn the token number is still part of
    // the expected value, although it does not hold thinking back: "kimi-k3" thinks even at 1
    // token.
    const std::vector<Case> cases = {
        {"deepseek", {13.0F, 32768, M::Gated, true}},
        {"deepseek-v4", {13.0F, 32768, M::Gated, true}},
        {"gemma4", {0.0F, 0, M::AlwaysOff, true}},
        {"glm6", {9.0F, 16384, M::Gated, true}},
        {"gpt-oss", {0.0F, 8192, M::Gated, true}},
        {"inkling", {0.0F, 32768, M::Gated, true}},
        {"kimi-k2", {0.0F, 32768, M::Gated, true}},
        {"kimi-k3", {0.0F, 32768, M::AlwaysOn, true}},
        {"laguna", {0.0F, 16384, M::Gated, true}},
        {"minimax", {0.0F, 16384, M::Gated, true}},
        {"nemotron-lightning", {4.0F, 16384, M::Gated, true}},
        {"ornith", {4.0F, 16384, M::Gated, true}},
        {"phi-reasoning", {4.0F, 16384, M::Gated, true}},
        {"qwen-agentworld", {0.0F, 16384, M::Gated, true}},
        {"qwen3", {0.0F, 8192, M::Gated, true}},
        {"qwen3.6", {4.0F, 16384, M::Gated, true}},
        {"qwen3.8-flash-next", {0.0F, 32768, M::AlwaysOn, true}},
        // No policy: the "phi" rows, families without one, near misses.
        {"phi", undefined},
        {"gemma3", undefined},
        {"mistral", undefined},
        {"smollm", undefined},
        {"vurn-tambour", undefined},
        {"Qwen3", undefined},
        {"qwen3 ", undefined},
        {"", undefined},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("family \"" + c.family + "\"");
        EXPECT_EQ(thinking_policy_for(c.family), c.expected);
    }
}

TEST(FamilyPresets, ArchitectureDisplayNames) {
    // The position in this list is the numeric value of the enumerator, so the order must follow
    // the declaration of Architecture. Inserting an enumerator in the middle shifts each later
    // name by one.
    const std::vector<std::string> expected = {
        "llama",     "qwen2",      "qwen3",     "qwen3moe",  "qwen35",   "qwen35moe",
        "qwen36",    "qwen36moe",  "qwen3vl",   "qwen3next", "qwen4exp", "gemma3",
        "gemma4",    "gemma4moe",  "gemma4diffusion",        "mistral",  "mistralmoe",
        "phi3",      "glm",        "kimi",      "minimax",   "deepseekv3", "gpt-oss",
        "granite",   "granite-h",  "laguna",    "inkling",
    };
    // Guards against an entry dropped from the list by accident. A new architecture needs both its
    // name above and a higher count here, since the loop only reaches values the list covers.
    ASSERT_EQ(expected.size(), 27U);
    for (std::size_t value = 0; value < expected.size(); ++value) {
        // Relies on the enumerators running from 0 without gaps, here 0 for "llama" to 26 for
        // "inkling".
        const auto arch = static_cast<Architecture>(value);
        SCOPED_TRACE(value);
        EXPECT_EQ(architecture_name(arch), expected[value]);
        std::ostringstream out;
        // The stream operator must give the same text as architecture_name, so both paths are
        // compared with one expected entry.
        out << arch;
        EXPECT_EQ(out.str(), expected[value]);
    }
    // The loop ties names to numbers only; these two checks tie them to the enumerators as written
    // in code. They also show that the underscore in granite_h becomes a hyphen in the displayed
    // name.
    EXPECT_EQ(architecture_name(Architecture::granite_h), "granite-h");
    EXPECT_EQ(architecture_name(Architecture::llama), "llama");
}

// The labels are compared as whole strings, so any change of wording has to be made here too. The
// PrintTo overload for SpeculativeKind writes the same text.
TEST(FamilyPresets, SpeculativeKindLabels) {
    EXPECT_EQ(speculative_kind_label(SpeculativeKind::None), "None");
    EXPECT_EQ(speculative_kind_label(SpeculativeKind::Generic), "Generic (two-model)");
    EXPECT_EQ(speculative_kind_label(SpeculativeKind::Mtp), "MTP (joint draft head)");
    EXPECT_EQ(speculative_kind_label(SpeculativeKind::DFlash),
              "DFlash (block-diffusion self-draft)");
}

}  // namespace
}  // namespace velkor::catalog
