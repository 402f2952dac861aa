// A local chat on a model whose attention heads the default q8_0 KV cache
// cannot hold (blocks of 32, heads of 112): both roads answer, and the load
// says once that the cache is f16.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "catalog/catalog.hpp"
#include "support/fake_node.hpp"
#include "support/run_velkor.hpp"
#include "support/tiny_gguf.hpp"

namespace velkor::test {
namespace {

namespace fs = std::filesystem;

// Matches are counted without overlap, because each search resumes past the whole previous match.
// The needle must not be empty: an empty one would match at the same position forever.
std::size_t occurrences(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

TEST(ModelKvCache, HeadsOf112AreServedWithAnF16CacheOnBothRoads) {
    std::string single_stream;  // an inline draft head and no drafter: served directly when asked
    for (const auto& e : catalog::builtin_catalog()) {
        if (e.mtp_kind == catalog::SpeculativeKind::Mtp && !e.drafter_id && !e.mmproj) {
            single_stream = e.id;
            break;
        }
    }
    // Stops the test if no catalog entry qualifies, since the second row would otherwise run with
    // an empty model id.
    ASSERT_FALSE(single_stream.empty());
    struct Row {
        const char* name;
        std::string model_id;
        const char* prefer_speculation;
    };
    for (const Row& row : {Row{"batch engine", "qwen3-0.6b", "0"}, Row{"single stream", single_stream, "1"}}) {
        SCOPED_TRACE(row.name);
        FakeNode node;
        // The node lists only a model other than the one requested, in keeping with a chat
        // answered from the local file.
        node.on("velkor_listModelEndpoints").result(json::array({"other-model"}));
        // Each row gets a fresh home, so the second run starts without the first row's model file.
        auto home = std::make_shared<TempHome>();
        const fs::path models = home->velkor_home() / "models";
        fs::create_directories(models);
        TinyModelSpec spec = tiny_hello_model();
        // 112 is 3 * 32 + 16, so a head's row ends halfway through a q8_0 block.
        spec.head_dim = 112;
        write_tiny_gguf(models / (row.model_id + ".gguf"), spec);
        const EnvVars env = {{"VELKOR_MODELS_DIR", models.string()},
                             {"VELKOR_GPU_LAYERS", "0"},
                             {"VELKOR_NOTHINK_MODELS", row.model_id},
                             {"VELKOR_SKIP_MODEL_ADMISSION", "1"},
                             {"VELKOR_PREFER_SPECULATION", row.prefer_speculation},
                             {"NO_COLOR", "1"}};
        const RunResult r = run_velkor({"chat", row.model_id, "--temperature", "0", "--rpc", node.url()},
                                       {.env = env, .input = "hi\nhello\n/exit\n", .home = home});
        EXPECT_EQ(r.status, 0) << r;
        // One greeting for each of the two prompts; /exit adds none.
        EXPECT_EQ(occurrences(r.out, "[AI] Hello, world\n"), 2U) << r;
        EXPECT_EQ(occurrences(r.out + r.err, "Failed to create context"), 0U) << r;
        const std::string noted = row.model_id + ": KV cache in f16: q8_0 blocks of 32 do not divide the K head size 112";
        // Exactly one match, although two prompts are answered: the note belongs to the load, not
        // to each turn.
        EXPECT_EQ(occurrences(r.err, noted), 1U) << r;
    }
}

}  // namespace
}  // namespace velkor::test
