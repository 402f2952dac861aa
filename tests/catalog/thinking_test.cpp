// Parameter labels, whether a request thinks, and the reasoning argument.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "catalog/catalog.hpp"
#include "catalog_test_support.hpp"
#include "support/scoped_env.hpp"

namespace velkor::catalog {
namespace {

using velkor::test::ScopedEnv;

constexpr const char* kNoThink = "VELKOR_NOTHINK_MODELS";
constexpr const char* kEffort = "VELKOR_REASONING_EFFORT";

TEST(ParameterLabels, CountInBillions) {
    struct Case {
        std::string label;
        float expected;
    };
    const std::vector<Case> cases = {
        {"0.6B", 0.6F},
        {"1.7B", 1.7F},
        {"E2B", 2.0F},
        {"E4B", 4.0F},
        {"e2b", 2.0F},
        {"270M", 0.27F},
        {"350M", 0.35F},
        {"9B", 9.0F},  // exactly 9: a 9B model meets a 9-billion minimum
        {"30B (MoE, 3B active)", 30.0F},
        {"2.4T (MoE, 95B active)", 2400.0F},
        {"2.8T total / 104B active (MoE)", 2800.0F},
        {"7B (hybrid)", 7.0F},
        {"27B (dense)", 27.0F},
        {"26B (4B active)", 26.0F},
        {"1T (MoE, 32B active, code-focused)", 1000.0F},
        {"1.5K", static_cast<float>(1500.0 / 1e9)},
        {"  1.7b  ", 1.7F},
        {"3 B", 3.0F},                     // space between number and unit
        {"\u00a03B\u3000", 3.0F},          // Unicode white space trimmed
        {"3\u2003B", 3.0F},
        {".5B", 0.5F},
        {"5.B", 5.0F},
        {"99999999999999T",  // saturates at the largest count
         static_cast<float>(static_cast<double>(std::numeric_limits<std::uint64_t>::max()) / 1e9)},
        // Labels without a readable size count as 0.
        {"MTP head", 0.0F},
        {"DFlash drafter", 0.0F},
        {"DFlash-2 drafter", 0.0F},
        {"", 0.0F},
        {"E", 0.0F},
        {"EE2B", 0.0F},   // only one leading E is dropped
        {"-3B", 0.0F},
        {"12", 0.0F},     // a bare number has no unit
        {"12  ", 0.0F},
        {"1.2.3B", 0.0F}, // two decimal points
        {".B", 0.0F},     // a point alone
        {"5X", 0.0F},
        {"3\u00b5", 0.0F},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("label \"" + c.label + "\"");
        EXPECT_EQ(parameter_count_billions(c.label), c.expected);
    }
}

TEST(ThinkingControl, EnabledByPolicyAndOverride) {
    struct Case {
        std::optional<std::string> no_think;  // VELKOR_NOTHINK_MODELS
        std::string id;
        std::optional<std::uint32_t> max_tokens;
        bool expected;
    };
    const auto unset = std::nullopt;
    const std::vector<Case> cases = {
        // "qwen3": gated at 0 billion and 8192 tokens.
        {unset, "qwen3-0.6b", std::nullopt, true},
        {unset, "qwen3-0.6b", 8192, true},
        {unset, "qwen3-0.6b", 8191, false},
        // "qwen3.5" / "qwen3.6": gated at 4 billion and 16384 tokens.
        {unset, "qwen3.5-0.8b", std::nullopt, false},
        {unset, "qwen3.5-4b", std::nullopt, true},
        {unset, "qwen3.5-9b", std::nullopt, true},
        {unset, "qwen3.5-9b", 16384, true},
        {unset, "qwen3.5-9b", 16383, false},
        {unset, "qwen3.5-0.8b-mtp", 65536, false},
        {unset, "qwen3.6-27b", 16384, true},
        // Size equal to the minimum is enough.
        {unset, "glm4-9b", std::nullopt, true},
        {unset, "glm4-9b", 16383, false},
        {unset, "nemotron-nano-4b", std::nullopt, true},
        {unset, "deepseek-v3-0324", 32768, true},
        {unset, "deepseek-v3-0324", 32767, false},
        // Always off / always on, whatever the request.
        {unset, "gemma4-e2b", std::nullopt, false},
        {unset, "gemma4-31b-qat", 1000000, false},
        {unset, "gemma4-e2b-mtp-draft", std::nullopt, false},
        {unset, "qwen3.8-27b", 1, true},
        {unset, "qwen3.8-2.4t-a95b", 1, true},
        {unset, "qwen3.8-flash-next-mtp-draft", 1, true},
        {unset, "kimi-k3", 1, true},
        // Gated at 0 billion: a drafter label that reads as 0 passes.
        {unset, "qwen3.8-27b-dflash", 1, true},
        // No policy, or no catalog row: thinking on.
        {unset, "mistral-7b", 1, true},
        {unset, "phi4-reasoning", 1, true},
        {unset, "smollm3-3b", 1, true},
        {unset, "vurn-tambour-30b", 1, true},
        {unset, "not-a-model", 1, true},
        {unset, "", 1, true},
        // The override list wins over every policy.
        {"qwen3-8b, qwen3-4b", "qwen3-8b", std::nullopt, false},
        {"qwen3-8b, qwen3-4b", "qwen3-4b", std::nullopt, false},
        {"qwen3-8b, qwen3-4b", "qwen3-14b", std::nullopt, true},
        {"qwen3.8-27b", "qwen3.8-27b", 1, false},
        {"my-own-model", "my-own-model", std::nullopt, false},
        {",, qwen3-8b ,,", "qwen3-8b", std::nullopt, false},
        {"\u00a0qwen3-8b\u3000", "qwen3-8b", std::nullopt, false},
        // ... but only for exact ids.
        {"QWEN3-8B", "qwen3-8b", std::nullopt, true},
        {"qwen3-8", "qwen3-8b", std::nullopt, true},
        {"qwen3-8b-x,qwen3", "qwen3-8b", std::nullopt, true},
        {" , ,", "", std::nullopt, true},  // empty entries match nothing
        {"", "qwen3-0.6b", 8191, false},
        // A value that is not UTF-8 counts as unset.
        {"qwen3-8b,\xff", "qwen3-8b", std::nullopt, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("NOTHINK=" + c.no_think.value_or("<unset>") + " id=" + c.id + " max_tokens=" +
                     (c.max_tokens ? std::to_string(*c.max_tokens) : "-"));
        ScopedEnv env(kNoThink, c.no_think);
        EXPECT_EQ(thinking_enabled_for(c.id, c.max_tokens), c.expected);
    }
}

TEST(ThinkingControl, OverrideIsReadOnEveryCall) {
    ScopedEnv env(kNoThink, std::nullopt);
    EXPECT_TRUE(thinking_enabled_for("qwen3-8b"));
    {
        ScopedEnv listed(kNoThink, "qwen3-8b");
        EXPECT_FALSE(thinking_enabled_for("qwen3-8b"));
    }
    EXPECT_TRUE(thinking_enabled_for("qwen3-8b"));
}

TEST(ReasoningControl, ArgumentByFamily) {
    const ReasoningArgument strength{"reasoning_strength", {"low", "medium", "high", "xhigh"}, {}};
    const ReasoningArgument effort{"reasoning_effort", {"xhigh", "medium", "low"}, {{"high", "xhigh"}}};
    EXPECT_EQ(reasoning_argument_for("vurn-tambour"), strength);
    EXPECT_EQ(reasoning_argument_for("qwen3.8"), effort);
    EXPECT_EQ(reasoning_argument_for("qwen3.8-flash-next"), effort);
    for (const char* family : {"Qwen3.8", "qwen3.8 ", "qwen3.5", "gpt-oss", ""}) {
        SCOPED_TRACE(family);
        EXPECT_EQ(reasoning_argument_for(family), ReasoningArgument{});
    }
}

TEST(ReasoningControl, ResolvesRequestedOrDefaultEffort) {
    using Result = std::optional<std::pair<std::string, std::string>>;
    struct Case {
        std::optional<std::string> env;  // VELKOR_REASONING_EFFORT
        std::string id;
        std::optional<std::string> requested;
        Result expected;
    };
    const auto unset = std::nullopt;
    const auto effort = [](const char* v) { return Result{{"reasoning_effort", v}}; };
    const auto strength = [](const char* v) { return Result{{"reasoning_strength", v}}; };
    const std::vector<Case> cases = {
        // Values and aliases, any letter case, white space trimmed.
        {unset, "qwen3.8-27b", "xhigh", effort("xhigh")},
        {unset, "qwen3.8-27b", "high", effort("xhigh")},
        {unset, "qwen3.8-27b", "HIGH", effort("xhigh")},
        {unset, "qwen3.8-27b", "High", effort("xhigh")},
        {unset, "qwen3.8-27b", " medium ", effort("medium")},
        {unset, "qwen3.8-flash-next", "\tLow\n", effort("low")},
        {unset, "qwen3.8-2.4t-a95b", "\u00a0Medium\u3000", effort("medium")},
        // A request decides alone, even when it matches nothing.
        {"low", "qwen3.8-27b", "extreme", std::nullopt},
        {"low", "qwen3.8-27b", "", std::nullopt},
        {"low", "qwen3.8-27b", "   ", std::nullopt},
        {"low", "qwen3.8-27b", "xhigh", effort("xhigh")},
        // No request: the operator's default.
        {"LOW", "qwen3.8-27b", std::nullopt, effort("low")},
        {" High ", "qwen3.8-flash-next", std::nullopt, effort("xhigh")},
        {unset, "qwen3.8-27b", std::nullopt, std::nullopt},
        {"", "qwen3.8-27b", std::nullopt, std::nullopt},
        {"bogus", "qwen3.8-27b", std::nullopt, std::nullopt},
        {"low\xff", "qwen3.8-27b", std::nullopt, std::nullopt},  // not UTF-8: unset
        // The vurn-tambour family takes "high" as itself.
        {unset, "vurn-tambour-30b", "high", strength("high")},
        {unset, "vurn-tambour-30b", "XHIGH", strength("xhigh")},
        {unset, "vurn-tambour-30b", "max", std::nullopt},
        {"medium", "vurn-tambour-30b-dflash", std::nullopt, strength("medium")},
        // Families without the argument, and models outside the catalog.
        {"high", "qwen3-8b", "high", std::nullopt},
        {"high", "gpt-oss-20b", std::nullopt, std::nullopt},
        {"high", "not-a-model", "high", std::nullopt},
        {"high", "QWEN3.8-27B", "high", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("EFFORT=" + c.env.value_or("<unset>") + " id=" + c.id +
                     " requested=" + c.requested.value_or("<none>"));
        ScopedEnv env(kEffort, c.env);
        std::optional<std::string_view> requested;
        if (c.requested) {
            requested = *c.requested;
        }
        EXPECT_EQ(resolve_reasoning_effort(c.id, requested), c.expected);
    }
}

}  // namespace
}  // namespace velkor::catalog
