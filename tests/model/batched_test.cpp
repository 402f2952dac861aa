// The batched generation call: a model loaded without a launcher of its own
// is served by the continuous-batching engine, and chat turns reach it with
// the default stops while the caller's parameters stay as they were.
#include <gtest/gtest.h>

#include "model/batched.hpp"
#include "model/error.hpp"
#include "model/runtime.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "support/tiny_gguf.hpp"

namespace velkor::model {
namespace {

TEST(Batched, EngineServedModelAnswersChatTurns) {
    test::ScopedEnv no_gpu_layers{"VELKOR_GPU_LAYERS", "0"};
    // Admission against this machine's memory is not what this test is about.
    test::ScopedEnv no_admission{"VELKOR_SKIP_MODEL_ADMISSION", "1"};
    test::TempDir dir;
    test::TinyModelSpec spec;
    spec.script = {"Hello", ",", " world"};
    test::write_tiny_gguf(dir / "hello.gguf", spec);
    ModelRuntime rt;
    rt.load_model("hello-batched", dir / "hello.gguf", 2048);
    const auto loaded = rt.loaded_model("hello-batched");
    ASSERT_TRUE(loaded);
    const auto* served = std::get_if<std::shared_ptr<ServingEngine>>(&*loaded);
    ASSERT_NE(served, nullptr);

    GenerationParams params;
    params.temperature = 0.0;
    params.max_tokens = 20;
    const GenerationParams before = params;
    auto stream = sorvane::make_stream_channel(2);
    std::string streamed;
    std::jthread reader([&, rx = std::move(stream.receiver)]() mutable {
        while (auto chunk = rx.recv()) streamed += *chunk;
    });
    // No chat template: ChatML, whose line feed starts the script.
    const EngineReply reply = generate_batched(**served, std::vector<ChatMessage>{{"user", "hi", {}, {}, {}}},
                                               params, std::move(stream.sender));
    reader.join();
    EXPECT_EQ(reply.content, "Hello, world");
    EXPECT_EQ(streamed, "Hello, world");
    EXPECT_EQ(reply.completion_tokens, 3U);  // the end-of-turn token ends it
    EXPECT_EQ(reply.prompt_tokens, 21U);
    EXPECT_EQ(reply.finish_reason, FinishReason::EndOfGeneration);
    EXPECT_EQ(params, before);

    // The engine's refusals keep their kind: a prompt the window cannot take
    // is an inference failure that carries both sizes.
    GenerationParams huge = params;
    try {
        generate_batched(**served, PromptInput{std::string(3000, 'x')}, huge);
        FAIL() << "answered";
    } catch (const ModelError& e) {
        EXPECT_EQ(e.kind(), ModelError::Kind::Inference);
        EXPECT_EQ(e.message(), "Inference error: prompt of 3000 tokens exceeds context window 2048");
        EXPECT_TRUE(e.is_context_overflow());
        EXPECT_EQ(e.first_number(), 3000U);
        EXPECT_EQ(e.second_number(), 2048U);
    }
}

}  // namespace
}  // namespace velkor::model
