// Commands that change config.json at the same time keep every change: each
// applies its own to the record as it is at its save, under the lock beside
// the file, and none writes back a copy it read before another one saved.
//
// A command is held at its node's call by an answer that waits until the
// test lets it go (FakeNode::end_delays); its silence limit is the hang
// limit, so however long the other commands take, it still waits.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "cli/config.hpp"
#include "command_case.hpp"
#include "support/file_util.hpp"
#include "support/hang_limit.hpp"

namespace velkor::test {
namespace {

namespace fs = std::filesystem;

// A command line (without `--rpc`) and the call whose answer it saves.
struct Command {
    std::string name;
    std::vector<std::string> args;
    std::string method;
    json answer;
};

Command refresh() {
    return {"auth refresh", {"auth", "refresh"}, "velkor_refreshToken", json{{"access_token", "at-new"}, {"expires_in", 60}}};
}
Command stop(const std::string& id) {
    return {"model stop " + id, {"model", "stop", id}, "velkor_stopModel", json{{"stopped", true}}};
}

// What the stop of `id` prints last when it kept its stop.
std::string stopped(const std::string& id, const FakeNode& node) {
    return success("Model '" + id + "' stopped on " + node.url() +
                   " \u2014 memory released, and it will not be warmed again on restart");
}

// One run of a command against a node of its own.
class Running {
public:
    // Runs `c` now; `held`: its node keeps the answer until release().
    Running(const Command& c, const std::shared_ptr<TempHome>& home, bool held) : command_(c) {
        Script script = node_.on(c.method);
        if (held) script.delay(kHangLimit);
        script.result(c.answer);
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--rpc", node_.url()});
        const auto silence = std::chrono::duration_cast<std::chrono::milliseconds>(2 * kHangLimit).count();
        RunOptions options{.env = {{"VELKOR_TEST_HTTP_LIMITS", "10000," + std::to_string(silence) + ",67108864"}},
                           .home = home};
        result_ = std::async(std::launch::async, [args, options] { return run_velkor(args, options); });
    }
    // A held answer goes out, so that the run ends before its node stops.
    ~Running() { node_.end_delays(); }
    Running(const Running&) = delete;
    Running& operator=(const Running&) = delete;

    // Whether the node has the command's request.
    bool asked() const { return !node_.requests_for(command_.method).empty(); }
    void release() { node_.end_delays(); }
    RunResult wait() { return result_.get(); }
    const FakeNode& node() const { return node_; }

private:
    Command command_;
    FakeNode node_;
    std::future<RunResult> result_;
};

// A data root whose config.json holds `seed`, as a user's would before
// either command ran.
std::shared_ptr<TempHome> home_with(const cli::PersistedConfig& seed) {
    auto home = std::make_shared<TempHome>();
    write_fixture(home->velkor_home() / "config.json", cli::serialize_persisted_config(seed));
    return home;
}

cli::PersistedConfig stored(const TempHome& home) {
    const std::string text = read_file(home.velkor_home() / "config.json");
    const cli::PersistedConfig now = cli::deserialize_persisted_config(text);
    EXPECT_EQ(text, cli::serialize_persisted_config(now));  // one whole record, nothing after it
    return now;
}

const std::vector<std::string> kSaved = {"config.json", "config.json.lock"};

// A command waits at its call while another one saves; then its own save
// keeps the other's change, in either order. A stop whose id another stop
// took out first still stops and still says so, truly.
TEST(ConfigConcurrency, ACommandThatSavesAfterAnotherKeepsTheOthersChange) {
    struct Case {
        std::string name;
        Command slow, fast;
    };
    const Case cases[] = {
        {"a slow refresh, a stop meanwhile", refresh(), stop("m2")},
        {"a slow stop, a refresh meanwhile", stop("m2"), refresh()},
        {"a slow stop, a stop of the same id meanwhile", stop("m2"), stop("m2")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        cli::PersistedConfig seed;
        seed.refresh_token = "rt-old";
        seed.access_token = "at-old";
        seed.served_models = {"m1", "m2", "m3"};
        const auto home = home_with(seed);

        Running slow(c.slow, home, true);
        ASSERT_TRUE(eventually([&] { return slow.asked(); }));
        Running fast(c.fast, home, false);
        const RunResult f = fast.wait();
        slow.release();
        const RunResult s = slow.wait();

        EXPECT_EQ(f.status, 0) << f;
        EXPECT_EQ(s.status, 0) << s;
        // A stop's success line holds: m2 is listed no more.
        if (c.slow.method == "velkor_stopModel") {
            EXPECT_TRUE(s.out.ends_with(stopped("m2", slow.node()))) << s;
        }
        if (c.fast.method == "velkor_stopModel") {
            EXPECT_TRUE(f.out.ends_with(stopped("m2", fast.node()))) << f;
        }
        const cli::PersistedConfig now = stored(*home);
        EXPECT_EQ(now.served_models, (std::vector<std::string>{"m1", "m3"}));
        const bool refreshed = c.slow.method == "velkor_refreshToken" || c.fast.method == "velkor_refreshToken";
        EXPECT_EQ(now.access_token, refreshed ? "at-new" : "at-old");
        EXPECT_EQ(now.refresh_token, "rt-old");
        EXPECT_EQ(names_in(home->velkor_home()), kSaved);
    }
}

// Nine commands save at once: eight stops of different ids and a refresh,
// every answer let go together. Every change is kept, and a reader that
// looks at config.json all the while only ever finds a whole record.
TEST(ConfigConcurrency, NineCommandsSavingAtOnceKeepEveryChange) {
    cli::PersistedConfig seed;
    seed.refresh_token = "rt-old";
    seed.served_models = {"keep"};
    for (int i = 1; i <= 8; ++i) seed.served_models.push_back("m" + std::to_string(i));
    const auto home = home_with(seed);
    const fs::path file = home->velkor_home() / "config.json";

    std::vector<std::unique_ptr<Running>> runs;
    runs.push_back(std::make_unique<Running>(refresh(), home, true));
    for (int i = 1; i <= 8; ++i) runs.push_back(std::make_unique<Running>(stop("m" + std::to_string(i)), home, true));
    for (const auto& run : runs) ASSERT_TRUE(eventually([&] { return run->asked(); }));

    std::atomic<bool> done{false};
    std::vector<std::string> torn;
    std::thread reader([&] {
        while (!done) {
            std::ifstream in(file, std::ios::binary);
            if (!in) {
                torn.push_back("(config.json missing)");
                continue;
            }
            std::ostringstream text;
            text << in.rdbuf();
            try {
                (void)cli::deserialize_persisted_config(text.str());
            } catch (const Error&) {
                torn.push_back(text.str());
            }
            std::this_thread::yield();
        }
    });
    for (const auto& run : runs) run->release();
    std::vector<RunResult> results;
    for (const auto& run : runs) results.push_back(run->wait());
    done = true;
    reader.join();

    for (const auto& r : results) EXPECT_EQ(r.status, 0) << r;
    for (int i = 1; i <= 8; ++i) {
        const std::string id = "m" + std::to_string(i);
        EXPECT_TRUE(results[i].out.ends_with(stopped(id, runs[i]->node()))) << results[i];
    }
    EXPECT_TRUE(torn.empty()) << torn.size() << " torn reads, the first: " << torn.at(0);
    const cli::PersistedConfig now = stored(*home);
    EXPECT_EQ(now.served_models, std::vector<std::string>{"keep"});
    EXPECT_EQ(now.access_token, "at-new");
    EXPECT_EQ(now.refresh_token, "rt-old");
    EXPECT_EQ(names_in(home->velkor_home()), kSaved);
}

// Holds the lock of config.json in `dir` as a command would while it saves.
class HeldLock {
public:
    explicit HeldLock(const fs::path& dir) : path_(dir / "config.json.lock") {
        fd_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd_ < 0 || ::flock(fd_, LOCK_EX) != 0) throw std::runtime_error("cannot lock " + path_.string());
    }
    ~HeldLock() { release(); }
    void release() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    // Whether a process waits for this lock (the kernel's table of locks
    // lists it with "->", on the lock file's inode).
    bool waited_for() const {
        struct stat st {};
        if (::stat(path_.c_str(), &st) != 0) return false;
        std::ifstream locks("/proc/locks");
        const std::string inode = ":" + std::to_string(st.st_ino) + " ";
        for (std::string line; std::getline(locks, line);)
            if (line.find("-> FLOCK") != std::string::npos && line.find(inode) != std::string::npos) return true;
        return false;
    }

private:
    fs::path path_;
    int fd_ = -1;
};

// A command whose save meets the lock taken waits for it, then reads the
// record as the holder left it: it keeps what the holder wrote, and
// set-username keeps the identity stored meanwhile, sends it and makes up
// none.
TEST(ConfigConcurrency, ASaveWaitsForTheLockAndReadsTheRecordAsTheHolderLeftIt) {
    struct Case {
        std::string name;
        Command command;
        std::function<void(const cli::PersistedConfig&, const RunResult&, const FakeNode&)> check;
    };
    const Case cases[] = {
        {"model stop", stop("m2"),
         [](const cli::PersistedConfig& now, const RunResult& r, const FakeNode& node) {
             EXPECT_EQ(now.served_models, (std::vector<std::string>{"m1", "m9"}));
             EXPECT_EQ(now.did, "did:velkor:other");
             EXPECT_TRUE(r.out.ends_with(stopped("m2", node))) << r;
         }},
        {"set-username", {"set-username", {"set-username", "alice"}, "velkor_setUsername", json{{"status", "ok"}}},
         [](const cli::PersistedConfig& now, const RunResult& r, const FakeNode& node) {
             EXPECT_EQ(now.username, "alice");
             EXPECT_EQ(now.did, "did:velkor:other");
             EXPECT_EQ(now.served_models, (std::vector<std::string>{"m1", "m2", "m9"}));
             EXPECT_EQ(r.out.find("Generated identity"), std::string::npos) << r;
             const auto sent = node.requests_for("velkor_setUsername");
             ASSERT_EQ(sent.size(), 1u);
             EXPECT_EQ(sent[0].rpc_params, (json{{"did", "did:velkor:other"}, {"username", "alice"}}));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        cli::PersistedConfig seed;
        seed.served_models = {"m1", "m2"};
        const auto home = home_with(seed);
        HeldLock lock(home->velkor_home());
        Running run(c.command, home, false);
        ASSERT_TRUE(eventually([&] { return lock.waited_for(); }));
        // What another command saves while it holds the lock.
        cli::PersistedConfig other = seed;
        other.did = "did:velkor:other";
        other.served_models.push_back("m9");
        write_fixture(home->velkor_home() / "config.json", cli::serialize_persisted_config(other));
        lock.release();
        const RunResult r = run.wait();
        EXPECT_EQ(r.status, 0) << r;
        c.check(stored(*home), r, run.node());
    }
}

// A command holds its lock file open from before its call to its save. The
// lock file removed meanwhile (by hand, or by a tool that cleans the folder)
// does not let two saves in at once: a second command makes it anew and
// saves, and while a third holds the new lock, the first command's save
// waits for it, then keeps what both wrote.
TEST(ConfigConcurrency, ALockFileRemovedWhileACommandWaitsStillKeepsTheSavesApart) {
    cli::PersistedConfig seed;
    seed.refresh_token = "rt-old";
    seed.served_models = {"m1", "m2"};
    const auto home = home_with(seed);
    const fs::path lock_path = home->velkor_home() / "config.json.lock";

    Running slow(stop("m2"), home, true);
    ASSERT_TRUE(eventually([&] { return slow.asked(); }));
    ASSERT_TRUE(fs::remove(lock_path));
    Running second(refresh(), home, false);
    const RunResult f = second.wait();
    EXPECT_EQ(f.status, 0) << f;
    ASSERT_TRUE(fs::exists(lock_path));

    HeldLock lock(home->velkor_home());
    slow.release();
    ASSERT_TRUE(eventually([&] { return lock.waited_for(); }));
    cli::PersistedConfig other = stored(*home);
    other.did = "did:velkor:other";
    other.served_models.push_back("m9");
    write_fixture(home->velkor_home() / "config.json", cli::serialize_persisted_config(other));
    lock.release();
    const RunResult s = slow.wait();
    EXPECT_EQ(s.status, 0) << s;
    EXPECT_TRUE(s.out.ends_with(stopped("m2", slow.node()))) << s;

    const cli::PersistedConfig now = stored(*home);
    EXPECT_EQ(now.served_models, (std::vector<std::string>{"m1", "m9"}));
    EXPECT_EQ(now.access_token, "at-new");
    EXPECT_EQ(now.did, "did:velkor:other");
    EXPECT_EQ(names_in(home->velkor_home()), kSaved);
}

}  // namespace
}  // namespace velkor::test
