// Properties of the catalog as a whole: order, uniqueness, pairings, files
// and the rows generated from the MTP variant table.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "catalog/catalog.hpp"
#include "catalog_test_support.hpp"

namespace velkor::catalog {
namespace {

// Checks the whole catalog against expectations written out by hand: its order, the fields that
// follow from id or family, and the links between models and their drafters. Most tests walk
// builtin_catalog() and either assert a rule on each row or collect the rows having some property
// into a map and compare it with the expected one, so missing and surplus rows both fail.
// Positions matter beyond this list: the generated-row test below and the lookup cases in
// catalog_rows_test.cpp use fixed ones, so inserting a model in the middle means updating those as
// well.
const std::vector<std::string> kExpectedOrder = {
    "qwen3-0.6b", "qwen3-1.7b", "qwen3-4b", "qwen3-8b", "qwen3-14b", "qwen3-32b",
    "qwen3-30b-a3b", "qwen3.5-0.8b", "qwen3.5-2b", "qwen3.5-4b", "qwen3.5-9b", "qwen3.5-27b",
    "qwen3.5-35b-a3b", "qwen3.5-122b-a10b", "qwen3.5-397b-a17b", "qwen3.8-2.4t-a95b",
    "gemma3-270m", "gemma3-1b", "gemma3-4b", "gemma3-12b", "gemma3-27b",
    "gemma4-e2b-mtp-draft", "gemma4-12b-mtp-draft", "gemma4-e4b-mtp-draft",
    "gemma4-26b-a4b-mtp-draft", "gemma4-31b-mtp-draft",
    "gemma4-e2b", "gemma4-e4b", "gemma4-26b-a4b", "gemma4-12b", "gemma4-31b",
    "gemma4-e2b-qat", "gemma4-e4b-qat", "gemma4-12b-qat", "gemma4-26b-a4b-qat", "gemma4-31b-qat",
    "diffusiongemma-26b-a4b", "mistral-7b", "mistral-nemo-12b", "mistral-small-24b",
    "ministral3-3b", "ministral3-8b", "ministral3-14b",
    "phi4-mini", "phi4", "phi4-reasoning", "phi4-mini-reasoning",
    "smollm2-1.7b", "smollm3-3b", "qwen3-coder-30b-a3b", "nemotron-nano-4b",
    "nemotron-nano-30b-a3b", "nemotron-3.5-lightning-30b-a3b", "nemotron-3-ultra-550b-a55b",
    "cosmos-reason2-8b", "nemotron-3-nano-omni-30b-a3b", "glm4-9b",
    "kimi-k2-instruct", "kimi-k2.6", "kimi-k3", "ornith-1.0-9b", "ornith-1.0-35b", "ornith-1.0-397b",
    "laguna-s-2.1", "inkling", "inkling-small", "qwen3.6-27b-fable-fusion-mtp", "minimax-m2.7",
    "deepseek-v3-0324", "qwen3.6-27b", "qwen3.6-35b-a3b", "qwen3-vl-8b", "qwen3-coder-next",
    "qwen3.8-flash-next-mtp-draft", "qwen3.8-flash-next", "qwen-agentworld-35b-a3b",
    "qwen3.6-27b-mtp", "qwen3.6-35b-a3b-mtp",
    "qwen3.8-27b", "qwen3.8-27b-q3", "mistral-small-3.1-draft-0.5b", "mistral-small-3.1-24b",
    "mistral-small-3.2-24b", "gpt-oss-20b", "gpt-oss-120b",
    "granite4-350m", "granite4-1b", "granite4-h-tiny", "granite4-h-small",
    "glm-5", "glm-5.1", "glm-5.2", "minimax-m3", "deepseek-v4-flash", "deepseek-v4-pro",
    "kimi-k2.5", "kimi-k2.7-code",
    "qwen3.5-0.8b-mtp", "qwen3.5-2b-mtp", "qwen3.5-4b-mtp", "qwen3.5-9b-mtp", "qwen3.5-27b-mtp",
    "qwen3.5-35b-a3b-mtp", "qwen3.5-122b-a10b-mtp", "qwen3.5-397b-a17b-mtp",
    "vurn-tambour-30b", "vurn-tambour-30b-dflash", "qwen3.8-27b-dflash",
};

// Comparing the id sequences as vectors catches a missing, added, renamed or moved model in one
// check.
TEST(CatalogTable, ListsEveryModelOnceInCatalogOrder) {
    const auto& list = builtin_catalog();
    std::vector<std::string> ids;
    for (const CatalogEntry& e : list) {
        ids.push_back(e.id);
    }
    EXPECT_EQ(ids, kExpectedOrder);
    // A set drops repeats, so its size equals the row count only if the ids are distinct. This
    // still catches an id duplicated in both the catalog and the expected list, which the
    // comparison above would accept.
    EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), 108U);
    // Every call sees the same list.
    EXPECT_EQ(&builtin_catalog(), &list);
}

// Checks the fields that can be worked out from other fields of the same row. For gemma4-e2b the
// local file must be gemma4-e2b.gguf, and its family selects the Gemma4 template. The branches
// test for exact family names, so qwen3.8 and diffusiongemma rows fall through to the last one and
// must use the template kind Gguf.
TEST(CatalogTable, DerivedFieldsFollowIdFamilyAndArchitecture) {
    int gemma4_templates = 0;
    int file_templates = 0;
    for (const CatalogEntry& e : builtin_catalog()) {
        SCOPED_TRACE(e.id);
        EXPECT_EQ(e.local_file, e.id + ".gguf");
        EXPECT_TRUE(e.jinja_required);
        // This ties a row's policy to its family but not to particular numbers; the literal policy
        // values are pinned by the representative records in catalog_rows_test.cpp.
        EXPECT_EQ(e.thinking, thinking_policy_for(e.family));
        if (e.family == "gemma4") {
            ++gemma4_templates;
            EXPECT_EQ(e.chat_template.kind, ChatTemplateKind::Gemma4);
            EXPECT_EQ(e.chat_template.file, "");
        } else if (e.family == "qwen3.5" || e.family == "qwen3.6") {
            // Counting the rows in each branch shows that the branch was really exercised. If a
            // family key changed, its rows would move to another branch, and the totals after the
            // loop would no longer match.
            ++file_templates;
            EXPECT_EQ(e.chat_template.kind, ChatTemplateKind::File);
            EXPECT_EQ(e.chat_template.file, "qwen3.5-3.6-quorvanel-v20.jinja");
        } else {
            EXPECT_EQ(e.chat_template.kind, ChatTemplateKind::Gguf);
            EXPECT_EQ(e.chat_template.file, "");
        }
    }
    // Gemma 4: five drafters, five models, five QAT builds. Qwen 3.5/3.6:
    // eight written and eight generated 3.5 rows, five 3.6 rows.
    EXPECT_EQ(gemma4_templates, 15);
    // The total is 8 + 8 + 5 = 21. Adding a model to either family changes it, even when the new
    // row's template is right.
    EXPECT_EQ(file_templates, 21);
}

// Gathers the three speculation fields of a row into one comparable value. A default-constructed
// one, with no drafter, no draft count and kind None, stands for a model that does not speculate.
// The defaulted equality also provides the != used to filter such rows out.
struct Speculation {
    std::optional<std::string> drafter_id;
    std::optional<std::uint8_t> draft_n;
    SpeculativeKind kind = SpeculativeKind::None;
    bool operator==(const Speculation&) const = default;
};

// Lets GoogleTest print readable values when the maps differ; it finds this overload through the
// argument's namespace, so the function must stay in the same namespace as Speculation. Empty
// optionals print as a dash. The count goes through std::to_string because streaming a
// std::uint8_t directly would write it as a character: a count of 2 would come out as a control
// code.
void PrintTo(const Speculation& s, std::ostream* out) {
    *out << "{" << s.drafter_id.value_or("-") << ", "
         << (s.draft_n ? std::to_string(*s.draft_n) : "-") << ", "
         << speculative_kind_label(s.kind) << "}";
}

// Works in two passes. The first reduces the catalog to the rows that speculate and compares them
// with the full expected table. The second follows each drafter id through find_catalog_entry and
// checks the row it leads to, so a pairing must be listed here and also point at a usable catalog
// entry.
TEST(CatalogTable, SpeculationPairingsResolve) {
    using K = SpeculativeKind;
    // Every row that names a drafter or a draft count; all others name neither.
    const std::map<std::string, Speculation> expected = {
        {"qwen3-32b", {"qwen3-0.6b", std::nullopt, K::None}},
        {"qwen3.8-2.4t-a95b", {std::nullopt, 2, K::Mtp}},
        {"gemma4-e2b", {"gemma4-e2b-mtp-draft", 2, K::Mtp}},
        {"gemma4-e4b", {"gemma4-e4b-mtp-draft", 2, K::Mtp}},
        {"gemma4-26b-a4b", {"gemma4-26b-a4b-mtp-draft", 2, K::Mtp}},
        {"gemma4-12b", {"gemma4-12b-mtp-draft", 2, K::Mtp}},
        {"gemma4-31b", {"gemma4-31b-mtp-draft", 2, K::Mtp}},
        {"gemma4-e2b-qat", {"gemma4-e2b-mtp-draft", 2, K::Mtp}},
        {"gemma4-e4b-qat", {"gemma4-e4b-mtp-draft", 2, K::Mtp}},
        {"gemma4-12b-qat", {"gemma4-12b-mtp-draft", 2, K::Mtp}},
        {"gemma4-26b-a4b-qat", {"gemma4-26b-a4b-mtp-draft", 2, K::Mtp}},
        {"gemma4-31b-qat", {"gemma4-31b-mtp-draft", 2, K::Mtp}},
        {"nemotron-3-ultra-550b-a55b", {std::nullopt, 2, K::Mtp}},
        {"qwen3.6-27b-fable-fusion-mtp", {std::nullopt, 2, K::Mtp}},
        {"deepseek-v3-0324", {std::nullopt, 4, K::Mtp}},
        {"qwen3.6-27b", {"qwen3.5-0.8b", std::nullopt, K::None}},
        {"qwen3.8-flash-next", {"qwen3.8-flash-next-mtp-draft", 2, K::Mtp}},
        {"qwen3.6-27b-mtp", {std::nullopt, 2, K::Mtp}},
        {"qwen3.8-27b", {std::nullopt, 4, K::Mtp}},
        {"qwen3.8-27b-q3", {std::nullopt, 4, K::Mtp}},
        {"mistral-small-3.1-24b", {"mistral-small-3.1-draft-0.5b", std::nullopt, K::None}},
        {"mistral-small-3.2-24b", {"mistral-small-3.1-draft-0.5b", std::nullopt, K::None}},
        {"glm-5.2", {std::nullopt, 2, K::Mtp}},
        {"deepseek-v4-flash", {std::nullopt, 4, K::Mtp}},
        {"deepseek-v4-pro", {std::nullopt, 4, K::Mtp}},
        {"qwen3.5-0.8b-mtp", {std::nullopt, 2, K::Mtp}},
        {"qwen3.5-2b-mtp", {std::nullopt, 2, K::Mtp}},
        {"qwen3.5-4b-mtp", {std::nullopt, 2, K::Mtp}},
        {"qwen3.5-9b-mtp", {std::nullopt, 2, K::Mtp}},
        {"qwen3.5-27b-mtp", {std::nullopt, 2, K::Mtp}},
        {"qwen3.5-35b-a3b-mtp", {std::nullopt, 2, K::Mtp}},
        {"qwen3.5-122b-a10b-mtp", {std::nullopt, 2, K::Mtp}},
        {"qwen3.5-397b-a17b-mtp", {std::nullopt, 2, K::Mtp}},
        {"vurn-tambour-30b", {"vurn-tambour-30b-dflash", 15, K::DFlash}},
    };
    std::map<std::string, Speculation> actual;
    for (const CatalogEntry& e : builtin_catalog()) {
        Speculation s{e.drafter_id, e.draft_n, e.mtp_kind};
        // Keeps a row if even one of the three fields is set. For example, qwen3-32b has no draft
        // count and kind None but stays because it names qwen3-0.6b, while qwen3-0.6b itself
        // equals the default and is dropped.
        if (s != Speculation{}) {
            actual.emplace(e.id, s);
        }
    }
    // Map equality works in both directions: a row that gains speculation without being listed
    // fails just like a listed row that loses it.
    EXPECT_EQ(actual, expected);

    for (const CatalogEntry& e : builtin_catalog()) {
        // Rows whose draft head is inside the model file, such as qwen3.5-2b-mtp with a count of
        // 2, have no second entry to resolve.
        if (!e.drafter_id) {
            continue;
        }
        SCOPED_TRACE(e.id);
        const std::optional<CatalogEntry> drafter = find_catalog_entry(*e.drafter_id);
        // Fatal because the checks below dereference the drafter. A misspelled drafter id stops
        // the test here, with the id of the model that names it in the trace.
        ASSERT_TRUE(drafter.has_value());
        // A drafter drafts for others and speculates with nothing itself.
        EXPECT_FALSE(drafter->drafter_id.has_value());
        // Together with the neighbouring checks this rules out chains: following a drafter id once
        // always ends at a row that needs no further lookup. It holds for ordinary models used as
        // drafters too, such as qwen3-0.6b.
        EXPECT_FALSE(drafter->draft_n.has_value());
        EXPECT_EQ(drafter->mtp_kind, SpeculativeKind::None);
        EXPECT_FALSE(drafter->mmproj.has_value());
        // The Gemma 4 heads and the DFlash drafter are published next to
        // their (non-QAT) targets.
        if (e.quantization != "UD-Q4_K_XL (QAT)" &&
            (e.family == "gemma4" || e.family == "vurn-tambour")) {
            // Limited to these two families because other pairs may cross repositories: the two
            // Mistral Small models share one drafter from a different uploader. QAT rows are left
            // out because they reuse the drafter of the plain build; gemma4-e2b-qat and gemma4-e2b
            // both name gemma4-e2b-mtp-draft.
            EXPECT_EQ(drafter->hf_repo, e.hf_repo);
        }
    }
}

// The expected map is the complete list of models with a projector, so absence is checked as well:
// gemma4-26b-a4b and its QAT build are not in it and must have none. File names are written out
// rather than derived, since they differ between repositories, as the cosmos-reason2-8b entry
// shows.
TEST(CatalogTable, ProjectorFiles) {
    // Stored projectors, plus the one the construction gives dense Gemma 4
    // models (not their "-mtp-draft" heads, not the MoE builds).
    const std::map<std::string, std::string> expected = {
        {"gemma4-e2b", "mmproj-F16.gguf"},
        {"gemma4-e4b", "mmproj-F16.gguf"},
        {"gemma4-12b", "mmproj-F16.gguf"},
        {"gemma4-31b", "mmproj-F16.gguf"},
        {"gemma4-e2b-qat", "mmproj-F16.gguf"},
        {"gemma4-e4b-qat", "mmproj-F16.gguf"},
        {"gemma4-12b-qat", "mmproj-F16.gguf"},
        {"gemma4-31b-qat", "mmproj-F16.gguf"},
        {"cosmos-reason2-8b", "Cosmos-Reason2-8B.mmproj-f16.gguf"},
        {"nemotron-3-nano-omni-30b-a3b", "mmproj-F16.gguf"},
        {"kimi-k3", "mmproj-BF16.gguf"},
        {"ornith-1.0-9b", "mmproj-F16.gguf"},
        {"ornith-1.0-35b", "mmproj-F16.gguf"},
        {"inkling", "mmproj-BF16.gguf"},
        {"inkling-small", "mmproj-BF16.gguf"},
        {"qwen3-vl-8b", "mmproj-F16.gguf"},
        {"qwen3.8-27b", "mmproj-BF16.gguf"},
        {"vurn-tambour-30b", "mmproj-kquant.gguf"},
    };
    std::map<std::string, std::string> actual;
    for (const CatalogEntry& e : builtin_catalog()) {
        // Only filled values are collected. A row without a projector is therefore represented by
        // a missing key, and giving it one adds a key that the comparison rejects.
        if (e.mmproj) {
            actual.emplace(e.id, *e.mmproj);
        }
    }
    EXPECT_EQ(actual, expected);
}

// Checks the form of every repository and file name, then splits the rows by whether they appear
// in the shard table. A listed row must name the first shard of the given total in the given
// folder; an unlisted one must look like a single file. A model that changes from one file to
// several therefore fails until it is added to the table.
TEST(CatalogTable, FilesAndRepositories) {
    // Sharded rows name their first shard, inside the quantisation folder.
    struct Shards {
        std::string folder;
        // The total number of shards, which becomes the last number in the file name.
        int count;
    };
    const std::map<std::string, Shards> sharded = {
        {"qwen3.5-122b-a10b", {"Q4_K_M", 3}},
        {"qwen3.5-397b-a17b", {"Q4_K_M", 6}},
        {"qwen3.8-2.4t-a95b", {"UD-Q1_0", 10}},
        {"nemotron-3-ultra-550b-a55b", {"UD-Q4_K_XL", 9}},
        {"kimi-k2-instruct", {"Q4_K_M", 13}},
        {"kimi-k2.6", {"UD-Q4_K_XL", 14}},
        {"kimi-k3", {"UD-IQ1_S", 14}},
        {"ornith-1.0-397b", {"UD-Q4_K_XL", 6}},
        {"laguna-s-2.1", {"UD-Q4_K_XL", 3}},
        {"inkling", {"UD-Q4_K_XL", 14}},
        {"inkling-small", {"UD-Q4_K_XL", 5}},
        {"minimax-m2.7", {"UD-Q4_K_XL", 4}},
        {"deepseek-v3-0324", {"Q4_K_M", 9}},
        {"qwen3.8-flash-next", {"UD-Q2_K_XL", 3}},
        {"gpt-oss-120b", {"Q4_K_M", 2}},
        {"glm-5", {"UD-Q4_K_XL", 10}},
        {"glm-5.1", {"UD-Q4_K_M", 11}},
        {"glm-5.2", {"UD-Q4_K_XL", 11}},
        {"minimax-m3", {"MXFP4_MOE", 7}},
        {"deepseek-v4-flash", {"UD-Q4_K_XL", 5}},
        {"kimi-k2.5", {"UD-Q4_K_XL", 13}},
        {"kimi-k2.7-code", {"UD-Q4_K_XL", 14}},
        {"qwen3.5-122b-a10b-mtp", {"UD-Q4_K_XL", 3}},
        {"qwen3.5-397b-a17b-mtp", {"UD-Q4_K_XL", 7}},
    };
    // Repositories of individual uploaders: the account downloads come from.
    const std::map<std::string, std::string> uploader_repos = {
        {"mistral-7b", "bartowski/Mistral-7B-Instruct-v0.3-GGUF"},
        {"ministral3-8b", "bartowski/Ministral-8B-Instruct-2410-GGUF"},
        {"cosmos-reason2-8b", "mradermacher/Cosmos-Reason2-8B-GGUF"},
        {"glm4-9b", "bartowski/glm-4-9b-chat-GGUF"},
        {"qwen3.6-27b-fable-fusion-mtp",
         "DavidAU/Qwen3.6-27B-Fable-Fusion-711-Uncensored-Heretic-NM-KEZ-NEO-MAX-MTP-GGUF"},
        {"qwen3.8-flash-next-mtp-draft", "bartowski/Qwen3.8-Flash-Next-MTP-GGUF"},
        {"mistral-small-3.1-draft-0.5b", "alamios/Mistral-Small-3.1-DRAFT-0.5B-GGUF"},
        {"deepseek-v4-pro", "ubergarm/deepseek-v4-gguf"},
    };
    int sharded_seen = 0;
    for (const CatalogEntry& e : builtin_catalog()) {
        SCOPED_TRACE(e.id);
        EXPECT_TRUE(e.file.ends_with(".gguf"));
        const auto slash = e.hf_repo.find('/');
        // Fatal because the position is used in arithmetic below. std::string::npos + 1 wraps to
        // 0, which would make the following checks examine the wrong part of the string.
        ASSERT_NE(slash, std::string::npos);
        EXPECT_GT(slash, 0U);
        // With the checks around it this requires exactly one slash with text on both sides. For a
        // name ending in its slash, slash + 1 equals the size and the check fails.
        EXPECT_LT(slash + 1, e.hf_repo.size());
        EXPECT_EQ(e.hf_repo.find('/', slash + 1), std::string::npos);
        EXPECT_EQ(e.hf_repo.find(' '), std::string::npos);
        // Only the listed models have their repository compared literally here; the others have
        // just its form checked.
        if (const auto it = uploader_repos.find(e.id); it != uploader_repos.end()) {
            EXPECT_EQ(e.hf_repo, it->second);
        }
        if (const auto it = sharded.find(e.id); it != sharded.end()) {
            ++sharded_seen;
            char suffix[32];
            // Pads the total to five digits, so a count of 13 gives -00001-of-00013.gguf. That is
            // 20 characters plus the terminator, and even the longest int would still fit into the
            // 32 bytes.
            std::snprintf(suffix, sizeof suffix, "-00001-of-%05d.gguf", it->second.count);
            // The slash is part of the prefix so that the whole folder name has to match, not just
            // its beginning.
            EXPECT_TRUE(e.file.starts_with(it->second.folder + "/")) << e.file;
            EXPECT_TRUE(e.file.ends_with(suffix)) << e.file;
        } else {
            EXPECT_EQ(e.file.find('/'), std::string::npos) << e.file;
            // A multi-part file placed at the top level of its repository has no slash, so the
            // shard marker is looked for separately.
            EXPECT_EQ(e.file.find("-00001-of-"), std::string::npos) << e.file;
        }
    }
    // Shows that every key of the table was met in the catalog. Without it, an entry left behind
    // for a removed model would go unnoticed, since the loop only looks up ids that exist.
    EXPECT_EQ(sharded_seen, static_cast<int>(sharded.size()));
}

TEST(CatalogTable, MoeLayoutsAndAuxFlags) {
    int moe_rows = 0;
    for (const CatalogEntry& e : builtin_catalog()) {
        SCOPED_TRACE(e.id);
        // Comparing two booleans checks both directions at once: the named row must have the flag
        // unset, and all other rows must have it set.
        EXPECT_EQ(e.aux_flag, e.id != "deepseek-v4-pro");
        if (e.moe) {
            ++moe_rows;
            // Same two-way form: among the rows with a layout, the named one must lack aux_value
            // and the rest must have it. The check sits inside the guard because a dense model has
            // no layout to read.
            EXPECT_EQ(e.moe->aux_value.has_value(), e.id != "qwen3.8-2.4t-a95b");
            // Strictly greater, so a layout that uses all its experts for each token would fail,
            // as would one with the two numbers swapped. A typical row has 128 experts and uses 8.
            EXPECT_GT(e.moe->expert_count, e.moe->expert_used_count);
        }
    }
    EXPECT_EQ(moe_rows, 40);
}

// Holds only what differs between the generated rows; values they have in common, such as family,
// quantization and context length, are asserted as literals in the test. The label is kept apart
// from parameters because the two are worded differently for MoE models: 35B-A3B (MoE) in the
// description, 35B (MoE, 3B active) in the parameters.
struct GeneratedRow {
    std::string id;
    std::string name;
    std::string hf_repo;
    std::string file;
    std::string parameters;
    std::string size_label;  // as it appears in the description
    Architecture architecture;
    std::uint64_t size_bytes;
    std::uint32_t min_ram_gb;
    std::optional<MoeLayout> moe;
};

// Compares the eight generated rows with a table that must be in catalog order, since rows are
// paired by position and not looked up by id. The five dense sizes expect the qwen35 architecture
// and no layout; the three MoE sizes expect qwen35moe and a layout.
TEST(CatalogTable, GeneratedQwen35MtpRows) {
    using A = Architecture;
    const std::vector<GeneratedRow> rows = {
        {"qwen3.5-0.8b-mtp", "Qwen 3.5 0.8B (MTP)", "unsloth/Qwen3.5-0.8B-MTP-GGUF",
         "Qwen3.5-0.8B-UD-Q4_K_XL.gguf", "0.8B", "0.8B", A::qwen35, 540000000, 2, std::nullopt},
        {"qwen3.5-2b-mtp", "Qwen 3.5 2B (MTP)", "unsloth/Qwen3.5-2B-MTP-GGUF",
         "Qwen3.5-2B-UD-Q4_K_XL.gguf", "2B", "2B", A::qwen35, 1300000000, 4, std::nullopt},
        {"qwen3.5-4b-mtp", "Qwen 3.5 4B (MTP)", "unsloth/Qwen3.5-4B-MTP-GGUF",
         "Qwen3.5-4B-UD-Q4_K_XL.gguf", "4B", "4B", A::qwen35, 2500000000, 6, std::nullopt},
        {"qwen3.5-9b-mtp", "Qwen 3.5 9B (MTP)", "unsloth/Qwen3.5-9B-MTP-GGUF",
         "Qwen3.5-9B-UD-Q4_K_XL.gguf", "9B", "9B", A::qwen35, 5500000000, 12, std::nullopt},
        {"qwen3.5-27b-mtp", "Qwen 3.5 27B (MTP)", "unsloth/Qwen3.5-27B-MTP-GGUF",
         "Qwen3.5-27B-UD-Q4_K_XL.gguf", "27B", "27B", A::qwen35, 17000000000, 24, std::nullopt},
        {"qwen3.5-35b-a3b-mtp", "Qwen 3.5 35B-A3B (MoE) (MTP)", "unsloth/Qwen3.5-35B-A3B-MTP-GGUF",
         "Qwen3.5-35B-A3B-UD-Q4_K_XL.gguf", "35B (MoE, 3B active)", "35B-A3B (MoE)",
         A::qwen35moe, 22500000000, 28, MoeLayout{2, 128, 0, 8}},
        {"qwen3.5-122b-a10b-mtp", "Qwen 3.5 122B-A10B (MoE) (MTP)",
         "unsloth/Qwen3.5-122B-A10B-MTP-GGUF",
         "UD-Q4_K_XL/Qwen3.5-122B-A10B-UD-Q4_K_XL-00001-of-00003.gguf", "122B (MoE, 10B active)",
         "122B-A10B (MoE)", A::qwen35moe, 75000000000, 96, MoeLayout{8, 128, 0, 8}},
        {"qwen3.5-397b-a17b-mtp", "Qwen 3.5 397B-A17B (MoE) (MTP)",
         "unsloth/Qwen3.5-397B-A17B-MTP-GGUF",
         "UD-Q4_K_XL/Qwen3.5-397B-A17B-UD-Q4_K_XL-00001-of-00007.gguf", "397B (MoE, 17B active)",
         "397B-A17B (MoE)", A::qwen35moe, 240000000000, 256, MoeLayout{13, 128, 0, 8}},
    };
    const auto& list = builtin_catalog();
    // Fatal because the loop indexes at a fixed offset. With 108 entries the highest index used,
    // 97 + 7 = 104, is in range. The exact size also means that a model appended at the end has to
    // be counted here.
    ASSERT_EQ(list.size(), 108U);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const GeneratedRow& want = rows[i];
        // Index 97 is position 98, directly after kimi-k2.7-code. A row inserted before this block
        // shifts every pair by one, and the id check then fails first for each of them.
        const CatalogEntry& got = list[97 + i];  // positions 98 to 105
        SCOPED_TRACE(want.id);
        EXPECT_EQ(got.id, want.id);
        EXPECT_EQ(got.name, want.name);
        EXPECT_EQ(got.family, "qwen3.5");
        EXPECT_EQ(got.hf_repo, want.hf_repo);
        EXPECT_EQ(got.file, want.file);
        EXPECT_EQ(got.parameters, want.parameters);
        EXPECT_EQ(got.quantization, "UD-Q4_K_XL");
        EXPECT_EQ(got.license, "Apache 2.0");
        // Rebuilds the full description around the size label. The dash and the multiplication
        // sign are written as escapes here but directly in catalog_rows_test.cpp; both forms give
        // the same characters as long as source and execution encodings are UTF-8.
        EXPECT_EQ(got.description,
                  "Qwen 3.5 " + want.size_label +
                      " with built-in Multi-Token-Prediction head. Single-file MTP GGUF \u2014 no "
                      "separate drafter needed. Unsloth measures ~1.5-2\u00d7 speedup over the "
                      "non-MTP baseline.");
        EXPECT_EQ(got.architecture, want.architecture);
        EXPECT_EQ(got.size_bytes, want.size_bytes);
        EXPECT_EQ(got.context_length, 131072U);
        EXPECT_EQ(got.min_ram_gb, want.min_ram_gb);
        EXPECT_EQ(got.moe, want.moe);
        EXPECT_EQ(got.drafter_id, std::nullopt);
        EXPECT_EQ(got.mmproj, std::nullopt);
        // The expected value is spelled as an optional of the field's own type, so an empty count
        // is reported as a mismatch without being dereferenced.
        EXPECT_EQ(got.draft_n, std::optional<std::uint8_t>(2));
        EXPECT_EQ(got.mtp_kind, SpeculativeKind::Mtp);
        EXPECT_TRUE(got.aux_flag);
        // Checking the kind is enough at this point, because the derived-field test already
        // compares the template file name for every row of this family.
        EXPECT_EQ(got.chat_template.kind, ChatTemplateKind::File);
    }
}

}  // namespace
}  // namespace velkor::catalog
