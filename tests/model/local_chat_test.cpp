// The host's local chat operation: which route answers, the queue place it
// takes, the prefix it records, and what it hands back.
#include <gtest/gtest.h>

#include "model/error.hpp"
#include "model/local_chat.hpp"
#include "support/fake_node.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "support/tiny_gguf.hpp"

namespace velkor::model {
namespace {

// An engine that answers with a fixed reply, streams it, and keeps the turns.
class ScriptedEngine : public ServingEngine {
public:
    const std::string& model_id() const override { return id_; }
    void send(sorvane::EngineRequest request) const override {
        turns = std::get<std::vector<ChatMessage>>(request.input);
        stops = request.params.stop;
        if (request.stream) request.stream("Hi");
        EngineReply r;
        r.content = "Hi";
        r.prompt_tokens = 5;
        r.completion_tokens = 1;
        request.reply.send(std::move(r));
    }
    std::string id_ = "scripted";
    mutable std::vector<ChatMessage> turns;
    mutable std::vector<std::string> stops;
};

struct Host {
    Host() {
        test::write_tiny_gguf(dir / "m.gguf", {.n_layer = 1, .n_ff = 32});
        rt.set_engine_launcher([e = engine](const std::string&, ModelBundle, bool) { return e; });
        test::ScopedEnv skip("VELKOR_SKIP_MODEL_ADMISSION", "1");
        rt.load_model("scripted", dir / "m.gguf", 512);
    }
    test::TempDir dir;
    std::shared_ptr<ScriptedEngine> engine = std::make_shared<ScriptedEngine>();
    ModelRuntime rt;
};

const std::vector<ChatMessage> kTurns = {{"system", "S"}, {"user", "U"}};

TEST(LocalChat, TheBatchEngineAnswersAndStreams) {
    Host h;
    std::string streamed;
    const EngineReply reply = local_chat(h.rt, "scripted", kTurns, GenerationParams{}, [&](std::string chunk) {
        streamed += chunk;
        return true;
    });
    EXPECT_EQ(reply.content, "Hi");
    EXPECT_EQ(streamed, "Hi");
    EXPECT_EQ(h.engine->turns, kTurns);
    // The default end-of-turn markers go with the request.
    ASSERT_FALSE(h.engine->stops.empty());
    EXPECT_EQ(h.engine->stops.front(), "<|im_end|>");
    // The conversation's prefix is kept; the queue place is given back.
    EXPECT_TRUE(h.rt.prefix_blocks("scripted").has_value());
    EXPECT_EQ(h.rt.queue_count("scripted"), 0u);
}

TEST(LocalChat, RefusalsTakeNoQueuePlace) {
    Host h;
    try {
        local_chat(h.rt, "absent", kTurns, GenerationParams{});
        ADD_FAILURE() << "answered";
    } catch (const ModelError& e) {
        EXPECT_EQ(e.message(), "Model absent not loaded");
    }
    EXPECT_EQ(h.rt.queue_count("absent"), 0u);

    std::vector<QueueGuard> held;
    for (std::uint64_t i = 0; i < kMaxQueuedRequests; ++i) held.push_back(h.rt.enter_queue("scripted"));
    try {
        local_chat(h.rt, "scripted", kTurns, GenerationParams{});
        ADD_FAILURE() << "answered";
    } catch (const ModelError& e) {
        EXPECT_EQ(e.kind(), ModelError::Kind::QueueFull);
    }
    EXPECT_TRUE(h.engine->turns.empty());
}

TEST(LocalChat, AnExternalEngineAnswersEvenForALoadedModel) {
    test::FakeNode upstream;
    upstream.route("POST", "/v1/chat/completions")
        .raw(R"({"choices":[{"message":{"content":"from outside"}}],"usage":{"prompt_tokens":4,"completion_tokens":2}})");
    Host h;
    h.rt.register_external_engine("scripted", ExternalEngine{upstream.url(), "up", std::nullopt, nullptr});
    const EngineReply reply = local_chat(h.rt, "scripted", kTurns, GenerationParams{});
    EXPECT_EQ(reply.content, "from outside");
    EXPECT_TRUE(h.engine->turns.empty());
    EXPECT_FALSE(h.rt.prefix_blocks("scripted").has_value());
    EXPECT_EQ(h.rt.queue_count("scripted"), 0u);
    EXPECT_EQ(upstream.requests().size(), 1u);
}

}  // namespace
}  // namespace velkor::model
