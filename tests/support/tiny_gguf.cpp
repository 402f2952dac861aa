/*
 * Writes very small GGUF model files with ggml's own writer: language models of several
 * architectures, a vocabulary without tensors, and an image projector. A language model is built
 * in a fixed order: vocabulary, metadata keys, the caller's changes to those keys, then tensors,
 * which go into one file or several. The weights are random from a seed, or, for a scripted model,
 * chosen so that each token of the script leads to the next. The tensor data lives in a
 * TensorWriter, which must outlast the writing of the file.
 */
#include "support/tiny_gguf.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <stdexcept>

#include <ggml.h>
#include <gguf.h>

#ifndef VELKOR_LLAMA_VOCAB_DIR
#define VELKOR_LLAMA_VOCAB_DIR ""
#endif

namespace velkor::test {
namespace {

// Token type numbers as llama.cpp reads them from tokenizer.ggml.token_type.
constexpr int kTypeNormal = 1, kTypeControl = 3, kTypeUserDefined = 4;

// GPT-2's byte-to-character mapping of byte-level BPE.
std::string byte_token(unsigned b) {
    // Printable bytes stand for the character of the same number. Each other byte gets 256 plus
    // the count of such bytes below it: a newline (10) has ten before it and becomes U+010A,
    // stored as C4 8A; a space (32) becomes U+0120, stored as C4 A0.
    unsigned cp = b;
    if (!((b >= 33 && b <= 126) || (b >= 161 && b <= 172) || (b >= 174 && b <= 255))) {
        unsigned n = 0;
        for (unsigned x = 0; x < b; ++x) {
            if (!((x >= 33 && x <= 126) || (x >= 161 && x <= 172) || (x >= 174 && x <= 255))) ++n;
        }
        cp = 256 + n;
    }
    std::string out;
    // Two UTF-8 bytes are enough for the rest: the highest character is 323, for byte 173, far
    // below the 0x800 where three bytes begin.
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
    return out;
}

// tokens and types run in parallel and the index is the token's id. specials finds an id by its
// text, and the token of byte b has the id byte0 + b.
struct Vocab {
    std::vector<std::string> tokens;
    std::vector<std::int32_t> types;
    std::map<std::string, std::int32_t> specials;
    std::int32_t byte0 = 0;
};

// Five special tokens take the ids 0 to 4 and the 256 bytes follow, so byte0 is 5 and there are
// 261 tokens. kTinyEndOfText and kTinyImEnd are used as ids in this vocabulary, so the order of
// the specials cannot change without them.
Vocab builtin_vocab() {
    Vocab v;
    const std::pair<const char*, int> specials[] = {{"<|endoftext|>", kTypeControl},
                                                    {"<|im_start|>", kTypeControl},
                                                    {"<|im_end|>", kTypeControl},
                                                    {"<think>", kTypeUserDefined},
                                                    {"</think>", kTypeUserDefined}};
    for (const auto& [text, type] : specials) {
        v.specials[text] = static_cast<std::int32_t>(v.tokens.size());
        v.tokens.emplace_back(text);
        v.types.push_back(type);
    }
    v.byte0 = static_cast<std::int32_t>(v.tokens.size());
    for (unsigned b = 0; b < 256; ++b) {
        v.tokens.push_back(byte_token(b));
        v.types.push_back(kTypeNormal);
    }
    return v;
}

struct GgufFree {
    void operator()(gguf_context* c) const noexcept { gguf_free(c); }
};
struct GgmlFree {
    void operator()(ggml_context* c) const noexcept { ggml_free(c); }
};

ggml_type to_ggml(TinyWeightType t) {
    switch (t) {
        case TinyWeightType::F16: return GGML_TYPE_F16;
        case TinyWeightType::Q8_0: return GGML_TYPE_Q8_0;
        case TinyWeightType::IQ1_S: return GGML_TYPE_IQ1_S;
        case TinyWeightType::F32: return GGML_TYPE_F32;
    }
    return GGML_TYPE_F32;
}

// Turns float values into ggml tensors of the wanted type and registers them with a gguf context.
// The gguf context is borrowed and the ggml context is owned. gguf keeps only a pointer to the
// data until the file is written, so a writer must not be destroyed before that.
class TensorWriter {
public:
    TensorWriter(gguf_context* gguf, std::size_t bytes) : gguf_(gguf) {
        // no_alloc is false, so tensor data is carved out of this one buffer. It does not grow:
        // `bytes` has to cover the data, padding and bookkeeping of each tensor added later.
        ggml_init_params p{bytes, nullptr, false};
        ctx_.reset(ggml_init(p));
        if (!ctx_) throw std::runtime_error("ggml_init failed");
    }
    // Adds a [ne0, ne1] tensor (ne1 = 1 for vectors) from f32 values.
    void add(const std::string& name, ggml_type type, std::int64_t ne0, std::int64_t ne1,
             const std::vector<float>& values) {
        add(name, type, ne1 == 1 ? std::vector<std::int64_t>{ne0} : std::vector<std::int64_t>{ne0, ne1}, values);
    }
    // Tensors given a type of their own: added in it whatever the caller asks.
    void set_types(const std::vector<std::pair<std::string, std::uint32_t>>& types) {
        // Looked up in add(), so a type set after its tensor was added has no effect. For a name
        // given twice the later type wins.
        for (const auto& [name, type] : types) types_[name] = static_cast<ggml_type>(type);
    }
    // Adds a tensor of up to four dimensions from f32 values.
    void add(const std::string& name, ggml_type type, const std::vector<std::int64_t>& shape,
             const std::vector<float>& values) {
        // Replaced before the checks, so that they apply to the type that is really stored.
        if (const auto own = types_.find(name); own != types_.end()) type = own->second;
        // The type may be a bare number from the model spec. One past the end of ggml's table, or
        // one of a type that ggml has dropped and gives no size, must not reach the calls below.
        if (type >= GGML_TYPE_COUNT || ggml_type_size(type) == 0) {
            throw std::runtime_error(name + ": no such tensor type");
        }
        // Block types store a row as whole blocks. Q8_0 has blocks of 32 values: a row of 64 is
        // two blocks, a row of 48 is refused.
        if (shape[0] % ggml_blck_size(type) != 0) {
            throw std::runtime_error(name + ": rows of " + std::to_string(shape[0]) + " are not whole " +
                                     ggml_type_name(type) + " blocks");
        }
        ggml_tensor* t = ggml_new_tensor(ctx_.get(), type, static_cast<int>(shape.size()), shape.data());
        if (static_cast<std::size_t>(ggml_nelements(t)) != values.size()) {
            throw std::runtime_error("wrong number of values for " + name);
        }
        ggml_set_name(t, name.c_str());
        if (values.empty()) {
            // ggml gives a tensor of no elements no data, and its writer
            // wants some to copy the none from.
            static char no_data = 0;
            t->data = &no_data;
            gguf_add_tensor(gguf_, t);
            tensors_.push_back(t);
            return;
        }
        const std::int64_t ne0 = shape[0];
        // Folds the higher dimensions into rows: a shape of {64, 128, 4} has 32768 values, hence
        // 512 rows of 64. The empty case has returned above, so ne0 is not zero here.
        const std::int64_t ne1 = ggml_nelements(t) / ne0;
        if (type == GGML_TYPE_F32) {
            std::memcpy(t->data, values.data(), values.size() * sizeof(float));
        } else if (type == GGML_TYPE_F16) {
            ggml_fp32_to_fp16_row(values.data(), static_cast<ggml_fp16_t*>(t->data),
                                  static_cast<std::int64_t>(values.size()));
        } else if (type == GGML_TYPE_Q8_0) {
            // Converts from value 0 on, ne1 rows of ne0 values; the null is the importance matrix,
            // which this type does not need.
            ggml_quantize_chunk(type, values.data(), t->data, 0, ne1, ne0, nullptr);
        } else if (const ggml_from_float_t convert = ggml_get_type_traits(type)->from_float_ref) {
            ggml_quantize_init(type);  // the tables of the types that have them
            // One call may take the whole tensor as a single long row, since its real rows are
            // whole blocks.
            convert(values.data(), t->data, ggml_nelements(t));
        } else {
            // The tensor then has the right type, shape and size in the file, but nothing of the
            // values passed in.
            std::memset(t->data, 0, ggml_nbytes(t));  // ggml has no conversion into this type
        }
        gguf_add_tensor(gguf_, t);
        tensors_.push_back(t);
    }

    // Every tensor added, in order.
    const std::vector<ggml_tensor*>& tensors() const { return tensors_; }

private:
    // Borrowed; the caller frees it.
    gguf_context* gguf_;
    std::unique_ptr<ggml_context, GgmlFree> ctx_;
    // Point into ctx_, so they are valid only as long as the writer. write_split hands them out to
    // its files in this order.
    std::vector<ggml_tensor*> tensors_;
    std::map<std::string, ggml_type> types_;
};

// ggml's writer pads the data section and every tensor to 32 bytes whatever
// general.alignment says. A smaller alignment is laid out here: a filler key
// ends the header one byte past a multiple of 32, and the padding after it is
// cut to what the alignment asks, so that the data starts `alignment` bytes
// past that multiple. Tensor sizes that are multiples of 32 keep their
// offsets under either padding.
void write_small_alignment(gguf_context* gguf, std::uint32_t alignment, const std::filesystem::path& path) {
    // A power of two shares no bit with the number below it: 8 & 7 is 0, while 12 & 11 is 8 and is
    // refused. From 32 on this layout has nothing to cut.
    if (alignment == 0 || alignment >= 32 || (alignment & (alignment - 1)) != 0) {
        throw std::runtime_error("the tiny writer lays out alignments 1, 2, 4, 8 and 16");
    }
    for (std::int64_t i = 0; i < gguf_get_n_tensors(gguf); ++i) {
        if (gguf_get_tensor_size(gguf, i) % 32 != 0) {
            throw std::runtime_error(std::string("tensor ") + gguf_get_tensor_name(gguf, i) +
                                     " is not a multiple of 32 bytes");
        }
    }
    // Set before the header is measured, because the key itself takes up room in it.
    gguf_set_val_u32(gguf, "general.alignment", alignment);
    // The padded header grows when the filler takes it past a multiple of 32:
    // with one character less it ends on that multiple.
    std::size_t aligned_end = 0;
    // Each character adds one byte, and the measured size is rounded up to 32. If the header
    // really ends at 160 it measures 160, and one character more gives 161, measured as 192:
    // aligned_end is then 160. The longer filler is the one left in place, so the header written
    // next ends at 161. 33 lengths cover every remainder of 32.
    for (std::size_t fill = 0; fill <= 32 && aligned_end == 0; ++fill) {
        gguf_set_val_str(gguf, "tiny.filler", std::string(fill, 'f').c_str());
        const std::size_t before = gguf_get_meta_size(gguf);
        gguf_set_val_str(gguf, "tiny.filler", std::string(fill + 1, 'f').c_str());
        if (gguf_get_meta_size(gguf) > before) aligned_end = before;
    }
    if (aligned_end == 0) throw std::runtime_error("no filler ends the header on a multiple of 32");
    // ggml writes its own layout to a file beside the target first; that file is read back whole,
    // removed, and written again without the surplus padding.
    const std::filesystem::path raw = path.string() + ".raw";
    if (!gguf_write_to_file(gguf, raw.c_str(), false)) throw std::runtime_error("cannot write " + raw.string());
    std::vector<char> bytes;
    {
        std::ifstream in(raw, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::filesystem::remove(raw);
    const auto data = static_cast<std::ptrdiff_t>(aligned_end);
    // With aligned_end 160 and an alignment of 8, the header ends at 161 and the data stood at
    // 192. Removing bytes 168 to 191, which are padding only, moves the data to 168, the next
    // multiple of 8.
    bytes.erase(bytes.begin() + data + alignment, bytes.begin() + data + 32);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

// Writes one file of a model: at a small alignment when one is asked for.
void write_gguf_file(gguf_context* gguf, std::optional<std::uint32_t> alignment, const std::filesystem::path& path) {
    if (alignment) {
        write_small_alignment(gguf, *alignment, path);
    } else if (!gguf_write_to_file(gguf, path.c_str(), false)) {
        throw std::runtime_error("cannot write " + path.string());
    }
}

// The model in llama.cpp's split layout, as gguf-split writes it: the whole
// metadata in the first file, the split keys in every file.
void write_split(gguf_context* whole, const std::vector<ggml_tensor*>& tensors, const TinyModelSpec& spec,
                 const std::filesystem::path& first) {
    const std::uint32_t count = spec.shards;
    // split.no and split.count are 16-bit. The second test leaves each file after the first at
    // least one block, and for a split into two or more it also means that n_layer is not zero in
    // the division below. A count of 0 wraps round and is refused too.
    if (count > 0xFFFF || count - 1 > spec.n_layer) {
        throw std::runtime_error("the tiny writer splits a model into at most one file per block, plus one");
    }
    std::vector<std::unique_ptr<gguf_context, GgufFree>> files;
    for (std::uint32_t i = 0; i < count; ++i) {
        files.emplace_back(gguf_init_empty());
        // Copied before the split keys are set, so that those are added to the model's own keys.
        if (i == 0) gguf_set_kv(files[0].get(), whole);
        gguf_set_val_u16(files[i].get(), "split.no", static_cast<std::uint16_t>(i));
        gguf_set_val_u16(files[i].get(), "split.count", static_cast<std::uint16_t>(count));
        // The number of tensors in the whole model, not in this file.
        gguf_set_val_i32(files[i].get(), "split.tensors.count", static_cast<std::int32_t>(tensors.size()));
    }
    constexpr std::string_view kBlock = "blk.";
    for (ggml_tensor* t : tensors) {
        const std::string_view name = ggml_get_name(t);
        // Tensors outside the blocks, such as the embeddings and the output, stay in the first
        // file beside the metadata.
        std::size_t file = 0;
        if (name.starts_with(kBlock)) {
            // stoull stops at the first character that is no digit, so "10.attn_q.weight" gives
            // 10.
            const std::uint64_t block = std::stoull(std::string(name.substr(kBlock.size())));
            // Spreads the blocks evenly and in order over the files after the first. With 3 files
            // and 4 blocks, blocks 0 and 1 give 1 + 0 and go to file 1, blocks 2 and 3 give 1 + 1
            // and go to file 2.
            file = 1 + static_cast<std::size_t>(block * (count - 1) / spec.n_layer);
        }
        // Only the description is added to the file's context; the data stays with the
        // TensorWriter of the caller.
        gguf_add_tensor(files[file].get(), t);
    }
    for (std::uint32_t i = 0; i < count; ++i) {
        // The first file and the others take their alignment from separate settings, so a split
        // model can mix the two.
        write_gguf_file(files[i].get(), i == 0 ? spec.alignment : spec.shard_alignment,
                        tiny_shard_path(first, i, count));
    }
}

}  // namespace

std::filesystem::path tiny_shard_path(const std::filesystem::path& first, std::uint32_t index,
                                      std::uint32_t count) {
    // Indexes count from 0 and names from 1: index 0 of 3 gives "-00001-of-00003.gguf".
    const auto suffix = [count](std::uint32_t i) {
        char text[40];
        std::snprintf(text, sizeof text, "-%05u-of-%05u.gguf", i + 1, count);
        return std::string(text);
    };
    const std::string name = first.filename().string();
    const std::string first_suffix = suffix(0);
    // The name has to end in the suffix of the first file for this very count, with something
    // before it to serve as the common stem.
    if (!name.ends_with(first_suffix) || name.size() == first_suffix.size()) {
        throw std::runtime_error(name + " is not the first of " + std::to_string(count) + " split files");
    }
    // For "m-00001-of-00003.gguf" and index 2 the stem "m" gives "m-00003-of-00003.gguf" in the
    // same folder.
    return first.parent_path() / (name.substr(0, name.size() - first_suffix.size()) + suffix(index));
}

std::filesystem::path llama_vocab_dir() { return VELKOR_LLAMA_VOCAB_DIR; }

// Puts each message between <|im_start|> with its role and <|im_end|>, then opens the assistant's
// turn. The doubled backslash leaves \n for the template engine to read. A prompt with the
// assistant's turn opened ends in a newline, and that last token is what a scripted model answers
// to.
const std::string kTinyChatMl =
    "{% for message in messages %}{{'<|im_start|>' + message['role'] + '\\n' + message['content'] + "
    "'<|im_end|>' + '\\n'}}{% endfor %}{% if add_generation_prompt %}{{ '<|im_start|>assistant\\n' }}{% endif %}";

void set_rope_dimension_count(TinyModelSpec& spec, std::optional<std::uint32_t> count) {
    const std::string key = spec.architecture + ".rope.dimension_count";
    if (count) {
        spec.extra_u32.emplace_back(key, *count);
    } else {
        spec.removed_keys.push_back(key);
    }
}

TinyModelSpec tiny_hello_model() {
    TinyModelSpec spec;
    spec.n_layer = 1;
    spec.chat_template = kTinyChatMl;
    // The last token of the prompt, if it is the trigger, leads to "Hello", then to ",", then to "
    // world", and after that to <|im_end|>, which is the end-of-sequence token.
    spec.script = {"Hello", ",", " world"};
    return spec;
}

// Writes a vocabulary in the SentencePiece style and no tensors: four tokens first, then one for
// each byte, 260 together, with byte b at id 4 + b. It spells bytes as "<0x0A>", the form
// write_tiny_gguf looks for when it takes bytes out of a copied vocabulary.
void write_byte_vocabulary(const std::filesystem::path& path) {
    constexpr int kTypeUnknown = 2, kTypeByte = 6;
    std::unique_ptr<gguf_context, GgufFree> gguf(gguf_init_empty());
    std::vector<std::string> tokens = {"<unk>", "<s>", "</s>", "\u2581"};
    std::vector<std::int32_t> types = {kTypeUnknown, kTypeControl, kTypeControl, kTypeNormal};
    for (unsigned b = 0; b < 256; ++b) {
        char name[8];
        std::snprintf(name, sizeof name, "<0x%02X>", b);
        tokens.emplace_back(name);
        types.push_back(kTypeByte);
    }
    std::vector<const char*> texts;
    // The pointers refer to the strings in tokens, which must not be changed until the array has
    // been set.
    for (const auto& t : tokens) texts.push_back(t.c_str());
    // Equal scores prefer no token over another; the array has to be as long as tokens.
    const std::vector<float> scores(tokens.size(), 0.0F);
    gguf_set_val_str(gguf.get(), "tokenizer.ggml.model", "llama");
    gguf_set_arr_str(gguf.get(), "tokenizer.ggml.tokens", texts.data(), texts.size());
    gguf_set_arr_data(gguf.get(), "tokenizer.ggml.scores", GGUF_TYPE_FLOAT32, scores.data(), scores.size());
    gguf_set_arr_data(gguf.get(), "tokenizer.ggml.token_type", GGUF_TYPE_INT32, types.data(), types.size());
    // These ids are the positions in the list above: <unk> is 0, <s> is 1 and </s> is 2.
    gguf_set_val_u32(gguf.get(), "tokenizer.ggml.unknown_token_id", 0);
    gguf_set_val_u32(gguf.get(), "tokenizer.ggml.bos_token_id", 1);
    gguf_set_val_u32(gguf.get(), "tokenizer.ggml.eos_token_id", 2);
    if (!gguf_write_to_file(gguf.get(), path.c_str(), false)) throw std::runtime_error("cannot write " + path.string());
}

// A scripted model is a lookup table in the form of a transformer. The embedding marks the current
// token with a single 1, the zero blocks add nothing to it, and the output matrix turns that mark
// into a high score for the successor. The next token thus depends on the last one alone. Other
// models get small random weights. The spec is copied because a scripted model changes its width
// and heads.
void write_tiny_gguf(const std::filesystem::path& path, const TinyModelSpec& in) {
    TinyModelSpec spec = in;
    const bool scripted = !spec.script.empty();
    std::unique_ptr<gguf_context, GgufFree> gguf(gguf_init_empty());

    std::int64_t n_vocab = 0;
    std::vector<std::int32_t> successor;  // scripted: next token of each token (-1: none)
    if (spec.vocab_from) {
        if (scripted) throw std::runtime_error("a scripted model uses the built-in vocabulary");
        if (spec.random_tokens > 0) throw std::runtime_error("random tokens go into the built-in vocabulary");
        // no_alloc with no context to fill: the keys are read, the tensor data is not.
        gguf_init_params p{true, nullptr};
        std::unique_ptr<gguf_context, GgufFree> src(gguf_init_from_file(spec.vocab_from->c_str(), p));
        if (!src) throw std::runtime_error("cannot read vocabulary " + spec.vocab_from->string());
        gguf_set_kv(gguf.get(), src.get());
        // Keep only the tokenizer: drop every other key of the source.
        for (std::int64_t i = gguf_get_n_kv(gguf.get()) - 1; i >= 0; --i) {
            // The loop runs from the last key to the first, because removing one shifts the
            // indexes of those after it.
            const std::string key = gguf_get_key(gguf.get(), i);
            if (key.rfind("tokenizer.", 0) != 0) gguf_remove_key(gguf.get(), key.c_str());
        }
        // Looked up only now, since the removals above change the indexes of the keys.
        const std::int64_t id = gguf_find_key(gguf.get(), "tokenizer.ggml.tokens");
        if (id < 0) throw std::runtime_error("vocabulary without tokens");
        n_vocab = static_cast<std::int64_t>(gguf_get_arr_n(gguf.get(), id));
        if (!spec.missing_bytes.empty() || !spec.extra_control_tokens.empty()) {
            // The texts belong to the gguf context, so they are copied out before the key that
            // holds them is removed.
            std::vector<std::string> tokens;
            for (std::int64_t i = 0; i < n_vocab; ++i) tokens.emplace_back(gguf_get_arr_str(gguf.get(), id, i));
            // A copied vocabulary spells its byte tokens "<0x0A>".
            for (const std::uint8_t b : spec.missing_bytes) {
                char name[8];
                std::snprintf(name, sizeof name, "<0x%02X>", b);
                const auto it = std::find(tokens.begin(), tokens.end(), name);
                // The token's text is replaced and not erased, so that the other tokens keep their
                // ids and the types and scores still line up.
                if (it == tokens.end()) throw std::runtime_error(std::string("the vocabulary has no token ") + name);
                *it = "<no byte " + std::to_string(b) + ">";
            }
            tokens.insert(tokens.end(), spec.extra_control_tokens.begin(), spec.extra_control_tokens.end());
            std::vector<const char*> texts;
            for (const auto& t : tokens) texts.push_back(t.c_str());
            gguf_remove_key(gguf.get(), "tokenizer.ggml.tokens");
            gguf_set_arr_str(gguf.get(), "tokenizer.ggml.tokens", texts.data(), texts.size());
            // The control tokens' types and scores after the copied ones.
            const std::size_t extra = spec.extra_control_tokens.size();
            // Lengthens an array that runs parallel to the tokens: 260 types and two more control
            // tokens give 262, the last two being 3. The key is found by name each time because
            // removals move the indexes, and the values are copied before their key goes. A
            // vocabulary without that array stays without it.
            const auto extend = [&]<class T>(const char* key, gguf_type type, T value) {
                const std::int64_t key_id = gguf_find_key(gguf.get(), key);
                if (extra == 0 || key_id < 0) return;
                const auto* data = static_cast<const T*>(gguf_get_arr_data(gguf.get(), key_id));
                std::vector<T> values(data, data + n_vocab);
                values.insert(values.end(), extra, value);
                gguf_remove_key(gguf.get(), key);
                gguf_set_arr_data(gguf.get(), key, type, values.data(), values.size());
            };
            extend("tokenizer.ggml.token_type", GGUF_TYPE_INT32, std::int32_t{kTypeControl});
            extend("tokenizer.ggml.scores", GGUF_TYPE_FLOAT32, 0.0F);
            // Set only after both calls above, which still need the old count to know how many
            // values to copy.
            n_vocab = static_cast<std::int64_t>(tokens.size());
        }
    } else {
        Vocab v = builtin_vocab();
        std::vector<std::int32_t> script_ids;
        // Each script entry becomes exactly one token: a special one by its text, else one already
        // present, else a new one at the end. For "Hello", "," and " world" the ids are 261, 49 (5
        // plus byte 44) and 262.
        for (const auto& text : spec.script) {
            const auto special = v.specials.find(text);
            if (special != v.specials.end()) {
                script_ids.push_back(special->second);
                continue;
            }
            // Byte-level BPE stores a word as its bytes' characters.
            std::string encoded;
            for (const char c : text) encoded += byte_token(static_cast<unsigned char>(c));
            const auto known = std::find(v.tokens.begin(), v.tokens.end(), encoded);
            if (known != v.tokens.end()) {
                script_ids.push_back(static_cast<std::int32_t>(known - v.tokens.begin()));
            } else {
                script_ids.push_back(static_cast<std::int32_t>(v.tokens.size()));
                v.tokens.push_back(encoded);
                v.types.push_back(kTypeNormal);
            }
        }
        for (const std::uint8_t b : spec.missing_bytes) {
            // Only the text changes, so the ids stay as they are and no token spells this byte any
            // more.
            v.tokens[static_cast<std::size_t>(v.byte0 + b)] = "<no byte " + std::to_string(b) + ">";
        }
        // Stored as given, without byte_token. Unlike a script entry, a text with a space or a
        // line break must already be in the encoded form.
        for (const auto& text : spec.extra_tokens) {
            v.tokens.push_back(text);
            v.types.push_back(kTypeNormal);
        }
        if (spec.random_tokens > 0) {
            static constexpr char kSymbols[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
            // A generator apart from the one for the weights: the same seed gives the same texts,
            // and drawing them does not advance the weights' sequence.
            std::mt19937_64 text_rng(spec.seed ^ 0x7E57'0C4B'5EEDULL);
            // Both bounds are included. The array has 62 symbols and a closing zero, so sizeof is
            // 63 and the last index is 61.
            std::uniform_int_distribution<std::size_t> symbol(0, sizeof kSymbols - 2);
            for (std::uint32_t i = 0; i < spec.random_tokens; ++i) {
                std::string text(spec.random_token_bytes, '\0');
                for (char& c : text) c = kSymbols[symbol(text_rng)];
                v.tokens.push_back(std::move(text));
                v.types.push_back(kTypeNormal);
            }
        }
        for (const auto& text : spec.extra_control_tokens) {
            v.tokens.push_back(text);
            v.types.push_back(kTypeControl);
        }
        n_vocab = static_cast<std::int64_t>(v.tokens.size());
        if (scripted) {
            if (spec.trigger.size() != 1) throw std::runtime_error("the trigger is one byte");
            // Sized after the last token was added, so that any id can be an index.
            successor.assign(static_cast<std::size_t>(n_vocab), -1);
            // The chain starts at the trigger's byte token; a newline, for one, is 5 + 10 = 15.
            std::int32_t prev = v.byte0 + static_cast<unsigned char>(spec.trigger[0]);
            for (const std::int32_t id : script_ids) {
                // There is one successor for each token, whatever came before it. A script of a,
                // b, a, c would need a to lead both to b and to c, and throws at c.
                if (successor[static_cast<std::size_t>(prev)] != -1) {
                    throw std::runtime_error("scripted token used twice: " + v.tokens[static_cast<std::size_t>(prev)]);
                }
                successor[static_cast<std::size_t>(prev)] = id;
                prev = id;
            }
            // The last token closes the chain: back to the first script token for endless output,
            // or to <|im_end|> to stop.
            successor[static_cast<std::size_t>(prev)] = spec.script_loops ? script_ids.front() : kTinyImEnd;
        }
        std::vector<const char*> texts;
        for (const auto& t : v.tokens) texts.push_back(t.c_str());
        gguf_set_val_str(gguf.get(), "tokenizer.ggml.model", "gpt2");
        gguf_set_val_str(gguf.get(), "tokenizer.ggml.pre", "default");
        gguf_set_arr_str(gguf.get(), "tokenizer.ggml.tokens", texts.data(), texts.size());
        gguf_set_arr_data(gguf.get(), "tokenizer.ggml.token_type", GGUF_TYPE_INT32, v.types.data(), v.types.size());
        // The array is written with no entries; the one null pointer is there because C++ has no
        // arrays of length zero. Without merges, plain text stays split into its byte tokens.
        const char* no_merges[] = {nullptr};
        gguf_set_arr_str(gguf.get(), "tokenizer.ggml.merges", no_merges, 0);
        gguf_set_val_u32(gguf.get(), "tokenizer.ggml.bos_token_id", kTinyEndOfText);
        gguf_set_val_u32(gguf.get(), "tokenizer.ggml.eos_token_id", kTinyImEnd);
        gguf_set_val_u32(gguf.get(), "tokenizer.ggml.padding_token_id", kTinyEndOfText);
        gguf_set_val_bool(gguf.get(), "tokenizer.ggml.add_bos_token", false);
    }
    // Comes after both branches, so a given template replaces one copied along with a vocabulary.
    if (spec.chat_template) gguf_set_val_str(gguf.get(), "tokenizer.chat_template", spec.chat_template->c_str());

    if (scripted) {
        // One-hot embeddings need a width of at least the vocabulary; a wider
        // model (for benchmarks) keeps its width. The zero matrices may be
        // stored in any type; embeddings and output stay F32.
        const auto wanted = std::max<std::int64_t>(n_vocab, spec.n_embd);
        // Rounds up to a multiple of 64: 263 tokens and a smaller n_embd give (263 + 63) / 64 = 5,
        // hence 320. That also leaves whole heads of 64.
        spec.n_embd = static_cast<std::uint32_t>((wanted + 63) / 64 * 64);
        // Heads of 64, unless the caller gave a head size of its own (the
        // attention adds nothing either way).
        if (!spec.head_dim) {
            spec.n_head = spec.n_embd / 64;
            spec.n_head_kv = spec.n_head;
        }
    }
    const std::int64_t E = spec.n_embd, F = spec.n_ff;
    // Query, key and value widths follow from the head size. With E 64, 4 heads, 2 key heads and a
    // head_dim of 32, E_q is 128 and E_kv is 64; without head_dim the heads share E, 16 each, so
    // E_q is 64 and E_kv 32.
    const std::int64_t head_dim = spec.head_dim ? *spec.head_dim : E / spec.n_head;
    const std::int64_t E_q = spec.head_dim ? head_dim * spec.n_head : E;
    const std::int64_t E_kv = head_dim * spec.n_head_kv;

    const std::string& arch = spec.architecture;
    const bool mamba = arch == "mamba";
    // phi2 runs attention and feed-forward side by side on one norm: it
    // has no feed-forward norm nor gate, and a bias beside every matrix but
    // the query's, key's and value's.
    const bool phi2 = arch == "phi2";
    // These flags decide three things below that must agree: the keys, the room reserved for
    // tensors, and the tensors themselves. A new architecture has to be considered in each.
    const bool layer_norms = arch == "stablelm" || phi2;
    // gemma3 norms the query and key heads as qwen3 does, and the outputs of
    // attention and feed-forward once more before they join the residual.
    const bool gemma3 = arch == "gemma3";
    const bool head_norms = arch == "qwen3" || gemma3;
    if (arch != "llama" && arch != "qwen3" && arch != "qwen2vl" && !layer_norms && !mamba && !gemma3) {
        throw std::runtime_error("the tiny writer has no " + arch);
    }
    const auto key = [&](const char* name) { return arch + "." + name; };
    const auto set_u32 = [&](const char* name, std::uint32_t value) {
        gguf_set_val_u32(gguf.get(), key(name).c_str(), value);
    };
    // The state-space blocks: a convolution of 4, a state of 16 and a time
    // step rank of E / 16, at least 1, unless the model spec sets its own.
    const std::int64_t D_inner = 2 * E, D_state = 16;
    const std::int64_t D_conv = spec.ssm_conv_kernel.value_or(4);
    // An E of 320 gives a rank of 20; below 32 the division gives 1 or 0, and the maximum keeps it
    // at 1.
    const std::int64_t Dt_rank = spec.ssm_time_step_rank ? std::int64_t{*spec.ssm_time_step_rank}
                                                         : std::max<std::int64_t>(1, E / 16);
    gguf_set_val_str(gguf.get(), "general.architecture", arch.c_str());
    gguf_set_val_str(gguf.get(), "general.name", "velkor tiny test model");
    set_u32("context_length", spec.n_ctx_train);
    set_u32("embedding_length", spec.n_embd);
    set_u32("block_count", spec.n_layer);
    if (mamba) {
        // These blocks have no attention and no feed-forward part, so those keys say 0 and the
        // state-space keys give the shapes.
        set_u32("feed_forward_length", 0);
        set_u32("attention.head_count", 0);
        set_u32("attention.head_count_kv", 0);
        set_u32("ssm.conv_kernel", static_cast<std::uint32_t>(D_conv));
        set_u32("ssm.inner_size", static_cast<std::uint32_t>(D_inner));
        set_u32("ssm.state_size", static_cast<std::uint32_t>(D_state));
        set_u32("ssm.time_step_rank", static_cast<std::uint32_t>(Dt_rank));
    } else {
        set_u32("feed_forward_length", spec.n_ff);
        set_u32("attention.head_count", spec.n_head);
        set_u32("attention.head_count_kv", spec.n_head_kv);
        // The full width of a head is rotated. set_rope_dimension_count can replace or drop this
        // key later.
        set_u32("rope.dimension_count", static_cast<std::uint32_t>(head_dim));
        // Written only when the head size is the caller's own; otherwise it follows from the width
        // and the number of heads.
        if (spec.head_dim) {
            set_u32("attention.key_length", *spec.head_dim);
            set_u32("attention.value_length", *spec.head_dim);
        }
    }
    if (spec.n_expert > 0) {
        set_u32("expert_count", spec.n_expert);
        set_u32("expert_used_count", spec.n_expert_used);
    }
    // The two families of norms read their epsilon from different keys.
    const char* epsilon = layer_norms ? "attention.layer_norm_epsilon" : "attention.layer_norm_rms_epsilon";
    gguf_set_val_f32(gguf.get(), key(epsilon).c_str(), 1e-5F);
    // Its layers attend over a sliding window, five of every six.
    if (gemma3) set_u32("attention.sliding_window", 512);
    if (!spec.rope_sections.empty()) {
        gguf_set_arr_data(gguf.get(), key("rope.dimension_sections").c_str(), GGUF_TYPE_INT32,
                          spec.rope_sections.data(), spec.rope_sections.size());
    }
    set_u32("vocab_size", static_cast<std::uint32_t>(n_vocab));
    // llama.cpp's numbers of the file types (LLAMA_FTYPE_MOSTLY_*).
    const auto file_type = [](TinyWeightType t) -> std::uint32_t {
        switch (t) {
            case TinyWeightType::F16: return 1;
            case TinyWeightType::Q8_0: return 7;
            case TinyWeightType::IQ1_S: return 24;
            case TinyWeightType::F32: break;
        }
        return 0;
    };
    gguf_set_val_u32(gguf.get(), "general.file_type", file_type(spec.weight_type));

    // The caller's keys come after the writer's own, so they win, and the old entry goes first, so
    // a key may also change its type. They touch the metadata only: the tensors below keep the
    // shapes from the spec, and a file can thus claim a shape it does not have.
    for (const auto& [key, value] : spec.extra_u32) {
        gguf_remove_key(gguf.get(), key.c_str());
        gguf_set_val_u32(gguf.get(), key.c_str(), value);
    }
    for (const auto& [key, value] : spec.extra_f32) {
        gguf_remove_key(gguf.get(), key.c_str());
        gguf_set_val_f32(gguf.get(), key.c_str(), value);
    }
    for (const auto& [key, value] : spec.extra_str) {
        gguf_remove_key(gguf.get(), key.c_str());
        gguf_set_val_str(gguf.get(), key.c_str(), value.c_str());
    }
    for (const auto& [key, value] : spec.extra_bool) {
        gguf_remove_key(gguf.get(), key.c_str());
        gguf_set_val_bool(gguf.get(), key.c_str(), value);
    }
    // Last of the key changes, so a key both added and removed ends up missing.
    for (const auto& key : spec.removed_keys) gguf_remove_key(gguf.get(), key.c_str());

    const ggml_type wt = to_ggml(spec.weight_type);
    // An upper estimate of the writer's buffer, added up before any tensor exists. Each tensor
    // written below needs its share here: a new one left out would eat into the slack and could
    // run out of room on larger models.
    std::size_t bytes = 64 * ggml_tensor_overhead();
    // The size of b rows of a values in the weight type, plus room for alignment. Matrices kept in
    // F32 are counted at 4 bytes a value instead.
    const auto mat = [&](std::int64_t a, std::int64_t b) { return ggml_row_size(wt, a) * static_cast<std::size_t>(b) + 256; };
    // Embedding and output have the same shape, hence the factor 2; a scripted model stores both
    // in F32. The last term is the output norm.
    bytes += 2 * (scripted ? static_cast<std::size_t>(E * n_vocab) * 4 + 256 : mat(E, n_vocab)) + (E + 64) * 4;
    // A model without experts has one plain feed-forward part, which counts as a single expert.
    const std::size_t experts = std::max<std::size_t>(spec.n_expert, 1);
    // For each block: query and output, key and value, three feed-forward matrices for each
    // expert, the expert gate, then norms and biases in F32.
    bytes += spec.n_layer * (2 * mat(E, E_q) + 2 * mat(E, E_kv) + 3 * experts * mat(E, F) + mat(E, spec.n_expert) +
                             (2 * E + E_q + 2 * E_kv + 5 * 64) * 4 + 10 * ggml_tensor_overhead());
    bytes += (head_dim + 64) * 4 + ggml_tensor_overhead();
    if (mamba) {
        bytes += spec.n_layer * (mat(E, 2 * D_inner) + mat(D_inner, Dt_rank + 2 * D_state) + mat(Dt_rank, D_inner) +
                                 mat(D_inner, E) + (D_inner * (D_conv + D_state + 4) + 64 * 6) * 8 +
                                 10 * ggml_tensor_overhead());
    }
    // The query and key norms of each block.
    if (head_norms) bytes += spec.n_layer * 2 * ((head_dim + 64) * 4 + ggml_tensor_overhead());
    // The two extra norms of each block, after attention and after feed-forward.
    if (gemma3) bytes += spec.n_layer * 2 * ((E + 64) * 4 + ggml_tensor_overhead());
    // A bias beside each norm: at most two in a block and one at the output.
    if (layer_norms) bytes += (2 * spec.n_layer + 1) * ((E + 64) * 4 + ggml_tensor_overhead());
    // The output bias, as long as the vocabulary, and three more biases in each block.
    if (phi2) bytes += (n_vocab + 64) * 4 + spec.n_layer * 3 * ((std::max(E, F) + 64) * 4 + ggml_tensor_overhead());
    // Room for tensors of a type of their own, at up to 8 bytes a value.
    bytes += spec.tensor_types.size() *
             (8 * static_cast<std::size_t>(std::max({E * n_vocab, E_q * E, E * F * static_cast<std::int64_t>(experts)})) +
              ggml_tensor_overhead());
    // One more MiB covers rounding and small tensors not counted one by one.
    TensorWriter writer(gguf.get(), bytes + (1 << 20));
    // Has to come before the first add(), which is where the types are looked up.
    writer.set_types(spec.tensor_types);

    // One generator feeds the weights in the order of the add() calls. A random tensor put in
    // between changes the values of those after it, even for the same seed.
    std::mt19937_64 rng(spec.seed);
    std::normal_distribution<float> normal(0.0F, 1.0F);
    const auto random = [&](std::int64_t n, float scale) {
        std::vector<float> v(static_cast<std::size_t>(n));
        // A scripted model's blocks are zero, so the residual path carries the embedding through
        // them unchanged.
        for (auto& x : v) x = scripted ? 0.0F : normal(rng) * scale;
        return v;
    };
    const std::vector<float> ones(static_cast<std::size_t>(E), 1.0F);

    std::vector<float> embd = random(E * n_vocab, 1.0F);
    std::vector<float> out = random(E * n_vocab, 0.1F);
    if (scripted) {
        // Rows of E values lie one after another, so t * E + t is column t in the row of token t.
        // The width was raised to at least n_vocab above, so that each token has a column of its
        // own.
        for (std::int64_t t = 0; t < n_vocab; ++t) embd[static_cast<std::size_t>(t * E + t)] = 1.0F;
        for (std::int64_t t = 0; t < n_vocab; ++t) {
            const std::int32_t next = successor[static_cast<std::size_t>(t)];
            // The row is the next token and the column the current one. For token 15 followed by
            // 261 at a width of 320 this is value 261 * 320 + 15 = 83535. An RMS norm scales the
            // single 1 to about 18, so the successor scores about 180 and the others 0.
            if (next >= 0) out[static_cast<std::size_t>(next * E + t)] = 10.0F;
        }
    }
    // A scripted model's embedding and output stay exact in F32, since the lookup depends on them;
    // otherwise they take the weight type.
    writer.add("token_embd.weight", scripted ? GGML_TYPE_F32 : wt, E, n_vocab, embd);
    writer.add("output_norm.weight", GGML_TYPE_F32, E, 1, ones);
    if (layer_norms) writer.add("output_norm.bias", GGML_TYPE_F32, E, 1, std::vector<float>(ones.size(), 0.0F));
    writer.add("output.weight", scripted ? GGML_TYPE_F32 : wt, E, n_vocab, out);
    if (phi2) writer.add("output.bias", GGML_TYPE_F32, n_vocab, 1, std::vector<float>(static_cast<std::size_t>(n_vocab), 0.0F));
    // One factor for each pair of a head's values.
    if (spec.rope_freqs) writer.add("rope_freqs.weight", GGML_TYPE_F32, head_dim / 2, 1, std::vector<float>(head_dim / 2, 1.0F));
    // Dividing by the root of the number of inputs keeps a layer's output about as large as its
    // input: 64 inputs give 0.125.
    const float s_in = 1.0F / std::sqrt(static_cast<float>(E));
    const float s_ff = 1.0F / std::sqrt(static_cast<float>(F));
    const float s_out = 1.0F / std::sqrt(static_cast<float>(E_q));
    const auto filled = [](std::int64_t n, float value) { return std::vector<float>(static_cast<std::size_t>(n), value); };
    // The architecture test sits in the loop condition, so of this loop and the next only one
    // runs.
    for (std::uint32_t l = 0; mamba && l < spec.n_layer; ++l) {
        const std::string p = "blk." + std::to_string(l) + ".";
        const float s_inner = 1.0F / std::sqrt(static_cast<float>(D_inner));
        writer.add(p + "attn_norm.weight", GGML_TYPE_F32, E, 1, ones);
        // Twice the inner width: one half passes through the convolution and the state space, the
        // other gates the result.
        writer.add(p + "ssm_in.weight", wt, E, 2 * D_inner, random(E * 2 * D_inner, s_in));
        writer.add(p + "ssm_conv1d.weight", GGML_TYPE_F32, D_conv, D_inner, random(D_conv * D_inner, 0.5F));
        writer.add(p + "ssm_conv1d.bias", GGML_TYPE_F32, D_inner, 1, filled(D_inner, 0.0F));
        // One projection yields the time step's Dt_rank values and two sets of D_state values; a
        // rank of 20 and a state of 16 make 52 outputs.
        writer.add(p + "ssm_x.weight", wt, D_inner, Dt_rank + 2 * D_state,
                   random(D_inner * (Dt_rank + 2 * D_state), s_inner));
        writer.add(p + "ssm_dt.weight", wt, Dt_rank, D_inner, random(Dt_rank * D_inner, s_inner));
        writer.add(p + "ssm_dt.bias", GGML_TYPE_F32, D_inner, 1, filled(D_inner, 0.0F));
        // A negative decay of every state, as trained models have.
        writer.add(p + "ssm_a", GGML_TYPE_F32, D_state, D_inner, filled(D_state * D_inner, -1.0F));
        writer.add(p + "ssm_d", GGML_TYPE_F32, D_inner, 1, filled(D_inner, 1.0F));
        writer.add(p + "ssm_out.weight", wt, D_inner, E, random(D_inner * E, s_inner));
    }
    for (std::uint32_t l = 0; !mamba && l < spec.n_layer; ++l) {
        const std::string p = "blk." + std::to_string(l) + ".";
        writer.add(p + "attn_norm.weight", GGML_TYPE_F32, E, 1, ones);
        if (layer_norms) writer.add(p + "attn_norm.bias", GGML_TYPE_F32, E, 1, filled(E, 0.0F));
        if (head_norms) {
            writer.add(p + "attn_q_norm.weight", GGML_TYPE_F32, head_dim, 1, filled(head_dim, 1.0F));
            writer.add(p + "attn_k_norm.weight", GGML_TYPE_F32, head_dim, 1, filled(head_dim, 1.0F));
        }
        // Matrices are given as inputs, then outputs. Query, key and value lead from the model's
        // width to that of the heads, and attn_output leads back, so its first dimension is E_q.
        writer.add(p + "attn_q.weight", wt, E, E_q, random(E * E_q, s_in));
        writer.add(p + "attn_k.weight", wt, E, E_kv, random(E * E_kv, s_in));
        writer.add(p + "attn_v.weight", wt, E, E_kv, random(E * E_kv, s_in));
        writer.add(p + "attn_output.weight", wt, E_q, E, random(E_q * E, s_out));
        if (gemma3) writer.add(p + "post_attention_norm.weight", GGML_TYPE_F32, E, 1, ones);
        if (phi2) writer.add(p + "attn_output.bias", GGML_TYPE_F32, E, 1, filled(E, 0.0F));
        if (spec.attention_biases) {
            // Biases of zero change no result; they only make the file carry these tensors.
            const auto zeros = [](std::int64_t n) { return std::vector<float>(static_cast<std::size_t>(n), 0.0F); };
            writer.add(p + "attn_q.bias", GGML_TYPE_F32, E_q, 1, zeros(E_q));
            writer.add(p + "attn_k.bias", GGML_TYPE_F32, E_kv, 1, zeros(E_kv));
            writer.add(p + "attn_v.bias", GGML_TYPE_F32, E_kv, 1, zeros(E_kv));
            writer.add(p + "attn_output.bias", GGML_TYPE_F32, E, 1, zeros(E));
        }
        if (phi2) {
            writer.add(p + "ffn_up.weight", wt, E, F, random(E * F, s_in));
            writer.add(p + "ffn_up.bias", GGML_TYPE_F32, F, 1, filled(F, 0.0F));
            writer.add(p + "ffn_down.weight", wt, F, E, random(F * E, s_ff));
            writer.add(p + "ffn_down.bias", GGML_TYPE_F32, E, 1, filled(E, 0.0F));
            continue;
        }
        writer.add(p + "ffn_norm.weight", GGML_TYPE_F32, E, 1, ones);
        if (layer_norms) writer.add(p + "ffn_norm.bias", GGML_TYPE_F32, E, 1, filled(E, 0.0F));
        if (spec.n_expert > 0) {
            const std::int64_t X = spec.n_expert;
            // Scores the X experts for each position; the matrices below hold one slice for each
            // expert in their last dimension, with the same row layout as the plain ones.
            writer.add(p + "ffn_gate_inp.weight", wt, E, X, random(E * X, s_in));
            writer.add(p + "ffn_gate_exps.weight", wt, {E, F, X}, random(E * F * X, s_in));
            writer.add(p + "ffn_up_exps.weight", wt, {E, F, X}, random(E * F * X, s_in));
            writer.add(p + "ffn_down_exps.weight", wt, {F, E, X}, random(F * E * X, s_ff));
        } else {
            writer.add(p + "ffn_gate.weight", wt, E, F, random(E * F, s_in));
            writer.add(p + "ffn_up.weight", wt, E, F, random(E * F, s_in));
            writer.add(p + "ffn_down.weight", wt, F, E, random(F * E, s_ff));
        }
        if (gemma3) writer.add(p + "post_ffw_norm.weight", GGML_TYPE_F32, E, 1, ones);
    }
    // Counts of 0 and 1 both mean a single file. The writer is still alive at this point, as its
    // data is read only now.
    if (spec.shards > 1) {
        write_split(gguf.get(), writer.tensors(), spec, path);
    } else {
        write_gguf_file(gguf.get(), spec.alignment, path);
    }
}

// Builds a small vision encoder followed by a two-layer projector, in F32 throughout. The text
// model is opened only for its embedding width, because the projector's last layer must put out
// vectors of exactly that size.
void write_tiny_mmproj(const std::filesystem::path& path, const std::filesystem::path& text_model,
                       const TinyProjectorSpec& spec) {
    std::uint32_t n_embd_text = 0;
    {
        gguf_init_params p{true, nullptr};
        std::unique_ptr<gguf_context, GgufFree> text(gguf_init_from_file(text_model.c_str(), p));
        if (!text) throw std::runtime_error("cannot read " + text_model.string());
        const std::int64_t arch_id = gguf_find_key(text.get(), "general.architecture");
        if (arch_id < 0) throw std::runtime_error("text model without an architecture");
        // The key starts with the model's own architecture, as in "llama.embedding_length".
        const std::string key = std::string(gguf_get_val_str(text.get(), arch_id)) + ".embedding_length";
        const std::int64_t id = gguf_find_key(text.get(), key.c_str());
        if (id < 0) throw std::runtime_error("text model without " + key);
        n_embd_text = gguf_get_val_u32(text.get(), id);
    }
    // The zero tests stand before the remainders that would divide by those values. An n_ff equal
    // to n_embd is refused as well: the two feed-forward matrices would then have the same shape,
    // and nothing in it would tell them apart.
    if (spec.patch_size == 0 || spec.image_size % spec.patch_size != 0 || spec.n_head == 0 ||
        spec.n_embd % spec.n_head != 0 || spec.n_ff == spec.n_embd) {
        throw std::runtime_error("inconsistent projector shape");
    }

    std::unique_ptr<gguf_context, GgufFree> gguf(gguf_init_empty());
    gguf_set_val_str(gguf.get(), "general.architecture", "clip");
    gguf_set_val_str(gguf.get(), "general.name", "velkor tiny test projector");
    gguf_set_val_u32(gguf.get(), "general.file_type", 0);
    gguf_set_val_bool(gguf.get(), "clip.has_vision_encoder", true);
    gguf_set_val_str(gguf.get(), "clip.projector_type", "mlp");
    gguf_set_val_bool(gguf.get(), "clip.use_gelu", true);
    gguf_set_val_u32(gguf.get(), "clip.vision.image_size", spec.image_size);
    gguf_set_val_u32(gguf.get(), "clip.vision.patch_size", spec.patch_size);
    gguf_set_val_u32(gguf.get(), "clip.vision.embedding_length", spec.n_embd);
    gguf_set_val_u32(gguf.get(), "clip.vision.feed_forward_length", spec.n_ff);
    gguf_set_val_u32(gguf.get(), "clip.vision.block_count", spec.n_layer);
    gguf_set_val_u32(gguf.get(), "clip.vision.projection_dim", n_embd_text);
    gguf_set_val_u32(gguf.get(), "clip.vision.attention.head_count", spec.n_head);
    gguf_set_val_f32(gguf.get(), "clip.vision.attention.layer_norm_epsilon", 1e-5F);
    // Maps pixel values from 0..1 to -1..1: (0 - 0.5) / 0.5 is -1 and (1 - 0.5) / 0.5 is 1.
    const float mean[] = {0.5F, 0.5F, 0.5F};
    const float stdev[] = {0.5F, 0.5F, 0.5F};
    gguf_set_arr_data(gguf.get(), "clip.vision.image_mean", GGUF_TYPE_FLOAT32, mean, 3);
    gguf_set_arr_data(gguf.get(), "clip.vision.image_std", GGUF_TYPE_FLOAT32, stdev, 3);

    const std::int64_t D = spec.n_embd, F = spec.n_ff, P = spec.patch_size, E = n_embd_text;
    // Patches along one edge: an image of 32 with patches of 8 has 4, so 16 patches and as many
    // positions.
    const std::int64_t side = spec.image_size / spec.patch_size;
    const std::int64_t H = 2 * D;  // the projector's hidden width
    // An upper count of the values in the tensors below, to be kept in step with them. Each takes
    // 4 bytes; the overhead of 256 tensors and one MiB of slack are added for the writer, where a
    // block needs 16 tensors.
    const std::size_t floats =
        static_cast<std::size_t>(P * P * 3 * D + side * side * D + 8 * D +
                                 spec.n_layer * (4 * D * D + 2 * D * F + 10 * D + F) + D * H + H + H * E + E);
    TensorWriter writer(gguf.get(), floats * 4 + 256 * ggml_tensor_overhead() + (1 << 20));

    std::mt19937_64 rng(spec.seed);
    std::normal_distribution<float> normal(0.0F, 1.0F);
    const auto random = [&](std::int64_t n, float scale) {
        std::vector<float> v(static_cast<std::size_t>(n));
        for (auto& x : v) x = normal(rng) * scale;
        return v;
    };
    const auto filled = [](std::int64_t n, float value) { return std::vector<float>(static_cast<std::size_t>(n), value); };
    const auto scale = [](std::int64_t fan_in) { return 1.0F / std::sqrt(static_cast<float>(fan_in)); };

    // A convolution kernel: P by P pixels in 3 colours make one patch, and D of them give its
    // embedding. The scale counts the P * P * 3 inputs of each.
    writer.add("v.patch_embd.weight", GGML_TYPE_F32, {P, P, 3, D}, random(P * P * 3 * D, scale(P * P * 3)));
    writer.add("v.patch_embd.bias", GGML_TYPE_F32, D, 1, filled(D, 0.0F));
    // One row for each patch and none for a class token.
    writer.add("v.position_embd.weight", GGML_TYPE_F32, D, side * side, random(D * side * side, 0.1F));
    writer.add("v.pre_ln.weight", GGML_TYPE_F32, D, 1, filled(D, 1.0F));
    writer.add("v.pre_ln.bias", GGML_TYPE_F32, D, 1, filled(D, 0.0F));
    for (std::uint32_t l = 0; l < spec.n_layer; ++l) {
        const std::string p = "v.blk." + std::to_string(l) + ".";
        for (const char* m : {"attn_q", "attn_k", "attn_v", "attn_out"}) {
            writer.add(p + m + ".weight", GGML_TYPE_F32, D, D, random(D * D, scale(D)));
            writer.add(p + m + ".bias", GGML_TYPE_F32, D, 1, filled(D, 0.0F));
        }
        for (const char* n : {"ln1", "ln2"}) {
            // Weights of 1 and biases of 0 leave a plain normalisation.
            writer.add(p + n + ".weight", GGML_TYPE_F32, D, 1, filled(D, 1.0F));
            writer.add(p + n + ".bias", GGML_TYPE_F32, D, 1, filled(D, 0.0F));
        }
        writer.add(p + "ffn_up.weight", GGML_TYPE_F32, D, F, random(D * F, scale(D)));
        writer.add(p + "ffn_up.bias", GGML_TYPE_F32, F, 1, filled(F, 0.0F));
        writer.add(p + "ffn_down.weight", GGML_TYPE_F32, F, D, random(F * D, scale(F)));
        writer.add(p + "ffn_down.bias", GGML_TYPE_F32, D, 1, filled(D, 0.0F));
    }
    // Widens D to H, then narrows to the text model's E. The activation between the two has no
    // weights, which is why the numbers go from 0 to 2.
    writer.add("mm.0.weight", GGML_TYPE_F32, D, H, random(D * H, scale(D)));
    writer.add("mm.0.bias", GGML_TYPE_F32, H, 1, filled(H, 0.0F));
    writer.add("mm.2.weight", GGML_TYPE_F32, H, E, random(H * E, scale(H)));
    writer.add("mm.2.bias", GGML_TYPE_F32, E, 1, filled(E, 0.0F));
    if (!gguf_write_to_file(gguf.get(), path.c_str(), false)) {
        throw std::runtime_error("cannot write " + path.string());
    }
}

}  // namespace velkor::test
