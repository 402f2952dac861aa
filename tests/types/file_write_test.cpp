// Whole-file writers: what a write does to each kind of thing at the path
// (the program's own files are replaced, paths the user named are followed
// or written through), temporary files left by writers that died, and new
// files that never replace one that appeared meanwhile.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "support/file_util.hpp"
#include "support/system_paths.hpp"
#include "support/temp_dir.hpp"
#include "types/error.hpp"
#include "types/file_write.hpp"
#include "types/named_reservation.hpp"

namespace velkor::types {
namespace {

namespace fs = std::filesystem;
using test::names_in;
using test::read_file;
using test::TempDir;
using test::write_fixture;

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

// Runs `body` in a forked child and gives back its report: "" when all went
// as the body expected, "skip: <why>" when the child could not become what
// the case needs, else what happened. The child writes nothing else to the
// test's streams.
std::string in_child(const std::function<std::string()>& body) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return "no pipe: " + std::string(std::strerror(errno));
    const pid_t pid = ::fork();
    if (pid < 0) return "no fork: " + std::string(std::strerror(errno));
    if (pid == 0) {
        ::close(fds[0]);
        // Rows name /dev/stdout and /dev/fd/N: a faulty writer must not
        // replace them.
        test::keep_system_paths_unchanged();
        std::string report;
        try {
            report = body();
        } catch (const Error& e) {
            report = "error: " + e.message();
        } catch (const std::exception& e) {
            report = "exception: " + std::string(e.what());
        }
        try {
            write_all(fds[1], report);
        } catch (...) {
        }
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string report;
    char buf[512];
    for (;;) {
        const ssize_t n = ::read(fds[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        report.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) report += " (child ended with status " + std::to_string(status) + ")";
    return report;
}

std::string system_text(const std::string& what) { return "skip: " + what + ": " + std::strerror(errno); }

// The user an ordinary write runs as: the test's own, or, when the test runs
// as root (who may write anything), uid and gid 65534.
constexpr uid_t kNobody = 65534;
bool running_as_root() { return ::geteuid() == 0; }
uid_t ordinary_uid() { return running_as_root() ? kNobody : ::geteuid(); }
gid_t ordinary_gid() { return running_as_root() ? kNobody : ::getegid(); }

// In a child: becomes the ordinary user.
std::string become_ordinary_user() {
    if (!running_as_root()) return "";
    if (::setgroups(0, nullptr) != 0) return system_text("setgroups");
    if (::setresgid(kNobody, kNobody, kNobody) != 0) return system_text("setresgid to 65534");
    if (::setresuid(kNobody, kNobody, kNobody) != 0) return system_text("setresuid to 65534");
    return "";
}

// In a child: a mount namespace of its own whose mounts reach no other.
std::string private_mounts() {
    if (::unshare(CLONE_NEWNS) != 0) return system_text("no mount namespace to be had here (unshare)");
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return system_text("no private mount propagation");
    return "";
}

struct stat stat_of(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st;
}

// What each kind of thing at the path becomes, for a file of ours and for a
// path the user named. Every row writes "new" with mode 0600 under umask 0;
// the files already there are 0640: a file of ours takes the mode given, a
// file of the user's keeps its own.
TEST(FileWrite, WhatIsAtThePathDecidesHowItIsWritten) {
    struct Row {
        std::string name;
        std::function<void(const fs::path& dir)> make;  // puts something at dir/"out"
        bool user_named;
        std::string out;  // what reading dir/"out" gives afterwards
        bool out_is_link;
        std::string other;  // dir/"other" afterwards; empty: not there
        mode_t mode;        // of the file dir/"out" ends at
    };
    const auto old_file = [](const fs::path& path) {
        write_fixture(path, "old");
        fs::permissions(path, static_cast<fs::perms>(0640));
    };
    const auto link_to = [old_file](std::string target) {
        return [target, old_file](const fs::path& dir) {
            old_file(dir / "other");
            fs::create_symlink(target, dir / "out");
        };
    };
    const auto regular = [old_file](const fs::path& dir) { old_file(dir / "out"); };
    const Row rows[] = {
        {"a new name, ours", [](const fs::path&) {}, false, "new", false, "", 0600},
        {"a new name, the user's", [](const fs::path&) {}, true, "new", false, "", 0600},
        {"a regular file, ours", regular, false, "new", false, "", 0600},
        {"a regular file, the user's: its mode kept", regular, true, "new", false, "", 0640},
        {"a symlink, ours: replaced", link_to("other"), false, "new", false, "old", 0600},
        {"a symlink, the user's: its target written", link_to("other"), true, "new", true, "new", 0640},
        {"a link to a link, the user's", [old_file](const fs::path& dir) {
             old_file(dir / "other");
             fs::create_directory(dir / "sub");
             fs::create_symlink("../other", dir / "sub" / "hop");
             fs::create_symlink("sub/hop", dir / "out");
         },
         true, "new", true, "new", 0640},
        {"a dangling symlink, the user's: its target made", link_to("other-new"), true, "new", true, "old", 0600},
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
        EXPECT_EQ(mode_of(fs::canonical(out)), row.mode);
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

    // A link to standard output, as /dev/stdout is, on a pipe: the pipe
    // behind it gets the bytes, the link stays.
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    const fs::path link = dir / "stdout";
    fs::create_symlink("/proc/self/fd/1", link);
    EXPECT_EQ(in_child([&]() -> std::string {
                  if (::dup2(pipe_fds[1], STDOUT_FILENO) != STDOUT_FILENO) return "no descriptor";
                  write_user_file(link, "through the pipe", 0600);
                  return "";
              }),
              "");
    ::close(pipe_fds[1]);
    std::string got(64, '\0');
    got.resize(static_cast<std::size_t>(std::max<ssize_t>(0, ::read(pipe_fds[0], got.data(), got.size()))));
    ::close(pipe_fds[0]);
    EXPECT_EQ(got, "through the pipe");
    EXPECT_TRUE(fs::is_symlink(link));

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

// The files this process holds open that no folder names, on the device of
// `dir`: a reservation's room before its save.
std::vector<struct stat> unnamed_files_held(const fs::path& dir) {
    struct stat folder {};
    if (::stat(dir.c_str(), &folder) != 0) return {};
    std::vector<struct stat> out;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        struct stat st {};
        if (::stat(entry.path().c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 0 &&
            st.st_dev == folder.st_dev)
            out.push_back(st);
    }
    return out;
}

// A replacement reserved ahead of its content: the room is taken from the
// disk at once (a full disk, no inode left, the file-size limit, a folder
// that takes no new file refuse then, though an empty file would still be
// made), in a file that no folder names until the content goes in at its
// own length. Each row runs in a child, which may set the limit, mount a
// file system of its own or become an ordinary user, and reports what the
// folder held at each step.
TEST(FileWrite, AReservedReplacementHoldsItsRoomUntilItIsWritten) {
    enum class Fill { None, Blocks, Inodes };  // the folder is a tmpfs filled to its last block, or inode
    struct Row {
        std::string name;
        std::size_t room;
        std::size_t content;  // bytes written; none: the reservation is dropped unused
        rlim_t limit = RLIM_INFINITY;
        Fill fill = Fill::None;
        bool read_only = false;    // the folder is mounted read-only
        bool ordinary = false;     // the writer is an ordinary user, whose folder it is...
        bool not_theirs = false;   // ...or is not: root's, open to read
        bool locked_later = false;  // the folder becomes read-only while the room is held
        std::string report;
    };
    const std::string kept = "config.json old, no temporary file";
    const std::string written = "held; config.json new 0600, no temporary file";
    const Row rows[] = {
        {.name = "content within its room", .room = 16384, .content = 300, .report = written},
        {.name = "content past its room, with room to grow", .room = 16, .content = 65536, .report = written},
        {.name = "dropped unused", .room = 16384, .content = 0, .report = "held; " + kept},
        {.name = "room past the file-size limit", .room = 16384, .content = 300, .limit = 8192,
         .report = "refused: File too large (os error 27); " + kept},
        {.name = "content past its room and the file-size limit", .room = 4096, .content = 16384, .limit = 8192,
         .report = "held; failed: File too large (os error 27); " + kept},
        {.name = "a full file system", .room = 4096, .content = 300, .fill = Fill::Blocks,
         .report = "refused: No space left on device (os error 28); " + kept},
        {.name = "a file system with no inode left", .room = 4096, .content = 300, .fill = Fill::Inodes,
         .report = "refused: No space left on device (os error 28); " + kept},
        {.name = "a read-only mount", .room = 4096, .content = 300, .read_only = true,
         .report = "refused: Read-only file system (os error 30); " + kept},
        {.name = "a folder the writer may not write", .room = 4096, .content = 300, .ordinary = true,
         .not_theirs = true, .report = "refused: Permission denied (os error 13); " + kept},
        {.name = "the writer's folder made read-only while the room is held", .room = 4096, .content = 300,
         .ordinary = true, .locked_later = true, .report = "held; failed: Permission denied (os error 13); " + kept},
    };
    std::vector<std::string> skipped;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.not_theirs && !running_as_root()) {
            skipped.push_back(row.name + ": needs root, to make a folder of another user's");
            continue;
        }
        TempDir parent;
        fs::permissions(parent.path(), static_cast<fs::perms>(0755));
        const fs::path dir = parent / "d";
        fs::create_directory(dir);
        const fs::path target = dir / "config.json";
        const std::string old_text = "{\"old\": true}";
        const std::string new_text(row.content, 'n');
        const std::string report = in_child([&]() -> std::string {
            if (row.fill != Fill::None || row.read_only) {
                if (auto failed = private_mounts(); !failed.empty()) return failed;
                const char* options = row.fill == Fill::Inodes ? "size=1m,nr_inodes=8" : "size=64k";
                if (::mount("velkor-test", dir.c_str(), "tmpfs", 0, options) != 0) return system_text("no tmpfs mount");
            }
            write_fixture(target, old_text);
            fs::permissions(target, static_cast<fs::perms>(0644));
            if (row.fill == Fill::Blocks) {
                const int fd = ::open((dir / "fill").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
                const std::string block(4096, '\0');
                while (::write(fd, block.data(), block.size()) > 0) {
                }
                ::close(fd);
            }
            if (row.fill == Fill::Inodes) {
                for (int i = 0;; ++i) {
                    const int fd = ::open((dir / ("fill" + std::to_string(i))).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
                    if (fd < 0) break;
                    ::close(fd);
                }
            }
            if (row.read_only && (::mount(dir.c_str(), dir.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0))
                return system_text("no read-only remount");
            if (row.ordinary && !row.not_theirs && ::chown(dir.c_str(), ordinary_uid(), ordinary_gid()) != 0)
                return system_text("chown");
            if (row.ordinary)
                if (auto failed = become_ordinary_user(); !failed.empty()) return failed;
            ::signal(SIGXFSZ, SIG_IGN);
            const rlimit limit{row.limit, row.limit};
            if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return system_text("setrlimit");
            const auto temporary = [&] {
                std::vector<std::string> out;
                for (const std::string& name : names_in(dir))
                    if (name.starts_with(".velkor-")) out.push_back(name);
                return out;
            };
            const auto folder = [&] {
                const std::string text = read_file(target);
                std::string out = "config.json " + std::string(text == old_text ? "old" : text == new_text ? "new" : "other");
                if (text == new_text) out += " " + octal_mode(mode_of(target));
                return out + (temporary().empty() ? ", no temporary file" : ", a temporary file left");
            };
            std::optional<ReservedFile> reserved;
            try {
                reserved.emplace(target, row.room);
            } catch (const Error& e) {
                return "refused: " + e.message() + "; " + folder();
            }
            // Another writer in the folder meanwhile leaves the held room.
            if (row.fill == Fill::None && !row.read_only && !row.locked_later)
                replace_file_contents(dir / "other", "x", 0600);
            // Nothing of the room shows in the folder while it is held.
            if (const auto shown = temporary(); !shown.empty()) return "a temporary file while held: " + shown[0];
            const auto held = unnamed_files_held(dir);
            if (held.size() != 1) return "not one unnamed file held: " + std::to_string(held.size());
            if (static_cast<std::size_t>(held[0].st_blocks) * 512 < row.room) return "its room is not reserved";
            if (row.locked_later && ::chmod(dir.c_str(), 0500) != 0) return system_text("chmod");
            if (row.content == 0) {
                reserved.reset();
            } else {
                try {
                    reserved->replace(new_text, 0600);
                } catch (const Error& e) {
                    reserved.reset();
                    return "held; failed: " + e.message() + "; " + folder();
                }
            }
            if (!unnamed_files_held(dir).empty()) return "the room is still held";
            return "held; " + folder();
        });
        if (report.starts_with("skip: ")) {
            skipped.push_back(row.name + ": " + report.substr(6));
            continue;
        }
        EXPECT_EQ(report, row.report);
    }
    if (!skipped.empty() && !HasFailure()) {
        std::string why;
        for (const std::string& s : skipped) why += "\n  " + s;
        GTEST_SKIP() << "the other rows passed; these could not run here:" << why;
    }
}

// However a reservation ends, it leaves the folder as it was: dropped, or
// its save refused, in this process; or the process holding it ended by a
// signal, in a child. The same for the named temporary file that stands in
// for the unnamed one on a file system without them, which only a SIGKILL
// leaves behind, for the next writer in the folder to remove.
TEST(FileWrite, AReservationLeavesNothingHoweverItEnds) {
    enum class End { Dropped, SaveRefused, Signal };
    struct Row {
        std::string name;
        bool named;  // the stand-in for file systems without unnamed files
        End end;
        int signal = 0;
        bool left = false;  // a temporary file is left (until the next write)
    };
    std::vector<Row> rows;
    for (const bool named : {false, true}) {
        const std::string form = named ? "named: " : "unnamed: ";
        rows.push_back({form + "dropped", named, End::Dropped});
        rows.push_back({form + "the save refused", named, End::SaveRefused});
        for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGKILL})
            rows.push_back({form + strsignal(sig), named, End::Signal, sig, named && sig == SIGKILL});
    }
    const std::string old_text = "{\"old\": true}";
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TempDir dir;
        // A folder in the way of the save: the rename over it is refused.
        const fs::path target = row.end == End::SaveRefused ? dir / "in-the-way" : dir / "config.json";
        if (row.end == End::SaveRefused) write_fixture(target / "config.json", old_text);
        else write_fixture(target, old_text);
        const std::vector<std::string> before = names_in(dir.path());
        const auto reserve = [&]() -> std::variant<ReservedFile, detail::NamedReservation> {
            if (row.named) return std::variant<ReservedFile, detail::NamedReservation>(std::in_place_index<1>, target, 4096);
            return std::variant<ReservedFile, detail::NamedReservation>(std::in_place_index<0>, target, 4096);
        };
        const auto while_held = [&] {
            if (row.named) {
                EXPECT_EQ(names_in(dir.path()).size(), before.size() + 1) << "the named stand-in shows";
            } else {
                EXPECT_EQ(names_in(dir.path()), before) << "the room shows in the folder";
            }
        };
        if (row.end != End::Signal) {
            auto reserved = reserve();
            while_held();
            if (row.end == End::SaveRefused) {
                const std::string refused = error_of([&] {
                    std::visit([](auto& r) { r.replace("{\"new\": true}", 0600); }, reserved);
                });
                EXPECT_EQ(refused, os_error_text(EISDIR));
            }
        } else {
            int ready[2];
            ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
            const pid_t pid = ::fork();
            ASSERT_GE(pid, 0);
            if (pid == 0) {
                ::close(ready[0]);
                try {
                    auto reserved = reserve();
                    (void)!::write(ready[1], "r", 1);
                    for (;;) ::pause();
                } catch (...) {
                }
                ::_exit(1);
            }
            ::close(ready[1]);
            char c = 0;
            const bool held = ::read(ready[0], &c, 1) == 1;
            ::close(ready[0]);
            if (held) while_held();
            ::kill(pid, row.signal);
            int status = 0;
            ASSERT_EQ(::waitpid(pid, &status, 0), pid);
            ASSERT_TRUE(held) << "the child could not reserve";
            // The signal ended the process, as it would have without a
            // handler.
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == row.signal) << status;
        }
        std::vector<std::string> after = names_in(dir.path());
        if (row.left) {
            ASSERT_EQ(after.size(), before.size() + 1);
            replace_file_contents(dir / "another", "x", 0600);
            fs::remove(dir / "another");
            after = names_in(dir.path());
        }
        EXPECT_EQ(after, before);
        EXPECT_EQ(read_file(row.end == End::SaveRefused ? target / "config.json" : target), old_text);
    }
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

// A device is written in place and stays the device. The device is one of
// the test's own (the null device's numbers, made in a file system mounted
// in a namespace of the child's), never the machine's.
TEST(FileWrite, ADeviceOfTheUserIsWrittenInPlace) {
    TempDir dir;
    fs::create_directory(dir / "dev");
    const std::string report = in_child([&]() -> std::string {
        if (auto failed = private_mounts(); !failed.empty()) return failed;
        const fs::path dev = dir / "dev";
        if (::mount("velkor-test", dev.c_str(), "tmpfs", 0, "mode=0700") != 0) return system_text("no tmpfs mount");
        const fs::path null = dev / "null";
        if (::mknod(null.c_str(), S_IFCHR | 0666, ::makedev(1, 3)) != 0) return system_text("mknod of a device");
        if (::chmod(null.c_str(), 0666) != 0) return system_text("chmod of the device");
        write_user_file(null, "into the device", 0600);
        struct stat st {};
        if (::lstat(null.c_str(), &st) != 0) return "the device is gone";
        if (!S_ISCHR(st.st_mode) || st.st_rdev != ::makedev(1, 3)) return "the device was replaced";
        if ((st.st_mode & 07777) != 0666) return "its mode changed";
        return "";
    });
    if (report.starts_with("skip: ")) GTEST_SKIP() << report.substr(6);
    EXPECT_EQ(report, "");
}

// A regular file the user names stays the user's file: its mode, owner,
// links and mount are kept, a file the user may not write is refused with
// the system's reason, and a new file's mode goes through the umask. Where
// the file can be replaced without losing any of that, a failed write
// leaves it whole.
TEST(FileWrite, AFileOfTheUserKeepsWhatMakesItTheirs) {
    enum class Writer { Self, Ordinary, Root };  // the test's user; one who may not write all; root
    struct Row {
        std::string name;
        Writer writer;
        std::function<void(const fs::path& dir)> make;  // before, as the test's user
        mode_t mode = 0644;
        ExistingMode existing = ExistingMode::Keep;
        std::string report = "written";  // the child's: "written", "narrowed A to B" or the error
        std::string out = "new";         // dir/"out" afterwards (through links)
        mode_t out_mode = 0644;
        std::string other;  // dir/"other" afterwards; empty: not looked at
        bool mounts = false;  // dir/"other" bound over dir/"out" in the child
        mode_t umask = 022;
        std::string content = "new";
        bool limit_size = false;  // the child may write 1 KiB files at most
        bool other_owner = false;  // dir/"out" is root's: needs root to make
    };
    const auto file = [](const std::string& name, mode_t mode, bool ordinary_owns = false) {
        return [=](const fs::path& dir) {
            write_fixture(dir / name, "old");
            fs::permissions(dir / name, static_cast<fs::perms>(mode));
            if (ordinary_owns && ::chown((dir / name).c_str(), ordinary_uid(), ordinary_gid()) != 0)
                throw std::runtime_error("chown");
        };
    };
    const auto both = [](auto a, auto b) {
        return [=](const fs::path& dir) {
            a(dir);
            b(dir);
        };
    };
    const auto folder = [](mode_t mode, bool ordinary_owns) {
        return [=](const fs::path& dir) {
            if (ordinary_owns && ::chown(dir.c_str(), ordinary_uid(), ordinary_gid()) != 0)
                throw std::runtime_error("chown");
            fs::permissions(dir, static_cast<fs::perms>(mode));
        };
    };
    const Row rows[] = {
        {.name = "an existing 0640 file keeps its mode", .writer = Writer::Self, .make = file("out", 0640),
         .out_mode = 0640},
        {.name = "an existing 0600 file keeps its mode", .writer = Writer::Self, .make = file("out", 0600),
         .out_mode = 0600},
        {.name = "a new file's mode goes through the umask", .writer = Writer::Self, .make = [](const fs::path&) {},
         .out_mode = 0600, .umask = 077},
        {.name = "a file with a second hard link stays one file", .writer = Writer::Self,
         .make = both(file("out", 0644), [](const fs::path& dir) { fs::create_hard_link(dir / "out", dir / "other"); }),
         .other = "new"},
        {.name = "a bind-mounted file is written where it is mounted from", .writer = Writer::Self,
         .make = both(file("out", 0644), file("other", 0644)), .out = "old", .other = "new", .mounts = true},
        {.name = "a file of one's own in a folder one may not write", .writer = Writer::Ordinary,
         .make = both(file("out", 0644, true), folder(0555, false))},
        {.name = "a read-only file is refused", .writer = Writer::Ordinary,
         .make = both(file("out", 0444, true), folder(0755, true)), .report = "error: " + os_error_text(EACCES),
         .out = "old", .out_mode = 0444},
        {.name = "another user's file written by root stays theirs", .writer = Writer::Root,
         .make = file("out", 0640, true), .mode = 0600, .out_mode = 0640},
        {.name = "through a symlink, the file it ends at keeps its mode", .writer = Writer::Self,
         .make = both(file("other", 0640), [](const fs::path& dir) { fs::create_symlink("other", dir / "out"); }),
         .out_mode = 0640, .other = "new"},
        {.name = "a secret narrows an existing file to its owner", .writer = Writer::Self, .make = file("out", 0644),
         .mode = 0600, .existing = ExistingMode::Narrow, .report = "narrowed 644 to 600", .out_mode = 0600},
        {.name = "a secret leaves an owner-only file as it is", .writer = Writer::Self, .make = file("out", 0600),
         .mode = 0600, .existing = ExistingMode::Narrow, .out_mode = 0600},
        {.name = "a failed write leaves the old file whole", .writer = Writer::Self, .make = file("out", 0640),
         .report = "error: " + os_error_text(EFBIG), .out = "old", .out_mode = 0640,
         .content = std::string(8192, 'x'), .limit_size = true},
        // Written in place (a second link): the new length is reserved before
        // a byte changes, so past the file-size limit the old content stays.
        {.name = "an in-place write past the limit leaves the old file whole", .writer = Writer::Self,
         .make = both(file("out", 0644), [](const fs::path& dir) { fs::create_hard_link(dir / "out", dir / "other"); }),
         .report = "error: " + os_error_text(EFBIG), .out = "old", .other = "old", .content = std::string(8192, 'x'),
         .limit_size = true},
        {.name = "an in-place write shorter than the old file but past the limit", .writer = Writer::Self,
         .make =
             [](const fs::path& dir) {
                 write_fixture(dir / "out", std::string(4096, 'o'));
                 fs::permissions(dir / "out", static_cast<fs::perms>(0644));
                 fs::create_hard_link(dir / "out", dir / "other");
             },
         .report = "error: " + os_error_text(EFBIG), .out = std::string(4096, 'o'), .other = std::string(4096, 'o'),
         .content = std::string(2048, 'x'), .limit_size = true},
        {.name = "an in-place write shorter than the old file is cut to its length", .writer = Writer::Self,
         .make =
             [](const fs::path& dir) {
                 write_fixture(dir / "out", std::string(4096, 'o'));
                 fs::permissions(dir / "out", static_cast<fs::perms>(0644));
                 fs::create_hard_link(dir / "out", dir / "other");
             },
         .other = "new"},
        // A secret is never put into a file its writer cannot narrow: refused
        // before anything is written.
        {.name = "a secret refuses another user's file open to all", .writer = Writer::Ordinary,
         .make = both(file("out", 0666), folder(0755, true)), .mode = 0600, .existing = ExistingMode::Narrow,
         .report = "error: the mode of {dir}/out (0666, owned by root) cannot be narrowed to 0600: Operation not "
                   "permitted",
         .out = "old", .out_mode = 0666, .other_owner = true},
    };
    std::vector<std::string> skipped;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if ((row.writer == Writer::Root || row.other_owner) && !running_as_root()) {
            skipped.push_back(row.name + ": needs root, to give the file to another user");
            continue;
        }
        TempDir parent;
        const fs::path dir = parent / "d";
        fs::create_directory(dir);
        fs::permissions(parent.path(), static_cast<fs::perms>(0755));
        row.make(dir);
        struct stat before {};
        const bool existed = ::stat((dir / "out").c_str(), &before) == 0;
        const std::string report = in_child([&]() -> std::string {
            if (row.mounts) {
                if (auto failed = private_mounts(); !failed.empty()) return failed;
                if (::mount((dir / "other").c_str(), (dir / "out").c_str(), nullptr, MS_BIND, nullptr) != 0)
                    return system_text("no bind mount");
            }
            if (row.writer == Writer::Ordinary)
                if (auto failed = become_ordinary_user(); !failed.empty()) return failed;
            if (row.limit_size) {
                ::signal(SIGXFSZ, SIG_IGN);
                const rlimit one_block{1024, 1024};
                ::setrlimit(RLIMIT_FSIZE, &one_block);
            }
            ::umask(row.umask);
            const auto narrowed = write_user_file(dir / "out", row.content, row.mode, row.existing);
            if (!narrowed) return "written";
            char text[32];
            std::snprintf(text, sizeof text, "narrowed %o to %o", narrowed->from, narrowed->to);
            return text;
        });
        if (report.starts_with("skip: ")) {
            skipped.push_back(row.name + ": " + report.substr(6));
            continue;
        }
        std::string expected = row.report;
        if (const auto at = expected.find("{dir}"); at != std::string::npos) expected.replace(at, 5, dir.string());
        EXPECT_EQ(report, expected);
        EXPECT_EQ(read_file(dir / "out"), row.out);
        const struct stat after = stat_of(dir / "out");
        EXPECT_EQ(after.st_mode & 07777, row.out_mode);
        if (existed) {
            EXPECT_EQ(after.st_uid, before.st_uid) << "its owner is kept";
            EXPECT_EQ(after.st_gid, before.st_gid) << "its group is kept";
            EXPECT_EQ(after.st_nlink, before.st_nlink) << "its links are kept";
        } else {
            EXPECT_EQ(after.st_uid, ::geteuid());
        }
        if (!row.other.empty()) {
            EXPECT_EQ(read_file(dir / "other"), row.other);
        }
        for (const std::string& name : names_in(dir))
            EXPECT_FALSE(name.starts_with(".velkor-")) << "temporary file left: " << name;
    }
    if (!skipped.empty() && !HasFailure()) {
        std::string why;
        for (const std::string& s : skipped) why += "\n  " + s;
        GTEST_SKIP() << "the other rows passed; these could not run here:" << why;
    }
}

// Two processes writing the same file in place at once (it has a second
// link, so it is never replaced): each write holds the file's lock from its
// reservation to its last byte, so the file is always one document whole,
// never one followed by the other's tail.
TEST(FileWrite, TwoWritesInPlaceAtOnceLeaveOneDocumentWhole) {
    TempDir dir;
    const fs::path out = dir / "out";
    write_fixture(out, "old");
    fs::create_hard_link(out, dir / "link");
    const std::string documents[] = {std::string(256 * 1024, 'L') + "end of the long one", "the short one"};
    constexpr int kTries = 12;
    constexpr int kWrites = 6;
    for (int attempt = 0; attempt < kTries; ++attempt) {
        int go[2];
        ASSERT_EQ(::pipe2(go, O_CLOEXEC), 0);
        pid_t writers[2];
        for (int w = 0; w < 2; ++w) {
            writers[w] = ::fork();
            ASSERT_GE(writers[w], 0);
            if (writers[w] == 0) {
                ::close(go[1]);
                char c;
                (void)::read(go[0], &c, 1);  // both start when the pipe closes
                int status = 0;
                try {
                    for (int n = 0; n < kWrites; ++n) write_user_file(out, documents[(w + n) % 2], 0644);
                } catch (...) {
                    status = 1;
                }
                ::_exit(status);
            }
        }
        ::close(go[0]);
        ::close(go[1]);
        // While they write, a reader that takes the lock as they do sees
        // only whole documents; so does one that reads after them.
        const auto whole = [&](const std::string& got, const char* when) {
            return ::testing::AssertionResult(got == documents[0] || got == documents[1] || got == "old")
                   << "try " << attempt << ", " << when << ": " << got.size() << " bytes, beginning "
                   << got.substr(0, 16) << ", ending " << got.substr(got.size() > 16 ? got.size() - 16 : 0);
        };
        int running = 2;
        while (running > 0) {
            const int fd = ::open(out.c_str(), O_RDONLY | O_CLOEXEC);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(::flock(fd, LOCK_SH), 0);
            std::string got;
            char buf[65536];
            for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) got.append(buf, static_cast<std::size_t>(n));
            ::close(fd);
            ASSERT_TRUE(whole(got, "while they write"));
            for (pid_t& pid : writers) {
                int status = 0;
                if (pid == 0 || ::waitpid(pid, &status, WNOHANG) != pid) continue;
                ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a writer failed: " << status;
                pid = 0;
                --running;
            }
        }
        const std::string got = read_file(out);
        ASSERT_TRUE(whole(got, "after them") && got != "old");
    }
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"link", "out"}));
}

// A path that names a descriptor the process was given when it started
// (/dev/stdout, /dev/fd/N, /proc/self/fd/N, /proc/<pid>/fd/N,
// /proc/thread-self/fd/N, a symlink to one) is written through that
// descriptor, as the shell set it up: at its offset, nothing the shell
// wrote before is lost, and what the program writes after lands behind it.
// A descriptor the process opened itself is not named by such a path: it is
// refused as a missing file, and nothing reaches it. Each row runs in a
// child whose descriptors are files, pipes and terminals of the test's own,
// standard output (given to this test) or 57 (opened by the test).
TEST(FileWrite, ADescriptorOfTheProcessIsWrittenWhereItStands) {
    enum class On { File, Appended, Pipe, Terminal };
    struct Row {
        std::string name;
        std::string path;  // "{dir}" and "{pid}" are filled in
        On on = On::File;
        int fd = 1;
        std::string before = "H\n";   // in the stream before the write
        std::string after = "T\n";    // written to the descriptor after it
        std::string expected;         // the stream's whole content
        bool needs_dev = false;       // the path is under /dev
        std::string link = "/proc/self/fd/1";  // what {dir}/link points to
        bool refused = false;         // "No such file or directory", nothing written
    };
    const std::string data = "new data\n";
    const Row rows[] = {
        {.name = "/dev/stdout on a file", .path = "/dev/stdout", .expected = "H\n" + data + "T\n", .needs_dev = true},
        {.name = "/dev/fd/1 on a file", .path = "/dev/fd/1", .expected = "H\n" + data + "T\n", .needs_dev = true},
        {.name = "/proc/self/fd/1 on a file", .path = "/proc/self/fd/1", .expected = "H\n" + data + "T\n"},
        {.name = "/proc/<pid>/fd/1 on a file", .path = "/proc/{pid}/fd/1", .expected = "H\n" + data + "T\n"},
        {.name = "a symlink to /proc/self/fd/1", .path = "{dir}/link", .expected = "H\n" + data + "T\n"},
        {.name = "/proc/thread-self/fd/1 on a file", .path = "/proc/thread-self/fd/1",
         .expected = "H\n" + data + "T\n"},
        {.name = "a descriptor the process opened: /proc/self/fd/57", .path = "/proc/self/fd/57", .fd = 57,
         .expected = "H\nT\n", .refused = true},
        {.name = "a descriptor the process opened: /dev/fd/57", .path = "/dev/fd/57", .fd = 57,
         .expected = "H\nT\n", .needs_dev = true, .refused = true},
        {.name = "a descriptor the process opened: /proc/<pid>/fd/57", .path = "/proc/{pid}/fd/57", .fd = 57,
         .expected = "H\nT\n", .refused = true},
        {.name = "a descriptor the process opened: /proc/thread-self/fd/57", .path = "/proc/thread-self/fd/57",
         .fd = 57, .expected = "H\nT\n", .refused = true},
        {.name = "a symlink to a descriptor the process opened", .path = "{dir}/link", .fd = 57,
         .expected = "H\nT\n", .link = "/proc/self/fd/57", .refused = true},
        {.name = "a name the kernel does not give a descriptor: /proc/self/fd/01", .path = "/proc/self/fd/01",
         .expected = "H\nT\n", .refused = true},
        {.name = "a file opened for appending, as >> does", .path = "/proc/self/fd/1", .on = On::Appended,
         .before = "", .expected = "PREV\n" + data + "T\n"},
        {.name = "the same file by its own name: written in place", .path = "{dir}/g", .before = "",
         .after = "", .expected = data},
        {.name = "/proc/self/fd/1 on a pipe", .path = "/proc/self/fd/1", .on = On::Pipe,
         .expected = "H\n" + data + "T\n"},
        {.name = "/proc/self/fd/1 on a terminal", .path = "/proc/self/fd/1", .on = On::Terminal,
         .expected = "H\n" + data + "T\n"},
    };
    std::vector<std::string> skipped;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.needs_dev && !fs::is_symlink(row.path == "/dev/stdout" ? "/dev/stdout" : "/dev/fd")) {
            skipped.push_back(row.name + ": no such link on this machine");
            continue;
        }
        TempDir dir;
        const fs::path g = dir / "g";
        fs::create_symlink(row.link, dir / "link");
        if (row.on == On::Appended) write_fixture(g, "PREV\n");
        int pipe_fds[2] = {-1, -1};
        int master = -1;
        int slave = -1;
        if (row.on == On::Pipe) {
            ASSERT_EQ(::pipe(pipe_fds), 0);
        }
        if (row.on == On::Terminal) {
            master = ::posix_openpt(O_RDWR | O_NOCTTY);
            ASSERT_GE(master, 0);
            ASSERT_EQ(::grantpt(master), 0);
            ASSERT_EQ(::unlockpt(master), 0);
            slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
            ASSERT_GE(slave, 0);
            termios raw {};
            ASSERT_EQ(::tcgetattr(slave, &raw), 0);
            ::cfmakeraw(&raw);
            ASSERT_EQ(::tcsetattr(slave, TCSANOW, &raw), 0);
        }
        const std::string report = in_child([&]() -> std::string {
            int fd = -1;
            switch (row.on) {
                case On::File: fd = ::open(g.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644); break;
                case On::Appended: fd = ::open(g.c_str(), O_WRONLY | O_APPEND); break;
                case On::Pipe: fd = pipe_fds[1]; break;
                case On::Terminal: fd = slave; break;
            }
            if (fd < 0 || ::dup2(fd, row.fd) != row.fd) return "no descriptor";
            write_all(row.fd, row.before);
            char self[32] = {};
            if (::readlink("/proc/self", self, sizeof self - 1) <= 0) return "no /proc/self";
            std::string path = row.path;
            if (const auto at = path.find("{dir}"); at != std::string::npos) path.replace(at, 5, dir.path().string());
            if (const auto at = path.find("{pid}"); at != std::string::npos) path.replace(at, 5, self);
            try {
                write_user_file(path, data, 0600);
                if (row.refused) return "written";
            } catch (const Error& e) {
                if (!row.refused) throw;
                if (e.message() != os_error_text(ENOENT)) return "refused with " + e.message();
            }
            write_all(row.fd, row.after);
            if (row.on == On::File || row.on == On::Appended) {
                struct stat open {};
                struct stat named {};
                if (::fstat(row.fd, &open) != 0 || ::stat(g.c_str(), &named) != 0 || open.st_ino != named.st_ino)
                    return "the descriptor is left on a file no longer named";
            }
            return "";
        });
        EXPECT_EQ(report, "");
        std::string got;
        if (row.on == On::Pipe) {
            ::close(pipe_fds[1]);
            char buf[256];
            for (ssize_t n; (n = ::read(pipe_fds[0], buf, sizeof buf)) > 0;) got.append(buf, static_cast<std::size_t>(n));
            ::close(pipe_fds[0]);
        } else if (row.on == On::Terminal) {
            char buf[256];
            while (got.size() < row.expected.size()) {
                const ssize_t n = ::read(master, buf, sizeof buf);
                if (n <= 0) break;
                got.append(buf, static_cast<std::size_t>(n));
            }
            ::close(slave);
            ::close(master);
        } else {
            got = read_file(g);
        }
        EXPECT_EQ(got, row.expected);
        std::vector<std::string> names = {"g", "link"};
        if (row.on == On::Pipe || row.on == On::Terminal) names = {"link"};
        EXPECT_EQ(names_in(dir.path()), names);
    }
    if (!skipped.empty() && !HasFailure()) {
        std::string why;
        for (const std::string& s : skipped) why += "\n  " + s;
        GTEST_SKIP() << "the other rows passed; these could not run here:" << why;
    }
}

// Making folders says what is in the way: a file where a folder should be is
// "Not a directory", whether it is the last part or one before.
TEST(FileWrite, AFileInTheWayOfAFolderIsNotADirectory) {
    struct Row {
        std::string name;
        std::function<void(const fs::path& dir)> make;
        std::string made;  // the folder asked for, under dir
        int error;         // 0: made
    };
    const Row rows[] = {
        {"nothing there", [](const fs::path&) {}, "a/b", 0},
        {"the folder there", [](const fs::path& dir) { fs::create_directories(dir / "a" / "b"); }, "a/b", 0},
        {"a file where the last folder goes", [](const fs::path& dir) { write_fixture(dir / "a" / "b", "x"); }, "a/b",
         ENOTDIR},
        {"a file where a folder before it goes", [](const fs::path& dir) { write_fixture(dir / "a", "x"); }, "a/b",
         ENOTDIR},
        {"a symlink to a folder", [](const fs::path& dir) {
             fs::create_directory(dir / "real");
             fs::create_symlink("real", dir / "a");
         },
         "a", 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TempDir dir;
        row.make(dir.path());
        std::error_code ec;
        create_private_directories(dir / row.made, ec);
        EXPECT_EQ(ec.value(), row.error) << ec.message();
        if (row.error == 0) {
            EXPECT_TRUE(fs::is_directory(dir / row.made));
        }
    }
}

}  // namespace
}  // namespace velkor::types
