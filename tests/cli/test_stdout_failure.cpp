// Standard output that takes no more: a full device, or a pipe whose reader
// has gone while SIGPIPE is ignored. The command ends with status 1 and one
// line on standard error that names the cause, and a command that would go
// on writing (a watch, a subscription, a streamed reply) stops there.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/fake_node.hpp"
#include "support/run_velkor.hpp"
#include "support/temp_dir.hpp"
#include "support/tiny_gguf.hpp"

namespace velkor::test {
namespace {

std::size_t count_of(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// A local model whose reply never ends by itself.
std::shared_ptr<TempHome> home_with_endless_model() {
    auto home = std::make_shared<TempHome>();
    const std::filesystem::path models = home->velkor_home() / "models";
    std::filesystem::create_directories(models);
    TinyModelSpec endless;
    endless.chat_template = kTinyChatMl;
    endless.script = {"la", " "};
    endless.script_loops = true;
    endless.n_ctx_train = 32768;
    write_tiny_gguf(models / "qwen3-1.7b.gguf", endless);
    return home;
}

// A device that takes no byte ("No space left on device"), as /dev/full
// is, made in `dir`: as root, a fault of the program's writer could replace
// /dev/full itself. A user who cannot make a device cannot replace it
// either, and is given /dev/full. Empty when neither is to be had.
std::filesystem::path full_device(const TempDir& dir) {
    const std::filesystem::path path = dir / "full";
    if (::mknod(path.c_str(), S_IFCHR | 0600, ::makedev(1, 7)) == 0) return path;
    if (::geteuid() != 0) return "/dev/full";
    return {};
}

TEST(StdoutFailure, EndsTheCommandWithOneLine) {
    FakeNode node;
    node.on("velkor_memoryBudget").result(json{{"total_bytes", 100}, {"used_bytes", 1}});
    node.on("velkor_iroh_fetchBlob").result(json{{"bytes_b64", "aGVsbG8="}});
    node.on("velkor_eventStatus").result(json{{"current_sequence", 1}});
    // Every poll brings an event: the subscription never pauses.
    node.on("velkor_getEvents").result(json::parse(R"({"events":[{"sequence":1,"event_type":"transfer"}]})"));

    enum class Sink { Full, NoReader, ReaderGoes };
    struct Case {
        std::string name;
        std::vector<std::string> args;
        Sink sink;
        bool ignore_sigpipe;
        std::string reason;          // of the one line; empty: killed by SIGPIPE, nothing said
        std::string close_at = "";   // ReaderGoes: the reader leaves once this has come
        bool alone = true;           // the line is all of standard error
        bool local_model = false;
    };
    const std::string rpc = node.url();
    const std::string full = "No space left on device";
    const std::string gone = "Broken pipe";
    const std::vector<Case> cases = {
        {"help", {"--help"}, Sink::Full, false, full},
        {"help of a word", {"help", "status"}, Sink::Full, false, full},
        {"version option", {"--version"}, Sink::Full, false, full},
        {"version", {"version"}, Sink::Full, false, full},
        {"version detailed", {"version", "--detailed"}, Sink::Full, false, full},
        {"model list", {"model", "list"}, Sink::Full, false, full},
        {"status json", {"status", "--json", "--rpc", rpc}, Sink::Full, false, full},
        {"blob bytes", {"iroh", "fetch", "--uri", "velkor://blob/x", "--rpc", rpc}, Sink::Full, false, full},
        {"status json, no reader", {"status", "--json", "--rpc", rpc}, Sink::NoReader, true, gone},
        // At its default SIGPIPE ends the program, as it ends every tool.
        {"status json, no reader, SIGPIPE", {"status", "--json", "--rpc", rpc}, Sink::NoReader, false, ""},
        {"status watch", {"status", "--watch", "500", "--json", "--rpc", rpc}, Sink::ReaderGoes, true, gone, "\n"},
        {"status watch text", {"status", "--watch", "500", "--rpc", rpc}, Sink::ReaderGoes, true, gone, "ctrl-c"},
        {"events subscribe", {"events", "subscribe", "--format", "json", "--rpc", rpc}, Sink::ReaderGoes, true, gone,
         "\n", false},
        {"streamed reply",
         {"chat", "qwen3-1.7b", "--max-tokens", "30000", "--temperature", "0", "--rpc", "http://127.0.0.1:9"},
         Sink::ReaderGoes, true, gone, "[AI]", false, true},
    };
    const TempDir dir;
    const std::filesystem::path full_sink = full_device(dir);
    std::vector<std::string> skipped;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunOptions options{.ignore_sigpipe = c.ignore_sigpipe};
        if (c.sink == Sink::Full) {
            if (full_sink.empty()) {
                skipped.push_back(c.name + ": no full device can be made here");
                continue;
            }
            options.stdout_path = full_sink;
        }
        if (c.sink == Sink::NoReader) options.stdout_close_at = "";
        if (c.sink == Sink::ReaderGoes) options.stdout_close_at = c.close_at;
        if (c.local_model) {
            options.home = home_with_endless_model();
            options.input = "go\n/exit\n";
            options.env = {{"VELKOR_GPU_LAYERS", "0"},
                           {"VELKOR_NOTHINK_MODELS", "qwen3-1.7b"},
                           {"VELKOR_SKIP_MODEL_ADMISSION", "1"}};
        }
        const RunResult r = run_velkor(c.args, options);
        ASSERT_FALSE(r.timed_out) << r;
        if (c.reason.empty()) {
            EXPECT_EQ(r.signal, SIGPIPE) << r;
            EXPECT_EQ(r.err, "") << r;
            continue;
        }
        EXPECT_EQ(r.status, 1) << r;
        const std::string line = "Error: write failure on standard output: " + c.reason + "\n";
        if (c.alone) {
            EXPECT_EQ(r.err, line) << r;
        } else {
            EXPECT_TRUE(r.err.ends_with(line)) << r;
            EXPECT_EQ(count_of(r.err, "Error:"), 1u) << r;
        }
    }
    if (!skipped.empty() && !HasFailure()) {
        std::string why;
        for (const std::string& s : skipped) why += "\n  " + s;
        GTEST_SKIP() << "the other cases passed; these could not run here:" << why;
    }
}

// A pipe that is full for the moment is no failure, also when its writing
// end was left non-blocking: the text (more than the pipe holds) comes whole.
TEST(StdoutFailure, AFullNonBlockingPipeIsWaitedFor) {
    const RunResult plain = run_velkor({"--help"});
    ASSERT_EQ(plain.status, 0) << plain;
    ASSERT_GT(plain.out.size(), 4096u);
    const RunResult r = run_velkor({"--help"}, {.stdout_nonblocking = true});
    EXPECT_EQ(r.status, 0) << r;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, plain.out);
}

}  // namespace
}  // namespace velkor::test
