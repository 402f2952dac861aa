// The models directory: shard names, the main file's path, sizes, the size
// check after a download and deletion.
#include <gtest/gtest.h>

#include <fstream>

#include "log_capture.hpp"
#include "model/error.hpp"
#include "model/log.hpp"
#include "model/model_store.hpp"
#include "support/temp_dir.hpp"

namespace velkor::model {
namespace {

namespace fs = std::filesystem;

void write_file(const fs::path& p, std::size_t n) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << std::string(n, 'x');
}

TEST(ModelStore, ShardPatterns) {
    struct Case {
        const char* file;
        std::optional<ShardPattern> pattern;
    };
    const std::vector<Case> cases = {
        {"Q4_K_M/gpt-oss-120b-Q4_K_M-00001-of-00002.gguf", ShardPattern{"gpt-oss-120b-Q4_K_M", 2, ".gguf"}},
        {"model-00001-of-3.gguf", ShardPattern{"model", 3, ".gguf"}},
        {"model-00001-of-.gguf", std::nullopt},
        {"model-00001-of-00000.gguf", std::nullopt},
        {"model-00001-of-00003", std::nullopt},
        {"model-00001-of-99999999999.gguf", std::nullopt},
        {"model.gguf", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        EXPECT_EQ(parse_shard_pattern(c.file), c.pattern);
    }
    EXPECT_EQ(parse_shard_pattern("model-00001-of-3.gguf")->shard_name(3), "model-00003-of-00003.gguf");
}

TEST(ModelStore, FindsSizesAndVerifies) {
    test::TempDir dir;
    const fs::path models = dir.path();
    const ModelStore store{models, nullptr};
    // A directory without a first shard is not a sharded model; a plain file named ID is ignored.
    fs::create_directories(models / "a");
    write_file(models / "a" / "notes.txt", 3);
    write_file(models / "b", 3);
    EXPECT_EQ(resolve_model_path(models, "a"), models / "a.gguf");
    EXPECT_FALSE(store.has_model_file("a"));
    EXPECT_FALSE(store.has_model_file("b"));
    write_file(models / "a.gguf", 10);
    EXPECT_TRUE(store.has_model_file("a"));
    EXPECT_EQ(store.size_on_disk("a"), 10U);

    write_file(models / "s" / "s-00001-of-00002.gguf", 4);
    write_file(models / "s" / "s-00002-of-00002.gguf", 5);
    write_file(models / "s" / "stray.bin", 1);
    write_file(models / "s" / "sub" / "deep.bin", 100);
    EXPECT_EQ(resolve_model_path(models, "s"), models / "s" / "s-00001-of-00002.gguf");
    EXPECT_EQ(store.size_on_disk("s"), 10U);  // stray files count, subdirectories do not
    EXPECT_FALSE(store.size_on_disk("missing"));

    struct Case {
        std::size_t size;
        std::uint64_t expected;
        std::string error;
    };
    const std::vector<Case> cases = {
        {950, 1000, ""},
        {1050, 1000, ""},
        {1051, 1000, "Checksum mismatch: expected 1000 bytes, got 1051 bytes (5.1% deviation)"},
        {1100, 1000, "Checksum mismatch: expected 1000 bytes, got 1100 bytes (10.0% deviation)"},
        {1, 0, ""},
        {0, 0, "Download error: Downloaded file is empty: " + (models / "v.gguf").string()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        write_file(models / "v.gguf", c.size);
        try {
            verify_download(models, "v", c.expected);
            EXPECT_EQ(c.error, "");
        } catch (const ModelError& e) {
            EXPECT_EQ(std::string(e.what()), c.error);
        }
    }
    fs::remove(models / "v.gguf");
    EXPECT_THROW(verify_download(models, "v", 0), ModelError);
}

TEST(ModelStore, DeleteRemovesEveryPieceAndNothingIsNoError) {
    test::TempDir dir;
    const fs::path models = dir.path();
    const ModelStore store{models, nullptr};
    testing::LogCapture log(kLogHfDownload);
    store.delete_model("absent");
    EXPECT_TRUE(log.lines().empty());

    write_file(models / "m.gguf", 1);
    write_file(models / "m.gguf.tmp", 1);
    write_file(models / "m.mmproj.gguf", 1);
    write_file(models / "m.mmproj.gguf.tmp", 1);
    write_file(models / "m" / "m-00001-of-00001.gguf", 1);
    write_file(models / "m.tmp" / "part", 1);
    store.delete_model("m");
    EXPECT_FALSE(fs::exists(models / "m.gguf"));
    EXPECT_FALSE(fs::exists(models / "m.gguf.tmp"));
    EXPECT_FALSE(fs::exists(models / "m.mmproj.gguf"));
    EXPECT_FALSE(fs::exists(models / "m"));
    EXPECT_FALSE(fs::exists(models / "m.tmp"));
    EXPECT_FALSE(fs::exists(models / "m.mmproj.gguf.tmp"));
    EXPECT_TRUE(log.contains("info Deleted model file: " + (models / "m.gguf").string()));
    EXPECT_TRUE(log.contains("info Deleted partial download: " + (models / "m.mmproj.gguf.tmp").string()));

    // What an interrupted download leaves is found and removed, each kind alone.
    for (const fs::path& partial : {fs::path("p.gguf.tmp"), fs::path("p.tmp") / "p-00001-of-00002.gguf.tmp",
                                    fs::path("p.mmproj.gguf.tmp")}) {
        SCOPED_TRACE(partial.string());
        EXPECT_FALSE(store.has_partial_download("p"));
        write_file(models / partial, 1);
        EXPECT_TRUE(store.has_partial_download("p"));
        EXPECT_FALSE(store.has_model_file("p"));
        store.delete_model("p");
        EXPECT_FALSE(fs::exists(models / partial));
        EXPECT_FALSE(fs::exists(models / "p.tmp"));
        EXPECT_FALSE(store.has_partial_download("p"));
    }

    // Ids that would name a path outside the models directory are refused.
    write_file(dir / "outside.gguf", 1);
    for (const char* id : {"../outside", "a/b", "..", ""}) {
        EXPECT_THROW(store.delete_model(id), ModelError) << id;
    }
    EXPECT_TRUE(fs::exists(dir / "outside.gguf"));
}

}  // namespace
}  // namespace velkor::model
