/*
 * Generates one reply with a target model whose next tokens a drafter guesses ahead. The prompt
 * but its last token is decoded by the target, and each chunk is shown to the drafter. Each later
 * step decodes the last token and the drafts after it in one target batch, samples the target at
 * each position, and keeps drafts only as long as they equal what was sampled. Both context
 * memories are then cut back to the confirmed tokens before the next step.
 */
#include "sorvane/speculative.hpp"

#include <algorithm>
#include <chrono>

#include <fmt/format.h>
#include <llama.h>
#include <spdlog/spdlog.h>

#include "sorvane/batching.hpp"
#include "sorvane/drafter.hpp"
#include "sorvane/fault_net.hpp"
#include "sorvane/llama_util.hpp"
#include "types/log.hpp"

namespace velkor::sorvane {
namespace {

using Clock = std::chrono::steady_clock;
constexpr std::uint32_t kDefaultContext = 8192;

std::string decode_error_text(std::int32_t rc) {
    switch (rc) {
        case 1: return "Decode Error 1: no KV slot for the batch";
        case 2: return "Decode Error 2: aborted";
        case -1: return "Decode Error -1: invalid batch";
        default: return fmt::format("Decode Error {}: unknown", rc);
    }
}

EngineError unavailable(const char* what, const MtpError& e) {
    return EngineError::speculative_unavailable(fmt::format("{}: {}", what, e.text()));
}

// A decode of the target that gives up inside the computation once `flag`
// is raised (it returns 2 then). Only this program's own decodes are
// stopped so: the library's drafting code reads the outputs of its decodes
// without asking whether they ran to the end.
std::int32_t decode_unless_raised(llama_context* ctx, const llama_batch& batch,
                                  const std::shared_ptr<std::atomic<bool>>& flag) {
    // The guard takes the abort callback off again on return, so later decodes that the drafter
    // makes on the target context are not cut short.
    const AbortWhenRaised abort(ctx, flag);
    return llama_decode(ctx, batch);
}

}  // namespace

// The target's own samples decide the text, so a failed draft only costs speed and is logged. A
// failure of observe, set_prompt or accept is thrown instead, since the drafter would no longer
// follow the target.
EngineReply generate_speculative(const llama_model* target, std::uint32_t target_ctx, const llama_model* draft,
                                 std::uint32_t draft_ctx, std::uint32_t mode, const std::vector<llama_token>& tokens,
                                 const GenerationParams& params, const StreamSender* stream, std::uint8_t n,
                                 const std::shared_ptr<std::atomic<bool>>& cancel_flag,
                                 std::optional<std::int32_t> threads) {
    const auto start = Clock::now();
    const llama_vocab* vocab = llama_model_get_vocab(target);

    // The code below relies on a last token: it is held back from the prompt's evaluation and
    // starts the first step.
    if (tokens.empty()) throw EngineError::inference("prompt tokenized to zero tokens");
    const auto count = static_cast<std::int32_t>(tokens.size());

    llama_context_params tp = llama_context_default_params();
    tp.n_ctx = target_ctx == 0 ? kDefaultContext : target_ctx;
    // At least one position must stay free for the reply: 8192 tokens in a window of 8192 are
    // refused.
    if (tokens.size() >= tp.n_ctx) throw EngineError::context_overflow(tokens.size(), tp.n_ctx);
    tp.n_rs_seq = n;
    if (threads) tp.n_threads = tp.n_threads_batch = *threads;
    LlamaContextPtr tctx(llama_init_from_model(const_cast<llama_model*>(target), tp));
    if (!tctx) throw EngineError::other("Failed to create target context: null reference from llama.cpp");

    // Modes above 2 count as 2. Only mode 0 picks the context type from the two models.
    const std::int32_t kind = static_cast<std::int32_t>(std::min<std::uint32_t>(mode, 2));
    llama_context_params dp = llama_context_default_params();
    dp.n_ctx = draft_ctx == 0 ? kDefaultContext : draft_ctx;
    dp.ctx_type = mode == 0 ? draft_context_type(draft_type_for(target, draft, 0)) : LLAMA_CONTEXT_TYPE_DEFAULT;
    // The draft context is given the target's, so the target context has to exist first; being
    // declared later, the draft context is also freed first.
    dp.ctx_other = tctx.get();
    if (threads) dp.n_threads = dp.n_threads_batch = *threads;
    LlamaContextPtr dctx;
    {
        const ModelNote note(draft);  // the drafter's own call
        dctx.reset(llama_init_from_model(const_cast<llama_model*>(draft), dp));
    }
    if (!dctx) throw EngineError::other("Failed to create draft context: null reference from llama.cpp");

    if (n < 1) throw unavailable("MtpSpeculative init failed", {MtpError::Kind::InvalidParameters, 0});
    // Declared after both contexts, so it is destroyed before the contexts it was given.
    const std::unique_ptr<SpecDrafter> spec = SpecDrafter::create(tctx.get(), dctx.get(), n, 0, 0.0F, kind, 1);
    if (!spec) throw unavailable("MtpSpeculative init failed", {MtpError::Kind::CreationFailed, 0});

    // Room for n drafts and the confirmed token ahead of them.
    LlamaBatch verify(n + 1, 1);
    LlamaSamplerPtr chain = build_sampler_chain(params, nullptr, llama_vocab_n_tokens(vocab));
    StreamFilter filter(params.stop);
    filter.set_markers(params.reasoning_markers.value_or(ReasoningMarkers{}));
    Utf8Decoder decoder;

    const std::int64_t n_ctx = llama_n_ctx(tctx.get());
    // Each generated token moves n_past by one from count - 1. With 100 prompt tokens and
    // max_tokens 50 the loop runs from 99 to 149. The sum is made in 64 bits, as max_tokens may be
    // near the top of its 32.
    const std::int64_t limit = std::min<std::int64_t>(tp.n_ctx, std::int64_t{count} - 1 + params.max_tokens);

    // A caller that stops waiting stops the work at once: between the steps
    // of the prompt's evaluation, the drafter's and the generation, and
    // inside the decodes of the target and the drafter's catching up.
    const auto raised = [&] { return cancel_flag && cancel_flag->load(std::memory_order_relaxed); };
    // What a stop before the first token gives: nothing generated.
    const auto stopped = [&] {
        EngineReply reply;
        reply.elapsed_ms = elapsed_ms_since(start);
        reply.prompt_tokens = static_cast<std::uint32_t>(count);
        return reply;
    };

    // The prompt but its last token, in chunks without logits; the drafter
    // sees every chunk the target decodes.
    const std::int32_t chunk = std::max<std::int32_t>(1, static_cast<std::int32_t>(llama_n_batch(tctx.get())));
    {
        // A prompt of one token has nothing to evaluate here, yet the batch still gets a size of
        // 1.
        LlamaBatch prefill(std::min(std::max(count - 1, 1), chunk), 1);
        // With 5000 tokens and a chunk of 2048, the 4999 tokens go in as 2048, 2048 and 903.
        for (std::int32_t at = 0; at < count - 1; at += chunk) {
            if (raised()) return stopped();
            prefill.clear();
            const std::int32_t end = std::min(count - 1, at + chunk);
            for (std::int32_t i = at; i < end; ++i) {
                if (!prefill.add(tokens[static_cast<std::size_t>(i)], i, 0, false)) {
                    throw EngineError::other("Batch add failed: the batch is full");
                }
            }
            const std::int32_t rc = decode_unless_raised(tctx.get(), prefill.get(), cancel_flag);
            // A raised flag makes the decode fail on purpose, so it is asked about before the code
            // is treated as an error.
            if (rc != 0 && raised()) return stopped();
            if (rc != 0) throw EngineError::other("Prompt decode failed: " + decode_error_text(rc));
            const std::int32_t observed = spec->observe(prefill.get());
            if (observed != 0) throw unavailable("MtpSpeculative prefill process failed", MtpError::call_failed(observed));
        }
    }
    if (raised()) return stopped();
    // The same tokens the target has decoded so far, without the one held back.
    const std::vector<llama_token> head(tokens.begin(), tokens.end() - 1);
    if (const std::int32_t rc = spec->set_prompt(0, head, cancel_flag); rc != 0) {
        if (raised()) return stopped();
        throw unavailable("MtpSpeculative begin failed", MtpError::call_failed(rc));
    }

    // Between steps the target's memory holds the positions below n_past, and id_last is the token
    // for position n_past, not yet decoded. History ends with id_last.
    llama_pos n_past = count - 1;
    llama_token id_last = tokens.back();
    std::vector<llama_token> history = tokens;
    std::uint32_t generated = 0;
    std::uint64_t steps = 0, drafted = 0, confirmed = 0;
    bool reader_gone = false;
    std::vector<llama_token> drafts;
    std::vector<llama_token> buffer(n);
    llama_memory_t tmem = llama_get_memory(tctx.get());
    llama_memory_t dmem = llama_get_memory(dctx.get());

    while (n_past < limit && !llama_vocab_is_eog(vocab, id_last) && !reader_gone && !raised()) {
        // Drafts never go past the room the context has left, nor make the
        // verifying batch larger than the context takes.
        drafts.clear();
        // One position is kept for id_last. With n_ctx 8192 and n_past 8190 a single draft fits;
        // at 8191 none does, and the step verifies id_last alone.
        const std::int64_t room = std::min<std::int64_t>(n_ctx - n_past, chunk) - 1;
        const auto want = static_cast<std::int32_t>(std::min<std::int64_t>(n, room));
        if (want >= 1) {
            std::size_t got = 0;
            std::int32_t rc = spec->begin(0, want, n_past, id_last, history);
            if (rc == 0) rc = spec->draft();
            if (rc == 0) rc = spec->get_draft(0, buffer, got);
            if (rc == 0) {
                drafts.assign(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(got));
            } else {
                const MtpError e = rc == kSpecTooLong ? MtpError{MtpError::Kind::DraftTooLong, 0} : MtpError::call_failed(rc);
                log::get(kSpeculativeLog)
                    ->warn("Speculative draft failed at n_past={}: {} \xE2\x80\x94 verifying id_last only", n_past,
                           e.text());
            }
        }

        verify.clear();
        // Every entry asks for logits, because the target is sampled after id_last and after each
        // draft.
        bool added = verify.add(id_last, n_past, 0, true);
        for (std::size_t i = 0; added && i < drafts.size(); ++i) {
            added = verify.add(drafts[i], n_past + 1 + static_cast<llama_pos>(i), 0, true);
        }
        if (!added) throw EngineError::other("Batch add failed: the batch is full");
        // A verification stopped inside its decode confirms nothing: the
        // reply ends with the tokens confirmed before it.
        const std::int32_t rc = decode_unless_raised(tctx.get(), verify.get(), cancel_flag);
        if (rc != 0 && raised()) break;
        if (rc != 0) throw EngineError::other("Target speculative decode failed: " + decode_error_text(rc));
        // The verified batch starts at n_past, so anything the drafter's memory holds from there
        // on goes before it observes that batch.
        llama_memory_seq_rm(dmem, 0, n_past, -1);
        if (const std::int32_t observed = spec->observe(verify.get()); observed != 0) {
            throw unavailable("MtpSpeculative process failed", MtpError::call_failed(observed));
        }

        std::int32_t accepted = 0;
        bool stop = false;
        for (std::size_t k = 0;; ++k) {
            // Entry k gives the token that follows it, to be compared with drafts[k]. Past the
            // first mismatch the logits rest on a wrong token, so sampling ends there. If all
            // drafts match, one more token comes from the last entry: 3 drafts can yield 4 tokens.
            const llama_token token = llama_sampler_sample(chain.get(), tctx.get(), static_cast<std::int32_t>(k));
            history.push_back(token);
            id_last = token;
            if (llama_vocab_is_eog(vocab, token)) {
                stop = true;
                break;
            }
            std::string ignored;
            // A token whose text cannot be made adds nothing to the reply but is still counted.
            if (const auto piece = token_piece(vocab, token, ignored)) {
                if (!filter.push(decoder.push(*piece), stream)) reader_gone = true;
                stop = reader_gone || filter.stopped();
            }
            // The end-of-generation token has left the loop before this and is not counted.
            ++generated;
            if (k < drafts.size() && token == drafts[k]) {
                ++accepted;
                if (stop || generated >= params.max_tokens) break;
                continue;
            }
            break;
        }
        if (!drafts.empty()) {
            // Only matching drafts are reported, not the token sampled after them.
            if (const std::int32_t r = spec->accept(0, accepted); r != 0) {
                throw unavailable("MtpSpeculative accept failed", MtpError::call_failed(r));
            }
        }
        ++steps;
        drafted += drafts.size();
        confirmed += static_cast<std::uint64_t>(accepted);
        // With n_past 100 and drafts A, B, C, samples A, X accept one draft: n_past becomes 102,
        // positions 102 and 103 are dropped, and X is decoded at 102 next.
        n_past += accepted + 1;
        llama_memory_seq_rm(tmem, 0, n_past, -1);
        llama_memory_seq_rm(dmem, 0, n_past, -1);
        if (stop) break;
    }

    log::get(kSpeculativeLog)
        ->debug("speculative decoding: {} tokens in {} target steps, {} of {} drafts accepted", generated, steps,
                confirmed, drafted);
    EngineReply reply;
    reply.elapsed_ms = elapsed_ms_since(start);
    // A stop sequence wins even when it completes on the last permitted token.
    if (filter.stopped()) {
        reply.finish_reason = FinishReason::StopSequence;
    } else if (generated >= params.max_tokens || (n_past >= limit && !llama_vocab_is_eog(vocab, id_last))) {
        // Out of room, by max_tokens or by the context window: the reply was cut.
        reply.finish_reason = FinishReason::Length;
    } else {
        // A cancelled run that still had room also ends with this reason.
        reply.finish_reason = FinishReason::EndOfGeneration;
    }
    // Finishing consumes the filter, so whether it stopped had to be asked before.
    auto finished = std::move(filter).finish(stream);
    reply.content = std::move(finished.content);
    reply.reasoning = std::move(finished.reasoning);
    reply.tokens_per_second =
        reply.elapsed_ms == 0 ? 0.0 : static_cast<double>(generated) / (static_cast<double>(reply.elapsed_ms) / 1000.0);
    reply.prompt_tokens = static_cast<std::uint32_t>(count);
    reply.completion_tokens = generated;
    return reply;
}

}  // namespace velkor::sorvane
