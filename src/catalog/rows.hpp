#pragma once
// Internal to the catalog: the compiled-in row data from which the catalog
// records are built. Rows are constant literals of views into static text;
// building a CatalogEntry from them copies the texts once.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "catalog/catalog.hpp"

namespace velkor::catalog::detail {

// One written-out catalog row. Fields that every row shares by default
// (no projector, no drafter, no speculation, no MoE layout, aux_flag set)
// are omitted from the literals that keep the default. The fields the
// construction pass derives (local file, chat template, sampling defaults,
// thinking policy) are not part of a row.
struct Row {
    std::string_view id;
    std::string_view name;
    std::string_view family;
    std::string_view parameters;
    std::string_view quantization;
    std::string_view license;
    Architecture architecture = Architecture::llama;
    std::string_view hf_repo;
    std::string_view file;
    std::uint64_t size_bytes = 0;
    std::optional<std::string_view> mmproj;
    std::uint32_t context_length = 0;
    std::uint32_t min_ram_gb = 0;
    std::optional<std::string_view> drafter_id;
    std::optional<std::uint8_t> draft_n;
    SpeculativeKind mtp_kind = SpeculativeKind::None;
    std::optional<MoeLayout> moe;
    bool aux_flag = true;
    std::string_view description;
};

// One record of the table from which the Qwen 3.5 builds with an in-file
// multi-token-prediction head are generated.
struct MtpVariant {
    std::string_view id;
    std::string_view size_label;      // goes into the name and the description
    std::string_view repository_tag;  // goes into the repository name
    std::string_view file_tag;        // goes into the file name
    std::string_view parameters;
    std::uint64_t size_bytes = 0;
    std::uint32_t context_length = 0;
    std::uint32_t min_ram_gb = 0;
    std::uint32_t shard_count = 0;  // 0: a single file
    std::uint8_t moe_flag = 0;      // 1: Mixture-of-Experts build
    std::optional<MoeLayout> moe;
};

// Written rows that come before the generated variants, in catalog order.
std::span<const Row> rows_before_variants();
// The MTP variant table, in catalog order.
std::span<const MtpVariant> mtp_variants();
// Written rows that follow the generated variants, in catalog order.
std::span<const Row> rows_after_variants();

// The shared catalog record with this id, or null; for lookups inside the
// catalog that need no copy.
const CatalogEntry* find_entry(std::string_view id);

}  // namespace velkor::catalog::detail
