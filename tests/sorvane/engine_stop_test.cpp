// The continuous-batching engine on the scripted tiny model when requests or
// the engine stop early: a full queue, departed callers, failed decodes, shutdown.
#include <gtest/gtest.h>

#include <pthread.h>
#include <time.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <llama.h>

#include "scripted_engine.hpp"
#include "sorvane/engine.hpp"
#include "sorvane/llama_util.hpp"
#include "sorvane/pieced_tokenize.hpp"
#include "support/hang_limit.hpp"
#include "support/temp_dir.hpp"
#include "support/tiny_gguf.hpp"

namespace velkor::sorvane {
namespace {

using testing::continuation;
using testing::DecodeProbe;
using testing::Drain;
using testing::Engine;
using testing::kDecodeThrows;
using testing::ModelFree;
using testing::params;
using testing::prompt_of;
using testing::ScriptedModel;
using testing::Sent;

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

// The CPU time a thread of this process has used so far, in seconds.
double thread_cpu_seconds(pthread_t thread) {
    clockid_t clock{};
    timespec now{};
    if (pthread_getcpuclockid(thread, &clock) != 0 || clock_gettime(clock, &now) != 0) return -1;
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// A caller that leaves while the engine makes its prompt stops that work: at
// the end of the render, or between two pieces of the tokenizing of a long
// conversation (4 000 turns, 2 MB). The engine serves the next request at
// once: from the caller's leaving to the next request's render, its thread
// spends a small part of what tokenizing the whole prompt costs (both in CPU
// time, so that a busy machine slows both alike).
TEST_F(Engine, ACallerWhoLeavesWhileThePromptIsMadeStopsThatWork) {
    std::vector<ChatMessage> long_turns;
    for (int i = 0; i < 4000; ++i) long_turns.push_back({i % 2 == 0 ? "user" : "assistant", std::string(498, 'w')});
    const std::string long_prompt = render_chatml(long_turns);
    double whole = 0;
    {
        const llama_vocab* vocab = llama_model_get_vocab(ScriptedModel::get().get());
        const double from = thread_cpu_seconds(pthread_self());
        std::string error;
        bool stopped = false;
        const std::function<bool()> never;
        ASSERT_TRUE(tokenize_until_stopped(vocab, long_prompt, true, true, error, never, stopped)) << error;
        whole = thread_cpu_seconds(pthread_self()) - from;
    }

    struct Case {
        const char* name;
        bool during_render;  // else while the prompt is tokenized
    };
    for (const Case c : {Case{"as the render ends", true}, Case{"while the prompt is tokenized", false}}) {
        SCOPED_TRACE(c.name);
        std::mutex mutex;
        std::condition_variable rendering_cv;
        std::optional<pthread_t> engine_thread;  // set once the long prompt's render has begun
        bool rendered = false;                   // ... and once it has ended
        std::optional<double> left_at;           // the engine thread's CPU time as the caller left
        std::optional<double> next_at;           // ... as the next request's render began
        PromptRenderer render = [&](const llama_model*, const std::vector<ChatMessage>& turns,
                                    const TemplateOptions& options) {
            std::unique_lock lock(mutex);
            if (turns.front().content != "long") {
                next_at = thread_cpu_seconds(pthread_self());
                return render_chatml(turns);
            }
            engine_thread = pthread_self();
            rendering_cv.notify_all();
            if (c.during_render) {
                lock.unlock();
                EXPECT_TRUE(test::eventually([&] { return options.cancelled(); }));
                lock.lock();
                left_at = thread_cpu_seconds(pthread_self());
            }
            rendered = true;
            rendering_cv.notify_all();
            return long_prompt;
        };
        auto engine = start(1, 2048, 8192, std::nullopt, {}, false, nullptr, render);
        Sent leaving = send(engine, std::vector<ChatMessage>{{"user", "long"}}, params(4));
        {
            std::unique_lock lock(mutex);
            ASSERT_TRUE(rendering_cv.wait_for(lock, test::kHangLimit, [&] {
                return c.during_render ? engine_thread.has_value() : rendered;
            }));
            if (!c.during_render) {
                // Once the engine has worked on the tokenizing a while.
                const pthread_t thread = *engine_thread;
                const double tokenizing_from = thread_cpu_seconds(thread);
                lock.unlock();
                ASSERT_TRUE(test::eventually([&] { return thread_cpu_seconds(thread) >= tokenizing_from + whole / 8; },
                                             std::chrono::milliseconds(1)));
                lock.lock();
                left_at = thread_cpu_seconds(thread);
            }
        }
        { ReplyReceiver gone = std::move(leaving.reply); }
        Sent next = send(engine, std::vector<ChatMessage>{{"user", "next"}}, params(3));
        EXPECT_EQ(next.reply.get().content, "abc");
        std::lock_guard lock(mutex);
        ASSERT_TRUE(left_at && next_at);
        EXPECT_LT(*next_at - *left_at, whole / 4) << "tokenizing the whole prompt took " << whole << " s";
    }
}

// A request whose caller leaves while it waits for a slot leaves the queue
// at once, while every slot is busy: the engine drops it at its next step,
// and while the engine is inside a decode, the next request that finds the
// queue full takes its place instead of being refused.
TEST_F(Engine, ARequestWhoseCallerLeavesWhileItWaitsLeavesTheQueue) {
    for (const bool in_decode : {false, true}) {
        SCOPED_TRACE(in_decode ? "the engine is inside a decode" : "the engine steps on");
        DecodeProbe probe;
        std::promise<void> entered;
        std::promise<void> release;
        std::shared_future<void> released = release.get_future().share();
        bool held = false;
        auto engine = start(1, 2048, 8192, 1, probe.function());
        Sent busy = send(engine, "go\n", params(8000), 4);
        Drain drain(std::move(*busy.stream));
        drain.wait_first();  // seated, generating
        // The held decode goes on before the engine is stopped, also when
        // the test ends early.
        struct LetGo {
            std::promise<void>& release;
            ~LetGo() {
                try {
                    release.set_value();
                } catch (const std::future_error&) {
                }
            }
        } let_go{release};
        if (in_decode) {
            {
                std::lock_guard lock(probe.mutex);
                probe.before = [&](const llama_batch&) {
                    if (held) return;
                    held = true;
                    entered.set_value();
                    released.wait();
                };
            }
            entered.get_future().wait();
        }
        Sent waiting = send(engine, "wait m", params(3), 1);
        { ReplyReceiver gone = std::move(waiting.reply); }
        if (!in_decode) {
            // Its stream ends as the engine drops it, long before the
            // 8000 tokens of the busy request.
            EXPECT_FALSE(waiting.stream->recv());
            EXPECT_FALSE(busy.reply.ready());
        }
        Sent next = send(engine, "x", params(2));
        ASSERT_FALSE(next.reply.ready()) << error_of(next.reply);
        { ReplyReceiver done = std::move(busy.reply); }
        if (in_decode) release.set_value();
        EXPECT_EQ(next.reply.get().content, "yz");
        EXPECT_FALSE(waiting.stream->recv());
        drain.text();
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

}  // namespace
}  // namespace velkor::sorvane
