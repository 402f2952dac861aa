// The local model host under a limit on processes (`ulimit -u`, which counts
// threads too): a check of a model file whose process cannot be started is
// no fault of the file, and a thread that cannot be started is said as what
// it is, never as a bug. Root is not bound by the limit, so the program runs
// under a user id of its own, which nothing else on the machine runs as (the
// limit counts every process and thread of that user), a new one for each
// run, with a home that user owns.
#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "catalog/catalog.hpp"
#include "support/fake_node.hpp"
#include "support/file_util.hpp"
#include "support/run_velkor.hpp"
#include "support/tiny_gguf.hpp"

namespace velkor::test {
namespace {

namespace fs = std::filesystem;

// Whether a process of the machine has `uid` as its real user id.
bool uid_in_use(uid_t uid) {
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr) return true;
    bool used = false;
    while (const dirent* e = ::readdir(proc)) {
        if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
        std::ifstream status(std::string("/proc/") + e->d_name + "/status");
        for (std::string line; std::getline(status, line);) {
            if (line.rfind("Uid:", 0) != 0) continue;
            used = used || std::strtoul(line.c_str() + 4, nullptr, 10) == uid;
            break;
        }
    }
    ::closedir(proc);
    return used;
}

// A user id that no process has, another at each call: counted from this test
// process's id, which no other process running now has.
uid_t unused_uid() {
    static uid_t next = 200000 + static_cast<uid_t>(::getpid()) * 16;
    while (uid_in_use(next)) ++next;
    return next++;
}

// The program, run as `uid` under a limit of `processes` on that user's
// processes and threads: setpriv switches the user, prlimit sets the limit,
// each then executes the next.
std::vector<std::string> limited(uid_t uid, unsigned processes, const std::vector<std::string>& args) {
    const std::string id = std::to_string(uid);
    std::vector<std::string> argv = {"setpriv", "--reuid=" + id, "--regid=" + id, "--clear-groups", "prlimit",
                                     "--nproc=" + std::to_string(processes), VELKOR_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

// Everything under `root` (itself included) made the user's.
void hand_over(const fs::path& root, uid_t uid) {
    ASSERT_EQ(::lchown(root.c_str(), uid, uid), 0) << root;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        ASSERT_EQ(::lchown(e.path().c_str(), uid, uid), 0) << e.path();
    }
}

// Why the program cannot be run under another user here, or nothing.
std::optional<std::string> cannot_switch_user() {
    if (::geteuid() != 0) return "the current user cannot switch to another (root ignores the limit on processes)";
    for (const char* tool : {"/usr/bin/setpriv", "/usr/bin/prlimit"}) {
        if (::access(tool, X_OK) != 0) return std::string(tool) + " (util-linux) is not installed";
    }
    return std::nullopt;
}

// The catalog model served on a single stream: its own draft head, no drafter.
std::string single_stream_model() {
    for (const auto& e : catalog::builtin_catalog()) {
        if (e.mtp_kind == catalog::SpeculativeKind::Mtp && !e.drafter_id && !e.mmproj) return e.id;
    }
    return {};
}

const std::string kThreadLine =
    "Error: could not start a thread: Resource temporarily unavailable (the limit on processes, ulimit -u, may be "
    "too low)\n";

TEST(ModelProcessLimit, AProcessOrThreadThatCannotStartIsSaidAsWhatItIs) {
    if (const auto why = cannot_switch_user()) GTEST_SKIP() << "needs another user to run the program as: " << *why;
    const std::string single = single_stream_model();
    ASSERT_FALSE(single.empty());
    const std::string batch = "qwen3-0.6b";
    struct Row {
        std::string name;
        std::string model_id;
        EnvVars env;
        unsigned processes;
        std::vector<std::string> said;  // in the output or the log
        int status;
        bool kept;  // the trials' verdicts are in the data root afterwards
    };
    const auto loaded = [](const std::string& id) { return "Model " + id + " loaded\n"; };
    const EnvVars single_road = {{"VELKOR_PREFER_SPECULATION", "1"}};
    const std::vector<Row> rows = {
        // One process: the trials' child cannot be forked. The file loads
        // unchecked with one warning and nothing is kept of it; the turn's
        // thread cannot start after it.
        {.name = "no process for the trials",
         .model_id = single,
         .env = single_road,
         .processes = 1,
         .said = {single + ": the checks of the model file could not be run (the vocabulary trial could not start: "
                           "Resource temporarily unavailable); loading it without them\n",
                  loaded(single), kThreadLine},
         .status = 1,
         .kept = false},
        // Two: the template worker takes the second; the batch engine's
        // thread cannot start, and the chat goes to the network.
        {.name = "no thread for the batch engine",
         .model_id = batch,
         .processes = 2,
         .said = {"Failed to load locally: failed to spawn batch scheduler thread: Resource temporarily unavailable. "
                  "Falling back to network."},
         .status = 0,
         .kept = true},
        // Four: the program, the engine's thread and the template worker
        // with its watch; the turn's thread cannot start.
        {.name = "no thread for the turn",
         .model_id = batch,
         .processes = 4,
         .said = {loaded(batch), kThreadLine},
         .status = 1,
         .kept = true},
        // Five: the turn's thread starts, the threads ggml computes the
        // turn on cannot.
        {.name = "no thread for the computation",
         .model_id = batch,
         .processes = 5,
         .said = {loaded(batch), kThreadLine},
         .status = 1,
         .kept = true},
        {.name = "room", .model_id = batch, .processes = 64, .said = {loaded(batch), "[AI] Hello, world\n"},
         .status = 0, .kept = true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        FakeNode node;
        node.on("velkor_listModelEndpoints").result(json::array({"other-model"}));
        const auto home = std::make_shared<TempHome>();
        const fs::path models = home->velkor_home() / "models";
        fs::create_directories(models);
        write_tiny_gguf(models / (row.model_id + ".gguf"), tiny_hello_model());
        const uid_t uid = unused_uid();
        ASSERT_NO_FATAL_FAILURE(hand_over(home->path(), uid));
        EnvVars env = row.env;
        env["VELKOR_MODELS_DIR"] = models.string();
        env["VELKOR_GPU_LAYERS"] = "0";
        env["VELKOR_NOTHINK_MODELS"] = row.model_id;
        env["VELKOR_SKIP_MODEL_ADMISSION"] = "1";
        env["NO_COLOR"] = "1";
        const auto chat = [&](unsigned processes) {
            return run_process(limited(uid, processes,
                                       {"chat", row.model_id, "--temperature", "0", "--rpc", node.url()}),
                               make_env(env, home.get()), {.input = "hi\n/exit\n", .cwd = home->path()});
        };
        const RunResult r = chat(row.processes);
        if (r.status == 127 || r.err.find("setpriv: ") != std::string::npos) {
            GTEST_SKIP() << "cannot run the program as user " << uid << " here: " << r;
        }
        EXPECT_FALSE(r.signaled()) << r;
        EXPECT_EQ(r.status, row.status) << r;
        const std::string all = r.err + r.out;
        EXPECT_EQ(all.find("internal error"), std::string::npos) << r;
        EXPECT_EQ(all.find("libgomp"), std::string::npos) << r;
        for (const std::string& text : row.said) EXPECT_NE(all.find(text), std::string::npos) << text << "\n" << r;
        if (row.status == 1) {
            EXPECT_TRUE(r.err.ends_with(kThreadLine)) << r;
        }
        const fs::path cache = home->velkor_home() / "cache";
        EXPECT_EQ(fs::exists(cache / "vocabulary-trials"), row.kept) << r;
        EXPECT_EQ(fs::exists(cache / "graph-trials"), row.kept) << r;
        if (row.kept) continue;
        // With room, the same file is tried, passes, and is kept.
        const RunResult again = chat(64);
        EXPECT_EQ(again.status, 0) << again;
        EXPECT_NE(again.out.find("[AI] Hello, world\n"), std::string::npos) << again;
        EXPECT_EQ(again.err.find("could not be run"), std::string::npos) << again;
        EXPECT_TRUE(fs::exists(cache / "vocabulary-trials")) << again;
        EXPECT_TRUE(fs::exists(cache / "graph-trials")) << again;
    }
}

}  // namespace
}  // namespace velkor::test
