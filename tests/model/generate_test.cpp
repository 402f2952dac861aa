// Single-stream generation on tiny generated models, through the real
// llama.cpp path: greedy determinism, stops, reasoning, cancellation, top
// logits, prompt chunking and the speculation rules.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "model/chat_template.hpp"
#include "model/error.hpp"
#include "model/generate.hpp"
#include "support/tiny_gguf.hpp"

namespace velkor::model {
namespace {

using test::TinyModelSpec;

ModelBundle load_bundle(const std::filesystem::path& path, std::uint32_t n_ctx = 4096) {
    ModelBundle b;
    b.backend = llama_backend();
    llama_model_params mp = llama_model_default_params();
    mp.n_gpu_layers = 0;
    b.model.reset(llama_model_load_from_file(path.c_str(), mp));
    if (!b.model) throw std::runtime_error("load failed");
    b.n_ctx = n_ctx;
    return b;
}

GenerationParams greedy(std::uint32_t max_tokens) {
    GenerationParams p;
    p.temperature = 0.0;
    p.max_tokens = max_tokens;
    p.repeat_penalty = 1.0F;
    return p;
}

class Scripted : public ::testing::Test {
protected:
    ModelBundle scripted(std::vector<std::string> script, bool loops = false) {
        TinyModelSpec spec;
        spec.script = std::move(script);
        spec.script_loops = loops;
        const auto path = dir_ / ("m" + std::to_string(counter_++) + ".gguf");
        test::write_tiny_gguf(path, spec);
        return load_bundle(path);
    }
    test::TempDir dir_;
    int counter_ = 0;
};

TEST_F(Scripted, AnswersWithTheScriptAndEndsAtEndOfTurn) {
    const auto b = scripted({"Hello", ",", " world"});
    const auto reply = generate_single_stream(b, nullptr, "hi\n", greedy(50), std::nullopt, make_cancel_flag());
    EXPECT_EQ(reply.content, "Hello, world");
    EXPECT_EQ(reply.completion_tokens, 3U);
    EXPECT_EQ(reply.prompt_tokens, 3U);
    EXPECT_EQ(reply.finish_reason, FinishReason::EndOfGeneration);
    EXPECT_FALSE(reply.reasoning);
}

}  // namespace
}  // namespace velkor::model
