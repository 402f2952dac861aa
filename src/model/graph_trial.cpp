#include "model/graph_trial.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string_view>
#include <thread>

#include <build-info.h>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gguf.h>
#include <llama.h>

#include "model/bounded_child.hpp"
#include "model/gguf.hpp"
#include "model/llama_handles.hpp"
#include "model/load.hpp"
#include "model/log.hpp"
#include "model/memory_budget.hpp"
#include "model/trial_list.hpp"
#include "sorvane/drafter.hpp"
#include "types/digest.hpp"
#include "types/encoding.hpp"

namespace velkor::model {
namespace {

// The bounds of a trial that builds the graphs alone. Loading the
// descriptions of a model's tensors and building its graphs takes some
// milliseconds of CPU time and a few MB a layer, for any size of model: no
// weight is read or allocated. The child's CPU time is its work's
// (bounded_child.hpp), so a child past its CPU limit was in a loop that never
// ends, and the model is refused; the clock and the stall limit end a child
// that stopped getting CPU time or making progress, and then the model loads
// without the check. Measured here (an AMD EPYC), building alone: 0.2 s for
// a model of 28 layers and qwen2's vocabulary, 0.4 s for one of 512 layers
// (llama.cpp's most), and in the sanitizer build, whose program the child is
// a fresh image of, 0.55 s and 2.4 s. The CPU limit, 20 s and 0.1 s a layer
// (71 s for 512), is thirty times the most of these.
//
// Its address space grows with the model's tensors, not their sizes:
// llama.cpp reserves about 0.33 MiB for each (3 MiB a layer of llama's
// nine, the same at a width of 512, 1024 or 2048), and touches little of it:
// a model of 512 layers takes 1.5 GiB of address space and 73 MiB of memory.
// The memory limit, 1 GiB and 1 MiB a tensor, is three times that; where the
// count cannot be read, it is the one of llama.cpp's most layers at sixteen
// tensors a layer.
constexpr std::uint32_t kLlamaMaxLayers = 512;
rlim_t build_seconds(std::uint32_t layers) { return 20 + std::min(layers, kLlamaMaxLayers) / 10; }
rlim_t build_memory(std::optional<std::uint64_t> tensors) {
    constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
    const std::uint64_t count = std::min<std::uint64_t>(tensors.value_or(16 * kLlamaMaxLayers), std::uint64_t{1} << 20);
    return static_cast<rlim_t>((1024 + count) * kMiB);
}
bounded::Limits build_limits(std::uint32_t layers, std::optional<std::uint64_t> tensors) {
    return bounded::on_shared_machine(
        {build_seconds(layers), std::chrono::seconds{120}, build_memory(tensors), std::chrono::seconds{10}});
}
const bounded::Names kNames{"the compute graph trial", "the compute graph trial", "llama.cpp"};

// A trial that also computes maps the weights read-only, which shares them
// with the page cache, and allocates the contexts' caches and buffers: tens
// of MB for a small vocabulary, some hundreds for the largest (the logits of
// a full batch). Its private memory is bounded, not the mapping.
constexpr rlim_t kComputeMemory = rlim_t{2} << 30;

// Each of its steps reads every weight once, from a file that may not be in
// the page cache yet: its CPU time and its clock grow with the files' size,
// and it stands still while the disk reads (it runs in a fresh image of the
// program, so it holds no lock of this process: no stall limit).
//
// Past its CPU limit a trial refuses the file, so the limit is set far above
// what a sound file of the size takes. Measured here (an AMD EPYC with AVX2,
// the whole trial of a model, its start and load included): 0.03 s for the
// tiny test models of a few MB; for models of qwen3-0.6b's shape, 0.6 s a GB
// in f32 (3 GB), 1.2 s a GB in Q8_0 (0.8 GB), and in the types of the fewest
// bits a weight, whose kernels do the most work a byte (0.15 to 0.25 GB),
// 2.5 s a GB in Q2_K, 5 s in TQ1_0 and IQ2_XXS, 7 to 8 s in IQ1_M and IQ1_S.
// The sanitizer build runs the trial in the sanitized program (the child is
// a fresh image of it), whose allocator llama.cpp's load goes through;
// ggml's kernels are built without the sanitizers. There the tiny models
// take 0.2 s (most of it the program's start), the 0.8 GB Q8_0 model and the
// IQ1_S one 1.7 s. The limit is the building's and 128 s a GiB: a hundred
// times the tiny models' figure, and some 15 times the figure of the
// costliest type a byte, for a slower processor, a machine whose caches
// other work shares, and the memory's faults on a cold page cache.
bounded::Limits compute_limits(std::uint64_t bytes, std::uint32_t layers) {
    constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
    return bounded::on_shared_machine({build_seconds(layers) + static_cast<rlim_t>(bytes / (8 * kMiB)),
                                       std::chrono::seconds{static_cast<std::int64_t>(120 + bytes / (32 * kMiB))},
                                       kComputeMemory, std::chrono::seconds{0}, true});
}

// The contexts of the trial: a small window (llama.cpp builds the graphs for
// a batch of its size), and a few sequences for the batch engine's.
constexpr std::uint32_t kTrialContext = 256;
constexpr std::uint32_t kTrialSequences = 4;

// The child's verdict, the first byte of its result.
enum Verdict : std::uint8_t {
    kPassed = 'P',
    kNotLoaded = 'N',   // llama.cpp refused the file with an error of its own
    kNotBuilt = 'C',    // llama.cpp refused a context with an error of its own; followed by which
    kNotRun = 'D',      // a step returned an error of llama.cpp's own; followed by which, and the error
    kRefused = 'F',     // followed by the reason
};

// What the child says as it goes, the first byte of a kSetUp record: the
// likely causes of a failed check, then for each context that it makes it,
// and that it runs its steps (what it said last is what a failed check
// stopped).
enum Note : std::uint8_t {
    kCauses = 'C',
    kBuilding = 'B',
    kComputing = 'R',
};

// ---------------------------------------------------------------- the child

// A likely cause of a failed check among the model's values: `check` is a
// word the check's text holds (empty: any check).
struct Cause {
    std::string check;
    std::string text;
};

// The values of an integer array of the file's metadata, when it has one.
std::optional<std::vector<std::int64_t>> meta_array(const std::filesystem::path& path, const std::string& key) {
    gguf_init_params params{true, nullptr};
    const std::unique_ptr<gguf_context, decltype(&gguf_free)> gguf(gguf_init_from_file(path.c_str(), params),
                                                                    &gguf_free);
    if (!gguf) return std::nullopt;
    const std::int64_t id = gguf_find_key(gguf.get(), key.c_str());
    if (id < 0 || gguf_get_kv_type(gguf.get(), id) != GGUF_TYPE_ARRAY) return std::nullopt;
    const gguf_type type = gguf_get_arr_type(gguf.get(), id);
    const std::size_t n = gguf_get_arr_n(gguf.get(), id);
    if (n > 64 || (type != GGUF_TYPE_INT32 && type != GGUF_TYPE_UINT32)) return std::nullopt;
    const void* data = gguf_get_arr_data(gguf.get(), id);
    std::vector<std::int64_t> out;
    for (std::size_t i = 0; i < n; ++i) {
        out.push_back(type == GGUF_TYPE_INT32 ? std::int64_t{static_cast<const std::int32_t*>(data)[i]}
                                              : std::int64_t{static_cast<const std::uint32_t*>(data)[i]});
    }
    return out;
}

std::vector<Cause> likely_causes(const llama_model* model, const std::filesystem::path& path) {
    std::vector<Cause> out;
    const std::string arch = model_architecture(model).value_or("");
    const std::int32_t n_head = llama_model_n_head(model);
    const std::int32_t n_head_kv = llama_model_n_head_kv(model);
    const std::string heads = arch + ".attention.head_count";
    if (n_head > 0 && n_head_kv > 0 && n_head % n_head_kv != 0) {
        out.push_back({"", fmt::format("{} is {}, which is no multiple of {}_kv {}: llama.cpp's attention gives "
                                       "each KV head a whole group of query heads",
                                       heads, n_head, heads, n_head_kv)});
    }
    const std::string rope_key = arch + ".rope.dimension_count";
    const std::string key_length = arch + ".attention.key_length";
    const auto rope = model_meta_u32(model, rope_key);
    std::optional<std::uint32_t> head = model_meta_u32(model, key_length);
    std::string head_from = key_length;
    if (!head && n_head > 0) {
        head = static_cast<std::uint32_t>(llama_model_n_embd(model) / n_head);
        head_from = fmt::format("{}.embedding_length over {} heads", arch, n_head);
    }
    if (rope && head && *rope != *head) {
        out.push_back({"n_rot", fmt::format("{} is {} where the head size ({}) is {}: llama.cpp ropes the whole head "
                                            "of this architecture",
                                            rope_key, *rope, head_from, *head)});
    }
    // The rope kernel turns at most the whole head.
    if (rope && head && *rope > *head) {
        out.push_back({"n_dims", fmt::format("{} is {} where the head size ({}) is {}: llama.cpp's rope turns at "
                                             "most the whole head",
                                             rope_key, *rope, head_from, *head)});
    }
    // A rope of several sections (positions in time, height and width) takes
    // sections that add up to at most the head, one of the first three of
    // them above 0.
    const auto rope_type = llama_model_rope_type(model);
    if (head && (rope_type == LLAMA_ROPE_TYPE_MROPE || rope_type == LLAMA_ROPE_TYPE_IMROPE ||
                 rope_type == LLAMA_ROPE_TYPE_VISION)) {
        const std::string sections_key = arch + ".rope.dimension_sections";
        if (const auto sections = meta_array(path, sections_key); sections && !sections->empty()) {
            std::int64_t sum = 0;
            bool one_above_zero = false;
            for (std::size_t i = 0; i < sections->size(); ++i) {
                sum += (*sections)[i];
                if (i < 3 && (*sections)[i] > 0) one_above_zero = true;
            }
            if (!one_above_zero || sum > std::int64_t{*head}) {
                out.push_back({"sect", fmt::format("{} is [{}], which adds up to {} where the head size ({}) is {}: "
                                                   "llama.cpp's rope takes sections that add up to at most the "
                                                   "head, one of the first three above 0",
                                                   sections_key, fmt::join(*sections, ", "), sum, head_from, *head)});
            }
        }
    }
    return out;
}

void encode_causes(bounded::Encoder& e, const std::vector<Cause>& causes) {
    e.u64(causes.size());
    for (const Cause& c : causes) {
        e.text(c.check);
        e.text(c.text);
    }
}

std::vector<Cause> decode_causes(bounded::Decoder& d) {
    std::vector<Cause> out;
    const std::size_t n = d.count();
    for (std::size_t i = 0; i < n; ++i) {
        Cause c;
        c.check = d.text();
        c.text = d.text();
        out.push_back(std::move(c));
    }
    return out;
}

struct Trial {
    std::string what;  // how a refused context is named
    llama_context_params params;
    std::uint32_t sequences = 1;
};

// The threads of the steps: as many as a context has by default, but no
// more than the processors the machine leaves idle now (by its load over the
// last minute), and at least one. ggml's threads wait for each other at
// every operation of a step: one that a busy machine does not run holds up
// the others, which lose far more than they gain.
std::int32_t trial_threads() {
    constexpr std::int32_t kDefault = 4;
    double load = 0;
    if (FILE* f = std::fopen("/proc/loadavg", "re")) {
        if (std::fscanf(f, "%lf", &load) != 1) load = 0;
        std::fclose(f);
    }
    const auto cpus = static_cast<double>(std::thread::hardware_concurrency());
    const double idle = cpus - load;
    if (!(idle >= 2)) return 1;
    return std::min(kDefault, static_cast<std::int32_t>(idle));
}

// The contexts the program makes of a model: the single stream's (with the
// model's cache type), the batch engine's (several sequences in one cache),
// and the draft head's beside the first; of a drafter, its contexts on one
// sequence and on several.
std::vector<Trial> trials_of(const llama_model* model, GraphRole role) {
    std::vector<Trial> out;
    const auto engine = [](std::uint32_t sequences) {
        llama_context_params p = llama_context_default_params();
        p.n_ctx = kTrialContext;
        p.n_batch = kTrialContext;
        p.n_ubatch = kTrialContext;
        p.n_seq_max = sequences;
        p.n_outputs_max = std::max(kTrialContext, sequences);
        p.kv_unified = true;
        return p;
    };
    if (role == GraphRole::Model) {
        const KvCacheType kv = fitting_kv_cache_type(model, kv_cache_type());
        out.push_back({"the single-stream context",
                       single_stream_context_params(kTrialContext, model_architecture(model), kv), 1});
        out.push_back({"the batch engine's context", engine(kTrialSequences), kTrialSequences});
    } else {
        out.push_back({"the drafter's context", engine(1), 1});
        out.push_back({"the drafter's context of several sequences", engine(kTrialSequences), kTrialSequences});
    }
    const std::int32_t threads = trial_threads();
    for (Trial& t : out) {
        t.params.n_threads = threads;
        t.params.n_threads_batch = threads;
        t.params.no_perf = true;
    }
    return out;
}

// The tokens the steps decode: the vocabulary's first ids after the one the
// model may treat as padding.
llama_token token_at(const llama_model* model, std::int32_t i) {
    const std::int32_t n = llama_vocab_n_tokens(llama_model_get_vocab(model));
    return n <= 1 ? 0 : 1 + i % (n - 1);
}

// The steps of a context, as a turn runs them: one token on the first
// sequence, then a batch of several, which takes the matrix paths of the
// kernels where one token takes their vector paths: the next three tokens of
// a single sequence, or of several sequences the next token of the first
// and the first token of each other one (a step of the batch engine's).
// Gives llama.cpp's error of a step that failed, if one did.
std::optional<std::string> run_steps(llama_context* ctx, const llama_model* model, std::uint32_t sequences) {
    const auto n_seq = static_cast<std::int32_t>(sequences);
    LlamaBatch batch(std::max(n_seq, 3), n_seq);
    batch.add(token_at(model, 0), 0, 0, true);
    if (const std::int32_t rc = llama_decode(ctx, batch.get()); rc != 0) {
        return fmt::format("a decode of one token failed ({})", rc);
    }
    batch.clear();
    if (n_seq == 1) {
        for (std::int32_t i = 1; i <= 3; ++i) batch.add(token_at(model, i), i, 0, i == 3);
    } else {
        batch.add(token_at(model, 1), 1, 0, true);
        for (std::int32_t seq = 1; seq < n_seq; ++seq) batch.add(token_at(model, 1 + seq), 0, seq, true);
    }
    if (const std::int32_t rc = llama_decode(ctx, batch.get()); rc != 0) {
        return fmt::format("a decode of {} tokens failed ({})", batch.size(), rc);
    }
    return std::nullopt;
}

// The draft head's steps, as the single stream runs them beside the target
// context `target` (emptied first): the target decodes a prompt that the
// head follows, the head drafts two tokens after it, one at a time, and
// follows the target's check of them.
std::optional<std::string> run_head_steps(llama_context* target, llama_context* head, const llama_model* model) {
    constexpr std::int32_t kDrafts = 2;
    llama_memory_clear(llama_get_memory(target), true);
    const std::unique_ptr<sorvane::SpecDrafter> spec =
        sorvane::SpecDrafter::create(target, head, kDrafts, 0, 0.0F, 0, 1);
    if (!spec) return std::string("the drafting handle could not be made");
    std::vector<llama_token> tokens;
    for (std::int32_t i = 0; i < 4; ++i) tokens.push_back(token_at(model, i));
    const auto n_past = static_cast<llama_pos>(tokens.size() - 1);
    LlamaBatch batch(kDrafts + 1 + n_past, 1);
    for (llama_pos i = 0; i < n_past; ++i) batch.add(tokens[static_cast<std::size_t>(i)], i, 0, false);
    if (const std::int32_t rc = llama_decode(target, batch.get()); rc != 0) {
        return fmt::format("the target's decode of the prompt failed ({})", rc);
    }
    if (spec->observe(batch.get()) != 0) return std::string("following the prompt failed");
    const std::vector<llama_token> prompt(tokens.begin(), tokens.end() - 1);
    if (spec->set_prompt(0, prompt) != 0) return std::string("setting the prompt failed");
    std::vector<llama_token> drafts(kDrafts);
    std::size_t got = 0;
    if (spec->begin(0, kDrafts, n_past, tokens.back(), tokens) != 0 || spec->draft() != 0 ||
        spec->get_draft(0, drafts, got) != 0) {
        return std::string("drafting failed");
    }
    batch.clear();
    batch.add(tokens.back(), n_past, 0, true);
    for (std::size_t i = 0; i < got; ++i) batch.add(drafts[i], n_past + 1 + static_cast<llama_pos>(i), 0, true);
    if (const std::int32_t rc = llama_decode(target, batch.get()); rc != 0) {
        return fmt::format("the target's check of the drafts failed ({})", rc);
    }
    llama_memory_seq_rm(llama_get_memory(head), 0, n_past, -1);
    if (spec->observe(batch.get()) != 0) return std::string("following the check failed");
    return std::nullopt;
}

void send_note(Note note, const std::string& text) {
    bounded::Encoder e;
    e.byte(note);
    e.text(text);
    bounded::send_record(bounded::kSetUp, e.take());
}

// In the child: loads the model on the CPU (with its weights mapped from the
// file when it computes, else the descriptions of its tensors alone),
// reports that it did with the likely causes of a failed check, then creates
// each context, which builds its graphs, and runs its steps. The child ends
// right after: nothing is freed that is not in the way.
std::string run_trial(const std::filesystem::path& path, GraphRole role, bool load_mtp, bool compute) {
    // Nothing the child prints reaches the terminal (a copy of this process's
    // unwritten output included); llama.cpp's lines and a failed check's
    // message go to the parent as records (bounded_child.cpp).
    bounded::silence_output();
    bounded::Encoder result;
    llama_model_params params = llama_model_default_params();
    static ggml_backend_dev_t no_devices[] = {nullptr};
    params.devices = no_devices;  // the CPU alone: no device of the parent is touched
    params.n_gpu_layers = 0;
    params.lazy_mode = LLAMA_LAZY_MODE_OFF;
    params.load_mtp = load_mtp;
    if (compute) {
        // The weights stay in the mapping: none is repacked into memory of the child's own.
        params.load_mode = LLAMA_LOAD_MODE_MMAP;
        params.use_extra_bufts = false;
    } else {
        params.load_mode = LLAMA_LOAD_MODE_NONE;
        params.no_alloc = true;
    }
    // The graphs and the steps need the vocabulary's size alone: its tokens
    // are not read (with the largest vocabularies that is most of a load),
    // unless a draft head is to draft, which reads them: a model found to
    // have one is loaded again with them.
    std::vector<llama_model_kv_override> overrides;
    if (const auto vocab = gguf_vocabulary_size(path); vocab && vocab->tokens <= INT32_MAX) {
        const auto set_key = [](llama_model_kv_override& o, const std::string& key) {
            const std::size_t n = std::min(key.size(), sizeof o.key - 1);
            std::copy_n(key.data(), n, o.key);
            o.key[n] = '\0';
        };
        llama_model_kv_override none{};
        none.tag = LLAMA_KV_OVERRIDE_TYPE_STR;
        set_key(none, "tokenizer.ggml.model");
        std::copy_n("none", 5, none.val_str);
        llama_model_kv_override size{};
        size.tag = LLAMA_KV_OVERRIDE_TYPE_INT;
        set_key(size, vocab->architecture + ".vocab_size");
        size.val_i64 = static_cast<std::int64_t>(vocab->tokens);
        if (vocab->architecture.size() + 11 < sizeof size.key) overrides = {none, size, llama_model_kv_override{}};
    }
    if (!overrides.empty()) params.kv_overrides = overrides.data();
    llama_model* model = llama_model_load_from_file(path.c_str(), params);
    const bool head = model != nullptr && role == GraphRole::Model && load_mtp && llama_model_n_layer_nextn(model) > 0;
    if (head && compute && params.kv_overrides != nullptr) {
        llama_model_free(model);
        params.kv_overrides = nullptr;
        model = llama_model_load_from_file(path.c_str(), params);
    }
    if (model == nullptr) {
        result.byte(kNotLoaded);
        return result.take();
    }
    // An odd rope count stops the rope kernel; it has a reason of its own.
    if (auto fault = rope_fault(model)) {
        result.byte(kRefused);
        result.text(*fault);
        return result.take();
    }
    bounded::Encoder set_up;
    set_up.byte(kCauses);
    encode_causes(set_up, likely_causes(model, path));
    bounded::send_record(bounded::kSetUp, set_up.take());
    std::vector<Trial> trials = trials_of(model, role);
    if (head) {
        Trial head{"the draft head's context", trials.front().params, 1};
        head.params.ctx_type = LLAMA_CONTEXT_TYPE_MTP;
        trials.push_back(head);
    }
    const auto not_run = [&](const Trial& t, const std::string& why) {
        result.byte(kNotRun);
        result.text(t.what);
        result.text(why);
        return result.take();
    };
    LlamaContextPtr first;
    for (std::size_t i = 0; i < trials.size(); ++i) {
        Trial& t = trials[i];
        const bool is_head = t.params.ctx_type == LLAMA_CONTEXT_TYPE_MTP;
        if (is_head) t.params.ctx_other = first.get();
        send_note(kBuilding, t.what);
        LlamaContextPtr ctx(llama_init_from_model(model, t.params));
        if (!ctx) {
            result.byte(kNotBuilt);
            result.text(t.what);
            return result.take();
        }
        if (compute) {
            send_note(kComputing, t.what);
            if (auto failed = is_head ? run_head_steps(first.get(), ctx.get(), model)
                                      : run_steps(ctx.get(), model, t.sequences)) {
                return not_run(t, *failed);
            }
        }
        // The first context stays for the draft head's, which follows it;
        // the others go, and their memory with them.
        if (i == 0) first = std::move(ctx);
    }
    result.byte(kPassed);
    return result.take();
}

// The trial's child runs this, in a fresh image of the program, so that it
// holds no lock another thread of the loading process held (ggml's, taken
// by every context a model computing beside it makes): the argument is the
// role, whether the draft layers load, whether it computes, and the path of
// the model's first file.
std::string trial_entry(std::string_view argument) {
    const auto backend = llama_backend();
    bounded::Decoder d(argument);
    const GraphRole role = d.byte() == 0 ? GraphRole::Model : GraphRole::Drafter;
    const bool load_mtp = d.byte() != 0;
    const bool compute = d.byte() != 0;
    const std::string path = d.text();
    return run_trial(std::filesystem::path(path), role, load_mtp, compute);
}

const bounded::Entry kTrialEntry{"graph-trial", &trial_entry};

// ---------------------------------------------------------------- the reasons

// How a reason begins: with what llama.cpp was doing when it stopped.
constexpr std::string_view kCannotBuild = "llama.cpp cannot build the model's compute graph: ";
constexpr std::string_view kCannotRun = "llama.cpp cannot run the model: ";

// ggml's message of a failed check: "{file}:{line}: GGML_ASSERT(x) failed",
// or "{file}:{line}: {text}" of an abort.
std::string check_of(std::string message) {
    while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
    const auto assert_at = message.find("GGML_ASSERT(");
    if (assert_at != std::string::npos) {
        std::string expr = message.substr(assert_at + 12);
        if (expr.ends_with(") failed")) expr.resize(expr.size() - 8);
        return "its check " + expr + " fails";
    }
    // "{file}:{line}: " before an abort's own text.
    const auto colon = message.find(": ");
    if (colon != std::string::npos && message.find(':') < colon) message = message.substr(colon + 2);
    return message.empty() ? "it stopped on a failed check" : "it stopped on a failed check (" + message + ")";
}

std::string failed_check(std::string_view head, const std::string& message, const std::vector<Cause>& causes) {
    for (const Cause& c : causes) {
        if (c.check.empty() || message.find(c.check) != std::string::npos) return std::string(head) + c.text;
    }
    return std::string(head) + check_of(message);
}

// The last error line llama.cpp sent: a failed check's message.
std::string last_error_line(const bounded::ChildRun& run) {
    std::string last;
    for (const bounded::Record& r : run.records) {
        if (r.tag == bounded::kLlamaLine && r.payload.size() > 1 &&
            static_cast<ggml_log_level>(r.payload[0]) == GGML_LOG_LEVEL_ERROR) {
            last = r.payload.substr(1);
        }
    }
    return last;
}

struct Outcome {
    std::optional<std::string> fault;
    bool remember = false;           // a verdict of the file's own making
    std::optional<std::string> unfinished;  // why the trial could not finish
};

Outcome judge(const bounded::ChildRun& run, const bounded::Limits& limits) {
    std::vector<Cause> causes;
    bool computing = false;  // the child was running a context's steps
    for (const bounded::Record& r : run.records) {
        if (r.tag == bounded::kSetUp) {
            try {
                bounded::Decoder d(r.payload);
                const std::uint8_t note = d.byte();
                if (note == kCauses) causes = decode_causes(d);
                if (note == kBuilding || note == kComputing) computing = note == kComputing;
            } catch (const bounded::Failure&) {
            }
        }
        if (r.tag != bounded::kResult || run.stopped) continue;
        try {
            bounded::Decoder d(r.payload);
            const std::uint8_t verdict = d.byte();
            // Anything but a pass, after an allocation failed, may be the
            // memory limit's doing.
            if (verdict != kPassed && run.bound == bounded::Bound::Memory) break;
            switch (verdict) {
                case kPassed: return {std::nullopt, true, std::nullopt};
                case kRefused: return {d.text(), true, std::nullopt};
                case kNotLoaded: return {};
                case kNotBuilt:
                    model_logger(kLogRuntime)->debug("compute graph trial: llama.cpp refused {}", d.text());
                    return {};
                case kNotRun: {
                    const std::string what = d.text();
                    model_logger(kLogRuntime)->debug("compute graph trial: on {}, {}", what, d.text());
                    return {};
                }
                default: break;
            }
        } catch (const bounded::Failure&) {
        }
        break;
    }
    const std::string_view head = computing ? kCannotRun : kCannotBuild;
    switch (run.bound) {
        case bounded::Bound::Memory:
            // The limits are set far above what a sound file takes, but an
            // allocation that failed tells nothing more: llama.cpp asks for
            // what the model's sizes ask for (its caches, the logits of a
            // batch), and a check that failed on the allocation is the
            // limit's doing, not the file's.
            return {std::nullopt, false,
                    fmt::format("{} went past its memory limit of {} MiB", kNames.subject, limits.memory_bytes >> 20)};
        case bounded::Bound::Cpu:
            // A step whose CPU time is its work's alone does not take longer
            // on a busy machine; beyond limits set far above what a sound
            // file of its size takes, it never ends (a kernel in a loop).
            if (!bounded::busy_ending(run)) {
                return {std::string(head) + bounded::ending_of(run, limits, kNames).first, true, std::nullopt};
            }
            [[fallthrough]];
        case bounded::Bound::Clock:
        case bounded::Bound::Stall:
        case bounded::Bound::Threads:
            return {std::nullopt, false, bounded::ending_of(run, limits, kNames).first};
        case bounded::Bound::None: break;
    }
    if (run.stopped) return {std::nullopt, false, run.stop_reason};
    if (WIFSIGNALED(run.status)) {
        switch (WTERMSIG(run.status)) {
            case SIGABRT: return {failed_check(head, last_error_line(run), causes), true, std::nullopt};
            case SIGSEGV:
            case SIGBUS:
            case SIGFPE:
            case SIGILL:
                return {computing ? "llama.cpp crashed while running the model"
                                  : "llama.cpp crashed while building the model's compute graph",
                        true, std::nullopt};
            default: break;
        }
    }
    const auto [why, own] = bounded::ending_of(run, limits, kNames);
    if (!own) return {std::nullopt, false, why};
    return {std::string(head) + why, true, std::nullopt};
}

// ---------------------------------------------------------------- verdicts kept

// A trial is tried again only when what it read may have changed: the
// headers of the model's files (metadata and tensor descriptions, up to the
// data), how the model is loaded, whether the trial computed, and the
// llama.cpp build. The list keeps the digest of those with the verdict: "P"
// for a model that passed, "F" and the reason for one refused. It is a cache
// (trial_list.hpp): when it cannot be read or written, every load is tried.
// The lists of the builds whose trials did not compute are not read.
constexpr std::string_view kListHeader = "velkor graph trials 2\n";
constexpr std::size_t kKept = 256;
constexpr std::uintmax_t kListMaxBytes = 256 * 1024;
constexpr std::uint64_t kHeaderMaxBytes = std::uint64_t{64} << 20;

std::optional<std::filesystem::path> list_path() { return trial_list::path_of("graph-trials"); }

bool hash_header(types::Sha256& sha, const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    bool ok = false;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        const auto size = gguf_header_end(fd, static_cast<std::uint64_t>(st.st_size));
        ok = size && *size <= kHeaderMaxBytes && trial_list::hash_prefix(sha, fd, *size);
    }
    ::close(fd);
    return ok;
}

// The digest of the headers of the model's files, when they can all be read.
std::optional<std::string> headers_digest(const std::vector<std::filesystem::path>& files) {
    types::Sha256 sha;
    const std::string count = fmt::format("{}\n", files.size());
    sha.update(types::ByteView(reinterpret_cast<const std::uint8_t*>(count.data()), count.size()));
    for (const auto& f : files) {
        if (!hash_header(sha, f)) return std::nullopt;
    }
    return types::hex_encode(sha.finish());
}

// The key of a verdict on the files whose headers have the digest `headers`.
std::string key_of(const GraphTrialInput& in, bool compute, const std::string& headers) {
    types::Sha256 sha;
    const std::string how = fmt::format("{}\n{}\n{}\n{}\n{}\n{}\n", llama_build_info(),
                                        in.role == GraphRole::Model ? "model" : "drafter", in.load_mtp ? 1 : 0,
                                        static_cast<int>(kv_cache_type()), compute ? "computed" : "built", headers);
    sha.update(types::ByteView(reinterpret_cast<const std::uint8_t*>(how.data()), how.size()));
    return types::hex_encode(sha.finish());
}

std::vector<std::string> entries(const std::filesystem::path& list) {
    return trial_list::read(list, kListHeader, kListMaxBytes);
}

// The verdict kept for `digest`: nothing when none is, else the fault (none
// for a model that passed).
std::optional<std::optional<std::string>> kept(const std::filesystem::path& list, const std::string& digest) {
    for (const std::string& e : entries(list)) {
        if (e.size() < digest.size() + 2 || e.compare(0, digest.size(), digest) != 0 || e[digest.size()] != ' ')
            continue;
        const std::string_view rest = std::string_view(e).substr(digest.size() + 1);
        if (rest == "P") return std::optional<std::string>{};
        if (rest.starts_with("F ")) return std::optional<std::string>{std::string(rest.substr(2))};
    }
    return std::nullopt;
}

void keep(const std::filesystem::path& list, const std::string& digest, const std::optional<std::string>& fault) {
    try {
        const trial_list::ByteLock lock(list, trial_list::kListByte, nullptr);
        std::vector<std::string> known = entries(list);
        std::erase_if(known, [&](const std::string& k) { return k.starts_with(digest + " "); });
        if (known.size() >= kKept) known.erase(known.begin(), known.end() - (kKept - 1));
        std::string line = digest + (fault ? " F " + *fault : " P");
        std::replace(line.begin(), line.end(), '\n', ' ');
        known.push_back(std::move(line));
        trial_list::write(list, kListHeader, known);
    } catch (...) {
        // Only a cache: the next load is tried again.
    }
}

// The layers of the model, as the header of its first file gives them; 0
// when it cannot be read (llama.cpp then refuses the file itself).
std::uint32_t layers_of(const std::filesystem::path& first) {
    const GgufResult info = read_gguf_info(first);
    const auto* read = std::get_if<GgufInfo>(&info);
    return read != nullptr ? read->block_count : 0;
}

// The tensors of the model's files, as their headers count them, when each
// can be read.
std::optional<std::uint64_t> tensors_of(const std::vector<std::filesystem::path>& files) {
    std::uint64_t count = 0;
    for (const auto& f : files) {
        const auto tensors = gguf_tensor_count(f);
        if (!tensors || *tensors > (std::uint64_t{1} << 32)) return std::nullopt;
        count += *tensors;
    }
    return count;
}

// The bytes of the model's files, when each can be read.
std::optional<std::uint64_t> files_size(const std::vector<std::filesystem::path>& files) {
    std::uint64_t bytes = 0;
    for (const auto& f : files) {
        std::error_code ec;
        const auto size = std::filesystem::file_size(f, ec);
        if (ec) return std::nullopt;
        bytes += size;
    }
    return bytes;
}

// Why the trial builds the graphs without running them, if it does: the
// weights cannot be mapped (tensor data off ggml's alignment), or the
// machine has no room to map them beside the model's load and give the
// child its memory, beyond the margin that loads keep (none where admission
// is skipped; memory_budget.hpp).
std::optional<std::string> why_not_computed(const GraphTrialInput& in, const GraphTrialSeam& seam) {
    if (auto fault = llama_model_mapping_fault(in.files)) return "its weights cannot be mapped: " + *fault;
    if (seam.compute) return *seam.compute ? std::nullopt : std::optional<std::string>("its test asks for that");
    const auto bytes = files_size(in.files);
    if (!bytes) return std::string("the size of its files cannot be read");
    const MemoryReading memory = read_system_memory();
    if (memory.total == 0) return std::string("the machine's free memory cannot be read");
    const std::uint64_t margin = kept_margin();
    const std::uint64_t free = memory.available > margin ? memory.available - margin : 0;
    const std::uint64_t need = memory_need(*bytes) + kComputeMemory;
    if (need <= free) return std::nullopt;
    const std::string beyond = margin != 0 ? " beyond its margin of " + format_memory(margin) : std::string();
    return fmt::format("running it beside the model's load needs {} and the machine has {} free{}",
                       format_memory(need), format_memory(free), beyond);
}

Outcome try_graphs(const GraphTrialInput& in, bool compute, const GraphTrialSeam& seam) {
    const std::uint32_t layers = layers_of(in.files.front());
    bounded::Limits limits =
        compute ? compute_limits(files_size(in.files).value_or(0), layers) : build_limits(layers, tensors_of(in.files));
    if (seam.limits) limits = seam.limits(limits);
    // A trial that a busy machine holds up goes on; the load says once why
    // it waits.
    const bounded::Slow slow = [&](std::chrono::seconds clock, double cpu) {
        model_logger(kLogRuntime)
            ->info("{}: the check of the model's compute graph is slow: the machine is busy, and gave it {:.1f} s of "
                   "CPU time in {} s; the load waits for it, up to its CPU time limit of {} s",
                   in.model_id, cpu, clock.count(), limits.cpu_seconds);
    };
    bounded::ChildRun run;
    try {
        bounded::Encoder argument;
        argument.byte(in.role == GraphRole::Model ? 0 : 1);
        argument.byte(in.load_mtp ? 1 : 0);
        argument.byte(compute ? 1 : 0);
        argument.text(in.files.front().string());
        run = bounded::run_in_child(limits, kNames, kTrialEntry, argument.take(), bounded::Cancel(in.cancel), slow);
    } catch (const bounded::CouldNotStart&) {
        throw;  // the loader says so once for all its trials
    } catch (const bounded::Failure& e) {
        return {std::nullopt, false, e.what()};  // no child to be had: the machine is short of something
    }
    Outcome out = judge(run, limits);
    // The account of a refused model; llama.cpp's last error among them is
    // not kept for the next failure of this thread.
    if (out.fault) bounded::replay_lines(run.records);
    clear_llama_error();
    return out;
}

}  // namespace

std::optional<std::string> graph_fault(const GraphTrialInput& in) { return graph_fault(in, GraphTrialSeam{}); }

std::optional<std::string> graph_fault(const GraphTrialInput& in, const GraphTrialSeam& seam) {
    if (in.files.empty()) return std::nullopt;
    const auto list = list_path();
    const auto headers = list ? headers_digest(in.files) : std::nullopt;
    // A verdict of a trial that computed holds whatever room the machine has now.
    if (headers) {
        if (auto verdict = kept(*list, key_of(in, true, *headers))) return *verdict;
    }
    const auto why_not = why_not_computed(in, seam);
    if (why_not) {
        model_logger(kLogRuntime)
            ->debug("{}: the compute graph trial builds the model's graphs without running them: {}", in.model_id,
                    *why_not);
    }
    const bool compute = !why_not;
    const auto key = headers ? std::optional<std::string>(key_of(in, compute, *headers)) : std::nullopt;
    if (key && !compute) {
        if (auto verdict = kept(*list, *key)) return *verdict;
    }
    Outcome out = try_graphs(in, compute, seam);
    if (in.cancel && in.cancel->load()) return std::nullopt;  // nobody waits for the verdict
    if (out.unfinished) {
        model_logger(kLogRuntime)
            ->warn("{}: the check of the model's compute graph could not finish ({}); loading it without the check",
                   in.model_id, *out.unfinished);
        return std::nullopt;
    }
    // Kept only when the files read the same after the trial as before.
    if (key && out.remember && headers_digest(in.files) == headers) keep(*list, *key, out.fault);
    return out.fault;
}

}  // namespace velkor::model
