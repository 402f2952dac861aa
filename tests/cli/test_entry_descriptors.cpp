// What the program was given when it started, and what it opens itself: a
// path such as /dev/fd/N names the caller's descriptor only, a closed
// standard stream never carries the program's own traffic, and a stray
// VELKOR_BOUNDED_ENTRY in the environment changes nothing.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "command_case.hpp"
#include "model/bounded_child.hpp"
#include "support/file_util.hpp"
#include "support/pty_driver.hpp"
#include "support/raw_server.hpp"
#include "support/temp_dir.hpp"

namespace velkor::test {
namespace {

namespace fs = std::filesystem;

// Every connection held whole requests and nothing after them; how many
// requests there were in all.
std::size_t whole_requests_only(const RecordingServer& node) {
    std::size_t requests = 0;
    for (const auto& c : node.received()) {
        EXPECT_EQ(c.rest, "") << "the node received bytes that are no request";
        requests += c.requests.size();
    }
    return requests;
}

// A descriptor named as a path is the caller's only when the caller gave
// it. Otherwise the number is the program's own (its connection to the
// node, a file of its own) or a held standard stream, and the path names
// nothing: "No such file or directory", as the shell and cp say, with
// status 1, and no byte goes anywhere.
TEST(EntryDescriptors, APathNamesADescriptorOnlyWhenTheCallerGaveIt) {
    if (!fs::is_symlink("/dev/stdout") || !fs::is_symlink("/dev/fd"))
        GTEST_SKIP() << "/dev/stdout and /dev/fd are not the usual links to /proc/self here";
    struct Row {
        std::string name;
        std::string script;  // "$@" is velkor with its arguments, the path last
        std::string path;
        bool given;
        int requests = 1;  // -1: not told (the command's own lines fail first)
    };
    // `inference request --output-file`: the response is written to the path.
    const Row writes[] = {
        {"/dev/fd/3 given", "exec 3> g; \"$@\" /dev/fd/3", "/dev/fd/3", true},
        {"/dev/fd/3 not given", "\"$@\" /dev/fd/3", "/dev/fd/3", false},
        {"/proc/self/fd/3 given", "exec 3> g; \"$@\" /proc/self/fd/3", "/proc/self/fd/3", true},
        {"/proc/self/fd/3 not given", "\"$@\" /proc/self/fd/3", "/proc/self/fd/3", false},
        {"/proc/<pid>/fd/3 given", "exec 3> g; exec \"$@\" /proc/$$/fd/3", "/proc/{pid}/fd/3", true},
        {"/proc/<pid>/fd/3 not given", "exec \"$@\" /proc/$$/fd/3", "/proc/{pid}/fd/3", false},
        {"/proc/thread-self/fd/3 given", "exec 3> g; \"$@\" /proc/thread-self/fd/3", "/proc/thread-self/fd/3",
         true},
        {"/proc/thread-self/fd/3 not given", "\"$@\" /proc/thread-self/fd/3", "/proc/thread-self/fd/3", false},
        {"/dev/fd/7 given, a symlink to it", "exec 7> g; ln -s /dev/fd/7 link; \"$@\" link", "link", true},
        {"/dev/fd/7 not given, a symlink to it", "ln -s /dev/fd/7 link; \"$@\" link", "link", false},
        {"/dev/stdout with standard output closed", "\"$@\" /dev/stdout >&-", "/dev/stdout", false, -1},
    };
    for (const Row& row : writes) {
        SCOPED_TRACE("write, " + row.name);
        RecordingServer node(R"({"response":"The answer."})");
        TempDir dir;
        TempHome home;
        std::vector<std::string> argv = {"sh",          "-c",    "cd \"$0\" && " + row.script, dir.path().string(),
                                         VELKOR_BINARY, "inference", "request", "m", "hello", "--rpc", node.url(),
                                         "--output-file"};
        PtySession s(argv, make_env({}, &home), home.path());
        const pid_t pid = s.pid();  // the shell's, which the last `exec` makes the program's
        // Asked unless the command already failed on its own first lines.
        if (s.expect("Submit inference request?")) {
            s.send("y\n");
        } else {
            EXPECT_EQ(row.requests, -1) << s.output();
        }
        const RunResult r = s.wait();
        std::string path = row.path;
        if (const auto at = path.find("{pid}"); at != std::string::npos) path.replace(at, 5, std::to_string(pid));
        const std::size_t requests = whole_requests_only(node);
        if (row.requests != -1) {
            EXPECT_EQ(requests, static_cast<std::size_t>(row.requests));
        }
        if (row.given) {
            EXPECT_EQ(r.status, 0) << r;
            EXPECT_NE(r.out.find(success("Response saved to: " + path)), std::string::npos) << r;
            EXPECT_EQ(read_file(dir.path() / "g"), "The answer.");
        } else {
            EXPECT_EQ(r.status, 1) << r;
            if (row.requests != -1) {
                EXPECT_NE(r.out.find("Error: cannot write " + path + "\n\nCaused by:\n    No such file or directory"),
                          std::string::npos)
                    << r;
            }
            EXPECT_EQ(r.out.find("Response saved"), std::string::npos) << r;
            EXPECT_FALSE(fs::exists(dir.path() / "g"));
        }
    }

    // `ap2 sign-mandate --mandate-file`: the document is read from the path
    // and sent to the node.
    const std::string mandate = R"({"a":1})";
    const Row reads[] = {
        {"/dev/fd/3 given", "exec 3< m.json; \"$@\" /dev/fd/3", "/dev/fd/3", true},
        {"/dev/fd/3 not given", "\"$@\" /dev/fd/3", "/dev/fd/3", false, 0},
        {"/proc/self/fd/3 not given", "\"$@\" /proc/self/fd/3", "/proc/self/fd/3", false, 0},
        {"/dev/stdin given", "\"$@\" /dev/stdin < m.json", "/dev/stdin", true},
        {"/dev/stdin with standard input closed", "\"$@\" /dev/stdin <&-", "/dev/stdin", false, 0},
    };
    for (const Row& row : reads) {
        SCOPED_TRACE("read, " + row.name);
        RecordingServer node(R"({"vdc":1})");
        TempDir dir;
        TempHome home;
        write_fixture(dir.path() / "m.json", mandate);
        const std::vector<std::string> argv = {
            "sh",    "-c",      "cd \"$0\" && " + row.script, dir.path().string(), VELKOR_BINARY, "ap2",
            "sign-mandate", "--kind", "payment", "--signer-did", "did:a", "--rpc", node.url(), "--mandate-file"};
        const RunResult r = run_process(argv, make_env({}, &home));
        const auto connections = node.received();
        EXPECT_EQ(whole_requests_only(node), static_cast<std::size_t>(row.requests));
        if (row.given) {
            EXPECT_EQ(r.status, 0) << r;
            ASSERT_FALSE(connections.empty());
            ASSERT_FALSE(connections.back().requests.empty());
            EXPECT_NE(connections.back().requests.back().find(R"("mandate":{"a":1})"), std::string::npos)
                << connections.back().requests.back();
        } else {
            EXPECT_EQ(r.status, 1) << r;
            EXPECT_EQ(r.err, "Error: reading " + row.path + "\n\nCaused by:\n    No such file or directory (os error 2)\n")
                << r;
        }
    }
}

// Started with standard input, output or error closed, the program holds
// the number so that none of its connections or files takes it: the node
// receives the requests and nothing else (no result, no status line, no log
// line), whichever streams were closed.
TEST(EntryDescriptors, AClosedStandardStreamNeverCarriesTheProgramsTraffic) {
    struct Command {
        std::string name;
        std::vector<std::string> args;  // before --rpc
    };
    const Command commands[] = {
        {"rpc call", {"rpc", "call", "velkor_anything", "--params", "{\"k\":1}"}},
        {"status", {"status"}},
    };
    const std::vector<std::vector<int>> closings = {{0}, {1}, {2}, {0, 1, 2}};
    for (const Command& c : commands) {
        RecordingServer node(R"({"k":"v"})");
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--rpc", node.url()});
        const RunResult all_open = run_velkor(args);
        ASSERT_EQ(all_open.status, 0) << all_open;
        const std::size_t requests = whole_requests_only(node);
        ASSERT_GT(requests, 0u);
        for (const auto& closed : closings) {
            std::string name = c.name + ", closed:";
            for (const int fd : closed) name += " " + std::to_string(fd);
            SCOPED_TRACE(name);
            RecordingServer closed_node(R"({"k":"v"})");
            std::vector<std::string> closed_args = c.args;
            closed_args.insert(closed_args.end(), {"--rpc", closed_node.url()});
            RunOptions options;
            options.closed = closed;
            const RunResult r = run_velkor(closed_args, options);
            EXPECT_EQ(whole_requests_only(closed_node), requests);
            const bool out_closed = std::find(closed.begin(), closed.end(), 1) != closed.end();
            if (!out_closed) {
                EXPECT_EQ(r.status, 0) << r;
                EXPECT_EQ(r.out, all_open.out) << r;
            }
        }
    }
}

// A descriptor pair as an entry's parent hands it over: the writing end of
// a pipe, and a memory file of the parent's name holding `input`.
struct HandOff {
    int pipe_ends[2] = {-1, -1};
    int input = -1;
    explicit HandOff(const std::string& input_bytes) {
        EXPECT_EQ(::pipe2(pipe_ends, O_CLOEXEC), 0);
        input = ::memfd_create("velkor-entry", MFD_CLOEXEC);
        EXPECT_GE(input, 0);
        EXPECT_EQ(::write(input, input_bytes.data(), input_bytes.size()),
                  static_cast<ssize_t>(input_bytes.size()));
    }
    ~HandOff() {
        for (const int fd : {pipe_ends[0], pipe_ends[1], input}) ::close(fd);
    }
    HandOff(const HandOff&) = delete;
    HandOff& operator=(const HandOff&) = delete;
};

// VELKOR_BOUNDED_ENTRY that names no live hand-off (empty, not the form, or
// its descriptors not open as the parent opens them) is what an environment
// carries by mistake: the program drops it and runs. One whose descriptors
// are a hand-off's, but whose hand-off fails, ends with status 3 and never
// runs the program's own work.
TEST(EntryDescriptors, AStrayBoundedEntryValueChangesNothing) {
    TempDir dir;
    write_fixture(dir.path() / "file", "not a channel");
    const int file = ::open((dir.path() / "file").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(file, 0);
    int pipe_ends[2];
    ASSERT_EQ(::pipe2(pipe_ends, O_CLOEXEC), 0);
    const int other_memfd = ::memfd_create("another", MFD_CLOEXEC);
    ASSERT_GE(other_memfd, 0);
    const HandOff garbage("not an entry's input");
    model::bounded::Encoder e;
    e.u64(1);  // a parent that is not this process's
    e.u64(1 << 20);
    e.text("the vocabulary trial");
    e.text("");
    const HandOff orphan(e.take());

    struct Row {
        std::string name;
        std::string value;
        std::map<int, int> given;
        bool runs = true;  // false: a hand-off that failed, status 3
    };
    const Row rows[] = {
        {"empty", "", {}},
        {"a word", "x", {}},
        {"an entry's form, nothing open", "vocabulary-trial 5 6", {}},
        {"the standard streams", "vocabulary-trial 1 2", {}},
        {"a channel that is a file", "vocabulary-trial 5 6", {{5, file}, {6, garbage.input}}},
        {"a channel that reads", "vocabulary-trial 5 6", {{5, pipe_ends[0]}, {6, garbage.input}}},
        {"an input that is a file", "vocabulary-trial 5 6", {{5, pipe_ends[1]}, {6, file}}},
        {"an input that is another memory file", "vocabulary-trial 5 6", {{5, pipe_ends[1]}, {6, other_memfd}}},
        {"one descriptor for both", "vocabulary-trial 5 5", {{5, pipe_ends[1]}}},
        {"more after the form", "vocabulary-trial 5 6 7", {{5, garbage.pipe_ends[1]}, {6, garbage.input}}},
        {"a hand-off whose input is not an entry's", "vocabulary-trial 5 6",
         {{5, garbage.pipe_ends[1]}, {6, garbage.input}}, false},
        {"a hand-off from a parent that is not this one", "vocabulary-trial 5 6",
         {{5, orphan.pipe_ends[1]}, {6, orphan.input}}, false},
        {"a hand-off to an entry this program has not", "no-such-entry 5 6",
         {{5, orphan.pipe_ends[1]}, {6, orphan.input}}, false},
    };
    RecordingServer node(R"("0x1")");
    struct Command {
        std::vector<std::string> args;
        std::string out_prefix;
    };
    const Command commands[] = {
        {{"--version"}, "velkor 0.2.0\n"},
        {{"--help"}, "Velkor Network CLI"},
        {{"rpc", "call", "eth_chainId", "--rpc", node.url()}, ""},
    };
    for (const Row& row : rows) {
        for (const Command& c : commands) {
            SCOPED_TRACE(row.name + ", " + c.args.front());
            RunOptions options;
            options.env["VELKOR_BOUNDED_ENTRY"] = row.value;
            options.given = row.given;
            const RunResult r = run_velkor(c.args, options);
            if (row.runs) {
                EXPECT_EQ(r.status, 0) << r;
                EXPECT_TRUE(r.out.starts_with(c.out_prefix)) << r;
                EXPECT_EQ(r.err, "") << r;
            } else {
                EXPECT_EQ(r.status, 3) << r;
                EXPECT_EQ(r.out, "") << r;
            }
        }
    }
    // The command ran against the node in every row that runs, and only there.
    std::size_t runs = 0;
    for (const Row& row : rows) runs += row.runs ? 1 : 0;
    EXPECT_EQ(whole_requests_only(node), runs);
    for (const int fd : {file, pipe_ends[0], pipe_ends[1], other_memfd}) ::close(fd);
}

}  // namespace
}  // namespace velkor::test
