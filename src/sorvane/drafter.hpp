#pragma once
// The drafting handle of speculative decoding, over llama.cpp's speculative
// drafting in `common`: a drafter context follows what the target decodes,
// proposes tokens for the sequences registered before a draft run and hears
// back how many of them the target confirmed. One handle serves every
// sequence of a batch engine, or the one sequence of a single stream.
//
// Every operation answers 0 on success, kInvalid for arguments it refuses and
// kFailed when the library failed; get_draft answers kTooLong when the draft
// does not fit the caller's buffer.
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <llama.h>

struct common_speculative;

namespace velkor::sorvane {

inline constexpr std::int32_t kSpecInvalid = -1;
inline constexpr std::int32_t kSpecTooLong = -2;
inline constexpr std::int32_t kSpecFailed = -3;

// How the drafter proposes tokens, chosen from what the models are.
enum class DraftType { Simple, Mtp, DFlash, DSpark };

// The drafter kind of a configuration (0 MTP head, 1 DFlash, 2 DSpark) turned
// into what llama.cpp can run with these models: the target's own head drafts
// with MTP; a separate DFlash-architecture drafter runs DFlash (DSpark for
// kind 2); a separate model with a prediction head of the target's width runs
// it as MTP when the kind is 0; any other separate model drafts as a plain
// smaller model of the same vocabulary.
DraftType draft_type_for(const llama_model* target, const llama_model* draft, std::int32_t kind);

// How far apart the vocabulary sizes of a drafter and its target may be, and
// the first token id whose text they must share: the tolerances of
// llama.cpp's speculative examples (the ids below are special tokens that
// models of one family often number differently).
inline constexpr std::int32_t kDraftVocabMaxSizeDifference = 128;
inline constexpr std::int32_t kDraftVocabCheckFrom = 5;

// Why `draft` cannot draft tokens for `target`, in one sentence naming the
// first difference; nothing when their vocabularies agree as llama.cpp's
// speculative examples require: the same tokenizer type, the same add-BOS and
// add-EOS settings and BOS and EOS tokens, sizes at most
// kDraftVocabMaxSizeDifference apart, and the same text for every token from
// kDraftVocabCheckFrom up to the smaller size. A model always agrees with
// itself.
std::optional<std::string> vocab_mismatch(const llama_model* target, const llama_model* draft);

// The context type the drafter context needs for a draft type.
inline llama_context_type draft_context_type(DraftType t) {
    return t == DraftType::Mtp ? LLAMA_CONTEXT_TYPE_MTP : LLAMA_CONTEXT_TYPE_DEFAULT;
}

// The error of the drafting handle and its display text.
struct MtpError {
    enum class Kind { InvalidParameters, CreationFailed, CallFailed, DraftTooLong };
    Kind kind = Kind::CallFailed;
    std::int32_t status = 0;  // CallFailed: the library's status

    static MtpError call_failed(std::int32_t status) { return {Kind::CallFailed, status}; }
    std::string text() const;
};

class SpecDrafter {
public:
    ~SpecDrafter();
    SpecDrafter(const SpecDrafter&) = delete;
    SpecDrafter& operator=(const SpecDrafter&) = delete;

    // Makes a handle for `n_seq` sequences drafting up to `n_max` tokens each
    // (drafts shorter than `n_min` are dropped; `p_min` is the least
    // probability a drafted token needs). Nothing when the arguments are
    // invalid, a separate drafter's vocabulary is not the target's
    // (vocab_mismatch) or the library cannot draft with these contexts. The
    // contexts stay the caller's and must outlive the handle.
    static std::unique_ptr<SpecDrafter> create(llama_context* target, llama_context* draft, std::int32_t n_max,
                                               std::int32_t n_min, float p_min, std::int32_t kind,
                                               std::uint32_t n_seq);

    DraftType type() const { return type_; }
    std::int32_t n_max() const { return n_max_; }

    // Makes the drafter hold `tokens` as the sequence's history: a plain
    // drafter decodes what its context is missing of it, and gives up with
    // kFailed (holding a part) as soon as `cancel` is raised, also inside a
    // decode.
    std::int32_t set_prompt(llama_seq_id seq, const std::vector<llama_token>& tokens,
                            const std::shared_ptr<std::atomic<bool>>& cancel = nullptr);
    // Registers a sequence for the next draft run: up to `n` tokens after
    // `last`, which the target decodes at `n_past`. `history` is read during
    // draft() and must live until then.
    std::int32_t begin(llama_seq_id seq, std::int32_t n, llama_pos n_past, llama_token last,
                       const std::vector<llama_token>& history);
    // Drafts for every registered sequence.
    std::int32_t draft();
    // The tokens drafted for a sequence in the last run (possibly none).
    std::int32_t get_draft(llama_seq_id seq, std::span<llama_token> out, std::size_t& n) const;
    // Lets the drafter follow a batch the target has just decoded.
    std::int32_t observe(const llama_batch& batch);
    // How many of the sequence's last drafts the target confirmed.
    std::int32_t accept(llama_seq_id seq, std::int32_t n_accepted);

private:
    SpecDrafter() = default;

    common_speculative* spec_ = nullptr;
    llama_context* target_ = nullptr;
    llama_context* draft_ = nullptr;
    DraftType type_ = DraftType::Simple;
    std::int32_t n_max_ = 0;
    std::uint32_t n_seq_ = 0;
    std::vector<std::vector<llama_token>> results_;
    std::vector<bool> registered_;
    std::vector<bool> has_drafted_;  // the library refuses an acceptance before a first draft
};

}  // namespace velkor::sorvane
