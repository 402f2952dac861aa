/*
 * Decides what drafts tokens for a served model and loads it where a separate model is needed.
 * plan_drafted_serving reads the environment first and the catalog entry second, then either
 * describes a target that drafts for itself or finds a file, loads it and compares vocabularies.
 * load_catalog_drafter uses the same lookup and load for single-stream use. A drafter that does
 * not load comes back as an empty DraftedServing. At each turn speculate_with_drafter checks the
 * set_aside flag in DraftModel, which an earlier failed turn may have set.
 */
#include "model/drafted_serving.hpp"

#include <algorithm>
#include <system_error>

#include "model/error.hpp"
#include "model/load.hpp"
#include "model/log.hpp"
#include "model/runtime.hpp"
#include "sorvane/drafter.hpp"
#include "sorvane/speculative.hpp"
#include "types/env.hpp"
#include "types/error.hpp"
#include "types/utf8.hpp"

namespace velkor::model {
namespace {

bool regular_file(const std::filesystem::path& p) {
    std::error_code ec;
    // With the error_code overload, a path that is missing or cannot be read gives false instead
    // of an exception.
    return std::filesystem::is_regular_file(p, ec);  // follows links; a directory never matches
}

// The folder a path lies in, where there is one: a bare root or an empty
// path has none; a bare name lies in the current folder.
std::optional<std::filesystem::path> parent_of(const std::filesystem::path& p) {
    if (p.empty() || !p.has_relative_path()) return std::nullopt;
    return p.parent_path();
}

DraftedServing inline_mode(const std::optional<catalog::CatalogEntry>& entry, std::uint8_t draft_n) {
    DraftedServing out;
    // An entry that names a separate drafter never drafts inline, so even
    // VELKOR_BATCH_SPECULATION=mtp gives no speculation for such an entry.
    if (!entry || entry->drafter_id) return out;
    if (entry->mtp_kind != catalog::SpeculativeKind::Mtp && entry->mtp_kind != catalog::SpeculativeKind::DFlash) {
        return out;
    }
    out.config.present = true;
    out.config.kind = entry->mtp_kind == catalog::SpeculativeKind::Mtp ? sorvane::DrafterKind::MtpHead
                                                                         : sorvane::DrafterKind::DFlash;
    out.config.draft_n = draft_n;
    return out;
}

// The drafter model at `path`, loaded for `target`; nothing (after a
// warning) when it cannot be loaded or cannot draft the target's tokens.
LlamaModelPtr load_drafter(const std::string& model_id, const std::filesystem::path& path, const llama_model* target,
                           const std::shared_ptr<LlamaBackend>& backend) {
    std::error_code ec;
    const std::uintmax_t size = std::filesystem::file_size(path, ec);
    const auto log = model_logger(kLogRuntime);
    try {
        // On failure file_size returns the largest uintmax_t, so the load task is given 0 rather
        // than that number.
        LlamaModelPtr drafter = run_drafter_load_task(path, ec ? 0 : size, backend);
        // With a null target there is nothing to compare with, and the drafter is kept unchecked.
        if (drafter && target != nullptr) {
            if (const auto why = sorvane::vocab_mismatch(target, drafter.get())) {
                log->warn("{}: drafter {} set aside, its vocabulary is not the target's: {}; serving without "
                          "speculation",
                          model_id, path.string(), *why);
                return nullptr;
            }
        }
        return drafter;
    } catch (const velkor::Error& e) {
        log->warn("{}: drafter {} failed to load ({}); serving without speculation", model_id, path.string(),
                  e.message());
        if (e.hint()) log->info("{}: {}", model_id, *e.hint());
    } catch (const std::exception& e) {
        log->warn("{}: drafter load task failed ({}); serving without speculation", model_id, e.what());
    }
    // Both handlers end here, so a failed load becomes a null drafter, which the callers take as
    // no speculation.
    return nullptr;
}

DraftedServing drafter_mode(const std::string& model_id, const std::filesystem::path& path, const llama_model* target,
                            std::uint8_t draft_n, const std::shared_ptr<LlamaBackend>& backend) {
    DraftedServing out;
    out.drafter = load_drafter(model_id, path, target, backend);
    if (!out.drafter) return out;
    model_logger(kLogRuntime)->info("{}: batched speculation with drafter {}", model_id, path.string());
    out.config.present = true;
    // This is a borrowed pointer to the model that out.drafter holds, so the drafter must be kept
    // for as long as the config is in use.
    out.config.model = out.drafter.get();
    out.config.kind = drafter_kind_from_name(path);
    out.config.draft_n = draft_n;
    return out;
}

}  // namespace

std::uint8_t batch_draft_n(std::optional<std::uint8_t> catalog_default) {
    std::uint64_t n = catalog_default.value_or(4);
    if (const auto text = types::env_text("VELKOR_BATCH_DRAFT_N")) {
        // A number above 255 is ignored and leaves the default, while one within 8 bits is taken
        // and then clamped: "300" keeps the default, "40" gives 16 and "0" gives 1. A catalog
        // default passes through the same clamp.
        if (const auto v = types::parse_unsigned(*text); v && *v <= 255) n = *v;
    }
    return static_cast<std::uint8_t>(std::clamp<std::uint64_t>(n, 1, 16));
}

std::optional<std::filesystem::path> resolve_drafter_path(const std::filesystem::path& model_path,
                                                          std::string_view value) {
    const std::filesystem::path as_path(value);
    // The extension test is case-sensitive, and a relative value is taken from the current folder.
    // A value that fails either test is not refused but goes on to the lookup by name.
    if (as_path.extension() == ".gguf" && regular_file(as_path)) return as_path;
    const auto dir = parent_of(model_path);
    if (!dir) return std::nullopt;
    const std::string name = std::string(value) + ".gguf";
    const std::filesystem::path first = *dir / name;
    const auto parent = parent_of(*dir);
    if (!parent) return std::nullopt;
    const std::filesystem::path second = *parent / name;
    // The folder of the model wins over the one above it. For the model /srv/a/m.gguf and the
    // value "d", /srv/a/d.gguf is tried before /srv/d.gguf.
    if (regular_file(first)) return first;
    if (regular_file(second)) return second;
    return std::nullopt;
}

sorvane::DrafterKind drafter_kind_from_name(const std::filesystem::path& path) {
    std::string name = path.filename().string();
    // Only the file name counts, not its folders. A name that is not valid UTF-8 is treated as
    // empty and so ends as MtpHead.
    if (!types::is_valid_utf8(name)) name.clear();
    name = types::ascii_lower(name);
    // This test comes first, so a name that contains both words gives DSpark.
    if (name.find("dspark") != std::string::npos) return sorvane::DrafterKind::DSpark;
    if (name.find("dflash") != std::string::npos) return sorvane::DrafterKind::DFlash;
    return sorvane::DrafterKind::MtpHead;
}

DraftedServing plan_drafted_serving(const std::string& model_id, const std::filesystem::path& model_path,
                                    const llama_model* target, const std::optional<catalog::CatalogEntry>& entry,
                                    const std::shared_ptr<LlamaBackend>& backend) {
    const std::uint8_t draft_n = batch_draft_n(entry ? entry->draft_n : std::nullopt);
    const auto text = types::env_text("VELKOR_BATCH_SPECULATION");
    // Unset and blank values both become empty here and leave the choice to the catalog entry.
    const std::string value = text ? std::string(types::trim(*text)) : std::string();
    if (value == "0" || value == "off" || value == "false") return {};
    if (value == "mtp") return inline_mode(entry, draft_n);
    // The words above match only in this exact lower-case form. Any other non-empty value is taken
    // as a drafter path or name, and it overrides the catalog's drafter even when no file is
    // found.
    if (!value.empty()) {
        const auto path = resolve_drafter_path(model_path, value);
        if (!path) {
            model_logger(kLogRuntime)
                ->warn("VELKOR_BATCH_SPECULATION={}: no drafter GGUF found; serving {} without speculation", value,
                       model_id);
            return {};
        }
        return drafter_mode(model_id, *path, target, draft_n, backend);
    }
    if (entry && entry->drafter_id) {
        const auto path = resolve_drafter_path(model_path, *entry->drafter_id);
        // No fallback to inline_mode is needed, since that gives nothing for an entry with a
        // drafter_id.
        if (!path) return {};
        return drafter_mode(model_id, *path, target, draft_n, backend);
    }
    return inline_mode(entry, draft_n);
}

DraftedServing load_catalog_drafter(const std::string& model_id, const std::filesystem::path& model_path,
                                    const llama_model* target, std::string_view drafter_id,
                                    const std::shared_ptr<LlamaBackend>& backend) {
    DraftedServing out;
    const auto path = resolve_drafter_path(model_path, drafter_id);
    if (!path) return out;
    out.drafter = load_drafter(model_id, *path, target, backend);
    if (!out.drafter) return out;
    model_logger(kLogRuntime)->info("{}: single-stream speculation with drafter {}", model_id, path->string());
    // Unlike in drafter_mode, config.model is not filled in, so the model is reached only through
    // out.drafter.
    out.config.kind = drafter_kind_from_name(*path);
    return out;
}

std::optional<sorvane::EngineReply> speculate_with_drafter(const ModelBundle& bundle, DraftModel& drafter,
                                                           const std::vector<std::int32_t>& prompt,
                                                           const sorvane::GenerationParams& params, std::uint8_t n,
                                                           const std::shared_ptr<std::atomic<bool>>& cancel) {
    if (drafter.set_aside.load()) return std::nullopt;
    try {
        return sorvane::generate_speculative(bundle.model.get(), bundle.n_ctx, drafter.model.get(), drafter.n_ctx,
                                             drafter.mode, prompt, params, nullptr, n, cancel);
    } catch (const sorvane::EngineError& e) {
        // An overlong prompt says nothing against the drafter, so this leaves before the flag is
        // set and later turns still use it. Exceptions other than EngineError also pass through
        // with the flag unchanged.
        if (e.overflow()) throw ModelError::from_engine(e);
        // Nothing of the reply has been shown (the speculative run streams
        // nowhere), so the turn starts again without the drafter.
        drafter.set_aside.store(true);
        model_logger(kLogRuntime)
            ->warn("speculation with the drafter failed ({}); this and later turns are generated without it",
                   e.message());
        return std::nullopt;
    }
}

}  // namespace velkor::model
