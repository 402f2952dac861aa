// `chat` on a local catalog model whose drafter file cannot draft for it (its
// vocabulary is another one): the drafter is set aside at load with one
// warning, and every turn is answered without speculation, on a single
// stream and on the batch engine alike.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "catalog/catalog.hpp"
#include "support/run_velkor.hpp"
#include "support/temp_dir.hpp"
#include "support/tiny_gguf.hpp"

namespace velkor::test {
namespace {

namespace fs = std::filesystem;

// Writes a tiny target model and a drafter with a different vocabulary into a fresh home, runs two
// turns of chat on them, and checks that both are answered and that one warning appears. Target
// and drafter start from the same hello_spec, and a change function then alters the drafter alone,
// so the vocabulary is the one thing that can set it aside. Every drafter runs under both settings
// of VELKOR_PREFER_SPECULATION. Counting occurrences, instead of just finding one, is what catches
// a warning repeated on each turn.
std::size_t count_of(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// A model of the ChatML template that answers every turn with "Hello, world".
TinyModelSpec hello_spec() {
    TinyModelSpec spec;
    spec.chat_template = kTinyChatMl;
    spec.script = {"Hello", ",", " world"};
    return spec;
}

TEST(ChatDrafter, ADrafterOverAnotherVocabularyIsSetAsideAndEveryTurnIsAnswered) {
    const auto entry = catalog::find_catalog_entry("qwen3.8-flash-next");
    // The later code reads drafter_id without checking it again, so the test stops here if the
    // catalog entry has no drafter.
    ASSERT_TRUE(entry && entry->drafter_id && !entry->mmproj);
    // The change function also gets a folder for helper files, and the reason is the part of the
    // warning that differs from drafter to drafter.
    struct Drafter {
        const char* name;
        std::function<void(TinyModelSpec&, const fs::path& dir)> change;
        std::string reason;
    };
    // The cases go from coarse to fine: another tokenizer type, then too many extra tokens, then
    // the same type and size with a different text at token 261, which only a comparison token by
    // token can find.
    const Drafter drafters[] = {
        {"another tokenizer type",
         [](TinyModelSpec& s, const fs::path& dir) {
             write_byte_vocabulary(dir / "bytes.vocab");
             s.script.clear();
             s.vocab_from = dir / "bytes.vocab";
         },
         "its tokenizer is SPM, the target's BPE"},
        {"129 more tokens",
         [](TinyModelSpec& s, const fs::path&) {
             // The target has 263 tokens, so 129 more make 392, one beyond the allowed difference
             // of 128.
             for (int i = 0; i < 129; ++i) s.extra_tokens.push_back("<extra " + std::to_string(i) + ">");
         },
         "it has 392 tokens, the target 263 (more than 128 apart)"},
        {"a chain over other tokens", [](TinyModelSpec& s, const fs::path&) { s.script = {"Howdy", ",", " world"}; },
         "its token 261 is \"Howdy\", the target's \"Hello\""},
    };
    struct Road {
        const char* name;
        const char* prefer_speculation;
    };
    for (const Road road : {Road{"single stream", "1"}, Road{"batch engine", "0"}}) {
        for (const Drafter& d : drafters) {
            SCOPED_TRACE(std::string(road.name) + ", " + d.name);
            auto home = std::make_shared<TempHome>();
            const fs::path models = home->velkor_home() / "models";
            fs::create_directories(models);
            // Both files are named after catalog ids, since the command line names the target
            // alone and the drafter must be found through its entry.
            write_tiny_gguf(models / (entry->id + ".gguf"), hello_spec());
            TinyModelSpec drafter = hello_spec();
            d.change(drafter, home->path());
            const fs::path drafter_file = models / (*entry->drafter_id + ".gguf");
            write_tiny_gguf(drafter_file, drafter);
            // No node is started, so the answers have to come from the local model. NO_COLOR keeps
            // escape codes out of the text that is counted below.
            const RunResult r = run_velkor(
                {"chat", entry->id, "--temperature", "0", "--rpc", "http://127.0.0.1:9"},
                {.env = {{"VELKOR_GPU_LAYERS", "0"},
                         {"VELKOR_NOTHINK_MODELS", entry->id},
                         {"VELKOR_SKIP_MODEL_ADMISSION", "1"},
                         {"VELKOR_PREFER_SPECULATION", road.prefer_speculation},
                         {"NO_COLOR", "1"}},
                 .input = "hi\nagain\n/exit\n",
                 .home = home});
            ASSERT_FALSE(r.signaled()) << r;
            EXPECT_EQ(r.status, 0) << r;
            // Two messages were typed, so the full scripted answer must appear twice.
            EXPECT_EQ(count_of(r.out, "[AI] Hello, world\n"), 2U) << r;
            EXPECT_EQ((r.out + r.err).find("Inference error"), std::string::npos) << r;
            // Both streams are searched together, so the count of one holds wherever the warning
            // is written, and a repeat on the second turn would fail it.
            EXPECT_EQ(count_of(r.out + r.err, "drafter " + drafter_file.string() +
                                                  " set aside, its vocabulary is not the target's: " + d.reason +
                                                  "; serving without speculation"),
                      1U)
                << r;
            EXPECT_EQ((r.out + r.err).find("speculation with drafter"), std::string::npos) << r;
        }
    }
}

}  // namespace
}  // namespace velkor::test
