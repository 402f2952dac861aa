// Tokenizing in pieces gives the tokens of one call, on the vocabularies of
// each tokenizer type the tests can make (byte-level BPE, sentencepiece, and
// llama.cpp's own real vocabularies), and stops between pieces once told to.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <llama.h>

#include "sorvane/llama_util.hpp"
#include "sorvane/pieced_tokenize.hpp"
#include "support/temp_dir.hpp"
#include "support/tiny_gguf.hpp"

namespace velkor::sorvane {
namespace {

namespace fs = std::filesystem;

struct VocabFree {
    void operator()(llama_model* m) const noexcept { llama_model_free(m); }
};
using VocabModel = std::unique_ptr<llama_model, VocabFree>;

VocabModel load_vocab(const fs::path& path) {
    static const bool ready = [] {
        run_llama_constructors();
        llama_log_set([](ggml_log_level, const char*, void*) {}, nullptr);
        llama_backend_init();
        return true;
    }();
    (void)ready;
    llama_model_params params = llama_model_default_params();
    params.vocab_only = true;
    return VocabModel(llama_model_load_from_file(path.c_str(), params));
}

std::vector<llama_token> whole(const llama_vocab* vocab, const std::string& text, bool add_special,
                               bool parse_special) {
    std::string error;
    auto tokens = tokenize(vocab, text, add_special, parse_special, error);
    EXPECT_TRUE(tokens) << error;
    return tokens.value_or(std::vector<llama_token>{});
}

// The tokens of `text` cut where exact_cuts says, each piece tokenized apart,
// with BOS and EOS added as one call adds them.
std::vector<llama_token> pieced(const llama_vocab* vocab, const std::string& text, bool add_special,
                                bool parse_special, std::size_t min_piece, std::size_t& n_cuts) {
    const std::vector<std::size_t> cuts = exact_cuts(vocab, text, parse_special, min_piece);
    n_cuts += cuts.size();
    std::vector<llama_token> out;
    if (add_special && llama_vocab_get_add_bos(vocab)) out.push_back(llama_vocab_bos(vocab));
    std::size_t at = 0;
    for (std::size_t i = 0; i <= cuts.size(); ++i) {
        const std::size_t end = i < cuts.size() ? cuts[i] : text.size();
        EXPECT_LT(at, end);
        const auto piece = whole(vocab, text.substr(at, end - at), false, parse_special);
        out.insert(out.end(), piece.begin(), piece.end());
        at = end;
    }
    if (add_special && llama_vocab_get_add_eos(vocab)) out.push_back(llama_vocab_eos(vocab));
    return out;
}

// The texts of the vocabulary's special tokens, as it holds them.
std::vector<std::string> special_texts(const llama_vocab* vocab) {
    std::vector<std::string> out;
    for (llama_token id = 0; id < llama_vocab_n_tokens(vocab); ++id) {
        const auto attr = llama_vocab_get_attr(vocab, id);
        if ((attr & (LLAMA_TOKEN_ATTR_CONTROL | LLAMA_TOKEN_ATTR_USER_DEFINED | LLAMA_TOKEN_ATTR_UNKNOWN)) == 0) continue;
        std::string error;
        if (const auto piece = token_piece(vocab, id, error)) out.push_back(*piece);
    }
    return out;
}

bool strips(const llama_vocab* vocab) {
    for (llama_token id = 0; id < llama_vocab_n_tokens(vocab); ++id) {
        if ((llama_vocab_get_attr(vocab, id) & (LLAMA_TOKEN_ATTR_LSTRIP | LLAMA_TOKEN_ATTR_RSTRIP)) != 0) return true;
    }
    return false;
}

// Texts dense in special tokens, halves of them, white space around them,
// leading spaces and bytes of unfinished UTF-8 characters.
std::vector<std::string> tricky_texts(const llama_vocab* vocab, std::uint32_t seed) {
    const std::vector<std::string> specials = special_texts(vocab);
    std::vector<std::string> parts = {" ", "  ", "\n", "\t", " \n ", "a", "hello", " world", "\xC3\xA9", "\xE2\x96\x81",
                                      "\xE2\x96", "\x81", "\xF0\x9F", "\x98\x80", "<", ">", "|", "<|", "|>", "\xE4\xB8\xAD",
                                      "y", "z", "x"};
    for (const std::string& s : specials) {
        parts.push_back(s);
        parts.push_back(s);
        parts.push_back(s.substr(0, s.size() / 2));
        parts.push_back(s.substr(s.size() / 2));
        parts.push_back(" " + s + " ");
    }
    std::mt19937 random(seed);
    std::vector<std::string> texts;
    for (int t = 0; t < 150; ++t) {
        std::string text;
        const int n = 1 + static_cast<int>(random() % 60);
        for (int i = 0; i < n; ++i) text += parts[random() % parts.size()];
        texts.push_back(text);
    }
    // A rendered conversation, and one whose messages end in half a character.
    std::string chat, broken;
    for (int i = 0; i < 40; ++i) {
        chat += "<|im_start|>user\n message " + std::to_string(i) + " \xC3\xA9t\xC3\xA9<|im_end|>\n";
        broken += "<s> [INST] line \xE2\x96</s><|im_end|>\xC3<|im_start|> <think> x</think>";
    }
    texts.push_back(chat);
    texts.push_back(broken);
    return texts;
}

struct Vocabulary {
    std::string name;
    fs::path path;
    enum llama_vocab_type type;
    bool strips = false;  // has tokens that strip white space around them
};

TEST(PiecedTokenize, PiecesGiveTheTokensOfOneCall) {
    const test::TempDir dir;
    // Special tokens whose texts overlap one another's ("yy<x" and "x>zz"
    // hold part of "<x>"), begin with white space (" ab") or have the white
    // space before them stripped ("<mask>" for this tokenizer family).
    const std::vector<std::string> overlapping = {"<x>", "yy<x", "x>zz", " ab", "<mask>"};
    test::TinyModelSpec bpe = test::tiny_hello_model();
    test::write_tiny_gguf(dir / "bpe.gguf", bpe);
    bpe.extra_control_tokens = overlapping;
    bpe.extra_str = {{"tokenizer.ggml.pre", "jina-v2-de"}};
    test::write_tiny_gguf(dir / "bpe-overlapping.gguf", bpe);
    test::write_byte_vocabulary(dir / "bytes-vocab.gguf");
    test::TinyModelSpec bytes;
    bytes.n_layer = 1;
    bytes.vocab_from = dir / "bytes-vocab.gguf";
    test::write_tiny_gguf(dir / "bytes.gguf", bytes);
    bytes.extra_control_tokens = overlapping;
    test::write_tiny_gguf(dir / "bytes-overlapping.gguf", bytes);
    // llama.cpp strips the white space after Phi-3's special tokens.
    test::TinyModelSpec phi;
    phi.n_layer = 1;
    phi.vocab_from = test::llama_vocab_dir() / "ggml-vocab-phi-3.gguf";
    phi.extra_str = {{"general.name", "phi3"}};
    phi.extra_control_tokens = overlapping;
    test::write_tiny_gguf(dir / "phi3.gguf", phi);
    const Vocabulary vocabularies[] = {
        {"built-in byte-level BPE", dir / "bpe.gguf", LLAMA_VOCAB_TYPE_BPE},
        {"byte-level BPE, overlapping specials", dir / "bpe-overlapping.gguf", LLAMA_VOCAB_TYPE_BPE, true},
        {"sentencepiece spelled in bytes", dir / "bytes.gguf", LLAMA_VOCAB_TYPE_SPM},
        {"sentencepiece spelled in bytes, overlapping specials", dir / "bytes-overlapping.gguf",
         LLAMA_VOCAB_TYPE_SPM},
        {"llama sentencepiece", test::llama_vocab_dir() / "ggml-vocab-llama-spm.gguf", LLAMA_VOCAB_TYPE_SPM},
        {"phi-3 sentencepiece, stripping", dir / "phi3.gguf", LLAMA_VOCAB_TYPE_SPM, true},
        {"qwen2 BPE", test::llama_vocab_dir() / "ggml-vocab-qwen2.gguf", LLAMA_VOCAB_TYPE_BPE},
    };
    for (const Vocabulary& v : vocabularies) {
        SCOPED_TRACE(v.name);
        const VocabModel model = load_vocab(v.path);
        ASSERT_TRUE(model);
        const llama_vocab* vocab = llama_model_get_vocab(model.get());
        ASSERT_EQ(llama_vocab_type(vocab), v.type);
        EXPECT_EQ(strips(vocab), v.strips);
        std::size_t n_cuts = 0;
        for (const std::string& text : tricky_texts(vocab, 7)) {
            SCOPED_TRACE(testing::PrintToString(text));
            for (const bool add_special : {true, false}) {
                for (const bool parse_special : {true, false}) {
                    ASSERT_EQ(pieced(vocab, text, add_special, parse_special, 1, n_cuts),
                              whole(vocab, text, add_special, parse_special));
                }
            }
        }
        // Cuts were made: the texts are not all tokenized whole.
        EXPECT_GT(n_cuts, 1000U);
    }
}

// A long conversation is tokenized in pieces as it is whole; a raised flag
// stops it before any piece.
TEST(PiecedTokenize, ALongPromptIsCutAndStops) {
    const test::TempDir dir;
    test::write_tiny_gguf(dir / "bpe.gguf", test::tiny_hello_model());
    const VocabModel model = load_vocab(dir / "bpe.gguf");
    ASSERT_TRUE(model);
    const llama_vocab* vocab = llama_model_get_vocab(model.get());
    std::string prompt;
    for (int i = 0; i < 2000; ++i) {
        prompt += "<|im_start|>" + std::string(i % 2 == 0 ? "user" : "assistant") + "\n" + std::string(200, 'w') +
                  " \xC3\xA9<|im_end|>\n";
    }
    EXPECT_GT(exact_cuts(vocab, prompt, true, 32 * 1024).size(), 10U);
    struct Row {
        bool raised;
    };
    for (const Row row : {Row{false}, Row{true}}) {
        SCOPED_TRACE(row.raised ? "raised" : "not raised");
        auto stop = std::make_shared<std::atomic<bool>>(row.raised);
        std::string error;
        bool stopped = false;
        const auto tokens = tokenize_until_stopped(vocab, prompt, true, true, error, stop, stopped);
        EXPECT_EQ(stopped, row.raised);
        if (row.raised) {
            EXPECT_FALSE(tokens);
        } else {
            ASSERT_TRUE(tokens) << error;
            EXPECT_EQ(*tokens, whole(vocab, prompt, true, true));
        }
    }
}

}  // namespace
}  // namespace velkor::sorvane
