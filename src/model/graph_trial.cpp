#include "model/graph_trial.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <string_view>

#include <build-info.h>
#include <fmt/format.h>
#include <llama.h>

#include "model/bounded_child.hpp"
#include "model/gguf.hpp"
#include "model/llama_handles.hpp"
#include "model/load.hpp"
#include "model/log.hpp"
#include "model/trial_list.hpp"
#include "types/digest.hpp"
#include "types/encoding.hpp"

namespace velkor::model {
namespace {

// The bounds of one trial. Loading the descriptions of a model's tensors and
// building its graphs takes some milliseconds of CPU time and a few MB, for
// any size of model: no weight is read or allocated. The limits leave a slow
// machine many times that; the CPU limit, the clock and the stall limit only
// end a child that stopped making progress, and then the model loads
// without the check.
const bounded::Limits kLimits{20, std::chrono::seconds{120}, rlim_t{1} << 30, std::chrono::seconds{10}};
const bounded::Names kNames{"the compute graph trial", "the compute graph trial", "llama.cpp"};

// The contexts of the trial: a small window (llama.cpp builds the graphs for
// a batch of its size, and reserves no memory for them here), and a few
// sequences for the batch engine's.
constexpr std::uint32_t kTrialContext = 256;
constexpr std::uint32_t kTrialSequences = 4;

// The child's verdict, the first byte of its result.
enum Verdict : std::uint8_t {
    kPassed = 'P',
    kNotLoaded = 'N',   // llama.cpp refused the file with an error of its own
    kNotBuilt = 'C',    // llama.cpp refused a context with an error of its own; followed by which
};

// ---------------------------------------------------------------- the child

// A likely cause of a failed check among the model's values: `check` is a
// word the check's text holds (empty: any check).
struct Cause {
    std::string check;
    std::string text;
};

std::vector<Cause> likely_causes(const llama_model* model) {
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
};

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
                       single_stream_context_params(kTrialContext, model_architecture(model), kv)});
        out.push_back({"the batch engine's context", engine(kTrialSequences)});
    } else {
        out.push_back({"the drafter's context", engine(1)});
        out.push_back({"the drafter's context of several sequences", engine(kTrialSequences)});
    }
    for (Trial& t : out) {
        t.params.n_threads = 1;
        t.params.n_threads_batch = 1;
        t.params.no_perf = true;
    }
    return out;
}

// In the child: loads the descriptions of the model's tensors (on the CPU,
// without their data), reports that it did with the likely causes of a
// failed check, then creates each context, which builds its graphs. The
// child ends right after: nothing is freed.
std::string run_trial(const std::filesystem::path& path, GraphRole role, bool load_mtp) {
    // Nothing the child prints reaches the terminal (a copy of this process's
    // unwritten output included); llama.cpp's lines and a failed check's
    // message go to the parent as records (bounded_child.cpp).
    bounded::silence_output();
    bounded::Encoder result;
    llama_model_params params = llama_model_default_params();
    static ggml_backend_dev_t no_devices[] = {nullptr};
    params.devices = no_devices;  // the CPU alone: no device of the parent is touched
    params.n_gpu_layers = 0;
    params.load_mode = LLAMA_LOAD_MODE_NONE;
    params.lazy_mode = LLAMA_LAZY_MODE_OFF;
    params.no_alloc = true;
    params.load_mtp = load_mtp;
    // The graphs need the vocabulary's size alone: its tokens are not read
    // (with the largest vocabularies that is most of a load).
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
    if (model == nullptr) {
        result.byte(kNotLoaded);
        return result.take();
    }
    bounded::Encoder set_up;
    encode_causes(set_up, likely_causes(model));
    bounded::send_record(bounded::kSetUp, set_up.take());
    llama_context* first = nullptr;
    std::vector<Trial> trials = trials_of(model, role);
    if (role == GraphRole::Model && load_mtp && llama_model_n_layer_nextn(model) > 0) {
        Trial head{"the draft head's context", trials.front().params};
        head.params.ctx_type = LLAMA_CONTEXT_TYPE_MTP;
        trials.push_back(head);
    }
    for (Trial& t : trials) {
        if (t.params.ctx_type == LLAMA_CONTEXT_TYPE_MTP) t.params.ctx_other = first;
        llama_context* ctx = llama_init_from_model(model, t.params);
        if (ctx == nullptr) {
            result.byte(kNotBuilt);
            result.text(t.what);
            return result.take();
        }
        if (first == nullptr) first = ctx;
    }
    result.byte(kPassed);
    return result.take();
}

// The trial's child runs this, in a fresh image of the program, so that it
// holds no lock another thread of the loading process held (ggml's, taken
// by every context a model computing beside it makes): the argument is the
// role, whether the draft layers load, and the path of the model's first
// file.
std::string trial_entry(std::string_view argument) {
    const auto backend = llama_backend();
    bounded::Decoder d(argument);
    const GraphRole role = d.byte() == 0 ? GraphRole::Model : GraphRole::Drafter;
    const bool load_mtp = d.byte() != 0;
    const std::string path = d.text();
    return run_trial(std::filesystem::path(path), role, load_mtp);
}

const bounded::Entry kTrialEntry{"graph-trial", &trial_entry};

// ---------------------------------------------------------------- the reasons

constexpr std::string_view kCannotBuild = "llama.cpp cannot build the model's compute graph: ";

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

std::string failed_check(const std::string& message, const std::vector<Cause>& causes) {
    for (const Cause& c : causes) {
        if (c.check.empty() || message.find(c.check) != std::string::npos) return std::string(kCannotBuild) + c.text;
    }
    return std::string(kCannotBuild) + check_of(message);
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

Outcome judge(const bounded::ChildRun& run) {
    std::vector<Cause> causes;
    for (const bounded::Record& r : run.records) {
        if (r.tag == bounded::kSetUp) {
            try {
                bounded::Decoder d(r.payload);
                causes = decode_causes(d);
            } catch (const bounded::Failure&) {
            }
        }
        if (r.tag != bounded::kResult || run.stopped) continue;
        try {
            bounded::Decoder d(r.payload);
            switch (d.byte()) {
                case kPassed: return {std::nullopt, true, std::nullopt};
                case kNotLoaded: return {};
                case kNotBuilt:
                    model_logger(kLogRuntime)->debug("compute graph trial: llama.cpp refused {}", d.text());
                    return {};
                default: break;
            }
        } catch (const bounded::Failure&) {
        }
        break;
    }
    switch (run.bound) {
        case bounded::Bound::Memory:
            return {fmt::format("building the model's compute graph went past its memory limit of {} MiB",
                                kLimits.memory_bytes >> 20),
                    true, std::nullopt};
        case bounded::Bound::Cpu:
        case bounded::Bound::Clock:
        case bounded::Bound::Stall:
            return {std::nullopt, false, bounded::ending_of(run, kLimits, kNames).first};
        case bounded::Bound::None: break;
    }
    if (run.stopped) return {std::nullopt, false, run.stop_reason};
    if (WIFSIGNALED(run.status)) {
        switch (WTERMSIG(run.status)) {
            case SIGABRT: return {failed_check(last_error_line(run), causes), true, std::nullopt};
            case SIGSEGV:
            case SIGBUS:
            case SIGFPE:
            case SIGILL: return {"llama.cpp crashed while building the model's compute graph", true, std::nullopt};
            default: break;
        }
    }
    const auto [why, own] = bounded::ending_of(run, kLimits, kNames);
    if (!own) return {std::nullopt, false, why};
    return {std::string(kCannotBuild) + why, true, std::nullopt};
}

// ---------------------------------------------------------------- verdicts kept

// A trial is tried again only when what it read may have changed: the
// headers of the model's files (metadata and tensor descriptions, up to the
// data), how the model is loaded, and the llama.cpp build. The list keeps
// the digest of those with the verdict: "P" for a model that passed, "F" and
// the reason for one refused. It is a cache (trial_list.hpp): when it
// cannot be read or written, every load is tried.
constexpr std::string_view kListHeader = "velkor graph trials 1\n";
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

std::optional<std::string> digest_of(const GraphTrialInput& in) {
    types::Sha256 sha;
    const std::string how = fmt::format("{}\n{}\n{}\n{}\n{}\n", llama_build_info(), in.role == GraphRole::Model ? "model" : "drafter",
                                        in.load_mtp ? 1 : 0, static_cast<int>(kv_cache_type()), in.files.size());
    sha.update(types::ByteView(reinterpret_cast<const std::uint8_t*>(how.data()), how.size()));
    for (const auto& f : in.files) {
        if (!hash_header(sha, f)) return std::nullopt;
    }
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

Outcome try_graphs(const GraphTrialInput& in) {
    bounded::ChildRun run;
    try {
        bounded::Encoder argument;
        argument.byte(in.role == GraphRole::Model ? 0 : 1);
        argument.byte(in.load_mtp ? 1 : 0);
        argument.text(in.files.front().string());
        run = bounded::run_in_child(kLimits, kNames, kTrialEntry, argument.take(), nullptr);
    } catch (const bounded::Failure& e) {
        return {std::nullopt, false, e.what()};  // no child to be had: the machine is short of something
    }
    Outcome out = judge(run);
    // The account of a refused model; llama.cpp's last error among them is
    // not kept for the next failure of this thread.
    if (out.fault) bounded::replay_lines(run.records);
    clear_llama_error();
    return out;
}

}  // namespace

std::optional<std::string> graph_fault(const GraphTrialInput& in) {
    if (in.files.empty()) return std::nullopt;
    const auto list = list_path();
    const auto digest = list ? digest_of(in) : std::nullopt;
    if (digest) {
        if (auto verdict = kept(*list, *digest)) return *verdict;
    }
    Outcome out = try_graphs(in);
    if (out.unfinished) {
        model_logger(kLogRuntime)
            ->warn("{}: the check of the model's compute graph could not finish ({}); loading it without the check",
                   in.model_id, *out.unfinished);
        return std::nullopt;
    }
    // Kept only when the files read the same after the trial as before.
    if (digest && out.remember && digest_of(in) == digest) keep(*list, *digest, out.fault);
    return out.fault;
}

}  // namespace velkor::model
