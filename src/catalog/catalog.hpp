#pragma once
// The built-in model catalog: the fixed list of local models the model host
// knows by id, with the family presets and the thinking and reasoning
// controls that read it.
//
// The catalog is built once, on first use, and never changes afterwards; every
// operation here is safe to call from any thread at any time.
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velkor::catalog {

// Model architecture. Enumerators are named by their display text ('-'
// becomes '_'); the numeric values are part of the format.
enum class Architecture : std::uint8_t {
    llama = 0,
    qwen2 = 1,
    qwen3 = 2,
    qwen3moe = 3,
    qwen35 = 4,
    qwen35moe = 5,
    qwen36 = 6,
    qwen36moe = 7,
    qwen3vl = 8,
    qwen3next = 9,
    qwen4exp = 10,
    gemma3 = 11,
    gemma4 = 12,
    gemma4moe = 13,
    gemma4diffusion = 14,
    mistral = 15,
    mistralmoe = 16,
    phi3 = 17,
    glm = 18,
    kimi = 19,
    minimax = 20,
    deepseekv3 = 21,
    gpt_oss = 22,
    granite = 23,
    granite_h = 24,
    laguna = 25,
    inkling = 26,
};

// Display text ("qwen35moe", "granite-h", ...).
std::string_view architecture_name(Architecture arch);
std::ostream& operator<<(std::ostream& out, Architecture arch);

// How a model speculates. With Mtp or DFlash and no drafter_id the draft head
// lives inside the model's own GGUF; with a drafter_id that model drafts.
enum class SpeculativeKind : std::uint8_t {
    None = 0,
    Generic = 1,  // a separate, smaller model of the same vocabulary
    Mtp = 2,
    DFlash = 3,
};

// "None", "Generic (two-model)", "MTP (joint draft head)", ...
std::string_view speculative_kind_label(SpeculativeKind kind);

enum class ChatTemplateKind : std::uint8_t {
    Gguf,    // the template stored inside the GGUF file
    File,    // a named jinja template file (ChatTemplateChoice::file)
    Gemma4,  // the Gemma 4 native chat format
};

struct ChatTemplateChoice {
    ChatTemplateKind kind = ChatTemplateKind::Gguf;
    std::string file;  // set only for ChatTemplateKind::File

    bool operator==(const ChatTemplateChoice&) const = default;
};

struct MoeLayout {
    std::optional<std::uint32_t> aux_value;
    std::uint32_t expert_count = 0;         // routed experts per layer
    std::uint32_t expert_shared_count = 0;  // shared experts
    std::uint8_t expert_used_count = 0;     // experts selected per token

    bool operator==(const MoeLayout&) const = default;
};

enum class ThinkingMode : std::uint8_t {
    Gated = 0,  // on only when both minimums of the policy are met
    AlwaysOn = 1,
    AlwaysOff = 2,
};

struct ThinkingPolicy {
    float min_params_b = 0.0F;          // smallest size, in billions
    std::uint32_t min_max_tokens = 0;   // smallest requested max_tokens
    ThinkingMode mode = ThinkingMode::Gated;
    bool defined = false;               // false: the family has no policy

    bool operator==(const ThinkingPolicy&) const = default;
};

struct CatalogEntry {
    std::string id;            // unique, lower-case key, e.g. "qwen3-0.6b"
    std::string name;          // display name
    std::string family;        // key of the family presets
    std::string hf_repo;       // "owner/repository" on the model hub
    std::string file;          // GGUF file in the repository (first shard if split)
    std::string parameters;    // label such as "0.6B" or "30B (MoE, 3B active)"
    std::string quantization;
    std::string license;
    std::string description;
    std::string local_file;    // id + ".gguf"
    std::optional<std::string> drafter_id;  // separate draft model, by id
    std::optional<std::string> mmproj;      // multimodal projector on the hub
    ChatTemplateChoice chat_template;
    float temperature = 0.0F;
    float top_p = 0.0F;
    std::uint32_t top_k = 0;   // 0: no top-k limit
    float min_p = 0.0F;        // 0: off
    float presence_penalty = 0.0F;
    bool jinja_required = false;
    bool reasoning_default = false;
    std::uint64_t size_bytes = 0;  // all shards together
    std::optional<MoeLayout> moe;
    ThinkingPolicy thinking;
    std::uint32_t context_length = 0;
    std::uint32_t min_ram_gb = 0;
    std::optional<std::uint8_t> draft_n;  // default draft tokens per step
    bool aux_flag = true;
    SpeculativeKind mtp_kind = SpeculativeKind::None;
    Architecture architecture = Architecture::llama;

    bool operator==(const CatalogEntry&) const = default;
};

// The whole catalog in catalog order (108 records). The list is built once
// and shared read-only; copy it (or a record) to own or change it.
const std::vector<CatalogEntry>& builtin_catalog();

// A copy of the record whose id equals `id` exactly (case-sensitive, no
// trimming), or nothing.
std::optional<CatalogEntry> find_catalog_entry(std::string_view id);

// Serving defaults of a family.
struct SamplingPreset {
    float temperature = 0.0F;
    float top_p = 0.0F;
    std::uint32_t top_k = 0;
    float min_p = 0.0F;
    float presence_penalty = 0.0F;
    bool jinja_required = true;
    bool reasoning_default = false;

    bool operator==(const SamplingPreset&) const = default;
};

SamplingPreset sampling_preset_for(std::string_view family, Architecture arch);
ThinkingPolicy thinking_policy_for(std::string_view family);

// Parameter count in billions read from a parameter label ("0.6B" -> 0.6,
// "E4B" -> 4, "270M" -> 0.27, "30B (MoE, 3B active)" -> 30); 0 when the label
// has no number followed by a B, K, M or T unit.
float parameter_count_billions(std::string_view parameters);

// Whether a request for model `id` runs with thinking on. Reads
// VELKOR_NOTHINK_MODELS (comma-separated ids that never think) on every call.
// Models outside the catalog think.
bool thinking_enabled_for(std::string_view id,
                          std::optional<std::uint32_t> max_tokens = std::nullopt);

// The chat-template argument by which a family takes a reasoning strength.
struct ReasoningArgument {
    std::string name;  // empty: the family has no such argument
    std::vector<std::string> values;
    std::vector<std::pair<std::string, std::string>> aliases;  // from -> to

    bool operator==(const ReasoningArgument&) const = default;
};

ReasoningArgument reasoning_argument_for(std::string_view family);

// The (argument name, value) to pass to the chat template of model `id` for
// the requested effort, or, with no request, for VELKOR_REASONING_EFFORT.
// Nothing when the model takes no such argument or the value is not one it
// accepts.
std::optional<std::pair<std::string, std::string>> resolve_reasoning_effort(
    std::string_view id, std::optional<std::string_view> requested);

}  // namespace velkor::catalog
