#pragma once
// Writes tiny llama-architecture GGUF models for tests and benchmarks, so that
// every test runs the real llama.cpp path on the CPU in moments.
//
// Two kinds of weights:
//  - random: every matrix drawn from a fixed-seed normal distribution;
//  - scripted: attention and feed-forward weights are zero and embeddings are
//    one-hot (the width is at least the vocabulary's), so the next token
//    depends only on the current one. The model then
//    answers any prompt ending in the trigger token with the scripted tokens, in
//    order, and ends with the end-of-turn token (or loops back to the start).
//    Its heads are of 64, as many as the width holds, unless head_dim is set.
//
// The built-in vocabulary is byte-level BPE: the special tokens the chat
// templates need, the 256 byte tokens and the scripted words. A real tokenizer
// can be copied from a vocabulary-only GGUF file instead.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace velkor::test {

// The type of the weight matrices. IQ1_S takes rows of whole blocks of 256
// values, and is written as zero bytes (ggml quantizes into it only with an
// importance matrix): every weight 0, which a scripted model's matrices are.
enum class TinyWeightType { F32, F16, Q8_0, IQ1_S };

struct TinyModelSpec {
    // general.architecture, which prefixes the model's own keys: "llama";
    // "qwen3" (llama's tensors with a norm of the query and of the key heads,
    // blk.{n}.attn_{q,k}_norm.weight); "qwen2vl" (llama's tensors, with a
    // rope of several sections: rope_sections must be set); "stablelm"
    // (llama's tensors with layer norms, their biases beside them, and a
    // layer-norm epsilon in place of the RMS one); "phi2" (stablelm's norms
    // and epsilon, one norm for attention and feed-forward side by side, no
    // feed-forward gate, biases of the output, the attention output and the
    // feed-forward matrices); "gemma3" (qwen3's tensors, with a norm after
    // the attention and after the feed-forward, blk.{n}.post_attention_norm
    // and blk.{n}.post_ffw_norm, and a sliding window of 512, which five
    // layers of every six attend over); or "mamba" (state-space blocks of an inner
    // width of 2 * n_embd in place of attention and feed-forward, with their
    // blk.{n}.ssm_* tensors; n_head, n_head_kv, head_dim and n_ff unused).
    // qwen2vl, stablelm and phi2 take query and output matrices as wide as
    // the model: n_head * head_dim = n_embd.
    std::string architecture = "llama";
    std::uint32_t n_layer = 2;
    std::uint32_t n_embd = 64;
    std::uint32_t n_head = 2;  // heads of 32: a Q8_0 KV cache needs a multiple of 32
    std::uint32_t n_head_kv = 2;
    // The attention head size, written as the key and value lengths, with the
    // attention matrices shaped for it; unset: n_embd / n_head, unwritten.
    std::optional<std::uint32_t> head_dim;
    std::uint32_t n_ff = 128;
    std::uint32_t n_ctx_train = 4096;
    std::uint64_t seed = 1234;
    TinyWeightType weight_type = TinyWeightType::F32;
    std::optional<std::string> chat_template;  // tokenizer.chat_template
    // Copy the tokenizer (every "tokenizer." key) from this vocabulary-only
    // GGUF instead of the built-in byte vocabulary. Random weights only.
    std::optional<std::filesystem::path> vocab_from;
    // Scripted reply: token texts emitted after the trigger token. A text that
    // is one of the special tokens uses it; any other text is a word token (a
    // single byte uses the byte's token). Each token may appear once.
    std::vector<std::string> script;
    std::string trigger = "\n";  // a single byte: the last token of prompts
    bool script_loops = false;   // after the last token, start again
    // Headers that llama.cpp cannot take: u32 keys set after the model's own
    // (replacing a key of the same name), and token texts appended to the
    // built-in vocabulary (a text it already has is then there twice).
    std::vector<std::pair<std::string, std::uint32_t>> extra_u32;
    std::vector<std::string> extra_tokens;
    // Long token texts appended to the built-in vocabulary (after
    // extra_tokens) as normal tokens: `random_tokens` of `random_token_bytes`
    // each, letters and digits drawn from `seed`, so that no two share more
    // than their first few bytes and a tokenizer that keeps its tokens in a
    // trie of bytes (llama.cpp's unigram one, tokenizer.ggml.model "t5") makes
    // a node of nearly every byte. The embeddings and the output grow with
    // the vocabulary. A file of a large vocabulary is made this way in
    // moments, not stored.
    std::uint32_t random_tokens = 0;
    std::uint32_t random_token_bytes = 16 * 1024;
    // Token texts appended as control tokens (special tokens a prompt's text
    // is parsed for), to the built-in vocabulary or a copied one.
    std::vector<std::string> extra_control_tokens;
    // Float, string and boolean keys set the same way (replacing a key of the
    // name).
    std::vector<std::pair<std::string, float>> extra_f32;
    std::vector<std::pair<std::string, std::string>> extra_str;
    std::vector<std::pair<std::string, bool>> extra_bool;
    // Keys of the model's own left out.
    std::vector<std::string> removed_keys;
    // Byte tokens of the vocabulary (the built-in one's, or a copied one's
    // "<0x0A>") given another text, so that it has no token for those bytes.
    std::vector<std::uint8_t> missing_bytes;
    // general.alignment below 32 (1, 2, 4, 8 or 16), with the tensor data
    // really laid out at it and starting off a 32-byte boundary (ggml's own
    // writer pads to 32 whatever the key says). Tensors whose sizes are
    // multiples of 32 bytes only (F32 or F16 weights).
    std::optional<std::uint32_t> alignment;
    // Tensors stored in a type of their own (a ggml_type value), by tensor
    // name: the values converted where ggml converts floats into the type,
    // zero bytes where it does not. Rows must hold whole blocks of the type.
    std::vector<std::pair<std::string, std::uint32_t>> tensor_types;
    // Tensors the llama architecture reads when a file has them: biases of
    // the attention matrices (zero), and rope frequency factors (ones: the
    // rope as without them).
    bool attention_biases = false;  // blk.{n}.attn_{q,k,v,output}.bias
    bool rope_freqs = false;        // rope_freqs.weight
    // Feed-forward blocks of this many experts, `n_expert_used` of them for
    // each token: a router (blk.{n}.ffn_gate_inp.weight) and the experts'
    // matrices (blk.{n}.ffn_{gate,up,down}_exps.weight) in place of the
    // block's own feed-forward matrices. 0: none.
    std::uint32_t n_expert = 0;
    std::uint32_t n_expert_used = 0;
    // Written as this many files in llama.cpp's split layout: the path names
    // the first, "<prefix>-00001-of-<count>.gguf" (five digits each), which
    // keeps the metadata and the tensors outside the blocks; the blocks are
    // dealt out in order over the other files (at most one file per block).
    // Every file carries split.no, split.count and split.tensors.count.
    std::uint32_t shards = 1;
    // general.alignment of the files after the first, laid out as
    // `alignment` lays out the first.
    std::optional<std::uint32_t> shard_alignment;
    // {arch}.rope.dimension_sections, written when not empty.
    std::vector<std::int32_t> rope_sections;
    // The state-space blocks' convolution and time step rank, with the
    // tensors shaped for them (0 makes tensors of no elements); unset: 4,
    // and n_embd / 16 (at least 1).
    std::optional<std::uint32_t> ssm_conv_kernel;
    std::optional<std::uint32_t> ssm_time_step_rank;
};

// Sets {architecture}.rope.dimension_count to `count`, or (none) leaves the
// key out of the file.
void set_rope_dimension_count(TinyModelSpec& spec, std::optional<std::uint32_t> count);

// The name llama.cpp gives file `index` (from 0) of a model split into
// `count` files, beside the first file at `first`.
std::filesystem::path tiny_shard_path(const std::filesystem::path& first, std::uint32_t index,
                                      std::uint32_t count);

// Ids of the built-in vocabulary's special tokens.
inline constexpr std::int32_t kTinyEndOfText = 0;  // "<|endoftext|>"
inline constexpr std::int32_t kTinyImStart = 1;    // "<|im_start|>"
inline constexpr std::int32_t kTinyImEnd = 2;      // "<|im_end|>", end of generation
inline constexpr std::int32_t kTinyThink = 3;      // "<think>"
inline constexpr std::int32_t kTinyThinkEnd = 4;   // "</think>"

// Writes the model; throws std::runtime_error on failure.
void write_tiny_gguf(const std::filesystem::path& path, const TinyModelSpec& spec);

// The ChatML chat template in Jinja, as chat models carry it.
extern const std::string kTinyChatMl;
// A one-layer model with that template that answers every turn with
// "Hello, world".
TinyModelSpec tiny_hello_model();

// A tiny multimodal projector (an "mmproj" file) for llama.cpp's mtmd: a
// CLIP-style vision tower with a LLaVA two-layer MLP projector, random weights.
// An image becomes (image_size / patch_size)^2 embeddings as wide as the text
// model's; the tower has no audio side.
struct TinyProjectorSpec {
    std::uint32_t image_size = 32;
    std::uint32_t patch_size = 8;
    std::uint32_t n_embd = 32;
    std::uint32_t n_head = 2;
    std::uint32_t n_ff = 64;     // differs from n_embd: llama.cpp reads equal widths as an old layout
    std::uint32_t n_layer = 2;   // LLaVA takes the second-to-last layer's output
    std::uint64_t seed = 4321;
};

// Writes the projector for the text model at `text_model` (its width is read
// from that file); throws std::runtime_error on failure.
void write_tiny_mmproj(const std::filesystem::path& path, const std::filesystem::path& text_model,
                       const TinyProjectorSpec& spec = {});

// Writes a vocabulary-only GGUF file (for `vocab_from`) whose sentencepiece
// vocabulary has no character at all: the word boundary U+2581 and the 256
// byte tokens "<0x00>" to "<0xFF>", so every character of a text is spelled
// in bytes.
void write_byte_vocabulary(const std::filesystem::path& path);

// The folder of the llama.cpp build's vocabulary-only GGUF files.
std::filesystem::path llama_vocab_dir();

}  // namespace velkor::test
