// The `model` sub-commands that work on this machine: download from a local
// stand-in for the model hub (HF_ENDPOINT), with its progress bar on a
// terminal and without one, and two downloads of one model at once;
// deletion, which refuses ids that would leave
// the models directory and removes exactly the model's files; and serving
// a generated model through the real llama.cpp runtime.
#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "model_support.hpp"
#include "support/fake_hub.hpp"
#include "support/hang_limit.hpp"
#include "support/pty_driver.hpp"
#include "support/tiny_gguf.hpp"

namespace velkor::test {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kRepo = "unsloth/Qwen3-0.6B-GGUF";
constexpr std::string_view kFile = "Qwen3-0.6B-Q4_K_M.gguf";

std::string download_preamble() {
    return header("Downloading Model: Qwen 3 0.6B") + "\n" + field("Model", "Qwen 3 0.6B") +
           field("Source", std::string(kRepo) + "/" + std::string(kFile)) + field("Size", "396.7 MB") + "\n";
}

// ------------------------------------------------------------------ download

TEST(ModelDownload, FetchesFromTheHubIntoTheStoreUnderItsName) {
    FakeHub hub;
    const std::string body = random_bytes(300'000, 7);
    hub.add_file(std::string(kRepo), std::string(kFile), {.bytes = body, .redirect = true});
    ModelMachine m;
    const EnvVars env = {{"HF_ENDPOINT", hub.url()}, {"NO_COLOR", "1"}};

    const RunResult r = m.run({"model", "download", "qwen3-0.6b"}, env);
    ASSERT_EQ(r.status, 0) << r;
    const fs::path stored = m.models() / "qwen3-0.6b.gguf";
    EXPECT_EQ(r.out, download_preamble() + success("Model downloaded to: " + stored.string())) << r;
    // No terminal: no bar, and nothing of it on standard error either.
    EXPECT_EQ(r.err.find("Download complete!"), std::string::npos) << r;
    // The catalog's size is far from the file's: a warning, not a failure.
    EXPECT_NE(r.err.find(" WARN qwen3-0.6b: on-disk size disagrees with the catalog (Checksum mismatch: expected "
                         "396705472 bytes, got 300000 bytes (99.9% deviation)). The download itself was verified "
                         "against the server's Content-Length; this points at a stale catalog entry, not a corrupt "
                         "file.\n"),
              std::string::npos)
        << r;
    EXPECT_EQ(read_file(stored), body);
    EXPECT_FALSE(fs::exists(m.models() / "qwen3-0.6b.gguf.tmp"));
    ASSERT_FALSE(hub.hub_requests().empty());
    EXPECT_EQ(hub.hub_requests().back().path, "/" + std::string(kRepo) + "/resolve/main/" + std::string(kFile));

    // A second run finds it and fetches nothing.
    const std::size_t requests = hub.hub_requests().size();
    const RunResult again = m.run({"model", "download", "qwen3-0.6b"}, env);
    EXPECT_EQ(again.status, 0) << again;
    EXPECT_EQ(again.out, success("Model 'qwen3-0.6b' is already downloaded") + field("Path", stored.string()));
    EXPECT_EQ(hub.hub_requests().size(), requests);
}

// The temporary name is the store's own: a link there, live or dangling, is
// replaced by the download's file and never followed, so what it points to
// stays as it was.
TEST(ModelDownload, ALinkAtTheTemporaryNameIsReplacedNeverFollowed) {
    FakeHub hub;
    const std::string body = random_bytes(300'000, 5);
    hub.add_file(std::string(kRepo), std::string(kFile), {.bytes = body});
    const EnvVars env = {{"HF_ENDPOINT", hub.url()}, {"NO_COLOR", "1"}};
    struct Case {
        const char* name;
        std::string target;  // relative to the models folder
        bool make_file, make_dir;
    };
    const Case cases[] = {
        {"a link to a file", "../x", true, false},
        {"a dangling link", "../x", false, false},
        {"a link to a folder", "../d", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ModelMachine m;
        const fs::path temp = m.models() / "qwen3-0.6b.gguf.tmp";
        const fs::path target = m.models() / c.target;
        if (c.make_file) write_fixture(target, "keep");
        if (c.make_dir) write_fixture(target / "inside", "keep");
        fs::create_directories(m.models());
        fs::create_symlink(c.target, temp);

        const RunResult r = m.run({"model", "download", "qwen3-0.6b"}, env);
        ASSERT_EQ(r.status, 0) << r;
        EXPECT_EQ(read_file(m.models() / "qwen3-0.6b.gguf"), body);
        EXPECT_FALSE(fs::exists(fs::symlink_status(temp))) << r;
        if (c.make_file) { EXPECT_EQ(read_file(target), "keep"); }
        if (c.make_dir) { EXPECT_EQ(read_file(target / "inside"), "keep"); }
        if (!c.make_file && !c.make_dir) { EXPECT_FALSE(fs::exists(fs::symlink_status(target))); }
    }
}

TEST(ModelDownload, OnATerminalABarFollowsTheBytes) {
    FakeHub hub;
    hub.add_file(std::string(kRepo), std::string(kFile), {.bytes = random_bytes(200'000, 3)});
    ModelMachine m;
    const RunResult r = m.run_pty({"model", "download", "qwen3-0.6b", "--source", "hf"}, {{"HF_ENDPOINT", hub.url()}});
    ASSERT_EQ(r.status, 0) << r;
    EXPECT_NE(r.out.find("Downloading from HuggingFace..."), std::string::npos) << r;
    EXPECT_NE(r.out.find("Download complete!"), std::string::npos) << r;
    EXPECT_NE(r.out.find("/378.33 MiB"), std::string::npos) << r;  // the bar's length is the catalog size
    EXPECT_NE(r.out.find("Model downloaded to: " + (m.models() / "qwen3-0.6b.gguf").string()), std::string::npos)
        << r;
}

TEST(ModelDownload, RefusalsAndFailures) {
    FakeHub hub;
    hub.add_file(std::string(kRepo), std::string(kFile), {.bytes = "x", .status = 404});
    ModelMachine m;
    const EnvVars env = {{"HF_ENDPOINT", hub.url()}};
    struct Row {
        std::string name;
        std::vector<std::string> args;
        std::string out;
        std::string err;
    };
    const Row rows[] = {
        {"an id outside the catalog", {"model", "download", "../../etc/passwd"}, "",
         "Error: Model '../../etc/passwd' not found in catalog. Use 'velkor model list' to see available models.\n"},
        {"network only: no verified provider without a node", {"model", "download", "qwen3-0.6b", "--source", "network"},
         download_preamble(),
         "Error: Download failed: No verified network provider holds 'qwen3-0.6b' and the source policy forbids "
         "HuggingFace\n"},
        {"the hub refuses", {"model", "download", "qwen3-0.6b", "--source", "Hf"}, download_preamble(),
         "Error: Download failed: "},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const RunResult r = m.run(row.args, env);
        EXPECT_EQ(r.status, 1) << r;
        EXPECT_EQ(r.out, row.out) << r;
        EXPECT_TRUE(starts_with(without_log_lines(r.err), row.err)) << r;
        EXPECT_FALSE(fs::exists(m.models() / "qwen3-0.6b.gguf"));
    }
}

// How often the hub was asked for this file of the repository.
std::size_t file_requests(const FakeHub& hub, std::string_view repo, std::string_view file) {
    const std::string path = "/" + std::string(repo) + "/resolve/main/" + std::string(file);
    std::size_t n = 0;
    for (const auto& r : hub.hub_requests()) n += r.path == path ? 1 : 0;
    return n;
}

// Two downloads of one model at once, each its own process, take turns: the
// second waits for the first, saying so on one line, then finds the model
// the first put in place and fetches nothing, or fetches it itself when the
// first failed; the model is whole either way. While a download runs, the
// model cannot be deleted under it.
TEST(ModelDownload, TwoDownloadsOfOneModelTakeTurns) {
    struct Shard {
        std::string file;  // in the repository
        std::string body;
        std::string stored;  // under the models directory
    };
    struct Row {
        std::string name;
        std::string id;
        std::string repo;
        std::vector<Shard> files;  // the first one's body stops halfway until released
        bool first_fails;          // its connection drops once released
    };
    const std::string one = random_bytes(300'000, 21);
    const std::string sharded_repo = "unsloth/Qwen3.5-122B-A10B-GGUF";
    const auto shard = [&](int i) {
        const std::string name = "Qwen3.5-122B-A10B-Q4_K_M-0000" + std::to_string(i) + "-of-00003.gguf";
        return Shard{"Q4_K_M/" + name, random_bytes(150'000, 30 + i), "qwen3.5-122b-a10b/" + name};
    };
    const Row rows[] = {
        {"the first completes", "qwen3-0.6b", std::string(kRepo), {{std::string(kFile), one, "qwen3-0.6b.gguf"}}, false},
        {"the first fails", "qwen3-0.6b", std::string(kRepo), {{std::string(kFile), one, "qwen3-0.6b.gguf"}}, true},
        {"a sharded model", "qwen3.5-122b-a10b", sharded_repo, {shard(1), shard(2), shard(3)}, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        FakeHub hub;
        const Shard& held = row.files.front();
        for (const Shard& f : row.files) hub.add_file(row.repo, f.file, {.bytes = f.body});
        hub.add_file(row.repo, held.file,
                     {.bytes = held.body,
                      .length = row.first_fails ? HubFile::Length::Truncated : HubFile::Length::Exact,
                      .send_bytes = 200'000,
                      .hold_at = 100'000});
        ModelMachine m;
        const EnvVars env = {{"HF_ENDPOINT", hub.url()}, {"NO_COLOR", "1"}};
        auto first = std::async(std::launch::async, [&] { return m.run({"model", "download", row.id}, env); });
        // Once it asks for the file, the first download holds the lock.
        ASSERT_TRUE(eventually([&] { return file_requests(hub, row.repo, held.file) == 1; }));

        const RunResult deleted = m.run({"model", "delete", row.id, "--yes"});
        EXPECT_EQ(deleted.status, 1) << deleted;
        EXPECT_NE(deleted.err.find("a download of " + row.id + " is under way"), std::string::npos) << deleted;

        const RunOptions o = m.options(env);
        PtySession second({VELKOR_BINARY, "model", "download", row.id}, make_env(o.env, o.home.get()));
        ASSERT_TRUE(second.expect(" INFO " + row.id + ": another download is writing ")) << second.output();
        if (row.first_fails) hub.add_file(row.repo, held.file, {.bytes = held.body});
        hub.release();

        const RunResult a = first.get();
        const RunResult b = second.wait();
        EXPECT_EQ(a.status, row.first_fails ? 1 : 0) << a;
        if (row.first_fails) {
            EXPECT_NE(a.err.find("Download stream error"), std::string::npos) << a;
        }
        EXPECT_EQ(b.status, 0) << b;
        EXPECT_NE(b.out.find("Model downloaded to: " + (m.models() / row.files.front().stored).string()),
                  std::string::npos)
            << b;
        // Waiting is one line, however long it lasts.
        EXPECT_EQ(b.out.find("another download is writing"), b.out.rfind("another download is writing")) << b;
        for (const Shard& f : row.files) EXPECT_TRUE(read_file(m.models() / f.stored) == f.body) << f.stored;
        EXPECT_EQ(file_requests(hub, row.repo, held.file), row.first_fails ? 2U : 1U);
        for (const char* partial : {".gguf.tmp", ".tmp"}) EXPECT_FALSE(fs::exists(m.models() / (row.id + partial)));
    }
}

// ------------------------------------------------------------------ delete

TEST(ModelDelete, RefusesIdsThatLeaveTheModelsDirectory) {
    ModelMachine m;
    // Files a traversal id would reach.
    const fs::path outside = write_fixture(m.models().parent_path() / "victim.gguf", "keep");
    write_fixture(m.models().parent_path() / "victim" / "x-00001-of-00002.gguf", "keep");
    m.serve({"../victim"});
    for (const std::string id : {"../victim", "..", "/etc/passwd", "a/../../victim", "sub/model", ""}) {
        SCOPED_TRACE(id);
        const RunResult r = m.run({"model", "delete", id, "--yes"});
        EXPECT_EQ(r.status, 1) << r;
        EXPECT_EQ(r.out, "") << r;
        EXPECT_EQ(r.err, "Error: Model ID '" + id + "' cannot name files in the models directory\n") << r;
    }
    EXPECT_EQ(read_file(outside), "keep");
    EXPECT_TRUE(fs::exists(m.models().parent_path() / "victim" / "x-00001-of-00002.gguf"));
    EXPECT_EQ(m.served(), std::vector<std::string>{"../victim"});
}

TEST(ModelDelete, RemovesExactlyTheModelsFilesAndItsServedEntries) {
    ModelMachine m;
    const std::vector<std::string> theirs = {"qwen3-0.6b.gguf", "qwen3-0.6b.mmproj.gguf", "qwen3-0.6b.gguf.tmp",
                                             "qwen3-0.6b/Q-00001-of-00002.gguf", "qwen3-0.6b.tmp/part"};
    const std::vector<std::string> others = {"qwen3-0.6b-extra.gguf", "qwen3-0.6bx.gguf", "qwen3-0.6b.txt",
                                             "my-model.gguf", "my-model/qwen3-0.6b.gguf"};
    for (const auto& f : theirs) m.add_file(f);
    for (const auto& f : others) m.add_file(f);
    m.serve({"qwen3-0.6b", "M", "qwen3-0.6b", "my-model"});

    const RunResult r = m.run({"model", "delete", "qwen3-0.6b", "-y"});
    ASSERT_EQ(r.status, 0) << r;
    EXPECT_EQ(r.out, success("Model 'qwen3-0.6b' deleted (local files and HF cache removed)"));
    for (const auto& f : theirs) EXPECT_FALSE(fs::exists(m.models() / f)) << f;
    EXPECT_FALSE(fs::exists(m.models() / "qwen3-0.6b"));
    for (const auto& f : others) EXPECT_TRUE(fs::exists(m.models() / f)) << f;
    EXPECT_EQ(m.served(), (std::vector<std::string>{"M", "my-model"}));

    // Any id whose file is there goes, catalog or not; an absent one is only reported.
    const RunResult own = m.run({"model", "delete", "my-model", "--yes"});
    EXPECT_EQ(own.status, 0) << own;
    EXPECT_FALSE(fs::exists(m.models() / "my-model.gguf"));
    EXPECT_FALSE(fs::exists(m.models() / "my-model"));  // the directory named after it goes too
    EXPECT_EQ(m.served(), std::vector<std::string>{"M"});

    m.serve({"gone"});
    const RunResult absent = m.run({"model", "delete", "gone", "--yes"});
    EXPECT_EQ(absent.status, 0) << absent;
    EXPECT_EQ(absent.out, info("Model 'gone' is not downloaded"));
    EXPECT_EQ(m.served(), std::vector<std::string>{"gone"});
}

TEST(ModelDelete, AnInterruptedDownloadIsTheModelsToo) {
    FakeHub hub;
    const std::string body = random_bytes(300'000, 11);
    hub.add_file(std::string(kRepo), std::string(kFile),
                 {.bytes = body, .length = HubFile::Length::Truncated, .send_bytes = 100'000});
    ModelMachine m;
    const EnvVars env = {{"HF_ENDPOINT", hub.url()}};
    const fs::path partial = m.models() / "qwen3-0.6b.gguf.tmp";

    // The connection drops halfway, as when the user stops the download.
    const RunResult cut = m.run({"model", "download", "qwen3-0.6b"}, env);
    EXPECT_EQ(cut.status, 1) << cut;
    ASSERT_TRUE(fs::exists(partial));
    m.serve({"qwen3-0.6b", "other"});

    const RunResult deleted = m.run({"model", "delete", "qwen3-0.6b", "--yes"});
    EXPECT_EQ(deleted.status, 0) << deleted;
    EXPECT_EQ(deleted.out, success("Model 'qwen3-0.6b' deleted (local files and HF cache removed)")) << deleted;
    EXPECT_FALSE(fs::exists(partial));
    EXPECT_EQ(m.served(), std::vector<std::string>{"other"});

    // A staging folder of shards alone counts as well.
    write_fixture(m.models() / "qwen3-0.6b.tmp" / "part.gguf.tmp", "half");
    EXPECT_EQ(m.run({"model", "delete", "qwen3-0.6b", "-y"}).status, 0);
    EXPECT_FALSE(fs::exists(m.models() / "qwen3-0.6b.tmp"));
    const RunResult nothing = m.run({"model", "delete", "qwen3-0.6b", "-y"});
    EXPECT_EQ(nothing.out, info("Model 'qwen3-0.6b' is not downloaded")) << nothing;

    // The next download starts from the first byte: a stale partial file
    // longer than the model leaves nothing of itself behind.
    write_fixture(partial, std::string(500'000, 'x'));
    hub.add_file(std::string(kRepo), std::string(kFile), {.bytes = body});
    const RunResult again = m.run({"model", "download", "qwen3-0.6b"}, env);
    ASSERT_EQ(again.status, 0) << again;
    EXPECT_EQ(read_file(m.models() / "qwen3-0.6b.gguf"), body);
    EXPECT_FALSE(fs::exists(partial));
}

// A link that a download's names hold (live or dangling) is the model's
// leftover too: delete removes the link, not what it points to.
TEST(ModelDelete, RemovesLinksAtTheDownloadsNamesNotTheirTargets) {
    struct Case {
        const char* name;
        std::string at;      // in the models folder
        std::string target;  // relative to the models folder
        bool make_target;
    };
    const Case cases[] = {
        {"a dangling link at the temporary file", "qwen3-0.6b.gguf.tmp", "../x", false},
        {"a link to a file at the temporary file", "qwen3-0.6b.gguf.tmp", "../x", true},
        {"a dangling link at the projector's temporary file", "qwen3-0.6b.mmproj.gguf.tmp", "../x", false},
        {"a dangling link at the shards' folder", "qwen3-0.6b.tmp", "../d", false},
        {"a link to a folder at the shards' folder", "qwen3-0.6b.tmp", "../d", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ModelMachine m;
        const fs::path link = m.models() / c.at;
        const fs::path target = m.models() / c.target;
        if (c.make_target) write_fixture(c.target == "../d" ? target / "inside" : target, "keep");
        fs::create_directories(m.models());
        fs::create_symlink(c.target, link);

        const RunResult r = m.run({"model", "delete", "qwen3-0.6b", "-y"});
        ASSERT_EQ(r.status, 0) << r;
        EXPECT_EQ(r.out, success("Model 'qwen3-0.6b' deleted (local files and HF cache removed)")) << r;
        EXPECT_FALSE(fs::exists(fs::symlink_status(link))) << r;
        if (c.make_target) { EXPECT_EQ(read_file(c.target == "../d" ? target / "inside" : target), "keep"); }
    }
}

TEST(ModelDelete, AsksFirstAndTheDefaultIsNo) {
    ModelMachine m;
    m.add_file("qwen3-4b.gguf");
    m.serve({"qwen3-4b"});

    // Without a terminal the question cannot be asked: nothing changes.
    const RunResult script = m.run({"model", "delete", "qwen3-4b"});
    EXPECT_EQ(script.status, 1) << script;
    EXPECT_NE(script.err.find("no terminal is available"), std::string::npos) << script;

    {
        PtySession s({VELKOR_BINARY, "model", "delete", "qwen3-4b"},
                     make_env({{"VELKOR_MODELS_DIR", m.models().string()}, {"VELKOR_NO_BANNER", "1"}},
                              m.options().home.get()));
        ASSERT_TRUE(s.expect("Delete model 'qwen3-4b' and all cached files?")) << s.output();
        s.send("\n");
        const RunResult r = s.wait();
        EXPECT_EQ(r.status, 0) << r;
        EXPECT_NE(r.out.find(info("Cancelled")), std::string::npos) << r;
    }
    EXPECT_TRUE(fs::exists(m.models() / "qwen3-4b.gguf"));
    EXPECT_EQ(m.served(), std::vector<std::string>{"qwen3-4b"});

    PtySession s({VELKOR_BINARY, "model", "delete", "qwen3-4b"},
                 make_env({{"VELKOR_MODELS_DIR", m.models().string()}, {"VELKOR_NO_BANNER", "1"}},
                          m.options().home.get()));
    ASSERT_TRUE(s.expect("Delete model 'qwen3-4b' and all cached files?")) << s.output();
    s.send("y\n");
    const RunResult r = s.wait();
    EXPECT_EQ(r.status, 0) << r;
    EXPECT_FALSE(fs::exists(m.models() / "qwen3-4b.gguf"));
    EXPECT_TRUE(m.served().empty());
}

// ------------------------------------------------------------------ serve

TEST(ModelServe, LoadsAGeneratedModelFromTheStoreAndRecordsIt) {
    ModelMachine m;
    write_tiny_gguf(m.models() / "qwen3-0.6b.gguf", {.n_layer = 1, .n_ff = 32});
    m.serve({"other"});
    const std::string out = header("Serving Model: Qwen 3 0.6B") + success("Model 'Qwen 3 0.6B' loaded successfully!") +
                            "\n" + info("Model is ready for inference. Use 'velkor chat' to interact.");

    // Node-only options change nothing on this road.
    const RunResult r = m.run({"model", "serve", "qwen3-0.6b", "--private", "--cluster", "--no-speculative",
                               "--admin-token", "t"});
    ASSERT_EQ(r.status, 0) << r;
    EXPECT_EQ(r.out, out) << r;
    EXPECT_EQ(m.served(), (std::vector<std::string>{"other", "qwen3-0.6b"}));

    // Twice leaves one entry.
    const RunResult again = m.run({"model", "serve", "qwen3-0.6b"});
    EXPECT_EQ(again.status, 0) << again;
    EXPECT_EQ(m.served(), (std::vector<std::string>{"other", "qwen3-0.6b"}));

    // And `list` shows it as served here.
    const RunResult list = m.run({"model", "list", "--serving", "--format", "json"});
    EXPECT_EQ(json::parse(list.out).at(0).at("availability"), "local") << list;
}

TEST(ModelServe, TheModelHostLogsThroughTheProgramsFilter) {
    ModelMachine m;
    write_tiny_gguf(m.models() / "qwen3-0.6b.gguf", {.n_layer = 1, .n_ff = 32});
    const std::string stamp = R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{6}Z)";
    struct Row {
        std::vector<std::string> args;
        std::string line;  // every line of standard error has this form
        std::string loaded;
    };
    const Row rows[] = {
        {{"model", "serve", "qwen3-0.6b"}, stamp + R"( (TRACE|DEBUG| INFO| WARN|ERROR) [^ ].*)",
         " INFO Model qwen3-0.6b loaded: "},
        // The target shows under --verbose, and only the program's own targets
        // pass: nothing of llama.cpp or of the batch engine.
        {{"--verbose", "model", "serve", "qwen3-0.6b"}, stamp + R"( (DEBUG| INFO| WARN|ERROR) velkor[a-z_:]*: .*)",
         " INFO velkor_model::runtime: Model qwen3-0.6b loaded: "},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.args.front());
        const RunResult r = m.run(row.args, {{"NO_COLOR", "1"}});
        ASSERT_EQ(r.status, 0) << r;
        std::istringstream lines(r.err);
        bool loaded = false;
        for (std::string line; std::getline(lines, line);) {
            EXPECT_TRUE(std::regex_match(line, std::regex(row.line))) << line;
            if (line.find(row.loaded) == std::string::npos) continue;
            loaded = true;
            EXPECT_TRUE(std::regex_search(line, std::regex(R"( params, 1 layers, trained_context=4096, effective_context=\d+$)")))
                << line;
        }
        EXPECT_TRUE(loaded) << r;
    }
}

TEST(ModelServe, RefusalsOfTheLocalRoad) {
    ModelMachine m;
    m.add_file("my-model.gguf");                             // on disk, not in the catalog
    write_fixture(m.models() / "qwen3-1.7b.gguf", "not a gguf");  // in the catalog, unloadable
    struct Row {
        std::string id;
        std::string out;
        std::string err;
    };
    const Row rows[] = {
        {"my-model", "", "Error: Model 'my-model' not found in catalog\n"},
        {"qwen3-4b", "", "Error: Model 'qwen3-4b' is not downloaded. Run 'velkor model download qwen3-4b' first.\n"},
        {"qwen3-1.7b", header("Serving Model: Qwen 3 1.7B"), "Error: Failed to load model: "},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.id);
        const RunResult r = m.run({"model", "serve", row.id});
        EXPECT_EQ(r.status, 1) << r;
        EXPECT_EQ(r.out, row.out) << r;
        EXPECT_TRUE(starts_with(without_log_lines(r.err), row.err)) << r;
    }
    EXPECT_FALSE(std::filesystem::exists(m.config_file()));
}

TEST(ModelServe, AnUnwritableConfigurationDoesNotFailTheServe) {
    ModelMachine m;
    write_tiny_gguf(m.models() / "qwen3-0.6b.gguf", {.n_layer = 1, .n_ff = 32});
    // The data root is a file: nothing can be written under it.
    write_fixture(m.config_file().parent_path(), "a file where the data root should be");
    const RunResult r = m.run({"model", "serve", "qwen3-0.6b"});
    EXPECT_EQ(r.status, 0) << r;
    EXPECT_TRUE(r.out.ends_with(info("Model is ready for inference. Use 'velkor chat' to interact."))) << r;
}

}  // namespace
}  // namespace velkor::test
