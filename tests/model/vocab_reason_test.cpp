// The reason the vocabulary trial gives for a vocabulary that lacks the
// tokens of bytes names the vocabulary's key and the byte, not the lookup
// that failed inside llama.cpp.
#include <gtest/gtest.h>

#include <gguf.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "model/llama_handles.hpp"
#include "model/vocab_trial.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "support/tiny_gguf.hpp"

namespace velkor::model {
namespace {

namespace fs = std::filesystem;

struct GgufFree {
    void operator()(gguf_context* c) const noexcept { gguf_free(c); }
};

// A sentencepiece vocabulary of its unknown, start and end tokens alone: no
// token for any byte, nor for any character.
void write_vocabulary(const fs::path& path) {
    std::unique_ptr<gguf_context, GgufFree> gguf(gguf_init_empty());
    const char* tokens[] = {"<unk>", "<s>", "</s>"};
    const std::int32_t types[] = {2, 3, 3};
    const float scores[] = {0.0F, 0.0F, 0.0F};
    gguf_set_val_str(gguf.get(), "tokenizer.ggml.model", "llama");
    gguf_set_arr_str(gguf.get(), "tokenizer.ggml.tokens", tokens, 3);
    gguf_set_arr_data(gguf.get(), "tokenizer.ggml.scores", GGUF_TYPE_FLOAT32, scores, 3);
    gguf_set_arr_data(gguf.get(), "tokenizer.ggml.token_type", GGUF_TYPE_INT32, types, 3);
    gguf_set_val_u32(gguf.get(), "tokenizer.ggml.unknown_token_id", 0);
    gguf_set_val_u32(gguf.get(), "tokenizer.ggml.bos_token_id", 1);
    gguf_set_val_u32(gguf.get(), "tokenizer.ggml.eos_token_id", 2);
    ASSERT_TRUE(gguf_write_to_file(gguf.get(), path.c_str(), false));
}

TEST(VocabTrialReason, AVocabularyWithoutByteTokensNamesItsKeyAndTheByte) {
    const auto backend = llama_backend();
    test::TempDir dir;
    const test::ScopedEnv fresh("VELKOR_HOME", (dir.path() / "home").string());
    const fs::path vocab = dir.path() / "three.gguf";
    write_vocabulary(vocab);
    test::TinyModelSpec spec;
    spec.n_layer = 1;
    spec.vocab_from = vocab;
    const fs::path model = dir.path() / "model.gguf";
    test::write_tiny_gguf(model, spec);
    const auto fault = vocabulary_fault(model);
    ASSERT_TRUE(fault.has_value());
    EXPECT_EQ(*fault, "tokenizing the probe text U+0000 failed: tokenizer.ggml.tokens, of 3 tokens, has no token for "
                      "its byte 0x00");
    EXPECT_EQ(fault->find("unordered_map"), std::string::npos) << *fault;
}

}  // namespace
}  // namespace velkor::model
