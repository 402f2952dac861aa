// The continuous-batching engine on a scripted tiny model whose next token is
// fixed by the current one: each letter is followed by the next letter of the
// alphabet (z by a, the line feed by a), so every request's exact reply follows
// from the last byte of its own prompt, whatever else shares the batch. Image
// attachments go through a tiny generated vision projector.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <thread>
#include <vector>

#include <llama.h>
#include <mtmd-helper.h>
#include <mtmd.h>

#include "model/log_capture.hpp"
#include "sorvane/engine.hpp"
#include "sorvane/llama_util.hpp"
#include "support/hang_limit.hpp"
#include "support/temp_dir.hpp"
#include "support/tiny_gguf.hpp"
#include "support/tiny_media.hpp"

namespace velkor::sorvane {
namespace {

using model::testing::LogCapture;

struct ModelFree {
    void operator()(llama_model* m) const noexcept { llama_model_free(m); }
};

// One scripted model for the whole suite, and a tiny vision projector for it
// (made on first use): attention and feed-forward weights of the scripted
// model are zero, so image embeddings never change the next token.
class ScriptedModel {
public:
    static ScriptedModel& instance() {
        static ScriptedModel instance;
        return instance;
    }
    static std::shared_ptr<llama_model> get() { return instance().model_; }
    static mtmd_context* projector() {
        ScriptedModel& m = instance();
        std::call_once(m.projector_once_, [&m] {
            test::write_tiny_mmproj(m.dir_ / "abc.mmproj.gguf", m.dir_ / "abc.gguf");
            mtmd_context_params p = mtmd_context_params_default();
            p.use_gpu = false;
            p.print_timings = false;
            p.n_threads = 2;
            m.projector_.reset(mtmd_init_from_file((m.dir_ / "abc.mmproj.gguf").c_str(), m.model_.get(), p));
        });
        if (!m.projector_) throw std::runtime_error("cannot load the tiny projector");
        return m.projector_.get();
    }

private:
    ScriptedModel() {
        run_llama_constructors();
        llama_log_set([](ggml_log_level, const char*, void*) {}, nullptr);
        mtmd_helper_log_set([](ggml_log_level, const char*, void*) {}, nullptr);
        llama_backend_init();
        test::TinyModelSpec spec;
        for (char c = 'a'; c <= 'z'; ++c) spec.script.emplace_back(1, c);
        spec.script_loops = true;
        test::write_tiny_gguf(dir_ / "abc.gguf", spec);
        llama_model_params mp = llama_model_default_params();
        mp.n_gpu_layers = 0;
        model_.reset(llama_model_load_from_file((dir_ / "abc.gguf").c_str(), mp), ModelFree{});
        if (!model_) throw std::runtime_error("cannot load the scripted model");
    }
    struct MtmdFree {
        void operator()(mtmd_context* c) const noexcept { mtmd_free(c); }
    };
    test::TempDir dir_;
    std::shared_ptr<llama_model> model_;
    std::once_flag projector_once_;
    std::unique_ptr<mtmd_context, MtmdFree> projector_;  // freed before the model
};

// The reply the script gives to a prompt: the letters after its last byte.
std::string continuation(const std::string& prompt, std::size_t n) {
    char c = prompt.back() >= 'a' && prompt.back() <= 'z' ? prompt.back() : 'a' - 1;
    std::string out;
    for (std::size_t i = 0; i < n; ++i) {
        c = c == 'z' ? 'a' : static_cast<char>(c + 1);
        out += c;
    }
    return out;
}

GenerationParams params(std::uint32_t max_tokens) {
    GenerationParams p;
    p.temperature = 0.0;
    p.max_tokens = max_tokens;
    return p;
}

struct Sent {
    ReplyReceiver reply;
    std::optional<Channel<std::string>::Receiver> stream;
};

// Reads a stream to its end on a thread of its own, so that the engine never
// waits on it.
class Drain {
public:
    explicit Drain(Channel<std::string>::Receiver rx) {
        first_future_ = first_.get_future();
        thread_ = std::jthread([this, rx = std::move(rx)]() mutable {
            while (auto chunk = rx.recv()) {
                std::lock_guard lock(mutex_);
                text_ += *chunk;
                signal_first();
            }
            std::lock_guard lock(mutex_);
            signal_first();
        });
    }
    // Waits for the first chunk (or the end of the stream).
    void wait_first() { first_future_.wait(); }
    // Waits for the end of the stream.
    std::string text() {
        thread_.join();
        return text_;
    }

private:
    void signal_first() {
        if (!signalled_) first_.set_value();
        signalled_ = true;
    }
    std::mutex mutex_;
    std::string text_;
    bool signalled_ = false;
    std::promise<void> first_;
    std::future<void> first_future_;
    std::jthread thread_;
};

// A failure that llama.cpp's decode throws instead of returning.
constexpr std::int32_t kDecodeThrows = INT32_MIN;

// Counts the tokens of every decoded batch and can make chosen decodes fail.
struct DecodeProbe {
    std::mutex mutex;
    std::uint64_t calls = 0;
    std::uint64_t tokens = 0;
    std::uint64_t fail_on_call = 0;  // 1-based; 0: never
    std::int32_t keep_tokens = 0;    // decoded for real before the failure
    std::int32_t fail_rc = -3;
    std::function<void(const llama_batch&)> before;  // runs ahead of every decode
    std::uint64_t aborted = 0;                       // decodes that gave up (returned 2)

    DecodeFunction function() {
        return [this](llama_context* ctx, llama_batch& batch) {
            std::lock_guard lock(mutex);
            ++calls;
            if (before) before(batch);
            if (calls == fail_on_call) {
                if (keep_tokens > 0) {
                    llama_batch part = batch;
                    part.n_tokens = keep_tokens;
                    if (llama_decode(ctx, part) != 0) return -100;
                }
                if (fail_rc == kDecodeThrows) throw std::bad_alloc();
                return fail_rc;
            }
            tokens += static_cast<std::uint64_t>(batch.n_tokens);
            const std::int32_t rc = llama_decode(ctx, batch);
            if (rc == 2) ++aborted;
            return rc;
        };
    }
    std::uint64_t decoded() {
        std::lock_guard lock(mutex);
        return tokens;
    }
};

// A model of random weights, attention included, made once: a request's reply
// depends on every entry its sequence holds in the KV pool, so entries that
// another request's cancellation removed or left behind change it.
std::shared_ptr<llama_model> attending_model() {
    static const std::shared_ptr<llama_model> model = [] {
        (void)ScriptedModel::get();  // llama.cpp set up
        static const test::TempDir dir;
        test::write_tiny_gguf(dir / "random.gguf", test::TinyModelSpec{});
        llama_model_params mp = llama_model_default_params();
        mp.n_gpu_layers = 0;
        std::shared_ptr<llama_model> m(llama_model_load_from_file((dir / "random.gguf").c_str(), mp), ModelFree{});
        if (!m) throw std::runtime_error("cannot load the random model");
        return m;
    }();
    return model;
}

// The sequences a batch holds tokens of.
std::set<llama_seq_id> sequences_of(const llama_batch& batch) {
    std::set<llama_seq_id> seqs;
    for (std::int32_t i = 0; i < batch.n_tokens; ++i) seqs.insert(batch.seq_id[i][0]);
    return seqs;
}

class Engine : public ::testing::Test {
protected:
    BatchEngine start(std::uint64_t slots, std::uint64_t batch = 2048, std::uint32_t n_ctx = 8192,
                      std::optional<std::uint64_t> max_waiting = std::nullopt, DecodeFunction decode = {},
                      bool projector = false, std::shared_ptr<llama_model> served = nullptr) {
        auto model = served ? std::move(served) : ScriptedModel::get();
        EngineModel m;
        m.model = model.get();
        if (projector) m.projector = ScriptedModel::projector();
        m.n_ctx = n_ctx;
        m.keep_alive = model;
        EngineOptions opt;
        opt.slots = slots;
        opt.batch_size = batch;
        opt.max_waiting = max_waiting;
        opt.threads = 2;
        opt.decode = std::move(decode);
        return start_batch_engine("abc", std::move(m), DrafterConfig{}, std::move(opt));
    }

    static Sent send(const BatchEngine& engine, std::string prompt, const GenerationParams& p,
                     std::size_t stream_capacity = 0, std::vector<std::vector<std::uint8_t>> media = {}) {
        auto [tx, rx] = make_reply_channel();
        EngineRequest request{PromptInput{std::move(prompt)}, p, std::move(media), {}, std::move(tx)};
        Sent sent{std::move(rx), std::nullopt};
        if (stream_capacity > 0) {
            auto channel = make_stream_channel(stream_capacity);
            request.stream = std::move(channel.sender);
            sent.stream = std::move(channel.receiver);
        }
        send_engine_request(engine, std::move(request));
        return sent;
    }

    static std::string error_of(ReplyReceiver& r) {
        try {
            r.get();
        } catch (const EngineError& e) {
            return e.message();
        } catch (const RequestDropped& e) {
            return e.what();
        }
        return "answered";
    }
};

// A prompt of `length` bytes ending with `last`.
std::string prompt_of(std::size_t length, char last) {
    std::string p;
    for (std::size_t i = 0; i + 1 < length; ++i) p += static_cast<char>('A' + (i * 7) % 26);
    p += last;
    return p;
}

TEST_F(Engine, ConcurrentStreamsEachGetTheirOwnReply) {
    struct Case {
        std::size_t streams;
        std::uint64_t slots;
        std::uint64_t batch;  // small batches spread prompts over steps and make tokens wait
    };
    for (const Case c : {Case{1, 4, 2048}, Case{8, 4, 64}, Case{32, 32, 48}}) {
        SCOPED_TRACE(c.streams);
        auto engine = start(c.slots, c.batch);
        struct Expect {
            std::string content;
            std::uint32_t prompt_tokens;
            bool streamed;
        };
        std::vector<Expect> expected(c.streams);
        std::vector<std::optional<Sent>> sent(c.streams);
        std::vector<std::jthread> senders;
        for (std::size_t i = 0; i < c.streams; ++i) {
            const std::string prompt = prompt_of(3 + (i * 37) % 150, i % 3 == 0 ? '\n' : static_cast<char>('a' + i % 26));
            const auto max_tokens = static_cast<std::uint32_t>(5 + (i * 11) % 40);
            expected[i] = {continuation(prompt, max_tokens), static_cast<std::uint32_t>(prompt.size()), i % 2 == 0};
            // Requests arrive from several threads, at different moments.
            senders.emplace_back([&, i, prompt, max_tokens] {
                std::this_thread::sleep_for(std::chrono::milliseconds(i % 4));
                sent[i].emplace(send(engine, prompt, params(max_tokens), expected[i].streamed ? 4 : 0));
            });
        }
        senders.clear();
        // Every stream is read at once: a reader that lags holds up the engine.
        std::vector<std::unique_ptr<Drain>> drains(c.streams);
        for (std::size_t i = 0; i < c.streams; ++i) {
            if (sent[i]->stream) drains[i] = std::make_unique<Drain>(std::move(*sent[i]->stream));
        }
        for (std::size_t i = 0; i < c.streams; ++i) {
            const std::string streamed = drains[i] ? drains[i]->text() : "";
            const EngineReply reply = sent[i]->reply.get();
            EXPECT_EQ(reply.content, expected[i].content) << "stream " << i;
            EXPECT_EQ(reply.prompt_tokens, expected[i].prompt_tokens);
            EXPECT_EQ(reply.completion_tokens, expected[i].content.size());
            EXPECT_EQ(reply.finish_reason, FinishReason::Length);
            EXPECT_FALSE(reply.top_logits);
            if (expected[i].streamed) {
                EXPECT_EQ(streamed, reply.content);
            }
        }
    }
}

TEST_F(Engine, PrefixCacheDecodesOnlyNewTokens) {
    LogCapture log("sorvane_runtime::batching");
    DecodeProbe probe;
    auto engine = start(2, 2048, 8192, std::nullopt, probe.function());
    const std::string base = prompt_of(300, 'c');

    const EngineReply first = send(engine, base, params(6)).reply.get();
    ASSERT_EQ(first.content, "defghi");
    // Prefill of 300 tokens, then 5 generated tokens decoded (the sixth ends
    // the request before it is decoded).
    EXPECT_EQ(probe.decoded(), 305U);

    struct Case {
        std::string prompt;
        std::uint32_t max_tokens;
        std::uint64_t new_tokens;  // prompt tokens the cache cannot supply
        const char* log_line;
    };
    const std::string extended = base + "defgh" + "XYZm";  // the cached 305 tokens, then 4 new
    const std::string diverged = base.substr(0, 200) + "qrs";
    for (const Case& c : {Case{extended, 4, 4, "prefix cache hit (extension, no trim needed) slot=0 reused_tokens=305"},
                          Case{diverged, 3, 3, "prefix cache hit slot=0 reused_tokens=200"}}) {
        SCOPED_TRACE(c.log_line);
        const std::uint64_t before = probe.decoded();
        const EngineReply warm = send(engine, c.prompt, params(c.max_tokens)).reply.get();
        EXPECT_EQ(warm.content, continuation(c.prompt, c.max_tokens));
        EXPECT_EQ(warm.prompt_tokens, c.prompt.size());  // the reused prefix counts
        EXPECT_EQ(probe.decoded() - before, c.new_tokens + c.max_tokens - 1);
        EXPECT_TRUE(log.contains(c.log_line));
    }

    // A cold engine gives the same reply for the same prompt.
    auto cold = start(1);
    EXPECT_EQ(send(cold, extended, params(4)).reply.get().content, continuation(extended, 4));
}

TEST_F(Engine, QueueFullIsAnsweredAtOnceWhileOthersFinish) {
    auto engine = start(1, 2048, 8192, 1);
    // The first request holds the only slot: its reader takes nothing yet,
    // so the engine waits on its full stream.
    Sent busy = send(engine, "go\n", params(40), 1);
    Sent waiting = send(engine, "wait m", params(3));
    Sent refused = send(engine, "no", params(3));
    EXPECT_TRUE(refused.reply.ready());
    EXPECT_EQ(error_of(refused.reply), "Inference queue full for 'batched': 1 requests already waiting (max 1)");

    std::string streamed;
    while (auto chunk = busy.stream->recv()) streamed += *chunk;
    EXPECT_EQ(busy.reply.get().content, continuation("go\n", 40));
    EXPECT_EQ(streamed, continuation("go\n", 40));
    EXPECT_EQ(waiting.reply.get().content, "nop");
    // Room again: the next request is taken.
    EXPECT_EQ(send(engine, "x", params(2)).reply.get().content, "yz");
}

TEST_F(Engine, CancellationEndsOnlyTheDepartedRequest) {
    for (const bool drop_reply : {true, false}) {
        SCOPED_TRACE(drop_reply ? "reply receiver dropped" : "stream reader dropped");
        DecodeProbe probe;
        auto engine = start(2, 2048, 8192, std::nullopt, probe.function());
        const std::string long_prompt = prompt_of(120, 'k');
        Sent gone = send(engine, long_prompt, params(5000), 8);
        Sent other = send(engine, "other p", params(30));
        if (drop_reply) {
            Drain drain(std::move(*gone.stream));
            drain.wait_first();  // generating now
            { ReplyReceiver dropped = std::move(gone.reply); }
            drain.text();  // the stream ends with the slot
        } else {
            ASSERT_TRUE(gone.stream->recv());  // generating now
            gone.stream.reset();
            const EngineReply partial = gone.reply.get();
            EXPECT_EQ(partial.finish_reason, FinishReason::EndOfGeneration);
            EXPECT_LT(partial.content.size(), 5000U);
            EXPECT_EQ(partial.content, continuation(long_prompt, partial.content.size()));
        }
        EXPECT_EQ(other.reply.get().content, continuation("other p", 30));
        if (drop_reply) {
            // Its KV went with it: the same prompt is prefilled whole.
            const std::uint64_t before = probe.decoded();
            EXPECT_EQ(send(engine, long_prompt, params(2)).reply.get().content, "lm");
            EXPECT_EQ(probe.decoded() - before, 120U + 1U);
        }
    }
}

// A caller that leaves while its prompt is evaluated frees its slot at the
// next step, or at once, inside the decode, when its prompt is all the step
// holds; a step that another request shares is never given up. The others
// are served as if it had never come, and its KV goes with it.
TEST_F(Engine, ACancelledPromptLeavesTheOthersAsTheyWouldBeAlone) {
    const auto model = attending_model();
    const std::string long_prompt = prompt_of(3000, 'k');
    const std::string other_prompt = "a short question q";
    const auto alone = [&](const std::string& prompt, std::uint32_t n) {
        auto engine = start(1, 64, 8192, std::nullopt, {}, false, model);
        return send(engine, prompt, params(n)).reply.get().content;
    };
    const std::string other_alone = alone(other_prompt, 60);
    const std::string long_alone = alone(long_prompt, 4);

    struct Case {
        const char* name;
        bool shared;  // the other request generates in the cancelled prompt's steps
        std::uint64_t aborted;
    };
    for (const Case c : {Case{"the prompt shares its steps", true, 0}, Case{"the prompt is alone in its step", false, 1}}) {
        SCOPED_TRACE(c.name);
        DecodeProbe probe;
        // Batches of 64: the long prompt takes many steps to prefill.
        auto engine = start(2, 64, 8192, std::nullopt, probe.function(), false, model);
        std::unique_ptr<Sent> other;
        std::optional<Drain> drain;
        if (c.shared) {
            other = std::make_unique<Sent>(send(engine, other_prompt, params(60), 4));
            drain.emplace(std::move(*other->stream));
            drain->wait_first();  // generating, in slot 0
        }
        const llama_seq_id seq = c.shared ? 1 : 0;
        std::optional<ReplyReceiver> gone;
        bool shared_when_cancelled = false;
        {
            std::lock_guard lock(probe.mutex);
            // The caller goes while the third batch of its prompt is decoded.
            probe.before = [&, batches = 0](const llama_batch& batch) mutable {
                const std::set<llama_seq_id> seqs = sequences_of(batch);
                if (!gone || seqs.count(seq) == 0 || ++batches < 3) return;
                shared_when_cancelled = seqs.size() > 1;
                gone.reset();
            };
        }
        Sent cancelled = send(engine, long_prompt, params(4));
        {
            std::lock_guard lock(probe.mutex);
            gone.emplace(std::move(cancelled.reply));
        }
        if (other) {
            ASSERT_TRUE(test::eventually([&] { return other->reply.ready(); }));
            EXPECT_EQ(drain->text(), other_alone);
            EXPECT_EQ(other->reply.get().content, other_alone);
        } else {
            // Once the decode in which its caller went has returned (the
            // probe holds its lock until then).
            ASSERT_TRUE(test::eventually([&] {
                std::lock_guard lock(probe.mutex);
                return !gone;
            }));
            EXPECT_EQ(send(engine, other_prompt, params(60)).reply.get().content, other_alone);
        }
        std::uint64_t before = 0;
        {
            std::lock_guard lock(probe.mutex);
            EXPECT_FALSE(gone);
            EXPECT_EQ(shared_when_cancelled, c.shared);
            EXPECT_EQ(probe.aborted, c.aborted);
            probe.before = nullptr;
            before = probe.tokens;
        }
        // Nothing of it stayed behind: the same prompt is evaluated whole,
        // and answered as alone.
        EXPECT_EQ(send(engine, long_prompt, params(4)).reply.get().content, long_alone);
        EXPECT_EQ(probe.decoded() - before, long_prompt.size() + 3);
    }
}

TEST_F(Engine, MaxTokensBoundsTheReply) {
    auto engine = start(2);
    for (const std::uint32_t max_tokens : {0U, 1U, 7U}) {
        SCOPED_TRACE(max_tokens);
        Sent sent = send(engine, "count m", params(max_tokens), 4);
        Drain drain(std::move(*sent.stream));
        const EngineReply reply = sent.reply.get();
        EXPECT_EQ(reply.content, continuation("count m", max_tokens));
        EXPECT_EQ(drain.text(), reply.content);
        EXPECT_EQ(reply.completion_tokens, max_tokens);
        EXPECT_EQ(reply.prompt_tokens, 7U);
        EXPECT_EQ(reply.finish_reason, FinishReason::Length);
    }
}

TEST_F(Engine, PromptLongerThanTheContextIsRefused) {
    auto engine = start(2, 2048, 256);
    struct Case {
        std::size_t length;
        std::string error;  // empty: admitted
    };
    for (const Case& c : {Case{256, "Inference error: prompt of 256 tokens exceeds context window 256"},
                          Case{900, "Inference error: prompt of 900 tokens exceeds context window 256"},
                          Case{255, ""}, Case{0, "empty prompt"}}) {
        SCOPED_TRACE(c.length);
        const std::string prompt = c.length == 0 ? "" : prompt_of(c.length, 'b');
        if (c.error.empty()) {
            // Alone: the prompt and its one token fill the whole context.
            const EngineReply reply = send(engine, prompt, params(50)).reply.get();
            EXPECT_EQ(reply.content, "c");
            EXPECT_EQ(reply.finish_reason, FinishReason::Length);
            continue;
        }
        Sent other = send(engine, "fine t", params(4));
        Sent sent = send(engine, prompt, params(50));
        EXPECT_EQ(error_of(sent.reply), c.error);
        EXPECT_EQ(other.reply.get().content, "uvwx");
    }
}

TEST_F(Engine, FailedDecodeEndsTheSampledRequestsAndResyncsTheRest) {
    struct Case {
        const char* name;
        std::int32_t keep_tokens;  // of the failed batch, decoded before it failed
        std::int32_t rc;
        bool neighbour;  // a generating request shares the failed batch
        std::string neighbour_error;
    };
    for (const Case& c : {Case{"nothing kept, neighbour fails", 0, -3, true, "Inference error: decode failed: Decode Error -3: unknown"},
                          Case{"part of the batch kept", 20, -3, false, ""},
                          Case{"invalid batch", 0, -1, true, "Inference error: decode failed: Decode Error -1: n_tokens == 0"},
                          Case{"the decode throws", 0, kDecodeThrows, true,
                               "Inference error: decode failed: llama.cpp ran out of memory"}}) {
        SCOPED_TRACE(c.name);
        DecodeProbe probe;
        // Batches of 32: the long prompt takes several steps to prefill.
        auto engine = start(2, 32, 8192, std::nullopt, probe.function());
        std::unique_ptr<Sent> neighbour;
        std::optional<Drain> drain;
        if (c.neighbour) {
            neighbour = std::make_unique<Sent>(send(engine, "near a", params(4000), 4));
            drain.emplace(std::move(*neighbour->stream));
            drain->wait_first();  // generating
        }
        {
            std::lock_guard lock(probe.mutex);
            probe.fail_on_call = probe.calls + 2;  // while the long prompt is half in
            probe.keep_tokens = c.keep_tokens;
            probe.fail_rc = c.rc;
        }
        const std::string long_prompt = prompt_of(150, 'f');
        Sent victim = send(engine, long_prompt, params(7));
        const EngineReply reply = victim.reply.get();
        EXPECT_EQ(reply.content, continuation(long_prompt, 7));
        if (neighbour) {
            EXPECT_EQ(error_of(neighbour->reply), c.neighbour_error);
        }
        // The engine serves on.
        EXPECT_EQ(send(engine, "after q", params(3)).reply.get().content, "rst");
    }
}

TEST_F(Engine, ShutdownAnswersEveryCallerAndStopsTheThread) {
    auto engine = start(4);
    std::vector<Sent> sent;
    std::vector<std::unique_ptr<Drain>> drains;
    for (int i = 0; i < 8; ++i) {
        sent.push_back(send(engine, prompt_of(10 + static_cast<std::size_t>(i), 'a'), params(6000), 4));
        drains.push_back(std::make_unique<Drain>(std::move(*sent.back().stream)));
    }
    for (int i = 0; i < 4; ++i) drains[static_cast<std::size_t>(i)]->wait_first();  // seated
    Channel<EngineRequest>::Sender requests = engine.requests;
    engine = BatchEngine{};  // the last shared reference: stops and joins
    EXPECT_TRUE(requests.receiver_gone());
    for (std::size_t i = 0; i < sent.size(); ++i) {
        EXPECT_EQ(error_of(sent[i].reply), i < 4 ? "batch engine shutting down" : "batch engine dropped the request");
        drains[i]->text();  // every stream has ended
    }
}

TEST_F(Engine, AContextThatCannotBeMadeFailsTheStart) {
    // More sequences than llama.cpp allows: the start fails, not every
    // request after it.
    auto model = ScriptedModel::get();
    EngineModel m;
    m.model = model.get();
    m.n_ctx = 512;
    m.keep_alive = model;
    EngineOptions opt;
    opt.slots = 300;
    try {
        (void)start_batch_engine("gone", std::move(m), DrafterConfig{}, std::move(opt));
        FAIL() << "started";
    } catch (const EngineError& e) {
        EXPECT_EQ(e.message(),
                  "batch context init failed: 300 slots need as many sequences, and llama.cpp seats at most 256");
    }
}

TEST_F(Engine, SendingToAStoppedEngineFails) {
    auto engine = start(1);
    engine.shared->shutdown_->store(true);
    engine.shared->wake_.interrupt();
    while (!engine.requests.receiver_gone()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    auto [tx, rx] = make_reply_channel();
    try {
        send_engine_request(engine, EngineRequest{PromptInput{"x"}, params(1), {}, {}, std::move(tx)});
        FAIL() << "sent";
    } catch (const EngineError& e) {
        EXPECT_EQ(e.message(), "batch engine for abc is no longer running");
    }
    EXPECT_EQ(error_of(rx), "batch engine dropped the request");
}

// Media markers, attachments and what the tiny projector makes of them: an
// image of any size becomes (32 / 8)^2 = 16 embeddings.
const std::string kMarker = mtmd_default_marker();
constexpr std::uint32_t kImageTokens = 16;

std::vector<std::uint8_t> png() { return test::tiny_png(12, 9); }

TEST_F(Engine, MediaRequestsTheEngineCannotTakeAreRefused) {
    using Media = std::vector<std::vector<std::uint8_t>>;
    const std::vector<std::uint8_t> not_an_image = {'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e', '!'};
    struct Case {
        const char* name;
        bool projector;
        std::string prompt;
        Media media;
        std::string error;
    };
    const std::string one = "look " + kMarker + " here\n";
    const std::string two = "look " + kMarker + " and " + kMarker + "\n";
    for (const Case& c :
         {Case{"no projector", false, one, {png()},
               "Inference error: this model is served text-only: it has no projector, so it cannot take image or "
               "audio attachments"},
          Case{"bytes that are no image", true, two, {png(), not_an_image},
               "Inference error: attachment 1 could not be decoded: Bitmap creation returned null"},
          Case{"audio without an audio tower", true, two, {png(), test::tiny_wav(1600)},
               "Inference error: attachment 1 is audio, which this projector has no tower for"},
          Case{"more attachments than markers", true, one, {png(), png()},
               "Inference error: multimodal tokenization failed: Number of bitmaps does not match number of markers"},
          Case{"more markers than attachments", true, two, {png()},
               "Inference error: multimodal tokenization failed: Number of bitmaps does not match number of markers"},
          // mtmd gives no logits for an attachment: nothing to sample from.
          Case{"prompt ending with an attachment", true, "look " + kMarker, {png()},
               "Inference error: the prompt ends with an attachment: a multimodal prompt needs text after its last "
               "media marker"},
          Case{"markers without attachments are text", true, one, {}, ""}}) {
        SCOPED_TRACE(c.name);
        auto engine = start(2, 2048, 8192, std::nullopt, {}, c.projector);
        Sent other = send(engine, "fine t", params(4));
        Sent sent = send(engine, c.prompt, params(3), 0, c.media);
        if (c.error.empty()) {
            const EngineReply reply = sent.reply.get();
            EXPECT_EQ(reply.content, "abc");
            EXPECT_EQ(reply.prompt_tokens, c.prompt.size());  // one token per byte, the marker's too
        } else {
            EXPECT_EQ(error_of(sent.reply), c.error);
        }
        EXPECT_EQ(other.reply.get().content, "uvwx");
    }
}

TEST_F(Engine, MediaRequestIsPrefilledThroughTheProjector) {
    mtmd_context* projector = ScriptedModel::projector();
    ASSERT_TRUE(mtmd_support_vision(projector));
    EXPECT_FALSE(mtmd_support_audio(projector));
    struct Case {
        std::string prompt;
        std::size_t images;
        std::uint32_t max_tokens;
    };
    for (const Case& c : {Case{"what is in " + kMarker + "? answer k", 1, 5},
                          Case{kMarker + kMarker + " compare them\n", 2, 30}}) {
        SCOPED_TRACE(c.prompt);
        const std::vector<std::vector<std::uint8_t>> media(c.images, png());
        // The prompt as the projector splits it: text tokens and image chunks.
        std::uint32_t chunk_tokens = 0;
        {
            std::vector<std::unique_ptr<mtmd_bitmap, decltype(&mtmd_bitmap_free)>> bitmaps;
            std::vector<const mtmd_bitmap*> views;
            for (const auto& m : media) {
                bitmaps.emplace_back(
                    mtmd_helper_bitmap_init_from_buf(projector, m.data(), m.size(), false, mtmd_helper_init_opt_default())
                        .bitmap,
                    &mtmd_bitmap_free);
                ASSERT_TRUE(bitmaps.back());
                views.push_back(bitmaps.back().get());
            }
            std::unique_ptr<mtmd_input_chunks, decltype(&mtmd_input_chunks_free)> chunks(mtmd_input_chunks_init(),
                                                                                         &mtmd_input_chunks_free);
            const mtmd_input_text text{c.prompt.c_str(), c.prompt.size(), true, true};
            ASSERT_EQ(mtmd_tokenize(projector, chunks.get(), &text, views.data(), views.size()), 0);
            chunk_tokens = static_cast<std::uint32_t>(mtmd_helper_get_n_tokens(chunks.get()));
        }
        const std::size_t text_bytes = c.prompt.size() - c.images * kMarker.size();
        EXPECT_EQ(chunk_tokens, text_bytes + c.images * kImageTokens);

        DecodeProbe probe;
        auto engine = start(2, 2048, 8192, std::nullopt, probe.function(), true);
        Sent other = send(engine, "beside m", params(6), 2);
        Drain drain(std::move(*other.stream));
        Sent sent = send(engine, c.prompt, params(c.max_tokens), 0, media);
        const EngineReply reply = sent.reply.get();
        // The reply follows the last text byte: the image embeddings went in
        // without disturbing the scripted text.
        EXPECT_EQ(reply.content, continuation(c.prompt, c.max_tokens));
        EXPECT_EQ(reply.prompt_tokens, chunk_tokens);
        EXPECT_EQ(reply.completion_tokens, c.max_tokens);
        EXPECT_EQ(reply.finish_reason, FinishReason::Length);
        EXPECT_EQ(other.reply.get().content, "nopqrs");
        EXPECT_EQ(drain.text(), "nopqrs");
        // Only the generated tokens went through the text decode: the prompt,
        // its text too, went through the projector's evaluation.
        EXPECT_EQ(probe.decoded(), std::uint64_t{8 + 5} + (c.max_tokens - 1));
    }
}

TEST_F(Engine, MediaRequestNeitherReusesNorLeavesACachedPrefix) {
    LogCapture log("sorvane_runtime::batching");
    DecodeProbe probe;
    auto engine = start(1, 2048, 8192, std::nullopt, probe.function(), true);
    const std::string base = prompt_of(200, 'c');
    EXPECT_EQ(send(engine, base, params(4)).reply.get().content, "defg");
    EXPECT_EQ(probe.decoded(), 200U + 3U);

    // The media prompt starts with the cached text, yet is prefilled whole
    // through the projector.
    const std::string with_image = base + "defg" + kMarker + "h";
    std::uint64_t before = probe.decoded();
    const EngineReply media = send(engine, with_image, params(5), 0, {png()}).reply.get();
    EXPECT_EQ(media.content, "ijklm");
    EXPECT_EQ(media.prompt_tokens, 205U + kImageTokens);
    EXPECT_EQ(probe.decoded() - before, 4U);
    EXPECT_FALSE(log.contains("prefix cache hit"));

    // Nothing of it stays behind for the slot: a text request that shares its
    // start decodes its whole prompt.
    before = probe.decoded();
    EXPECT_EQ(send(engine, base + "defgx", params(2)).reply.get().content, "yz");
    EXPECT_EQ(probe.decoded() - before, 205U + 1U);
    EXPECT_FALSE(log.contains("prefix cache hit"));
    // That text request's own prefix is cached again.
    before = probe.decoded();
    EXPECT_EQ(send(engine, base + "defgxyq", params(2)).reply.get().content, "rs");
    EXPECT_EQ(probe.decoded() - before, 1U + 1U);
    EXPECT_TRUE(log.contains("prefix cache hit (extension, no trim needed) slot=0 reused_tokens=206"));
}

}  // namespace
}  // namespace velkor::sorvane
