#include "model/load.hpp"

#include <algorithm>
#include <charconv>
#include <functional>
#include <future>
#include <limits>
#include <system_error>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "catalog/catalog.hpp"
#include "types/env.hpp"
#include "model/bounded_child.hpp"
#include "model/error.hpp"
#include "model/gguf.hpp"
#include "model/graph_trial.hpp"
#include "model/log.hpp"
#include "model/memory_budget.hpp"
#include "model/template_guard.hpp"
#include "model/vocab_trial.hpp"
#include "sorvane/fault_net.hpp"
#include "types/utf8.hpp"

namespace velkor::model {
namespace {

std::int32_t clamp_layers(std::uint32_t layers) {
    return static_cast<std::int32_t>(
        std::min<std::uint32_t>(layers, static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max())));
}

std::uint32_t to_u32(std::int64_t v) {
    if (v < 0) return 0;
    return v > 0xFFFFFFFFLL ? 0xFFFFFFFFU : static_cast<std::uint32_t>(v);
}

bool wants_draft_head(const std::optional<catalog::CatalogEntry>& entry) {
    return entry && !entry->drafter_id && (entry->mtp_kind == catalog::SpeculativeKind::Mtp ||
                                          entry->mtp_kind == catalog::SpeculativeKind::DFlash);
}

bool regular_file_at(const std::filesystem::path& p) {
    std::error_code ec;
    return std::filesystem::is_regular_file(p, ec);  // follows links
}

// ggml ends the process on tensor data that the mapping would place off its
// alignment, in any file of the model: such a model is read into memory
// instead.
void read_if_unmappable(llama_model_params& mp, const std::vector<std::filesystem::path>& files,
                        const std::string& what) {
    const auto fault = llama_model_mapping_fault(files);
    if (!fault) return;
    mp.load_mode = LLAMA_LOAD_MODE_NONE;
    mp.lazy_mode = LLAMA_LAZY_MODE_OFF;  // lazily read tensors are mapped whatever the load mode
    model_logger(kLogRuntime)->info("{}: loading without memory mapping: {}", what, *fault);
}

// A load-time trial, run on a thread of its own beside the load, which
// needs its verdict only before the model is called loaded: the trials
// begin together with the checks of the header here, and the compute graph
// trial's child computes while llama.cpp loads the model in this process (the
// vocabulary trial's verdict comes first: the load reads the vocabulary).
// Where no thread can be started (a limit on processes), the trial runs at
// the first wait. One that nobody waits for any more is stopped.
template <class Verdict>
class TrialBeside {
public:
    using Trial = std::function<Verdict(const CancelFlag&)>;
    explicit TrialBeside(const Trial& trial) {
        const auto run = [trial, cancel = cancel_] { return trial(cancel); };
        try {
            verdict_ = std::async(std::launch::async, run);
        } catch (const std::system_error&) {
            verdict_ = std::async(std::launch::deferred, run);
        }
    }
    ~TrialBeside() { cancel_->store(true); }  // the verdict's future then waits for the trial's end
    TrialBeside(const TrialBeside&) = delete;
    TrialBeside& operator=(const TrialBeside&) = delete;

    Verdict verdict() { return verdict_.get(); }

private:
    CancelFlag cancel_ = make_cancel_flag();
    std::future<Verdict> verdict_;
};

// A trial's verdict. A trial whose child cannot be started (no process or
// memory to be had: a bound of the machine, not of the file) leaves the file
// unchecked and unremembered; the first such trial of a load says so in one
// warning, and the others of that load say nothing more.
template <class Verdict>
Verdict verdict_of(TrialBeside<Verdict>& trial, const std::string& model_id, bool& unchecked) {
    try {
        return trial.verdict();
    } catch (const bounded::CouldNotStart& e) {
        if (!unchecked) {
            model_logger(kLogRuntime)
                ->warn("{}: the checks of the model file could not be run ({}); loading it without them", model_id,
                       e.what());
        }
        unchecked = true;
        return Verdict{};
    }
}

using GraphTrial = TrialBeside<std::optional<std::string>>;
using VocabularyTrial = TrialBeside<VocabVerdict>;

// How the fault line names a model: its id and its files.
std::string described(const std::string& id, const std::vector<std::filesystem::path>& files) {
    std::vector<std::string> names;
    for (const auto& f : files) names.push_back(f.string());
    return fmt::format("{} ({})", id, fmt::join(names, ", "));
}

}  // namespace

std::optional<std::string> model_meta_text(const llama_model* model, const std::string& key) {
    std::vector<char> buf(256);
    for (int attempt = 0; attempt < 2; ++attempt) {
        const std::int32_t n = llama_model_meta_val_str(model, key.c_str(), buf.data(), buf.size());
        if (n < 0) return std::nullopt;
        if (static_cast<std::size_t>(n) < buf.size()) return std::string(buf.data(), static_cast<std::size_t>(n));
        buf.resize(static_cast<std::size_t>(n) + 1);
    }
    return std::nullopt;
}

std::optional<std::uint32_t> model_meta_u32(const llama_model* model, const std::string& key) {
    const auto text = model_meta_text(model, key);
    if (!text) return std::nullopt;
    std::uint32_t v = 0;
    const char* end = text->data() + text->size();
    const auto [ptr, ec] = std::from_chars(text->data(), end, v);
    if (ec != std::errc() || ptr != end) return std::nullopt;
    return v;
}

// ggml's rope asserts an even dimension count when the model first runs,
// and llama.cpp loads a model whose count is odd: the count of every layer
// that ropes, as llama.cpp reads it (the rope's own key, else the key length,
// else the embedding width over the heads; the sliding-window layers' own
// key, else the same), for a model that ropes at all.
std::optional<std::string> rope_fault(const llama_model* model) {
    if (llama_model_rope_type(model) == LLAMA_ROPE_TYPE_NONE) return std::nullopt;
    const std::int32_t n_head = llama_model_n_head(model);
    if (n_head <= 0) return std::nullopt;  // no attention: nothing ropes
    const std::string arch = model_architecture(model).value_or("");
    const std::string rope_key = arch + ".rope.dimension_count";
    const std::string key_length = arch + ".attention.key_length";
    std::string source = rope_key;
    std::optional<std::uint32_t> count = model_meta_u32(model, rope_key);
    if (!count) {
        count = model_meta_u32(model, key_length);
        source = key_length + ", in place of " + rope_key;
    }
    if (!count) {
        count = to_u32(llama_model_n_embd(model)) / static_cast<std::uint32_t>(n_head);
        source = fmt::format("{}.embedding_length over {} heads, in place of {}", arch, n_head, rope_key);
    }
    const auto odd = [](std::uint32_t n, const std::string& from) {
        return fmt::format("the rope dimension count is {} ({}); llama.cpp's rope takes an even number", n, from);
    };
    if (*count % 2 != 0) return odd(*count, source);
    if (llama_model_n_swa(model) > 0) {
        const std::string swa_key = arch + ".rope.dimension_count_swa";
        if (const auto swa = model_meta_u32(model, swa_key); swa && *swa % 2 != 0) return odd(*swa, swa_key);
    }
    return std::nullopt;
}

KvCacheType kv_cache_type() {
    const auto text = types::env_text("VELKOR_KV_CACHE_TYPE");
    if (!text) return KvCacheType::Q8_0;
    const std::string v = types::ascii_lower(types::trim(*text));
    if (v == "f16" || v == "fp16") return KvCacheType::F16;
    if (v == "bf16") return KvCacheType::BF16;
    if (v == "q4" || v == "q4_0") return KvCacheType::Q4_0;
    return KvCacheType::Q8_0;
}

ggml_type ggml_kv_type(KvCacheType t) {
    switch (t) {
        case KvCacheType::F16: return GGML_TYPE_F16;
        case KvCacheType::BF16: return GGML_TYPE_BF16;
        case KvCacheType::Q4_0: return GGML_TYPE_Q4_0;
        case KvCacheType::Q8_0: return GGML_TYPE_Q8_0;
    }
    return GGML_TYPE_Q8_0;
}

bool use_mmap() {
    if (const auto text = types::env_text("VELKOR_USE_MMAP")) return *text == "1" || *text == "true";
    for (std::size_t i = 0; i < ggml_backend_dev_count(); ++i) {
        if (ggml_backend_dev_type(ggml_backend_dev_get(i)) == GGML_BACKEND_DEVICE_TYPE_IGPU) return false;
    }
    return true;
}

KvCacheType kv_cache_type_for_model(const llama_model* model, KvCacheType wanted, const std::string& model_id) {
    std::string why;
    const KvCacheType fit = fitting_kv_cache_type(model, wanted, &why);
    if (fit != wanted) model_logger(kLogRuntime)->info("{}: KV cache in f16: {}", model_id, why);
    return fit;
}

KvCacheType fitting_kv_cache_type(const llama_model* model, KvCacheType wanted, std::string* why) {
    const ggml_type type = ggml_kv_type(wanted);
    const std::int64_t block = ggml_blck_size(type);
    if (!ggml_is_quantized(type) || block <= 1) return wanted;
    // The head sizes as llama.cpp reads them: the attention key and value
    // lengths, n_embd / n_head without them, and the sliding-window layers'
    // own lengths, which default to those.
    const std::int32_t n_head = llama_model_n_head(model);
    const std::uint32_t per_head =
        n_head > 0 ? to_u32(llama_model_n_embd(model)) / static_cast<std::uint32_t>(n_head) : 0;
    const std::string prefix = model_architecture(model).value_or("") + ".attention.";
    const auto length = [&](const char* key, std::uint32_t fallback) {
        return model_meta_u32(model, prefix + key).value_or(fallback);
    };
    const std::uint32_t k = length("key_length", per_head);
    const std::uint32_t v = length("value_length", per_head);
    const struct {
        const char* what;
        std::uint32_t size;
    } heads[] = {{"K", k},
                 {"V", v},
                 {"sliding-window K", length("key_length_swa", k)},
                 {"sliding-window V", length("value_length_swa", v)}};
    for (const auto& head : heads) {
        if (head.size % static_cast<std::uint64_t>(block) == 0) continue;
        if (why != nullptr) {
            *why = fmt::format("{} blocks of {} do not divide the {} head size {}", ggml_type_name(type), block,
                               head.what, head.size);
        }
        return KvCacheType::F16;
    }
    return wanted;
}

std::optional<std::string> model_architecture(const llama_model* model) {
    return model_meta_text(model, "general.architecture");
}

MtmdPtr load_projector(const std::string& model_id, const std::filesystem::path& model_path,
                       const llama_model* model) {
    const auto entry = catalog::find_catalog_entry(model_id);
    if (!entry || !entry->mmproj) return nullptr;
    const std::string name = model_id + ".mmproj.gguf";
    const std::filesystem::path dir = model_path.parent_path();
    std::optional<std::filesystem::path> found;
    for (const auto& candidate : {dir / name, dir.parent_path() / name}) {
        if (regular_file_at(candidate)) {
            found = candidate;
            break;
        }
    }
    if (!found) return nullptr;
    const std::string path_text = found->string();
    if (!types::is_valid_utf8(path_text)) return nullptr;

    mtmd_context_params params = mtmd_context_params_default();
    params.use_gpu = true;
    params.print_timings = false;
    const unsigned cpus = std::thread::hardware_concurrency();
    params.n_threads = cpus == 0 ? 4 : static_cast<int>(cpus);
    const char* marker = mtmd_default_marker();
    params.media_marker =
        marker != nullptr && types::is_valid_utf8(marker) ? marker : "<__media__>";
    params.image_min_tokens = -1;
    params.image_max_tokens = -1;

    clear_llama_error();
    MtmdPtr projector(mtmd_init_from_file(path_text.c_str(), model, params));
    if (!projector) {
        model_logger(kLogRuntime)
            ->warn("Model {} declares a projector at {} but loading it failed ({}) \xE2\x80\x94 serving text-only",
                   model_id, path_text, take_llama_error("the projector could not be initialised"));
        return nullptr;
    }
    model_logger(kLogRuntime)
        ->info("Model {} projector loaded from {}: vision={}, audio={}", model_id, path_text,
               mtmd_support_vision(projector.get()), mtmd_support_audio(projector.get()));
    return projector;
}

llama_context_params single_stream_context_params(std::uint32_t n_ctx,
                                                  const std::optional<std::string>& architecture,
                                                  KvCacheType kv) {
    llama_context_params p = llama_context_default_params();
    p.n_ctx = n_ctx;
    p.type_k = ggml_kv_type(kv);
    p.type_v = ggml_kv_type(kv);
    // A quantised V cache needs flash attention.
    p.flash_attn_type = kv == KvCacheType::F16 || kv == KvCacheType::BF16
                            ? LLAMA_FLASH_ATTN_TYPE_AUTO
                            : LLAMA_FLASH_ATTN_TYPE_ENABLED;
    if (architecture && (*architecture == "qwen4exp" || *architecture == "qwen4_exp")) {
        p.n_batch = 2048;
        p.n_ubatch = 2048;
    }
    return p;
}

llama_context_params single_stream_context_params(std::uint32_t n_ctx,
                                                  const std::optional<std::string>& architecture) {
    return single_stream_context_params(n_ctx, architecture, kv_cache_type());
}

ModelBundle run_model_load_task(ModelLoadInput input) {
    // A failed check of llama.cpp, now or in a later call, names the file.
    const auto files = llama_model_files(input.path);
    sorvane::describe_model(input.model_id, described(input.model_id, files));
    const sorvane::ModelNote note(input.model_id);
    const auto entry = catalog::find_catalog_entry(input.model_id);
    const std::uint32_t layers = plan_gpu_layers(input.path, input.file_size);

    llama_model_params mp = llama_model_default_params();
    mp.n_gpu_layers = clamp_layers(layers);
    mp.load_mode = use_mmap() ? LLAMA_LOAD_MODE_MMAP : LLAMA_LOAD_MODE_NONE;
    read_if_unmappable(mp, files, input.model_id);
    if (wants_draft_head(entry)) mp.load_mtp = true;

    const auto failed = [&](const std::string& why) {
        return ModelError::other("Failed to load GGUF model '" + input.model_id + "': " + why);
    };
    // llama.cpp ends the process on some header values: those never reach
    // it. The trials, in children, begin beside that check.
    GraphTrial graphs([&](const CancelFlag& cancel) {
        return graph_fault({files, input.model_id, GraphRole::Model, mp.load_mtp, cancel});
    });
    VocabularyTrial vocabulary([&](const CancelFlag& cancel) { return vocabulary_verdict(input.path, cancel); });
    bool unchecked = false;
    if (auto fault = llama_model_fault(files)) throw failed(*fault);
    const VocabVerdict words = verdict_of(vocabulary, input.model_id, unchecked);
    if (words.fault) {
        ModelError refused = failed(*words.fault);
        if (words.hint) refused.set_hint(words.hint->text());
        throw refused;
    }
    // What reading the vocabulary takes joins the load's admission before
    // this process reads it.
    if (input.admission) input.admission->count_vocabulary(words.memory);
    clear_llama_error();
    LlamaModelPtr model(llama_model_load_from_file(input.path.c_str(), mp));
    if (!model) throw failed(take_llama_load_error("llama.cpp could not load the file"));
    if (auto fault = verdict_of(graphs, input.model_id, unchecked)) throw failed(*fault);
    if (auto fault = rope_fault(model.get())) throw failed(*fault);
    sorvane::name_model_handle(model.get(), input.model_id);

    const std::uint32_t trained = to_u32(llama_model_n_ctx_train(model.get()));
    const std::uint32_t n_layer = to_u32(llama_model_n_layer(model.get()));
    const std::uint32_t n_embd = to_u32(llama_model_n_embd(model.get()));
    const KvCacheType kv_type = kv_cache_type_for_model(model.get(), kv_cache_type(), input.model_id);
    const std::uint32_t n_ctx =
        decide_context_size(input.model_id, input.context_length, trained, n_layer, n_embd, kv_type);
    model_logger(kLogRuntime)
        ->info("Model {} loaded: {} params, {} layers, trained_context={}, effective_context={}",
               input.model_id, llama_model_n_params(model.get()), n_layer, trained, n_ctx);

    ModelBundle bundle;
    bundle.backend = std::move(input.backend);
    // Now, before the context and the projector take their memory.
    start_chat_template_worker(model.get(), input.model_id);
    bundle.projector = load_projector(input.model_id, input.path, model.get());
    bundle.model = std::move(model);
    bundle.n_ctx = n_ctx;
    bundle.kv_type = kv_type;
    if (entry && !entry->drafter_id) {
        if (entry->mtp_kind == catalog::SpeculativeKind::Mtp) bundle.inline_head = 0;
        if (entry->mtp_kind == catalog::SpeculativeKind::DFlash) bundle.inline_head = 1;
    }
    return bundle;
}

LlamaModelPtr run_drafter_load_task(const std::filesystem::path& path, std::uint64_t size,
                                    std::shared_ptr<LlamaBackend> backend) {
    // Named by its file's stem, as the catalog's drafter ids name their files.
    const std::string id = path.stem().string();
    const auto files = llama_model_files(path);
    sorvane::describe_model(id, described(id, files));
    const sorvane::ModelNote note(id);
    llama_model_params mp = llama_model_default_params();
    mp.n_gpu_layers = clamp_layers(plan_gpu_layers(path, size));
    read_if_unmappable(mp, files, path.string());
    mp.load_mtp = true;
    GraphTrial graphs([&](const CancelFlag& cancel) {
        return graph_fault({files, id, GraphRole::Drafter, mp.load_mtp, cancel});
    });
    VocabularyTrial vocabulary([&](const CancelFlag& cancel) { return vocabulary_verdict(path, cancel); });
    bool unchecked = false;
    if (auto fault = llama_model_fault(files)) throw velkor::Error(*fault);
    const VocabVerdict words = verdict_of(vocabulary, id, unchecked);
    if (words.fault) {
        velkor::Error refused(*words.fault);
        if (words.hint) refused.set_hint(words.hint->text(id));
        throw refused;
    }
    admit_drafter_vocabulary(id, words.memory);
    clear_llama_error();
    LlamaModelPtr model(llama_model_load_from_file(path.c_str(), mp));
    backend.reset();
    if (!model) throw velkor::Error(take_llama_load_error("llama.cpp could not load the drafter"));
    if (auto fault = verdict_of(graphs, id, unchecked)) throw velkor::Error(*fault);
    if (auto fault = rope_fault(model.get())) throw velkor::Error(*fault);
    sorvane::name_model_handle(model.get(), id);
    return model;
}

}  // namespace velkor::model
