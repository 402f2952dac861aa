// The models directory: shard names, the main file's path, sizes, the size
// check after a download, the hold on a download's names, and deletion.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>

#include "log_capture.hpp"
#include "model/error.hpp"
#include "model/log.hpp"
#include "model/model_store.hpp"
#include "support/temp_dir.hpp"

namespace velkor::model {
namespace {

namespace fs = std::filesystem;

// Writes n bytes of 'x', making missing parent folders and truncating a file already there; with n
// = 0 the file exists but is empty.
void write_file(const fs::path& p, std::size_t n) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << std::string(n, 'x');
}

TEST(ModelStore, ShardPatterns) {
    struct Case {
        const char* file;
        std::optional<ShardPattern> pattern;
    };
    // The first shard's name alone has to give the whole set. The count need not be padded ("of-3"
    // reads as 3), but a missing count, a count of zero, one of eleven digits or a missing
    // extension gives no pattern.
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
    // Shard names are rebuilt with both numbers padded to five digits, so a pattern read from
    // "of-3" yields "of-00003" and not the spelling it was parsed from.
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
    // Resolving only picks the path: a.gguf comes back before it exists, because the folder holds
    // no first shard. Whether the file is there is has_model_file's question, asked next.
    EXPECT_EQ(resolve_model_path(models, "a"), models / "a.gguf");
    EXPECT_FALSE(store.has_model_file("a"));
    EXPECT_FALSE(store.has_model_file("b"));
    write_file(models / "a.gguf", 10);
    EXPECT_TRUE(store.has_model_file("a"));
    EXPECT_EQ(store.size_on_disk("a"), 10U);

    // The sizes are chosen so that the sum tells what was counted: 4 + 5 for the shards and 1 for
    // stray.bin make 10, while deep.bin would push it to 110.
    write_file(models / "s" / "s-00001-of-00002.gguf", 4);
    write_file(models / "s" / "s-00002-of-00002.gguf", 5);
    write_file(models / "s" / "stray.bin", 1);
    write_file(models / "s" / "sub" / "deep.bin", 100);
    EXPECT_EQ(resolve_model_path(models, "s"), models / "s" / "s-00001-of-00002.gguf");
    EXPECT_EQ(store.size_on_disk("s"), 10U);  // stray files count, subdirectories do not
    // A model that is not there has no size at all, which callers can tell apart from a size of 0.
    EXPECT_FALSE(store.size_on_disk("missing"));

    struct Case {
        std::size_t size;
        std::uint64_t expected;
        std::string error;
    };
    // The tolerance is 5% of the expected size in either direction, limit included: 950 and 1050
    // are off by 50 of 1000 and pass, 1051 is off by 5.1% and fails. An expected size of 0 turns
    // the comparison off, so 1 byte passes, yet an empty file is still refused.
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
            // Reached only when the check accepted the file, so a row that expects an error fails
            // here instead of passing silently.
            EXPECT_EQ(c.error, "");
        } catch (const ModelError& e) {
            EXPECT_EQ(std::string(e.what()), c.error);
        }
    }
    fs::remove(models / "v.gguf");
    // With the comparison turned off by the 0, a file that does not exist is still an error.
    EXPECT_THROW(verify_download(models, "v", 0), ModelError);
}

// Reads the raw bytes; a file that cannot be opened reads as an empty string, which the
// comparisons with "xxxx" below would catch.
std::string read_text(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Looks at the name itself and not at what it points to, so a dangling link counts as present;
// plain fs::exists follows links and would report it as absent.
bool present(const fs::path& p) { return fs::exists(fs::symlink_status(p)); }

// A download's temporary file and its shards' folder are the store's own
// names: a link there, live or dangling, is replaced by the file or folder
// (never followed: what it points to stays as it was); anything else that
// is not what the download makes is refused at once, and left alone.
TEST(ModelStore, TheLockTakesItsOwnNameAndNeverFollowsALink) {
    // What already occupies the download's name when the lock is tried.
    enum class At { LinkToFile, DanglingLink, LinkToDir, File, Dir, Fifo };
    struct Case {
        const char* name;
        DownloadLock::Kind kind;
        At at;
        const char* refusal;  // "": the lock is taken
    };
    using K = DownloadLock::Kind;
    const Case cases[] = {
        {"file: a link to a file", K::File, At::LinkToFile, ""},
        {"file: a dangling link", K::File, At::DanglingLink, ""},
        {"file: a link to a folder", K::File, At::LinkToDir, ""},
        {"file: a folder", K::File, At::Dir, "Failed to create temp file: Is a directory"},
        {"file: a FIFO", K::File, At::Fifo, "is not a regular file"},
        {"folder: a link to a folder", K::Directory, At::LinkToDir, ""},
        {"folder: a dangling link", K::Directory, At::DanglingLink, ""},
        {"folder: a link to a file", K::Directory, At::LinkToFile, ""},
        {"folder: a plain file", K::Directory, At::File, "Not a directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        const fs::path models = dir / "models";
        fs::create_directories(models);
        // A single file downloads to "m.gguf.tmp" and a sharded model into the folder "m.tmp", so
        // the name has to match the kind of lock.
        const fs::path name = models / (c.kind == K::File ? "m.gguf.tmp" : "m.tmp");
        const fs::path file_target = dir / "x";
        const fs::path dir_target = dir / "d";
        switch (c.at) {
            case At::LinkToFile:
                write_file(file_target, 4);
                // A relative link is resolved from the folder that holds it, here models, so
                // "../x" is file_target, one level above the models directory.
                fs::create_symlink("../x", name);
                break;
            // Nothing is written at x: if the lock opened the name for writing through the link, x
            // would be created, and the check after the lock looks for exactly that.
            case At::DanglingLink: fs::create_symlink("../x", name); break;
            case At::LinkToDir:
                write_file(dir_target / "inside", 4);
                fs::create_symlink("../d", name);
                break;
            case At::File: write_file(name, 4); break;
            case At::Dir: write_file(name / "inside", 4); break;
            // Opening a FIFO can block until the other end is opened, so a lock that opened it
            // carelessly could hang the test instead of failing it.
            case At::Fifo: ASSERT_EQ(::mkfifo(name.c_str(), 0600), 0); break;
        }
        try {
            // Taking the lock is the step under test: the constructor either replaces a link with
            // its own file or folder, or throws ModelError. The checks after it run only when it
            // was taken.
            const DownloadLock lock(name, c.kind, "m");
            EXPECT_STREQ(c.refusal, "");
            EXPECT_TRUE(lock.holds_path());
            // symlink_status again, since a link left in place would pass as its target's type
            // under fs::status.
            const auto st = fs::symlink_status(name);
            EXPECT_EQ(st.type(), c.kind == K::File ? fs::file_type::regular : fs::file_type::directory);
            // The lock made this file or folder itself, having replaced the link, so it may remove
            // it; the name must then be free.
            lock.remove_if_created();
            EXPECT_FALSE(present(name));
        } catch (const ModelError& e) {
            EXPECT_NE(std::string(c.refusal), "");
            EXPECT_NE(std::string(e.what()).find(c.refusal), std::string::npos) << e.what();
            // A refusal leaves in place whatever held the name, be it folder, FIFO or plain file.
            EXPECT_TRUE(present(name));
        }
        // What a link pointed to is as it was; a dangling one's target never appears.
        if (c.at == At::LinkToFile) { EXPECT_EQ(read_text(file_target), "xxxx"); }
        if (c.at == At::LinkToDir) { EXPECT_EQ(read_text(dir_target / "inside"), "xxxx"); }
        if (c.at == At::DanglingLink) { EXPECT_FALSE(present(file_target)); }
        // Nothing followed a link: nothing was made next to the targets.
        if (c.at == At::LinkToDir) { EXPECT_EQ(std::distance(fs::directory_iterator(dir_target), {}), 1); }
    }
}

TEST(ModelStore, DeleteRemovesEveryPieceAndNothingIsNoError) {
    test::TempDir dir;
    const fs::path models = dir.path();
    const ModelStore store{models, nullptr};
    testing::LogCapture log(kLogHfDownload);
    store.delete_model("absent");
    // Deleting an unknown id neither throws nor logs, so the captured target stays empty.
    EXPECT_TRUE(log.lines().empty());

    // One of each piece a model can leave: the main file, its mmproj companion, the temporary file
    // of both, the shard folder and the shards' temporary folder. A single delete has to clear all
    // six.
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
        // Also checks the round before: all three rounds use the id "p", so a piece left behind by
        // the last delete would show up here.
        EXPECT_FALSE(store.has_partial_download("p"));
        write_file(models / partial, 1);
        EXPECT_TRUE(store.has_partial_download("p"));
        // A partial download must not pass for an installed model.
        EXPECT_FALSE(store.has_model_file("p"));
        store.delete_model("p");
        EXPECT_FALSE(fs::exists(models / partial));
        // For the shard row, removing the part file is not enough; its folder has to go too.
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
