/*
 * Serves many generation requests from one llama.cpp context by giving each request a slot, which
 * is one sequence of a shared KV pool, and decoding all slots together in one batch. The loop
 * seats waiting requests in free slots, reuses what a slot's sequence still holds of an earlier
 * prompt, evaluates attachments, then builds, decodes and samples one batch per pass. A sampled
 * token is emitted at once but enters the KV cache with the next batch. The slots, the cached
 * token lists and the KV cache must describe the same positions, so bookkeeping done before a
 * decode is undone or rebuilt when the decode fails. An optional drafter context follows the
 * target and is trimmed along with it.
 */
#include "sorvane/batching.hpp"

#include <algorithm>
#include <chrono>
#include <climits>
#include <deque>
#include <new>
#include <stdexcept>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <llama.h>
#include <mtmd-helper.h>
#include <mtmd.h>
#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include "sorvane/drafter.hpp"
#include "sorvane/fault_net.hpp"
#include "sorvane/llama_util.hpp"
#include "sorvane/pieced_tokenize.hpp"
#include "types/json_text.hpp"
#include "types/log.hpp"

namespace velkor::sorvane {
namespace {

using Clock = std::chrono::steady_clock;
// Used when the model configuration gives a context size of 0.
constexpr std::uint32_t kDefaultContext = 8192;
// The most prompt tokens one slot adds to a batch, so a long prompt is spread over several steps
// while other slots keep generating. A prompt of 1200 tokens with enough room goes in as 512, 512
// and 176.
constexpr std::size_t kPrefillChunk = 512;

std::shared_ptr<spdlog::logger> logger() { return log::get(kBatchingLog); }

struct ChunksDeleter {
    void operator()(mtmd_input_chunks* c) const noexcept { mtmd_input_chunks_free(c); }
};
struct BitmapDeleter {
    void operator()(mtmd_bitmap* b) const noexcept { mtmd_bitmap_free(b); }
};
using SamplerPtr = LlamaSamplerPtr;
using ContextPtr = LlamaContextPtr;
using ChunksPtr = std::unique_ptr<mtmd_input_chunks, ChunksDeleter>;
using BitmapPtr = std::unique_ptr<mtmd_bitmap, BitmapDeleter>;
using Batch = LlamaBatch;

// One request in flight. For a text request `tokens` and `n_past` advance together and match the
// KV sequence between steps. For a media request `n_past` also counts the attachment positions,
// while `tokens` holds just what was decoded after the prefill.
struct Slot {
    ReplySender reply;
    std::vector<llama_token> tokens;  // what the sequence holds, in position order
    StreamFilter filter{{}};
    std::vector<llama_token> reasoning_close;
    // Tokens that next_token hands out before it samples again; budget_hook fills it to close the
    // reasoning part.
    std::deque<llama_token> forced;
    // Set while part of the prompt still has to be decoded. It holds the whole prompt, with
    // `prefill_cursor` marking the next token, so a rollback needs to move just the cursor.
    std::optional<std::vector<llama_token>> prompt;
    std::size_t prefill_cursor = 0;
    // True when `pending_token` has been emitted to the caller but is not yet in the KV cache; the
    // next step decodes it at position `n_past`.
    bool pending = false;
    llama_token pending_token = 0;
    std::optional<std::uint32_t> reasoning_budget;
    Clock::time_point started_at;
    Utf8Decoder decoder;
    SamplerPtr sampler;
    StreamSender stream;
    ChunksPtr media;
    llama_seq_id seq_id = 0;
    std::int32_t n_past = 0;
    std::int32_t n_prompt = 0;
    std::int32_t n_generated = 0;
    // Upper bound for `n_prompt + n_generated`: the prompt plus max_tokens, cut at the context
    // size.
    std::int32_t max_positions = 0;
    std::uint32_t reasoning_count = 0;
    // Set for media requests, whose attachments `tokens` cannot record: their KV is removed at the
    // end instead of being offered as a prefix.
    bool no_cache = false;
    // Set once the drafter has taken this slot's full prompt; until then draft_step passes the
    // slot over.
    bool draft_ready = false;
    // The most tokens drafted for this request in one step, when it asked for
    // fewer than the engine drafts.
    std::optional<std::uint8_t> draft_n;
    bool reasoning_closed = false;
    std::uint32_t failed_decodes = 0;  // decodes in a row that failed under this slot's prompt

    const StreamSender* stream_ptr() const { return stream ? &stream : nullptr; }
};

// What admit_request hands to attach_prefix: the reuse it hopes for, and the length of the cached
// prefix before the slot was seated. Media requests leave the tokens empty and the reuse at 0.
struct Admission {
    std::vector<llama_token> prompt_tokens;
    std::size_t slot = 0;
    std::size_t reuse = 0;
    std::size_t cached_len = 0;
};

// Where to sample for a slot. With drafts in the batch this is the row of the pending token, and
// the rows of the drafts follow it directly.
struct SampleRow {
    std::int32_t batch_row = 0;
    std::size_t slot = 0;
};

// What one slot put into the batch, so that it can be undone.
struct StepEntry {
    // Decode uses `token`; the two prefill kinds use `start` and `count`. PrefillPart leaves the
    // prompt in the slot, PrefillDone carries it here because the slot has already let go of it.
    enum class Kind { Decode, PrefillPart, PrefillDone } kind = Kind::Decode;
    std::size_t slot = 0;
    llama_token token = 0;
    std::size_t start = 0;
    std::size_t count = 0;
    std::vector<llama_token> prompt;  // PrefillDone: the whole prompt
};

}  // namespace

// Must be called from inside a catch block: the bare throw raises the current exception again to
// sort it by type, and with no exception in flight it would end the program.
std::string library_exception_text() {
    try {
        throw;
    } catch (const std::bad_alloc&) {
        return "llama.cpp ran out of memory";
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "llama.cpp failed with an exception of an unknown type";
    }
}

// Gives the token's bytes, or nothing with `error` filled. Exceptions from the library end up in
// `error` too, so a single bad token does not unwind the step.
std::optional<std::string> token_piece(const llama_vocab* vocab, llama_token token, std::string& error) {
    try {
        std::string buf(64, '\0');
        std::int32_t n =
            llama_token_to_piece(vocab, token, buf.data(), static_cast<std::int32_t>(buf.size()), 0, true);
        // A negative result is the size needed: -80 means the 64 bytes were too few, and the
        // second call gets a buffer of 80.
        if (n < 0) {
            buf.resize(static_cast<std::size_t>(-n));
            n = llama_token_to_piece(vocab, token, buf.data(), static_cast<std::int32_t>(buf.size()), 0, true);
            if (n < 0) {
                error = fmt::format("Insufficient Buffer Space {}", -n);
                return std::nullopt;
            }
        }
        buf.resize(static_cast<std::size_t>(n));
        return buf;
    } catch (const std::out_of_range& e) {
        error = fmt::format("the model's vocabulary cannot spell token {} ({})", token, e.what());
        return std::nullopt;
    } catch (...) {
        error = library_exception_text();
        return std::nullopt;
    }
}

bool is_audio_attachment(const std::vector<std::uint8_t>& bytes) {
    // The longest check below reads bytes 8 to 11, so anything shorter than 12 bytes is ruled out
    // before the iterators are formed.
    if (bytes.size() < 12) return false;
    const auto starts = [&](std::size_t at, std::string_view text) {
        return std::equal(text.begin(), text.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at),
                          [](char c, std::uint8_t b) { return static_cast<std::uint8_t>(c) == b; });
    };
    const bool wav = starts(0, "RIFF") && starts(8, "WAVE");
    // An MP3 without an ID3 tag starts with a frame sync of eleven set bits: 0xFF, then a byte
    // whose top three bits are set. 0xFB passes, while the 0xD8 of a JPEG start gives 0xC0 after
    // the mask and does not.
    const bool mp3 = starts(0, "ID3") || (bytes[0] == 0xFF && (bytes[1] & 0xE0) == 0xE0);
    const bool flac = starts(0, "fLaC");
    return wav || mp3 || flac;
}

std::size_t count_media_markers(const std::string& text, const std::string& marker) {
    // An empty marker is found at every position and the search would not move forward, so the
    // loop below would not end.
    if (marker.empty()) return 0;
    std::size_t n = 0;
    // The search resumes behind each hit, so overlapping occurrences count once.
    for (std::size_t at = text.find(marker); at != std::string::npos; at = text.find(marker, at + marker.size())) ++n;
    return n;
}

bool ends_with_text(const mtmd_input_chunks* chunks) {
    const std::size_t n = mtmd_input_chunks_size(chunks);
    // The size test comes first because `n - 1` would wrap around for an empty list.
    return n > 0 && mtmd_input_chunk_get_type(mtmd_input_chunks_get(chunks, n - 1)) == MTMD_INPUT_CHUNK_TYPE_TEXT;
}

// Whole milliseconds, rounded down. Seconds and the rest are converted apart: 1.9996 s gives 1 *
// 1000 + 999 = 1999.
std::uint64_t elapsed_ms_since(Clock::time_point start) {
    const auto now = Clock::now();
    if (now < start) return 0;
    const auto d = now - start;
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(d);
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(d - secs);
    return static_cast<std::uint64_t>(secs.count()) * 1000 + static_cast<std::uint64_t>(nanos.count()) / 1000000;
}

// Turns text into tokens with at most two library calls: the first with a guessed buffer, the
// second with the exact size if the guess was too small. Failures come back through `error`,
// except for running out of memory, which is thrown on.
std::optional<std::vector<llama_token>> tokenize(const llama_vocab* vocab, const std::string& text,
                                                 bool add_special, bool parse_special, std::string& error) {
    // Keeps the text length plus the 8 spare entries within INT32_MAX, so the casts to the
    // library's 32-bit lengths below cannot overflow.
    if (text.size() > static_cast<std::size_t>(INT32_MAX) - 8) {
        error = "prompt is too long";
        return std::nullopt;
    }
    try {
        std::vector<llama_token> tokens(text.size() + 8);
        std::int32_t n = llama_tokenize(vocab, text.data(), static_cast<std::int32_t>(text.size()), tokens.data(),
                                        static_cast<std::int32_t>(tokens.size()), add_special, parse_special);
        // A negative count is the number of tokens needed, so -300 leads to a second call with 300
        // entries. INT32_MIN reports an overflow instead, and negating it would itself overflow,
        // so it falls through to the error.
        if (n < 0 && n != INT32_MIN) {
            tokens.resize(static_cast<std::size_t>(-n));
            n = llama_tokenize(vocab, text.data(), static_cast<std::int32_t>(text.size()), tokens.data(),
                               static_cast<std::int32_t>(tokens.size()), add_special, parse_special);
        }
        if (n < 0) {
            error = fmt::format("llama_tokenize returned {}", n);
            return std::nullopt;
        }
        tokens.resize(static_cast<std::size_t>(n));
        return tokens;
    } catch (const std::out_of_range& e) {
        // llama.cpp's tokenizers look tokens up with at(): a miss is a token
        // or a byte that the model's vocabulary lacks.
        error = fmt::format("the model's vocabulary has no token for part of the text ({})", e.what());
        return std::nullopt;
    } catch (const std::bad_alloc&) {
        throw;  // not the text's fault: the caller tells a tokenizer that ran away
    } catch (...) {
        error = library_exception_text();
        return std::nullopt;
    }
}

// Samplers run in the order they are added, so penalties and top-k see the raw logits, top-p and
// min-p see the distribution after temperature, and the final one draws the token from what is
// left. The chain takes ownership of everything added, including `grammar`.
LlamaSamplerPtr build_sampler_chain(const GenerationParams& p, llama_sampler* grammar, std::int32_t n_vocab) {
    LlamaSamplerPtr chain(llama_sampler_chain_init(llama_sampler_chain_default_params()));
    if (grammar != nullptr) llama_sampler_chain_add(chain.get(), grammar);
    // A negative `repeat_last_n` is raised to 0, which switches the penalties off rather than
    // selecting some other window.
    llama_sampler_chain_add(chain.get(), llama_sampler_init_penalties(n_vocab, std::max(p.repeat_last_n, 0),
                                                                      p.repeat_penalty, p.frequency_penalty,
                                                                      p.presence_penalty));
    const std::uint32_t top_k = p.top_k.value_or(40);
    llama_sampler_chain_add(chain.get(),
                            llama_sampler_init_top_k(static_cast<std::int32_t>(std::min<std::uint32_t>(top_k, INT32_MAX))));
    llama_sampler_chain_add(chain.get(), llama_sampler_init_temp(static_cast<float>(p.temperature)));
    llama_sampler_chain_add(chain.get(), llama_sampler_init_top_p(static_cast<float>(p.top_p), 1));
    if (p.min_p) llama_sampler_chain_add(chain.get(), llama_sampler_init_min_p(static_cast<float>(*p.min_p), 1));
    llama_sampler_chain_add(chain.get(), llama_sampler_init_dist(static_cast<std::uint32_t>(p.seed)));
    return chain;
}

namespace {

// Owns the contexts and all slots, and runs on the thread that calls run(). The target context
// keeps a pointer to this object for its abort callback, so the engine must stay at one address
// once start() has run.
class Engine {
public:
    explicit Engine(EngineLoopInput in) : in_(std::move(in)) {}

    std::optional<EngineError> run();

private:
    // Tells the starter whether the engine came up; gives back `error`.
    std::optional<EngineError> started(std::optional<EngineError> error) {
        // A promise can be fulfilled once only, so it is dropped right after; a later call then
        // just passes the error through.
        if (in_.started) {
            in_.started->set_value(error);
            in_.started.reset();
        }
        return error;
    }

    // KV bookkeeping.
    void remove_seq(std::size_t i) {
        // Slot index and sequence id are the same number throughout. The two -1 bounds cover all
        // positions, and the drafter's copy goes too so that both contexts stay in step.
        llama_memory_seq_rm(llama_get_memory(ctx_.get()), static_cast<llama_seq_id>(i), -1, -1);
        if (draft_ctx_ != nullptr) {
            llama_memory_seq_rm(llama_get_memory(draft_ctx_), static_cast<llama_seq_id>(i), -1, -1);
        }
    }
    // Takes an occupied slot out, removes its KV and forgets its prefix.
    std::optional<Slot> evict(std::size_t i) {
        std::optional<Slot> slot = std::move(slots_[i]);
        // Moving out of an optional leaves it engaged, so without this reset the slot would still
        // count as occupied. The caller now holds the reply and decides whether to answer it.
        slots_[i].reset();
        if (slot && slot->seq_id >= 0) remove_seq(i);
        cached_[i].clear();
        return slot;
    }
    bool drop_idle_prefixes();
    bool any_occupied() const {
        return std::any_of(slots_.begin(), slots_.end(), [](const auto& s) { return s.has_value(); });
    }
    bool any_free() const {
        return std::any_of(slots_.begin(), slots_.end(), [](const auto& s) { return !s.has_value(); });
    }

    std::optional<EngineError> start();
    void cancel_departed();
    void take(EngineRequest request);
    std::optional<Admission> admit(EngineRequest request);
    std::optional<Admission> admit_request(EngineRequest& request);
    void fail_all(const std::string& why);
    void attach_prefix(Admission admission);
    void media_prefill();
    void step();
    bool sample_slot_token(std::size_t i, std::int32_t row);
    llama_token next_token(Slot& slot, std::int32_t row);
    bool emit_token(Slot& slot, llama_token token);
    // Speculation: set-up, drafting, observation and verification.
    void setup_speculation(const llama_context_params& target_params);
    void draft_step();
    void observe_step(const std::vector<StepEntry>& entries, const std::vector<SampleRow>& rows);
    void stop_speculation();
    bool verify_slot(std::size_t i, std::int32_t row, const std::vector<llama_token>& drafts);
    void trim_after(std::size_t i, llama_pos from);
    void budget_hook(Slot& slot);
    void finish_slot(std::size_t i);
    void recover_kv(std::vector<StepEntry>& entries);
    void fail_decode(const std::vector<SampleRow>& rows, std::vector<StepEntry>& entries, const EngineError& error);
    // The target context's abort callback: a decode gives up when every
    // request that put tokens into it has gone, and never while one of them
    // still waits for its answer.
    static bool step_abandoned(void* engine);
    void shutdown();

    EngineLoopInput in_;
    ContextPtr ctx_;
    // Speculation, declared after the target context so that they go first:
    // the drafter context reads the target through its link.
    ContextPtr draft_ctx_owned_;
    // Set and cleared together with `draft_ctx_`; when both are null the engine decodes one token
    // per slot and step.
    std::unique_ptr<SpecDrafter> spec_;
    llama_context* draft_ctx_ = nullptr;  // the drafter's context, when speculation runs
    const llama_vocab* vocab_ = nullptr;
    std::int32_t n_ctx_ = 0;
    // Indexed by sequence id; an empty entry is a free seat.
    std::vector<std::optional<Slot>> slots_;
    // For a free slot, the tokens whose KV is still held and may serve the next prompt. For an
    // occupied one, the prefix it took over when it was seated.
    std::vector<std::vector<llama_token>> cached_;
    std::vector<std::vector<llama_token>> drafts_;  // filled by the drafter, verified after decoding
    bool draft_pause_ = false;                      // the last step's drafts overfilled the KV pool
    std::unique_ptr<Batch> batch_;
    // The reply ends of the requests in the batch being decoded; empty
    // outside the step's decode.
    std::vector<const ReplySender*> step_owners_;
};

bool Engine::drop_idle_prefixes() {
    bool dropped = false;
    for (std::size_t i = 0; i < slots_.size(); ++i) {
        // Occupied slots are passed over because their KV is in use; an empty list means there is
        // nothing to free. The result tells callers whether trying again can help.
        if (slots_[i] || cached_[i].empty()) continue;
        remove_seq(i);
        cached_[i].clear();
        dropped = true;
    }
    return dropped;
}

// Returns an error only when the engine could not start; later failures are answered to the
// requests concerned and the loop goes on. It ends on the shutdown flag or when the request
// channel is disconnected while no slot is occupied.
std::optional<EngineError> Engine::run() {
    {
        const ModelNote note(in_.model_id);
        try {
            if (auto error = start()) return started(std::move(error));
        } catch (...) {
            const std::string why = library_exception_text();
            // The drafter uses both contexts and the draft context is linked to the target, so
            // they are torn down in this order.
            spec_.reset();
            draft_ctx_ = nullptr;
            draft_ctx_owned_.reset();
            ctx_.reset();
            return started(EngineError::other("batch context init failed: " + why));
        }
    }
    (void)started(std::nullopt);

    for (;;) {
        if (in_.shutdown->load()) break;
        std::optional<EngineRequest> arrived;
        if (!any_occupied()) {
            // With nothing to generate the loop sleeps on the channel, for at most 50 ms so that
            // the shutdown flag is still noticed. With a slot occupied it does not wait at all.
            auto r = in_.requests.recv_until(Clock::now() + std::chrono::milliseconds(50));
            if (r.status == Channel<EngineRequest>::Receiver::Status::Disconnected) break;
            if (r.status == Channel<EngineRequest>::Receiver::Status::Empty) continue;
            arrived = std::move(r.value);
        }
        const ModelNote note(in_.model_id);
        try {
            // Runs before new requests are seated, so that slots whose callers have left are free
            // for them in the same pass.
            cancel_departed();
            if (arrived) take(std::move(*arrived));
            // A refused request leaves its slot free, so the loop goes on until the slots are full
            // or the queue is empty.
            while (any_free()) {
                auto r = in_.requests.try_recv();
                if (r.status != Channel<EngineRequest>::Receiver::Status::Value) break;
                take(std::move(*r.value));
            }
            // Comes before step() so that the first token sampled from a media prompt can join
            // this pass's batch.
            if (in_.model.projector != nullptr) media_prefill();
            step();
        } catch (...) {
            // What llama.cpp threw past the calls that catch it themselves:
            // the requests of this step end with it, and the engine goes on.
            fail_all(library_exception_text());
        }
    }
    shutdown();
    return std::nullopt;
}

// Builds the target context, checks that it can seat all slots, then tries to add speculation and
// sizes the per-slot lists. A refusal returns an error; a drafter that does not come up is merely
// logged.
std::optional<EngineError> Engine::start() {
    const EngineOptions& opt = in_.options;
    llama_context_params cp = llama_context_default_params();
    cp.n_ctx = in_.model.n_ctx == 0 ? kDefaultContext : in_.model.n_ctx;
    cp.n_batch = static_cast<std::uint32_t>(std::min<std::uint64_t>(opt.batch_size, INT32_MAX));
    cp.n_ubatch = cp.n_batch;
    cp.n_seq_max = static_cast<std::uint32_t>(std::min<std::uint64_t>(opt.slots, UINT32_MAX));
    // Every decode reserves an output row for each sequence, and llama.cpp
    // caps the rows at the batch size unless told otherwise: room for every
    // slot, also when the batch is smaller than the slot count.
    cp.n_outputs_max = std::max(cp.n_batch, cp.n_seq_max);
    // All sequences draw on one pool of cells instead of a fixed share each. A single request may
    // then use the whole context, but several together can fill the pool before any of them
    // reaches its own limit, which recover_kv deals with.
    cp.kv_unified = true;
    if (in_.drafter.present && in_.drafter.draft_n != 0) cp.n_rs_seq = in_.drafter.draft_n;
    if (opt.threads) {
        cp.n_threads = *opt.threads;
        cp.n_threads_batch = *opt.threads;
    }
    // Each slot is a sequence of its own, and llama.cpp refuses a context of
    // more sequences than it seats without saying why.
    if (const std::size_t seats = llama_max_parallel_sequences(); cp.n_seq_max > seats) {
        return EngineError::other(fmt::format(
            "batch context init failed: {} slots need as many sequences, and llama.cpp seats at most {}",
            opt.slots, seats));
    }
    ctx_.reset(llama_init_from_model(in_.model.model, cp));
    if (!ctx_) return EngineError::other("batch context init failed: null reference from llama.cpp");
    // Lets a running decode be stopped when nobody waits for its result any more.
    llama_set_abort_callback(ctx_.get(), &Engine::step_abandoned, this);
    // The limits are the context's own, not what was asked for: llama.cpp
    // rounds the context up and caps the batch at the context asked for.
    n_ctx_ = static_cast<std::int32_t>(std::min<std::uint32_t>(llama_n_ctx(ctx_.get()), INT32_MAX));
    const std::uint32_t n_batch = std::min<std::uint32_t>(llama_n_batch(ctx_.get()), INT32_MAX);
    // A model with an encoder keeps the batch size as its output limit.
    const std::uint32_t outputs = llama_model_has_encoder(in_.model.model) ? n_batch : cp.n_outputs_max;
    // Can fail only for a model with an encoder, since `n_outputs_max` was raised to at least the
    // slot count above. Such a model with a batch of 4 and 8 slots is refused here instead of
    // failing at its first full decode.
    if (cp.n_seq_max > outputs) {
        ctx_.reset();
        return EngineError::other(fmt::format(
            "batch context init failed: {} slots need as many outputs per decode, and this context takes {}",
            cp.n_seq_max, outputs));
    }
    vocab_ = llama_model_get_vocab(in_.model.model);
    logger()->info("batch engine for {} online: {} slots, ctx={}", in_.model_id, opt.slots, n_ctx_);
    // The drafter context is built from these values, so they are replaced by what the target
    // context really got.
    cp.n_batch = n_batch;
    cp.n_ubatch = llama_n_ubatch(ctx_.get());
    setup_speculation(cp);

    slots_.resize(opt.slots);
    cached_.resize(opt.slots);
    drafts_.resize(opt.slots);
    batch_ = std::make_unique<Batch>(static_cast<std::int32_t>(n_batch), 1);
    return std::nullopt;
}

// Ends every seated request, not just those in the batch, and forgets all prefixes: after an
// exception it is unknown what the KV cache holds.
void Engine::fail_all(const std::string& why) {
    logger()->warn("batch engine for {} failed a step: {}", in_.model_id, why);
    const EngineError error = EngineError::inference(why);
    for (auto& d : drafts_) d.clear();
    for (std::size_t i = 0; i < slots_.size(); ++i) {
        std::optional<Slot> slot = std::move(slots_[i]);
        slots_[i].reset();
        cached_[i].clear();
        // A second exception while cleaning up one slot must not keep the remaining requests from
        // getting their answer.
        try {
            remove_seq(i);  // what the failed step left of it
        } catch (...) {
        }
        if (slot && slot->reply) slot->reply.fail(error);
    }
}

void Engine::cancel_departed() {
    for (std::size_t i = 0; i < slots_.size(); ++i) {
        // Nobody is left to answer, so the evicted slot is simply destroyed. Its KV goes with it
        // and is not kept as a prefix.
        if (slots_[i] && slots_[i]->reply && slots_[i]->reply.receiver_gone()) (void)evict(i);
    }
    // Those still waiting for a slot leave the queue too, also while every
    // slot is busy.
    (void)in_.requests.discard_if(caller_departed);
}

void Engine::take(EngineRequest request) {
    // A caller that left while its request waited: nothing to render or seat.
    if (caller_departed(request)) return;
    if (auto admission = admit(std::move(request))) {
        // Read before the admission is moved away, since the trim below still needs the slot
        // number.
        const std::size_t s = admission->slot;
        attach_prefix(std::move(*admission));
        // The drafter must not hold positions that the target gave up. After attach_prefix the
        // cached length is the reuse actually achieved: with 200 tokens kept, the drafter loses
        // everything from position 200 on, and with none kept it loses the whole sequence.
        if (draft_ctx_ != nullptr) {
            llama_memory_seq_rm(llama_get_memory(draft_ctx_), static_cast<llama_seq_id>(s),
                                static_cast<llama_pos>(cached_[s].size()), -1);
        }
    }
}

std::optional<Admission> Engine::admit(EngineRequest request) {
    try {
        // The request is passed by reference so that its reply is still here to be failed if
        // something throws. The check in the handler covers a reply that has already moved into
        // the slot.
        return admit_request(request);
    } catch (...) {
        // Not seated: the caller gets what llama.cpp threw.
        if (request.reply) request.reply.fail(EngineError::other(library_exception_text()));
        return std::nullopt;
    }
}

// Renders, tokenizes and checks a request, then seats it. Engine state changes only in the last
// assignment to `slots_`, so each earlier return leaves the slot free and its cached prefix
// intact. A departed caller gets no answer, any other refusal is sent through the reply.
std::optional<Admission> Engine::admit_request(EngineRequest& request) {
    const auto refuse = [&](const EngineError& e) -> std::optional<Admission> {
        request.reply.fail(e);
        return std::nullopt;
    };
    const auto free_it = std::find_if(slots_.begin(), slots_.end(), [](const auto& s) { return !s.has_value(); });
    if (free_it == slots_.end()) {
        return refuse(EngineError::queue_full("batched", slots_.size(), slots_.size()));
    }
    const auto s = static_cast<std::size_t>(free_it - slots_.begin());
    const GenerationParams& p = request.params;

    const bool thinking = p.thinking.value_or(in_.model.thinking_default);
    TemplateOptions topt;
    topt.thinking = thinking;
    // The effort setting is passed to the template only while thinking is on; the request may name
    // the argument key itself.
    if (thinking && p.reasoning_effort) {
        nlohmann::ordered_json args = nlohmann::ordered_json::object();
        args[p.reasoning_effort_key.value_or("reasoning_effort")] = *p.reasoning_effort;
        topt.arguments_json = types::to_compact(args);
    }
    // A caller that stops waiting stops the work made for it: the render
    // (the renderer asks), and the tokenizing between its pieces. Nobody is
    // answered then, and the engine goes on to the next request at once.
    const auto departed = [&request] { return caller_departed(request); };
    topt.cancelled = departed;

    std::string prompt;
    if (const auto* text = std::get_if<PromptInput>(&request.input)) {
        prompt = text->text;
    } else {
        try {
            prompt = in_.options.render(in_.model.model, std::get<std::vector<ChatMessage>>(request.input), topt);
        } catch (const EngineError& e) {
            return refuse(e);
        }
        if (departed()) return std::nullopt;
    }

    const ReasoningMarkers markers = detect_reasoning_markers(prompt);
    std::optional<std::uint32_t> budget = p.reasoning_budget;
    if (!budget) {
        const std::uint32_t m = p.max_tokens;
        // Without an explicit budget, a quarter of max_tokens is kept back for the answer, but at
        // least 64 and at most 2048. For 1000 that leaves 750 for reasoning, for 100 it leaves 36,
        // for 16000 it leaves 13952, and for 40 it leaves 0.
        const std::uint32_t reserve = std::min<std::uint32_t>(std::max<std::uint32_t>(m / 4, 64), 2048);
        budget = m >= reserve ? m - reserve : 0;
    }
    std::string ignored;
    const std::string close_text = markers.close == "<channel|>" ? markers.close : markers.close + "\n\n";
    // The text goes into the middle of a sequence, so no start token is added, while special
    // tokens are recognised. If it cannot be tokenized the list stays empty and budget_hook will
    // not close the reasoning by force.
    std::vector<llama_token> close_tokens =
        tokenize(vocab_, close_text, false, true, ignored).value_or(std::vector<llama_token>{});

    Slot slot;
    slot.reasoning_close = std::move(close_tokens);
    slot.reasoning_budget = budget;
    slot.seq_id = static_cast<llama_seq_id>(s);
    Admission admission;
    admission.slot = s;
    admission.cached_len = cached_[s].size();

    std::int64_t n = 0;
    if (request.media.empty()) {
        std::string error;
        std::optional<std::vector<llama_token>> tokens;
        bool stopped = false;
        try {
            tokens = tokenize_until_stopped(vocab_, prompt, true, true, error, departed, stopped);
        } catch (const std::bad_alloc&) {
            // Running out of memory here is charged to this prompt: the request is refused and the
            // engine continues.
            error = library_exception_text();
        }
        if (stopped) return std::nullopt;
        if (!tokens) return refuse(EngineError::other("tokenization failed: " + error));
        n = static_cast<std::int64_t>(tokens->size());
        if (n == 0) return refuse(EngineError::other("empty prompt"));
        // A prompt that fills the context exactly is refused as well, because no position would be
        // left for a generated token.
        if (n >= n_ctx_) {
            return refuse(EngineError::context_overflow(static_cast<std::uint64_t>(n), static_cast<std::uint64_t>(n_ctx_)));
        }
        const auto& cached = cached_[s];
        std::size_t c = 0;
        const std::size_t shorter = std::min(cached.size(), tokens->size());
        while (c < shorter && cached[c] == (*tokens)[c]) ++c;
        // At least one prompt token has to be decoded to obtain logits, so the reuse stops one
        // short of the prompt: an identical prompt of 10 tokens reuses 9. A single shared token,
        // which may be just the start token, is not worth keeping.
        const std::size_t reuse = c < 2 ? 0 : std::min(c, tokens->size() - 1);
        // Assumes the KV cache can keep this prefix. attach_prefix checks that and sets these
        // fields back to zero if it cannot.
        slot.tokens.assign(tokens->begin(), tokens->begin() + static_cast<std::ptrdiff_t>(reuse));
        slot.prompt = *tokens;
        slot.prefill_cursor = reuse;
        slot.n_past = static_cast<std::int32_t>(reuse);
        admission.reuse = reuse;
        admission.prompt_tokens = std::move(*tokens);
    } else {
        mtmd_context* mctx = in_.model.projector;
        if (mctx == nullptr) {
            return refuse(EngineError::inference(
                "this model is served text-only: it has no projector, so it cannot take image or audio attachments"));
        }
        std::vector<BitmapPtr> bitmaps;
        for (std::size_t i = 0; i < request.media.size(); ++i) {
            const auto& bytes = request.media[i];
            // Checked on the raw bytes before decoding, so audio sent to a model without audio
            // support gets a clear message. The decoded bitmap is checked again below by its own
            // kind.
            if (is_audio_attachment(bytes) && !mtmd_support_audio(mctx)) {
                return refuse(EngineError::inference(
                    fmt::format("attachment {} is audio, which this projector has no tower for", i)));
            }
            BitmapPtr bmp(mtmd_helper_bitmap_init_from_buf(mctx, bytes.data(), bytes.size(), false,
                                                           mtmd_helper_init_opt_default())
                              .bitmap);
            if (!bmp) {
                return refuse(EngineError::inference(
                    fmt::format("attachment {} could not be decoded: Bitmap creation returned null", i)));
            }
            const bool audio = mtmd_bitmap_is_audio(bmp.get());
            if (audio ? !mtmd_support_audio(mctx) : !mtmd_support_vision(mctx)) {
                return refuse(EngineError::inference(fmt::format(
                    "attachment {} is {}, which this projector has no tower for", i, audio ? "audio" : "an image")));
            }
            bitmaps.push_back(std::move(bmp));
        }
        if (prompt.find('\0') != std::string::npos) {
            return refuse(EngineError::inference(
                "multimodal tokenization failed: Failed to create CString from text: nul byte found in provided data"));
        }
        // This llama.cpp reports a marker count that does not match the
        // attachments as a preprocessing failure: tell it apart here.
        const char* marker = mtmd_default_marker();
        if (count_media_markers(prompt, marker != nullptr ? marker : "") != bitmaps.size()) {
            return refuse(EngineError::inference(
                "multimodal tokenization failed: Number of bitmaps does not match number of markers"));
        }
        ChunksPtr chunks(mtmd_input_chunks_init());
        std::vector<const mtmd_bitmap*> ptrs;
        // These pointers borrow from `bitmaps`, which has to outlive the tokenize call.
        for (const auto& b : bitmaps) ptrs.push_back(b.get());
        const mtmd_input_text text{prompt.c_str(), prompt.size(), true, true};
        const std::int32_t rc = mtmd_tokenize(mctx, chunks.get(), &text, ptrs.data(), ptrs.size());
        if (rc != 0) {
            const std::string why = rc == 1   ? "Number of bitmaps does not match number of markers"
                                    : rc == 2 ? "Image preprocessing error"
                                              : fmt::format("Unknown error: {}", rc);
            return refuse(EngineError::inference("multimodal tokenization failed: " + why));
        }
        n = static_cast<std::int64_t>(mtmd_helper_get_n_tokens(chunks.get()));
        if (n == 0) return refuse(EngineError::other("empty prompt"));
        if (!ends_with_text(chunks.get())) return refuse(EngineError::inference(kPromptEndsWithMedia));
        if (n >= n_ctx_) {
            return refuse(EngineError::context_overflow(static_cast<std::uint64_t>(n), static_cast<std::uint64_t>(n_ctx_)));
        }
        slot.media = std::move(chunks);
        slot.no_cache = true;
    }

    slot.n_prompt = static_cast<std::int32_t>(n);
    // Added in 64 bits so that a huge max_tokens cannot overflow. A prompt of 1000 with max_tokens
    // 4096 in a context of 4096 gives 4096, hence at most 3096 generated tokens; max_tokens 0
    // gives the prompt length and the request ends without a token.
    slot.max_positions = static_cast<std::int32_t>(std::min<std::int64_t>(n + p.max_tokens, n_ctx_));
    slot.sampler = build_sampler_chain(p, nullptr, llama_vocab_n_tokens(vocab_));
    slot.draft_n = p.draft_n;
    slot.filter = StreamFilter(p.stop);
    slot.filter.set_markers(markers);
    slot.stream = std::move(request.stream);
    slot.reply = std::move(request.reply);
    // The clock starts here, so the reported time covers prefill and generation but not queueing,
    // rendering or tokenizing.
    slot.started_at = Clock::now();
    slots_[s] = std::move(slot);
    return admission;
}

// Makes the KV sequence hold exactly the prefix that admit_request planned to reuse, or nothing.
// On return `cached_`, the slot's tokens and its cursor agree with the outcome, and the next step
// prefills from that cursor.
void Engine::attach_prefix(Admission a) {
    const std::size_t s = a.slot;
    const std::size_t r = a.reuse;
    llama_memory_t mem = llama_get_memory(ctx_.get());
    Slot& slot = *slots_[s];
    if (slot.no_cache) {
        remove_seq(s);
        cached_[s].clear();
        return;
    }
    // A sequence whose lowest position is above 0 lost the start of its prefix
    // (a sliding-window cache keeps only the last positions): none of it can
    // be reused.
    const bool start_lost = r > 0 && llama_memory_seq_pos_min(mem, static_cast<llama_seq_id>(s)) > 0;
    // The new prompt starts with all that was cached, for example 300 cached tokens and a prompt
    // of 500 that begins with them, so there is nothing behind the prefix to cut off.
    if (!start_lost && r > 0 && r == a.cached_len) {
        cached_[s].assign(a.prompt_tokens.begin(), a.prompt_tokens.begin() + static_cast<std::ptrdiff_t>(r));
        logger()->info("prefix cache hit (extension, no trim needed) slot={} reused_tokens={} prompt_tokens={}", s, r,
                       a.prompt_tokens.size());
        return;
    }
    bool removed = false;
    llama_pos max_pos = -1;
    if (!start_lost && r <= INT32_MAX && s <= INT32_MAX) {
        // Cuts the sequence behind the shared part. With 300 cached and 200 shared, positions 200
        // and up go and the highest one left should be 199. With no reuse the sequence is emptied
        // and the highest position reads -1.
        removed = llama_memory_seq_rm(mem, static_cast<llama_seq_id>(s), static_cast<llama_pos>(r), -1);
        max_pos = llama_memory_seq_pos_max(mem, static_cast<llama_seq_id>(s));
    }
    // Some caches cannot drop part of a sequence, so the trim counts only if the call succeeded
    // and nothing at or beyond `r` is left.
    if (removed && max_pos < static_cast<llama_pos>(r)) {
        cached_[s].assign(a.prompt_tokens.begin(), a.prompt_tokens.begin() + static_cast<std::ptrdiff_t>(r));
        if (r > 0) {
            logger()->info("prefix cache hit slot={} reused_tokens={} prompt_tokens={}", s, r, a.prompt_tokens.size());
        }
        return;
    }
    // The slot still has its whole prompt, so emptying the sequence and moving the cursor to 0 is
    // enough to start over.
    remove_seq(s);
    cached_[s].clear();
    slot.tokens.clear();
    slot.prefill_cursor = 0;
    slot.n_past = 0;
    logger()->info("prefix trim refused by the KV cache; prefilling from zero slot={} wanted_reuse={} removed={}", s, r,
                   removed);
}

// Evaluates the prompt of one media request and samples its first token. It returns after the
// first such slot, so the other slots get a step between two of these long evaluations.
void Engine::media_prefill() {
    for (std::size_t i = 0; i < slots_.size(); ++i) {
        if (!slots_[i] || !slots_[i]->media) continue;
        Slot& slot = *slots_[i];
        ChunksPtr chunks = std::move(slot.media);
        llama_pos new_n_past = 0;
        const std::int32_t rc =
            mtmd_helper_eval_chunks(in_.model.projector, ctx_.get(), chunks.get(), slot.n_past, slot.seq_id,
                                    static_cast<std::int32_t>(llama_n_batch(ctx_.get())), true, &new_n_past);
        if (rc == 0) {
            slot.n_past = new_n_past;
            // Row -1 means the last output row of the evaluation that just ended.
            if (sample_slot_token(i, -1)) finish_slot(i);
            return;
        }
        // A failed evaluation may have written some of its chunks, so the sequence is emptied
        // first. If idle prefixes could be freed, the chunks go back into the slot for another try
        // on the next pass; with nothing to free, the request fails.
        remove_seq(i);
        if (drop_idle_prefixes()) {
            slot.media = std::move(chunks);
            slot.n_past = 0;
            return;
        }
        auto failed = evict(i);
        failed->reply.fail(EngineError::inference(fmt::format("multimodal prefill failed: {}", rc)));
        return;
    }
}

// One round for all slots: draft, fill the batch, decode, sample. Pending tokens go in before
// prompts, so running generations are not starved by long prefills. Tokens and positions are
// advanced while the batch is filled, ahead of the decode, and `entries` records how to take that
// back.
void Engine::step() {
    for (auto& d : drafts_) d.clear();
    if (spec_) draft_step();
    Batch& batch = *batch_;
    batch.clear();
    std::vector<SampleRow> rows;
    std::vector<StepEntry> entries;

    for (std::size_t i = 0; i < slots_.size(); ++i) {
        if (!slots_[i] || !slots_[i]->pending) continue;
        Slot& slot = *slots_[i];
        // Sequences that do not fit keep their pending token and are tried again in the next step.
        if (!batch.add(slot.pending_token, slot.n_past, slot.seq_id, true)) continue;  // waits a step
        slot.pending = false;
        slot.tokens.push_back(slot.pending_token);
        ++slot.n_past;
        // Taken before the drafts are added, so it is the row of the pending token itself.
        rows.push_back({batch.size() - 1, i});
        entries.push_back({StepEntry::Kind::Decode, i, slot.pending_token, 0, 0, {}});
        auto& drafts = drafts_[i];
        std::size_t added = 0;
        for (const llama_token d : drafts) {
            // Drafts get the positions after the pending token, but `n_past` is not moved for
            // them: they count only once verify_slot has accepted them. Each asks for logits,
            // since each needs its own check.
            if (!batch.add(d, slot.n_past + static_cast<llama_pos>(added), slot.seq_id, true)) break;
            ++added;
        }
        // Cut to what fitted, because verify_slot expects one batch row for every draft in the
        // list.
        drafts.resize(added);
    }

    for (std::size_t i = 0; i < slots_.size(); ++i) {
        if (!slots_[i] || !slots_[i]->prompt) continue;
        Slot& slot = *slots_[i];
        std::vector<llama_token> prompt = std::move(*slot.prompt);
        slot.prompt.reset();
        const std::size_t room = static_cast<std::size_t>(std::max(0, batch.capacity() - batch.size()));
        const std::size_t chunk = std::min(room, kPrefillChunk);
        const std::size_t end = std::min(slot.prefill_cursor + chunk, prompt.size());
        const std::size_t start = slot.prefill_cursor;
        std::size_t idx = start;
        for (; idx < end; ++idx) {
            // Only the final prompt token asks for logits; the earlier ones just fill the cache.
            const bool last = idx + 1 == prompt.size();
            if (!batch.add(prompt[idx], slot.n_past, slot.seq_id, last)) break;
            slot.tokens.push_back(prompt[idx]);
            ++slot.n_past;
        }
        const std::size_t count = idx - start;
        // The prompt goes back to the slot with the cursor moved on. This also covers a full
        // batch, where the count may be 0.
        if (idx < prompt.size()) {
            slot.prefill_cursor = idx;
            slot.prompt = std::move(prompt);
            entries.push_back({StepEntry::Kind::PrefillPart, i, 0, start, count, {}});
        } else {
            slot.prefill_cursor = 0;
            // The cursor stands below the prompt's end when a step begins, so at least the last
            // token was added just now and the newest row is its row.
            rows.push_back({batch.size() - 1, i});
            entries.push_back({StepEntry::Kind::PrefillDone, i, 0, start, count, std::move(prompt)});
        }
    }

    if (batch.size() == 0) return;
    // These pointers lead into the slots, which must not be moved or reset until the list is
    // cleared after the decode.
    for (const StepEntry& e : entries) step_owners_.push_back(&slots_[e.slot]->reply);
    std::int32_t rc = 0;
    try {
        rc = in_.options.decode(ctx_.get(), batch.get());
    } catch (...) {
        step_owners_.clear();
        fail_decode(rows, entries, EngineError::inference("decode failed: " + library_exception_text()));
        return;
    }
    // Code 2 is an aborted decode. The owners are asked once more, before the list is cleared,
    // because only when all of them have gone can the batch be dropped unanswered; otherwise it is
    // handled as a failed decode below.
    const bool abandoned = rc == 2 && step_abandoned(this);
    step_owners_.clear();
    if (abandoned) {
        // Nobody waits for anything this batch held: its requests go, and
        // with them whatever part of the batch the decode had written.
        for (auto& d : drafts_) d.clear();
        cancel_departed();
        return;
    }
    // Code 1 means that no room was found in the KV pool for this batch. It is a shortage and not
    // a fault, so the step is taken back and tried again after room has been made.
    if (rc == 1) {
        recover_kv(entries);
        return;
    }
    if (rc != 0) {
        fail_decode(rows, entries,
                    EngineError::inference(rc == -1 ? std::string("decode failed: Decode Error -1: n_tokens == 0")
                                                    : fmt::format("decode failed: Decode Error {}: unknown", rc)));
        return;
    }

    // A successful decode breaks the row of failures that fail_decode counts.
    for (const StepEntry& e : entries) {
        if (slots_[e.slot]) slots_[e.slot]->failed_decodes = 0;
    }
    // Has to run before sampling, while `n_past` and the drafts still describe the batch. If the
    // drafter fails here it clears the drafts, and the loop below falls back to plain sampling
    // from the pending token's row.
    if (spec_) observe_step(entries, rows);
    for (const SampleRow& row : rows) {
        std::vector<llama_token> drafts = std::move(drafts_[row.slot]);
        drafts_[row.slot].clear();
        const bool finished = drafts.empty() ? sample_slot_token(row.slot, row.batch_row)
                                             : verify_slot(row.slot, row.batch_row, drafts);
        if (finished) finish_slot(row.slot);
    }
}

llama_token Engine::next_token(Slot& slot, std::int32_t row) {
    if (!slot.forced.empty()) {
        const llama_token token = slot.forced.front();
        slot.forced.pop_front();
        // Forced tokens bypass the choice but still enter the sampler's history, so later
        // penalties take them into account.
        llama_sampler_accept(slot.sampler.get(), token);
        return token;
    }
    return llama_sampler_sample(slot.sampler.get(), ctx_.get(), row);  // accepts the token too
}

// Sends a token's text through the filter and counts the token. False means that generation should
// end, because the reader has left or a stop sequence matched. A token that cannot be spelled is
// logged and counted, and generation continues.
bool Engine::emit_token(Slot& slot, llama_token token) {
    bool go_on = true;
    std::string error;
    if (auto piece = token_piece(vocab_, token, error)) {
        const bool reader_there = slot.filter.push(slot.decoder.push(*piece), slot.stream_ptr());
        go_on = reader_there && !slot.filter.stopped();
    } else {
        logger()->warn("token decode failed on {}: {}", in_.model_id, error);
    }
    ++slot.n_generated;
    // Runs after the push, so the filter's reasoning state already includes this token.
    budget_hook(slot);
    return go_on;
}

// Returns true when the request is over and the caller must call finish_slot. An end-of-generation
// token is neither emitted nor counted.
bool Engine::sample_slot_token(std::size_t i, std::int32_t row) {
    if (!slots_[i]) return false;
    Slot& slot = *slots_[i];
    // No room from the start (max_tokens 0): the request ends without a token.
    if (slot.n_prompt + slot.n_generated >= slot.max_positions) return true;
    const llama_token token = next_token(slot, row);
    if (llama_vocab_is_eog(vocab_, token)) return true;
    if (!emit_token(slot, token)) return true;
    // The last allowed token is emitted but not made pending, as nothing follows it. With a prompt
    // of 10 and a limit of 12, the second token ends the request.
    if (slot.n_prompt + slot.n_generated >= slot.max_positions) return true;
    slot.pending = true;
    slot.pending_token = token;
    return false;
}

// Builds the drafter's context to the target's real sizes and then the drafter. On failure it logs
// and leaves `spec_` and `draft_ctx_` null, so the engine serves without drafts.
void Engine::setup_speculation(const llama_context_params& target_params) {
    const DrafterConfig& d = in_.drafter;
    if (!d.present || d.draft_n == 0) return;
    // Without a model of its own, the drafter runs on the target's model.
    llama_model* model = d.model != nullptr ? d.model : in_.model.model;
    const auto kind = static_cast<std::int32_t>(d.kind);
    llama_context_params cp = llama_context_default_params();
    cp.n_ctx = static_cast<std::uint32_t>(n_ctx_);
    cp.n_batch = target_params.n_batch;
    cp.n_ubatch = target_params.n_ubatch;
    cp.n_seq_max = target_params.n_seq_max;
    cp.n_outputs_max = target_params.n_outputs_max;
    cp.kv_unified = true;
    cp.ctx_type = draft_context_type(draft_type_for(in_.model.model, model, kind));
    cp.ctx_other = ctx_.get();
    cp.n_threads = target_params.n_threads;
    cp.n_threads_batch = target_params.n_threads_batch;
    {
        const ModelNote note(model);  // the drafter's own call
        draft_ctx_owned_.reset(llama_init_from_model(model, cp));
    }
    if (!draft_ctx_owned_) {
        logger()->warn("batch engine for {}: no draft context ({}), serving without speculation", in_.model_id,
                       "null reference from llama.cpp");
        return;
    }
    const std::uint64_t slots = in_.options.slots;
    if (slots != 0 && slots <= UINT32_MAX) {
        spec_ = SpecDrafter::create(ctx_.get(), draft_ctx_owned_.get(), d.draft_n, 0, 0.0F, kind,
                                    static_cast<std::uint32_t>(slots));
    }
    if (!spec_) {
        const MtpError why{slots == 0 ? MtpError::Kind::InvalidParameters : MtpError::Kind::CreationFailed, 0};
        logger()->warn("batch engine for {}: speculation unavailable ({}), serving without it", in_.model_id,
                       why.text());
        draft_ctx_owned_.reset();
        return;
    }
    // Set last, so a non-null pointer means that speculation came up completely.
    draft_ctx_ = draft_ctx_owned_.get();
    const char* name = d.kind == DrafterKind::DFlash   ? "DFlash drafter"
                       : d.kind == DrafterKind::DSpark ? "DSpark drafter"
                                                       : "MTP head";
    logger()->info("batch engine for {}: speculative decoding on ({}, up to {} drafted tokens per sequence)",
                   in_.model_id, name, d.draft_n);
}

void Engine::stop_speculation() {
    // The drafter goes before the context it works on. Clearing the flags keeps slots from being
    // treated as ready for a drafter that no longer exists.
    spec_.reset();
    draft_ctx_ = nullptr;
    draft_ctx_owned_.reset();
    for (auto& s : slots_) {
        if (s) s->draft_ready = false;
    }
}

// Removes position `from` and everything after it in both contexts; 105 keeps 0 to 104.
void Engine::trim_after(std::size_t i, llama_pos from) {
    const auto seq = static_cast<llama_seq_id>(i);
    llama_memory_seq_rm(llama_get_memory(ctx_.get()), seq, from, -1);
    if (draft_ctx_ != nullptr) llama_memory_seq_rm(llama_get_memory(draft_ctx_), seq, from, -1);
}

// Fills `drafts_` for the slots that can use them. A slot left out, or a draft run that fails, has
// an empty list and gets its one token as usual.
void Engine::draft_step() {
    // Sits out one step after drafts overfilled the pool, so that the same tokens are tried
    // without them.
    if (draft_pause_) {
        draft_pause_ = false;
        return;
    }
    std::uint64_t generating = 0;
    for (const auto& s : slots_) {
        if (s && s->pending) ++generating;
    }
    // Above this number of generating slots no drafts are made for any of them.
    if (generating == 0 || generating > spec_max_active(in_.drafter.kind)) return;
    bool any = false;
    for (std::size_t i = 0; i < slots_.size(); ++i) {
        if (!slots_[i]) continue;
        Slot& slot = *slots_[i];
        // While forced tokens are queued the coming tokens are already fixed, so there is nothing
        // to guess.
        if (!slot.pending || !slot.draft_ready || !slot.forced.empty()) continue;
        // Drafts never reach past the slot's token budget, which itself never
        // passes the context, nor past the draft length the request asked for.
        const std::int32_t n = std::min<std::int32_t>(
            {slot.max_positions - slot.n_past - 1, in_.drafter.draft_n, slot.draft_n.value_or(in_.drafter.draft_n)});
        // With a limit of 110 and `n_past` 105, the pending token takes position 105 and up to 4
        // drafts take 106 to 109. At `n_past` 109 nothing is left to draft.
        if (n < 1) continue;
        if (spec_->begin(slot.seq_id, n, slot.n_past, slot.pending_token, slot.tokens) == 0) any = true;
    }
    if (!any) return;
    const std::int32_t rc = spec_->draft();
    std::vector<llama_token> buffer(in_.drafter.draft_n);
    for (std::size_t i = 0; i < slots_.size(); ++i) {
        if (!slots_[i] || !slots_[i]->draft_ready || !slots_[i]->pending) continue;
        Slot& slot = *slots_[i];
        if (rc == 0) {
            std::size_t n = 0;
            if (spec_->get_draft(slot.seq_id, buffer, n) == 0) drafts_[i].assign(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(n));
        }
        // The drafter keeps only what the target has verified, also when the
        // run failed half-way through its own decodes.
        llama_memory_seq_rm(llama_get_memory(draft_ctx_), slot.seq_id, slot.n_past, -1);
    }
    if (rc != 0) {
        logger()->warn("draft step failed on {}: {}", in_.model_id, MtpError::call_failed(rc).text());
    }
}

// Shows the decoded batch to the drafter and registers prompts that were completed in it. If the
// drafter cannot follow, speculation is switched off for the rest of the engine's life.
void Engine::observe_step(const std::vector<StepEntry>& entries, const std::vector<SampleRow>& rows) {
    const std::int32_t rc = spec_->observe(batch_->get());
    if (rc != 0) {
        logger()->warn("the drafter for {} lost step with the target ({}); serving without speculation",
                       in_.model_id, MtpError::call_failed(rc).text());
        stop_speculation();
        // The slots go on from their pending tokens' rows: the drafts the
        // target decoded beyond them leave its KV too.
        for (const SampleRow& row : rows) {
            if (!drafts_[row.slot].empty() && slots_[row.slot]) trim_after(row.slot, slots_[row.slot]->n_past);
        }
        for (auto& d : drafts_) d.clear();
        return;
    }
    for (const StepEntry& e : entries) {
        // Drafting starts from the full token list, which a media slot does not have, so those
        // slots go on without drafts.
        if (e.kind != StepEntry::Kind::PrefillDone || !slots_[e.slot] || slots_[e.slot]->no_cache) continue;
        Slot& slot = *slots_[e.slot];
        slot.draft_ready = spec_->set_prompt(slot.seq_id, slot.tokens) == 0;
    }
}

// Samples the target row by row and keeps drafts for as long as they agree with it. With drafts A,
// B, C and samples A, X, the slot keeps A, makes X pending, and B and C are trimmed from both
// contexts. When all three match, the row after C yields a fourth token, which becomes pending.
bool Engine::verify_slot(std::size_t i, std::int32_t row, const std::vector<llama_token>& drafts) {
    if (!slots_[i]) return false;
    Slot& slot = *slots_[i];
    std::int32_t accepted = 0;
    bool finished = false;
    for (std::size_t k = 0;; ++k) {
        // The row after the last draft never matches, so the loop ends there.
        const llama_token token = next_token(slot, row + static_cast<std::int32_t>(k));
        if (llama_vocab_is_eog(vocab_, token)) {
            finished = true;
            break;
        }
        const bool matched = k < drafts.size() && token == drafts[k];
        const bool go_on = emit_token(slot, token);
        // A matched token was decoded with this batch, so it counts as held right away and does
        // not go through `pending`.
        if (matched) {
            slot.tokens.push_back(token);
            ++accepted;
            ++slot.n_past;
        }
        if (!go_on || slot.n_prompt + slot.n_generated >= slot.max_positions) {
            finished = true;
            break;
        }
        if (!matched) {
            slot.pending = true;
            slot.pending_token = token;
            break;
        }
    }
    // The rejected drafts leave both contexts, also for a slot that finishes
    // here: its KV is kept as the cached prefix and must hold only its tokens.
    trim_after(i, slot.n_past);
    // Reported for every verified slot, also when no draft was accepted.
    if (spec_) (void)spec_->accept(slot.seq_id, accepted);
    return finished;
}

// Counts tokens emitted inside the reasoning part and queues the closing sequence once the budget
// is reached. With a budget of 3, the third such token triggers it; a budget of 0 acts on the
// first. It fires at most once per request, and without a closing sequence it does nothing but
// count.
void Engine::budget_hook(Slot& slot) {
    if (slot.reasoning_closed || !slot.forced.empty() || !slot.filter.inside_reasoning()) return;
    ++slot.reasoning_count;
    if (slot.reasoning_budget && slot.reasoning_count >= *slot.reasoning_budget && !slot.reasoning_close.empty()) {
        slot.forced.insert(slot.forced.end(), slot.reasoning_close.begin(), slot.reasoning_close.end());
        slot.reasoning_closed = true;
    }
}

void Engine::finish_slot(std::size_t i) {
    if (!slots_[i]) return;
    Slot slot = std::move(*slots_[i]);
    slots_[i].reset();
    if (slot.no_cache) {
        if (slot.seq_id >= 0) remove_seq(i);
        cached_[i].clear();
    } else {
        // The KV stays in place for the next prompt in this slot. `tokens` lists just what was
        // decoded, so a last token that was emitted but not fed back is rightly absent.
        cached_[i] = slot.tokens;
    }
    EngineReply reply;
    reply.elapsed_ms = elapsed_ms_since(slot.started_at);
    reply.tokens_per_second =
        reply.elapsed_ms == 0 ? 0.0 : static_cast<double>(slot.n_generated) / (static_cast<double>(reply.elapsed_ms) / 1000.0);
    // Read before the filter is moved from below. A stop sequence completed by the very last
    // allowed token is reported as a stop and not as a length limit.
    if (slot.filter.stopped()) {
        reply.finish_reason = FinishReason::StopSequence;
    } else if (slot.n_prompt + slot.n_generated >= slot.max_positions) {
        reply.finish_reason = FinishReason::Length;
    } else {
        reply.finish_reason = FinishReason::EndOfGeneration;
    }
    StreamSender stream = std::move(slot.stream);
    auto finished = std::move(slot.filter).finish(stream ? &stream : nullptr);
    reply.content = std::move(finished.content);
    reply.reasoning = std::move(finished.reasoning);
    reply.prompt_tokens = static_cast<std::uint32_t>(slot.n_prompt);
    reply.completion_tokens = static_cast<std::uint32_t>(slot.n_generated);
    stream = nullptr;  // the caller's stream ends before the reply arrives
    slot.reply.send(std::move(reply));
}

// Takes back a batch that found no room and frees some for the next try, by the cheapest means
// first: leave out drafts, then drop idle prefixes, then stop one request. Each call takes just
// one of these measures and the main loop builds a new batch from the restored slots.
void Engine::recover_kv(std::vector<StepEntry>& entries) {
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
        if (!slots_[it->slot]) continue;
        Slot& slot = *slots_[it->slot];
        if (it->kind == StepEntry::Kind::Decode) {
            // Reverses what step() did for a pending token: with `n_past` at 105 it returns to 104
            // and the token waits again, without being emitted twice.
            if (!slot.tokens.empty()) slot.tokens.pop_back();
            --slot.n_past;
            slot.pending = true;
            slot.pending_token = it->token;
            continue;
        }
        // Reverses a prompt piece: for start 512 and count 512, `n_past` goes from 1024 back to
        // 512 and the cursor to 512.
        slot.tokens.resize(slot.tokens.size() - std::min(it->count, slot.tokens.size()));
        slot.n_past -= static_cast<std::int32_t>(it->count);
        slot.prefill_cursor = it->start;
        if (it->kind == StepEntry::Kind::PrefillDone) slot.prompt = std::move(it->prompt);
    }
    const bool carried_drafts = std::any_of(drafts_.begin(), drafts_.end(), [](const auto& d) { return !d.empty(); });
    for (auto& d : drafts_) d.clear();
    // Drafts take pool room only for a step: a pool they overfill is tried
    // again without them before any request is stopped for it.
    if (carried_drafts) {
        // Tells the next draft_step to stand aside once.
        draft_pause_ = true;
        return;
    }
    if (drop_idle_prefixes()) {
        logger()->info("shared KV pool for {} was full: dropped idle cached prefixes", in_.model_id);
        return;
    }
    std::optional<std::size_t> victim;
    for (std::size_t i = 0; i < slots_.size(); ++i) {
        // Picks the slot with the most positions, as stopping it frees the most room. With equal
        // counts the higher index wins: 900, 1200, 1200 selects the third.
        if (slots_[i] && (!victim || slots_[i]->n_past >= slots_[*victim]->n_past)) victim = i;
    }
    if (!victim) return;
    const std::int32_t held = slots_[*victim]->n_past;
    auto stopped = evict(*victim);
    logger()->warn("shared KV pool for {} is full: stopping the request holding {} positions so the others can continue",
                   in_.model_id, held);
    stopped->reply.fail(EngineError::inference(
        "the model's shared context is full, and this request held the most of it; retry with a shorter prompt or a "
        "smaller max_tokens"));
}

// Handles a decode that failed for a reason other than a full pool. Requests that expected logits
// from the batch end with the error, since their tokens may or may not have been written.
void Engine::fail_decode(const std::vector<SampleRow>& rows, std::vector<StepEntry>& entries,
                         const EngineError& error) {
    for (auto& d : drafts_) d.clear();
    for (const SampleRow& row : rows) {
        if (!slots_[row.slot]) continue;
        auto failed = evict(row.slot);
        failed->reply.fail(error);
    }
    // Slots that put only part of their prompt into the failed batch go on
    // from what the KV pool really holds: a failed decode may keep some of the
    // batch and drop the rest. A slot whose part fails twice in a row ends
    // with the error, so a decode that keeps failing cannot hold it forever.
    llama_memory_t mem = llama_get_memory(ctx_.get());
    for (const StepEntry& e : entries) {
        if (e.kind != StepEntry::Kind::PrefillPart || !slots_[e.slot]) continue;
        Slot& slot = *slots_[e.slot];
        // The first failure gives 1 and the slot carries on; a second without a successful decode
        // between them gives 2 and ends the request.
        if (++slot.failed_decodes > 1) {
            auto failed = evict(e.slot);
            failed->reply.fail(error);
            continue;
        }
        cached_[e.slot].clear();
        // The highest position is -1 for an empty sequence, which gives 0 held tokens.
        const llama_pos held = llama_memory_seq_pos_max(mem, slot.seq_id) + 1;
        // Holding more than was recorded, or missing its start, means that the sequence cannot be
        // matched to the token list, so it is emptied and the prompt starts again from 0.
        if (static_cast<std::size_t>(held) > slot.tokens.size() || llama_memory_seq_pos_min(mem, slot.seq_id) > 0) {
            remove_seq(e.slot);
            slot.tokens.clear();
            slot.n_past = 0;
            slot.prefill_cursor = 0;
            continue;
        }
        // Continues from what survived: if 700 of 1024 recorded tokens are held, the list is cut
        // to 700 and the next piece starts at prompt token 700.
        slot.tokens.resize(static_cast<std::size_t>(held));
        slot.n_past = held;
        slot.prefill_cursor = static_cast<std::size_t>(held);
    }
}

bool Engine::step_abandoned(void* engine) {
    const auto& owners = static_cast<const Engine*>(engine)->step_owners_;
    // The test for an empty list is needed because all_of is true for no elements. Without it,
    // decodes made outside step(), such as the media prefill, would be aborted at once.
    return !owners.empty() &&
           std::all_of(owners.begin(), owners.end(), [](const ReplySender* r) { return r->receiver_gone(); });
}

// Answers the requests still seated, then frees the batch, the drafter, its context and the target
// in that order, because the drafter works on both contexts.
void Engine::shutdown() {
    for (std::size_t i = 0; i < slots_.size(); ++i) {
        if (!slots_[i]) continue;
        Slot slot = std::move(*slots_[i]);
        slots_[i].reset();
        slot.reply.fail(EngineError::other("batch engine shutting down"));
    }
    logger()->info("batch engine for {} stopped", in_.model_id);
    batch_.reset();
    spec_.reset();
    draft_ctx_ = nullptr;
    draft_ctx_owned_.reset();
    ctx_.reset();
}

}  // namespace

// Blocks until the engine stops. An error means that it did not start; nothing means that it ran
// and was shut down. The inner scope destroys the engine, with its input and channels, before the
// result is returned.
std::optional<EngineError> run_batch_engine(EngineLoopInput input) {
    std::optional<EngineError> result;
    {
        Engine engine(std::move(input));
        result = engine.run();
    }
    return result;
}

}  // namespace velkor::sorvane
