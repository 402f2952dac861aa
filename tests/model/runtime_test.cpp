// The model runtime: queues, locks, prefix fingerprints, and loading with its
// serving choice, coalescing, failure paths and a projector found next to
// the model.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include <mtmd.h>

#include "catalog/catalog.hpp"
#include "log_capture.hpp"
#include "model/runtime.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "support/tiny_gguf.hpp"
#include "support/tiny_media.hpp"
#include "types/bytes.hpp"

namespace velkor::model {
namespace {

using test::ScopedEnv;
using testing::LogCapture;

// Exercises the runtime from request queues and prefix trees up to whole model loads. The first
// two tests share this one static runtime and keep apart by using different model ids. The Loading
// fixture gives each test a fresh runtime whose launcher records the call and hands back a fake
// engine, so the steps from admission to launch are checked without generating text. Admission
// guards that count their release show what a failed load gives back. Only the projector test runs
// the real batch engine, on a tiny scripted model.
ModelRuntime& runtime_for_queues() {
    static ModelRuntime rt;
    return rt;
}

TEST(Runtime, QueueHoldsSixtyFourRequestsPerModel) {
    auto& rt = runtime_for_queues();
    EXPECT_FALSE(rt.busy_since("q-a"));
    // Each guard holds one place in the queue for as long as it lives, so this vector stands for
    // the requests in flight.
    std::vector<QueueGuard> held;
    held.push_back(rt.enter_queue("q-a"));
    const auto stamp = rt.busy_since("q-a");
    ASSERT_TRUE(stamp);
    // Starts at 1 because one guard is already held, which brings the total to 64.
    for (int i = 1; i < 64; ++i) held.push_back(rt.enter_queue("q-a"));
    EXPECT_EQ(rt.busy_since("q-a"), stamp);  // stamped only on the first
    // Caught by hand, so that both the kind and the text of the error can be checked.
    try {
        rt.enter_queue("q-a");
        ADD_FAILURE() << "the 65th request must be refused";
    } catch (const ModelError& e) {
        EXPECT_EQ(e.kind(), ModelError::Kind::QueueFull);
        EXPECT_EQ(e.message(), "Inference queue full for 'q-a': 64 requests already waiting (max 64)");
    }
    // The refused request was not counted; otherwise the queue would stay one too high with no
    // guard to lower it.
    EXPECT_EQ(rt.queue_count("q-a"), 64U);
    auto other = rt.enter_queue("q-b");  // another model is not limited
    // Dropping a single guard frees its place at once: 63 held, then 64 again.
    held.pop_back();
    held.push_back(rt.enter_queue("q-a"));
    held.clear();
    EXPECT_EQ(rt.queue_count("q-a"), 0U);
    // The stamp goes with the last guard, so the next request starts a new busy period. The other
    // model keeps its own stamp while its guard lives.
    EXPECT_FALSE(rt.busy_since("q-a"));
    EXPECT_TRUE(rt.busy_since("q-b"));
}

TEST(Runtime, LocksMediaAndPrefixBlocks) {
    auto& rt = runtime_for_queues();
    // One id leads to the same lock every time here and two ids to different ones, so loads of one
    // model wait for each other and loads of different models need not.
    EXPECT_EQ(rt.load_lock("a"), rt.load_lock("a"));
    EXPECT_NE(rt.load_lock("a"), rt.load_lock("b"));
    EXPECT_FALSE(rt.supports_media("unknown"));
    EXPECT_FALSE(rt.is_loaded("unknown"));

    // One byte short of a 512-byte block: the tree is created but holds no entries, as a partial
    // block is not recorded.
    rt.record_prefix_blocks("p", std::string(511, 'x'));
    ASSERT_TRUE(rt.prefix_blocks("p"));
    EXPECT_TRUE(rt.prefix_blocks("p")->entries.empty());
    const std::string shared(1024, 's');
    // Each text is three blocks long. The second finds its first two already there and adds only
    // its last, so 3 + 1 = 4 entries, and both branches hang from index 1, the second shared
    // block.
    rt.record_prefix_blocks("p", shared + std::string(512, 'a'));
    rt.record_prefix_blocks("p", shared + std::string(512, 'b'));
    auto tree = *rt.prefix_blocks("p");
    ASSERT_EQ(tree.entries.size(), 4U);  // two shared blocks, then one branch each
    // The total counts stored blocks once, 2048 bytes, and not the 3072 bytes recorded.
    EXPECT_EQ(tree.total, 4U * 512U);
    EXPECT_EQ(tree.entries[2].parent, 1U);
    EXPECT_EQ(tree.entries[3].parent, 1U);
    // 256 nodes or more: the next recording resets the tree to its chain.
    rt.record_prefix_blocks("big", std::string(512 * 256, 'z'));
    EXPECT_EQ(rt.prefix_blocks("big")->entries.size(), 256U);
    // Without the reset this would branch off and give 256 + 3 = 259 entries; the comparison with
    // a freshly built chain shows that nothing of the old tree is left.
    rt.record_prefix_blocks("big", std::string(512 * 3, 'y'));
    const auto reset = *rt.prefix_blocks("big");
    const auto chain = types::block_hash_entries(types::as_bytes(std::string(512 * 3, 'y')));
    ASSERT_EQ(reset.entries.size(), chain.entries.size());
    EXPECT_EQ(reset.total, chain.total);
    for (std::size_t i = 0; i < chain.entries.size(); ++i) EXPECT_EQ(reset.entries[i].hash, chain.entries[i].hash);
}

// Overrides the id and nothing else, which is enough for the runtime to store it as a serving
// engine. Tests that use it never ask it for a reply.
class FakeEngine : public ServingEngine {
public:
    explicit FakeEngine(std::string id) : id_(std::move(id)) {}
    const std::string& model_id() const override { return id_; }

private:
    std::string id_;
};

struct Launches {
    // Held while the launcher writes, because the load that reaches it may run on either of two
    // threads. The tests read the list without it, after those loads have returned.
    std::mutex mutex;
    std::vector<std::pair<std::string, bool>> calls;  // id, thinking default
};

// The constructor body runs after all members are built, so the settings pinned below are in force
// before a load begins. A test may replace the launcher or add an admission hook of its own.
class Loading : public ::testing::Test {
protected:
    Loading() {
        test::write_tiny_gguf(dir_ / "model.gguf", {.n_layer = 1, .n_ff = 32});
        // Starts with the GGUF magic but has no valid header after it, so the failure comes from
        // the model loader and not from a missing file.
        std::ofstream(dir_ / "broken.gguf") << "GGUF but not really";
        rt_.set_engine_launcher([this](const std::string& id, ModelBundle bundle, bool thinking) {
            std::lock_guard lock(launches_.mutex);
            launches_.calls.emplace_back(id, thinking);
            // Keeps the context size the runtime settled on, which may differ from the one the
            // test asked for.
            last_n_ctx_ = bundle.n_ctx;
            return std::make_shared<FakeEngine>(id);
        });
    }
    std::filesystem::path model() const { return dir_ / "model.gguf"; }

    // Declared first and so destroyed last: the model files outlive the runtime that loaded them.
    test::TempDir dir_;
    ModelRuntime rt_;
    Launches launches_;
    std::uint32_t last_n_ctx_ = 0;
    ScopedEnv no_gpu_layers_{"VELKOR_GPU_LAYERS", std::nullopt};
    ScopedEnv no_max_ctx_{"VELKOR_MAX_CONTEXT", std::nullopt};
    // Admission against this machine's memory is not what these tests are about.
    ScopedEnv no_admission_{"VELKOR_SKIP_MODEL_ADMISSION", "1"};
};

TEST_F(Loading, ModelOutsideTheCatalogIsEngineServedAndLoadsOnce) {
    LogCapture log("velkor_model::runtime");
    rt_.load_model("tiny", model(), 2048);
    EXPECT_TRUE(rt_.is_loaded("tiny"));
    // Ids are compared with their case.
    EXPECT_FALSE(rt_.is_loaded("TINY"));
    EXPECT_FALSE(rt_.supports_media("tiny"));
    ASSERT_EQ(launches_.calls.size(), 1U);
    EXPECT_EQ(launches_.calls[0], std::make_pair(std::string("tiny"), true));  // outside the catalog: thinking on
    EXPECT_EQ(last_n_ctx_, 2048U);
    ASSERT_TRUE(rt_.loaded_model("tiny"));
    // The loaded record is a variant. This alternative means that an engine serves the model;
    // DirectModel, seen further down, means that the runtime holds the bundle itself.
    EXPECT_TRUE(std::holds_alternative<std::shared_ptr<ServingEngine>>(*rt_.loaded_model("tiny")));
    EXPECT_TRUE(log.contains("info Loading model tiny from " + model().string()));
    EXPECT_TRUE(log.contains("info Model tiny loaded: "));
    // The tiny file states a trained context of 4096, and the 2048 asked for is below it, so it is
    // used as given.
    EXPECT_TRUE(log.contains("layers, trained_context=4096, effective_context=2048"));

    // A second load of the same id only logs and returns: no second launch, and the first engine
    // stays.
    rt_.load_model("tiny", model(), 2048);
    EXPECT_TRUE(log.contains("info Model tiny already loaded"));
    EXPECT_EQ(launches_.calls.size(), 1U);
}

TEST_F(Loading, ConcurrentLoadsCoalesce) {
    int admitted = 0;
    // The hook is called even though the fixture sets VELKOR_SKIP_MODEL_ADMISSION, and a null
    // guard counts as admitted. A plain int is enough as long as a single load gets this far.
    rt_.set_load_admission([&](const std::string&, std::uint64_t, const std::filesystem::path&)
                               -> std::unique_ptr<AdmissionGuard> {
        ++admitted;
        return nullptr;
    });
    LogCapture log("velkor_model::runtime");
    {
        // Both threads are joined at the closing brace, so the counts below are read after both
        // loads have ended.
        std::jthread a([&] { rt_.load_model("same", model(), std::nullopt); });
        std::jthread b([&] { rt_.load_model("same", model(), std::nullopt); });
    }
    EXPECT_EQ(launches_.calls.size(), 1U);
    EXPECT_EQ(admitted, 1);
    // Shows how the later load ended: it found the model in place and returned, without asking for
    // admission again.
    EXPECT_TRUE(log.contains("already loaded"));
}

// Stands for memory set aside for a load. Destroying it gives the memory back and counts as
// released, unless disarm() came first, which marks a load that succeeded. The counters are
// references into the test, so they can still be read once the guard is gone.
class RecordingGuard : public AdmissionGuard {
public:
    RecordingGuard(int& released, int& disarmed) : released_(released), disarmed_(disarmed) {}
    ~RecordingGuard() override {
        if (!armed_off_) ++released_;
    }
    void disarm() override {
        armed_off_ = true;
        ++disarmed_;
    }

private:
    int& released_;
    int& disarmed_;
    bool armed_off_ = false;
};

TEST_F(Loading, FailuresLeaveNothingBehind) {
    int admitted = 0, released = 0, disarmed = 0;
    bool refuse = false;
    rt_.set_load_admission([&](const std::string& id, std::uint64_t, const std::filesystem::path&)
                               -> std::unique_ptr<AdmissionGuard> {
        // A refusal throws before the count goes up and before a guard exists, so it must change
        // neither admitted nor released.
        if (refuse) throw ModelError::insufficient_memory(id, 100, 10);
        ++admitted;
        return std::make_unique<RecordingGuard>(released, disarmed);
    });
    const auto expect_error = [&](const std::string& id, const std::filesystem::path& path, const std::string& text) {
        try {
            rt_.load_model(id, path, std::nullopt);
            ADD_FAILURE() << id << " must fail";
        } catch (const ModelError& e) {
            // Only the start of the message is compared, since the loader's own detail may follow
            // the expected text.
            EXPECT_EQ(std::string(e.message()).substr(0, text.size()), text) << e.message();
        }
        EXPECT_FALSE(rt_.is_loaded(id));
    };
    // The file is looked up before admission, so a missing one sets no memory aside.
    expect_error("missing", dir_ / "nope.gguf", "I/O error: No such file or directory");
    EXPECT_EQ(admitted, 0);
    // This file exists, so it is admitted first and fails afterwards. The guard must then be
    // destroyed still armed.
    expect_error("broken", dir_ / "broken.gguf", "Failed to load GGUF model 'broken': ");
    EXPECT_EQ(admitted, 1);
    EXPECT_EQ(released, 1);  // the commitment went back
    refuse = true;
    expect_error("refused", model(), "Insufficient memory to load 'refused': need ~100 MB, 10 MB available");
    refuse = false;
    // The launch comes last, after the model itself has loaded. Its engine error must reach the
    // caller as a ModelError with the same text, and the memory must still go back.
    rt_.set_engine_launcher([](const std::string&, ModelBundle, bool) -> std::shared_ptr<ServingEngine> {
        throw sorvane::EngineError::other("failed to spawn batch scheduler thread: boom");
    });
    expect_error("spawn", model(), "failed to spawn batch scheduler thread: boom");
    EXPECT_EQ(released, 2);
    rt_.set_engine_launcher([](const std::string& id, ModelBundle, bool) { return std::make_shared<FakeEngine>(id); });
    rt_.load_model("spawn", model(), std::nullopt);  // a retry is admitted again
    EXPECT_TRUE(rt_.is_loaded("spawn"));
    // One disarm in the whole test, from the only load that succeeded.
    EXPECT_EQ(disarmed, 1);
}

// Returns a copy of the first entry that matches, so the tests depend on the traits of a model and
// not on its name. The parameter is a plain function pointer, so a lambda passed here cannot
// capture anything.
std::optional<catalog::CatalogEntry> entry_where(bool (*pred)(const catalog::CatalogEntry&)) {
    for (const auto& e : catalog::builtin_catalog()) {
        if (pred(e)) return e;
    }
    return std::nullopt;
}

TEST_F(Loading, ServingModeFollowsTheCatalogAndSettings) {
    // Entries with a projector are left out, so the outcome depends on the speculation settings
    // alone.
    const auto inline_mtp = entry_where([](const catalog::CatalogEntry& e) {
        return e.mtp_kind == catalog::SpeculativeKind::Mtp && !e.drafter_id && !e.mmproj;
    });
    const auto with_drafter = entry_where([](const catalog::CatalogEntry& e) {
        return e.mtp_kind != catalog::SpeculativeKind::None && e.drafter_id.has_value() && !e.mmproj;
    });
    // Both are dereferenced below, so the test stops here if the catalog has no such entry.
    ASSERT_TRUE(inline_mtp && with_drafter);
    {
        // Blanks and capitals in the setting are part of the check.
        ScopedEnv prefer("VELKOR_PREFER_SPECULATION", " Yes ");
        rt_.load_model(inline_mtp->id, model(), inline_mtp->context_length);
        const auto record = rt_.loaded_model(inline_mtp->id);
        ASSERT_TRUE(record);
        ASSERT_TRUE(std::holds_alternative<std::shared_ptr<DirectModel>>(*record));
        const auto& direct = std::get<std::shared_ptr<DirectModel>>(*record);
        EXPECT_EQ(direct->bundle.inline_head, 0U);
        EXPECT_EQ(direct->bundle.n_ctx, 4096U);  // capped by the model's trained context
        // The direct path bypasses the launcher, so the count of 1 after the next load belongs to
        // the drafter model alone.
        EXPECT_TRUE(launches_.calls.empty());

        // A named drafter that is not on disk: engine-served even so.
        rt_.load_model(with_drafter->id, model(), std::nullopt);
        EXPECT_EQ(launches_.calls.size(), 1U);
    }
    {
        ScopedEnv prefer("VELKOR_PREFER_SPECULATION", std::nullopt);  // 32 slots by default: the engine
        // A fresh runtime is needed: the fixture's already holds this id and would return without
        // choosing again.
        ModelRuntime other;
        bool launched = false;
        other.set_engine_launcher([&](const std::string& id, ModelBundle b, bool) {
            launched = true;
            EXPECT_EQ(b.inline_head, 0U);
            return std::make_shared<FakeEngine>(id);
        });
        other.load_model(inline_mtp->id, model(), std::nullopt);
        EXPECT_TRUE(launched);
    }
}

TEST(Runtime, ProjectorNextToTheModelIsLoadedAndTakesImages) {
    const auto entry = entry_where([](const catalog::CatalogEntry& e) {
        return e.mmproj.has_value() && e.mtp_kind == catalog::SpeculativeKind::None;
    });
    ASSERT_TRUE(entry);
    ScopedEnv no_gpu_layers("VELKOR_GPU_LAYERS", std::nullopt);
    ScopedEnv no_max_ctx("VELKOR_MAX_CONTEXT", std::nullopt);
    ScopedEnv no_admission("VELKOR_SKIP_MODEL_ADMISSION", "1");
    ScopedEnv slots("VELKOR_MAX_SLOTS", "2");
    test::TempDir dir;
    test::TinyModelSpec spec;
    // The reply the tiny model is built to give, checked at the end.
    spec.script = {"seen"};
    test::write_tiny_gguf(dir / "model.gguf", spec);
    // Named after the catalog id and placed beside the model. load_model receives the model path
    // only, so the runtime has to find this file itself.
    test::write_tiny_mmproj(dir / (entry->id + ".mmproj.gguf"), dir / "model.gguf");

    LogCapture log("velkor_model::runtime");
    ModelRuntime rt;  // the real batch engine serves it
    rt.load_model(entry->id, dir / "model.gguf", 2048);
    EXPECT_TRUE(rt.supports_media(entry->id));
    EXPECT_TRUE(log.contains("info Model " + entry->id + " projector loaded from " +
                             (dir / (entry->id + ".mmproj.gguf")).string() + ": vision=true, audio=false"));
    const auto record = rt.loaded_model(entry->id);
    ASSERT_TRUE(record);
    ASSERT_TRUE(std::holds_alternative<std::shared_ptr<ServingEngine>>(*record));
    auto& engine = *std::get<std::shared_ptr<ServingEngine>>(*record);

    GenerationParams p;
    p.temperature = 0.0;
    p.max_tokens = 8;
    // The marker shows where the image goes in the prompt. There is one marker for the one
    // attachment passed to generate.
    const std::vector<ChatMessage> turn = {{"user", std::string("what is this? ") + mtmd_default_marker(), {}, {}, {}}};
    const EngineReply reply = engine.generate(ChatInput{turn}, p, {MediaAttachment{test::tiny_png(16, 16)}});
    EXPECT_EQ(reply.content, "seen");
    // The model ended its reply by itself, before the limit of 8 tokens.
    EXPECT_EQ(reply.finish_reason, FinishReason::EndOfGeneration);
    // The ChatML prompt (the model has no template of its own) holds 33 text
    // tokens: three special ones and a byte each for "user\n", "what is this? ",
    // "\n" and "assistant\n"; the image adds its 16 embeddings.
    EXPECT_EQ(reply.prompt_tokens, 33U + 16U);
}

TEST(Runtime, DrafterAvailability) {
    test::TempDir dir;
    std::filesystem::create_directories(dir / "shards");
    std::ofstream(dir / "d1.gguf") << "x";
    // The directory stays empty: its presence alone makes the drafter available.
    std::filesystem::create_directories(dir / "shards" / "d2");
    // This file is never created; only its path is used, to know where to look.
    const auto model = dir / "shards" / "m-00001-of-00002.gguf";
    EXPECT_TRUE(drafter_available(model, "d1"));   // one directory up
    EXPECT_TRUE(drafter_available(model, "d2"));   // a directory named by the id
    EXPECT_FALSE(drafter_available(model, "d3"));
    // Here the drafter lies in the model's own directory, not one above it.
    EXPECT_TRUE(drafter_available(dir / "m.gguf", "d1"));
}

TEST(Runtime, PreferSpeculationSetting) {
    // Four accepted words, in mixed case and with blanks around one of them. Anything in the
    // second list, even "y" or a number other than 1, leaves the preference off.
    for (const char* yes : {"1", "on", " YES ", "True"}) {
        ScopedEnv env("VELKOR_PREFER_SPECULATION", yes);
        EXPECT_TRUE(prefer_speculation()) << yes;
    }
    for (const char* no : {"", "0", "off", "y", "2"}) {
        ScopedEnv env("VELKOR_PREFER_SPECULATION", no);
        EXPECT_FALSE(prefer_speculation()) << no;
    }
}

}  // namespace
}  // namespace velkor::model
