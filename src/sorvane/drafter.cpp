/*
 * Wraps llama.cpp's speculative decoding in a handle that reports bad arguments and library
 * exceptions as status codes. The free functions compare a drafter with its target and choose the
 * drafting mode, and create builds a handle only for a pair that passes those checks. For one
 * sequence, set_prompt loads the history, begin registers it, draft runs once for all registered
 * sequences, and get_draft copies the tokens out. After the target has decoded, observe passes the
 * batch on and accept reports the confirmed count. The per-sequence vectors results_, registered_
 * and has_drafted_ carry state between these calls, indexed by sequence id.
 */
#include "sorvane/drafter.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <mutex>
#include <string_view>

#include <fmt/format.h>
#include <common.h>
#include <speculative.h>

#include "sorvane/fault_net.hpp"
#include "sorvane/llama_util.hpp"
#include "types/json_text.hpp"

namespace velkor::sorvane {
namespace {

// A negative length means the metadata could not be read and gives an empty string, which matches
// no architecture name. A value longer than 63 characters comes back cut, since the buffer also
// holds the terminating nul.
std::string architecture_of(const llama_model* model) {
    std::array<char, 64> buf{};
    const std::int32_t n = llama_model_meta_val_str(model, "general.architecture", buf.data(), buf.size());
    return n < 0 ? std::string() : std::string(buf.data());
}

bool is_dflash_model(const llama_model* model) { return architecture_of(model) == "dflash"; }

// Both conditions are needed: a model may have prediction layers and still produce embeddings of
// another width than the target's. When both arguments are the same model, only the layer count
// decides.
bool has_prediction_head_like(const llama_model* head, const llama_model* target) {
    return llama_model_n_layer_nextn(head) > 0 && llama_model_n_embd_out(head) == llama_model_n_embd_out(target);
}

common_speculative_type library_type(DraftType t) {
    switch (t) {
        case DraftType::Mtp: return COMMON_SPECULATIVE_TYPE_DRAFT_MTP;
        case DraftType::DFlash: return COMMON_SPECULATIVE_TYPE_DRAFT_DFLASH;
        case DraftType::DSpark: return COMMON_SPECULATIVE_TYPE_DRAFT_DSPARK;
        // Simple leaves the switch for the shared return, so the function also has an answer for a
        // value outside the enumeration.
        case DraftType::Simple: break;
    }
    return COMMON_SPECULATIVE_TYPE_DRAFT_SIMPLE;
}

const char* vocab_type_name(enum llama_vocab_type t) {
    switch (t) {
        case LLAMA_VOCAB_TYPE_NONE: return "none";
        case LLAMA_VOCAB_TYPE_SPM: return "SPM";
        case LLAMA_VOCAB_TYPE_BPE: return "BPE";
        case LLAMA_VOCAB_TYPE_WPM: return "WPM";
        case LLAMA_VOCAB_TYPE_UGM: return "UGM";
        case LLAMA_VOCAB_TYPE_RWKV: return "RWKV";
        case LLAMA_VOCAB_TYPE_PLAMO2: return "PLaMo-2";
        case LLAMA_VOCAB_TYPE_TEST: return "test";
    }
    // Reached for a tokenizer type that has no case above, so the mismatch message can still be
    // formatted.
    return "unknown";
}

// A token's text as a quoted string, its control characters escaped.
std::string quoted_text(const llama_vocab* vocab, llama_token id) {
    const char* text = llama_vocab_get_text(vocab, id);
    std::string out;
    // A null text is written as an empty quoted string, because the appended text must not be
    // built from a null pointer.
    types::append_json_string(out, text == nullptr ? "" : text, true);
    return out;
}

// Which of the two adds a special token to every text it tokenizes; the
// token is named with its article ("a BOS token", "an EOS token").
std::string adds(bool drafter_adds, const char* token) {
    return drafter_adds ? fmt::format("it adds {} token to every text, the target does not", token)
                        : fmt::format("the target adds {} token to every text, it does not", token);
}

}  // namespace

// The checks run from cheap to costly and stop at the first difference, so the token-by-token
// comparison only starts once types, settings, special tokens and sizes agree. The messages speak
// of the drafter as "it".
std::optional<std::string> vocab_mismatch(const llama_model* target, const llama_model* draft) {
    if (target == draft) return std::nullopt;
    const llama_vocab* tv = llama_model_get_vocab(target);
    const llama_vocab* dv = llama_model_get_vocab(draft);
    const enum llama_vocab_type tt = llama_vocab_type(tv);
    const enum llama_vocab_type dt = llama_vocab_type(dv);
    if (tt != dt) {
        return fmt::format("its tokenizer is {}, the target's {}", vocab_type_name(dt), vocab_type_name(tt));
    }
    if (llama_vocab_get_add_bos(tv) != llama_vocab_get_add_bos(dv)) {
        return adds(llama_vocab_get_add_bos(dv), "a BOS");
    }
    if (llama_vocab_get_add_eos(tv) != llama_vocab_get_add_eos(dv)) {
        return adds(llama_vocab_get_add_eos(dv), "an EOS");
    }
    if (llama_vocab_bos(tv) != llama_vocab_bos(dv)) {
        return fmt::format("its BOS token is {}, the target's {}", llama_vocab_bos(dv), llama_vocab_bos(tv));
    }
    if (llama_vocab_eos(tv) != llama_vocab_eos(dv)) {
        return fmt::format("its EOS token is {}, the target's {}", llama_vocab_eos(dv), llama_vocab_eos(tv));
    }
    const std::int32_t tn = llama_vocab_n_tokens(tv);
    const std::int32_t dn = llama_vocab_n_tokens(dv);
    // The subtraction is done in 64 bits, so it cannot overflow. With a target of 32000 tokens, a
    // drafter of 32128 is 128 apart and passes, while one of 32129 is refused.
    if (std::abs(std::int64_t{tn} - dn) > kDraftVocabMaxSizeDifference) {
        return fmt::format("it has {} tokens, the target {} (more than {} apart)", dn, tn,
                           kDraftVocabMaxSizeDifference);
    }
    // Only ids that both vocabularies have are compared. With 32000 and 32064 tokens the loop
    // covers ids 5 to 31999, and the 64 extra tokens are left unchecked.
    for (llama_token id = kDraftVocabCheckFrom; id < std::min(tn, dn); ++id) {
        const char* a = llama_vocab_get_text(tv, id);
        const char* b = llama_vocab_get_text(dv, id);
        // The views compare the characters, not the pointers. Null becomes an empty text first,
        // since a string_view must not be built from a null pointer.
        if (std::string_view(a == nullptr ? "" : a) != std::string_view(b == nullptr ? "" : b)) {
            return fmt::format("its token {} is {}, the target's {}", id, quoted_text(dv, id), quoted_text(tv, id));
        }
    }
    return std::nullopt;
}

DraftType draft_type_for(const llama_model* target, const llama_model* draft, std::int32_t kind) {
    // For the target's own model the kind alone decides, and whatever is not 1 or 2 becomes MTP.
    // Whether the model can really run that type is checked later, in create.
    if (draft == target) {
        if (kind == 1) return DraftType::DFlash;
        if (kind == 2) return DraftType::DSpark;
        return DraftType::Mtp;
    }
    // The architecture outranks the kind here: a separate dflash drafter configured with kind 0
    // still runs as DFlash. Conversely, kind 1 or 2 with a separate drafter of another
    // architecture ends as Simple.
    if (is_dflash_model(draft)) return kind == 2 ? DraftType::DSpark : DraftType::DFlash;
    if (kind == 0 && has_prediction_head_like(draft, target)) return DraftType::Mtp;
    return DraftType::Simple;
}

std::string MtpError::text() const {
    switch (kind) {
        case Kind::InvalidParameters: return "invalid MTP speculative parameters";
        case Kind::CreationFailed: return "llama.cpp failed to initialize MTP speculative decoding";
        case Kind::DraftTooLong: return "llama.cpp MTP draft exceeded configured maximum";
        // CallFailed goes on to the return below, the one message that contains the status.
        case Kind::CallFailed: break;
    }
    return fmt::format("llama.cpp MTP speculative call failed with status {}", status);
}

// Frees the library's drafting state and nothing else. The two contexts belong to the caller and
// must still exist at this point.
SpecDrafter::~SpecDrafter() { common_speculative_free(spec_); }

std::unique_ptr<SpecDrafter> SpecDrafter::create(llama_context* target, llama_context* draft, std::int32_t n_max,
                                                 std::int32_t n_min, float p_min, std::int32_t kind,
                                                 std::uint32_t n_seq) {
    // These limits keep the later code simple: at least one sequence, at least one token per
    // draft, and a minimum no larger than the maximum. For example, n_max 8 with n_min 9 is
    // refused.
    if (target == nullptr || draft == nullptr || n_max <= 0 || n_min < 0 || n_min > n_max || n_seq == 0 ||
        kind < 0 || kind > 2) {
        return nullptr;
    }
    const llama_model* target_model = llama_get_model(target);
    const llama_model* draft_model = llama_get_model(draft);
    // Drafts in another vocabulary are not the target's tokens (an id past
    // the target's vocabulary fails its whole decode).
    if (vocab_mismatch(target_model, draft_model)) return nullptr;
    // The drafter's calls name the drafter when they fail.
    const ModelNote note(draft_model);
    const DraftType type = draft_type_for(target_model, draft_model, kind);
    // The library asserts (and ends the process) on a drafter it cannot run:
    // refuse those here.
    switch (type) {
        case DraftType::Mtp:
            // This also catches a target meant to draft for itself that has no prediction layers,
            // since draft_type_for answers Mtp there without looking.
            if (!has_prediction_head_like(draft_model, target_model)) return nullptr;
            break;
        case DraftType::DFlash:
        case DraftType::DSpark:
            // draft_type_for returns these types for the target's own model when the kind is 1 or
            // 2, but they need a separate drafter, so that combination ends here.
            if (draft_model == target_model || !is_dflash_model(draft_model)) return nullptr;
            break;
        case DraftType::Simple:
            // A plain drafter needs exactly as many sequences as the handle. The other types may
            // have a context with more, which the check after the switch allows.
            if (llama_n_seq_max(draft) != n_seq) return nullptr;
            break;
    }
    if (n_seq > llama_n_seq_max(draft)) return nullptr;

    common_params_speculative params;
    params.types = {library_type(type)};
    params.draft.n_max = n_max;
    params.draft.n_min = n_min;
    params.draft.p_min = p_min;
    params.draft.ctx_tgt = target;
    params.draft.ctx_dft = draft;
    common_speculative* spec = nullptr;
    try {
        spec = common_speculative_init(params, n_seq);
    } catch (const std::exception&) {
        return nullptr;
    }
    if (spec == nullptr) return nullptr;

    std::unique_ptr<SpecDrafter> out(new SpecDrafter());
    out->spec_ = spec;
    out->target_ = target;
    out->draft_ = draft;
    out->type_ = type;
    // The library may support shorter drafts than requested, and the smaller number wins, but
    // never below 1. Asking for 16 when the library reports 4 gives 4; if it reported 0, the
    // result would be 1.
    out->n_max_ = std::min(n_max, std::max<std::int32_t>(1, common_speculative_n_max(spec)));
    out->n_seq_ = n_seq;
    // The outer vector keeps this size for the life of the handle. begin gives the library
    // pointers to its elements, and a resize could leave them dangling.
    out->results_.resize(n_seq);
    out->registered_.assign(n_seq, false);
    out->has_drafted_.assign(n_seq, false);
    return out;
}

std::int32_t SpecDrafter::set_prompt(llama_seq_id seq, const std::vector<llama_token>& tokens,
                                     const std::shared_ptr<std::atomic<bool>>& cancel) {
    if (seq < 0 || static_cast<std::uint32_t>(seq) >= n_seq_) return kSpecInvalid;
    const ModelNote note(llama_get_model(draft_));
    if (type_ == DraftType::Simple) {
        // The drafter context mirrors the target's sequences; catch it up
        // where it holds less than the history (a decode it never saw).
        llama_memory_t mem = llama_get_memory(draft_);
        const auto size = static_cast<llama_pos>(tokens.size());
        // The highest position is -1 for an empty sequence, so held becomes 0. Otherwise it is the
        // number of positions held, provided they start at 0, which the next check ensures.
        llama_pos held = llama_memory_seq_pos_max(mem, seq) + 1;
        // A sequence whose first positions are gone cannot be extended into the full history, so
        // it is emptied and decoded again from the start.
        if (held > 0 && llama_memory_seq_pos_min(mem, seq) > 0) {
            llama_memory_seq_rm(mem, seq, -1, -1);
            held = 0;
        }
        // Cuts what lies past the new history: with 120 positions held and 100 tokens given,
        // positions 100 to 119 go. The remaining positions are not compared with the tokens, so
        // the caller must know that they match.
        if (held > size) {
            llama_memory_seq_rm(mem, seq, size, -1);
            held = size;
        }
        // The lower bound of 1 keeps the loop below advancing, as chunk is its step.
        const std::int32_t chunk = std::max<std::int32_t>(1, static_cast<std::int32_t>(llama_n_batch(draft_)));
        if (held < size) {
            const AbortWhenRaised abort(draft_, cancel);
            LlamaBatch batch(std::min(chunk, size - held), 1);
            // With 100 positions held, 5000 tokens and a chunk of 2048, the decodes cover 100 to
            // 2147, 2148 to 4195 and 4196 to 4999.
            for (llama_pos start = held; start < size; start += chunk) {
                if (abort.raised()) {
                    // Removing everything from start on keeps the chunks already decoded, so a
                    // later set_prompt can continue there instead of starting over.
                    llama_memory_seq_rm(mem, seq, start, -1);
                    return kSpecFailed;
                }
                batch.clear();
                const llama_pos end = std::min(size, start + chunk);
                for (llama_pos p = start; p < end; ++p) {
                    (void)batch.add(tokens[static_cast<std::size_t>(p)], p, seq, p + 1 == end);
                }
                std::int32_t rc = 0;
                try {
                    rc = llama_decode(draft_, batch.get());
                } catch (const std::exception&) {
                    // An exception is turned into a nonzero status so that it takes the same
                    // cleanup path as a decode that reports failure.
                    rc = -1;
                }
                if (rc != 0) {
                    llama_memory_seq_rm(mem, seq, start, -1);
                    return kSpecFailed;
                }
            }
        }
    }
    try {
        // Runs for every draft type, and for a plain drafter only after its context has caught up
        // with the history.
        common_speculative_begin(spec_, seq, tokens);
    } catch (const std::exception&) {
        return kSpecFailed;
    }
    return 0;
}

std::int32_t SpecDrafter::begin(llama_seq_id seq, std::int32_t n, llama_pos n_past, llama_token last,
                                const std::vector<llama_token>& history) {
    if (seq < 0 || static_cast<std::uint32_t>(seq) >= n_seq_ || n < 1 || n_past < 0) return kSpecInvalid;
    auto& dp = common_speculative_get_draft_params(spec_, seq);
    results_[static_cast<std::size_t>(seq)].clear();
    dp.drafting = true;
    // A request for more than the handle's maximum is lowered without an error; draft later cuts
    // the result to this same number.
    dp.n_max = std::min(n, n_max_);
    dp.pos0 = n_past;
    dp.id_last = last;
    dp.prompt = &history;
    // The library writes straight into this slot during draft, which is why the old tokens were
    // cleared above.
    dp.result = &results_[static_cast<std::size_t>(seq)];
    registered_[static_cast<std::size_t>(seq)] = true;
    return 0;
}

std::int32_t SpecDrafter::draft() {
    bool any = false;
    for (std::uint32_t s = 0; s < n_seq_; ++s) {
        if (registered_[s]) {
            any = true;
        } else {
            // Without this, get_draft would return tokens of an earlier run for a sequence that
            // was not registered this time.
            results_[s].clear();
        }
    }
    if (!any) return 0;
    const ModelNote note(llama_get_model(draft_));
    std::int32_t status = 0;
    try {
        common_speculative_draft(spec_);
    } catch (const std::exception&) {
        status = kSpecFailed;
    }
    // Runs after a failure too: each sequence is unregistered and its history pointer dropped, so
    // the next run starts with only what begin registers anew.
    for (std::uint32_t s = 0; s < n_seq_; ++s) {
        auto& dp = common_speculative_get_draft_params(spec_, static_cast<llama_seq_id>(s));
        dp.drafting = false;
        dp.prompt = nullptr;
        if (registered_[s] && status == 0 && !results_[s].empty()) {
            if (results_[s].size() > static_cast<std::size_t>(dp.n_max)) results_[s].resize(static_cast<std::size_t>(dp.n_max));
            // Set by the first draft that yields tokens and never reset; accept depends on it.
            has_drafted_[s] = true;
        }
        if (status != 0) results_[s].clear();
        registered_[s] = false;
    }
    return status;
}

std::int32_t SpecDrafter::get_draft(llama_seq_id seq, std::span<llama_token> out, std::size_t& n) const {
    // Zeroed before the checks, so a refused call leaves no stale count. A draft of 5 tokens with
    // room for 4 copies nothing and leaves n at 0.
    n = 0;
    if (seq < 0 || static_cast<std::uint32_t>(seq) >= n_seq_) return kSpecInvalid;
    const auto& r = results_[static_cast<std::size_t>(seq)];
    if (r.size() > out.size()) return kSpecTooLong;
    std::copy(r.begin(), r.end(), out.begin());
    n = r.size();
    return 0;
}

std::int32_t SpecDrafter::observe(const llama_batch& batch) {
    if (batch.n_tokens <= 0) return kSpecInvalid;
    const ModelNote note(llama_get_model(draft_));
    try {
        // A false answer from the library and an exception look the same to the caller.
        return common_speculative_process(spec_, batch) ? 0 : kSpecFailed;
    } catch (const std::exception&) {
        return kSpecFailed;
    }
}

std::int32_t SpecDrafter::accept(llama_seq_id seq, std::int32_t n_accepted) {
    // The count is passed on as 16 bits, so 65535 is the largest that fits; 65536 would wrap to 0.
    if (seq < 0 || static_cast<std::uint32_t>(seq) >= n_seq_ || n_accepted < 0 || n_accepted > 0xFFFF) {
        return kSpecInvalid;
    }
    // Reporting zero confirmed tokens before any draft is harmless and succeeds without calling
    // the library, so callers need no special case for a sequence that has not drafted yet.
    if (!has_drafted_[static_cast<std::size_t>(seq)]) return n_accepted == 0 ? 0 : kSpecInvalid;
    const ModelNote note(llama_get_model(draft_));
    try {
        common_speculative_accept(spec_, seq, static_cast<std::uint16_t>(n_accepted));
    } catch (const std::exception&) {
        return kSpecFailed;
    }
    return 0;
}

}  // namespace velkor::sorvane
