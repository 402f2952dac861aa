/*
 * Hosts the process's local models and the bookkeeping around their requests. load_model turns a
 * file into a record served either directly, one stream at a time, or through an engine, and the
 * lookups hand out copies made under a lock. A request takes its place with enter_queue, and the
 * QueueGuard it receives gives the place back on destruction; the two together maintain the time
 * since which a model has been busy. The drafter and the media flag are published before the model
 * itself, so a reader that finds the model finds them too.
 */
#include "model/runtime.hpp"

#include <fmt/format.h>

#include "catalog/catalog.hpp"
#include "model/batched.hpp"
#include "model/drafted_serving.hpp"
#include "model/log.hpp"
#include "model/memory_budget.hpp"
#include "sorvane/settings.hpp"
#include "types/bytes.hpp"
#include "types/env.hpp"
#include "types/utf8.hpp"

namespace velkor::model {

// Moving empties the source's count_, which its destructor tests, so a place is given back once
// however often the guard is moved.
QueueGuard::QueueGuard(QueueGuard&& other) noexcept
    : model_(std::move(other.model_)), count_(std::move(other.count_)), busy_(std::move(other.busy_)) {}

QueueGuard::~QueueGuard() {
    if (!count_) return;
    const std::size_t before = count_->fetch_sub(1);
    // fetch_sub returns the value before the subtraction, so 1 means this was the last request.
    // With two requests, the first to finish sees 2 and leaves the busy time alone; the second
    // sees 1 and goes on to clear it.
    if (before == 1 && busy_) {
        std::lock_guard lock(busy_->mutex);
        // Only when no new request arrived meanwhile.
        if (count_->load() == 0) busy_->since.erase(model_);
    }
}

// Fallback for an engine that does not override it: the arguments are ignored and the call always
// throws.
EngineReply ServingEngine::generate(ChatInput, GenerationParams, std::vector<MediaAttachment>) {
    throw ModelError::other(fmt::format("batch engine for {} is not available in this build", model_id()));
}

ModelRuntime::ModelRuntime() : busy_since_(std::make_shared<QueueGuard::BusySince>()) {
    // Only the admission hook gets a default here. launcher_ stays empty, and load_model then
    // falls back to launch_batch_engine.
    admission_ = admit_load;
    backend_ = llama_backend();
    gpu_offload_ = llama_supports_gpu_offload();
    compiled_backends_.emplace_back("cpu");
#ifdef VELKOR_HAVE_CUDA
    compiled_backends_.emplace_back("cuda");
#endif
    accelerator_ = gpu_offload_ ? "CUDA (NVIDIA GPU)" : "CPU";
#if defined(__x86_64__)
    arch_ = "x86_64";
#elif defined(__aarch64__)
    arch_ = "aarch64";
#else
    arch_ = "unknown";
#endif
    os_ = "linux";
    std::string joined;
    for (const auto& b : compiled_backends_) joined += (joined.empty() ? "" : ", ") + b;
    auto log = model_logger(kLogRuntime);
    log->info("llama.cpp backend initialized \xE2\x80\x94 {} on {}/{} (compiled backends: {})",
              accelerator_, os_, arch_, joined);
    bool cpu_only = true;
    for (const auto& b : compiled_backends_) cpu_only = cpu_only && b == "cpu";
    if (gpu_offload_ && cpu_only) {
        log->warn(
            "GPU DETECTED BUT NOT USABLE \xE2\x80\x94 this binary was compiled with CPU support only, so "
            "every layer will run on the CPU. Rebuild llama.cpp and velkor with VELKOR_CUDA=ON "
            "(scripts/build-llama, then -DVELKOR_CUDA=ON) and do not pin a CUDA architecture "
            "list: the tensor library chooses it itself, and pinning one produces this CPU-only build.");
    }
}

// The two tables are checked one after the other, and the first lock is released before the second
// is taken, so no lock order arises between them. An id registered as an external engine counts as
// loaded, which makes load_model return early for it.
bool ModelRuntime::is_loaded(const std::string& id) const {
    {
        std::shared_lock lock(loaded_mutex_);
        if (loaded_models_.count(id) != 0) return true;
    }
    std::shared_lock lock(external_mutex_);
    return external_engines_.count(id) != 0;
}

bool ModelRuntime::supports_media(const std::string& id) const {
    std::shared_lock lock(media_mutex_);
    return media_models_.count(id) != 0;
}

// Returns the mutex unlocked, and locks_mutex_ covers just the lookup, so a long load of one id
// does not hold up another here. Entries are not removed, which is what guarantees that concurrent
// loads of one id meet on the same mutex.
std::shared_ptr<std::mutex> ModelRuntime::load_lock(const std::string& id) {
    std::unique_lock lock(locks_mutex_);
    auto& slot = load_locks_[id];
    if (!slot) slot = std::make_shared<std::mutex>();
    return slot;
}

QueueGuard ModelRuntime::enter_queue(const std::string& id) {
    std::shared_ptr<std::atomic<std::size_t>> counter;
    {
        std::unique_lock lock(queue_mutex_);
        auto& slot = queue_counts_[id];
        if (!slot) slot = std::make_shared<std::atomic<std::size_t>>(0);
        counter = slot;
    }
    // The place is claimed first and checked afterwards, so two callers cannot both take the last
    // one. Previous values from 0 to kMaxQueuedRequests - 1 are accepted; a caller that sees the
    // limit itself undoes its increment and throws, so the counter may briefly read above the
    // limit.
    const std::size_t previous = counter->fetch_add(1);
    if (previous >= kMaxQueuedRequests) {
        counter->fetch_sub(1);
        throw ModelError::queue_full(id, previous, kMaxQueuedRequests);
    }
    // Only the request that finds the model idle starts the clock; later ones keep the earlier
    // time.
    if (previous == 0) {
        std::lock_guard lock(busy_since_->mutex);
        busy_since_->since[id] = std::chrono::steady_clock::now();
    }
    return QueueGuard(id, std::move(counter), busy_since_);
}

void ModelRuntime::record_prefix_blocks(const std::string& id, std::string_view text) {
    std::unique_lock lock(prefix_mutex_);
    auto& tree = prefix_blocks_[id];
    // The size is tested before merging, so a tree of 255 entries still takes in the whole text
    // and may pass 256. From then on the next text replaces the tree instead of extending it,
    // which bounds its growth.
    if (tree.entries.size() < 256) {
        types::merge_block_hash_entries(tree, types::as_bytes(text));
    } else {
        tree = types::block_hash_entries(types::as_bytes(text));
    }
}

std::optional<LoadedModel> ModelRuntime::loaded_model(const std::string& id) const {
    std::shared_lock lock(loaded_mutex_);
    const auto it = loaded_models_.find(id);
    if (it == loaded_models_.end()) return std::nullopt;
    // The copy shares ownership, so the model stays alive for the caller after the lock is gone.
    return it->second;
}

std::shared_ptr<DraftModel> ModelRuntime::drafter(const std::string& id) const {
    std::shared_lock lock(drafters_mutex_);
    const auto it = drafters_.find(id);
    return it == drafters_.end() ? nullptr : it->second;
}

std::optional<ExternalEngine> ModelRuntime::external_engine(const std::string& id) const {
    std::shared_lock lock(external_mutex_);
    const auto it = external_engines_.find(id);
    if (it == external_engines_.end()) return std::nullopt;
    return it->second;
}

void ModelRuntime::register_external_engine(const std::string& id, ExternalEngine engine) {
    // Filled in before the engine is stored, so that the copies handed out by external_engine
    // share one client.
    if (!engine.client) engine.client = std::make_shared<types::HttpClient>();
    std::unique_lock lock(external_mutex_);
    external_engines_.insert_or_assign(id, std::move(engine));
}

// Takes effect for loads that have not yet copied the hooks. An empty function turns the admission
// step off.
void ModelRuntime::set_load_admission(LoadAdmission admission) {
    std::lock_guard lock(hooks_mutex_);
    admission_ = std::move(admission);
}

void ModelRuntime::set_engine_launcher(EngineLauncher launcher) {
    std::lock_guard lock(hooks_mutex_);
    launcher_ = std::move(launcher);
}

std::optional<std::chrono::steady_clock::time_point> ModelRuntime::busy_since(const std::string& id) const {
    std::lock_guard lock(busy_since_->mutex);
    const auto it = busy_since_->since.find(id);
    if (it == busy_since_->since.end()) return std::nullopt;
    return it->second;
}

std::size_t ModelRuntime::queue_count(const std::string& id) const {
    std::shared_lock lock(queue_mutex_);
    const auto it = queue_counts_.find(id);
    return it == queue_counts_.end() ? 0 : it->second->load();
}

std::optional<types::PrefixBlockTree> ModelRuntime::prefix_blocks(const std::string& id) const {
    std::shared_lock lock(prefix_mutex_);
    const auto it = prefix_blocks_.find(id);
    if (it == prefix_blocks_.end()) return std::nullopt;
    return it->second;
}

void ModelRuntime::load_model(const std::string& id, const std::filesystem::path& path,
                              std::optional<std::uint32_t> context_length) {
    auto log = model_logger(kLogRuntime);
    if (is_loaded(id)) {
        log->info("Model {} already loaded", id);
        return;
    }
    const auto lock_handle = load_lock(id);
    std::lock_guard load_guard(*lock_handle);
    // A second caller may have waited on the mutex while the first one loaded this id; without
    // this check it would load the file again.
    if (is_loaded(id)) {
        log->info("Model {} already loaded (coalesced)", id);
        return;
    }

    std::error_code ec;
    // A missing or unreadable file fails here, before admission is asked for or anything is
    // loaded.
    const std::uintmax_t size = std::filesystem::file_size(path, ec);
    if (ec) throw ModelError::io(ec);

    LoadAdmission admission;
    EngineLauncher launcher;
    {
        // The hooks are copied so that they run without hooks_mutex_ held, and a setter called
        // during this load does not change it halfway.
        std::lock_guard lock(hooks_mutex_);
        admission = admission_;
        launcher = launcher_;
    }
    // Lives until the function exits and stays null without an admission hook. If a later step
    // throws, it is destroyed without disarm() having been called.
    std::unique_ptr<AdmissionGuard> admitted;
    if (admission) admitted = admission(id, size, path);  // refusal throws

    log->info("Loading model {} from {}", id, path.string());
    const auto started = std::chrono::steady_clock::now();
    ModelBundle bundle;
    try {
        bundle = run_model_load_task(ModelLoadInput{path, id, context_length, backend_, size, admitted.get()});
    } catch (const ModelError&) {
        throw;
    } catch (const std::exception& e) {
        throw ModelError::other(std::string("Task join error: ") + e.what());
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    log->info("Model {} loaded in {:.2f}s", id, seconds);

    // Must be read now: both branches below move the bundle away.
    const bool has_projector = bundle.projector != nullptr;
    const auto entry = catalog::find_catalog_entry(id);
    bool direct = false;
    // Direct serving needs a catalog entry with a speculation kind, its drafter on disk if it
    // names one, and prefer_speculation(). With the environment variable unset, such a model is
    // served directly at 1 slot and through the engine at 4. An id outside the catalog always
    // takes the engine path.
    if (entry && entry->mtp_kind != catalog::SpeculativeKind::None) {
        const bool drafter_ok = !entry->drafter_id || drafter_available(path, *entry->drafter_id);
        direct = drafter_ok && prefer_speculation();
    }

    LoadedModel record;
    std::shared_ptr<DraftModel> draft;
    if (direct) {
        // The catalog's drafter is what made this model speculate on a single
        // stream: load it, so that requests can draft with it.
        if (entry->drafter_id) {
            DraftedServing found = load_catalog_drafter(id, path, bundle.model.get(), *entry->drafter_id, backend_);
            // Without a drafter the model is still served directly, and drafter() returns null for
            // it.
            if (found.drafter) {
                draft = std::make_shared<DraftModel>();
                draft->backend = backend_;
                draft->model = std::move(found.drafter);
                draft->n_ctx = bundle.n_ctx;  // the drafter follows the target's whole context
                draft->mode = static_cast<std::uint32_t>(found.config.kind);
            }
        }
        auto served = std::make_shared<DirectModel>();
        served->bundle = std::move(bundle);
        record = std::move(served);
    } else {
        const bool thinking = catalog::thinking_enabled_for(id, std::nullopt);
        if (thinking && entry && entry->thinking.min_max_tokens != 0) {
            const auto n = entry->thinking.min_max_tokens;
            log->warn(
                "{} is served through the batch engine with thinking ON. The per-request budget "
                "gate cannot apply on this path, so a request with max_tokens below {} may spend "
                "its whole allowance inside <think> and return empty content. Set "
                "VELKOR_NOTHINK_MODELS={} to force the non-thinking path, or raise max_tokens "
                "above {}.",
                id, n, id, n);
        }
        // Needs the target model, so it runs before the bundle is moved; its results travel to the
        // launcher inside the bundle.
        DraftedServing drafted = plan_drafted_serving(id, path, bundle.model.get(), entry, backend_);
        bundle.drafter_model = std::move(drafted.drafter);
        bundle.drafter = drafted.config;
        if (!launcher) launcher = launch_batch_engine;
        try {
            record = launcher(id, std::move(bundle), thinking);
        } catch (const sorvane::EngineError& e) {
            // Nothing has been registered yet, so after a failed start the id still counts as not
            // loaded and a later call can try again.
            throw ModelError::from_engine(e);
        }
    }

    if (draft) {
        // Registered before the model, so that a request that finds the model
        // finds its drafter too.
        std::unique_lock lock(drafters_mutex_);
        drafters_.insert_or_assign(id, std::move(draft));
    }
    if (has_projector) {
        std::unique_lock lock(media_mutex_);
        media_models_.insert(id);
    }
    {
        std::unique_lock lock(loaded_mutex_);
        // From here on is_loaded is true, and callers waiting on the load lock return at their
        // second check.
        loaded_models_.insert_or_assign(id, std::move(record));
    }
    if (admitted) admitted->disarm();
}

bool drafter_available(const std::filesystem::path& model_path, const std::string& drafter_id) {
    std::error_code ec;
    const std::filesystem::path dir = model_path.parent_path();
    // For /models/a/m.gguf and drafter "d" this looks for d.gguf and then d/ in /models/a, then in
    // /models. The error_code overloads make an unreadable directory count as absent instead of
    // throwing.
    for (const auto& candidate : {dir, dir.parent_path()}) {
        if (!std::filesystem::is_directory(candidate, ec)) continue;
        if (std::filesystem::is_regular_file(candidate / (drafter_id + ".gguf"), ec)) return true;
        if (std::filesystem::is_directory(candidate / drafter_id, ec)) return true;
    }
    return false;
}

bool prefer_speculation() {
    if (const auto text = types::env_text("VELKOR_PREFER_SPECULATION")) {
        const std::string v = types::ascii_lower(types::trim(*text));
        // Once the variable yields a text, the slot count no longer matters: " ON " is trimmed and
        // lowered to "on" and gives true, while any unlisted word gives false even with a single
        // slot.
        return v == "1" || v == "on" || v == "yes" || v == "true";
    }
    return sorvane::max_slots() < 2;
}

}  // namespace velkor::model
