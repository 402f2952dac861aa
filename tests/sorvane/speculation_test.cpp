// Speculative decoding in the batch engine and on a single stream, on scripted
// tiny models whose next token is fixed by the current one: the target follows
// each letter with the next one (z by a, the line feed by a); a drafter that is
// a copy of it guesses every token right, one scripted backwards (b after c)
// guesses every token wrong. Whatever the drafter says, the reply must be the
// target's own greedy reply.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include <llama.h>

#include "model/log_capture.hpp"
#include "sorvane/engine.hpp"
#include "sorvane/llama_util.hpp"
#include "sorvane/speculative.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "support/tiny_gguf.hpp"

namespace velkor::sorvane {
namespace {

using model::testing::LogCapture;

struct ModelFree {
    void operator()(llama_model* m) const noexcept { llama_model_free(m); }
};
using SharedModel = std::shared_ptr<llama_model>;

// The suite's models, written and loaded once.
class Models {
public:
    static Models& get() {
        static Models instance;
        return instance;
    }
    SharedModel target, copy, backwards;   // scripted
    SharedModel ending, ending_copy;       // scripted a to z, then the end of the turn
    SharedModel random, random_copy;       // random weights, one file loaded twice

private:
    Models() {
        run_llama_constructors();
        llama_log_set([](ggml_log_level, const char*, void*) {}, nullptr);
        llama_backend_init();
        test::TinyModelSpec forward;
        for (char c = 'a'; c <= 'z'; ++c) forward.script.emplace_back(1, c);
        forward.script_loops = true;
        test::TinyModelSpec reverse;
        for (char c = 'z'; c >= 'a'; --c) reverse.script.emplace_back(1, c);
        reverse.script_loops = true;
        test::TinyModelSpec noise;
        noise.n_layer = 4;
        noise.n_embd = 128;
        noise.n_head = 4;
        noise.n_head_kv = 4;
        noise.n_ff = 256;
        noise.seed = 77;
        test::write_tiny_gguf(dir_ / "abc.gguf", forward);
        test::write_tiny_gguf(dir_ / "zyx.gguf", reverse);
        test::write_tiny_gguf(dir_ / "noise.gguf", noise);
        forward.script_loops = false;
        test::write_tiny_gguf(dir_ / "abc-end.gguf", forward);
        ending = load("abc-end.gguf");
        ending_copy = load("abc-end.gguf");
        target = load("abc.gguf");
        copy = load("abc.gguf");
        backwards = load("zyx.gguf");
        random = load("noise.gguf");
        random_copy = load("noise.gguf");
    }
    SharedModel load(const std::string& name) {
        llama_model_params mp = llama_model_default_params();
        mp.n_gpu_layers = 0;
        SharedModel m(llama_model_load_from_file((dir_ / name).c_str(), mp), ModelFree{});
        if (!m) throw std::runtime_error("cannot load " + name);
        return m;
    }
    test::TempDir dir_;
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

// A prompt of `length` bytes ending with `last`.
std::string prompt_of(std::size_t length, char last) {
    std::string p;
    for (std::size_t i = 0; i + 1 < length; ++i) p += static_cast<char>('A' + (i * 7) % 26);
    p += last;
    return p;
}

GenerationParams greedy(std::uint32_t max_tokens) {
    GenerationParams p;
    p.temperature = 0.0;
    p.max_tokens = max_tokens;
    return p;
}

// What one sequence put into one decoded batch.
struct SeqRows {
    std::int32_t tokens = 0;
    std::int32_t logits = 0;
    llama_pos first = 0;
};
using BatchRecord = std::map<llama_seq_id, SeqRows>;

// Records every target batch; can hold the first decode until released, and
// can move one batch's positions after decoding it, so that the drafter then
// sees a batch it cannot follow.
class Probe {
public:
    Probe() { release_future_ = release_.get_future().share(); }
    DecodeFunction function() {
        return [this](llama_context* ctx, llama_batch& batch) {
            BatchRecord record;
            for (std::int32_t i = 0; i < batch.n_tokens; ++i) {
                SeqRows& r = record[batch.seq_id[i][0]];
                if (r.tokens == 0) r.first = batch.pos[i];
                ++r.tokens;
                r.logits += batch.logits[i] != 0 ? 1 : 0;
            }
            std::uint64_t call = 0;
            {
                std::lock_guard lock(mutex_);
                for (std::int32_t i = 0; i < batch.n_tokens; ++i) {
                    if (batch.seq_id[i][0] == 0) written_[batch.pos[i]] = batch.token[i];
                }
                batches_.push_back(record);
                call = batches_.size();
            }
            if (call == 1 && hold_first) release_future_.wait();
            const std::int32_t rc = llama_decode(ctx, batch);
            if (rc == 0 && call == shift_on_call) {
                for (std::int32_t i = 0; i < batch.n_tokens; ++i) batch.pos[i] += 100;
            }
            return rc;
        };
    }
    void release() { release_.set_value(); }
    std::vector<BatchRecord> batches() {
        std::lock_guard lock(mutex_);
        return batches_;
    }
    // Sequence 0's tokens by position, as last decoded: the rejected drafts
    // of a position give way to the token the target chose there.
    std::map<llama_pos, llama_token> written() {
        std::lock_guard lock(mutex_);
        return written_;
    }

    bool hold_first = false;
    std::uint64_t shift_on_call = 0;

private:
    std::mutex mutex_;
    std::vector<BatchRecord> batches_;
    std::map<llama_pos, llama_token> written_;
    std::promise<void> release_;
    std::shared_future<void> release_future_;
};

// A sequence that only generates in this batch (every token with logits),
// and whether it carried drafts.
bool generating(const SeqRows& r) { return r.tokens == r.logits && r.tokens >= 1; }
bool drafted(const SeqRows& r) { return generating(r) && r.tokens >= 2; }

// The verification steps of one single-slot request: drafted and accepted
// tokens, read from the positions of consecutive batches.
struct Acceptance {
    std::uint64_t drafted = 0;
    std::uint64_t accepted = 0;
};
Acceptance acceptance_of(const std::vector<BatchRecord>& batches, llama_seq_id seq) {
    Acceptance a;
    const SeqRows* previous = nullptr;
    for (const auto& b : batches) {
        const auto it = b.find(seq);
        if (it == b.end() || !generating(it->second)) continue;
        if (previous != nullptr && drafted(*previous)) {
            a.drafted += static_cast<std::uint64_t>(previous->tokens - 1);
            a.accepted += static_cast<std::uint64_t>(it->second.first - previous->first - 1);
        }
        previous = &it->second;
    }
    return a;
}

class Speculation : public ::testing::Test {
protected:
    static BatchEngine start(const SharedModel& target, const SharedModel& drafter, std::uint8_t draft_n,
                             std::uint64_t slots = 4, DecodeFunction decode = {}, std::uint64_t batch = 2048,
                             DrafterKind kind = DrafterKind::MtpHead, std::uint32_t n_ctx = 4096) {
        EngineModel m;
        m.model = target.get();
        m.n_ctx = n_ctx;
        m.keep_alive = target;
        EngineOptions opt;
        opt.slots = slots;
        opt.batch_size = batch;
        opt.threads = 2;
        opt.decode = std::move(decode);
        DrafterConfig d;
        d.present = draft_n != 0;
        d.model = drafter.get();
        d.kind = kind;
        d.draft_n = draft_n;
        return start_batch_engine("abc", std::move(m), d, std::move(opt));
    }

    static ReplyReceiver send(const BatchEngine& engine, std::string prompt, const GenerationParams& p) {
        auto [tx, rx] = make_reply_channel();
        send_engine_request(engine, EngineRequest{PromptInput{std::move(prompt)}, p, {}, {}, std::move(tx)});
        return std::move(rx);
    }
};

TEST_F(Speculation, EngineDraftsNeverChangeTheGreedyReply) {
    Models& models = Models::get();
    struct Case {
        const char* name;
        SharedModel drafter;
        std::uint64_t accepted_per_draft;  // 1: all accepted, 0: all rejected
        std::optional<std::uint8_t> asked;  // the request's own draft length
    };
    const std::string prompt = "speculate\n";
    const std::uint32_t max_tokens = 41;
    for (const Case& c : {Case{"copy", models.copy, 1, std::nullopt},
                          Case{"backwards", models.backwards, 0, std::nullopt},
                          Case{"copy, the request asks for 2", models.copy, 1, 2},
                          Case{"copy, the request asks for more than the engine drafts", models.copy, 1, 9}}) {
        SCOPED_TRACE(c.name);
        LogCapture log("sorvane_runtime::batching");
        Probe probe;
        auto engine = start(models.target, c.drafter, 4, 4, probe.function());
        GenerationParams p = greedy(max_tokens);
        p.draft_n = c.asked;
        const EngineReply reply = send(engine, prompt, p).get();
        EXPECT_EQ(reply.content, continuation(prompt, max_tokens));
        EXPECT_EQ(reply.completion_tokens, max_tokens);
        EXPECT_EQ(reply.finish_reason, FinishReason::Length);
        EXPECT_TRUE(log.contains("info batch engine for abc: speculative decoding on (MTP head, up to 4 drafted "
                                 "tokens per sequence)"));

        const auto batches = probe.batches();
        const Acceptance a = acceptance_of(batches, 0);
        EXPECT_GT(a.drafted, 0U);
        EXPECT_EQ(a.accepted, a.drafted * c.accepted_per_draft);
        // The prompt, then one verification per draft length + 1 tokens with
        // every draft accepted, or one per token with none.
        const std::uint32_t per_step = std::min<std::uint32_t>(c.asked.value_or(4), 4);
        const std::size_t steps =
            c.accepted_per_draft == 1 ? 1 + (max_tokens - 1 + per_step) / (per_step + 1) : max_tokens;
        EXPECT_EQ(batches.size(), steps);
        for (std::size_t i = 1; i < batches.size(); ++i) {
            EXPECT_LE(batches[i].at(0).tokens, static_cast<std::int32_t>(per_step + 1));
        }
    }
}

TEST_F(Speculation, EngineDraftsStopAtTheTokenBudget) {
    Models& models = Models::get();
    for (const std::uint32_t max_tokens : {1U, 2U, 3U, 7U}) {
        SCOPED_TRACE(max_tokens);
        Probe probe;
        auto engine = start(models.target, models.copy, 16, 1, probe.function());
        EXPECT_EQ(send(engine, "budget m", greedy(max_tokens)).get().content, continuation("budget m", max_tokens));
        // No decoded draft lies beyond the last position the request may use.
        const llama_pos last_allowed = static_cast<llama_pos>(std::string("budget m").size() + max_tokens) - 1;
        for (const auto& b : probe.batches()) {
            const SeqRows& r = b.at(0);
            EXPECT_LE(r.first + r.tokens - 1, last_allowed);
        }
    }
}

TEST_F(Speculation, SlotsThatSpeculateShareBatchesWithSlotsThatPrefill) {
    Models& models = Models::get();
    Probe probe;
    probe.hold_first = true;
    auto engine = start(models.target, models.copy, 4, 4, probe.function(), 64);
    const std::string a = "first c";
    const std::string b = prompt_of(200, 'q');
    const std::string c = "tiny\n";
    auto ra = send(engine, a, greedy(40));
    // The engine is held in its first decode (a's prompt) while b and c come.
    while (probe.batches().empty()) std::this_thread::yield();
    auto rb = send(engine, b, greedy(30));
    auto rc = send(engine, c, greedy(1));
    probe.release();
    EXPECT_EQ(ra.get().content, continuation(a, 40));
    EXPECT_EQ(rb.get().content, continuation(b, 30));
    EXPECT_EQ(rc.get().content, continuation(c, 1));

    bool mixed = false;
    for (const auto& batch : probe.batches()) {
        bool some_drafted = false, some_prefilling = false;
        for (const auto& [seq, rows] : batch) {
            some_drafted = some_drafted || drafted(rows);
            some_prefilling = some_prefilling || rows.logits < rows.tokens;
        }
        mixed = mixed || (some_drafted && some_prefilling);
    }
    EXPECT_TRUE(mixed);
}

TEST_F(Speculation, TooManyGeneratingSlotsDraftForNobody) {
    Models& models = Models::get();
    test::ScopedEnv env("VELKOR_BATCH_SPEC_MAX_ACTIVE", "2");
    Probe probe;
    probe.hold_first = true;
    auto engine = start(models.target, models.copy, 4, 4, probe.function());
    const std::string p1 = "one e", p2 = "two k", p3 = "three s";
    auto r1 = send(engine, p1, greedy(60));
    while (probe.batches().empty()) std::this_thread::yield();
    auto r2 = send(engine, p2, greedy(60));
    auto r3 = send(engine, p3, greedy(4));
    probe.release();
    EXPECT_EQ(r1.get().content, continuation(p1, 60));
    EXPECT_EQ(r2.get().content, continuation(p2, 60));
    EXPECT_EQ(r3.get().content, continuation(p3, 4));

    bool three_at_once = false, resumed_after = false;
    for (const auto& batch : probe.batches()) {
        std::size_t generating_seqs = 0, drafted_seqs = 0;
        for (const auto& [seq, rows] : batch) {
            generating_seqs += generating(rows) ? 1 : 0;
            drafted_seqs += drafted(rows) ? 1 : 0;
        }
        if (generating_seqs == 3) {
            EXPECT_EQ(drafted_seqs, 0U) << "three generating slots and a draft";
            three_at_once = true;
        }
        if (three_at_once && generating_seqs == 2 && drafted_seqs == 2) resumed_after = true;
    }
    EXPECT_TRUE(three_at_once);
    EXPECT_TRUE(resumed_after);
}

TEST_F(Speculation, EngineServesWithoutSpeculationWhenTheDrafterCannotBeSetUp) {
    Models& models = Models::get();
    struct Case {
        const char* name;
        SharedModel drafter;  // empty: the target drafts for itself
        DrafterKind kind;
        const char* warning;
    };
    for (const Case& c : {
             Case{"no prediction head", nullptr, DrafterKind::MtpHead,
                  "warning batch engine for abc: no draft context (null reference from llama.cpp), serving without "
                  "speculation"},
             Case{"no built-in DFlash drafter", nullptr, DrafterKind::DFlash,
                  "warning batch engine for abc: speculation unavailable (llama.cpp failed to initialize MTP "
                  "speculative decoding), serving without it"},
         }) {
        SCOPED_TRACE(c.name);
        LogCapture log("sorvane_runtime::batching");
        Probe probe;
        auto engine = start(models.target, c.drafter, 4, 2, probe.function(), 2048, c.kind);
        EXPECT_EQ(send(engine, "plain g", greedy(9)).get().content, continuation("plain g", 9));
        EXPECT_TRUE(log.contains(c.warning));
        for (const auto& b : probe.batches()) EXPECT_FALSE(drafted(b.at(0)));
    }
}

// A drafter that cannot follow a decoded batch turns speculation off for
// good; the drafts that batch carried leave the target's KV, so the slots go
// on from their pending tokens.
TEST_F(Speculation, DrafterThatLosesStepTurnsSpeculationOff) {
    Models& models = Models::get();
    LogCapture log("sorvane_runtime::batching");
    Probe probe;
    probe.shift_on_call = 3;  // a verification batch with drafts
    auto engine = start(models.target, models.copy, 4, 2, probe.function());
    const std::string prompt = "lost h";
    EXPECT_EQ(send(engine, prompt, greedy(30)).get().content, continuation(prompt, 30));
    EXPECT_TRUE(log.contains("warning the drafter for abc lost step with the target (llama.cpp MTP speculative call "
                             "failed with status -3); serving without speculation"));
    const auto batches = probe.batches();
    ASSERT_GE(batches.size(), 4U);
    EXPECT_TRUE(drafted(batches[2].at(0)));
    for (std::size_t i = 3; i < batches.size(); ++i) EXPECT_FALSE(drafted(batches[i].at(0))) << i;
    // The next request on the same slot reuses its prefix and is served too.
    EXPECT_EQ(send(engine, prompt + continuation(prompt, 30) + "x", greedy(5)).get().content, "yzabc");
}

// A request that finishes in the middle of accepted drafts keeps a cached
// prefix that holds exactly its tokens, so that the next request extends it.
TEST_F(Speculation, FinishedSlotKeepsOnlyVerifiedPositions) {
    Models& models = Models::get();
    auto engine = start(models.target, models.copy, 8, 1);
    GenerationParams p = greedy(20);
    p.stop = {"fg"};
    const EngineReply first = send(engine, "stop a", p).get();
    EXPECT_EQ(first.content, "bcde");
    EXPECT_EQ(first.finish_reason, FinishReason::StopSequence);
    const std::string next = "stop abcdefg m";
    EXPECT_EQ(send(engine, next, greedy(6)).get().content, continuation(next, 6));
}

// Two requests whose replies fit the shared KV pool together, but whose
// drafts past the end of their turns would overfill it: the step goes again
// without drafts instead of stopping a request.
TEST_F(Speculation, DraftsNeverCostARequestItsPlaceInTheKvPool) {
    Models& models = Models::get();
    LogCapture log("sorvane_runtime::batching");
    auto engine = start(models.ending, models.ending_copy, 8, 2, {}, 2048, DrafterKind::MtpHead, 256);
    // 123 prompt tokens and 3 more decoded each: 252 of the 256 cells; a
    // step with 8 drafts each would need 264.
    const std::string a = prompt_of(123, 'w'), b = prompt_of(123, 'w');
    auto ra = send(engine, a, greedy(50));
    auto rb = send(engine, b, greedy(50));
    EXPECT_EQ(ra.get().content, "xyz");
    EXPECT_EQ(rb.get().content, "xyz");
    EXPECT_FALSE(log.contains("shared KV pool for abc is full"));
}

// On random weights the drafter and the target round differently (one token
// per decode against whole verification batches), so neither the acceptance
// nor the equality with plain decoding is exact: both are printed.
TEST_F(Speculation, RandomModelsAcceptanceAndAgreement) {
    Models& models = Models::get();
    const std::string prompt = "The quick brown fox\n";
    const std::uint32_t n = 256;
    const auto run = [&](std::uint8_t draft_n, Probe& probe) {
        auto engine = start(models.random, models.random_copy, draft_n, 1, probe.function());
        GenerationParams p = greedy(n);
        p.repeat_penalty = 1.0F;  // the drafter samples without penalties
        return send(engine, prompt, p).get();
    };
    Probe plain_probe, spec_probe;
    const EngineReply plain = run(0, plain_probe);
    const EngineReply spec = run(4, spec_probe);
    ASSERT_EQ(plain.completion_tokens, n);
    const Acceptance a = acceptance_of(spec_probe.batches(), 0);
    // The generated tokens are the decoded ones from the prompt's end on
    // (all but the last, which ends the request undecoded).
    const auto plain_tokens = plain_probe.written();
    const auto spec_tokens = spec_probe.written();
    const auto from = static_cast<llama_pos>(plain.prompt_tokens);
    std::size_t differ = 0;
    std::optional<llama_pos> first;
    for (llama_pos p = from; p < from + static_cast<llama_pos>(n) - 1; ++p) {
        if (plain_tokens.at(p) == spec_tokens.at(p)) continue;
        ++differ;
        if (!first) first = p - from;
    }
    std::printf("[ random models ] copy drafter: %llu of %llu drafts accepted (%.1f%%); of %u greedy tokens %zu "
                "differ from plain decoding%s\n",
                static_cast<unsigned long long>(a.accepted), static_cast<unsigned long long>(a.drafted),
                a.drafted == 0 ? 0.0 : 100.0 * static_cast<double>(a.accepted) / static_cast<double>(a.drafted), n,
                differ, first ? (", from token " + std::to_string(*first)).c_str() : "");
    EXPECT_GT(a.drafted, 0U);
    EXPECT_GT(a.accepted * 2, a.drafted);
}

}  // namespace
}  // namespace velkor::sorvane

namespace velkor::sorvane {
namespace {

struct SingleRun {
    EngineReply reply;
    std::string stats;  // the decoder's closing debug line
};

SingleRun speculate(const SharedModel& target, const SharedModel& drafter, const std::string& prompt,
                    const GenerationParams& p, std::uint8_t n, std::uint32_t mode = 1, std::uint32_t target_ctx = 0,
                    const StreamSender* stream = nullptr, std::shared_ptr<std::atomic<bool>> cancel = nullptr) {
    LogCapture log("sorvane_runtime::speculative");
    std::string error;
    const auto tokens = tokenize(llama_model_get_vocab(target.get()), prompt, true, true, error);
    if (!tokens) throw std::runtime_error("tokenizing failed: " + error);
    SingleRun run{generate_speculative(target.get(), target_ctx, drafter.get(), 0, mode, *tokens, p, stream, n, cancel),
                  {}};
    for (const auto& line : log.lines()) {
        if (line.rfind("debug speculative decoding: ", 0) == 0) run.stats = line.substr(6);
    }
    return run;
}

std::string failure_of(const std::function<void()>& f, EngineError::Kind& kind) {
    try {
        f();
    } catch (const EngineError& e) {
        kind = e.kind();
        return e.message();
    }
    return "no failure";
}

TEST(SingleStreamSpeculation, DraftsNeverChangeTheGreedyReply) {
    Models& models = Models::get();
    struct Case {
        const char* name;
        SharedModel drafter;
        const char* stats;
    };
    // With every draft right, a step gives 5 tokens; the last step's drafts
    // beyond the budget are dropped.
    for (const Case& c : {Case{"copy", models.copy, "speculative decoding: 41 tokens in 9 target steps, 33 of 36 drafts accepted"},
                          Case{"backwards", models.backwards,
                               "speculative decoding: 41 tokens in 41 target steps, 0 of 164 drafts accepted"}}) {
        SCOPED_TRACE(c.name);
        std::string streamed;
        const StreamSender sender = [&](std::string chunk) {
            streamed += chunk;
            return true;
        };
        const SingleRun run = speculate(models.target, c.drafter, "speculate\n", greedy(41), 4, 1, 0, &sender);
        EXPECT_EQ(run.reply.content, continuation("speculate\n", 41));
        EXPECT_EQ(streamed, run.reply.content);
        EXPECT_EQ(run.reply.completion_tokens, 41U);
        EXPECT_EQ(run.reply.prompt_tokens, 10U);
        EXPECT_EQ(run.reply.finish_reason, FinishReason::Length);
        EXPECT_EQ(run.stats, c.stats);
    }
}

TEST(SingleStreamSpeculation, EdgesOfTheStepLoop) {
    Models& models = Models::get();
    GenerationParams stop_de = greedy(30);
    stop_de.stop = {"de"};
    auto cancelled = std::make_shared<std::atomic<bool>>(true);
    struct Case {
        const char* name;
        std::string prompt;
        GenerationParams params;
        std::uint32_t target_ctx;
        std::shared_ptr<std::atomic<bool>> cancel;
        std::string content;
        FinishReason finish;
    };
    const Case cases[] = {
        {"no token", "q\n", greedy(0), 0, nullptr, "", FinishReason::Length},
        {"one token", "q\n", greedy(1), 0, nullptr, "a", FinishReason::Length},
        {"stop string inside accepted drafts", "x\n", stop_de, 0, nullptr, "abc", FinishReason::StopSequence},
        {"prompt ending the turn", "hi<|im_end|>", greedy(9), 0, nullptr, "", FinishReason::EndOfGeneration},
        {"cancelled before the first step", "q\n", greedy(9), 0, cancelled, "", FinishReason::EndOfGeneration},
        {"one-token prompt", "\n", greedy(6), 0, nullptr, "abcdef", FinishReason::Length},
        // Drafts stop at the room the context has left: 240 prompt tokens in
        // 256 positions leave 17 tokens, the last steps drafting fewer. The
        // reply was cut by the window: a length stop.
        {"drafts capped by the context", prompt_of(240, 'm'), greedy(100), 256, nullptr, continuation("m", 17),
         FinishReason::Length},
        // A context of 8 asked for: llama.cpp makes 256 positions but takes
        // batches of 8, so a step verifies at most 7 drafts.
        {"drafts capped by the batch", "q\n", greedy(6), 8, nullptr, "abcdef", FinishReason::Length},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const SingleRun run = speculate(models.target, models.copy, c.prompt, c.params, 8, 1, c.target_ctx, nullptr,
                                        c.cancel);
        EXPECT_EQ(run.reply.content, c.content);
        EXPECT_EQ(run.reply.finish_reason, c.finish);
        EXPECT_EQ(run.reply.completion_tokens, c.finish == FinishReason::StopSequence ? 5U : c.content.size());
    }
}

TEST(SingleStreamSpeculation, FailuresBeforeTheFirstStep) {
    Models& models = Models::get();
    struct Case {
        const char* name;
        SharedModel drafter;
        std::uint32_t mode;
        std::uint8_t n;
        std::string prompt;
        EngineError::Kind kind;
        const char* message;
        std::uint32_t target_ctx = 0;
    };
    const Case cases[] = {
        {"no draft length", models.copy, 1, 0, "q\n", EngineError::Kind::SpeculativeUnavailable,
         "Speculative decoding unavailable: MtpSpeculative init failed: invalid MTP speculative parameters"},
        {"prediction head the model lacks", models.target, 0, 4, "q\n", EngineError::Kind::Other,
         "Failed to create draft context: null reference from llama.cpp"},
        {"built-in DFlash drafter the model lacks", models.target, 1, 4, "q\n",
         EngineError::Kind::SpeculativeUnavailable,
         "Speculative decoding unavailable: MtpSpeculative init failed: llama.cpp failed to initialize MTP "
         "speculative decoding"},
        {"empty prompt", models.copy, 1, 4, "", EngineError::Kind::Inference,
         "Inference error: prompt tokenized to zero tokens"},
        {"prompt that fills the context", models.copy, 1, 4, prompt_of(256, 'm'), EngineError::Kind::Inference,
         "Inference error: prompt of 256 tokens exceeds context window 256", 256},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EngineError::Kind kind = EngineError::Kind::Other;
        EXPECT_EQ(failure_of([&] { speculate(models.target, c.drafter, c.prompt, greedy(5), c.n, c.mode, c.target_ctx); },
                             kind),
                  c.message);
        EXPECT_EQ(kind, c.kind);
    }
}

}  // namespace
}  // namespace velkor::sorvane
