// Representative records checked field by field after construction, and
// lookup by id.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "catalog/catalog.hpp"
#include "catalog_test_support.hpp"

namespace velkor::catalog {
namespace {

using A = Architecture;
using K = SpeculativeKind;
using M = ThinkingMode;

// Compares hand-written copies of selected catalog records with what find_catalog_entry returns,
// then checks how strictly the lookup matches ids and whether its results can be changed without
// touching the catalog. Each expected record carries the id used to fetch its counterpart, so
// adding a row to the table is enough to have it checked. The lookup test instead compares hits
// with elements of builtin_catalog() by position, so it depends on catalog order as well as
// content. The tests change only their own local copies, so they can run in any order.
const ChatTemplateChoice kGguf{ChatTemplateKind::Gguf, ""};
const ChatTemplateChoice kGemma4{ChatTemplateKind::Gemma4, ""};
// A File choice is identified by its file name as well as its kind. The same literal is repeated
// in the derived-field test of catalog_table_test.cpp, so a change of template file has to be made
// in both places.
const ChatTemplateChoice kQwenFile{ChatTemplateKind::File, "qwen3.5-3.6-quorvanel-v20.jinja"};

// Builds the expected records afresh on each call and returns them by value. Fields are named with
// designated initializers, which must follow the declaration order of CatalogEntry; a field left
// out would silently take its default, so every row spells out the same full set, including
// std::nullopt for absent values. MoeLayout is filled by position: aux_value first, then the
// expert count, with the number of experts used per token last. Kimi K3's {31, 896, 2, 16} can be
// read against its description, which gives 896 routed experts, 2 shared and 16 selected per
// token.
std::vector<CatalogEntry> representative_rows() {
    return {
        // The first row of the catalog.
        {.id = "qwen3-0.6b", .name = "Qwen 3 0.6B", .family = "qwen3",
         .hf_repo = "unsloth/Qwen3-0.6B-GGUF", .file = "Qwen3-0.6B-Q4_K_M.gguf",
         .parameters = "0.6B", .quantization = "Q4_K_M", .license = "Apache 2.0",
         .description = "Compact model optimized for edge deployment",
         .local_file = "qwen3-0.6b.gguf", .drafter_id = std::nullopt, .mmproj = std::nullopt,
         .chat_template = kGguf, .temperature = 0.6F, .top_p = 0.95F, .top_k = 20, .min_p = 0.0F,
         .presence_penalty = 0.0F, .jinja_required = true, .reasoning_default = true,
         .size_bytes = 396705472, .moe = std::nullopt,
         .thinking = {0.0F, 8192, M::Gated, true}, .context_length = 32768, .min_ram_gb = 2,
         .draft_n = std::nullopt, .aux_flag = true, .mtp_kind = K::None,
         .architecture = A::qwen3},
        // Generated from the MTP variant table; sharded; Mixture-of-Experts.
        {.id = "qwen3.5-397b-a17b-mtp", .name = "Qwen 3.5 397B-A17B (MoE) (MTP)",
         .family = "qwen3.5", .hf_repo = "unsloth/Qwen3.5-397B-A17B-MTP-GGUF",
         .file = "UD-Q4_K_XL/Qwen3.5-397B-A17B-UD-Q4_K_XL-00001-of-00007.gguf",
         .parameters = "397B (MoE, 17B active)", .quantization = "UD-Q4_K_XL",
         .license = "Apache 2.0",
         .description = "Qwen 3.5 397B-A17B (MoE) with built-in Multi-Token-Prediction head. "
                        "Single-file MTP GGUF — no separate drafter needed. Unsloth measures "
                        "~1.5-2× speedup over the non-MTP baseline.",
         .local_file = "qwen3.5-397b-a17b-mtp.gguf", .drafter_id = std::nullopt,
         .mmproj = std::nullopt, .chat_template = kQwenFile, .temperature = 1.0F,
         .top_p = 0.95F, .top_k = 20, .min_p = 0.0F, .presence_penalty = 0.0F,
         .jinja_required = true, .reasoning_default = true, .size_bytes = 240000000000,
         .moe = MoeLayout{13, 128, 0, 8}, .thinking = {4.0F, 16384, M::Gated, true},
         .context_length = 131072, .min_ram_gb = 256, .draft_n = 2, .aux_flag = true,
         .mtp_kind = K::Mtp, .architecture = A::qwen35moe},
        // Sharded, Mixture-of-Experts, stored projector, always thinks.
        {.id = "kimi-k3", .name = "Kimi K3 (MoE, multimodal)", .family = "kimi-k3",
         .hf_repo = "unsloth/Kimi-K3-GGUF", .file = "UD-IQ1_S/Kimi-K3-UD-IQ1_S-00001-of-00014.gguf",
         .parameters = "2.8T total / 104B active (MoE)", .quantization = "UD-IQ1_S",
         .license = "Kimi K3 License",
         .description = "Moonshot AI Kimi K3 — 2.8T total parameters, 104B active, 896 routed "
                        "experts with 16 selected per token and 2 shared. Kimi Delta Attention "
                        "plus gated MLA across 93 layers, 1M context, 160K vocabulary, MXFP4 "
                        "weights and MXFP8 activations from quantization-aware training. Text, "
                        "image, and video via the MoonViT-V2 encoder. `UD-IQ1_S` (594GB) is the "
                        "smallest quant; `UD-Q2_K_XL` (861GB) is the size/quality balance point. "
                        "Both exceed any single machine, so whole-model serving means a pipeline "
                        "cluster; a lone host runs it as distributed expert extraction instead.",
         .local_file = "kimi-k3.gguf", .drafter_id = std::nullopt, .mmproj = "mmproj-BF16.gguf",
         .chat_template = kGguf, .temperature = 1.0F, .top_p = 0.95F, .top_k = 0,
         .min_p = 0.01F, .presence_penalty = 0.0F, .jinja_required = true,
         .reasoning_default = true, .size_bytes = 593997933024, .moe = MoeLayout{31, 896, 2, 16},
         .thinking = {0.0F, 32768, M::AlwaysOn, true}, .context_length = 1048576,
         .min_ram_gb = 610, .draft_n = std::nullopt, .aux_flag = true, .mtp_kind = K::None,
         .architecture = A::kimi},
        // Paired with a drafter; projector and template come from construction.
        {.id = "gemma4-e2b", .name = "Gemma 4 E2B", .family = "gemma4",
         .hf_repo = "unsloth/gemma-4-E2B-it-GGUF", .file = "gemma-4-E2B-it-Q4_K_M.gguf",
         .parameters = "E2B", .quantization = "Q4_K_M", .license = "Gemma License",
         .description = "Google's compact Gemma 4 multimodal model (text + image, 128K context). "
                        "MTP-enabled — pairs with `gemma4-e2b-mtp-draft` for 1.5–2.2× "
                        "throughput.",
         .local_file = "gemma4-e2b.gguf", .drafter_id = "gemma4-e2b-mtp-draft",
         .mmproj = "mmproj-F16.gguf", .chat_template = kGemma4, .temperature = 1.0F,
         .top_p = 0.95F, .top_k = 64, .min_p = 0.0F, .presence_penalty = 0.0F,
         .jinja_required = true, .reasoning_default = false, .size_bytes = 3339569152,
         .moe = std::nullopt, .thinking = {0.0F, 0, M::AlwaysOff, true},
         .context_length = 131072, .min_ram_gb = 4, .draft_n = 2, .aux_flag = true,
         .mtp_kind = K::Mtp, .architecture = A::gemma4},
        // In-file draft head; MoE layout without aux_value; sharded.
        {.id = "qwen3.8-2.4t-a95b", .name = "Qwen 3.8 2.4T-A95B (MoE)", .family = "qwen3.8",
         .hf_repo = "unsloth/Qwen3.8-2.4T-A95B-GGUF",
         .file = "UD-Q1_0/Qwen3.8-2.4T-A95B-UD-Q1_0-00001-of-00010.gguf",
         .parameters = "2.4T (MoE, 95B active)", .quantization = "UD-Q1_0",
         .license = "qwen3.8-max",
         .description = "Qwen 3.8 flagship MoE — 2.4T total, 95B active per token, "
                        "thinking-only. 256K native context extensible to ~1M. Multi-node "
                        "MoE-sharded serving only (10-shard UD-Q1_0 GGUF; first shard is the load "
                        "entry). Built-in single MTP layer for self-speculative decoding.",
         .local_file = "qwen3.8-2.4t-a95b.gguf", .drafter_id = std::nullopt,
         .mmproj = std::nullopt, .chat_template = kGguf, .temperature = 1.0F, .top_p = 0.95F,
         .top_k = 20, .min_p = 0.0F, .presence_penalty = 0.0F, .jinja_required = true,
         .reasoning_default = true, .size_bytes = 397000000000,
         .moe = MoeLayout{std::nullopt, 512, 1, 10},
         .thinking = {0.0F, 32768, M::AlwaysOn, true}, .context_length = 262144,
         .min_ram_gb = 450, .draft_n = 2, .aux_flag = true, .mtp_kind = K::Mtp,
         .architecture = A::qwen35moe},
        // Diffusion architecture: its own sampling preset, no family policy.
        {.id = "diffusiongemma-26b-a4b", .name = "DiffusionGemma 26B-A4B",
         .family = "diffusiongemma", .hf_repo = "unsloth/diffusiongemma-26B-A4B-it-GGUF",
         .file = "diffusiongemma-26B-A4B-it-Q4_K_M.gguf", .parameters = "26B (4B active)",
         .quantization = "Q4_K_M", .license = "Gemma License",
         .description = "Diffusion-generation Gemma 4 26B-A4B. Generates 256-token canvases by "
                        "parallel denoising rather than autoregressive sampling. Unsloth: 2000+ "
                        "t/s on RTX 6000. Requires Unsloth Studio or llama.cpp PR #24423+.",
         .local_file = "diffusiongemma-26b-a4b.gguf", .drafter_id = std::nullopt,
         .mmproj = std::nullopt, .chat_template = kGguf, .temperature = 0.9F, .top_p = 0.95F,
         .top_k = 0, .min_p = 0.0F, .presence_penalty = 0.0F, .jinja_required = true,
         .reasoning_default = false, .size_bytes = 18000000000, .moe = MoeLayout{2, 128, 1, 4},
         .thinking = {}, .context_length = 32768, .min_ram_gb = 20, .draft_n = std::nullopt,
         .aux_flag = true, .mtp_kind = K::None, .architecture = A::gemma4diffusion},
        // DFlash drafter pairing; stored projector; default family preset.
        {.id = "vurn-tambour-30b", .name = "Vurn Tambour 30B", .family = "vurn-tambour",
         .hf_repo = "calyx-models/Vurn-Tambour-30B-GGUF",
         .file = "Vurn-Tambour-30B-KQuant-17GB-Q4_K_M.gguf", .parameters = "30B",
         .quantization = "Q4_K", .license = "Apache 2.0",
         .description = "Multimodal (text + image) 30B dense causal transformer with a frozen "
                        "ViT-G/14 perception encoder (mmproj-Vurn-Tambour-30B-Q4_K_M.gguf), 128K "
                        "context. K-Quant build sized to fit 24GB VRAM; paired with its DFlash "
                        "speculative-decoding drafter (dflash-Vurn-Tambour-30B-Q4_K_M.gguf) for "
                        "~2x decode.",
         .local_file = "vurn-tambour-30b.gguf", .drafter_id = "vurn-tambour-30b-dflash",
         .mmproj = "mmproj-kquant.gguf", .chat_template = kGguf, .temperature = 0.7F,
         .top_p = 0.8F, .top_k = 20, .min_p = 0.0F, .presence_penalty = 0.0F,
         .jinja_required = true, .reasoning_default = false, .size_bytes = 16756681056,
         .moe = std::nullopt, .thinking = {}, .context_length = 131072, .min_ram_gb = 24,
         .draft_n = 15, .aux_flag = true, .mtp_kind = K::DFlash, .architecture = A::llama},
        // The one row with aux_flag unset; an individual uploader's repository.
        {.id = "deepseek-v4-pro", .name = "DeepSeek V4 Pro (MoE)", .family = "deepseek",
         .hf_repo = "ubergarm/deepseek-v4-gguf",
         .file = "DeepSeek-V4-Pro-IQ2XXS-w2Q2K-AProjQ8-SExpQ8-OutQ8-Instruct.gguf",
         .parameters = "1.6T (MoE, 49B active)", .quantization = "IQ2XXS", .license = "MIT",
         .description = "DeepSeek V4 Pro — 1.6T total / 49B active MoE; 1M context. CSA+HCA "
                        "hybrid attention reduces single-token inference to 27% of V3.2 FLOPs "
                        "and 10% of KV cache at 1M. Frontier intelligence variant. MTP head "
                        "built into the model file.",
         .local_file = "deepseek-v4-pro.gguf", .drafter_id = std::nullopt, .mmproj = std::nullopt,
         .chat_template = kGguf, .temperature = 0.6F, .top_p = 0.95F, .top_k = 0,
         .min_p = 0.01F, .presence_penalty = 0.0F, .jinja_required = true,
         .reasoning_default = false, .size_bytes = 440000000000, .moe = MoeLayout{40, 384, 1, 6},
         .thinking = {13.0F, 32768, M::Gated, true}, .context_length = 1048576,
         .min_ram_gb = 470, .draft_n = 4, .aux_flag = false, .mtp_kind = K::Mtp,
         .architecture = A::deepseekv3},
        // The one family with a presence penalty.
        {.id = "qwen3-vl-8b", .name = "Qwen3-VL 8B Instruct", .family = "qwen3-vl",
         .hf_repo = "unsloth/Qwen3-VL-8B-Instruct-GGUF",
         .file = "Qwen3-VL-8B-Instruct-UD-Q4_K_XL.gguf", .parameters = "8B",
         .quantization = "UD-Q4_K_XL", .license = "Apache 2.0",
         .description = "Qwen3-VL 8B — vision-language instruct, images on the chat surface",
         .local_file = "qwen3-vl-8b.gguf", .drafter_id = std::nullopt, .mmproj = "mmproj-F16.gguf",
         .chat_template = kGguf, .temperature = 0.7F, .top_p = 0.8F, .top_k = 20, .min_p = 0.0F,
         .presence_penalty = 1.5F, .jinja_required = true, .reasoning_default = false,
         .size_bytes = 5148699488, .moe = std::nullopt, .thinking = {}, .context_length = 262144,
         .min_ram_gb = 8, .draft_n = std::nullopt, .aux_flag = true, .mtp_kind = K::None,
         .architecture = A::qwen3vl},
    };
}

// Compares one record member by member so that a failure names the field and prints both values.
// The checks are EXPECT rather than ASSERT, so one run reports all differing fields instead of
// stopping at the first. A single wrong field gives two failures: its own line and the
// whole-record comparison at the end. A new CatalogEntry field needs a line here, or a mismatch in
// it would show up only as an unexplained false from that last check.
void expect_same_entry(const CatalogEntry& got, const CatalogEntry& want) {
    EXPECT_EQ(got.id, want.id);
    EXPECT_EQ(got.name, want.name);
    EXPECT_EQ(got.family, want.family);
    EXPECT_EQ(got.hf_repo, want.hf_repo);
    EXPECT_EQ(got.file, want.file);
    EXPECT_EQ(got.parameters, want.parameters);
    EXPECT_EQ(got.quantization, want.quantization);
    EXPECT_EQ(got.license, want.license);
    // Descriptions are compared in full, including dashes and multiplication signs outside ASCII,
    // so this source and the catalog must encode those characters as the same bytes.
    EXPECT_EQ(got.description, want.description);
    EXPECT_EQ(got.local_file, want.local_file);
    // Optional fields are compared as optionals, without unwrapping. Two empty values are equal,
    // and an empty one never equals a filled one, so a drafter that appears or disappears fails
    // here without any risk of dereferencing nothing.
    EXPECT_EQ(got.drafter_id, want.drafter_id);
    EXPECT_EQ(got.mmproj, want.mmproj);
    EXPECT_EQ(got.chat_template, want.chat_template);
    // Sampling values are compared exactly, with no tolerance. That works because they are stored
    // constants rather than results of arithmetic; the expected literals must therefore denote the
    // same float, as 0.6F does on both sides.
    EXPECT_EQ(got.temperature, want.temperature);
    EXPECT_EQ(got.top_p, want.top_p);
    EXPECT_EQ(got.top_k, want.top_k);
    EXPECT_EQ(got.min_p, want.min_p);
    EXPECT_EQ(got.presence_penalty, want.presence_penalty);
    EXPECT_EQ(got.jinja_required, want.jinja_required);
    EXPECT_EQ(got.reasoning_default, want.reasoning_default);
    // Sizes are exact byte counts, not rounded figures. Kimi K3's 593997933024 bytes, for example,
    // is what its description rounds to 594GB in decimal units.
    EXPECT_EQ(got.size_bytes, want.size_bytes);
    // The layout is compared as a whole, so a dense model must have no layout at all; one filled
    // with zeros would not equal std::nullopt.
    EXPECT_EQ(got.moe, want.moe);
    EXPECT_EQ(got.thinking, want.thinking);
    // Context lengths are token counts in binary multiples: 131072 is 128 * 1024, which the
    // descriptions call 128K, and 1048576 is 1024 * 1024, called 1M.
    EXPECT_EQ(got.context_length, want.context_length);
    EXPECT_EQ(got.min_ram_gb, want.min_ram_gb);
    EXPECT_EQ(got.draft_n, want.draft_n);
    EXPECT_EQ(got.aux_flag, want.aux_flag);
    EXPECT_EQ(got.mtp_kind, want.mtp_kind);
    EXPECT_EQ(got.architecture, want.architecture);
    // Catches a field added to the record but not to the checks above.
    EXPECT_TRUE(got == want);
}

// Fetches each expected record by its own id and hands the pair to expect_same_entry. The vector
// returned by representative_rows() is a temporary, but the range-for keeps it alive until the
// loop ends, so the reference to each row stays valid.
TEST(CatalogRows, RepresentativeRecordsMatchFieldByField) {
    for (const CatalogEntry& want : representative_rows()) {
        // The trace adds the row's id to failures raised inside expect_same_entry too; without it
        // they would point to a shared helper line and not say which model differs.
        SCOPED_TRACE(want.id);
        const std::optional<CatalogEntry> got = find_catalog_entry(want.id);
        // This has to be fatal because the next line dereferences the result. It ends the whole
        // test, so one missing id also leaves the rows after it unchecked.
        ASSERT_TRUE(got.has_value());
        expect_same_entry(*got, want);
    }
}

// Pins the lookup to exact, whole-string equality. The hits include neighbours that a looser match
// would confuse, such as inkling and inkling-small; the misses vary one id by case, surrounding
// spaces, truncation and a trailing NUL. The NUL query is built with an explicit length of 11, ten
// characters plus the terminator, because construction from a plain literal would stop at the NUL
// and yield the valid id qwen3-0.6b.
TEST(CatalogRows, LookupMatchesWholeIdsExactly) {
    struct Case {
        std::string query;
        // Empty means the query must find nothing. A filled value ties the case to the catalog
        // order, so inserting a model earlier in the catalog shifts these numbers.
        std::optional<std::size_t> position;  // 1-based catalog position
    };
    const std::vector<Case> cases = {
        {"qwen3-0.6b", 1},
        {"qwen3-32b", 6},
        {"gemma4-e2b", 27},
        {"inkling", 65},
        {"inkling-small", 66},
        {"glm-5", 90},
        {"qwen3.5-2b", 9},  // the plain row, not the generated -mtp one
        {"qwen3.5-2b-mtp", 99},
        {"qwen3.8-27b-dflash", 108},
        {"QWEN3-0.6B", std::nullopt},
        {"Qwen3-0.6B", std::nullopt},
        {" qwen3-0.6b", std::nullopt},
        {"qwen3-0.6b ", std::nullopt},
        {"gemma4-E2B", std::nullopt},
        {"", std::nullopt},
        {"qwen3", std::nullopt},   // family keys are not ids
        {"gemma4", std::nullopt},
        {"GLM-5 (MoE)", std::nullopt},  // nor are display names
        {"qwen3-0.6", std::nullopt},    // nor prefixes
        {std::string("qwen3-0.6b\0", 11), std::nullopt},
    };
    // Bound by reference, so the expected entries are read from the catalog itself and not from a
    // copy.
    const auto& list = builtin_catalog();
    for (const Case& c : cases) {
        // The quotes make leading and trailing spaces in a query visible in the failure message.
        SCOPED_TRACE("query \"" + c.query + "\"");
        const std::optional<CatalogEntry> got = find_catalog_entry(c.query);
        // Checks hits and misses in one comparison. It must be fatal: once both sides agree, a
        // found entry guarantees that position holds a value, which the subtraction below relies
        // on.
        ASSERT_EQ(got.has_value(), c.position.has_value());
        if (got) {
            // Converts the 1-based position to an index: gemma4-e2b is listed as 27 and so is
            // compared with list[26]. Comparing the whole record also shows that the lookup
            // returned that row and not another one with similar data.
            EXPECT_EQ(*got, list[*c.position - 1]);
        }
    }
}

// Changes one lookup result and looks the same id up again. If the result shared its fields with
// the catalog, the second lookup would show the edits, and other tests in the same process would
// see them as well.
TEST(CatalogRows, LookupHandsOutIndependentCopies) {
    std::optional<CatalogEntry> first = find_catalog_entry("gemma4-e2b");
    ASSERT_TRUE(first.has_value());
    // The chosen model must have a projector for this step to prove anything. On a row such as
    // qwen3-0.6b, whose mmproj is already empty, the reset would change nothing.
    first->mmproj.reset();
    first->description = "changed";
    const std::optional<CatalogEntry> second = find_catalog_entry("gemma4-e2b");
    ASSERT_TRUE(second.has_value());
    // Comparing with an optional rather than dereferencing means a lost projector is reported as a
    // failed check instead of reading an empty value.
    EXPECT_EQ(second->mmproj, std::optional<std::string>("mmproj-F16.gguf"));
    // It is enough here that the edit did not leak through; the full text of this description is
    // compared in the representative records.
    EXPECT_NE(second->description, "changed");
}

}  // namespace
}  // namespace velkor::catalog
