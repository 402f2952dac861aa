#pragma once
// Loading a GGUF model through llama.cpp: the model-load and drafter-load
// tasks, the settings they apply, the projector, and the context parameters of
// single-stream generation.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "model/llama_handles.hpp"
#include "model/offload.hpp"
#include "sorvane/engine.hpp"

namespace velkor::model {

// A loaded model with what was decided for it. Members are declared so that
// the projector goes before the model and the backend last.
struct ModelBundle {
    std::shared_ptr<LlamaBackend> backend;
    // The batch engine's drafter model (when a separate one drafts) and
    // configuration: what the speculation set-up chose.
    LlamaModelPtr drafter_model;
    sorvane::DrafterConfig drafter;
    LlamaModelPtr model;
    MtmdPtr projector;
    std::uint32_t n_ctx = 0;
    // The KV cache type of the model's single-stream contexts, decided at load
    // (kv_cache_type_for_model).
    KvCacheType kv_type = KvCacheType::Q8_0;
    // The model's own draft head: 0 = multi-token prediction, 1 = DFlash.
    std::optional<std::uint32_t> inline_head;
};

// A memory-budget commitment for one load, released unless disarmed.
class AdmissionGuard {
public:
    virtual ~AdmissionGuard() = default;
    virtual void disarm() = 0;
    // Adds `bytes`, what reading the model's vocabulary takes, to what the
    // load was admitted with, against the memory free now. Called once the
    // vocabulary's check has given its verdict and before the model is read.
    // Throws ModelError (InsufficientMemory) when the whole does not fit; the
    // load then goes no further, and the guard gives back what it held. A
    // policy that does not count memory ignores it.
    virtual void count_vocabulary(std::uint64_t bytes) { (void)bytes; }
};

struct ModelLoadInput {
    std::filesystem::path path;
    std::string model_id;
    std::optional<std::uint32_t> context_length;
    std::shared_ptr<LlamaBackend> backend;
    std::uint64_t file_size = 0;
    // The load's admission, told what its vocabulary takes; none: not counted.
    AdmissionGuard* admission = nullptr;
};

// Loads the model, decides its context size and loads its projector. Throws
// ModelError.
ModelBundle run_model_load_task(ModelLoadInput input);

// Loads a drafter model file (with the draft-head flag). Throws velkor::Error
// with the library's load error.
LlamaModelPtr run_drafter_load_task(const std::filesystem::path& path, std::uint64_t size,
                                    std::shared_ptr<LlamaBackend> backend);

// VELKOR_KV_CACHE_TYPE: f16/fp16, bf16, q4/q4_0, else Q8_0. Read on every call.
KvCacheType kv_cache_type();
ggml_type ggml_kv_type(KvCacheType t);

// The cache type a loaded model takes: `wanted`, unless a quantised type's
// blocks do not divide the model's K or V head size (llama.cpp then refuses
// every context), which gives F16 and an info line naming the model.
KvCacheType kv_cache_type_for_model(const llama_model* model, KvCacheType wanted, const std::string& model_id);
// The same decision without the line: the reason for F16 goes to `why`.
KvCacheType fitting_kv_cache_type(const llama_model* model, KvCacheType wanted, std::string* why = nullptr);

// VELKOR_USE_MMAP: "1" or "true" exactly; unset: true unless llama.cpp lists
// an integrated GPU.
bool use_mmap();

// The catalog model's projector "{id}.mmproj.gguf" beside the model file or one
// directory up, loaded; nothing when there is none or it fails (with a warning).
MtmdPtr load_projector(const std::string& model_id, const std::filesystem::path& model_path,
                       const llama_model* model);

// With the model's cache type (ModelBundle::kv_type), or the setting's.
llama_context_params single_stream_context_params(std::uint32_t n_ctx,
                                                  const std::optional<std::string>& architecture,
                                                  KvCacheType kv_type);
llama_context_params single_stream_context_params(std::uint32_t n_ctx,
                                                  const std::optional<std::string>& architecture);

// Why ggml's rope would stop on the loaded model: a rope dimension count
// (of any layer that ropes) that is odd. Nothing otherwise.
std::optional<std::string> rope_fault(const llama_model* model);

// The model's "general.architecture" metadata, when it can be read.
std::optional<std::string> model_architecture(const llama_model* model);

// A metadata value of the model as text, when it has the key; as a 32-bit
// count when the text is one.
std::optional<std::string> model_meta_text(const llama_model* model, const std::string& key);
std::optional<std::uint32_t> model_meta_u32(const llama_model* model, const std::string& key);

}  // namespace velkor::model
