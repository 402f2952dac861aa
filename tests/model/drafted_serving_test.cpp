// Speculation set-up of engine-served models: the draft length setting, the
// drafter file lookup, the drafter kind from its name, and the plan that
// turns the environment and the catalog entry into the engine's drafter.
#include <gtest/gtest.h>

#include <fstream>

#include "model/drafted_serving.hpp"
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
        return plan_drafted_serving("m", model_, e, llama_backend());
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
        const auto lines = log.lines();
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

}  // namespace
}  // namespace velkor::model
