// Construction of the catalog from its compiled-in rows, the derived serving
// fields, and lookup by id.
#include "catalog/catalog.hpp"

#include <array>
#include <ostream>

#include "catalog/rows.hpp"

namespace velkor::catalog {
namespace {

// Display text of each Architecture, indexed by its value.
constexpr std::array<std::string_view, 27> kArchitectureNames = {
    "llama",     "qwen2",      "qwen3",     "qwen3moe",   "qwen35",          // 0-4
    "qwen35moe", "qwen36",     "qwen36moe", "qwen3vl",    "qwen3next",       // 5-9
    "qwen4exp",  "gemma3",     "gemma4",    "gemma4moe",  "gemma4diffusion", // 10-14
    "mistral",   "mistralmoe", "phi3",      "glm",        "kimi",            // 15-19
    "minimax",   "deepseekv3", "gpt-oss",   "granite",    "granite-h",       // 20-24
    "laguna",    "inkling",                                                  // 25-26
};

// The jinja template shared by the Qwen 3.5 and 3.6 families; where the file
// lives is up to the code that renders chat templates.
constexpr std::string_view kQwen35TemplateFile = "qwen3.5-3.6-quorvanel-v20.jinja";

// Projector that Gemma 4 dense models load from their own repository.
constexpr std::string_view kGemma4Projector = "mmproj-F16.gguf";
constexpr std::string_view kDrafterSuffix = "-mtp-draft";

std::optional<std::string> to_optional_string(std::optional<std::string_view> text) {
    if (!text) {
        return std::nullopt;
    }
    return std::string(*text);
}

CatalogEntry entry_from_row(const detail::Row& row) {
    CatalogEntry e;
    e.id = row.id;
    e.name = row.name;
    e.family = row.family;
    e.hf_repo = row.hf_repo;
    e.file = row.file;
    e.parameters = row.parameters;
    e.quantization = row.quantization;
    e.license = row.license;
    e.description = row.description;
    e.drafter_id = to_optional_string(row.drafter_id);
    e.mmproj = to_optional_string(row.mmproj);
    e.size_bytes = row.size_bytes;
    e.moe = row.moe;
    e.context_length = row.context_length;
    e.min_ram_gb = row.min_ram_gb;
    e.draft_n = row.draft_n;
    e.aux_flag = row.aux_flag;
    e.mtp_kind = row.mtp_kind;
    e.architecture = row.architecture;
    return e;
}

// "{:05}": at least five digits, zero-padded.
std::string shard_count_text(std::uint32_t count) {
    std::string digits = std::to_string(count);
    if (digits.size() < 5) {
        digits.insert(0, 5 - digits.size(), '0');
    }
    return digits;
}

CatalogEntry entry_from_variant(const detail::MtpVariant& v) {
    const std::string label(v.size_label);
    CatalogEntry e;
    e.id = v.id;
    e.name = "Qwen 3.5 " + label + " (MTP)";
    e.family = "qwen3.5";
    e.hf_repo = "unsloth/Qwen3.5-" + std::string(v.repository_tag) + "-MTP-GGUF";
    if (v.shard_count == 0) {
        e.file = "Qwen3.5-" + std::string(v.file_tag) + "-UD-Q4_K_XL.gguf";
    } else {
        e.file = "UD-Q4_K_XL/Qwen3.5-" + std::string(v.file_tag) + "-UD-Q4_K_XL-00001-of-" +
                 shard_count_text(v.shard_count) + ".gguf";
    }
    e.parameters = v.parameters;
    e.quantization = "UD-Q4_K_XL";
    e.license = "Apache 2.0";
    e.description = "Qwen 3.5 " + label +
                    " with built-in Multi-Token-Prediction head. Single-file MTP GGUF — no "
                    "separate drafter needed. Unsloth measures ~1.5-2× speedup over the non-MTP "
                    "baseline.";
    e.architecture = v.moe_flag != 0 ? Architecture::qwen35moe : Architecture::qwen35;
    e.size_bytes = v.size_bytes;
    e.context_length = v.context_length;
    e.min_ram_gb = v.min_ram_gb;
    e.moe = v.moe;
    e.draft_n = 2;
    e.mtp_kind = SpeculativeKind::Mtp;
    e.aux_flag = true;
    return e;
}

ChatTemplateChoice chat_template_for(std::string_view family) {
    if (family == "gemma4") {
        return {ChatTemplateKind::Gemma4, {}};
    }
    if (family == "qwen3.5" || family == "qwen3.6") {
        return {ChatTemplateKind::File, std::string(kQwen35TemplateFile)};
    }
    return {ChatTemplateKind::Gguf, {}};
}

// Serving fields are never stored per row: they follow from the family (and,
// for the projector default, the architecture) so a family change is one edit.
void apply_derived_fields(CatalogEntry& e) {
    const SamplingPreset preset = sampling_preset_for(e.family, e.architecture);
    e.temperature = preset.temperature;
    e.top_p = preset.top_p;
    e.top_k = preset.top_k;
    e.min_p = preset.min_p;
    e.presence_penalty = preset.presence_penalty;
    e.jinja_required = preset.jinja_required;
    e.reasoning_default = preset.reasoning_default;
    e.thinking = thinking_policy_for(e.family);
    e.chat_template = chat_template_for(e.family);
    e.local_file = e.id + ".gguf";
    // Dense Gemma 4 models ship their vision projector next to the weights;
    // their drafters (same architecture, "-mtp-draft" ids) have none.
    if (e.architecture == Architecture::gemma4 && !e.id.ends_with(kDrafterSuffix)) {
        e.mmproj = std::string(kGemma4Projector);
    }
}

std::vector<CatalogEntry> build_catalog() {
    std::vector<CatalogEntry> list;
    list.reserve(detail::rows_before_variants().size() + detail::mtp_variants().size() +
                 detail::rows_after_variants().size());
    for (const detail::Row& row : detail::rows_before_variants()) {
        list.push_back(entry_from_row(row));
    }
    for (const detail::MtpVariant& variant : detail::mtp_variants()) {
        list.push_back(entry_from_variant(variant));
    }
    for (const detail::Row& row : detail::rows_after_variants()) {
        list.push_back(entry_from_row(row));
    }
    for (CatalogEntry& e : list) {
        apply_derived_fields(e);
    }
    return list;
}

}  // namespace

std::string_view architecture_name(Architecture arch) {
    const auto index = static_cast<std::size_t>(arch);
    return index < kArchitectureNames.size() ? kArchitectureNames[index] : std::string_view{};
}

std::ostream& operator<<(std::ostream& out, Architecture arch) {
    return out << architecture_name(arch);
}

std::string_view speculative_kind_label(SpeculativeKind kind) {
    switch (kind) {
        case SpeculativeKind::None:
            return "None";
        case SpeculativeKind::Generic:
            return "Generic (two-model)";
        case SpeculativeKind::Mtp:
            return "MTP (joint draft head)";
        case SpeculativeKind::DFlash:
            return "DFlash (block-diffusion self-draft)";
    }
    return {};
}

const std::vector<CatalogEntry>& builtin_catalog() {
    // Built on first use and kept: the rows are constant, and lookups happen
    // several times per request. Initialisation of a function-local static is
    // thread-safe.
    static const std::vector<CatalogEntry> catalog = build_catalog();
    return catalog;
}

const CatalogEntry* detail::find_entry(std::string_view id) {
    for (const CatalogEntry& e : builtin_catalog()) {
        if (e.id == id) {
            return &e;
        }
    }
    return nullptr;
}

std::optional<CatalogEntry> find_catalog_entry(std::string_view id) {
    if (const CatalogEntry* e = detail::find_entry(id)) {
        return *e;
    }
    return std::nullopt;
}

}  // namespace velkor::catalog
