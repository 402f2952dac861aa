#pragma once
// Speculation set-up for engine-served models: what drafts for the model's
// batch engine (a drafter model found on disk, the model's own prediction
// head or DFlash drafter, or nothing) and how many tokens per step, from the
// environment and the model's catalog entry. It never fails a load: a problem
// means serving without speculation, with a warning where the operator asked
// for something explicitly, or where the drafter found cannot draft for the
// model (another vocabulary). A drafter that fails at a turn is set aside:
// that turn and every later one are generated without it.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "catalog/catalog.hpp"
#include "model/llama_handles.hpp"
#include "sorvane/engine.hpp"

namespace velkor::model {

struct ModelBundle;
struct DraftModel;

// The engine's drafter configuration with the drafter model it names (absent
// when the target drafts for itself).
struct DraftedServing {
    LlamaModelPtr drafter;
    sorvane::DrafterConfig config;  // config.present: the engine speculates
};

// VELKOR_BATCH_DRAFT_N, read on every call: an unsigned 8-bit decimal
// (optional "+", white space trimmed); unset or unreadable gives the catalog
// default, else 4; the result is clamped to 1..16.
std::uint8_t batch_draft_n(std::optional<std::uint8_t> catalog_default);

// The drafter file a value names: the value itself when it is the path of an
// existing ".gguf" file, else "{value}.gguf" beside the model file or one
// directory up.
std::optional<std::filesystem::path> resolve_drafter_path(const std::filesystem::path& model_path,
                                                          std::string_view value);

// The drafter kind its file name implies: "dspark" in it gives DSpark,
// "dflash" DFlash, anything else the MTP-head kind (case-insensitive).
sorvane::DrafterKind drafter_kind_from_name(const std::filesystem::path& path);

// Decides (and loads) the drafter of the engine-served model `target` from
// VELKOR_BATCH_SPECULATION, VELKOR_BATCH_DRAFT_N and the catalog entry. A
// drafter file whose vocabulary is not the target's (sorvane::vocab_mismatch)
// is set aside with one warning saying why.
DraftedServing plan_drafted_serving(const std::string& model_id, const std::filesystem::path& model_path,
                                    const llama_model* target, const std::optional<catalog::CatalogEntry>& entry,
                                    const std::shared_ptr<LlamaBackend>& backend);

// The catalog's drafter of a directly served model, for single-stream
// speculation: found like a drafter value and loaded, with the kind its name
// implies in config.kind (the rest of config stays unset: requests choose
// their draft length). No drafter, after a warning, when the file does not
// load or its vocabulary is not the target's; none, silently, when there is
// no file.
DraftedServing load_catalog_drafter(const std::string& model_id, const std::filesystem::path& model_path,
                                    const llama_model* target, std::string_view drafter_id,
                                    const std::shared_ptr<LlamaBackend>& backend);

// One reply of the directly served `bundle` to the tokenized `prompt`,
// drafted `n` tokens at a time by `drafter` (whose lock the caller holds).
// Nothing, so that the caller generates the turn without speculation, when
// the drafter has been set aside or speculation with it fails: that sets it
// aside for good, with one warning. A prompt past the context window throws
// as without speculation.
std::optional<sorvane::EngineReply> speculate_with_drafter(const ModelBundle& bundle, DraftModel& drafter,
                                                           const std::vector<std::int32_t>& prompt,
                                                           const sorvane::GenerationParams& params, std::uint8_t n,
                                                           const std::shared_ptr<std::atomic<bool>>& cancel);

}  // namespace velkor::model
