// Chat completion: the routes, the shaping of replies, and the small pieces
// chat uses around it.
#include <gtest/gtest.h>

#include <fstream>

#include "catalog/catalog.hpp"
#include "model/chat_completion.hpp"
#include "model/error.hpp"
#include "model/tool_grammar.hpp"
#include "support/fake_node.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "support/tiny_gguf.hpp"

namespace velkor::model {
namespace {

using test::ScopedEnv;

// An engine that answers every request with a fixed reply and keeps what it was sent.
class ScriptedEngine : public ServingEngine {
public:
    ScriptedEngine(std::string id, EngineReply reply) : id_(std::move(id)), reply_(std::move(reply)) {}
    const std::string& model_id() const override { return id_; }
    EngineReply generate(ChatInput input, GenerationParams params, std::vector<MediaAttachment>) override {
        input_ = std::move(input);
        params_ = std::move(params);
        return reply_;
    }
    ChatInput input_;
    GenerationParams params_;

private:
    std::string id_;
    EngineReply reply_;
};

class NoGenerate : public ServingEngine {
public:
    const std::string& model_id() const override { return id_; }
    std::string id_ = "bare";
};

// A runtime whose engine-served loads get `engine`.
struct EngineRuntime {
    explicit EngineRuntime(std::shared_ptr<ServingEngine> engine) {
        test::write_tiny_gguf(dir / "m.gguf", {.n_layer = 1, .n_ff = 32});
        rt.set_engine_launcher([engine](const std::string&, ModelBundle, bool) { return engine; });
    }
    void load(const std::string& id) {
        ScopedEnv skip("VELKOR_SKIP_MODEL_ADMISSION", "1");
        rt.load_model(id, dir / "m.gguf", 512);
    }
    test::TempDir dir;
    ModelRuntime rt;
};

TEST(ChatCompletion, EngineRouteShapesTheReply) {
    EngineReply raw;
    raw.content = "<tool_call>{\"name\": \"f\", \"input\": {}}</tool_call>";
    raw.finish_reason = FinishReason::Length;
    raw.prompt_tokens = 9;
    raw.completion_tokens = 4;
    auto engine = std::make_shared<ScriptedEngine>("tiny", raw);
    EngineRuntime r(engine);
    r.load("tiny");
    const std::vector<ToolDefinition> tools = {{"f", std::nullopt, Json::object()}};
    const ChatReply reply = chat_completion(r.rt, "tiny", {{"user", "go"}}, {}, tools, GenerationParams{});
    EXPECT_EQ(reply.content, "");
    ASSERT_EQ(reply.tool_calls.size(), 1U);
    EXPECT_EQ(reply.tool_calls[0].name, "f");
    EXPECT_EQ(reply.stop_reason, "tool_use");
    EXPECT_EQ(reply.prompt_tokens, 9U);
    EXPECT_EQ(reply.completion_tokens, 4U);
    // The engine got the turns with the tool preamble in a new system turn.
    const auto& turns = std::get<std::vector<ChatMessage>>(engine->input_);
    ASSERT_EQ(turns.size(), 2U);
    EXPECT_EQ(turns[0].content, build_tool_preamble(tools));
    EXPECT_EQ(r.rt.queue_count("tiny"), 0U);

    // An engine without a generation entry fails cleanly.
    EngineRuntime bare(std::make_shared<NoGenerate>());
    bare.load("bare");
    try {
        chat_completion(bare.rt, "bare", {{"user", "go"}}, {}, {}, GenerationParams{});
        ADD_FAILURE();
    } catch (const ModelError& e) {
        EXPECT_EQ(std::string(e.what()), "batch engine for bare is not available in this build");
    }
    EXPECT_EQ(bare.rt.queue_count("bare"), 0U);
    try {
        chat_completion(bare.rt, "nowhere", {{"user", "go"}}, {}, {}, GenerationParams{});
        ADD_FAILURE();
    } catch (const ModelError& e) {
        EXPECT_EQ(std::string(e.what()), "Model nowhere not loaded");
    }
    // Media for an engine-served model without a projector.
    try {
        chat_completion(r.rt, "tiny", {{"user", "look"}}, {MediaAttachment{{1}}}, {}, GenerationParams{});
        ADD_FAILURE();
    } catch (const ModelError& e) {
        EXPECT_EQ(e.kind(), ModelError::Kind::Inference);
        EXPECT_NE(std::string(e.what()).find("model tiny is served text-only"), std::string::npos);
    }
}

TEST(ChatCompletion, LoadsAreAdmittedAgainstTheMemoryBudget) {
    // A (sparse) model file larger than any machine's budget is refused before loading.
    test::TempDir dir;
    const auto path = dir / "huge.gguf";
    std::ofstream(path) << "GGUF";
    std::filesystem::resize_file(path, 1ULL << 43);
    ScopedEnv admit("VELKOR_SKIP_MODEL_ADMISSION", std::nullopt);
    ModelRuntime rt;
    try {
        rt.load_model("huge", path, std::nullopt);
        ADD_FAILURE() << "an 8 TiB model must not be admitted";
    } catch (const ModelError& e) {
        EXPECT_EQ(e.kind(), ModelError::Kind::InsufficientMemory);
        EXPECT_EQ(std::string(e.what()).rfind("Insufficient memory to load 'huge': need ~11324620 MB, ", 0), 0U)
            << e.what();
    }
    EXPECT_FALSE(rt.is_loaded("huge"));
}

TEST(ChatCompletion, ExternalRouteKeepsStructuredCallsExceptForVurnTambour) {
    test::FakeNode node;
    node.route("POST", "/v1/chat/completions")
        .raw(R"({"choices":[{"message":{"content":"calling","tool_calls":[{"id":"c1","function":{"name":"f","arguments":"{\"a\":1}"}}]}}]})");
    ModelRuntime rt;
    rt.register_external_engine("ext", ExternalEngine{node.url(), "up", std::nullopt, nullptr});
    rt.register_external_engine("Org/Vurn-Tambour-7B", ExternalEngine{node.url(), "up", std::nullopt, nullptr});
    const ChatReply plain = chat_completion(rt, "ext", {{"user", "x"}}, {}, {}, GenerationParams{});
    EXPECT_EQ(plain.content, "calling");
    ASSERT_EQ(plain.tool_calls.size(), 1U);
    EXPECT_EQ(plain.tool_calls[0].id, "c1");
    EXPECT_EQ(plain.tool_calls[0].arguments, Json({{"a", 1}}));
    EXPECT_EQ(plain.stop_reason, "tool_use");
    const ChatReply family = chat_completion(rt, "Org/Vurn-Tambour-7B", {{"user", "x"}}, {}, {}, GenerationParams{});
    EXPECT_EQ(family.content, "calling");
    EXPECT_TRUE(family.tool_calls.empty());
    EXPECT_EQ(family.stop_reason, "end_turn");
}

TEST(ChatCompletion, ShapingOfParsedMessages) {
    struct Case {
        const char* name;
        RawReply::Route route;
        std::string content;
        std::optional<std::string> reasoning;
        std::optional<std::string> parsed;
        std::string want_content;
        std::optional<std::string> want_reasoning;
        std::vector<std::string> want_calls;
    };
    const std::vector<Case> cases = {
        {"parsed message with a call", RawReply::Route::SingleText, "raw", std::nullopt,
         R"({"content":"<think>r</think>shown","tool_calls":[{"function":{"name":"f","arguments":"not json"}}]})",
         "shown", "r", {"f"}},
        {"parsed without calls but a marker in the raw reply", RawReply::Route::SingleText,
         "<|python_tag|>{\"name\": \"g\", \"parameters\": {}}", std::nullopt, R"({"content":"ignored"})", "", std::nullopt,
         {"g"}},
        {"blank parsed reasoning falls back to the split", RawReply::Route::SingleText, "raw", std::nullopt,
         R"({"content":"<think>inner</think>out","reasoning_content":"  "})", "out", "inner", {}},
        {"media form keeps the parsed content whole", RawReply::Route::SingleMedia, "raw", std::nullopt,
         R"({"content":"<think>x</think> y","reasoning_content":"why"})", "<think>x</think> y", "why", {}},
        {"empty parsed message: general reading", RawReply::Route::SingleText, "plain <think>t</think>", std::nullopt,
         R"({"content":"  "})", "plain", "t", {}},
        {"parsed reply that is not an object: general reading", RawReply::Route::SingleText,
         "<tool_call>{\"name\": \"h\", \"input\": {}}</tool_call>", std::nullopt, "[1]", "", std::nullopt, {"h"}},
        {"engine reasoning wins", RawReply::Route::Engine, "<think>a</think>b", "engine's", std::nullopt, "b",
         "engine's", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RawReply raw;
        raw.route = c.route;
        raw.reply.content = c.content;
        raw.reply.reasoning = c.reasoning;
        raw.parsed = c.parsed;
        const ChatReply r = shape_reply("m", raw);
        EXPECT_EQ(r.content, c.want_content);
        EXPECT_EQ(r.reasoning_content, c.want_reasoning);
        std::vector<std::string> names;
        for (const auto& call : r.tool_calls) names.push_back(call.name);
        EXPECT_EQ(names, c.want_calls);
        if (!r.tool_calls.empty() && c.name == std::string("parsed message with a call")) {
            EXPECT_EQ(r.tool_calls[0].arguments, Json::object());
        }
    }
}

TEST(ChatCompletion, MediaMarkers) {
    const std::string m = media_marker();
    EXPECT_EQ(m, "<__media__>");
    std::vector<ChatMessage> turns = {{"user", "first"}, {"assistant", "ok"}, {"user", "second"}};
    place_media_markers(turns, 2);
    EXPECT_EQ(turns[0].content, "first");
    EXPECT_EQ(turns[2].content, m + "\n" + m + "\nsecond");
    place_media_markers(turns, 2);  // already placed
    try {
        std::vector<ChatMessage> two = {{"user", m + m}};
        place_media_markers(two, 1);
        ADD_FAILURE();
    } catch (const ModelError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Inference error: prompt carries 2 media marker(s) but 1 attachment(s) were supplied \xE2\x80\x94 place "
                  "one marker per attachment, or none at all to have them prepended to the last user turn");
    }
    std::vector<ChatMessage> none;
    try {
        place_media_markers(none, 1);
        ADD_FAILURE();
    } catch (const ModelError& e) {
        EXPECT_EQ(std::string(e.what()), "Inference error: multimodal request has no user turn to attach media to");
    }
}

TEST(ChatCompletion, SmallPieces) {
    const std::vector<ChatMessage> turns = {{"user", "a"}, {"assistant", ""}, {"user", "b"}};
    EXPECT_EQ(join_message_contents(turns, 3), "a\n\nb");
    EXPECT_EQ(join_message_contents(turns, 1), "a");
    EXPECT_EQ(join_message_contents(turns, 0), "");
    EXPECT_TRUE(is_vurn_tambour_model("acme/VURN_TAMBOUR-x"));
    EXPECT_FALSE(is_vurn_tambour_model("vurn tambour"));
    EXPECT_TRUE(has_tool_call_marker("x<|tool_call|>"));
    EXPECT_FALSE(has_tool_call_marker("<TOOL_CALL>"));

    test::TempDir dir;
    for (const char* name : {"s.json", ".json", "x.JSON", "notes.json.bak"}) std::ofstream(dir / name) << "{}";
    std::filesystem::directory_iterator it(dir.path());
    std::vector<std::string> found;
    while (auto e = next_json_file(it)) found.push_back(e->path().filename().string());
    EXPECT_EQ(found, std::vector<std::string>{"s.json"});

    EngineReply reply;
    reply.content = "to=self<|message|>plan<|end|>to=user<|message|>answer";
    vurn_tambour_reply("vurn-tambour-1", reply);
    EXPECT_EQ(reply.content, "answer");
    EXPECT_EQ(reply.reasoning, "plan");
    EngineReply other;
    other.content = "to=user<|message|>x";
    vurn_tambour_reply("llama", other);
    EXPECT_EQ(other.content, "to=user<|message|>x");
}

}  // namespace
}  // namespace velkor::model
