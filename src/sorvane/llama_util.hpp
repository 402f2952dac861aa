#pragma once
// Owning handles around llama.cpp objects, a batch that refuses to overfill,
// and tokenisation, shared by the engine and the model host.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <llama.h>
#include <mtmd.h>

namespace velkor::sorvane {

// Runs llama.cpp's static constructors, once per process; call it before
// anything else of llama.cpp, mtmd or llama.cpp's common (model::llama_backend()
// does). The build keeps them out of the program's start-up (see
// cmake/VelkorDeps.cmake): until this runs, their tables are empty.
void run_llama_constructors();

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

// A batch that frees itself. Adding to a full batch is refused here, never
// left to llama.cpp's assertions.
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
    std::int32_t capacity() const { return capacity_; }

private:
    llama_batch batch_;
    std::int32_t capacity_;
};

// While it lives, a decode on `ctx` gives up as soon as `flag` is raised:
// llama_decode returns 2 then, and what it had written of the batch is not to
// be relied on. Without a flag it does nothing.
class AbortWhenRaised {
public:
    AbortWhenRaised(llama_context* ctx, std::shared_ptr<std::atomic<bool>> flag)
        : ctx_(flag ? ctx : nullptr), flag_(std::move(flag)) {
        if (ctx_ != nullptr) llama_set_abort_callback(ctx_, &flag_raised, flag_.get());
    }
    ~AbortWhenRaised() {
        if (ctx_ != nullptr) llama_set_abort_callback(ctx_, nullptr, nullptr);
    }
    AbortWhenRaised(const AbortWhenRaised&) = delete;
    AbortWhenRaised& operator=(const AbortWhenRaised&) = delete;

    bool raised() const { return flag_ && flag_->load(std::memory_order_relaxed); }

private:
    static bool flag_raised(void* flag) {
        return static_cast<const std::atomic<bool>*>(flag)->load(std::memory_order_relaxed);
    }
    llama_context* ctx_;
    std::shared_ptr<std::atomic<bool>> flag_;
};

// llama.cpp reports some faults of a model file by throwing through its C
// interface (a vocabulary lookup with std::out_of_range, a grammar with
// std::runtime_error). Every call that can throw is caught where it is made;
// this gives the text of the exception being handled, to call in a catch
// block.
std::string library_exception_text();

// A token's text with special tokens rendered and no leading space removed;
// nothing (and `error` set) when it cannot be made.
std::optional<std::string> token_piece(const llama_vocab* vocab, llama_token token, std::string& error);

// Milliseconds since `start`: whole seconds times 1000 plus the nanoseconds
// of the rest divided by 1 000 000; 0 when the clock went back.
std::uint64_t elapsed_ms_since(std::chrono::steady_clock::time_point start);

// Tokenises `text`; nothing (and `error` set) when llama.cpp refuses, or
// fails on it. Running out of memory throws std::bad_alloc: a tokenizer that
// runs away fills the memory whatever the text, and a bounded trial of a
// vocabulary tells it apart by that.
std::optional<std::vector<llama_token>> tokenize(const llama_vocab* vocab, const std::string& text,
                                                 bool add_special, bool parse_special, std::string& error);

// Whether attachment bytes are audio (WAV, MP3 or FLAC), by the signatures
// mtmd's loader goes by. That loader decodes audio only for a projector with
// an audio tower, so the engine asks first.
bool is_audio_attachment(const std::vector<std::uint8_t>& bytes);

// The media markers in `text`, counted as mtmd splits it (left to right, not
// overlapping).
std::size_t count_media_markers(const std::string& text, const std::string& marker);

// Whether the last chunk of a tokenised multimodal prompt is text. mtmd
// evaluates image and audio chunks without logits, so a prompt that ends with
// an attachment leaves nothing to sample the first token from.
bool ends_with_text(const mtmd_input_chunks* chunks);
inline constexpr const char* kPromptEndsWithMedia =
    "the prompt ends with an attachment: a multimodal prompt needs text after its last media marker";

}  // namespace velkor::sorvane
