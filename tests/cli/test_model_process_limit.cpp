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
#include <functional>
#include <memory>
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
    const EnvVars single_road = {{"VELKOR_PREFER_SPECULATION", "1"}};
    const std::string unchecked = ": the checks of the model file could not be run (the vocabulary trial could not "
                                  "start: Resource temporarily unavailable); loading it without them\n";
    const std::string fallback =
        "Failed to load locally: failed to spawn batch scheduler thread: Resource temporarily unavailable. Falling "
        "back to network.";
    const std::string replied = "[AI] Hello, world\n";

    // One chat of `model_id` under a limit of `processes`, as a user of its
    // own, in a home of its own.
    struct Chat {
        RunResult result;
        fs::path cache;  // the data root's cache folder
        std::function<RunResult(unsigned)> again;
    };
    const auto chat_under = [&](const std::string& model_id, const EnvVars& road, unsigned processes) {
        auto node = std::make_shared<FakeNode>();
        node->on("velkor_listModelEndpoints").result(json::array({"other-model"}));
        const auto home = std::make_shared<TempHome>();
        const fs::path models = home->velkor_home() / "models";
        fs::create_directories(models);
        write_tiny_gguf(models / (model_id + ".gguf"), tiny_hello_model());
        const uid_t uid = unused_uid();
        hand_over(home->path(), uid);
        EnvVars env = road;
        env["VELKOR_MODELS_DIR"] = models.string();
        env["VELKOR_GPU_LAYERS"] = "0";
        env["VELKOR_NOTHINK_MODELS"] = model_id;
        env["VELKOR_SKIP_MODEL_ADMISSION"] = "1";
        env["NO_COLOR"] = "1";
        Chat c;
        c.cache = home->velkor_home() / "cache";
        c.again = [=](unsigned n) {
            return run_process(limited(uid, n, {"chat", model_id, "--temperature", "0", "--rpc", node->url()}),
                               make_env(env, home.get()), {.input = "hi\n/exit\n", .cwd = home->path()});
        };
        c.result = c.again(processes);
        return c;
    };
    const auto cannot_run = [](const RunResult& r) {
        return r.status == 127 || r.err.find("setpriv: ") != std::string::npos;
    };

    // One process: no trial's child can be forked, and no thread started.
    // The file loads unchecked with one warning and nothing is kept of it;
    // the turn's thread cannot start after it. With room, the same file is
    // tried, passes, and is kept.
    {
        SCOPED_TRACE("one process");
        Chat c = chat_under(single, single_road, 1);
        const RunResult& r = c.result;
        if (cannot_run(r)) GTEST_SKIP() << "cannot run the program as another user here: " << r;
        EXPECT_FALSE(r.signaled()) << r;
        EXPECT_EQ(r.status, 1) << r;
        const std::string all = r.err + r.out;
        EXPECT_NE(all.find(single + unchecked), std::string::npos) << r;
        EXPECT_EQ(all.find("could not be run"), all.rfind("could not be run")) << "said once: " << r;
        EXPECT_NE(all.find("Model " + single + " loaded\n"), std::string::npos) << r;
        EXPECT_TRUE(r.err.ends_with(kThreadLine)) << r;
        EXPECT_FALSE(fs::exists(c.cache / "vocabulary-trials")) << r;
        EXPECT_FALSE(fs::exists(c.cache / "graph-trials")) << r;
        const RunResult again = c.again(64);
        EXPECT_EQ(again.status, 0) << again;
        EXPECT_NE(again.out.find(replied), std::string::npos) << again;
        EXPECT_EQ(again.err.find("could not be run"), std::string::npos) << again;
        EXPECT_TRUE(fs::exists(c.cache / "vocabulary-trials")) << again;
        EXPECT_TRUE(fs::exists(c.cache / "graph-trials")) << again;
    }

    // Every limit from one process up, on both roads: wherever the program
    // runs out of processes (the trials, the template worker, the engine's
    // thread, the turn's, the threads ggml computes on), it says so as what
    // it is and ends as the chat does for it. It never aborts, never dies
    // by a signal and never speaks of a bug. Which step meets the limit
    // first depends on timing, so each run is held to the endings alone.
    struct Road {
        std::string name;
        std::string model_id;
        EnvVars env;
    };
    const Road roads[] = {{"single stream", single, single_road}, {"batch engine", batch, {}}};
    for (const Road& road : roads) {
        bool seen_thread_line = false;
        for (unsigned processes = 1; processes <= 10; ++processes) {
            SCOPED_TRACE(road.name + ", at most " + std::to_string(processes) + " processes");
            const RunResult r = chat_under(road.model_id, road.env, processes).result;
            EXPECT_FALSE(r.signaled()) << r;
            const std::string all = r.err + r.out;
            EXPECT_EQ(all.find("internal error"), std::string::npos) << r;
            EXPECT_EQ(all.find("libgomp"), std::string::npos) << r;
            // The file is sound: no trial may turn the limit against it.
            EXPECT_EQ(all.find("Failed to load GGUF model"), std::string::npos) << r;
            if (all.find("could not be run") != std::string::npos) {
                EXPECT_NE(all.find(road.model_id + ": the checks of the model file could not be run ("),
                          std::string::npos)
                    << r;
            }
            if (r.status == 1) {
                EXPECT_TRUE(r.err.ends_with(kThreadLine)) << r;
                seen_thread_line = true;
            } else {
                EXPECT_EQ(r.status, 0) << r;
                EXPECT_TRUE(r.out.find(replied) != std::string::npos || all.find(fallback) != std::string::npos)
                    << r;
            }
        }
        EXPECT_TRUE(seen_thread_line) << road.name;
        SCOPED_TRACE(road.name + ", room");
        const RunResult r = chat_under(road.model_id, road.env, 64).result;
        EXPECT_EQ(r.status, 0) << r;
        EXPECT_NE(r.out.find(replied), std::string::npos) << r;
    }
}

}  // namespace
}  // namespace velkor::test
