#pragma once
// The engine tests' fixture: one scripted tiny model whose next token is fixed
// by the current one (each letter is followed by the next letter of the
// alphabet, z by a, the line feed by a), its tiny vision projector, and
// engines started on them with a probe of every decode.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <llama.h>
#include <mtmd-helper.h>
#include <mtmd.h>

#include "sorvane/engine.hpp"
#include "sorvane/llama_util.hpp"
#include "support/temp_dir.hpp"
#include "support/tiny_gguf.hpp"
#include "support/tiny_media.hpp"

namespace velkor::sorvane::testing {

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
inline std::string continuation(const std::string& prompt, std::size_t n) {
    char c = prompt.back() >= 'a' && prompt.back() <= 'z' ? prompt.back() : 'a' - 1;
    std::string out;
    for (std::size_t i = 0; i < n; ++i) {
        c = c == 'z' ? 'a' : static_cast<char>(c + 1);
        out += c;
    }
    return out;
}

inline GenerationParams params(std::uint32_t max_tokens) {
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
inline constexpr std::int32_t kDecodeThrows = INT32_MIN;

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

class Engine : public ::testing::Test {
protected:
    BatchEngine start(std::uint64_t slots, std::uint64_t batch = 2048, std::uint32_t n_ctx = 8192,
                      std::optional<std::uint64_t> max_waiting = std::nullopt, DecodeFunction decode = {},
                      bool projector = false, std::shared_ptr<llama_model> served = nullptr,
                      PromptRenderer render = {}) {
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
        opt.render = std::move(render);
        return start_batch_engine("abc", std::move(m), DrafterConfig{}, std::move(opt));
    }

    static Sent send(const BatchEngine& engine, std::string prompt, const GenerationParams& p,
                     std::size_t stream_capacity = 0, std::vector<std::vector<std::uint8_t>> media = {}) {
        return send(engine, ChatInput(PromptInput{std::move(prompt)}), p, stream_capacity, std::move(media));
    }
    static Sent send(const BatchEngine& engine, ChatInput input, const GenerationParams& p,
                     std::size_t stream_capacity = 0, std::vector<std::vector<std::uint8_t>> media = {}) {
        auto [tx, rx] = make_reply_channel();
        EngineRequest request{std::move(input), p, std::move(media), {}, std::move(tx)};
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
inline std::string prompt_of(std::size_t length, char last) {
    std::string p;
    for (std::size_t i = 0; i + 1 < length; ++i) p += static_cast<char>('A' + (i * 7) % 26);
    p += last;
    return p;
}

}  // namespace velkor::sorvane::testing
