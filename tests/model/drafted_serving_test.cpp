// Speculation set-up of engine-served models: the draft length setting, the
// drafter file lookup, the drafter kind from its name, and the plan that
// turns the environment and the catalog entry into the engine's drafter; the
// pairing of a drafter with its target, and single-stream turns whose
// drafter cannot speculate.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "model/drafted_serving.hpp"
#include "model/generate.hpp"
#include "model/log_capture.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "support/tiny_gguf.hpp"

namespace velkor::model {
namespace {

using testing::LogCapture;
using sorvane::DrafterKind;

void touch(const std::filesystem::path& p) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p) << "not a model";
}

TEST(DraftedServing, DraftLengthSetting) {
    struct Case {
        std::optional<std::string> env;
        std::optional<std::uint8_t> catalog;
        std::uint8_t expected;
    };
    const Case cases[] = {
        {std::nullopt, std::nullopt, 4}, {std::nullopt, 6, 6}, {"12", 6, 12}, {"0", std::nullopt, 1},
        {"20", std::nullopt, 16},        {"+8", std::nullopt, 8}, {" 8 ", 6, 8}, {"300", 6, 6},
        {"300", std::nullopt, 4},        {"-3", 6, 6},          {"x", std::nullopt, 4}, {"", 6, 6},
        {std::nullopt, 40, 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.env.value_or("<unset>"));
        test::ScopedEnv env("VELKOR_BATCH_DRAFT_N", c.env);
        EXPECT_EQ(batch_draft_n(c.catalog), c.expected);
    }
}

TEST(DraftedServing, DrafterFileLookup) {
    test::TempDir root;
    const auto dir = root / "a" / "b";
    const auto model = dir / "target.gguf";
    touch(model);
    touch(dir / "beside.gguf");
    touch(root / "a" / "above.gguf");
    touch(root / "twice-above.gguf");
    touch(root / "full.gguf");
    touch(dir / "shout.GGUF");
    touch(dir / "shout.GGUF.gguf");
    std::filesystem::create_directories(dir / "folder.gguf");
    struct Case {
        std::string value;
        std::optional<std::filesystem::path> expected;
    };
    const Case cases[] = {
        {"beside", dir / "beside.gguf"},
        {"above", root / "a" / "above.gguf"},
        {"twice-above", std::nullopt},
        {(root / "full.gguf").string(), root / "full.gguf"},
        {(root / "missing.gguf").string(), std::nullopt},
        {"shout.GGUF", dir / "shout.GGUF.gguf"},
        {"folder", std::nullopt},
        {"nothing", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(resolve_drafter_path(model, c.value), c.expected);
    }
    // A model path without a folder above its own has nowhere to look.
    EXPECT_EQ(resolve_drafter_path("target.gguf", "beside"), std::nullopt);
}

TEST(DraftedServing, DrafterKindFromName) {
    const std::pair<const char*, DrafterKind> cases[] = {
        {"/m/Model-DSpark-Draft.gguf", DrafterKind::DSpark},
        {"model-dflash.gguf", DrafterKind::DFlash},
        {"x-dflash-dspark.gguf", DrafterKind::DSpark},
        {"/dflash/small-draft.gguf", DrafterKind::MtpHead},
        {"small-draft.gguf", DrafterKind::MtpHead},
    };
    for (const auto& [name, kind] : cases) EXPECT_EQ(drafter_kind_from_name(name), kind) << name;
}

// The lines of the drafter's plan, without the debug lines: the load-time
// graph trial says in one whether it only built the drafter's graphs, which
// depends on the memory the machine has free (and on what the trial list
// kept from an earlier run).
std::vector<std::string> plan_lines(const LogCapture& log) {
    std::vector<std::string> out;
    for (auto& line : log.lines()) {
        if (!line.starts_with("debug ")) out.push_back(std::move(line));
    }
    return out;
}

class Plan : public ::testing::Test {
protected:
    void SetUp() override {
        test::TinyModelSpec spec;
        std::filesystem::create_directories(root_ / "models");
        test::write_tiny_gguf(root_ / "models" / "tiny-dspark.gguf", spec);
        touch(root_ / "models" / "broken.gguf");
        touch(model_);
    }
    static catalog::CatalogEntry entry(catalog::SpeculativeKind kind, std::optional<std::string> drafter,
                                       std::optional<std::uint8_t> draft_n = 6) {
        catalog::CatalogEntry e;
        e.id = "m";
        e.mtp_kind = kind;
        e.drafter_id = std::move(drafter);
        e.draft_n = draft_n;
        return e;
    }
    DraftedServing plan(const std::optional<catalog::CatalogEntry>& e) {
        return plan_drafted_serving("m", model_, nullptr, e, llama_backend());
    }

    test::TempDir root_;
    std::filesystem::path model_ = root_ / "models" / "m" / "m.gguf";
};

TEST_F(Plan, ChoosesTheDrafterFromSettingAndCatalog) {
    using K = catalog::SpeculativeKind;
    struct Case {
        const char* name;
        std::optional<std::string> speculation;
        std::optional<catalog::CatalogEntry> entry;
        bool present;
        bool drafter_model;
        DrafterKind kind;
        std::uint8_t draft_n;
        const char* log;  // the one line logged, or "" for none
    };
    const std::string broken = (root_ / "models" / "broken.gguf").string();
    const Case cases[] = {
        {"off", "off", entry(K::Mtp, std::nullopt), false, false, DrafterKind::MtpHead, 0, ""},
        {"0", "0", entry(K::Mtp, std::nullopt), false, false, DrafterKind::MtpHead, 0, ""},
        {"upper-case OFF names a drafter", "OFF", entry(K::Mtp, std::nullopt), false, false, DrafterKind::MtpHead, 0,
         "warning VELKOR_BATCH_SPECULATION=OFF: no drafter GGUF found; serving m without speculation"},
        {"mtp with a catalog drafter", "mtp", entry(K::Generic, "tiny-dspark"), false, false, DrafterKind::MtpHead, 0,
         ""},
        {"mtp", " mtp ", entry(K::Mtp, std::nullopt), true, false, DrafterKind::MtpHead, 6, ""},
        {"automatic inline MTP", std::nullopt, entry(K::Mtp, std::nullopt), true, false, DrafterKind::MtpHead, 6, ""},
        {"automatic inline DFlash", "", entry(K::DFlash, std::nullopt, std::nullopt), true, false,
         DrafterKind::DFlash, 4, ""},
        {"automatic without a usable kind", std::nullopt, entry(K::Generic, std::nullopt), false, false,
         DrafterKind::MtpHead, 0, ""},
        {"automatic without an entry", std::nullopt, std::nullopt, false, false, DrafterKind::MtpHead, 0, ""},
        {"automatic catalog drafter one folder up", std::nullopt, entry(K::Generic, "tiny-dspark"), true, true,
         DrafterKind::DSpark, 6, "info m: batched speculation with drafter "},
        {"automatic catalog drafter not on disk", std::nullopt, entry(K::Generic, "elsewhere"), false, false,
         DrafterKind::MtpHead, 0, ""},
        {"a drafter that does not load", broken, entry(K::Mtp, std::nullopt), false, false, DrafterKind::MtpHead, 0,
         "warning m: drafter "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::ScopedEnv env({{"VELKOR_BATCH_SPECULATION", c.speculation}, {"VELKOR_BATCH_DRAFT_N", std::nullopt}});
        LogCapture log("velkor_model::runtime");
        const DraftedServing d = plan(c.entry);
        EXPECT_EQ(d.config.present, c.present);
        EXPECT_EQ(d.drafter != nullptr, c.drafter_model);
        EXPECT_EQ(d.config.model, d.drafter.get());
        if (c.present) {
            EXPECT_EQ(d.config.kind, c.kind);
            EXPECT_EQ(d.config.draft_n, c.draft_n);
        }
        const auto lines = plan_lines(log);
        if (std::string(c.log).empty()) {
            EXPECT_TRUE(lines.empty()) << lines.front();
        } else {
            ASSERT_EQ(lines.size(), 1U);
            EXPECT_EQ(lines[0].rfind(c.log, 0), 0U) << lines[0];
        }
    }
}

TEST_F(Plan, ExplicitDrafterAndDraftLength) {
    test::ScopedEnv env({{"VELKOR_BATCH_SPECULATION", (root_ / "models" / "tiny-dspark.gguf").string()},
                         {"VELKOR_BATCH_DRAFT_N", "12"}});
    LogCapture log("velkor_model::runtime");
    const DraftedServing d = plan(std::nullopt);
    ASSERT_TRUE(d.config.present);
    EXPECT_NE(d.drafter, nullptr);
    EXPECT_EQ(d.config.kind, DrafterKind::DSpark);
    EXPECT_EQ(d.config.draft_n, 12);
    EXPECT_TRUE(log.contains("info m: batched speculation with drafter " + (root_ / "models" / "tiny-dspark.gguf").string()));
}

// A target that answers "Hello, world" and drafters written beside it, each
// the target's spec with one change.
class Pairing : public ::testing::Test {
protected:
    static test::TinyModelSpec target_spec() {
        test::TinyModelSpec spec;
        spec.script = {"Hello", ",", " world"};
        return spec;
    }
    // The model at `path`, loaded on the CPU.
    static LlamaModelPtr load_cpu(const std::filesystem::path& path) {
        llama_model_params mp = llama_model_default_params();
        mp.n_gpu_layers = 0;
        LlamaModelPtr m(llama_model_load_from_file(path.c_str(), mp));
        if (!m) throw std::runtime_error("cannot load " + path.string());
        return m;
    }
    ModelBundle target() {
        ModelBundle b;
        b.backend = llama_backend();
        b.model = load_cpu(target_path_);
        b.n_ctx = 4096;
        return b;
    }
    void SetUp() override {
        std::filesystem::create_directories(target_path_.parent_path());
        test::write_tiny_gguf(target_path_, target_spec());
    }
    test::TempDir root_;
    std::filesystem::path target_path_ = root_ / "models" / "m.gguf";
};

// The ways a drafter's vocabulary can differ from its target's, each giving
// the one warning that says how, and the tolerances that still pair: on the
// single-stream road and on the batch engine's alike.
TEST_F(Pairing, ADrafterOverAnotherVocabularyIsSetAside) {
    const auto bytes = root_ / "bytes-vocab.gguf";
    test::write_byte_vocabulary(bytes);
    const auto extra = [](std::size_t n) {
        std::vector<std::string> texts;
        for (std::size_t i = 0; i < n; ++i) texts.push_back("<extra " + std::to_string(i) + ">");
        return texts;
    };
    struct Case {
        const char* name;
        std::function<void(test::TinyModelSpec&)> change;
        const char* reason;  // "" when the drafter pairs
    };
    const Case cases[] = {
        {"the same vocabulary", [](test::TinyModelSpec&) {}, ""},
        {"another tokenizer type",
         [&](test::TinyModelSpec& s) {
             s.script.clear();
             s.vocab_from = bytes;
         },
         "its tokenizer is SPM, the target's BPE"},
        {"another BOS token", [](test::TinyModelSpec& s) { s.extra_u32 = {{"tokenizer.ggml.bos_token_id", 1}}; },
         "its BOS token is 1, the target's 0"},
        {"another EOS token", [](test::TinyModelSpec& s) { s.extra_u32 = {{"tokenizer.ggml.eos_token_id", 1}}; },
         "its EOS token is 1, the target's 2"},
        {"a BOS token added", [](test::TinyModelSpec& s) { s.extra_bool = {{"tokenizer.ggml.add_bos_token", true}}; },
         "it adds a BOS token to every text, the target does not"},
        {"an EOS token added", [](test::TinyModelSpec& s) { s.extra_bool = {{"tokenizer.ggml.add_eos_token", true}}; },
         "it adds an EOS token to every text, the target does not"},
        {"128 more tokens", [&](test::TinyModelSpec& s) { s.extra_tokens = extra(128); }, ""},
        {"129 more tokens", [&](test::TinyModelSpec& s) { s.extra_tokens = extra(129); },
         "it has 392 tokens, the target 263 (more than 128 apart)"},
        {"a chain over other tokens", [](test::TinyModelSpec& s) { s.script = {"Howdy", ",", " world"}; },
         "its token 261 is \"Howdy\", the target's \"Hello\""},
    };
    ModelBundle bundle = target();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TinyModelSpec spec = target_spec();
        c.change(spec);
        const auto drafter = root_ / "models" / "drafter.gguf";
        test::write_tiny_gguf(drafter, spec);
        const std::string warning = std::string("warning m: drafter ") + drafter.string() +
                                    " set aside, its vocabulary is not the target's: " + c.reason +
                                    "; serving without speculation";
        const bool pairs = std::string(c.reason).empty();
        // The one line logged: the warning, or where the drafter pairs the
        // line that begins with `paired`.
        const auto expect_one_line = [&](const LogCapture& log, const std::string& paired) {
            const auto lines = plan_lines(log);
            ASSERT_EQ(lines.size(), 1U);
            if (pairs) {
                EXPECT_EQ(lines[0].rfind(paired, 0), 0U) << lines[0];
            } else {
                EXPECT_EQ(lines[0], warning);
            }
        };
        {
            LogCapture log("velkor_model::runtime");
            const DraftedServing single = load_catalog_drafter("m", target_path_, bundle.model.get(), "drafter",
                                                               llama_backend());
            EXPECT_EQ(single.drafter != nullptr, pairs);
            ASSERT_NO_FATAL_FAILURE(expect_one_line(log, "info m: single-stream speculation with drafter "));
        }
        {
            test::ScopedEnv env({{"VELKOR_BATCH_SPECULATION", drafter.string()}, {"VELKOR_BATCH_DRAFT_N", std::nullopt}});
            LogCapture log("velkor_model::runtime");
            const DraftedServing batch = plan_drafted_serving("m", target_path_, bundle.model.get(), std::nullopt,
                                                              llama_backend());
            EXPECT_EQ(batch.config.present, pairs);
            EXPECT_EQ(batch.drafter != nullptr, pairs);
            ASSERT_NO_FATAL_FAILURE(expect_one_line(log, "info m: batched speculation with drafter "));
        }
    }
}

// A drafter whose speculation fails at a turn (here one over other tokens
// that was never paired at load) leaves that turn and every later one to be
// generated without it: the reply, never an error, and one warning.
TEST_F(Pairing, ATurnWhoseSpeculationFailsIsAnsweredWithoutIt) {
    const auto other = root_ / "other.gguf";
    test::TinyModelSpec howdy = target_spec();
    howdy.script = {"Howdy", ",", " world"};
    test::write_tiny_gguf(other, howdy);
    const ModelBundle bundle = target();
    DraftModel drafter;
    drafter.backend = llama_backend();
    drafter.model = load_cpu(other);
    drafter.n_ctx = bundle.n_ctx;
    GenerationParams p;
    p.temperature = 0.0;
    p.max_tokens = 20;
    p.draft_n = 2;
    LogCapture log("velkor_model::runtime");
    for (int turn = 0; turn < 2; ++turn) {
        SCOPED_TRACE(turn);
        try {
            EXPECT_EQ(generate_single_stream(bundle, &drafter, "hi\n", p, std::nullopt, make_cancel_flag()).content,
                      "Hello, world");
        } catch (const ModelError& e) {
            ADD_FAILURE() << e.message();
        }
    }
    EXPECT_EQ(log.lines(), std::vector<std::string>{"warning speculation with the drafter failed (Speculative decoding "
                                                    "unavailable: MtpSpeculative init failed: llama.cpp failed to "
                                                    "initialize MTP speculative decoding); this and later turns are "
                                                    "generated without it"});
    EXPECT_TRUE(drafter.set_aside);
}

}  // namespace
}  // namespace velkor::model
