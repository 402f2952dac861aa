// Speculative decoding: velkor's single-stream speculative decoder beside
// plain decoding and beside llama.cpp's own llama-speculative-simple (built
// from the same llama.cpp source), on the same generated model pairs, draft
// size and threads; then the batch engine at several streams with and
// without speculation.
//
//   bench_speculative [--gen N] [--draft N] [--reps N] [--streams N] [--threads N]
//
// Pairs (weights Q8_0, one shared byte-level vocabulary):
//   scripted: a 16-layer, 1024-wide target and a 2-layer, 320-wide drafter
//             that follow the same script, so every draft is right;
//   random:   the same shapes with random weights (a 256-wide drafter), so
//             the drafts are nearly always wrong;
//   copy:     the random target drafting with a second copy of itself.
// Every contender is timed the same way, from outside: decode speed is
// (tokens of an N-token run - tokens of a 1-token run) / (time of the N-token
// run - time of the 1-token run), so set-up and the prompt (and, for
// llama-speculative-simple, its process start and model load) cancel out.
// llama.cpp's own "decoded ... speed" line is shown beside it. The
// contenders' repetitions are interleaved, who goes first rotating.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include <llama.h>

#include "sorvane/engine.hpp"
#include "sorvane/llama_util.hpp"
#include "sorvane/speculative.hpp"
#include "support/tiny_gguf.hpp"

using namespace velkor;
using Clock = std::chrono::steady_clock;

namespace {

struct Options {
    std::uint32_t gen = 128;
    std::uint8_t draft = 4;
    int reps = 3;
    std::size_t streams = 8;
    int threads = 4;
};

struct ModelFree {
    void operator()(llama_model* m) const noexcept { llama_model_free(m); }
};
using Model = std::shared_ptr<llama_model>;

Model load(const std::filesystem::path& p) {
    llama_model_params mp = llama_model_default_params();
    mp.n_gpu_layers = 0;
    Model m(llama_model_load_from_file(p.c_str(), mp), ModelFree{});
    if (!m) throw std::runtime_error("cannot load " + p.string());
    return m;
}

double seconds(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

sorvane::GenerationParams greedy(std::uint32_t n) {
    sorvane::GenerationParams p;
    p.temperature = 0.0;
    p.max_tokens = n;
    p.repeat_penalty = 1.0F;
    return p;
}

const std::string kPrompt = "Once upon a time, in a land of small models\n";

// The prompt with a different first byte at every call, so that no run
// reuses another's cached prefix.
std::string fresh_prompt() {
    static unsigned counter = 0;
    return std::string(1, static_cast<char>('A' + counter++ % 26)) + kPrompt;
}

// One decode-speed sample from a run of N tokens and a run of 1, each timed
// as a whole: (tokens_N - tokens_1) / (t_N - t_1).
template <typename Run>
double speed_sample(std::uint32_t gen, Run run) {
    auto t0 = Clock::now();
    const std::uint32_t one = run(1);
    const double t1 = seconds(t0);
    t0 = Clock::now();
    const std::uint32_t many = run(gen);
    const double tn = seconds(t0);
    return many > one && tn > t1 ? (many - one) / (tn - t1) : 0.0;
}

sorvane::BatchEngine engine_for(const Model& target, const Model& drafter, std::uint8_t draft_n, std::size_t slots,
                                int threads) {
    sorvane::EngineModel m;
    m.model = target.get();
    m.n_ctx = 4096;
    m.keep_alive = target;
    sorvane::EngineOptions opt;
    opt.slots = slots;
    opt.threads = threads;
    sorvane::DrafterConfig d;
    d.present = draft_n != 0;
    d.model = drafter ? drafter.get() : nullptr;
    d.draft_n = draft_n;
    return sorvane::start_batch_engine("bench", std::move(m), d, std::move(opt));
}

std::uint32_t engine_run(const sorvane::BatchEngine& engine, const std::string& prompt, std::uint32_t n) {
    auto [tx, rx] = sorvane::make_reply_channel();
    sorvane::send_engine_request(engine,
                                 sorvane::EngineRequest{sorvane::PromptInput{prompt}, greedy(n), {}, {}, std::move(tx)});
    return rx.get().completion_tokens;
}

// One run of llama-speculative-simple: the tokens it decoded and its own
// speed figure, or nothing when it gave no figure.
struct LlamaRun {
    std::uint32_t tokens = 0;
    double own_speed = 0;
};
std::optional<LlamaRun> llama_speculative(const Options& o, const std::filesystem::path& target,
                                          const std::filesystem::path& draft, std::uint32_t n) {
    const std::string cmd = std::string(VELKOR_LLAMA_SPECULATIVE) + " -m " + target.string() + " -md " +
                            draft.string() + " --spec-draft-n-max " + std::to_string(o.draft) +
                            " --spec-type draft-simple --spec-draft-n-min 0 -n " + std::to_string(n) + " -t " +
                            std::to_string(o.threads) + " -td " + std::to_string(o.threads) +
                            " --temp 0 -c 512 -ngl 0 -ngld 0 -s 1 -p \"" + kPrompt.substr(0, kPrompt.size() - 1) +
                            "\" 2>&1";
    FILE* pipe = popen(cmd.c_str(), "r");
    if (pipe == nullptr) return std::nullopt;
    std::string out;
    std::array<char, 4096> buf{};
    while (std::fgets(buf.data(), buf.size(), pipe) != nullptr) out += buf.data();
    pclose(pipe);
    std::smatch m;
    static const std::regex decoded(R"(decoded\s+(\d+) tokens in\s+([0-9.]+) seconds, speed:\s+([0-9.]+) t/s)");
    if (!std::regex_search(out, m, decoded)) {
        std::fprintf(stderr, "llama-speculative-simple gave no speed line:\n%s\n", out.c_str());
        return std::nullopt;
    }
    return LlamaRun{static_cast<std::uint32_t>(std::stoul(m[1].str())), std::stod(m[3].str())};
}

// Total generated tokens per second of `streams` concurrent requests.
double engine_streams(const Options& o, const sorvane::BatchEngine& engine) {
    std::vector<sorvane::ReplyReceiver> replies;
    const auto t0 = Clock::now();
    for (std::size_t i = 0; i < o.streams; ++i) {
        auto [tx, rx] = sorvane::make_reply_channel();
        const std::string prompt = kPrompt.substr(0, kPrompt.size() - 1) + static_cast<char>('a' + i % 26);
        sorvane::send_engine_request(
            engine, sorvane::EngineRequest{sorvane::PromptInput{prompt}, greedy(o.gen), {}, {}, std::move(tx)});
        replies.push_back(std::move(rx));
    }
    std::uint64_t tokens = 0;
    for (auto& rx : replies) tokens += rx.get().completion_tokens;
    return static_cast<double>(tokens) / seconds(t0);
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i];
        const long v = std::strtol(argv[i + 1], nullptr, 10);
        if (a == "--gen") o.gen = static_cast<std::uint32_t>(v);
        else if (a == "--draft") o.draft = static_cast<std::uint8_t>(v);
        else if (a == "--reps") o.reps = static_cast<int>(v);
        else if (a == "--streams") o.streams = static_cast<std::size_t>(v);
        else if (a == "--threads") o.threads = static_cast<int>(v);
        else {
            std::fprintf(stderr, "unknown option %s\n", a.c_str());
            return 2;
        }
    }
    // Speculation in the engine for every stream (the default caps drafting
    // at 2 generating slots for a prediction head).
    setenv("VELKOR_BATCH_SPEC_MAX_ACTIVE", std::to_string(o.streams).c_str(), 1);
    sorvane::run_llama_constructors();
    llama_log_set([](ggml_log_level, const char*, void*) {}, nullptr);
    llama_backend_init();

    const auto dir = std::filesystem::temp_directory_path() / ("velkor-bench-spec-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    test::TinyModelSpec big;
    big.n_layer = 16;
    big.n_embd = 1024;
    big.n_head = 16;
    big.n_head_kv = 16;
    big.n_ff = 2816;
    big.weight_type = test::TinyWeightType::Q8_0;
    test::TinyModelSpec small = big;
    small.n_layer = 2;
    small.n_embd = 256;
    small.n_head = 4;
    small.n_head_kv = 4;
    small.n_ff = 704;
    small.seed = 99;
    test::write_tiny_gguf(dir / "random-target.gguf", big);
    test::write_tiny_gguf(dir / "random-draft.gguf", small);
    for (char c = 'a'; c <= 'z'; ++c) {
        big.script.emplace_back(1, c);
        small.script.emplace_back(1, c);
    }
    big.script_loops = small.script_loops = true;
    test::write_tiny_gguf(dir / "scripted-target.gguf", big);
    test::write_tiny_gguf(dir / "scripted-draft.gguf", small);

    struct Pair {
        const char* name;
        std::filesystem::path target, draft;
    };
    const Pair pairs[] = {{"scripted", dir / "scripted-target.gguf", dir / "scripted-draft.gguf"},
                          {"random", dir / "random-target.gguf", dir / "random-draft.gguf"},
                          {"copy", dir / "random-target.gguf", dir / "random-target.gguf"}};

    std::printf("speculative decoding: %u tokens, draft %u, %d threads, median of %d interleaved repetitions\n",
                o.gen, o.draft, o.threads, o.reps);
    std::printf("single stream (decode tokens/s, every contender timed from outside the same way)\n");
    std::printf("  %-9s %12s %12s %14s %10s %10s %16s\n", "pair", "plain", "velkor spec", "llama.cpp spec", "vs plain",
                "vs llama", "llama.cpp's own");
    for (const Pair& p : pairs) {
        const Model target = load(p.target);
        const Model draft = load(p.draft);
        auto plain_engine = engine_for(target, nullptr, 0, 1, o.threads);
        std::vector<double> own;
        const std::array<std::function<std::uint32_t(std::uint32_t)>, 3> runs = {
            [&](std::uint32_t n) { return engine_run(plain_engine, fresh_prompt(), n); },
            [&](std::uint32_t n) -> std::uint32_t {
                std::string error;
                const auto tokens =
                    sorvane::tokenize(llama_model_get_vocab(target.get()), fresh_prompt(), true, true, error);
                if (!tokens) return 0;
                return sorvane::generate_speculative(target.get(), 512, draft.get(), 512, 1, *tokens, greedy(n),
                                                     nullptr, o.draft, nullptr, o.threads)
                    .completion_tokens;
            },
            [&](std::uint32_t n) -> std::uint32_t {
                const auto run = llama_speculative(o, p.target, p.draft, n);
                if (!run) return 0;
                if (n == o.gen) own.push_back(run->own_speed);
                return run->tokens;
            }};
        for (const auto& run : runs) (void)run(2);  // weights paged in, graphs built
        own.clear();
        std::array<std::vector<double>, 3> speeds;
        for (int r = 0; r < o.reps; ++r) {
            for (std::size_t k = 0; k < runs.size(); ++k) {
                const std::size_t i = (k + static_cast<std::size_t>(r)) % runs.size();
                speeds[i].push_back(speed_sample(o.gen, runs[i]));
            }
        }
        const double plain = median(speeds[0]), spec = median(speeds[1]), theirs = median(speeds[2]);
        std::printf("  %-9s %12.1f %12.1f %14.1f %9.2fx %9.2fx %16.1f\n", p.name, plain, spec, theirs, spec / plain,
                    theirs > 0 ? spec / theirs : 0.0, median(own));
        std::fflush(stdout);
    }

    std::printf("batch engine, %zu streams (total tokens/s)\n", o.streams);
    std::printf("  %-9s %12s %12s %10s\n", "pair", "plain", "speculative", "speed-up");
    for (const Pair& p : {pairs[0], pairs[2]}) {
        const Model target = load(p.target);
        const Model draft = load(p.draft);
        const sorvane::BatchEngine engines[] = {engine_for(target, nullptr, 0, o.streams, o.threads),
                                                engine_for(target, draft, o.draft, o.streams, o.threads)};
        for (const auto& engine : engines) (void)engine_run(engine, kPrompt, 2);  // warm
        std::array<std::vector<double>, 2> rates;
        for (int r = 0; r < o.reps; ++r) {
            for (std::size_t k = 0; k < 2; ++k) {
                const std::size_t i = (k + static_cast<std::size_t>(r)) % 2;
                rates[i].push_back(engine_streams(o, engines[i]));
            }
        }
        const double plain = median(rates[0]), spec = median(rates[1]);
        std::printf("  %-9s %12.1f %12.1f %9.2fx\n", p.name, plain, spec, spec / plain);
        std::fflush(stdout);
    }
    std::filesystem::remove_all(dir);
    return 0;
}
