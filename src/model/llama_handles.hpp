#pragma once
// Owning handles around llama.cpp objects, and the process-wide backend.
#include <memory>
#include <string>
#include <string_view>

#include <llama.h>
#include <mtmd.h>

namespace velkor::model {

// llama.cpp's backend, initialised once per process on first use (never at
// start-up); the last holder frees it.
class LlamaBackend {
public:
    LlamaBackend();
    ~LlamaBackend();
    LlamaBackend(const LlamaBackend&) = delete;
    LlamaBackend& operator=(const LlamaBackend&) = delete;
};

// The shared backend handle; creates it on the first call (concurrent first
// callers wait for the one initialisation).
std::shared_ptr<LlamaBackend> llama_backend();

struct LlamaModelDeleter {
    void operator()(llama_model* m) const noexcept { llama_model_free(m); }
};
struct LlamaContextDeleter {
    void operator()(llama_context* c) const noexcept { llama_free(c); }
};
struct LlamaSamplerDeleter {
    void operator()(llama_sampler* s) const noexcept { llama_sampler_free(s); }
};
struct MtmdDeleter {
    void operator()(mtmd_context* c) const noexcept { mtmd_free(c); }
};

using LlamaModelPtr = std::unique_ptr<llama_model, LlamaModelDeleter>;
using LlamaContextPtr = std::unique_ptr<llama_context, LlamaContextDeleter>;
using LlamaSamplerPtr = std::unique_ptr<llama_sampler, LlamaSamplerDeleter>;
using MtmdPtr = std::unique_ptr<mtmd_context, MtmdDeleter>;

// A batch that frees itself.
class LlamaBatch {
public:
    LlamaBatch(std::int32_t n_tokens, std::int32_t n_seq_max)
        : batch_(llama_batch_init(n_tokens, 0, n_seq_max)), capacity_(n_tokens) {}
    ~LlamaBatch() { llama_batch_free(batch_); }
    LlamaBatch(const LlamaBatch&) = delete;
    LlamaBatch& operator=(const LlamaBatch&) = delete;

    void clear() { batch_.n_tokens = 0; }
    // False when the batch is full.
    bool add(llama_token token, llama_pos pos, llama_seq_id seq, bool logits) {
        if (batch_.n_tokens >= capacity_) return false;
        const std::int32_t i = batch_.n_tokens++;
        batch_.token[i] = token;
        batch_.pos[i] = pos;
        batch_.n_seq_id[i] = 1;
        batch_.seq_id[i][0] = seq;
        batch_.logits[i] = logits ? 1 : 0;
        return true;
    }
    llama_batch& get() { return batch_; }
    std::int32_t size() const { return batch_.n_tokens; }

private:
    llama_batch batch_;
    std::int32_t capacity_;
};

// Routes llama.cpp's and mtmd's own log lines to spdlog (debug level, warnings
// and errors kept), so they never write to the terminal on their own.
void route_llama_logs();

// The text of the last error line llama.cpp logged on this thread (or
// `fallback`), for the messages of failed loads and context creations.
void clear_llama_error();
std::string take_llama_error(std::string_view fallback);

}  // namespace velkor::model
