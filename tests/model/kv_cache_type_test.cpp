// The KV cache type of a loaded model: the setting's, or f16 where a quantised
// type's blocks do not divide the model's head size (llama.cpp refuses every
// such context), decided once at load for the engine road and the
// single-stream road alike.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <variant>

#include "catalog/catalog.hpp"
#include "log_capture.hpp"
#include "model/local_chat.hpp"
#include "model/runtime.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "support/tiny_gguf.hpp"

namespace velkor::model {
namespace {

using test::ScopedEnv;
using test::TinyModelSpec;
using testing::LogCapture;

// A catalog model with its own draft head and no drafter: served on a single
// stream when speculation is preferred.
std::string single_stream_id() {
    for (const auto& e : catalog::builtin_catalog()) {
        if (e.mtp_kind == catalog::SpeculativeKind::Mtp && !e.drafter_id && !e.mmproj) return e.id;
    }
    return {};
}

// The "Hello, world" model with heads of `head_dim`.
TinyModelSpec hello_with_heads(std::uint32_t head_dim) {
    TinyModelSpec spec = test::tiny_hello_model();
    spec.head_dim = head_dim;
    return spec;
}

// A random-weight chat model whose heads come from n_embd / n_head, or from
// the key and value lengths when `head_dim` is set.
TinyModelSpec random_heads(std::uint32_t n_embd, std::uint32_t n_head, std::optional<std::uint32_t> head_dim) {
    TinyModelSpec spec;
    spec.n_layer = 1;
    spec.n_embd = n_embd;
    spec.n_head = n_head;
    spec.n_head_kv = n_head;
    spec.head_dim = head_dim;
    spec.chat_template = test::kTinyChatMl;
    return spec;
}

const char* type_name(KvCacheType t) {
    switch (t) {
        case KvCacheType::F16: return "f16";
        case KvCacheType::BF16: return "bf16";
        case KvCacheType::Q8_0: return "q8_0";
        case KvCacheType::Q4_0: return "q4_0";
    }
    return "?";
}

TEST(KvCacheType, HeadsThatAQuantisedCacheCannotHoldGetF16OnBothRoads) {
    const std::string direct_id = single_stream_id();
    ASSERT_FALSE(direct_id.empty());
    const std::string engine_id = "qwen3-0.6b";
    const auto engine_entry = catalog::find_catalog_entry(engine_id);
    ASSERT_TRUE(engine_entry && engine_entry->mtp_kind == catalog::SpeculativeKind::None);

    struct Row {
        const char* name;
        TinyModelSpec model;
        std::optional<std::string> setting;  // VELKOR_KV_CACHE_TYPE
        KvCacheType want;
        std::string line;  // the info line after the model id; empty: none
        std::string reply;  // empty: any answer
    };
    const std::string q8_112 = ": KV cache in f16: q8_0 blocks of 32 do not divide the K head size 112";
    const Row rows[] = {
        {"key length 112, q8_0 by default", hello_with_heads(112), std::nullopt, KvCacheType::F16, q8_112,
         "Hello, world"},
        {"key length 64, q8_0 by default", hello_with_heads(64), std::nullopt, KvCacheType::Q8_0, "", "Hello, world"},
        {"key length 112, q4_0", hello_with_heads(112), "q4_0", KvCacheType::F16,
         ": KV cache in f16: q4_0 blocks of 32 do not divide the K head size 112", "Hello, world"},
        {"key length 112, bf16", hello_with_heads(112), "bf16", KvCacheType::BF16, "", "Hello, world"},
        {"n_embd 224 over 2 heads, q8_0", random_heads(224, 2, std::nullopt), "q8_0", KvCacheType::F16, q8_112, ""},
        // The key length wins over n_embd / n_head, as in llama.cpp.
        {"key length 64 with n_embd 224 over 2 heads", random_heads(224, 2, 64), std::nullopt, KvCacheType::Q8_0, "",
         ""},
    };

    ScopedEnv skip("VELKOR_SKIP_MODEL_ADMISSION", "1");
    ScopedEnv no_gpu("VELKOR_GPU_LAYERS", "0");
    ScopedEnv no_max_ctx("VELKOR_MAX_CONTEXT", std::nullopt);
    ScopedEnv no_think("VELKOR_NOTHINK_MODELS", direct_id + "," + engine_id);
    ScopedEnv no_spec("VELKOR_BATCH_SPECULATION", std::nullopt);
    test::TempDir dir;
    int file = 0;
    for (const Row& row : rows) {
        const auto path = dir / ("m" + std::to_string(file++) + ".gguf");
        test::write_tiny_gguf(path, row.model);
        ScopedEnv setting("VELKOR_KV_CACHE_TYPE", row.setting);
        for (const bool direct : {true, false}) {
            SCOPED_TRACE(std::string(row.name) + (direct ? ", single stream" : ", batch engine"));
            const std::string& id = direct ? direct_id : engine_id;
            ScopedEnv prefer("VELKOR_PREFER_SPECULATION", direct ? "1" : "0");
            LogCapture runtime_log("velkor_model::runtime");
            LogCapture llama_log("llama_cpp");
            ModelRuntime rt;
            rt.load_model(id, path, 512);
            const auto loaded = rt.loaded_model(id);
            ASSERT_TRUE(loaded);
            ASSERT_EQ(std::holds_alternative<std::shared_ptr<DirectModel>>(*loaded), direct);
            if (direct) {
                EXPECT_EQ(std::get<std::shared_ptr<DirectModel>>(*loaded)->bundle.kv_type, row.want);
            }

            GenerationParams p;
            p.temperature = 0.0;
            p.repeat_penalty = 1.0F;
            p.max_tokens = 16;
            const EngineReply reply = local_chat(rt, id, {{"user", "hi"}}, p);
            if (!row.reply.empty()) {
                EXPECT_EQ(reply.content, row.reply);
            }

            const auto lines = runtime_log.lines();
            const auto noted = std::count_if(lines.begin(), lines.end(), [](const std::string& l) {
                return l.find(": KV cache in f16: ") != std::string::npos;
            });
            EXPECT_EQ(noted, row.line.empty() ? 0 : 1);
            if (!row.line.empty()) {
                EXPECT_TRUE(runtime_log.contains("info " + id + row.line));
            }

            // The cache of the context that answered, as llama.cpp made it:
            // the decided type on the single stream; the engine keeps
            // llama.cpp's own f16 cache whatever the setting.
            std::string made;
            for (const auto& l : llama_log.lines()) {
                if (l.find("llama_kv_cache: size = ") != std::string::npos) made = l;
            }
            const std::string type = direct ? type_name(row.want) : "f16";
            EXPECT_NE(made.find("K (" + type + ")"), std::string::npos) << made;
            EXPECT_NE(made.find("V (" + type + ")"), std::string::npos) << made;
        }
    }
}

}  // namespace
}  // namespace velkor::model
