#pragma once
// The process-wide local model host: the llama.cpp backend, the loaded models
// and how they are served, per-model request queues, load locks, prefix
// fingerprints and the models that accept media. There is no unload.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <variant>
#include <vector>

#include "model/error.hpp"
#include "model/load.hpp"
#include "sorvane/engine.hpp"
#include "model/records.hpp"
#include "types/http.hpp"
#include "types/prefix_blocks.hpp"

namespace velkor::model {

// Requests per model, queued and running together.
inline constexpr std::uint64_t kMaxQueuedRequests = sorvane::kEngineRequestLimit;

// A directly served model: single-stream generation locks it for a request.
struct DirectModel {
    std::mutex mutex;
    ModelBundle bundle;
};

// A separate drafter model for single-stream speculation.
struct DraftModel {
    std::mutex mutex;
    std::shared_ptr<LlamaBackend> backend;
    LlamaModelPtr model;
    std::uint32_t n_ctx = 0;  // 0 means 8192
    std::uint32_t mode = 0;
    // Raised once speculation with it has failed: later turns go without it.
    std::atomic<bool> set_aside{false};
};

// A model served by an OpenAI-compatible engine instead of llama.cpp.
struct ExternalEngine {
    std::string base_url;
    std::string upstream_model;
    std::optional<std::string> api_key;
    std::shared_ptr<types::HttpClient> client;  // shared by the engine's requests
};

// How an engine-served model is reached; the continuous-batching engine
// implements it.
class ServingEngine {
public:
    virtual ~ServingEngine() = default;
    virtual const std::string& model_id() const = 0;
    // Hands one request to the engine without blocking. Throws
    // sorvane::EngineError when the engine no longer runs (the default).
    virtual void send(sorvane::EngineRequest request) const;
    // One chat request through the engine, awaited. Throws ModelError.
    virtual EngineReply generate(ChatInput input, GenerationParams params,
                                 std::vector<MediaAttachment> attachments);
};

using LoadedModel = std::variant<std::shared_ptr<ServingEngine>, std::shared_ptr<DirectModel>>;

// Starts the batch engine of a freshly loaded model (with its speculation
// set-up). Throws sorvane::EngineError when the engine cannot start.
using EngineLauncher = std::function<std::shared_ptr<ServingEngine>(
    const std::string& model_id, ModelBundle bundle, bool thinking_default)>;

// Admits a load of the model file at `path`, of `size` bytes, or throws
// ModelError (InsufficientMemory).
using LoadAdmission = std::function<std::unique_ptr<AdmissionGuard>(
    const std::string& model_id, std::uint64_t size, const std::filesystem::path& path)>;

// Holds one request's place in a model's queue until it is dropped.
class QueueGuard {
public:
    QueueGuard(QueueGuard&& other) noexcept;
    QueueGuard& operator=(QueueGuard&&) = delete;
    QueueGuard(const QueueGuard&) = delete;
    ~QueueGuard();
    const std::string& model() const { return model_; }

private:
    friend class ModelRuntime;
    struct BusySince {
        std::mutex mutex;
        std::unordered_map<std::string, std::chrono::steady_clock::time_point> since;
    };
    QueueGuard(std::string model, std::shared_ptr<std::atomic<std::size_t>> count,
               std::shared_ptr<BusySince> busy)
        : model_(std::move(model)), count_(std::move(count)), busy_(std::move(busy)) {}

    std::string model_;
    std::shared_ptr<std::atomic<std::size_t>> count_;
    std::shared_ptr<BusySince> busy_;
};

class ModelRuntime {
public:
    // Initialises llama.cpp's backend (once per process) and logs the build.
    ModelRuntime();
    ModelRuntime(const ModelRuntime&) = delete;
    ModelRuntime& operator=(const ModelRuntime&) = delete;

    const std::vector<std::string>& compiled_backends() const { return compiled_backends_; }
    const std::string& arch() const { return arch_; }
    const std::string& os() const { return os_; }
    const std::string& accelerator() const { return accelerator_; }
    bool gpu_offload() const { return gpu_offload_; }
    const std::shared_ptr<LlamaBackend>& backend() const { return backend_; }

    bool is_loaded(const std::string& id) const;
    bool supports_media(const std::string& id) const;
    std::shared_ptr<std::mutex> load_lock(const std::string& id);
    // A place in the model's queue, or ModelError::QueueFull (thrown).
    QueueGuard enter_queue(const std::string& id);
    void record_prefix_blocks(const std::string& id, std::string_view text);

    // Loads a model and registers it (coalescing concurrent loads of one id).
    // Throws ModelError.
    void load_model(const std::string& id, const std::filesystem::path& path,
                    std::optional<std::uint32_t> context_length);

    std::optional<LoadedModel> loaded_model(const std::string& id) const;
    std::shared_ptr<DraftModel> drafter(const std::string& id) const;
    std::optional<ExternalEngine> external_engine(const std::string& id) const;
    // Serves `id` through an OpenAI-compatible engine from now on.
    void register_external_engine(const std::string& id, ExternalEngine engine);

    // Where the later subsystems plug in: loads are admitted against the
    // process-wide memory budget (admit_load) unless another policy is set;
    // without a launcher an engine-served model gets the continuous-batching
    // engine.
    void set_load_admission(LoadAdmission admission);
    void set_engine_launcher(EngineLauncher launcher);

    // Read-outs of the bookkeeping, for diagnostics and tests.
    std::optional<std::chrono::steady_clock::time_point> busy_since(const std::string& id) const;
    std::size_t queue_count(const std::string& id) const;
    std::optional<types::PrefixBlockTree> prefix_blocks(const std::string& id) const;

private:
    std::vector<std::string> compiled_backends_;
    std::string arch_;
    std::string os_;
    std::string accelerator_;
    bool gpu_offload_ = false;

    mutable std::shared_mutex loaded_mutex_;
    std::unordered_map<std::string, LoadedModel> loaded_models_;
    mutable std::shared_mutex drafters_mutex_;
    std::unordered_map<std::string, std::shared_ptr<DraftModel>> drafters_;
    mutable std::shared_mutex external_mutex_;
    std::unordered_map<std::string, ExternalEngine> external_engines_;
    mutable std::shared_mutex queue_mutex_;
    std::unordered_map<std::string, std::shared_ptr<std::atomic<std::size_t>>> queue_counts_;
    std::shared_ptr<QueueGuard::BusySince> busy_since_;
    mutable std::shared_mutex prefix_mutex_;
    std::unordered_map<std::string, types::PrefixBlockTree> prefix_blocks_;
    mutable std::shared_mutex media_mutex_;
    std::unordered_set<std::string> media_models_;
    mutable std::shared_mutex locks_mutex_;
    std::unordered_map<std::string, std::shared_ptr<std::mutex>> load_locks_;

    mutable std::mutex hooks_mutex_;
    LoadAdmission admission_;
    EngineLauncher launcher_;

    std::shared_ptr<LlamaBackend> backend_;
};

// Whether a drafter "{id}.gguf" (or a directory named by the id) lies beside
// the model file or one directory up.
bool drafter_available(const std::filesystem::path& model_path, const std::string& drafter_id);

// VELKOR_PREFER_SPECULATION ("1", "on", "yes", "true"); unset: true when the
// engine has fewer than 2 slots.
bool prefer_speculation();

}  // namespace velkor::model
