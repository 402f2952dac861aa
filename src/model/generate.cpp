/*
 * Turns one request for a local llama.cpp model into a finished reply. The task functions at the
 * end lock the model and then the drafter, choose a prompt, and hand it to the text path or the
 * media path. The text path tokenizes, offers the tokens to the speculative decoder, and otherwise
 * creates a context sized to the request and prefills it; the media path decodes attachments and
 * evaluates mixed chunks. Both then enter one shared sampling loop, which needs the prompt already
 * evaluated in the context and the position where it ended. The cancel flag is passed through
 * these stages, and a raised flag gives a short or empty reply instead of an error.
 */
#include "model/generate.hpp"

#include <algorithm>
#include <climits>
#include <new>
#include <span>

#include <fmt/format.h>
#include <llama.h>
#include <mtmd-helper.h>
#include <mtmd.h>

#include "model/chat_template.hpp"
#include "model/drafted_serving.hpp"
#include "model/error.hpp"
#include "model/load.hpp"
#include "model/log.hpp"
#include "model/reply_text.hpp"
#include "sorvane/fault_net.hpp"
#include "sorvane/llama_util.hpp"
#include "sorvane/pieced_tokenize.hpp"
#include "sorvane/speculative.hpp"
#include "sorvane/stream.hpp"
#include "sorvane/top_candidates.hpp"
#include "types/utf8.hpp"

namespace velkor::model {
namespace {

constexpr std::uint32_t kDefaultContext = 8192;

// The context length a request may use: the bundle's, 8192 when that is 0.
std::uint32_t request_context_limit(const ModelBundle& bundle) {
    return bundle.n_ctx == 0 ? kDefaultContext : bundle.n_ctx;
}

// The error text is cleared before each decode, so what is taken here belongs to the call that
// failed. The return code goes in as text as well.
std::string decode_error(std::int32_t rc) {
    return take_llama_error(fmt::format("llama_decode returned {}", rc));
}

// Builds the sampler chain in the order it runs: grammar, penalties, top-k, temperature, top-p,
// min-p, then the random pick. The grammar comes first so that the cuts after it choose among
// tokens it still permits. The distribution sampler must stay last, because it is the one that
// selects a token.
LlamaSamplerPtr build_chain(const llama_model* model, const GenerationParams& p,
                            const std::optional<LazyToolGrammar>& grammar) {
    const llama_vocab* vocab = llama_model_get_vocab(model);
    LlamaSamplerPtr chain(llama_sampler_chain_init(llama_sampler_chain_default_params()));
    if (grammar) {
        std::vector<const char*> patterns;
        // These pointers borrow the grammar's own strings, which outlive the call below.
        for (const auto& t : grammar->trigger_patterns) patterns.push_back(t.c_str());
        std::vector<llama_token> tokens(grammar->trigger_tokens.begin(), grammar->trigger_tokens.end());
        clear_llama_error();
        llama_sampler* g = llama_sampler_init_grammar_lazy_patterns(
            vocab, grammar->grammar.c_str(), "root", patterns.data(), patterns.size(), tokens.data(),
            tokens.size());
        if (g != nullptr) {
            // The chain takes ownership of each sampler added to it, so nothing here frees them
            // one by one.
            llama_sampler_chain_add(chain.get(), g);
        } else {
            model_logger(kLogToolGrammar)
                ->warn("tool grammar rejected by llama.cpp ({}); serving this turn unconstrained and "
                       "relying on output parsing",
                       take_llama_error("the grammar could not be parsed"));
        }
    }
    // A negative repeat window becomes 0, which switches the penalties off.
    llama_sampler_chain_add(chain.get(),
                            llama_sampler_init_penalties(llama_vocab_n_tokens(vocab), std::max(p.repeat_last_n, 0), p.repeat_penalty,
                                                         p.frequency_penalty, p.presence_penalty));
    // The cap keeps a large unsigned value from turning negative in the cast: 3000000000 would
    // become -1294967296, which llama.cpp reads as no top-k limit.
    if (p.top_k) {
        llama_sampler_chain_add(chain.get(), llama_sampler_init_top_k(static_cast<std::int32_t>(
                                                 std::min<std::uint32_t>(*p.top_k, INT32_MAX))));
    }
    llama_sampler_chain_add(chain.get(), llama_sampler_init_temp(static_cast<float>(p.temperature)));
    // Temperature has already been applied, so the probability mass is measured on the reshaped
    // distribution. The 1 keeps at least one candidate, however small top-p is.
    llama_sampler_chain_add(chain.get(), llama_sampler_init_top_p(static_cast<float>(p.top_p), 1));
    if (p.min_p) {
        llama_sampler_chain_add(chain.get(), llama_sampler_init_min_p(static_cast<float>(*p.min_p), 1));
    }
    llama_sampler_chain_add(chain.get(), llama_sampler_init_dist(static_cast<std::uint32_t>(p.seed)));
    return chain;
}

// Whole seconds and the remaining nanoseconds are converted apart, and fractions of a millisecond
// are dropped: 2.3456789 s gives 2000 + 345 = 2345. The steady clock keeps changes to the system
// time out of the result.
std::uint64_t elapsed_ms_since(std::chrono::steady_clock::time_point start) {
    const auto d = std::chrono::steady_clock::now() - start;
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(d);
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(d - secs);
    return static_cast<std::uint64_t>(secs.count()) * 1000 +
           static_cast<std::uint64_t>(nanos.count()) / 1000000;
}

// How many candidates each generated token records, when the request asks.
std::optional<std::size_t> candidates_per_token(const GenerationParams& params) {
    if (!params.top_logits) return std::nullopt;
    // A request for 0 records 1 candidate and a request for 200 records 64. The range also lets
    // the count fit the 8-bit field of TopLogits.
    return std::clamp<std::size_t>(*params.top_logits, 1, 64);
}

// A null flag counts as not raised, so callers without cancellation can pass nullptr. Relaxed
// order is enough because only the flag's own value is read.
bool raised(const CancelFlag& flag) { return flag && flag->load(std::memory_order_relaxed); }

// The reply of a request whose caller stopped waiting before a token was
// generated: nothing, ended as if by the model.
EngineReply cancelled_reply(std::uint32_t prompt_len, const GenerationParams& params,
                            std::chrono::steady_clock::time_point start) {
    // A prompt_len of 0 means the request ended before its tokens were counted. If candidates were
    // requested, top_logits is still present, with an empty list.
    EngineReply reply;
    reply.finish_reason = FinishReason::EndOfGeneration;
    if (const auto k = candidates_per_token(params)) reply.top_logits = TopLogits{{}, prompt_len, static_cast<std::uint8_t>(*k)};
    reply.elapsed_ms = elapsed_ms_since(start);
    reply.prompt_tokens = prompt_len;
    return reply;
}

// Unknown speculation outcomes fall through to standard decoding; a reply
// means the speculative decoder answered the request.
std::optional<EngineReply> try_speculation(const ModelBundle& bundle, DraftModel* drafter,
                                           const std::vector<std::int32_t>& prompt, const GenerationParams& params,
                                           bool has_grammar, const CancelFlag& cancel) {
    if (!params.draft_n) return std::nullopt;
    const std::uint8_t n = *params.draft_n;
    // This test comes before the search for a drafter, so a turn with a tool grammar falls back to
    // plain decoding even when no drafter or inline head exists; without a grammar that case
    // throws below.
    if (has_grammar) {
        model_logger(kLogRuntime)
            ->debug("tool grammar present \xE2\x80\x94 running this turn without the MTP drafter");
        return std::nullopt;
    }
    // A loaded drafter takes precedence over the inline head. Its exceptions are not caught here,
    // so they end the request.
    if (drafter != nullptr) return speculate_with_drafter(bundle, *drafter, prompt, params, n, cancel);
    if (bundle.inline_head) {
        try {
            // The same model is passed as target and as drafter, since the head is part of the
            // bundle itself.
            return sorvane::generate_speculative(bundle.model.get(), bundle.n_ctx, bundle.model.get(),
                                                 bundle.n_ctx, *bundle.inline_head, prompt, params,
                                                 nullptr, n, cancel);
        } catch (const sorvane::EngineError& e) {
            // An overflow goes to the caller as an error. Any other engine error only costs the
            // speed-up: the empty result sends the request to plain decoding.
            if (e.overflow()) throw ModelError::from_engine(e);
            model_logger(kLogRuntime)
                ->warn("inline MTP self-speculation unavailable on this build ({}); serving with "
                       "standard decoding",
                       e.message());
            return std::nullopt;
        }
    }
    throw ModelError::mtp_unavailable(fmt::format(
        "draft_n={} requested but this target has neither a loaded MTP drafter nor an inline MTP "
        "head. Pair a drafter (catalog `drafter_id` + `load_drafter`), serve a model with an inline "
        "head (`mtp_kind` set, `drafter_id: None`), or unset draft_n for single-token sampling.",
        n));
}

// The tokens `tokenize(error)` gives; nothing once `stopped` is set; its
// refusal thrown as ModelError::Other "Tokenization failed: ...".
template <class Tokenize>
std::optional<std::vector<std::int32_t>> tokens_or_throw(Tokenize&& tokenize, const bool& stopped) {
    // `stopped` is a reference because the tokenizer may set it during the call; a copy taken
    // beforehand would miss that. It is tested before the missing tokens, so a cancelled run is
    // not reported as a tokenization failure.
    clear_llama_error();
    std::string error;
    std::optional<std::vector<std::int32_t>> tokens;
    try {
        tokens = tokenize(error);
    } catch (const std::bad_alloc&) {
        // Running out of memory leaves `tokens` empty, so it takes the same path as a refusal
        // below.
        error = sorvane::library_exception_text();
    }
    if (stopped) return std::nullopt;
    if (!tokens) throw ModelError::other("Tokenization failed: " + take_llama_error(error));
    return tokens;
}

}  // namespace

std::vector<std::int32_t> tokenize_prompt(const llama_model* model, const std::string& text,
                                          bool add_special, bool parse_special) {
    const bool never_stopped = false;
    // The result can be dereferenced unchecked: with `never_stopped` false, the helper either
    // returns tokens or throws.
    return std::move(*tokens_or_throw(
        [&](std::string& error) {
            return sorvane::tokenize(llama_model_get_vocab(model), text, add_special, parse_special, error);
        },
        never_stopped));
}

std::optional<std::vector<std::int32_t>> tokenize_prompt(const llama_model* model, const std::string& text,
                                                         const CancelFlag& cancel) {
    // Shared by reference with both the lambda, which lets the tokenizer set it, and the helper,
    // which reads it afterwards.
    bool stopped = false;
    return tokens_or_throw(
        [&](std::string& error) {
            return sorvane::tokenize_until_stopped(llama_model_get_vocab(model), text, true, true, error, cancel,
                                                   stopped);
        },
        stopped);
}

LlamaContextPtr create_request_context(const ModelBundle& bundle, std::uint64_t tokens_needed) {
    // A request never holds more than its prompt and the tokens it may
    // generate, so its KV cache is sized to that: a cache sized to the whole
    // context length costs a fresh request its first-touch page faults and
    // makes every attention pass walk a longer mask.
    const std::uint32_t n_ctx = static_cast<std::uint32_t>(
        std::clamp<std::uint64_t>(tokens_needed, 1, request_context_limit(bundle)));
    const auto params = single_stream_context_params(n_ctx, model_architecture(bundle.model.get()), bundle.kv_type);
    clear_llama_error();
    LlamaContextPtr ctx(llama_init_from_model(bundle.model.get(), params));
    if (!ctx) {
        throw ModelError::other("Failed to create context: " +
                                take_llama_error("llama.cpp could not create the context"));
    }
    return ctx;
}

// Evaluates the prompt in chunks of at most the context's batch size and returns the index, within
// the last chunk, of the row that holds the final token's logits. With 5000 tokens and a batch of
// 2048 the chunks are 2048, 2048 and 904, so the result is 903. Nothing is returned when the flag
// stopped the work. The positions start at 0, so the context must be fresh.
std::optional<std::int32_t> prefill_prompt(llama_context* ctx, const std::vector<std::int32_t>& tokens,
                                           const CancelFlag& cancel) {
    // A raised flag stops the evaluation inside the chunk that runs.
    const sorvane::AbortWhenRaised abort(ctx, cancel);
    const auto n = static_cast<std::int32_t>(tokens.size());
    const std::int32_t chunk = std::max<std::int32_t>(1, static_cast<std::int32_t>(llama_n_batch(ctx)));
    LlamaBatch batch(std::min(n, chunk), 1);
    std::int32_t last_chunk = 0;
    for (std::int32_t start = 0; start < n; start += chunk) {
        if (abort.raised()) return std::nullopt;
        batch.clear();
        const std::int32_t end = std::min(n, start + chunk);
        for (std::int32_t i = start; i < end; ++i) {
            // Only the prompt's very last token asks for logits, since sampling starts from that
            // row alone. Positions count across the whole prompt, not within the chunk.
            if (!batch.add(tokens[static_cast<std::size_t>(i)], i, 0, i == n - 1)) {
                throw ModelError::other("Batch add failed: the batch is full");
            }
        }
        clear_llama_error();
        const std::int32_t rc = llama_decode(ctx, batch.get());
        // An aborted decode also returns a nonzero code, so the flag is tested before the code is
        // treated as a failure.
        if (rc != 0 && abort.raised()) return std::nullopt;
        if (rc != 0) throw ModelError::other("Prompt decode failed: " + decode_error(rc));
        last_chunk = end - start;
    }
    return last_chunk - 1;
}

std::int32_t prefill_prompt(llama_context* ctx, const std::vector<std::int32_t>& tokens) {
    // With no flag to raise, the prefill ends in an index or an exception, so the value is taken
    // unchecked.
    return *prefill_prompt(ctx, tokens, nullptr);
}

// Answers a text prompt, by speculation if it is requested and available and by the plain loop
// otherwise. The caller must already hold the locks on the model and on the drafter, if there is
// one; none are taken here.
EngineReply generate_single_stream(const ModelBundle& bundle, DraftModel* drafter,
                                   const std::string& prompt, const GenerationParams& params_in,
                                   const std::optional<LazyToolGrammar>& tool_grammar,
                                   const CancelFlag& cancel_flag) {
    GenerationParams params = clone_generation_params(params_in);
    // The loop adds the default stops itself, but the speculative decoder receives these params
    // directly, so they are completed here first.
    params.stop = with_default_stops(params.stop);
    params.reasoning_markers = sorvane::detect_reasoning_markers(prompt);

    // The prompt is tokenized once, for the speculative decoder and the
    // plain one alike. A caller that stops waiting, during the render or the
    // tokenizing (seconds for a long conversation), stops the tokenizing.
    const auto start = std::chrono::steady_clock::now();
    const std::optional<std::vector<std::int32_t>> tokenized = tokenize_prompt(bundle.model.get(), prompt, cancel_flag);
    if (!tokenized) return cancelled_reply(0, params, start);
    const std::vector<std::int32_t>& tokens = *tokenized;
    if (tokens.empty()) throw ModelError::inference("prompt tokenized to zero tokens");
    // A prompt that exactly fills the context is refused too, because it leaves no room for a
    // reply: with a limit of 8192, 8191 tokens is the longest prompt accepted.
    if (tokens.size() >= request_context_limit(bundle)) {
        throw ModelError::context_overflow(tokens.size(), request_context_limit(bundle));
    }
    if (auto reply = try_speculation(bundle, drafter, tokens, params, tool_grammar.has_value(), cancel_flag)) {
        return std::move(*reply);
    }

    const auto n = static_cast<std::int32_t>(tokens.size());
    // Checked before the context is created, so a request nobody waits for does not allocate a KV
    // cache.
    if (raised(cancel_flag)) return cancelled_reply(static_cast<std::uint32_t>(n), params, start);
    // The sum is made in 64 bits, so a max_tokens near the 32-bit maximum cannot wrap.
    LlamaContextPtr ctx = create_request_context(bundle, tokens.size() + std::uint64_t{params.max_tokens});
    const std::optional<std::int32_t> index = prefill_prompt(ctx.get(), tokens, cancel_flag);
    if (!index) return cancelled_reply(static_cast<std::uint32_t>(n), params, start);
    return run_generation_loop(bundle, ctx.get(), n, static_cast<std::uint32_t>(n), params, true, *index,
                               start, tool_grammar, cancel_flag);
}

// Answers a prompt with attachments: each one is decoded to a bitmap, text and bitmaps are
// tokenized together into chunks, and the chunks are evaluated in a fresh context before the
// shared loop runs. It uses neither a drafter nor a tool grammar.
EngineReply generate_multimodal(const ModelBundle& bundle, const std::string& prompt,
                                const std::vector<MediaAttachment>& attachments,
                                const GenerationParams& params_in, const CancelFlag& cancel_flag) {
    const auto start = std::chrono::steady_clock::now();
    GenerationParams params = clone_generation_params(params_in);
    params.reasoning_markers = sorvane::detect_reasoning_markers(prompt);
    mtmd_context* projector = bundle.projector.get();
    if (projector == nullptr) {
        throw ModelError::inference("model has no multimodal projector loaded \xE2\x80\x94 it serves text only");
    }

    struct BitmapDeleter {
        void operator()(mtmd_bitmap* b) const noexcept { mtmd_bitmap_free(b); }
    };
    // Owns the decoded media until the function returns, also when a later attachment throws.
    std::vector<std::unique_ptr<mtmd_bitmap, BitmapDeleter>> bitmaps;
    for (std::size_t i = 0; i < attachments.size(); ++i) {
        const auto& bytes = attachments[i].bytes;
        // mtmd's loader refuses audio outright when the projector has no
        // audio tower: say why instead of calling the file undecodable.
        if (sorvane::is_audio_attachment(bytes) && !mtmd_support_audio(projector)) {
            throw ModelError::inference(
                fmt::format("attachment {} is audio, which this projector has no tower for", i));
        }
        clear_llama_error();
        const mtmd_helper_bitmap_wrapper wrapped = mtmd_helper_bitmap_init_from_buf(
            projector, bytes.data(), bytes.size(), false, mtmd_helper_init_opt_default());
        if (wrapped.bitmap == nullptr) {
            throw ModelError::inference(fmt::format("attachment {} could not be decoded: {}", i,
                                                    take_llama_error("unsupported or corrupt media")));
        }
        // Ownership is taken before the checks below, so a refused attachment is still freed.
        std::unique_ptr<mtmd_bitmap, BitmapDeleter> bitmap(wrapped.bitmap);
        const bool audio = mtmd_bitmap_is_audio(bitmap.get());
        // The earlier test looked at the raw bytes; this one asks the decoded bitmap, and so also
        // covers images sent to a projector without vision.
        if (audio ? !mtmd_support_audio(projector) : !mtmd_support_vision(projector)) {
            throw ModelError::inference(fmt::format("attachment {} is {}, which this projector has no tower for",
                                                    i, audio ? "audio" : "an image"));
        }
        bitmaps.push_back(std::move(bitmap));
    }

    std::vector<const mtmd_bitmap*> views;
    // Borrowed pointers in attachment order, which is the order in which the media markers in the
    // prompt are matched to them.
    for (const auto& b : bitmaps) views.push_back(b.get());
    mtmd_input_text input{prompt.c_str(), prompt.size(), true, true};
    std::unique_ptr<mtmd_input_chunks, decltype(&mtmd_input_chunks_free)> chunks(mtmd_input_chunks_init(),
                                                                                 &mtmd_input_chunks_free);
    clear_llama_error();
    // A nonzero code also covers a prompt whose number of media markers differs from the number of
    // bitmaps.
    const std::int32_t rc = mtmd_tokenize(projector, chunks.get(), &input, views.data(), views.size());
    if (rc != 0) {
        throw ModelError::inference("multimodal tokenization failed: " +
                                    take_llama_error(fmt::format("mtmd_tokenize returned {}", rc)));
    }
    const std::size_t n_tokens = mtmd_helper_get_n_tokens(chunks.get());
    if (n_tokens == 0) throw ModelError::inference("prompt tokenized to zero tokens");
    // The first reply token is sampled from the logits of the prompt's end, so the last chunk has
    // to be text.
    if (!sorvane::ends_with_text(chunks.get())) throw ModelError::inference(sorvane::kPromptEndsWithMedia);
    if (n_tokens >= request_context_limit(bundle)) {
        throw ModelError::context_overflow(n_tokens, request_context_limit(bundle));
    }

    LlamaContextPtr ctx = create_request_context(bundle, n_tokens + std::uint64_t{params.max_tokens});
    llama_pos next = 0;
    clear_llama_error();
    std::int32_t eval = 0;
    {
        // The block ends this guard before the loop below sets its own on the same context.
        const sorvane::AbortWhenRaised abort(ctx.get(), cancel_flag);
        // `next` receives the position after the prompt. It can differ from n_tokens, since some
        // models give an image fewer positions than tokens, so the loop gets `next` as its
        // position and n_tokens only as the reported prompt length.
        eval = mtmd_helper_eval_chunks(projector, ctx.get(), chunks.get(), 0, 0,
                                       static_cast<std::int32_t>(llama_n_batch(ctx.get())), true, &next);
        if (eval != 0 && abort.raised()) return cancelled_reply(static_cast<std::uint32_t>(n_tokens), params, start);
    }
    if (eval != 0) {
        throw ModelError::inference("multimodal prefill failed: " +
                                    take_llama_error(fmt::format("evaluation returned {}", eval)));
    }
    // The row of the last logits is not known here, so -1 asks llama.cpp for the latest one.
    return run_generation_loop(bundle, ctx.get(), next, static_cast<std::uint32_t>(n_tokens), params, false,
                               -1, start, std::nullopt, cancel_flag);
}

// Samples one token at a time, passes its text through the stop and reasoning filter, and decodes
// it to get the next logits. `position` is the first free position after the prompt, whose logits
// must still be in the context.
EngineReply run_generation_loop(const ModelBundle& bundle, llama_context* ctx, std::int32_t position,
                                std::uint32_t prompt_len, const GenerationParams& params,
                                bool logits_known, std::int32_t logits_index,
                                std::chrono::steady_clock::time_point start,
                                const std::optional<LazyToolGrammar>& tool_grammar,
                                const CancelFlag& cancel_flag) {
    const llama_model* model = bundle.model.get();
    const llama_vocab* vocab = llama_model_get_vocab(model);
    // The request's context length is the bundle's; the context itself may be
    // smaller when it was sized to the request (it always holds position +
    // max_tokens then), and llama.cpp may round its size up.
    const std::uint32_t n_ctx = std::min(request_context_limit(bundle), llama_n_ctx(ctx));
    // Computed in 64 bits, so position plus a very large max_tokens does not overflow.
    const std::int64_t wanted = std::int64_t{position} + params.max_tokens;
    if (wanted > std::int64_t{n_ctx}) {
        model_logger(kLogRuntime)
            ->warn("Requested {} tokens but context is {} -- output will be truncated", wanted, n_ctx);
    }

    LlamaSamplerPtr chain = build_chain(model, params, tool_grammar);
    sorvane::StreamFilter filter(with_default_stops(params.stop));
    // Without detected markers the filter gets default-constructed ones.
    filter.set_markers(params.reasoning_markers.value_or(ReasoningMarkers{}));

    const std::optional<std::size_t> k = candidates_per_token(params);
    std::vector<TopLogitEntry> entries;
    const auto n_vocab = static_cast<std::size_t>(std::max(0, llama_vocab_n_tokens(vocab)));

    LlamaBatch batch(1, 1);
    // One decoder serves the whole reply, because the bytes of a single character may be split
    // over two tokens.
    Utf8Decoder decoder;
    // From position 1000 with max_tokens 200 and a context of 1100, the limit is 1100 and at most
    // 100 tokens are generated. With max_tokens 0 the loop does not run and the reply ends as
    // Length.
    const std::int64_t limit = std::min<std::int64_t>(n_ctx, wanted);
    std::uint32_t count = 0;
    bool first = true;
    // A raised flag also stops the decode that runs: the reply ends with the
    // tokens generated before it.
    const sorvane::AbortWhenRaised abort(ctx, cancel_flag);
    while (position < limit && !abort.raised()) {
        // The first pass reads the prompt's row. Each later batch holds a single token, so its
        // logits are in row 0.
        const std::int32_t row = first ? (logits_known ? logits_index : -1) : 0;
        first = false;
        std::optional<std::vector<std::pair<std::uint32_t, float>>> candidates;
        // The candidates come from the model's raw logits, so penalties, grammar and temperature
        // do not show in them. When the row is -1 none are recorded, so after a media prompt the
        // list starts with the second token.
        if (k && row != -1) {
            const float* logits = llama_get_logits_ith(ctx, row);
            candidates = sorvane::top_candidates(std::span<const float>(logits, n_vocab), *k);
        }
        // Sampling also accepts the token into the chain, which moves the grammar and the penalty
        // window forward; accepting it again would count it twice.
        const llama_token token = llama_sampler_sample(chain.get(), ctx, row);
        // The end token is not counted and gets no candidate entry.
        if (llama_vocab_is_eog(vocab, token)) break;
        if (candidates) entries.push_back(TopLogitEntry{std::move(*candidates), token});

        std::string why;
        const std::optional<std::string> piece = sorvane::token_piece(vocab, token, why);
        if (!piece) {
            // The token stays in the count and is still decoded below, so the context matches what
            // was sampled although the text lacks it.
            model_logger(kLogRuntime)->warn("Failed to decode token {}: {}", token, why);
        } else if (!filter.push(decoder.push(*piece))) {
            ++count;
            break;
        }
        ++count;
        if (filter.stopped()) break;

        batch.clear();
        if (!batch.add(token, position, 0, true)) throw ModelError::other("Batch add failed: the batch is full");
        clear_llama_error();
        const std::int32_t rc = llama_decode(ctx, batch.get());
        // A cancelled decode ends the loop normally; its token was already counted and its text
        // already went to the filter.
        if (rc != 0 && abort.raised()) break;
        if (rc != 0) throw ModelError::other("Decode failed: " + decode_error(rc));
        ++position;
    }

    // Running out of room is a length stop whether max_tokens or the
    // context window set the limit: the reply was cut, not finished.
    EngineReply reply;
    // The order decides ties: a stop sequence found on the last permitted token is reported as
    // StopSequence, not Length. A reply cut short by the cancel flag usually falls through to
    // EndOfGeneration. This must run before finish() below, which consumes the filter.
    reply.finish_reason = filter.stopped()                                 ? FinishReason::StopSequence
                          : count >= params.max_tokens || position >= limit ? FinishReason::Length
                                                                            : FinishReason::EndOfGeneration;
    auto finished = std::move(filter).finish();
    reply.content = std::move(finished.content);
    reply.reasoning = std::move(finished.reasoning);
    if (k) reply.top_logits = TopLogits{std::move(entries), prompt_len, static_cast<std::uint8_t>(*k)};
    reply.elapsed_ms = elapsed_ms_since(start);
    // The time runs from the start of the request, so tokenizing and prefill lower the rate: 50
    // tokens in 2500 ms gives 20 per second. A reply under one millisecond reports 0 instead of
    // dividing by zero.
    reply.tokens_per_second =
        reply.elapsed_ms == 0 ? 0.0 : static_cast<double>(count) / (static_cast<double>(reply.elapsed_ms) / 1000.0);
    reply.prompt_tokens = prompt_len;
    reply.completion_tokens = count;
    return reply;
}

namespace {

// `native` is set only when the model's own template made the prompt. It is kept because its
// stops, grammar and template result are needed after rendering.
struct PromptChoice {
    std::string prompt;
    std::optional<NativeToolPrompt> native;
};

// The prompt of the task, or nothing when its caller stopped waiting while
// the model's own template rendered it: the render was abandoned, and the
// fallback layout is not rendered in its place.
std::optional<PromptChoice> choose_prompt(const SingleStreamTask& task, const PromptRoutes& routes,
                                          bool with_tools, bool completion) {
    const llama_model* model = task.model->bundle.model.get();
    static const std::vector<ToolDefinition> kNoTools;
    const auto& tools = with_tools ? task.tools : kNoTools;
    // The native route is tried first and may decline by returning nothing, in which case the
    // fallback layout is used.
    if (routes.native) {
        if (auto native = routes.native(model, task.model_id, task.turns, tools, task.thinking,
                                        task.template_argument, task.cancel_flag)) {
            // Copied rather than moved, because `native` is passed on whole in the next statement.
            std::string prompt = native->prompt;
            return PromptChoice{std::move(prompt), std::move(native)};
        }
        // An empty result can mean a declined or an abandoned render; the flag tells them apart.
        if (raised(task.cancel_flag)) return std::nullopt;
    }
    if (!completion) return PromptChoice{render_chat_prompt(model, task.turns), std::nullopt};
    // The preamble edits the turns, so it works on a copy and the task stays unchanged.
    std::vector<ChatMessage> turns = task.turns;
    if (routes.tool_preamble) routes.tool_preamble(turns, tools);
    return PromptChoice{render_chat_prompt(model, turns), std::nullopt};
}

// Shared body of both completion tasks. The locks are held from before the prompt is rendered
// until the reply is parsed, so requests on the same model run one after another.
CompletionOutput run_completion(SingleStreamTask& task, const PromptRoutes& routes, bool media) {
    const sorvane::ModelNote note(task.model_id);
    std::unique_lock model_lock(task.model->mutex);
    std::unique_lock<std::mutex> drafter_lock;
    // The drafter is locked after the model, as in chat_text_task. Keep that order in both places,
    // or two requests could wait on each other. Media requests do not use the drafter and leave it
    // free.
    if (!media && task.drafter) drafter_lock = std::unique_lock(task.drafter->mutex);
    std::optional<PromptChoice> chosen = choose_prompt(task, routes, true, true);
    if (!chosen) return CompletionOutput{cancelled_reply(0, task.params, std::chrono::steady_clock::now()), {}};
    PromptChoice& choice = *chosen;
    GenerationParams params = clone_generation_params(task.params);
    std::optional<LazyToolGrammar> grammar;
    if (choice.native) {
        // The stops go into the cloned params, so the task's own list does not grow.
        for (const auto& s : choice.native->template_result.additional_stops) params.stop.push_back(s);
        // The media path takes no grammar, so tool calls there depend on parsing the reply alone.
        if (!media) grammar = choice.native->tool_grammar;
    }
    CompletionOutput out;
    out.reply = media ? generate_multimodal(task.model->bundle, choice.prompt, task.attachments, params,
                                            task.cancel_flag)
                      : generate_single_stream(task.model->bundle, task.drafter.get(), choice.prompt, params,
                                               grammar, task.cancel_flag);
    if (choice.native && routes.parse_reply) {
        try {
            // Only the content is parsed, not the reasoning. If the parser throws, the reply
            // itself is still returned with its text intact.
            out.parsed = routes.parse_reply(choice.native->template_result, out.reply.content);
        } catch (const std::exception&) {
            out.parsed.reset();  // a parser failure is dropped
        }
    }
    return out;
}

}  // namespace

// Answers a plain chat turn: no tools reach the template, and no preamble or grammar is used. The
// task is taken by value, so the model and drafter handles in it outlive the locks on their
// mutexes.
EngineReply chat_text_task(SingleStreamTask task, const PromptRoutes& routes) {
    const sorvane::ModelNote note(task.model_id);
    std::unique_lock model_lock(task.model->mutex);
    std::unique_lock<std::mutex> drafter_lock;
    if (task.drafter) drafter_lock = std::unique_lock(task.drafter->mutex);
    const std::optional<PromptChoice> choice = choose_prompt(task, routes, false, false);
    if (!choice) return cancelled_reply(0, task.params, std::chrono::steady_clock::now());
    return generate_single_stream(task.model->bundle, task.drafter.get(), choice->prompt, task.params,
                                  std::nullopt, task.cancel_flag);
}

// Text completion with tools; it may use the drafter and the tool grammar.
CompletionOutput completion_text_task(SingleStreamTask task, const PromptRoutes& routes) {
    return run_completion(task, routes, false);
}

// The same flow for a task with attachments, which skips both the drafter lock and the grammar.
CompletionOutput completion_media_task(SingleStreamTask task, const PromptRoutes& routes) {
    return run_completion(task, routes, true);
}

}  // namespace velkor::model
