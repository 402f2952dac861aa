// Whole-file writers: what a write does to each kind of thing at the path
// (the program's own files are replaced, paths the user named are followed
// or written through), temporary files left by writers that died, and new
// files that never replace one that appeared meanwhile.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "support/file_util.hpp"
#include "support/temp_dir.hpp"
#include "types/error.hpp"
#include "types/file_write.hpp"

namespace velkor::types {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::TempDir;
using test::write_fixture;

std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

mode_t mode_of(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
}

std::string error_of(const std::function<void()>& f) {
    try {
        f();
    } catch (const Error& e) {
        return e.message();
    }
    return "<no error>";
}

// What each kind of thing at the path becomes, for a file of ours and for a
// path the user named. Every row writes "new" with mode 0600 under umask 0.
TEST(FileWrite, WhatIsAtThePathDecidesHowItIsWritten) {
    struct Row {
        std::string name;
        std::function<void(const fs::path& dir)> make;  // puts something at dir/"out"
        bool user_named;
        std::string out;  // what reading dir/"out" gives afterwards
        bool out_is_link;
        std::string other;  // dir/"other" afterwards; empty: not there
    };
    const auto link_to = [](std::string target) {
        return [target](const fs::path& dir) {
            write_fixture(dir / "other", "old");
            fs::create_symlink(target, dir / "out");
        };
    };
    const auto regular = [](const fs::path& dir) { write_fixture(dir / "out", "old"); };
    const Row rows[] = {
        {"a new name, ours", [](const fs::path&) {}, false, "new", false, ""},
        {"a new name, the user's", [](const fs::path&) {}, true, "new", false, ""},
        {"a regular file, ours", regular, false, "new", false, ""},
        {"a regular file, the user's", regular, true, "new", false, ""},
        {"a symlink, ours: replaced", link_to("other"), false, "new", false, "old"},
        {"a symlink, the user's: its target written", link_to("other"), true, "new", true, "new"},
        {"a link to a link, the user's", [](const fs::path& dir) {
             write_fixture(dir / "other", "old");
             fs::create_directory(dir / "sub");
             fs::create_symlink("../other", dir / "sub" / "hop");
             fs::create_symlink("sub/hop", dir / "out");
         },
         true, "new", true, "new"},
        {"a dangling symlink, the user's: its target made", link_to("other-new"), true, "new", true, "old"},
    };
    const mode_t umask_was = ::umask(0);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TempDir dir;
        row.make(dir.path());
        const fs::path out = dir / "out";
        if (row.user_named) write_user_file(out, "new", 0600);
        else replace_file_contents(out, "new", 0600);
        EXPECT_EQ(read_file(out), row.out);
        EXPECT_EQ(fs::is_symlink(out), row.out_is_link);
        EXPECT_EQ(mode_of(fs::canonical(out)), 0600u);
        if (!row.other.empty()) {
            EXPECT_EQ(read_file(dir / "other"), row.other);
        }
        for (const std::string& name : names_in(dir.path()))
            EXPECT_FALSE(name.starts_with(".velkor-")) << "temporary file left: " << name;
    }
    ::umask(umask_was);
}

// What is not a file (a FIFO, standard output on a pipe, a device) is written
// in place, as every other tool writes to it; a directory is refused.
TEST(FileWrite, APathOfTheUserThatIsNoFileIsWrittenThrough) {
    TempDir dir;
    const fs::path fifo = dir / "fifo";
    test::FifoCatcher reader(fifo);
    fs::permissions(fifo, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    write_user_file(fifo, "through the fifo", 0600);
    EXPECT_EQ(reader.take(), "through the fifo");
    EXPECT_TRUE(fs::is_fifo(fifo));
    EXPECT_EQ(mode_of(fifo), 0640u) << "its own mode is kept";

    // A link to a descriptor of this process, as /dev/stdout is: the pipe
    // behind it gets the bytes, the link stays.
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    const fs::path link = dir / "stdout";
    fs::create_symlink("/proc/self/fd/" + std::to_string(pipe_fds[1]), link);
    write_user_file(link, "through the pipe", 0600);
    ::close(pipe_fds[1]);
    std::string got(64, '\0');
    got.resize(static_cast<std::size_t>(std::max<ssize_t>(0, ::read(pipe_fds[0], got.data(), got.size()))));
    ::close(pipe_fds[0]);
    EXPECT_EQ(got, "through the pipe");
    EXPECT_TRUE(fs::is_symlink(link));

    write_user_file("/dev/null", "nothing", 0600);
    EXPECT_TRUE(fs::is_character_file("/dev/null"));

    EXPECT_EQ(error_of([&] { write_user_file(dir.path(), "x", 0600); }), os_error_text(EISDIR));
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"fifo", "stdout"}));
}

// Any name the file system takes can be written: the temporary name is
// short, whatever the target's.
TEST(FileWrite, ALongLegalNameIsWritten) {
    TempDir dir;
    const std::string name(250, 'n');
    replace_file_contents(dir / name, "ours", 0600);
    EXPECT_EQ(read_file(dir / name), "ours");
    write_user_file(dir / (name + "u"), "theirs", 0600);
    EXPECT_EQ(read_file(dir / (name + "u")), "theirs");
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{name, name + "u"}));
}

// Forks a writer of `path` that dies part way through the temporary file
// (past its file size limit, as a killed writer does), and waits for it.
void writer_dies(const fs::path& path) {
    const std::string content(8192, 'x');
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        const rlimit one_block{1024, 1024};
        ::setrlimit(RLIMIT_FSIZE, &one_block);
        const rlimit no_core{0, 0};
        ::setrlimit(RLIMIT_CORE, &no_core);
        try {
            replace_file_contents(path, content, 0600);
        } catch (...) {
        }
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << status;
}

// A process that has ended: one forked and reaped.
pid_t ended_process() {
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(0);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return pid;
}

// The temporary files of writers that are gone are removed by the next
// write in their folder, whatever file it writes; those of a writer still
// at work, and files that only look alike, are kept.
TEST(FileWrite, TemporaryFilesOfWritersThatAreGoneAreRemoved) {
    TempDir dir;
    const auto left = [&] {
        std::vector<std::string> out;
        for (const std::string& name : names_in(dir.path()))
            if (name.starts_with(".velkor-") && name.ends_with(".tmp")) out.push_back(name);
        return out;
    };
    // Each writer that dies leaves its file, and removes the one before it:
    // they do not pile up.
    writer_dies(dir / "config.json");
    const auto first = left();
    ASSERT_EQ(first.size(), 1u);
    writer_dies(dir / "session.json");
    const auto second = left();
    ASSERT_EQ(second.size(), 1u);
    EXPECT_NE(second, first);

    // A writer at work holds its file: it is kept.
    const fs::path working = dir / ".velkor-0123456789ab.tmp";
    write_fixture(working, "being written");
    const int held = ::open(working.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    // An earlier release's names: ".NAME.tmp-PID-N", without a lock. Only
    // those of the file being written whose process has ended go.
    const std::string dead = std::to_string(ended_process());
    const std::string alive = std::to_string(::getpid());
    for (const std::string& name : {".config.json.tmp-" + dead + "-0", ".config.json.tmp-" + alive + "-0",
                                    ".other.json.tmp-" + dead + "-0"})
        write_fixture(dir / name, "refresh token");
    // Names that only look alike.
    for (const char* name : {".velkor-notes.tmp", ".velkor-0123456789AB.tmp", "velkor-0123456789ab.tmp"})
        write_fixture(dir / name, "the user's");
    fs::create_directory(dir / ".velkor-aaaaaaaaaaaa.tmp");

    replace_file_contents(dir / "config.json", "{}", 0600);
    EXPECT_EQ(names_in(dir.path()),
              (std::vector<std::string>{".config.json.tmp-" + alive + "-0", ".other.json.tmp-" + dead + "-0",
                                        ".velkor-0123456789AB.tmp", ".velkor-0123456789ab.tmp",
                                        ".velkor-aaaaaaaaaaaa.tmp", ".velkor-notes.tmp", "config.json",
                                        "velkor-0123456789ab.tmp"}));
    ::close(held);
    // Once its writer is gone, the next write of any file there removes it.
    replace_file_contents(dir / "another", "x", 0600);
    EXPECT_FALSE(fs::exists(working));
}

// A new file is put in place only while nothing is at its name; two writers
// at once make one file, and the other is told.
TEST(FileWrite, ANewFileNeverReplacesWhatIsThere) {
    struct Row {
        std::string name;
        std::function<void(const fs::path&)> make;
        bool made;
    };
    const Row rows[] = {
        {"nothing there", [](const fs::path&) {}, true},
        {"a file there", [](const fs::path& p) { write_fixture(p, "kept"); }, false},
        {"a dangling symlink there", [](const fs::path& p) { fs::create_symlink("nowhere", p); }, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TempDir dir;
        const fs::path path = dir / "key.json";
        row.make(path);
        EXPECT_EQ(create_file_contents(path, "new", 0600), row.made);
        if (row.made) {
            EXPECT_EQ(read_file(path), "new");
            EXPECT_EQ(mode_of(path), 0600u);
        } else if (!fs::is_symlink(path)) {
            EXPECT_EQ(read_file(path), "kept");
        }
        EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"key.json"});
    }

    TempDir dir;
    const fs::path path = dir / "key.json";
    constexpr int kWriters = 8;
    std::atomic<int> made{0};
    std::vector<int> winner(kWriters, 0);
    {
        std::vector<std::jthread> writers;
        for (int i = 0; i < kWriters; ++i)
            writers.emplace_back([&, i] {
                if (create_file_contents(path, "writer " + std::to_string(i), 0600)) {
                    winner[static_cast<std::size_t>(i)] = 1;
                    ++made;
                }
            });
    }
    ASSERT_EQ(made.load(), 1);
    const auto at = std::find(winner.begin(), winner.end(), 1) - winner.begin();
    EXPECT_EQ(read_file(path), "writer " + std::to_string(at));
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"key.json"});
}

}  // namespace
}  // namespace velkor::types
