// The compiled-in catalog rows, in catalog order. Each literal is one model;
// fields left out keep the defaults of `Row` (no projector, no drafter, no
// speculation, no MoE layout, aux_flag set). Texts are UTF-8 and are served
// byte for byte, including the typographic dashes and signs in descriptions.
//
// A few repositories belong to individual uploaders rather than to a model
// organisation; their owner part names the account downloads are fetched from.
#include "catalog/rows.hpp"

#include <array>

namespace velkor::catalog::detail {
namespace {

using A = Architecture;
using K = SpeculativeKind;

// Builds the layout of a mixture-of-experts row, ready to assign to its moe field. The arguments
// are unnamed at the call, so their order carries the meaning: moe(2, 128, 0, 8) gives aux_value
// 2, 128 routed experts, no shared expert and 8 selected per token. The first three share one
// type, so exchanging them compiles without complaint. The last is a std::uint8_t and holds at
// most 255; an argument of 256 would wrap to 0 in the call. The largest value used in these tables
// is 16, for kimi-k3.
constexpr std::optional<MoeLayout> moe(std::uint32_t aux_value, std::uint32_t expert_count,
                                       std::uint32_t expert_shared_count,
                                       std::uint8_t expert_used_count) {
    // The braces fill MoeLayout in its declaration order, so a change to the order of the members
    // in catalog.hpp has to be carried over to this line and to the matching one in
    // moe_without_aux. Passing a plain number makes aux_value engaged, even when that number is 0,
    // and the defaulted comparison of MoeLayout treats an engaged 0 and an empty optional as
    // different.
    return MoeLayout{aux_value, expert_count, expert_shared_count, expert_used_count};
}

// The variant for a model whose expert counts are given but whose aux_value is not. Only
// qwen3.8-2.4t-a95b uses it: moe_without_aux(512, 1, 10) gives 512 routed experts, 1 shared and 10
// selected per token, with aux_value empty. This differs from leaving moe out of a row, as the
// dense qwen3-8b does: there the whole optional is empty and no expert counts exist to read. Code
// that reads a layout therefore has two separate things to test, first that moe is present and
// then that aux_value is.
constexpr std::optional<MoeLayout> moe_without_aux(std::uint32_t expert_count,
                                                   std::uint32_t expert_shared_count,
                                                   std::uint8_t expert_used_count) {
    // The explicit std::nullopt holds the first position. Without it the remaining values would
    // still compile but move up by one: 512, 1, 10 would be read as aux_value 512, 1 routed expert
    // and 10 shared experts, with expert_used_count left at its default of 0.
    return MoeLayout{std::nullopt, expert_count, expert_shared_count, expert_used_count};
}

// Designated initializers must follow the order in which Row declares its fields, or the row does
// not compile: mmproj goes between size_bytes and context_length; drafter_id, draft_n, mtp_kind,
// moe and aux_flag come after min_ram_gb, and description is last. Rows hold no sampling or
// thinking values; presets.cpp finds those through the exact text of family, so a misspelt family
// falls back to the defaults. A drafter_id is plain text that has to equal the id of another row,
// as qwen3-32b names qwen3-0.6b. Mtp without a drafter_id, as in deepseek-v3-0324, means the head
// is in the model's own file.
constexpr std::array kRowsBeforeVariants = std::to_array<Row>({
    // Qwen 3 (positions 1-7)
    {.id = "qwen3-0.6b", .name = "Qwen 3 0.6B", .family = "qwen3", .parameters = "0.6B",
     .quantization = "Q4_K_M", .license = "Apache 2.0", .architecture = A::qwen3,
     .hf_repo = "unsloth/Qwen3-0.6B-GGUF", .file = "Qwen3-0.6B-Q4_K_M.gguf",
     .size_bytes = 396705472, .context_length = 32768, .min_ram_gb = 2,
     .description = "Compact model optimized for edge deployment"},
    {.id = "qwen3-1.7b", .name = "Qwen 3 1.7B", .family = "qwen3", .parameters = "1.7B",
     .quantization = "Q4_K_M", .license = "Apache 2.0", .architecture = A::qwen3,
     .hf_repo = "unsloth/Qwen3-1.7B-GGUF", .file = "Qwen3-1.7B-Q4_K_M.gguf",
     .size_bytes = 1107409472, .context_length = 32768, .min_ram_gb = 3,
     .description = "Versatile model for various language tasks"},
    {.id = "qwen3-4b", .name = "Qwen 3 4B", .family = "qwen3", .parameters = "4B",
     .quantization = "Q4_K_M", .license = "Apache 2.0", .architecture = A::qwen3,
     .hf_repo = "unsloth/Qwen3-4B-GGUF", .file = "Qwen3-4B-Q4_K_M.gguf", .size_bytes = 2497281312,
     .context_length = 32768, .min_ram_gb = 4,
     .description = "Well-balanced model for production use"},
    {.id = "qwen3-8b", .name = "Qwen 3 8B", .family = "qwen3", .parameters = "8B",
     .quantization = "Q4_K_M", .license = "Apache 2.0", .architecture = A::qwen3,
     .hf_repo = "unsloth/Qwen3-8B-GGUF", .file = "Qwen3-8B-Q4_K_M.gguf", .size_bytes = 5027784512,
     .context_length = 131072, .min_ram_gb = 8,
     .description = "Extended context model for long-form tasks"},
    {.id = "qwen3-14b", .name = "Qwen 3 14B", .family = "qwen3", .parameters = "14B",
     .quantization = "Q4_K_M", .license = "Apache 2.0", .architecture = A::qwen3,
     .hf_repo = "unsloth/Qwen3-14B-GGUF", .file = "Qwen3-14B-Q4_K_M.gguf",
     .size_bytes = 9001753984, .context_length = 131072, .min_ram_gb = 12,
     .description = "Premium model with extended context support"},
    {.id = "qwen3-32b", .name = "Qwen 3 32B", .family = "qwen3", .parameters = "32B",
     .quantization = "Q4_K_M", .license = "Apache 2.0", .architecture = A::qwen3,
     .hf_repo = "unsloth/Qwen3-32B-GGUF", .file = "Qwen3-32B-Q4_K_M.gguf",
     .size_bytes = 19762150048, .context_length = 131072, .min_ram_gb = 24,
     .drafter_id = "qwen3-0.6b",
     .description = "Top-tier model with 128K context window"},
    {.id = "qwen3-30b-a3b", .name = "Qwen 3 30B-A3B (MoE)", .family = "qwen3",
     .parameters = "30B (MoE, 3B active)", .quantization = "Q4_K_M", .license = "Apache 2.0",
     .architecture = A::qwen3moe,
     .hf_repo = "unsloth/Qwen3-30B-A3B-GGUF", .file = "Qwen3-30B-A3B-Q4_K_M.gguf",
     .size_bytes = 18556686912, .context_length = 131072, .min_ram_gb = 12,
     .moe = moe(2, 128, 0, 8),
     .description = "Mixture-of-Experts with 3B active params for efficient scaling"},

    // Qwen 3.5 (positions 8-15)
    {.id = "qwen3.5-0.8b", .name = "Qwen 3.5 0.8B", .family = "qwen3.5", .parameters = "0.8B",
     .quantization = "Q4_K_M", .license = "Apache 2.0", .architecture = A::qwen35,
     .hf_repo = "unsloth/Qwen3.5-0.8B-GGUF", .file = "Qwen3.5-0.8B-Q4_K_M.gguf",
     .size_bytes = 532517120, .context_length = 131072, .min_ram_gb = 2,
     .description = "Compact multilingual model for efficient on-device inference"},
    {.id = "qwen3.5-2b", .name = "Qwen 3.5 2B", .family = "qwen3.5", .parameters = "2B",
     .quantization = "Q4_K_M", .license = "Apache 2.0", .architecture = A::qwen35,
     .hf_repo = "unsloth/Qwen3.5-2B-GGUF", .file = "Qwen3.5-2B-Q4_K_M.gguf",
     .size_bytes = 1280835840, .context_length = 131072, .min_ram_gb = 3,
     .description = "Efficient small model for chat and text generation"},
    {.id = "qwen3.5-4b", .name = "Qwen 3.5 4B", .family = "qwen3.5", .parameters = "4B",
     .quantization = "Q4_K_M", .license = "Apache 2.0", .architecture = A::qwen35,
     .hf_repo = "unsloth/Qwen3.5-4B-GGUF", .file = "Qwen3.5-4B-Q4_K_M.gguf",
     .size_bytes = 2740937888, .context_length = 131072, .min_ram_gb = 4,
     .description = "Mid-size model with strong reasoning and coding performance"},
    {.id = "qwen3.5-9b", .name = "Qwen 3.5 9B", .family = "qwen3.5", .parameters = "9B",
     .quantization = "Q4_K_M", .license = "Apache 2.0", .architecture = A::qwen35,
     .hf_repo = "unsloth/Qwen3.5-9B-GGUF", .file = "Qwen3.5-9B-Q4_K_M.gguf",
     .size_bytes = 5680522464, .context_length = 131072, .min_ram_gb = 8,
     .description = "High-performance model for complex language understanding"},
    {.id = "qwen3.5-27b", .name = "Qwen 3.5 27B", .family = "qwen3.5", .parameters = "27B",
     .quantization = "Q4_K_M", .license = "Apache 2.0", .architecture = A::qwen35,
     .hf_repo = "unsloth/Qwen3.5-27B-GGUF", .file = "Qwen3.5-27B-Q4_K_M.gguf",
     .size_bytes = 16740812704, .context_length = 131072, .min_ram_gb = 20,
     .description = "Flagship Qwen 3.5 model"},
    {.id = "qwen3.5-35b-a3b", .name = "Qwen 3.5 35B-A3B (MoE)", .family = "qwen3.5",
     .parameters = "35B (MoE, 3B active)", .quantization = "Q4_K_M", .license = "Apache 2.0",
     .architecture = A::qwen35moe,
     .hf_repo = "unsloth/Qwen3.5-35B-A3B-GGUF", .file = "Qwen3.5-35B-A3B-Q4_K_M.gguf",
     .size_bytes = 22016023168, .context_length = 262144, .min_ram_gb = 14,
     .moe = moe(1, 256, 1, 8),
     .description = "Mixture-of-Experts with only 3B active params — fast inference at 35B quality"},
    {.id = "qwen3.5-122b-a10b", .name = "Qwen 3.5 122B-A10B (MoE)", .family = "qwen3.5",
     .parameters = "122B (MoE, 10B active)", .quantization = "Q4_K_M", .license = "Apache 2.0",
     .architecture = A::qwen35moe,
     .hf_repo = "unsloth/Qwen3.5-122B-A10B-GGUF",
     .file = "Q4_K_M/Qwen3.5-122B-A10B-Q4_K_M-00001-of-00003.gguf", .size_bytes = 75000000000,
     .context_length = 262144, .min_ram_gb = 80, .moe = moe(5, 256, 1, 8),
     .description = "Qwen 3.5 large MoE — 122B total, 10B active per token. Replica-routed on "
                    "high-VRAM provider tiers only; Unsloth ships an MTP variant in "
                    "`unsloth/Qwen3.5-122B-A10B-MTP-GGUF` for compatible runtimes."},
    {.id = "qwen3.5-397b-a17b", .name = "Qwen 3.5 397B-A17B (MoE)", .family = "qwen3.5",
     .parameters = "397B (MoE, 17B active)", .quantization = "Q4_K_M", .license = "Apache 2.0",
     .architecture = A::qwen35moe,
     .hf_repo = "unsloth/Qwen3.5-397B-A17B-GGUF",
     .file = "Q4_K_M/Qwen3.5-397B-A17B-Q4_K_M-00001-of-00006.gguf", .size_bytes = 240000000000,
     .context_length = 262144, .min_ram_gb = 256, .moe = moe(8, 512, 1, 10),
     .description = "Qwen 3.5 frontier MoE — 397B total, 17B active per token. Multi-GPU replicas "
                    "only; Unsloth ships an MTP variant in `unsloth/Qwen3.5-397B-A17B-MTP-GGUF` "
                    "for compatible runtimes."},

    // Qwen 3.8 flagship (position 16)
    {.id = "qwen3.8-2.4t-a95b", .name = "Qwen 3.8 2.4T-A95B (MoE)", .family = "qwen3.8",
     .parameters = "2.4T (MoE, 95B active)", .quantization = "UD-Q1_0", .license = "qwen3.8-max",
     .architecture = A::qwen35moe,
     .hf_repo = "unsloth/Qwen3.8-2.4T-A95B-GGUF",
     .file = "UD-Q1_0/Qwen3.8-2.4T-A95B-UD-Q1_0-00001-of-00010.gguf", .size_bytes = 397000000000,
     .context_length = 262144, .min_ram_gb = 450, .draft_n = 2, .mtp_kind = K::Mtp,
     .moe = moe_without_aux(512, 1, 10),
     .description = "Qwen 3.8 flagship MoE — 2.4T total, 95B active per token, thinking-only. "
                    "256K native context extensible to ~1M. Multi-node MoE-sharded serving only "
                    "(10-shard UD-Q1_0 GGUF; first shard is the load entry). Built-in single MTP "
                    "layer for self-speculative decoding."},

    // Gemma 3 (positions 17-21)
    {.id = "gemma3-270m", .name = "Gemma 3 270M", .family = "gemma3", .parameters = "270M",
     .quantization = "Q4_K_M", .license = "Gemma License", .architecture = A::gemma3,
     .hf_repo = "unsloth/gemma-3-270m-it-GGUF", .file = "gemma-3-270m-it-Q4_K_M.gguf",
     .size_bytes = 253115424, .context_length = 32768, .min_ram_gb = 1,
     .description = "Tiny Gemma model for ultra-lightweight on-device inference"},
    {.id = "gemma3-1b", .name = "Gemma 3 1B", .family = "gemma3", .parameters = "1B",
     .quantization = "Q4_K_M", .license = "Gemma License", .architecture = A::gemma3,
     .hf_repo = "unsloth/gemma-3-1b-it-GGUF", .file = "gemma-3-1b-it-Q4_K_M.gguf",
     .size_bytes = 806058272, .context_length = 32768, .min_ram_gb = 2,
     .description = "Google's compact instruction-tuned model"},
    {.id = "gemma3-4b", .name = "Gemma 3 4B", .family = "gemma3", .parameters = "4B",
     .quantization = "Q4_K_M", .license = "Gemma License", .architecture = A::gemma3,
     .hf_repo = "unsloth/gemma-3-4b-it-GGUF", .file = "gemma-3-4b-it-Q4_K_M.gguf",
     .size_bytes = 2489894016, .context_length = 131072, .min_ram_gb = 4,
     .description = "Extended context Gemma model for chat applications"},
    {.id = "gemma3-12b", .name = "Gemma 3 12B", .family = "gemma3", .parameters = "12B",
     .quantization = "Q4_K_M", .license = "Gemma License", .architecture = A::gemma3,
     .hf_repo = "unsloth/gemma-3-12b-it-GGUF", .file = "gemma-3-12b-it-Q4_K_M.gguf",
     .size_bytes = 7300778336, .context_length = 131072, .min_ram_gb = 10,
     .description = "High-performance instruction-tuned model from Google"},
    {.id = "gemma3-27b", .name = "Gemma 3 27B", .family = "gemma3", .parameters = "27B",
     .quantization = "Q4_K_M", .license = "Gemma License", .architecture = A::gemma3,
     .hf_repo = "unsloth/gemma-3-27b-it-GGUF", .file = "gemma-3-27b-it-Q4_K_M.gguf",
     .size_bytes = 16546688736, .context_length = 131072, .min_ram_gb = 20,
     .description = "Google's largest Gemma model with exceptional capabilities"},

    // Gemma 4 multi-token-prediction drafters (positions 22-26)
    {.id = "gemma4-e2b-mtp-draft", .name = "Gemma 4 E2B MTP Drafter", .family = "gemma4",
     .parameters = "MTP head", .quantization = "BF16", .license = "Gemma License",
     .architecture = A::gemma4,
     .hf_repo = "unsloth/gemma-4-E2B-it-GGUF", .file = "mtp-gemma-4-E2B-it.gguf",
     .size_bytes = 97817664, .context_length = 131072, .min_ram_gb = 1,
     .description = "Google's jointly-trained Multi-Token Prediction head for Gemma 4 E2B. Pair "
                    "with the E2B target via `--spec-type draft-mtp`."},
    {.id = "gemma4-12b-mtp-draft", .name = "Gemma 4 12B MTP Drafter", .family = "gemma4",
     .parameters = "MTP head", .quantization = "BF16", .license = "Gemma License",
     .architecture = A::gemma4,
     .hf_repo = "unsloth/gemma-4-12b-it-GGUF", .file = "mtp-gemma-4-12b-it.gguf",
     .size_bytes = 600000000, .context_length = 131072, .min_ram_gb = 2,
     .description = "Google's jointly-trained Multi-Token Prediction head for Gemma 4 12B. Pair "
                    "with the 12B target via `--spec-type draft-mtp`."},
    {.id = "gemma4-e4b-mtp-draft", .name = "Gemma 4 E4B MTP Drafter", .family = "gemma4",
     .parameters = "MTP head", .quantization = "BF16", .license = "Gemma License",
     .architecture = A::gemma4,
     .hf_repo = "unsloth/gemma-4-E4B-it-GGUF", .file = "mtp-gemma-4-E4B-it.gguf",
     .size_bytes = 300000000, .context_length = 131072, .min_ram_gb = 1,
     .description = "Google's jointly-trained Multi-Token Prediction head for Gemma 4 E4B. Pair "
                    "with the E4B target via `--spec-type draft-mtp`."},
    {.id = "gemma4-26b-a4b-mtp-draft", .name = "Gemma 4 26B-A4B MTP Drafter (MoE)",
     .family = "gemma4", .parameters = "MTP head", .quantization = "BF16",
     .license = "Gemma License", .architecture = A::gemma4moe,
     .hf_repo = "unsloth/gemma-4-26B-A4B-it-GGUF", .file = "mtp-gemma-4-26B-A4B-it.gguf",
     .size_bytes = 1200000000, .context_length = 131072, .min_ram_gb = 2, .moe = moe(2, 128, 1, 4),
     .description = "Google's jointly-trained Multi-Token Prediction head for the Gemma 4 26B-A4B "
                    "Mixture-of-Experts target. Pair via `--spec-type draft-mtp`; Unsloth "
                    "measures ~1.15–1.2× speedup on MoE targets vs ~1.4–2.2× on dense."},
    {.id = "gemma4-31b-mtp-draft", .name = "Gemma 4 31B MTP Drafter", .family = "gemma4",
     .parameters = "MTP head", .quantization = "BF16", .license = "Gemma License",
     .architecture = A::gemma4,
     .hf_repo = "unsloth/gemma-4-31B-it-GGUF", .file = "mtp-gemma-4-31B-it.gguf",
     .size_bytes = 1500000000, .context_length = 131072, .min_ram_gb = 2,
     .description = "Google's jointly-trained Multi-Token Prediction head for Gemma 4 31B. Pair "
                    "with the 31B target via `--spec-type draft-mtp`."},

    // Gemma 4 (positions 27-31)
    {.id = "gemma4-e2b", .name = "Gemma 4 E2B", .family = "gemma4", .parameters = "E2B",
     .quantization = "Q4_K_M", .license = "Gemma License", .architecture = A::gemma4,
     .hf_repo = "unsloth/gemma-4-E2B-it-GGUF", .file = "gemma-4-E2B-it-Q4_K_M.gguf",
     .size_bytes = 3339569152, .context_length = 131072, .min_ram_gb = 4,
     .drafter_id = "gemma4-e2b-mtp-draft", .draft_n = 2, .mtp_kind = K::Mtp,
     .description = "Google's compact Gemma 4 multimodal model (text + image, 128K context). "
                    "MTP-enabled — pairs with `gemma4-e2b-mtp-draft` for 1.5–2.2× throughput."},
    {.id = "gemma4-e4b", .name = "Gemma 4 E4B", .family = "gemma4", .parameters = "E4B",
     .quantization = "Q4_K_M", .license = "Gemma License", .architecture = A::gemma4,
     .hf_repo = "unsloth/gemma-4-E4B-it-GGUF", .file = "gemma-4-E4B-it-Q4_K_M.gguf",
     .size_bytes = 5347737600, .context_length = 131072, .min_ram_gb = 8,
     .drafter_id = "gemma4-e4b-mtp-draft", .draft_n = 2, .mtp_kind = K::Mtp,
     .description = "Google's efficient Gemma 4 multimodal model (text + image, 128K context). "
                    "MTP-enabled — pairs with `gemma4-e4b-mtp-draft` for 1.5–2.2× throughput."},
    {.id = "gemma4-26b-a4b", .name = "Gemma 4 26B-A4B (MoE)", .family = "gemma4",
     .parameters = "26B (4B active)", .quantization = "Q4_K_M", .license = "Gemma License",
     .architecture = A::gemma4moe,
     .hf_repo = "unsloth/gemma-4-26B-A4B-it-GGUF", .file = "gemma-4-26B-A4B-it-UD-Q4_K_M.gguf",
     .size_bytes = 18146000000, .context_length = 131072, .min_ram_gb = 20,
     .drafter_id = "gemma4-26b-a4b-mtp-draft", .draft_n = 2, .mtp_kind = K::Mtp,
     .moe = moe(2, 128, 1, 4),
     .description = "Gemma 4 Mixture-of-Experts: 26B total params, 4B active per token (128K "
                    "context). MTP-enabled — pairs with `gemma4-26b-a4b-mtp-draft`; expect "
                    "~1.15–1.2× speedup on MoE targets per Unsloth."},
    {.id = "gemma4-12b", .name = "Gemma 4 12B", .family = "gemma4", .parameters = "12B",
     .quantization = "Q4_K_M", .license = "Gemma License", .architecture = A::gemma4,
     .hf_repo = "unsloth/gemma-4-12b-it-GGUF", .file = "gemma-4-12b-it-Q4_K_M.gguf",
     .size_bytes = 7637385216, .context_length = 131072, .min_ram_gb = 10,
     .drafter_id = "gemma4-12b-mtp-draft", .draft_n = 2, .mtp_kind = K::Mtp,
     .description = "Google's mid-tier dense Gemma 4 model (128K context). MTP-enabled — pairs "
                    "with `gemma4-12b-mtp-draft` for 1.5–2.2× throughput on the same hardware "
                    "(Unsloth: 52 → 162 t/s at Q4 on a 4090)."},
    {.id = "gemma4-31b", .name = "Gemma 4 31B", .family = "gemma4", .parameters = "31B",
     .quantization = "Q4_K_M", .license = "Gemma License", .architecture = A::gemma4,
     .hf_repo = "unsloth/gemma-4-31B-it-GGUF", .file = "gemma-4-31B-it-Q4_K_M.gguf",
     .size_bytes = 19650142208, .context_length = 131072, .min_ram_gb = 24,
     .drafter_id = "gemma4-31b-mtp-draft", .draft_n = 2, .mtp_kind = K::Mtp,
     .description = "Google's largest dense Gemma 4 model (128K context). MTP-enabled — pairs "
                    "with `gemma4-31b-mtp-draft` for ~2× throughput at 101 t/s on consumer GPUs "
                    "(Unsloth benchmark)."},

    // Gemma 4, quantization-aware trained (positions 32-36)
    {.id = "gemma4-e2b-qat", .name = "Gemma 4 E2B (QAT)", .family = "gemma4", .parameters = "E2B",
     .quantization = "UD-Q4_K_XL (QAT)", .license = "Gemma License", .architecture = A::gemma4,
     .hf_repo = "unsloth/gemma-4-E2B-it-qat-GGUF", .file = "gemma-4-E2B-it-qat-UD-Q4_K_XL.gguf",
     .size_bytes = 3500000000, .context_length = 131072, .min_ram_gb = 4,
     .drafter_id = "gemma4-e2b-mtp-draft", .draft_n = 2, .mtp_kind = K::Mtp,
     .description = "Quantization-Aware-Trained Gemma 4 E2B. Higher quality than naive Q4 at the "
                    "same size. MTP-enabled via `gemma4-e2b-mtp-draft`."},
    {.id = "gemma4-e4b-qat", .name = "Gemma 4 E4B (QAT)", .family = "gemma4", .parameters = "E4B",
     .quantization = "UD-Q4_K_XL (QAT)", .license = "Gemma License", .architecture = A::gemma4,
     .hf_repo = "unsloth/gemma-4-E4B-it-qat-GGUF", .file = "gemma-4-E4B-it-qat-UD-Q4_K_XL.gguf",
     .size_bytes = 5500000000, .context_length = 131072, .min_ram_gb = 8,
     .drafter_id = "gemma4-e4b-mtp-draft", .draft_n = 2, .mtp_kind = K::Mtp,
     .description = "Quantization-Aware-Trained Gemma 4 E4B. Higher quality than naive Q4 at the "
                    "same size. MTP-enabled via `gemma4-e4b-mtp-draft`."},
    {.id = "gemma4-12b-qat", .name = "Gemma 4 12B (QAT)", .family = "gemma4", .parameters = "12B",
     .quantization = "UD-Q4_K_XL (QAT)", .license = "Gemma License", .architecture = A::gemma4,
     .hf_repo = "unsloth/gemma-4-12B-it-qat-GGUF", .file = "gemma-4-12B-it-qat-UD-Q4_K_XL.gguf",
     .size_bytes = 7900000000, .context_length = 131072, .min_ram_gb = 10,
     .drafter_id = "gemma4-12b-mtp-draft", .draft_n = 2, .mtp_kind = K::Mtp,
     .description = "Quantization-Aware-Trained Gemma 4 12B. Higher quality than naive Q4 at the "
                    "same size. MTP-enabled via `gemma4-12b-mtp-draft`."},
    {.id = "gemma4-26b-a4b-qat", .name = "Gemma 4 26B-A4B (QAT, MoE)", .family = "gemma4",
     .parameters = "26B (4B active)", .quantization = "UD-Q4_K_XL (QAT)",
     .license = "Gemma License", .architecture = A::gemma4moe,
     .hf_repo = "unsloth/gemma-4-26B-A4B-it-qat-GGUF",
     .file = "gemma-4-26B-A4B-it-qat-UD-Q4_K_XL.gguf", .size_bytes = 18300000000,
     .context_length = 131072, .min_ram_gb = 20, .drafter_id = "gemma4-26b-a4b-mtp-draft",
     .draft_n = 2, .mtp_kind = K::Mtp, .moe = moe(2, 128, 1, 4),
     .description = "Quantization-Aware-Trained Gemma 4 26B-A4B MoE. Unsloth measures 85.6% MMLU "
                    "top-1 vs 70.2% on naive Q4 (+15.4 points). MTP-enabled via "
                    "`gemma4-26b-a4b-mtp-draft`."},
    {.id = "gemma4-31b-qat", .name = "Gemma 4 31B (QAT)", .family = "gemma4", .parameters = "31B",
     .quantization = "UD-Q4_K_XL (QAT)", .license = "Gemma License", .architecture = A::gemma4,
     .hf_repo = "unsloth/gemma-4-31B-it-qat-GGUF", .file = "gemma-4-31B-it-qat-UD-Q4_K_XL.gguf",
     .size_bytes = 19800000000, .context_length = 131072, .min_ram_gb = 24,
     .drafter_id = "gemma4-31b-mtp-draft", .draft_n = 2, .mtp_kind = K::Mtp,
     .description = "Quantization-Aware-Trained Gemma 4 31B. Higher quality than naive Q4 at the "
                    "same size. MTP-enabled via `gemma4-31b-mtp-draft`."},

    // DiffusionGemma (position 37)
    {.id = "diffusiongemma-26b-a4b", .name = "DiffusionGemma 26B-A4B", .family = "diffusiongemma",
     .parameters = "26B (4B active)", .quantization = "Q4_K_M", .license = "Gemma License",
     .architecture = A::gemma4diffusion,
     .hf_repo = "unsloth/diffusiongemma-26B-A4B-it-GGUF",
     .file = "diffusiongemma-26B-A4B-it-Q4_K_M.gguf", .size_bytes = 18000000000,
     .context_length = 32768, .min_ram_gb = 20, .moe = moe(2, 128, 1, 4),
     .description = "Diffusion-generation Gemma 4 26B-A4B. Generates 256-token canvases by "
                    "parallel denoising rather than autoregressive sampling. Unsloth: 2000+ t/s "
                    "on RTX 6000. Requires Unsloth Studio or llama.cpp PR #24423+."},

    // Mistral and Ministral (positions 38-43)
    {.id = "mistral-7b", .name = "Mistral 7B Instruct v0.3", .family = "mistral",
     .parameters = "7B", .quantization = "Q4_K_M", .license = "Apache 2.0",
     .architecture = A::mistral,
     .hf_repo = "bartowski/Mistral-7B-Instruct-v0.3-GGUF",
     .file = "Mistral-7B-Instruct-v0.3-Q4_K_M.gguf", .size_bytes = 4372812000,
     .context_length = 32768, .min_ram_gb = 6,
     .description = "Mistral AI's classic 7B instruction model"},
    {.id = "mistral-nemo-12b", .name = "Mistral Nemo 12B", .family = "mistral",
     .parameters = "12B", .quantization = "Q4_K_M", .license = "Apache 2.0",
     .architecture = A::mistral,
     .hf_repo = "unsloth/Mistral-Nemo-Instruct-2407-GGUF",
     .file = "Mistral-Nemo-Instruct-2407.Q4_K_M.gguf", .size_bytes = 7477204512,
     .context_length = 131072, .min_ram_gb = 10,
     .description = "Extended-context Mistral model built with NVIDIA"},
    {.id = "mistral-small-24b", .name = "Mistral Small 3.2 24B", .family = "mistral",
     .parameters = "24B", .quantization = "Q4_K_M", .license = "Apache 2.0",
     .architecture = A::mistral,
     .hf_repo = "unsloth/Mistral-Small-3.2-24B-Instruct-2506-GGUF",
     .file = "Mistral-Small-3.2-24B-Instruct-2506-Q4_K_M.gguf", .size_bytes = 14333922848,
     .context_length = 131072, .min_ram_gb = 18,
     .description = "Mistral's latest Small 3.2 model for demanding workloads"},
    {.id = "ministral3-3b", .name = "Ministral 3 3B", .family = "mistral", .parameters = "3B",
     .quantization = "Q4_K_M", .license = "Apache 2.0", .architecture = A::mistral,
     .hf_repo = "unsloth/Ministral-3-3B-Instruct-2512-GGUF",
     .file = "Ministral-3-3B-Instruct-2512-Q4_K_M.gguf", .size_bytes = 2146497824,
     .context_length = 131072, .min_ram_gb = 3,
     .description = "Compact Ministral 3 for lightweight tasks"},
    {.id = "ministral3-8b", .name = "Ministral 3 8B", .family = "mistral", .parameters = "8B",
     .quantization = "Q4_K_M", .license = "Apache 2.0", .architecture = A::mistral,
     .hf_repo = "bartowski/Ministral-8B-Instruct-2410-GGUF",
     .file = "Ministral-8B-Instruct-2410-Q4_K_M.gguf", .size_bytes = 4911500096,
     .context_length = 131072, .min_ram_gb = 8,
     .description = "Versatile Ministral 3 for general-purpose tasks"},
    {.id = "ministral3-14b", .name = "Ministral 3 14B", .family = "mistral", .parameters = "14B",
     .quantization = "Q4_K_M", .license = "Apache 2.0", .architecture = A::mistral,
     .hf_repo = "unsloth/Ministral-3-14B-Instruct-2512-GGUF",
     .file = "Ministral-3-14B-Instruct-2512-Q4_K_M.gguf", .size_bytes = 8239067840,
     .context_length = 131072, .min_ram_gb = 12,
     .description = "High-performance Ministral 3 for complex reasoning"},

    // Phi-4 (positions 44-47)
    {.id = "phi4-mini", .name = "Phi-4 Mini 3.8B", .family = "phi", .parameters = "3.8B",
     .quantization = "Q4_K_M", .license = "MIT", .architecture = A::phi3,
     .hf_repo = "unsloth/Phi-4-mini-instruct-GGUF", .file = "Phi-4-mini-instruct-Q4_K_M.gguf",
     .size_bytes = 2491874272, .context_length = 128000, .min_ram_gb = 3,
     .description = "Compact Phi-4 Mini with 128K context"},
    {.id = "phi4", .name = "Phi-4 14B", .family = "phi", .parameters = "14B",
     .quantization = "Q4_K_M", .license = "MIT", .architecture = A::phi3,
     .hf_repo = "unsloth/phi-4-GGUF", .file = "phi-4-Q4_K_M.gguf", .size_bytes = 8890306112,
     .context_length = 16000, .min_ram_gb = 10,
     .description = "Microsoft Phi-4 — strong reasoning at 14B"},
    {.id = "phi4-reasoning", .name = "Phi-4 Reasoning 14B", .family = "phi", .parameters = "14B",
     .quantization = "Q4_K_M", .license = "MIT", .architecture = A::phi3,
     .hf_repo = "unsloth/Phi-4-reasoning-GGUF", .file = "phi-4-reasoning-Q4_K_M.gguf",
     .size_bytes = 9053117728, .context_length = 32768, .min_ram_gb = 10,
     .description = "Phi-4 fine-tuned for chain-of-thought reasoning"},
    {.id = "phi4-mini-reasoning", .name = "Phi-4 Mini Reasoning 3.8B", .family = "phi",
     .parameters = "3.8B", .quantization = "Q4_K_M", .license = "MIT", .architecture = A::phi3,
     .hf_repo = "unsloth/Phi-4-mini-reasoning-GGUF", .file = "Phi-4-mini-reasoning-Q4_K_M.gguf",
     .size_bytes = 2491875232, .context_length = 128000, .min_ram_gb = 3,
     .description = "Compact Phi-4 Mini fine-tuned for reasoning tasks"},

    // SmolLM (positions 48-49)
    {.id = "smollm2-1.7b", .name = "SmolLM2 1.7B", .family = "smollm", .parameters = "1.7B",
     .quantization = "Q4_K_M", .license = "Apache-2.0", .architecture = A::llama,
     .hf_repo = "unsloth/SmolLM2-1.7B-Instruct-GGUF", .file = "SmolLM2-1.7B-Instruct-Q4_K_M.gguf",
     .size_bytes = 1055609504, .context_length = 8192, .min_ram_gb = 2,
     .description = "Compact SmolLM2 for on-device AI"},
    {.id = "smollm3-3b", .name = "SmolLM3 3B", .family = "smollm", .parameters = "3B",
     .quantization = "Q4_K_M", .license = "Apache-2.0", .architecture = A::llama,
     .hf_repo = "unsloth/SmolLM3-3B-GGUF", .file = "SmolLM3-3B-Q4_K_M.gguf",
     .size_bytes = 1915306528, .context_length = 65536, .min_ram_gb = 3,
     .description = "SmolLM3 — 11T tokens, dual-mode reasoning"},

    // Qwen 3 Coder (position 50)
    {.id = "qwen3-coder-30b-a3b", .name = "Qwen 3 Coder 30B-A3B (MoE)", .family = "qwen3",
     .parameters = "30B (MoE, 3B active)", .quantization = "Q4_K_M", .license = "Apache 2.0",
     .architecture = A::qwen3moe,
     .hf_repo = "unsloth/Qwen3-Coder-30B-A3B-Instruct-GGUF",
     .file = "Qwen3-Coder-30B-A3B-Instruct-Q4_K_M.gguf", .size_bytes = 18556689568,
     .context_length = 262144, .min_ram_gb = 12, .moe = moe(2, 128, 0, 8),
     .description = "Code-focused MoE — 30B total, 3B active, 256K context"},

    // Nemotron and Cosmos (positions 51-56)
    {.id = "nemotron-nano-4b", .name = "Nemotron 3 Nano 4B", .family = "nemotron",
     .parameters = "4B", .quantization = "Q4_K_M", .license = "NVIDIA Open",
     .architecture = A::llama,
     .hf_repo = "unsloth/NVIDIA-Nemotron-3-Nano-4B-GGUF",
     .file = "NVIDIA-Nemotron-3-Nano-4B-Q4_K_M.gguf", .size_bytes = 2900295712,
     .context_length = 262144, .min_ram_gb = 4,
     .description = "Hybrid Mamba-2 + Attention edge model, 256K context"},
    {.id = "nemotron-nano-30b-a3b", .name = "Nemotron 3 Nano 30B-A3B (MoE)", .family = "nemotron",
     .parameters = "30B (MoE, 3B active)", .quantization = "Q4_K_M", .license = "NVIDIA Open",
     .architecture = A::llama,
     .hf_repo = "unsloth/Nemotron-3-Nano-30B-A3B-GGUF",
     .file = "Nemotron-3-Nano-30B-A3B-Q4_K_M.gguf", .size_bytes = 24574373664,
     .context_length = 128000, .min_ram_gb = 16, .moe = moe(2, 128, 1, 6),
     .description = "Hybrid Mamba-2 MoE — 30B total, 3.5B active, 128K context"},
    {.id = "nemotron-3.5-lightning-30b-a3b", .name = "NVIDIA Nemotron 3.5 Lightning 30B-A3B (MoE)",
     .family = "nemotron-lightning", .parameters = "30B (MoE, 3B active)",
     .quantization = "UD-Q4_K_XL", .license = "OpenMDW-1.1", .architecture = A::llama,
     .hf_repo = "unsloth/NVIDIA-Nemotron-3.5-Lightning-30B-A3B-GGUF",
     .file = "NVIDIA-Nemotron-3.5-Lightning-30B-A3B-UD-Q4_K_XL.gguf", .size_bytes = 25500000000,
     .context_length = 262144, .min_ram_gb = 32, .moe = moe(2, 128, 1, 6),
     .description = "NVIDIA Nemotron 3.5 Lightning — 30B total / 3B active hybrid Mamba-2 + "
                    "Attention MoE. Thinking + instruct, 256K native context extensible to ~1M. "
                    "Single-file GGUF, single-node serving."},
    {.id = "nemotron-3-ultra-550b-a55b", .name = "Nemotron 3 Ultra 550B-A55B (MoE)",
     .family = "nemotron", .parameters = "550B (MoE, 55B active)", .quantization = "UD-Q4_K_XL",
     .license = "NVIDIA Open Model, Weights & Data", .architecture = A::llama,
     .hf_repo = "unsloth/NVIDIA-Nemotron-3-Ultra-550B-A55B-GGUF",
     .file = "UD-Q4_K_XL/NVIDIA-Nemotron-3-Ultra-550B-A55B-UD-Q4_K_XL-00001-of-00009.gguf",
     .size_bytes = 330000000000, .context_length = 1048576, .min_ram_gb = 360, .draft_n = 2,
     .mtp_kind = K::Mtp,
     .description = "NVIDIA Nemotron 3 Ultra — 550B total / 55B active hybrid Transformer-Mamba "
                    "MoE with Latent MoE and a built-in Multi-Token-Prediction head; up to 1M "
                    "context."},
    {.id = "cosmos-reason2-8b", .name = "NVIDIA Cosmos-Reason2 8B (video reasoning VLM)",
     .family = "cosmos-reason", .parameters = "8B", .quantization = "Q4_K_M",
     .license = "NVIDIA Open Model License", .architecture = A::qwen3vl,
     .hf_repo = "mradermacher/Cosmos-Reason2-8B-GGUF", .file = "Cosmos-Reason2-8B.Q4_K_M.gguf",
     .size_bytes = 5027785920, .mmproj = "Cosmos-Reason2-8B.mmproj-f16.gguf",
     .context_length = 262144, .min_ram_gb = 8,
     .description = "NVIDIA Cosmos-Reason2 8B — video reasoning VLM for Physical AI, post-trained "
                    "on Qwen3-VL-8B-Instruct. Takes video or images plus text and answers in "
                    "text, with spatial-temporal understanding and object detection. 256K "
                    "context. Needs the mmproj projector for the vision path; NVIDIA's own repo "
                    "is gated and requires HF_TOKEN, this GGUF conversion is not."},
    {.id = "nemotron-3-nano-omni-30b-a3b",
     .name = "Nemotron 3 Nano Omni 30B-A3B (MoE, multimodal)", .family = "nemotron",
     .parameters = "30B (MoE, 3B active)", .quantization = "UD-Q4_K_XL", .license = "NVIDIA Open",
     .architecture = A::llama,
     .hf_repo = "unsloth/NVIDIA-Nemotron-3-Nano-Omni-30B-A3B-Reasoning-GGUF",
     .file = "NVIDIA-Nemotron-3-Nano-Omni-30B-A3B-Reasoning-UD-Q4_K_XL.gguf",
     .size_bytes = 18500000000, .mmproj = "mmproj-F16.gguf", .context_length = 262144,
     .min_ram_gb = 25, .moe = moe(2, 128, 1, 6),
     .description = "NVIDIA Nemotron 3 Nano Omni — 30B total / 3B active hybrid reasoning MoE, "
                    "256K context. Accepts audio, video, text, images and documents; output is "
                    "text. Needs a llama.cpp-compatible backend: the vision path uses a separate "
                    "mmproj file that Ollama does not load."},

    // GLM-4 (position 57)
    {.id = "glm4-9b", .name = "GLM-4 9B Chat", .family = "glm", .parameters = "9B",
     .quantization = "Q4_K_M", .license = "Apache 2.0", .architecture = A::glm,
     .hf_repo = "bartowski/glm-4-9b-chat-GGUF", .file = "glm-4-9b-chat-Q4_K_M.gguf",
     .size_bytes = 5758885888, .context_length = 131072, .min_ram_gb = 8,
     .description = "Zhipu AI GLM-4 9B instruction-tuned, 128K context"},

    // Kimi (positions 58-60)
    {.id = "kimi-k2-instruct", .name = "Kimi K2 Instruct (MoE)", .family = "kimi",
     .parameters = "1T (MoE, 32B active)", .quantization = "Q4_K_M", .license = "MIT",
     .architecture = A::kimi,
     .hf_repo = "unsloth/Kimi-K2-Instruct-GGUF",
     .file = "Q4_K_M/Kimi-K2-Instruct-Q4_K_M-00001-of-00013.gguf", .size_bytes = 20203667456,
     .context_length = 131072, .min_ram_gb = 24, .moe = moe(26, 384, 1, 8),
     .description = "Moonshot AI Kimi K2 MoE — 1T total, 32B active, 128K context"},
    {.id = "kimi-k2.6", .name = "Kimi K2.6 (Hybrid Thinking, MoE)", .family = "kimi",
     .parameters = "1T (MoE, 32B active)", .quantization = "UD-Q4_K_XL", .license = "MIT",
     .architecture = A::kimi,
     .hf_repo = "unsloth/Kimi-K2.6-GGUF",
     .file = "UD-Q4_K_XL/Kimi-K2.6-UD-Q4_K_XL-00001-of-00014.gguf", .size_bytes = 600000000000,
     .context_length = 262144, .min_ram_gb = 400, .moe = moe(26, 384, 1, 8),
     .description = "Moonshot AI Kimi K2.6 hybrid-thinking MoE — 1T total params, 256K context. "
                    "Replica-routed on B200-class infrastructure; Unsloth measures >40 t/s on "
                    "B200. Recommended `UD-Q2_K_XL` (350GB) for size/quality balance."},
    {.id = "kimi-k3", .name = "Kimi K3 (MoE, multimodal)", .family = "kimi-k3",
     .parameters = "2.8T total / 104B active (MoE)", .quantization = "UD-IQ1_S",
     .license = "Kimi K3 License", .architecture = A::kimi,
     .hf_repo = "unsloth/Kimi-K3-GGUF", .file = "UD-IQ1_S/Kimi-K3-UD-IQ1_S-00001-of-00014.gguf",
     .size_bytes = 593997933024, .mmproj = "mmproj-BF16.gguf", .context_length = 1048576,
     .min_ram_gb = 610, .moe = moe(31, 896, 2, 16),
     .description = "Moonshot AI Kimi K3 — 2.8T total parameters, 104B active, 896 routed experts "
                    "with 16 selected per token and 2 shared. Kimi Delta Attention plus gated MLA "
                    "across 93 layers, 1M context, 160K vocabulary, MXFP4 weights and MXFP8 "
                    "activations from quantization-aware training. Text, image, and video via the "
                    "MoonViT-V2 encoder. `UD-IQ1_S` (594GB) is the smallest quant; `UD-Q2_K_XL` "
                    "(861GB) is the size/quality balance point. Both exceed any single machine, "
                    "so whole-model serving means a pipeline cluster; a lone host runs it as "
                    "distributed expert extraction instead."},

    // Ornith (positions 61-63)
    {.id = "ornith-1.0-9b", .name = "Ornith 1.0 9B", .family = "ornith", .parameters = "9B",
     .quantization = "UD-Q4_K_XL", .license = "MIT", .architecture = A::qwen35,
     .hf_repo = "unsloth/Ornith-1.0-9B-GGUF", .file = "Ornith-1.0-9B-UD-Q4_K_XL.gguf",
     .size_bytes = 5980000000, .mmproj = "mmproj-F16.gguf", .context_length = 262144,
     .min_ram_gb = 10,
     .description = "Deep Reinforce Ornith 1.0 9B — dense agentic-coding model post-trained on "
                    "Qwen 3.5, 256K context, vision input via the bundled projector. Smallest "
                    "member of the Ornith family."},
    {.id = "ornith-1.0-35b", .name = "Ornith 1.0 35B (MoE)", .family = "ornith",
     .parameters = "35B (MoE, 3B active)", .quantization = "UD-Q4_K_XL", .license = "MIT",
     .architecture = A::qwen35moe,
     .hf_repo = "unsloth/Ornith-1.0-35B-GGUF", .file = "Ornith-1.0-35B-UD-Q4_K_XL.gguf",
     .size_bytes = 22320000000, .mmproj = "mmproj-F16.gguf", .context_length = 262144,
     .min_ram_gb = 26, .moe = moe(1, 256, 1, 8),
     .description = "Deep Reinforce Ornith 1.0 35B — agentic-coding MoE with 256 routed experts, "
                    "8 selected per token and 1 shared, over 40 layers. 256K context, vision "
                    "input via the bundled projector. Designed for single-GPU deployment."},
    {.id = "ornith-1.0-397b", .name = "Ornith 1.0 397B (MoE)", .family = "ornith",
     .parameters = "397B (MoE, 17B active)", .quantization = "UD-Q4_K_XL", .license = "MIT",
     .architecture = A::qwen35moe,
     .hf_repo = "unsloth/Ornith-1.0-397B-GGUF",
     .file = "UD-Q4_K_XL/Ornith-1.0-397B-UD-Q4_K_XL-00001-of-00006.gguf",
     .size_bytes = 245800000000, .context_length = 262144, .min_ram_gb = 260,
     .moe = moe(8, 512, 1, 10),
     .description = "Deep Reinforce Ornith 1.0 397B — flagship agentic-coding MoE with 512 routed "
                    "experts, 10 selected per token and 1 shared, over 60 layers. 256K context. "
                    "Leads open-weight coding benchmarks at its size; MIT licensed with no "
                    "regional limitation."},

    // Laguna and Inkling (positions 64-66)
    {.id = "laguna-s-2.1", .name = "Laguna S 2.1 (MoE)", .family = "laguna",
     .parameters = "118B (MoE, 8B active)", .quantization = "UD-Q4_K_XL", .license = "OpenMDW-1.1",
     .architecture = A::laguna,
     .hf_repo = "unsloth/Laguna-S-2.1-GGUF",
     .file = "UD-Q4_K_XL/Laguna-S-2.1-UD-Q4_K_XL-00001-of-00003.gguf", .size_bytes = 73400000000,
     .context_length = 1048576, .min_ram_gb = 80, .moe = moe(5, 256, 1, 10),
     .description = "Poolside Laguna S 2.1 — 118B-total agentic-coding MoE, 8B active, with a "
                    "token-choice router using softplus gating over 256 routed experts plus 1 "
                    "shared. Grouped-query attention with interleaved full and sliding-window "
                    "layers, 1M context. Native interleaved thinking between tool calls; preserve "
                    "reasoning blocks across turns. Requires llama.cpp b10087 or newer."},
    {.id = "inkling", .name = "Inkling (MoE, multimodal)", .family = "inkling",
     .parameters = "975B (MoE, 41B active)", .quantization = "UD-Q4_K_XL", .license = "Apache 2.0",
     .architecture = A::inkling,
     .hf_repo = "unsloth/Inkling-GGUF",
     .file = "UD-Q4_K_XL/inkling-UD-Q4_K_XL-00001-of-00014.gguf", .size_bytes = 587040000000,
     .mmproj = "mmproj-BF16.gguf", .context_length = 1048576, .min_ram_gb = 620,
     .moe = moe(36, 256, 2, 6),
     .description = "Thinking Machines Inkling — 975B-total multimodal MoE, 41B active, routing "
                    "each token to 6 of 256 experts plus 2 shared across 66 layers. Hybrid "
                    "local/global attention, 1M context. Accepts text, images and 16kHz WAV audio "
                    "via a hierarchical patch encoder and discrete audio tokens, all projected "
                    "into one hidden space; output is text. Apache-2.0."},
    {.id = "inkling-small", .name = "Inkling Small (MoE, multimodal)", .family = "inkling",
     .parameters = "276B (MoE, 12B active)", .quantization = "UD-Q4_K_XL", .license = "Apache 2.0",
     .architecture = A::inkling,
     .hf_repo = "unsloth/Inkling-Small-GGUF",
     .file = "UD-Q4_K_XL/Inkling-Small-UD-Q4_K_XL-00001-of-00005.gguf", .size_bytes = 170000000000,
     .mmproj = "mmproj-BF16.gguf", .context_length = 1048576, .min_ram_gb = 180,
     .moe = moe(10, 256, 2, 6),
     .description = "Thinking Machines Inkling Small — 276B-total multimodal MoE, 12B active, 1M "
                    "context. Accepts text, images and 16kHz WAV audio; output is text. "
                    "Apache-2.0."},

    // Qwen 3.6, MiniMax M2.7, DeepSeek V3, Qwen3-VL, Qwen3-Coder-Next,
    // Qwen 3.8 Flash-Next and Qwen-AgentWorld (positions 67-78)
    {.id = "qwen3.6-27b-fable-fusion-mtp", .name = "Qwen 3.6 27B Fable-Fusion (MTP, uncensored)",
     .family = "qwen3.6", .parameters = "27B", .quantization = "Q4_K_M", .license = "Apache 2.0",
     .architecture = A::qwen36,
     .hf_repo = "DavidAU/Qwen3.6-27B-Fable-Fusion-711-Uncensored-Heretic-NM-KEZ-NEO-MAX-MTP-GGUF",
     .file = "Qwen3.6-27B-Fable-Fus-711-UnHeretic-NM-KEZ-NEO-MAX-NEO-MTP-Q4_K_M.gguf",
     .size_bytes = 16800000000, .context_length = 262144, .min_ram_gb = 24, .draft_n = 2,
     .mtp_kind = K::Mtp,
     .description = "Qwen 3.6 27B Fable-Fusion — community fine-tune of Qwen3.6-27B tuned for "
                    "long-form fiction and creative writing, with multi-token-prediction tensors "
                    "carried in-file at Q8_0 so it drafts against itself. 256K native context, "
                    "YaRN-extensible. Uncensored: the base model's refusal behaviour is "
                    "deliberately removed."},
    {.id = "minimax-m2.7", .name = "MiniMax M2.7 (MoE)", .family = "minimax",
     .parameters = "230B (MoE, 10B active)", .quantization = "UD-Q4_K_XL",
     .license = "MiniMax Open", .architecture = A::minimax,
     .hf_repo = "unsloth/MiniMax-M2.7-GGUF",
     .file = "UD-Q4_K_XL/MiniMax-M2.7-UD-Q4_K_XL-00001-of-00004.gguf", .size_bytes = 140000000000,
     .context_length = 1048576, .min_ram_gb = 128, .moe = moe(9, 256, 0, 8),
     .description = "MiniMax M2.7 — current frontier MiniMax MoE; Lightning Attention with 1M "
                    "context. Unsloth dynamic UD-Q4_K_XL GGUF (sharded)."},
    {.id = "deepseek-v3-0324", .name = "DeepSeek V3 0324 (MoE)", .family = "deepseek",
     .parameters = "685B (MoE, 37B active)", .quantization = "Q4_K_M", .license = "MIT",
     .architecture = A::deepseekv3,
     .hf_repo = "unsloth/DeepSeek-V3-0324-GGUF",
     .file = "Q4_K_M/DeepSeek-V3-0324-Q4_K_M-00001-of-00009.gguf", .size_bytes = 377801089024,
     .context_length = 131072, .min_ram_gb = 256, .draft_n = 4, .mtp_kind = K::Mtp,
     .moe = moe(27, 256, 1, 8),
     .description = "DeepSeek V3 MoE — 685B total, 37B active, 128K context. Native "
                    "Multi-Token-Prediction head (n=4, ~80% accept rate, ~1.8× decode speedup per "
                    "DeepSeek tech report). Retired by upstream after 2026-07-24 in favor of "
                    "DeepSeek V4."},
    {.id = "qwen3.6-27b", .name = "Qwen 3.6 27B", .family = "qwen3.6", .parameters = "27B",
     .quantization = "Q4_K_M", .license = "Apache 2.0", .architecture = A::qwen36,
     .hf_repo = "unsloth/Qwen3.6-27B-GGUF", .file = "Qwen3.6-27B-Q4_K_M.gguf",
     .size_bytes = 16800000000, .context_length = 131072, .min_ram_gb = 24,
     .drafter_id = "qwen3.5-0.8b",
     .description = "Qwen 3.6 27B — flagship dense model with 128K context"},
    {.id = "qwen3.6-35b-a3b", .name = "Qwen 3.6 35B-A3B (MoE)", .family = "qwen3.6",
     .parameters = "35B (MoE, 3B active)", .quantization = "Q4_K_M", .license = "Apache 2.0",
     .architecture = A::qwen36moe,
     .hf_repo = "unsloth/Qwen3.6-35B-A3B-GGUF", .file = "Qwen3.6-35B-A3B-UD-Q4_K_M.gguf",
     .size_bytes = 21400000000, .context_length = 262144, .min_ram_gb = 24,
     .moe = moe(1, 256, 1, 8),
     .description = "Qwen 3.6 MoE — 35B total, ~3B active per token"},
    {.id = "qwen3-vl-8b", .name = "Qwen3-VL 8B Instruct", .family = "qwen3-vl", .parameters = "8B",
     .quantization = "UD-Q4_K_XL", .license = "Apache 2.0", .architecture = A::qwen3vl,
     .hf_repo = "unsloth/Qwen3-VL-8B-Instruct-GGUF",
     .file = "Qwen3-VL-8B-Instruct-UD-Q4_K_XL.gguf", .size_bytes = 5148699488,
     .mmproj = "mmproj-F16.gguf", .context_length = 262144, .min_ram_gb = 8,
     .description = "Qwen3-VL 8B — vision-language instruct, images on the chat surface"},
    {.id = "qwen3-coder-next", .name = "Qwen3-Coder-Next", .family = "qwen3-next",
     .parameters = "80B (MoE, 3B active)", .quantization = "UD-Q4_K_XL", .license = "Apache 2.0",
     .architecture = A::qwen3next,
     .hf_repo = "unsloth/Qwen3-Coder-Next-GGUF", .file = "Qwen3-Coder-Next-UD-Q4_K_XL.gguf",
     .size_bytes = 49608478720, .context_length = 262144, .min_ram_gb = 56,
     .moe = moe(2, 512, 1, 10),
     .description = "Qwen3-Coder-Next — agentic coding, long-context repository work"},
    {.id = "qwen3.8-flash-next-mtp-draft", .name = "Qwen3.8-Flash-Next MTP Drafter",
     .family = "qwen3.8-flash-next", .parameters = "MTP head", .quantization = "Q8_0",
     .license = "Apache 2.0", .architecture = A::qwen4exp,
     .hf_repo = "bartowski/Qwen3.8-Flash-Next-MTP-GGUF",
     .file = "mtp-Qwen3.8-Flash-Next-Q8_0.gguf", .size_bytes = 4137470112,
     .context_length = 262144, .min_ram_gb = 6,
     .description = "Qwen's jointly-trained Multi-Token Prediction head for Qwen3.8-Flash-Next, "
                    "exported as a standalone GGUF sidecar (Unsloth's main build strips it). Pair "
                    "with the Flash-Next target via `--spec-type draft-mtp`."},
    {.id = "qwen3.8-flash-next", .name = "Qwen3.8-Flash-Next (MoE)",
     .family = "qwen3.8-flash-next", .parameters = "125B (MoE, 6B active)",
     .quantization = "UD-Q2_K_XL", .license = "Apache 2.0", .architecture = A::qwen4exp,
     .hf_repo = "unsloth/Qwen3.8-Flash-Next-GGUF",
     .file = "UD-Q2_K_XL/Qwen3.8-Flash-Next-UD-Q2_K_XL-00001-of-00003.gguf",
     .size_bytes = 78869128864, .context_length = 262144, .min_ram_gb = 88,
     .drafter_id = "qwen3.8-flash-next-mtp-draft", .draft_n = 2, .mtp_kind = K::Mtp,
     .moe = moe(2, 512, 1, 10),
     .description = "Qwen3.8-Flash-Next — agentic coding and long-horizon tool use. MTP-enabled — "
                    "pairs with `qwen3.8-flash-next-mtp-draft` for lossless speculative decode."},
    {.id = "qwen-agentworld-35b-a3b", .name = "Qwen-AgentWorld 35B-A3B (MoE)",
     .family = "qwen-agentworld", .parameters = "35B (MoE, 3B active)",
     .quantization = "UD-Q4_K_XL", .license = "Apache 2.0", .architecture = A::qwen35moe,
     .hf_repo = "unsloth/Qwen-AgentWorld-35B-A3B-GGUF",
     .file = "Qwen-AgentWorld-35B-A3B-UD-Q4_K_XL.gguf", .size_bytes = 22324804864,
     .context_length = 262144, .min_ram_gb = 26, .moe = moe(1, 256, 1, 8),
     .description = "Qwen-AgentWorld 35B-A3B — agentic MoE, 3B active per token"},
    {.id = "qwen3.6-27b-mtp", .name = "Qwen 3.6 27B (MTP)", .family = "qwen3.6",
     .parameters = "27B", .quantization = "UD-Q4_K_XL", .license = "Apache 2.0",
     .architecture = A::qwen36,
     .hf_repo = "unsloth/Qwen3.6-27B-MTP-GGUF", .file = "Qwen3.6-27B-UD-Q4_K_XL.gguf",
     .size_bytes = 17900000000, .context_length = 131072, .min_ram_gb = 22, .draft_n = 2,
     .mtp_kind = K::Mtp,
     .description = "Qwen 3.6 27B with built-in Multi-Token-Prediction head. Single-file MTP GGUF "
                    "— no separate drafter needed. Unsloth: 160 t/s on RTX 6000."},
    {.id = "qwen3.6-35b-a3b-mtp", .name = "Qwen 3.6 35B-A3B MTP (MoE)", .family = "qwen3.6",
     .parameters = "35B (MoE, 3B active)", .quantization = "UD-Q4_K_XL", .license = "Apache 2.0",
     .architecture = A::qwen36moe,
     .hf_repo = "unsloth/Qwen3.6-35B-A3B-MTP-GGUF", .file = "Qwen3.6-35B-A3B-UD-Q4_K_XL.gguf",
     .size_bytes = 22000000000, .context_length = 262144, .min_ram_gb = 28,
     .moe = moe(1, 256, 1, 8),
     .description = "Qwen 3.6 35B-A3B MoE with built-in Multi-Token-Prediction head. Single-file "
                    "MTP GGUF — no separate drafter needed. Unsloth: 240 t/s on RTX 6000."},

    // Qwen 3.8 27B (positions 79-80)
    {.id = "qwen3.8-27b", .name = "Qwen 3.8 27B", .family = "qwen3.8", .parameters = "27B (dense)",
     .quantization = "UD-Q4_K_XL", .license = "Apache 2.0", .architecture = A::qwen35,
     .hf_repo = "unsloth/Qwen3.8-27B-GGUF", .file = "Qwen3.8-27B-UD-Q4_K_XL.gguf",
     .size_bytes = 18000000000, .mmproj = "mmproj-BF16.gguf", .context_length = 262144,
     .min_ram_gb = 24, .draft_n = 4, .mtp_kind = K::Mtp,
     .description = "Qwen 3.8 27B dense, multimodal, MTP-trained. Strong agentic/competitive "
                    "coding (SWE-Bench Pro, LiveCodeBench). Hybrid Gated-DeltaNet + attention, "
                    "262K context."},
    {.id = "qwen3.8-27b-q3", .name = "Qwen 3.8 27B (3-bit)", .family = "qwen3.8",
     .parameters = "27B (dense)", .quantization = "UD-Q3_K_XL", .license = "Apache 2.0",
     .architecture = A::qwen35,
     .hf_repo = "unsloth/Qwen3.8-27B-GGUF", .file = "Qwen3.8-27B-UD-Q3_K_XL.gguf",
     .size_bytes = 13440000000, .context_length = 262144, .min_ram_gb = 18, .draft_n = 4,
     .mtp_kind = K::Mtp,
     .description = "Qwen 3.8 27B dense at 3-bit, sized to fit a 16 GB consumer GPU. Measured "
                    "62.0 tok/s on an RTX 5070 Ti against 19.6 tok/s for the 4-bit build on a "
                    "GB10 — decode is bandwidth-bound, and this build reads 13.44 GB per token."},

    // Mistral Small 3.x with its drafter (positions 81-83)
    {.id = "mistral-small-3.1-draft-0.5b", .name = "Mistral Small 3.1 DRAFT 0.5B",
     .family = "mistral", .parameters = "0.5B", .quantization = "Q4_K_M", .license = "Apache 2.0",
     .architecture = A::qwen2,
     .hf_repo = "alamios/Mistral-Small-3.1-DRAFT-0.5B-GGUF",
     .file = "Mistral-Small-3.1-DRAFT-0.5B-Q4_K_M.gguf", .size_bytes = 397000000,
     .context_length = 32768, .min_ram_gb = 1,
     .description = "Speculative drafter for Mistral Small 3.1/3.2 — vocab-matched, 6-language "
                    "fine-tune."},
    {.id = "mistral-small-3.1-24b", .name = "Mistral Small 3.1 24B", .family = "mistral",
     .parameters = "24B", .quantization = "Q4_K_M", .license = "Apache 2.0",
     .architecture = A::mistral,
     .hf_repo = "unsloth/Mistral-Small-3.1-24B-Instruct-2503-GGUF",
     .file = "Mistral-Small-3.1-24B-Instruct-2503-Q4_K_M.gguf", .size_bytes = 14300000000,
     .context_length = 131072, .min_ram_gb = 16, .drafter_id = "mistral-small-3.1-draft-0.5b",
     .description = "Mistral Small 3.1 — improved reasoning over 3.0 baseline"},
    {.id = "mistral-small-3.2-24b", .name = "Mistral Small 3.2 24B", .family = "mistral",
     .parameters = "24B", .quantization = "Q4_K_M", .license = "Apache 2.0",
     .architecture = A::mistral,
     .hf_repo = "unsloth/Mistral-Small-3.2-24B-Instruct-2506-GGUF",
     .file = "Mistral-Small-3.2-24B-Instruct-2506-Q4_K_M.gguf", .size_bytes = 14300000000,
     .context_length = 131072, .min_ram_gb = 16, .drafter_id = "mistral-small-3.1-draft-0.5b",
     .description = "Mistral Small 3.2 — latest 3-series point release"},

    // GPT-OSS (positions 84-85)
    {.id = "gpt-oss-20b", .name = "GPT-OSS 20B", .family = "gpt-oss", .parameters = "20B",
     .quantization = "Q4_K_M", .license = "Apache 2.0", .architecture = A::gpt_oss,
     .hf_repo = "unsloth/gpt-oss-20b-GGUF", .file = "gpt-oss-20b-Q4_K_M.gguf",
     .size_bytes = 12400000000, .context_length = 131072, .min_ram_gb = 16,
     .description = "OpenAI GPT-OSS 20B — open-weights release, native MXFP4"},
    {.id = "gpt-oss-120b", .name = "GPT-OSS 120B", .family = "gpt-oss", .parameters = "120B",
     .quantization = "Q4_K_M", .license = "Apache 2.0", .architecture = A::gpt_oss,
     .hf_repo = "unsloth/gpt-oss-120b-GGUF",
     .file = "Q4_K_M/gpt-oss-120b-Q4_K_M-00001-of-00002.gguf", .size_bytes = 73500000000,
     .context_length = 131072, .min_ram_gb = 80, .moe = moe(9, 128, 0, 4),
     .description = "OpenAI GPT-OSS 120B — open-weights release, native MXFP4"},

    // Granite 4.0 (positions 86-89)
    {.id = "granite4-350m", .name = "Granite 4.0 350M", .family = "granite", .parameters = "350M",
     .quantization = "Q4_K_M", .license = "Apache 2.0", .architecture = A::granite,
     .hf_repo = "ibm-granite/granite-4.0-350m-GGUF", .file = "granite-4.0-350m-Q4_K_M.gguf",
     .size_bytes = 220000000, .context_length = 131072, .min_ram_gb = 1,
     .description = "IBM Granite 4.0 350M — ultra-compact for edge deployment"},
    {.id = "granite4-1b", .name = "Granite 4.0 1B", .family = "granite", .parameters = "1B",
     .quantization = "Q4_K_M", .license = "Apache 2.0", .architecture = A::granite_h,
     .hf_repo = "ibm-granite/granite-4.0-1b-GGUF", .file = "granite-4.0-1b-Q4_K_M.gguf",
     .size_bytes = 1020000000, .context_length = 131072, .min_ram_gb = 2,
     .description = "IBM Granite 4.0 1B — compact enterprise model"},
    {.id = "granite4-h-tiny", .name = "Granite 4.0 H-Tiny", .family = "granite",
     .parameters = "7B (hybrid)", .quantization = "Q4_K_M", .license = "Apache 2.0",
     .architecture = A::granite_h,
     .hf_repo = "ibm-granite/granite-4.0-h-tiny-GGUF", .file = "granite-4.0-h-tiny-Q4_K_M.gguf",
     .size_bytes = 4300000000, .context_length = 131072, .min_ram_gb = 8,
     .description = "IBM Granite 4.0 H-Tiny — hybrid Mamba/Transformer architecture"},
    {.id = "granite4-h-small", .name = "Granite 4.0 H-Small (32B)", .family = "granite",
     .parameters = "32B (hybrid)", .quantization = "Q4_K_M", .license = "Apache 2.0",
     .architecture = A::granite_h,
     .hf_repo = "unsloth/granite-4.0-h-small-GGUF", .file = "granite-4.0-h-small-Q4_K_M.gguf",
     .size_bytes = 19400000000, .context_length = 131072, .min_ram_gb = 24,
     .description = "IBM Granite 4.0 H-Small — 32B hybrid for long-context enterprise"},

    // GLM-5 (positions 90-92)
    {.id = "glm-5", .name = "GLM-5 (MoE)", .family = "glm", .parameters = "744B (MoE, 40B active)",
     .quantization = "UD-Q4_K_XL", .license = "MIT", .architecture = A::glm,
     .hf_repo = "unsloth/GLM-5-GGUF", .file = "UD-Q4_K_XL/GLM-5-UD-Q4_K_XL-00001-of-00010.gguf",
     .size_bytes = 400000000000, .context_length = 202752, .min_ram_gb = 256,
     .moe = moe(28, 256, 1, 8),
     .description = "Z.ai GLM-5 — 744B total parameter MoE, 40B active, trained on 28.5T tokens. "
                    "Routes each token to 8 of 256 experts plus 1 shared across 75 MoE layers, "
                    "with DeepSeek Sparse Attention over a 198K context. Unsloth dynamic "
                    "UD-Q4_K_XL GGUF (sharded)."},
    {.id = "glm-5.1", .name = "GLM-5.1 (MoE)", .family = "glm",
     .parameters = "744B (MoE, 40B active)", .quantization = "UD-Q4_K_M", .license = "MIT",
     .architecture = A::glm,
     .hf_repo = "unsloth/GLM-5.1-GGUF", .file = "UD-Q4_K_M/GLM-5.1-UD-Q4_K_M-00001-of-00011.gguf",
     .size_bytes = 400000000000, .context_length = 202752, .min_ram_gb = 256,
     .moe = moe(28, 256, 1, 8),
     .description = "Z.ai GLM-5.1 — next-generation flagship for agentic engineering, "
                    "class-leading on SWE-Bench Pro; 744B total / 40B active, 8 of 256 experts "
                    "plus 1 shared across 75 MoE layers; 198K context. `glm_moe_dsa` architecture "
                    "with Dynamic Sparse Attention."},
    {.id = "glm-5.2", .name = "GLM-5.2 (MoE, MTP)", .family = "glm",
     .parameters = "753B (MoE, 40B active)", .quantization = "UD-Q4_K_XL", .license = "MIT",
     .architecture = A::glm,
     .hf_repo = "unsloth/GLM-5.2-GGUF",
     .file = "UD-Q4_K_XL/GLM-5.2-UD-Q4_K_XL-00001-of-00011.gguf", .size_bytes = 410000000000,
     .context_length = 1048576, .min_ram_gb = 256, .draft_n = 2, .mtp_kind = K::Mtp,
     .moe = moe(28, 256, 1, 8),
     .description = "Z.ai GLM-5.2 — 753B total parameter MoE flagship, 40B active, routing each "
                    "token to 8 of 256 experts plus 1 shared across 75 MoE layers. Solid 1M-token "
                    "context with IndexShare sparse-attention (2.9× per-token FLOP reduction at "
                    "1M). Improved Multi-Token-Prediction layer increases speculative-decoding "
                    "accept rate by ~20% over GLM-5.1."},

    // MiniMax M3, DeepSeek V4, Kimi K2.5 and K2.7 (positions 93-97)
    {.id = "minimax-m3", .name = "MiniMax M3 (MoE, native multimodal)", .family = "minimax",
     .parameters = "428B (MoE, 23B active)", .quantization = "Q4_K_M", .license = "MIT",
     .architecture = A::minimax,
     .hf_repo = "unsloth/MiniMax-M3-GGUF",
     .file = "MXFP4_MOE/MiniMax-M3-MXFP4_MOE-00001-of-00007.gguf", .size_bytes = 230000000000,
     .context_length = 1048576, .min_ram_gb = 192, .moe = moe(34, 128, 1, 4),
     .description = "MiniMax M3 — ~428B total / ~23B active MoE with native multimodal training. "
                    "MiniMax Sparse Attention (MSA) delivers 9× prefill and 15× decode speedups "
                    "vs M2 at 1M context. Note: GGUF builds currently fall back to dense "
                    "attention; sparse attention not yet supported in llama.cpp."},
    {.id = "deepseek-v4-flash", .name = "DeepSeek V4 Flash (MoE)", .family = "deepseek",
     .parameters = "284B (MoE, 13B active)", .quantization = "UD-Q4_K_XL", .license = "MIT",
     .architecture = A::deepseekv3,
     .hf_repo = "unsloth/DeepSeek-V4-Flash-0731-GGUF",
     .file = "UD-Q4_K_XL/DeepSeek-V4-Flash-0731-UD-Q4_K_XL-00001-of-00005.gguf",
     .size_bytes = 155000000000, .context_length = 1048576, .min_ram_gb = 128, .draft_n = 4,
     .mtp_kind = K::Mtp, .moe = moe(11, 256, 1, 6),
     .description = "DeepSeek V4 Flash 0731 — 284B total / 13B active MoE; 1M context. Hybrid "
                    "Compressed Sparse Attention (CSA) + Heavily Compressed Attention (HCA). "
                    "Quantization-aware-trained: routed experts (96% of the model) natively "
                    "MXFP4, the rest FP8/BF16. Outperforms V4-Pro Preview. MTP head built into "
                    "the model file."},
    {.id = "deepseek-v4-pro", .name = "DeepSeek V4 Pro (MoE)", .family = "deepseek",
     .parameters = "1.6T (MoE, 49B active)", .quantization = "IQ2XXS", .license = "MIT",
     .architecture = A::deepseekv3,
     .hf_repo = "ubergarm/deepseek-v4-gguf",
     .file = "DeepSeek-V4-Pro-IQ2XXS-w2Q2K-AProjQ8-SExpQ8-OutQ8-Instruct.gguf",
     .size_bytes = 440000000000, .context_length = 1048576, .min_ram_gb = 470, .draft_n = 4,
     .mtp_kind = K::Mtp, .moe = moe(40, 384, 1, 6), .aux_flag = false,
     .description = "DeepSeek V4 Pro — 1.6T total / 49B active MoE; 1M context. CSA+HCA hybrid "
                    "attention reduces single-token inference to 27% of V3.2 FLOPs and 10% of KV "
                    "cache at 1M. Frontier intelligence variant. MTP head built into the model "
                    "file."},
    {.id = "kimi-k2.5", .name = "Kimi K2.5 (MoE)", .family = "kimi",
     .parameters = "1T (MoE, 32B active)", .quantization = "UD-Q4_K_XL", .license = "MIT",
     .architecture = A::kimi,
     .hf_repo = "unsloth/Kimi-K2.5-GGUF",
     .file = "UD-Q4_K_XL/Kimi-K2.5-UD-Q4_K_XL-00001-of-00013.gguf", .size_bytes = 580000000000,
     .context_length = 262144, .min_ram_gb = 384, .moe = moe(26, 384, 1, 8),
     .description = "Moonshot AI Kimi K2.5 — 1T total / 32B active MoE; image input support; 256K "
                    "context. Predecessor to K2.6's hybrid-thinking variant."},
    {.id = "kimi-k2.7-code", .name = "Kimi K2.7 Code (MoE)", .family = "kimi",
     .parameters = "1T (MoE, 32B active, code-focused)", .quantization = "UD-Q4_K_XL",
     .license = "MIT", .architecture = A::kimi,
     .hf_repo = "unsloth/Kimi-K2.7-Code-GGUF",
     .file = "UD-Q4_K_XL/Kimi-K2.7-Code-UD-Q4_K_XL-00001-of-00014.gguf",
     .size_bytes = 580000000000, .context_length = 262144, .min_ram_gb = 384,
     .moe = moe(26, 384, 1, 8),
     .description = "Moonshot AI Kimi K2.7 Code — code-focused refresh of the K2 series. 1T total "
                    "/ 32B active; 256K context; recent updates target tool-call accuracy on "
                    "long-horizon coding tasks."},
});

// Qwen 3.5 builds with an in-file multi-token-prediction head (positions
// 98-105). Their names, repositories, files and descriptions come from the
// templates in catalog.cpp.
constexpr std::array kMtpVariants = std::to_array<MtpVariant>({
    {.id = "qwen3.5-0.8b-mtp", .size_label = "0.8B", .repository_tag = "0.8B", .file_tag = "0.8B",
     .parameters = "0.8B", .size_bytes = 540000000, .context_length = 131072, .min_ram_gb = 2,
     .shard_count = 0, .moe_flag = 0},
    {.id = "qwen3.5-2b-mtp", .size_label = "2B", .repository_tag = "2B", .file_tag = "2B",
     .parameters = "2B", .size_bytes = 1300000000, .context_length = 131072, .min_ram_gb = 4,
     .shard_count = 0, .moe_flag = 0},
    {.id = "qwen3.5-4b-mtp", .size_label = "4B", .repository_tag = "4B", .file_tag = "4B",
     .parameters = "4B", .size_bytes = 2500000000, .context_length = 131072, .min_ram_gb = 6,
     .shard_count = 0, .moe_flag = 0},
    {.id = "qwen3.5-9b-mtp", .size_label = "9B", .repository_tag = "9B", .file_tag = "9B",
     .parameters = "9B", .size_bytes = 5500000000, .context_length = 131072, .min_ram_gb = 12,
     .shard_count = 0, .moe_flag = 0},
    {.id = "qwen3.5-27b-mtp", .size_label = "27B", .repository_tag = "27B", .file_tag = "27B",
     .parameters = "27B", .size_bytes = 17000000000, .context_length = 131072, .min_ram_gb = 24,
     .shard_count = 0, .moe_flag = 0},
    {.id = "qwen3.5-35b-a3b-mtp", .size_label = "35B-A3B (MoE)", .repository_tag = "35B-A3B",
     .file_tag = "35B-A3B", .parameters = "35B (MoE, 3B active)", .size_bytes = 22500000000,
     .context_length = 131072, .min_ram_gb = 28, .shard_count = 0, .moe_flag = 1,
     .moe = moe(2, 128, 0, 8)},
    {.id = "qwen3.5-122b-a10b-mtp", .size_label = "122B-A10B (MoE)", .repository_tag = "122B-A10B",
     .file_tag = "122B-A10B", .parameters = "122B (MoE, 10B active)", .size_bytes = 75000000000,
     .context_length = 131072, .min_ram_gb = 96, .shard_count = 3, .moe_flag = 1,
     .moe = moe(8, 128, 0, 8)},
    {.id = "qwen3.5-397b-a17b-mtp", .size_label = "397B-A17B (MoE)", .repository_tag = "397B-A17B",
     .file_tag = "397B-A17B", .parameters = "397B (MoE, 17B active)", .size_bytes = 240000000000,
     .context_length = 131072, .min_ram_gb = 256, .shard_count = 7, .moe_flag = 1,
     .moe = moe(13, 128, 0, 8)},
});

// A separate list because these rows follow the variants in catalog order and the variants have
// another element type, so one array could not hold all three groups. vurn-tambour-30b shows the
// paired form of speculation: mtp_kind is DFlash, draft_n is 15 and drafter_id names the next row.
// The drafter rows themselves set neither mtp_kind nor draft_n. Family still selects the presets
// for a drafter: qwen3.8-27b-dflash gets the qwen3.8 sampling row although its architecture is
// llama, while "vurn-tambour" has no row in presets.cpp and gets the default sampling.
constexpr std::array kRowsAfterVariants = std::to_array<Row>({
    // Vurn Tambour and the DFlash drafters (positions 106-108)
    {.id = "vurn-tambour-30b", .name = "Vurn Tambour 30B", .family = "vurn-tambour",
     .parameters = "30B", .quantization = "Q4_K", .license = "Apache 2.0",
     .architecture = A::llama,
     .hf_repo = "calyx-models/Vurn-Tambour-30B-GGUF",
     .file = "Vurn-Tambour-30B-KQuant-17GB-Q4_K_M.gguf", .size_bytes = 16756681056,
     .mmproj = "mmproj-kquant.gguf", .context_length = 131072, .min_ram_gb = 24,
     .drafter_id = "vurn-tambour-30b-dflash", .draft_n = 15, .mtp_kind = K::DFlash,
     .description = "Multimodal (text + image) 30B dense causal transformer with a frozen "
                    "ViT-G/14 perception encoder (mmproj-Vurn-Tambour-30B-Q4_K_M.gguf), 128K "
                    "context. K-Quant build sized to fit 24GB VRAM; paired with its DFlash "
                    "speculative-decoding drafter (dflash-Vurn-Tambour-30B-Q4_K_M.gguf) for ~2x "
                    "decode."},
    {.id = "vurn-tambour-30b-dflash", .name = "Vurn Tambour 30B DFlash Drafter",
     .family = "vurn-tambour", .parameters = "DFlash drafter", .quantization = "Q4_K",
     .license = "Apache 2.0", .architecture = A::llama,
     .hf_repo = "calyx-models/Vurn-Tambour-30B-GGUF",
     .file = "dflash-Vurn-Tambour-30B-Q4_K_M.gguf", .size_bytes = 2000000000,
     .context_length = 131072, .min_ram_gb = 4,
     .description = "DFlash block-diffusion speculative drafter for Vurn-Tambour-30B. Pair via "
                    "`--spec-type draft-dflash` for ~2x decode."},
    {.id = "qwen3.8-27b-dflash", .name = "Qwen 3.8 27B DFlash-2 Drafter", .family = "qwen3.8",
     .parameters = "DFlash-2 drafter", .quantization = "Q4_K_M", .license = "Apache 2.0",
     .architecture = A::llama,
     .hf_repo = "z-lab/Qwen3.8-27B-DFlash2-GGUF", .file = "Qwen3.8-27B-DFlash2-Q4_K_M.gguf",
     .size_bytes = 1140000000, .context_length = 262144, .min_ram_gb = 4,
     .description = "DFlash-2 block-diffusion speculative drafter for Qwen3.8-27B. Drafts a whole "
                    "block per pass and keeps the top candidates at every position. Pair via "
                    "`--spec-type draft-dflash`."},
});

// std::to_array takes its length from the list, so a row lost or added by accident would compile
// unnoticed; this check turns it into a build error. The number also fixes the positions: index 0
// is position 1 and index 96 is position 97, so the variants start at 98. Adding a model here
// moves each later record by one, and the position comments, this number and the total given in
// catalog.hpp have to change with it. Only the count is checked: a duplicated id or a drafter_id
// that names no row still passes.
static_assert(kRowsBeforeVariants.size() == 97);
// Eight variants after 97 rows fill positions 98 to 105, so the variant at index k stands at 98 +
// k: qwen3.5-9b-mtp has index 3 and position 101. The count says nothing about the contents. In
// the present entries moe_flag is 1 exactly where a moe layout is given, in the 35B, 122B and 397B
// builds, and shard_count is above 0 only for the last two, with 3 and 7. A new entry should keep
// to the same pattern.
static_assert(kMtpVariants.size() == 8);
// Closes the sum: 97 + 8 + 3 = 108, the number of records that catalog.hpp states for the whole
// catalog. A model added to any of the three lists has to raise that list's own check and the
// stated total.
static_assert(kRowsAfterVariants.size() == 3);

}  // namespace

// The arrays have internal linkage, so these three functions are how other source files reach
// them. The returned span copies nothing: it points into a constexpr array that lasts as long as
// the program, so a caller may keep the span or pointers into it without owning anything. Because
// the data is initialized at compile time, the call also works during the static initialization of
// another file, and since nothing writes to the rows, concurrent readers need no lock. The span's
// type does not carry the length of 97; callers read it from size().
std::span<const Row> rows_before_variants() { return kRowsBeforeVariants; }
// The elements are not finished rows. An MtpVariant here sets size, repository and file tags but
// no name, repository, file name or description, so these have to be composed before the entry can
// stand beside the others. Tags and labels differ on purpose for the larger builds: size_label is
// "35B-A3B (MoE)" while repository_tag and file_tag are "35B-A3B", which keeps the spaces and
// brackets of the display text out of repository and file names.
std::span<const MtpVariant> mtp_variants() { return kMtpVariants; }
// The last three records. The positions written in this file hold only when the lists are joined
// in the order rows_before_variants, mtp_variants, rows_after_variants; another order would keep
// all 108 records but change the catalog order. A drafter can stand before or after the model that
// names it: vurn-tambour-30b refers to the row below it, while mistral-small-3.1-24b refers to the
// row above. A drafter_id can therefore be resolved reliably only once all the lists are in place.
std::span<const Row> rows_after_variants() { return kRowsAfterVariants; }

}  // namespace velkor::catalog::detail
