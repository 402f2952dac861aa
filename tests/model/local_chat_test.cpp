// The host's local chat operation: which route answers, the queue place it
// takes, the prefix it records, and what it hands back.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "catalog/catalog.hpp"
#include "log_capture.hpp"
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
        if (request.stream) request.stream(text);
        EngineReply r;
        r.content = text;
        r.prompt_tokens = 5;
        r.completion_tokens = 1;
        request.reply.send(std::move(r));
    }
    std::string id_ = "scripted";
    std::string text = "Hi";
    mutable std::vector<ChatMessage> turns;
    mutable std::vector<std::string> stops;
};

struct Host {
    explicit Host(const std::string& id = "scripted") {
        engine->id_ = id;
        test::write_tiny_gguf(dir / "m.gguf", {.n_layer = 1, .n_ff = 32});
        rt.set_engine_launcher([e = engine](const std::string&, ModelBundle, bool) { return e; });
        test::ScopedEnv skip("VELKOR_SKIP_MODEL_ADMISSION", "1");
        rt.load_model(id, dir / "m.gguf", 512);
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

// A reply that is re-read once it is whole streams none of its raw text: the
// reader is only asked whether it still waits.
TEST(LocalChat, AReplyThatIsReReadIsNotStreamed) {
    Host h("vurn-tambour-test");
    h.engine->text = "to=self<|message|>plan<|eom|>to=user<|message|>answer";
    std::vector<std::string> streamed;
    const EngineReply reply = local_chat(h.rt, "vurn-tambour-test", kTurns, GenerationParams{}, [&](std::string chunk) {
        streamed.push_back(std::move(chunk));
        return true;
    });
    EXPECT_EQ(reply.content, "answer");
    EXPECT_EQ(reply.reasoning, "plan");
    EXPECT_EQ(streamed, std::vector<std::string>{""});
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


// A catalog model whose catalog names a drafter, with a generated target and
// drafter pair in the models folder: a copy of the target as the drafter, so
// that every draft is right, or a drafter file llama.cpp cannot load. Served
// directly (an MTP-kind entry, speculation preferred) the drafter is loaded
// for single-stream speculation; served by the batch engine (qwen3-32b, whose
// entry pairs qwen3-0.6b) the engine drafts with it. A turn only fails where
// speculation is asked for with nothing to draft with.
TEST(LocalChat, TheCatalogDrafterServesBothRoads) {
    using testing::LogCapture;
    const catalog::CatalogEntry* direct_entry = nullptr;
    for (const auto& e : catalog::builtin_catalog()) {
        if (e.mtp_kind != catalog::SpeculativeKind::None && e.drafter_id && !e.mmproj) {
            direct_entry = &e;
            break;
        }
    }
    ASSERT_NE(direct_entry, nullptr);
    const auto engine_entry = catalog::find_catalog_entry("qwen3-32b");
    ASSERT_TRUE(engine_entry && engine_entry->drafter_id == "qwen3-0.6b" &&
                engine_entry->mtp_kind == catalog::SpeculativeKind::None);

    test::TempDir dir;
    test::TinyModelSpec spec;
    for (char c = 'a'; c <= 'z'; ++c) spec.script.emplace_back(1, c);
    test::write_tiny_gguf(dir / "target.gguf", spec);
    const std::string alphabet = "abcdefghijklmnopqrstuvwxyz";
    test::ScopedEnv skip("VELKOR_SKIP_MODEL_ADMISSION", "1");
    test::ScopedEnv prefer("VELKOR_PREFER_SPECULATION", "1");
    test::ScopedEnv no_mode("VELKOR_BATCH_SPECULATION", std::nullopt);
    test::ScopedEnv no_length("VELKOR_BATCH_DRAFT_N", std::nullopt);

    struct Case {
        const char* name;
        const catalog::CatalogEntry& entry;
        bool broken_drafter;
        bool direct;
    };
    for (const Case& c : {Case{"direct", *direct_entry, false, true}, Case{"engine", *engine_entry, false, false},
                          Case{"direct, broken drafter", *direct_entry, true, true},
                          Case{"engine, broken drafter", *engine_entry, true, false}}) {
        SCOPED_TRACE(c.name);
        const std::string& id = c.entry.id;
        const auto drafter_path = dir / (*c.entry.drafter_id + ".gguf");
        std::filesystem::remove(drafter_path);
        if (c.broken_drafter) {
            std::ofstream(drafter_path) << "GGUF but not really";
        } else {
            std::filesystem::copy_file(dir / "target.gguf", drafter_path);
        }
        LogCapture runtime_log("velkor_model::runtime");
        LogCapture engine_log("sorvane_runtime::batching");
        LogCapture speculative_log("sorvane_runtime::speculative");
        ModelRuntime rt;
        rt.load_model(id, dir / "target.gguf", 512);
        const auto loaded = rt.loaded_model(id);
        ASSERT_TRUE(loaded);
        ASSERT_EQ(std::holds_alternative<std::shared_ptr<DirectModel>>(*loaded), c.direct);
        EXPECT_EQ(rt.drafter(id) != nullptr, c.direct && !c.broken_drafter);
        if (c.broken_drafter) {
            EXPECT_TRUE(runtime_log.contains("warning " + id + ": drafter " + drafter_path.string() +
                                             " failed to load ("));
        } else if (c.direct) {
            EXPECT_TRUE(runtime_log.contains("info " + id + ": single-stream speculation with drafter " +
                                             drafter_path.string()));
        } else {
            EXPECT_TRUE(runtime_log.contains("info " + id + ": batched speculation with drafter " +
                                             drafter_path.string()));
        }

        // The catalog's draft length, then the request's own.
        for (const auto asked : {std::optional<std::uint8_t>(), std::optional<std::uint8_t>(3)}) {
            GenerationParams p;
            p.temperature = 0.0;
            p.repeat_penalty = 1.0F;
            p.max_tokens = 64;
            p.draft_n = asked;
            const std::vector<ChatMessage> turns = {{"user", "spell"}};
            if (c.direct && c.broken_drafter && asked) {
                try {
                    local_chat(rt, id, turns, p);
                    ADD_FAILURE() << "draft_n without a drafter must fail";
                } catch (const ModelError& e) {
                    EXPECT_EQ(e.kind(), ModelError::Kind::MtpUnavailable);
                    EXPECT_EQ(e.message().rfind("Multi-Token Prediction unavailable: draft_n=3 requested but this "
                                                "target has neither a loaded MTP drafter nor an inline MTP head.",
                                                0),
                              0U);
                }
                continue;
            }
            EXPECT_EQ(local_chat(rt, id, turns, p).content, alphabet);
        }
        // The engine has set its drafter up by the time it answers.
        EXPECT_EQ(engine_log.contains("info batch engine for " + id +
                                      ": speculative decoding on (MTP head, up to 4 drafted tokens per sequence)"),
                  !c.direct && !c.broken_drafter);
        // On the direct road every turn speculated with the drafter, and its
        // drafts were right.
        std::size_t speculated = 0;
        for (const auto& line : speculative_log.lines()) {
            unsigned tokens = 0, steps = 0, accepted = 0, drafted = 0;
            if (std::sscanf(line.c_str(), "debug speculative decoding: %u tokens in %u target steps, %u of %u drafts",
                            &tokens, &steps, &accepted, &drafted) != 4) {
                continue;
            }
            ++speculated;
            EXPECT_EQ(tokens, alphabet.size());
            EXPECT_GT(drafted, 0U);
            // The end of the turn, drafted too, ends its step uncounted.
            EXPECT_GE(accepted + 1, drafted);
        }
        EXPECT_EQ(speculated, c.direct && !c.broken_drafter ? 2U : 0U);
    }
}

}  // namespace
}  // namespace velkor::model
