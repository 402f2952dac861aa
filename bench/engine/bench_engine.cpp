// Continuous batching: velkor's engine (in-process) beside llama.cpp's
// llama-server (its /completion endpoint, continuous batching on) from the
// same llama.cpp build, on the same generated models, the same threads, the
// same slot count and one shared KV pool each, in interleaved rounds. The
// server runs twice: with its defaults (a prompt cache in RAM of up to 8 GiB,
// into which it also saves idle slots) and with --cache-ram 0, which leaves it
// what velkor's engine keeps: each slot's KV in the shared pool.
//
//   bench_engine [--reps N] [--threads N] [--gen N] [--levels 1,8,32] [--deep 0|1] [--only-deep 0|1]
//
// Figures per concurrency level: total generated tokens per second, time to
// first token, p50/p95 request latency, each the median of the rounds with
// the range of the rounds beside the throughput and the p95; then the
// prefix-cache hit rate on a shared-system-prompt workload and on
// conversations whose follow-up turns arrive in order and shuffled, what the
// server's HTTP road costs, and the peak resident memory of each side.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>
#include <sys/prctl.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>
#include <llama.h>
#include <nlohmann/json.hpp>

#include "sorvane/engine.hpp"
#include "sorvane/llama_util.hpp"
#include "support/tiny_gguf.hpp"

using namespace velkor;
using Clock = std::chrono::steady_clock;
using Json = nlohmann::json;

namespace {

double seconds_since(Clock::time_point t0, Clock::time_point t) { return std::chrono::duration<double>(t - t0).count(); }

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    const double rank = p * static_cast<double>(v.size() - 1);
    const auto lo = static_cast<std::size_t>(rank);
    const std::size_t hi = std::min(lo + 1, v.size() - 1);
    return v[lo] + (v[hi] - v[lo]) * (rank - static_cast<double>(lo));
}

double mean(const std::vector<double>& v) {
    double s = 0;
    for (double x : v) s += x;
    return v.empty() ? 0.0 : s / static_cast<double>(v.size());
}

// One request's measurements.
struct Measure {
    double ttft = 0;     // seconds from sending to the first visible text
    double latency = 0;  // seconds from sending to the whole reply
    std::uint64_t generated = 0;
    std::uint64_t prompt_tokens = 0;
    std::uint64_t cached_tokens = 0;  // server: prompt tokens taken from its cache
    double server_ms = 0;             // server: its own prompt + generation time
    bool decoded_last = false;        // ours: the last generated token went through a decode
};

struct Round {
    double wall = 0;
    std::vector<Measure> requests;
    double tokens_per_second() const {
        std::uint64_t n = 0;
        for (const auto& m : requests) n += m.generated;
        return wall > 0 ? static_cast<double>(n) / wall : 0.0;
    }
};

// Texts of mixed lengths from a fixed word list, the same for both sides.
std::vector<std::string> make_prompts(std::size_t n, std::uint32_t seed, const std::string& prefix = {},
                                      std::size_t min_words = 16, std::size_t max_words = 160) {
    static const char* words[] = {"river", "stone", "market", "ledger", "signal", "harbor", "engine", "copper",
                                  "valley", "orbit",  "lantern", "thread", "garden", "summit", "vessel", "cipher",
                                  "meadow", "anchor", "prism",  "falcon", "quartz", "timber", "beacon", "glacier"};
    std::mt19937 rng(seed);
    std::vector<std::string> out;
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t count = min_words + rng() % (max_words - min_words + 1);
        std::string p = prefix;
        for (std::size_t w = 0; w < count; ++w) {
            if (!p.empty()) p += ' ';
            p += words[rng() % std::size(words)];
        }
        out.push_back(std::move(p));
    }
    return out;
}

sorvane::GenerationParams sampling(std::uint32_t n_predict) {
    // llama-server's defaults, greedy.
    sorvane::GenerationParams p;
    p.temperature = 0.0;
    p.top_k = 40;
    p.top_p = 0.95;
    p.min_p = 0.05;
    p.repeat_penalty = 1.0F;
    p.max_tokens = n_predict;
    return p;
}

// Runs each prompt from its own thread, all at once (or, with a stagger, one
// after the other in list order, each while the earlier ones still run);
// returns the round.
template <typename OneRequest>
Round run_round(const std::vector<std::string>& prompts, OneRequest one,
                std::chrono::milliseconds stagger = std::chrono::milliseconds(0)) {
    Round round;
    round.requests.resize(prompts.size());
    const auto t0 = Clock::now();
    {
        std::vector<std::jthread> threads;
        for (std::size_t i = 0; i < prompts.size(); ++i) {
            if (i > 0 && stagger.count() > 0) std::this_thread::sleep_for(stagger);
            threads.emplace_back([&, i] { round.requests[i] = one(prompts[i]); });
        }
    }
    round.wall = seconds_since(t0, Clock::now());
    return round;
}

class Ours {
public:
    Ours(llama_model* model, std::uint32_t n_ctx, std::uint64_t slots, int threads) {
        sorvane::EngineModel m;
        m.model = model;
        m.n_ctx = n_ctx;
        sorvane::EngineOptions opt;
        opt.slots = slots;
        opt.batch_size = 2048;
        opt.threads = threads;
        opt.decode = [this](llama_context* ctx, llama_batch& b) {
            decoded_ += static_cast<std::uint64_t>(b.n_tokens);
            return llama_decode(ctx, b);
        };
        engine_ = sorvane::start_batch_engine("bench", std::move(m), sorvane::DrafterConfig{}, std::move(opt));
    }
    Measure request(const std::string& prompt, std::uint32_t n_predict) {
        auto [tx, rx] = sorvane::make_reply_channel();
        auto stream = sorvane::make_stream_channel(256);
        Measure m;
        const auto t0 = Clock::now();
        sorvane::send_engine_request(engine_, sorvane::EngineRequest{sorvane::PromptInput{prompt}, sampling(n_predict),
                                                                     {}, std::move(stream.sender), std::move(tx)});
        bool first = true;
        while (auto chunk = stream.receiver.recv()) {
            if (first && !chunk->empty()) {
                m.ttft = seconds_since(t0, Clock::now());
                first = false;
            }
        }
        const sorvane::EngineReply reply = rx.get();
        m.latency = seconds_since(t0, Clock::now());
        if (first) m.ttft = m.latency;
        m.generated = reply.completion_tokens;
        m.prompt_tokens = reply.prompt_tokens;
        m.decoded_last = reply.finish_reason == sorvane::FinishReason::EndOfGeneration;
        return m;
    }
    std::uint64_t decoded() const { return decoded_.load(); }

private:
    std::atomic<std::uint64_t> decoded_{0};
    sorvane::BatchEngine engine_;
};

class Server {
public:
    Server(const std::filesystem::path& binary, const std::filesystem::path& model, std::uint32_t n_ctx,
           std::uint64_t slots, int threads, int port, const std::vector<std::string>& extra = {})
        : port_(port) {
        std::vector<std::string> args = {binary.string(), "-m", model.string(), "-c", std::to_string(n_ctx),
                                         "-np", std::to_string(slots), "-kvu", "-cb", "-t", std::to_string(threads),
                                         "-tb", std::to_string(threads), "-b", "2048", "-ub", "2048", "-ngl", "0",
                                         "--host", "127.0.0.1", "--port", std::to_string(port), "--no-webui",
                                         "--log-disable"};
        args.insert(args.end(), extra.begin(), extra.end());
        std::vector<char*> argv;
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        pid_ = ::fork();
        if (pid_ < 0) throw std::runtime_error("cannot fork");
        if (pid_ == 0) {
            // The server never outlives the benchmark, however it ends.
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            const int devnull = ::open("/dev/null", O_WRONLY);
            ::dup2(devnull, 1);
            ::dup2(devnull, 2);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        httplib::Client cli("127.0.0.1", port_);
        cli.set_connection_timeout(1);
        cli.set_read_timeout(5);
        for (int i = 0; i < 600; ++i) {  // up to a minute to load
            if (auto r = cli.Get("/health"); r && r->status == 200) return;
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) throw std::runtime_error("llama-server exited");
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        throw std::runtime_error("llama-server did not come up");
    }
    ~Server() {
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    Measure request(const std::string& prompt, std::uint32_t n_predict) {
        httplib::Client cli("127.0.0.1", port_);
        cli.set_read_timeout(600);
        const Json body = {{"prompt", prompt}, {"n_predict", n_predict}, {"temperature", 0.0}, {"top_k", 40},
                           {"top_p", 0.95},    {"min_p", 0.05},          {"repeat_penalty", 1.0}, {"stream", true},
                           {"cache_prompt", true}};
        Measure m;
        std::string buffer;
        bool first = true;
        const auto t0 = Clock::now();
        httplib::Request req;
        req.method = "POST";
        req.path = "/completion";
        req.body = body.dump();
        req.set_header("Content-Type", "application/json");
        req.content_receiver = [&](const char* data, std::size_t len, std::uint64_t, std::uint64_t) {
            buffer.append(data, len);
            std::size_t end;
            while ((end = buffer.find("\n\n")) != std::string::npos) {
                const std::string event = buffer.substr(0, end);
                buffer.erase(0, end + 2);
                if (event.rfind("data: ", 0) != 0) continue;
                const Json j = Json::parse(event.substr(6), nullptr, false);
                if (j.is_discarded()) continue;
                if (first && !j.value("content", std::string()).empty()) {
                    m.ttft = seconds_since(t0, Clock::now());
                    first = false;
                }
                if (j.value("stop", false)) {
                    const Json& t = j["timings"];
                    m.generated = t.value("predicted_n", 0ULL);
                    m.cached_tokens = t.value("cache_n", 0ULL);
                    m.prompt_tokens = m.cached_tokens + t.value("prompt_n", 0ULL);
                    m.server_ms = t.value("prompt_ms", 0.0) + t.value("predicted_ms", 0.0);
                }
            }
            return true;
        };
        auto res = cli.send(req);
        if (!res || res->status != 200) throw std::runtime_error("llama-server request failed");
        m.latency = seconds_since(t0, Clock::now());
        if (first) m.ttft = m.latency;
        return m;
    }
    pid_t pid() const { return pid_; }
    // Mean round trip of the health check: the bare HTTP cost.
    double health_rtt(int n) {
        httplib::Client cli("127.0.0.1", port_);
        std::vector<double> v;
        for (int i = 0; i < n; ++i) {
            const auto t0 = Clock::now();
            auto r = cli.Get("/health");
            if (r) v.push_back(seconds_since(t0, Clock::now()));
        }
        return mean(v);
    }

private:
    pid_t pid_ = -1;
    int port_;
};

// A port on 127.0.0.1 that nothing listens on now.
int free_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        throw std::runtime_error("no free port");
    }
    ::close(fd);
    return ntohs(addr.sin_port);
}

// Peak resident memory of a process in MiB (VmHWM), or -1 when unknown.
double peak_rss_mib(const std::string& pid) {
    std::ifstream in("/proc/" + pid + "/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("VmHWM:", 0) == 0) return std::strtod(line.c_str() + 6, nullptr) / 1024.0;
    }
    return -1.0;
}

// Starts this process's peak resident memory afresh from what it holds now.
void reset_own_peak_rss() { std::ofstream("/proc/self/clear_refs") << "5"; }

struct Summary {
    std::vector<double> tps, ttft, p50, p95;
    void add(const Round& r) {
        tps.push_back(r.tokens_per_second());
        std::vector<double> t, l;
        for (const auto& m : r.requests) {
            t.push_back(m.ttft);
            l.push_back(m.latency);
        }
        ttft.push_back(mean(t));
        p50.push_back(percentile(l, 0.50));
        p95.push_back(percentile(l, 0.95));
    }
};

std::filesystem::path bench_model(std::uint32_t layers) {
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / "velkor-bench-engine";
    std::filesystem::create_directories(dir);
    const auto path = dir / ("bench-" + std::to_string(layers) + "x512-32k-q8_0.gguf");
    if (!std::filesystem::exists(path)) {
        test::TinyModelSpec spec;
        spec.n_layer = layers;
        spec.n_embd = 512;
        spec.n_head = 8;
        spec.n_head_kv = 8;
        spec.n_ff = 1536;
        spec.n_ctx_train = 32768;
        spec.seed = 2024;
        spec.weight_type = test::TinyWeightType::Q8_0;
        spec.vocab_from = test::llama_vocab_dir() / "ggml-vocab-llama-spm.gguf";
        test::write_tiny_gguf(path, spec);
    }
    return path;
}

}  // namespace

int main(int argc, char** argv) {
    int reps = 3;
    int threads = 4;
    std::uint32_t gen = 128;
    bool deep = true;
    bool only_deep = false;
    std::vector<std::size_t> levels = {1, 8, 32};
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i];
        if (a == "--reps") reps = std::atoi(argv[i + 1]);
        if (a == "--threads") threads = std::atoi(argv[i + 1]);
        if (a == "--gen") gen = static_cast<std::uint32_t>(std::atoi(argv[i + 1]));
        if (a == "--deep") deep = std::atoi(argv[i + 1]) != 0;
        if (a == "--only-deep") only_deep = std::atoi(argv[i + 1]) != 0;
        if (a == "--levels") {
            levels.clear();
            std::string s = argv[i + 1];
            for (std::size_t p = 0; p < s.size();) {
                const std::size_t c = s.find(',', p);
                levels.push_back(static_cast<std::size_t>(std::stoul(s.substr(p, c - p))));
                p = c == std::string::npos ? s.size() : c + 1;
            }
        }
    }
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const std::uint64_t slots = 32;
    const std::uint32_t n_ctx = 16384;  // one pool for all slots, on both sides
    sorvane::run_llama_constructors();
    llama_log_set([](ggml_log_level, const char*, void*) {}, nullptr);
    llama_backend_init();

    std::vector<std::uint32_t> depths;
    if (!only_deep) depths.push_back(8);
    if (deep || only_deep) depths.push_back(16);
    for (const std::uint32_t layers : depths) {
        const auto path = bench_model(layers);
        // This depth's peak memory only: the previous depth's model and
        // engine are gone.
        reset_own_peak_rss();
        llama_model_params mp = llama_model_default_params();
        mp.n_gpu_layers = 0;
        std::unique_ptr<llama_model, decltype(&llama_model_free)> model(llama_model_load_from_file(path.c_str(), mp),
                                                                      llama_model_free);
        if (!model) throw std::runtime_error("cannot load " + path.string());
        Server server(VELKOR_LLAMA_SERVER, path, n_ctx, slots, threads, free_port());
        Server server_no_cache(VELKOR_LLAMA_SERVER, path, n_ctx, slots, threads, free_port(), {"--cache-ram", "0"});
        // All stay up for the whole model, as a serving process would.
        Ours ours(model.get(), n_ctx, slots, threads);
        struct Side {
            const char* name;
            std::function<Measure(const std::string&, std::uint32_t)> request;
        };
        const std::vector<Side> sides = {
            {"velkor", [&](const std::string& p, std::uint32_t n) { return ours.request(p, n); }},
            {"llama-server", [&](const std::string& p, std::uint32_t n) { return server.request(p, n); }},
            {"llama-server --cache-ram 0",
             [&](const std::string& p, std::uint32_t n) { return server_no_cache.request(p, n); }}};

        std::printf("model: %u layers, width 512, 32000-token vocabulary, Q8_0; %d threads, %llu slots, one "
                    "shared KV pool of %u cells, greedy, %u generated tokens per request\n",
                    layers, threads, static_cast<unsigned long long>(slots), n_ctx, gen);
        std::printf("(medians of %d rounds, the range of the rounds in brackets; each round runs the sides one "
                    "after the other, who goes first rotating)\n",
                    reps);
        std::printf("%-7s %-27s %9s %17s %8s %8s %8s %17s\n", "streams", "engine", "tok/s", "(range)", "TTFT ms",
                    "p50 ms", "p95 ms", "(range)");
        for (const std::size_t level : levels) {
            std::vector<Summary> summary(sides.size());
            for (int r = 0; r <= reps; ++r) {  // round 0 warms every side up
                // Fresh prompts each round, so no round is served from the
                // previous round's cached prefixes.
                const auto prompts = make_prompts(level, static_cast<std::uint32_t>(1000 * layers + 10 * level + r));
                for (std::size_t k = 0; k < sides.size(); ++k) {
                    const std::size_t i = (k + static_cast<std::size_t>(r)) % sides.size();
                    const Round round =
                        run_round(prompts, [&](const std::string& p) { return sides[i].request(p, gen); });
                    if (r > 0) summary[i].add(round);
                }
            }
            for (std::size_t i = 0; i < sides.size(); ++i) {
                const Summary& s = summary[i];
                const auto [tps_lo, tps_hi] = std::minmax_element(s.tps.begin(), s.tps.end());
                const auto [p95_lo, p95_hi] = std::minmax_element(s.p95.begin(), s.p95.end());
                std::printf("%-7zu %-27s %9.1f (%7.1f-%7.1f) %8.1f %8.1f %8.1f (%7.1f-%7.1f)\n", level, sides[i].name,
                            percentile(s.tps, 0.5), *tps_lo, *tps_hi, 1000 * percentile(s.ttft, 0.5),
                            1000 * percentile(s.p50, 0.5), 1000 * percentile(s.p95, 0.5), 1000 * *p95_lo,
                            1000 * *p95_hi);
            }
            // Paired ratios: velkor's round against the same round of a server.
            for (std::size_t i = 1; i < sides.size(); ++i) {
                std::vector<double> tps_ratio, p95_ratio;
                for (std::size_t k = 0; k < summary[0].tps.size(); ++k) {
                    tps_ratio.push_back(summary[0].tps[k] / summary[i].tps[k]);
                    p95_ratio.push_back(summary[0].p95[k] / summary[i].p95[k]);
                }
                const auto [t_lo, t_hi] = std::minmax_element(tps_ratio.begin(), tps_ratio.end());
                const auto [l_lo, l_hi] = std::minmax_element(p95_ratio.begin(), p95_ratio.end());
                std::printf("%-7zu velkor / %-27s tok/s %.3f (%.3f-%.3f), p95 %.3f (%.3f-%.3f)\n", level,
                            sides[i].name, percentile(tps_ratio, 0.5), *t_lo, *t_hi, percentile(p95_ratio, 0.5),
                            *l_lo, *l_hi);
            }
        }

        // Prefix reuse: the share of prompt tokens that a side took from its
        // cache rather than decoding them (velkor: prompt tokens less the
        // prompt tokens its engine decoded).
        struct Hits {
            std::uint64_t prompt = 0, reused = 0;
            double percent() const { return prompt == 0 ? 0.0 : 100.0 * static_cast<double>(reused) / prompt; }
        };
        std::vector<double> http_overhead;
        const auto measure = [&](std::size_t i, const std::vector<std::string>& prompts,
                                 std::chrono::milliseconds stagger, Hits& hits) {
            const std::uint64_t decoded_before = ours.decoded();
            const Round round =
                run_round(prompts, [&](const std::string& p) { return sides[i].request(p, 16); }, stagger);
            if (i == 0) {
                std::uint64_t prompt = 0, generated_decoded = 0;
                for (const auto& m : round.requests) {
                    prompt += m.prompt_tokens;
                    generated_decoded += m.decoded_last ? m.generated : m.generated - 1;
                }
                const std::uint64_t prefilled = ours.decoded() - decoded_before - generated_decoded;
                hits.prompt += prompt;
                hits.reused += prompt - prefilled;
                return;
            }
            for (const auto& m : round.requests) {
                hits.prompt += m.prompt_tokens;
                hits.reused += m.cached_tokens;
                if (i == 1) http_overhead.push_back(m.latency * 1000 - m.server_ms);
            }
        };
        const auto print_hits = [&](const char* what, const std::vector<Hits>& hits) {
            std::printf("prefix cache, %s:", what);
            for (std::size_t i = 0; i < sides.size(); ++i) {
                std::printf("%s %s %.1f%% (%llu of %llu)", i == 0 ? "" : ",", sides[i].name, hits[i].percent(),
                            static_cast<unsigned long long>(hits[i].reused),
                            static_cast<unsigned long long>(hits[i].prompt));
            }
            std::printf("\n");
        };
        {
            // Shared system prompt: waves of 8 concurrent requests whose
            // prompts share a long prefix.
            const std::string system = make_prompts(1, 77, {}, 300, 300)[0];
            std::vector<Hits> hits(sides.size());
            for (int wave = 0; wave < 4; ++wave) {
                const auto prompts = make_prompts(8, static_cast<std::uint32_t>(500 + wave), system, 10, 40);
                for (std::size_t i = 0; i < sides.size(); ++i) {
                    measure(i, prompts, std::chrono::milliseconds(0), hits[i]);
                }
            }
            print_hits("4 waves of 8 requests sharing a system prompt", hits);
        }
        // Conversations: 8 of them behind one system prompt, each turn
        // resending its whole history with a few new words; the requests of a
        // turn start 20 ms apart, in the conversations' order or in a new
        // shuffled order every turn. The first turn seats the conversations;
        // the figure counts the three follow-up turns.
        for (const bool shuffled : {false, true}) {
            std::vector<Hits> hits(sides.size());
            for (std::size_t i = 0; i < sides.size(); ++i) {
                const std::string system = make_prompts(1, shuffled ? 79 : 78, {}, 300, 300)[0];
                std::vector<std::string> history(8, system);
                std::mt19937 order_rng(5);
                for (std::uint32_t turn = 0; turn < 4; ++turn) {
                    std::vector<std::size_t> order(history.size());
                    for (std::size_t c = 0; c < history.size(); ++c) {
                        const auto seed = 600 + 10 * turn + static_cast<std::uint32_t>(c);
                        history[c] += " " + make_prompts(1, seed, {}, 20, 40)[0];
                        order[c] = c;
                    }
                    if (shuffled) std::shuffle(order.begin(), order.end(), order_rng);
                    std::vector<std::string> prompts;
                    for (const std::size_t c : order) prompts.push_back(history[c]);
                    Hits seating;
                    measure(i, prompts, std::chrono::milliseconds(20), turn == 0 ? seating : hits[i]);
                }
            }
            print_hits(shuffled ? "8 conversations, follow-up turns arriving shuffled"
                                : "8 conversations, follow-up turns arriving in order",
                       hits);
        }
        std::printf("llama-server HTTP road: /health round trip %.2f ms; per request, client latency minus the "
                    "server's own prompt and generation time: mean %.1f ms, p95 %.1f ms\n",
                    1000 * server.health_rtt(50), mean(http_overhead), percentile(http_overhead, 0.95));
        std::printf("peak RSS: velkor %.1f MiB (the whole benchmark process, its HTTP clients included), "
                    "llama-server %.1f MiB, llama-server --cache-ram 0 %.1f MiB\n",
                    peak_rss_mib("self"), peak_rss_mib(std::to_string(server.pid())),
                    peak_rss_mib(std::to_string(server_no_cache.pid())));
        std::printf("\n");
    }
    return 0;
}
