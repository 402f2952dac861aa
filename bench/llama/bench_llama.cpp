// Prompt processing and generation speed of the single-stream road (the same
// context set-up, prefill and generation loop that serve requests) beside
// llama.cpp's llama-bench, on one generated model with the same threads and
// the same KV cache settings.
//
//   bench_llama [--model PATH] [--reps N] [--pp N] [--tg N]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "model/generate.hpp"
#include "model/load.hpp"
#include "support/tiny_gguf.hpp"

using namespace velkor;
using Clock = std::chrono::steady_clock;

namespace {

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

std::string run_command(const std::string& cmd) {
    std::string out;
    FILE* p = ::popen(cmd.c_str(), "r");
    if (p == nullptr) throw std::runtime_error("cannot run " + cmd);
    char buf[4096];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    if (::pclose(p) != 0) throw std::runtime_error("failed: " + cmd);
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    std::filesystem::path model_path;
    int reps = 9;
    int pp = 512;
    int tg = 128;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i];
        if (a == "--model") model_path = argv[i + 1];
        if (a == "--reps") reps = std::atoi(argv[i + 1]);
        if (a == "--pp") pp = std::atoi(argv[i + 1]);
        if (a == "--tg") tg = std::atoi(argv[i + 1]);
    }
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / "velkor-bench-llama";
    std::filesystem::create_directories(dir);
    const bool generated_model = model_path.empty();
    if (model_path.empty()) {
        model_path = dir / "bench-8x512-32k-q8_0.gguf";
        if (!std::filesystem::exists(model_path)) {
            test::TinyModelSpec spec;
            spec.n_layer = 8;
            spec.n_embd = 512;
            spec.n_head = 8;
            spec.n_head_kv = 8;
            spec.n_ff = 1536;
            spec.n_ctx_train = 4096;
            spec.seed = 2024;
            spec.weight_type = test::TinyWeightType::Q8_0;
            spec.vocab_from = test::llama_vocab_dir() / "ggml-vocab-llama-spm.gguf";
            test::write_tiny_gguf(model_path, spec);
        }
    }

    // Our road: the model-load task, then per request a context, the prefill
    // and the generation loop.
    ::setenv("VELKOR_GPU_LAYERS", "0", 0);
    model::ModelBundle bundle = model::run_model_load_task(model::ModelLoadInput{
        model_path, "bench", std::nullopt, model::llama_backend(), std::filesystem::file_size(model_path)});
    const llama_vocab* vocab = llama_model_get_vocab(bundle.model.get());
    const int n_vocab = llama_vocab_n_tokens(vocab);
    std::mt19937 rng(7);
    std::vector<std::int32_t> prompt(static_cast<std::size_t>(pp));
    for (auto& t : prompt) t = static_cast<std::int32_t>(rng() % static_cast<unsigned>(n_vocab));

    const auto params = model::single_stream_context_params(bundle.n_ctx, std::nullopt);
    const int threads = params.n_threads;

    // llama-bench from the same build, one repetition right after each of our
    // measurements, so that both sides see the same machine state (the
    // machines are shared).
    const auto llama_bench = [&](int n_prompt, int n_gen) {
        const std::string cmd = std::string(VELKOR_LLAMA_BENCH) + " -m '" + model_path.string() + "' -p " +
                                std::to_string(n_prompt) + " -n " + std::to_string(n_gen) + " -t " +
                                std::to_string(threads) + " -r 1 -ngl 0 -ctk q8_0 -ctv q8_0 -fa on -o json 2>/dev/null";
        double ts = 0.0;
        for (const auto& res : nlohmann::json::parse(run_command(cmd))) {
            if (res.value("n_prompt", 0) == n_prompt && res.value("n_gen", 0) == n_gen) ts = res.value("avg_ts", 0.0);
        }
        return ts;
    };

    std::vector<double> pp_ts, cold_pp_ts, tg_ts, ref_pp_ts, ref_tg_ts;
    std::uint32_t generated = 0;
    for (int r = 0; r <= reps; ++r) {  // the first round warms up
        {
            // A request's prefill runs in a fresh context whose buffers it
            // touches first; llama-bench times its prompt in a context that a
            // warm-up run has already used. The like-for-like figure is the
            // second prefill in the same context (cleared between), and the
            // fresh-context figure shows what a request pays on top.
            // Sized as for a request of this prompt with the default max_tokens.
            auto ctx = model::create_request_context(bundle, prompt.size() + model::GenerationParams{}.max_tokens);
            const auto t0 = Clock::now();
            model::prefill_prompt(ctx.get(), prompt);
            const double cold = std::chrono::duration<double>(Clock::now() - t0).count();
            llama_memory_clear(llama_get_memory(ctx.get()), true);
            const auto t1 = Clock::now();
            model::prefill_prompt(ctx.get(), prompt);
            const double warm = std::chrono::duration<double>(Clock::now() - t1).count();
            if (r > 0) {
                cold_pp_ts.push_back(pp / cold);
                pp_ts.push_back(pp / warm);
            }
        }
        if (r > 0) ref_pp_ts.push_back(llama_bench(pp, 0));
        {
            auto ctx = model::create_request_context(bundle, 1 + static_cast<std::uint64_t>(tg));
            const std::vector<std::int32_t> first = {llama_vocab_bos(vocab)};
            const std::int32_t index = model::prefill_prompt(ctx.get(), first);
            // Greedy decoding through the whole chain: penalties (neutral),
            // top-k 1, temperature, top-p, distribution.
            model::GenerationParams g;
            g.top_k = 1;
            g.repeat_penalty = 1.0F;
            g.max_tokens = static_cast<std::uint32_t>(tg);
            const auto t0 = Clock::now();
            const auto reply = model::run_generation_loop(bundle, ctx.get(), 1, 1, g, true, index, t0,
                                                          std::nullopt, model::make_cancel_flag());
            const double s = std::chrono::duration<double>(Clock::now() - t0).count();
            generated = reply.completion_tokens;
            if (r > 0) tg_ts.push_back(reply.completion_tokens / s);
        }
        if (r > 0) ref_tg_ts.push_back(llama_bench(0, tg));
    }
    const double ref_pp = median(ref_pp_ts);
    const double ref_tg = median(ref_tg_ts);
    const double our_pp = median(pp_ts);
    const double our_cold_pp = median(cold_pp_ts);
    const double our_tg = median(tg_ts);
    // Paired ratios of the same round are steadier on a shared machine.
    std::vector<double> pp_ratio, tg_ratio;
    std::vector<double> cold_pp_ratio;
    for (std::size_t i = 0; i < pp_ts.size() && i < ref_pp_ts.size(); ++i) pp_ratio.push_back(pp_ts[i] / ref_pp_ts[i]);
    for (std::size_t i = 0; i < cold_pp_ts.size() && i < ref_pp_ts.size(); ++i) {
        cold_pp_ratio.push_back(cold_pp_ts[i] / ref_pp_ts[i]);
    }
    for (std::size_t i = 0; i < tg_ts.size() && i < ref_tg_ts.size(); ++i) tg_ratio.push_back(tg_ts[i] / ref_tg_ts[i]);
    if (generated_model)
        std::printf("model: %s (generated: 8 layers, width 512, 32000-token vocabulary, Q8_0)", model_path.filename().c_str());
    else
        std::printf("model: %s (given with --model)", model_path.string().c_str());
    std::printf(", %d threads, KV q8_0, flash attention\n", threads);
    std::printf("%-22s %12s %12s %8s %14s\n", "figure (tokens/s)", "velkor", "llama-bench", "ratio",
                "paired ratio");
    // What a request pays comes first: its prefill runs in a fresh context.
    std::printf("%-22s %12.1f %12.1f %8.3f %14.3f\n", ("pp" + std::to_string(pp) + " fresh context").c_str(),
                our_cold_pp, ref_pp, our_cold_pp / ref_pp, median(cold_pp_ratio));
    std::printf("%-22s %12.1f %12.1f %8.3f %14.3f\n", ("pp" + std::to_string(pp) + " reused context").c_str(), our_pp,
                ref_pp, our_pp / ref_pp, median(pp_ratio));
    std::printf("%-22s %12.1f %12.1f %8.3f %14.3f\n", ("tg" + std::to_string(tg) + " (see below)").c_str(), our_tg,
                ref_tg, our_tg / ref_tg, median(tg_ratio));
    std::printf("(medians of %d interleaved rounds; goals: pp ratio >= 0.95, tg ratio >= 1.0)\n", reps);
    std::printf("(tg%d: llama-bench does not sample, it only decodes; velkor samples every token through its "
                "sampling chain, greedy, %u tokens per run)\n",
                tg, generated);
    return 0;
}
