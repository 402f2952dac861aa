// The error report and the logging set-up of the entry.
#include <gtest/gtest.h>
#include <spdlog/spdlog.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "cli/output.hpp"
#include "support/scoped_env.hpp"
#include "types/error.hpp"
#include "types/log.hpp"

namespace velkor {
namespace {

TEST(ErrorReport, Layouts) {
    struct Case {
        Error error;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {Error("boom"), "Error: boom\n"},
        {Error("calling velkor_getPrice", {"connection refused"}),
         "Error: calling velkor_getPrice\n\nCaused by:\n    connection refused\n"},
        {Error("outer", {"middle", "inner", "root"}),
         "Error: outer\n\nCaused by:\n    0: middle\n    1: inner\n    2: root\n"},
        {Error("outer", {"line one\nline two"}), "Error: outer\n\nCaused by:\n    line one\n    line two\n"},
        {Error("outer", {"a\nb", "c"}), "Error: outer\n\nCaused by:\n    0: a\n       b\n    1: c\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(format_error_report(c.error), c.expected);

    // Context wraps outermost first.
    Error inner("root cause");
    Error wrapped = inner.context("reading key").context("wallet send");
    EXPECT_EQ(format_error_report(wrapped),
              "Error: wallet send\n\nCaused by:\n    0: reading key\n    1: root cause\n");
}

// Runs `body` in a child process whose standard output and standard error
// go to two pipes, and returns what it wrote to each.
template <class F>
std::pair<std::string, std::string> child_streams(F body) {
    int out[2];
    int err[2];
    EXPECT_EQ(::pipe(out), 0);
    EXPECT_EQ(::pipe(err), 0);
    pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out[1], 1);
        ::dup2(err[1], 2);
        for (int fd : {out[0], out[1], err[0], err[1]}) ::close(fd);
        body();
        std::fflush(stdout);
        std::fflush(stderr);
        std::_Exit(0);
    }
    ::close(out[1]);
    ::close(err[1]);
    // Both read as they fill, until the child has closed both.
    std::string got[2];
    struct pollfd ends[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    while (ends[0].fd >= 0 || ends[1].fd >= 0) {
        if (::poll(ends, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (ends[i].fd < 0 || ends[i].revents == 0) continue;
            char buf[4096];
            const ssize_t n = ::read(ends[i].fd, buf, sizeof buf);
            if (n > 0) {
                got[i].append(buf, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                ::close(ends[i].fd);
                ends[i].fd = -1;  // poll passes over it from now on
            }
        }
    }
    for (const struct pollfd& end : ends)
        if (end.fd >= 0) ::close(end.fd);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return {got[0], got[1]};
}

// Runs `body` in a child process whose standard error goes to a pipe, and
// returns what it wrote there.
template <class F>
std::string child_stderr(F body) {
    return child_streams(std::move(body)).second;
}

TEST(Logging, FilterAndLineLayout) {
    struct Case {
        bool verbose;
        const char* no_color;  // nullptr: unset
        std::vector<std::string> present;
        std::vector<std::string> absent;
        bool escapes;
    };
    const std::vector<Case> cases = {
        {false, "1", {" INFO model loaded id=x\n"}, {"DEBUG", "sorvane", "libwarn", "trace-line", "velkor_model::runtime:"}, false},
        {true, "1", {" INFO velkor_model::runtime: model loaded id=x\n", "DEBUG velkor_model::runtime: debug line\n"},
         {"sorvane", "libwarn", "trace-line"}, false},
        {false, "", {"model loaded"}, {}, true},
        {false, nullptr, {"model loaded"}, {}, true},
        // A value that is not valid text leaves colour on.
        {false, "\xff", {"model loaded"}, {}, true},
    };
    for (const auto& c : cases) {
        std::string err = child_stderr([&] {
            velkor::test::ScopedEnv no_color("NO_COLOR",
                                             c.no_color ? std::optional<std::string>(c.no_color) : std::nullopt);
            log::get("velkor_model::runtime")->info("dropped before set-up");
            log::init_logging(c.verbose);
            auto rt = log::get("velkor_model::runtime");
            rt->info("model loaded id=x");
            rt->debug("debug line");
            rt->trace("trace-line");
            log::get("sorvane::batching")->warn("sorvane warning");
            log::get("hyper::client")->warn("libwarn");
        });
        for (const auto& p : c.present) EXPECT_NE(err.find(p), std::string::npos) << err;
        for (const auto& a : c.absent) EXPECT_EQ(err.find(a), std::string::npos) << a << " in " << err;
        EXPECT_EQ(err.find("dropped before set-up"), std::string::npos);
        EXPECT_EQ(err.find('\x1b') != std::string::npos, c.escapes) << err;
        if (!c.escapes) {
            std::regex line(R"(^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{6}Z  INFO )");
            EXPECT_TRUE(std::regex_search(err, line)) << err;
        }
    }
}

// While a command writes its data to standard error's file, the log lines
// go to standard output with the program's other standard-error lines, and
// come back to standard error afterwards.
TEST(Logging, LinesStandAsideWhileTheDataGoesToStandardError) {
    const auto [out, err] = child_streams([] {
        velkor::test::ScopedEnv no_color("NO_COLOR", std::string("1"));
        log::init_logging(false);
        auto rt = log::get("velkor_model::runtime");
        rt->info("before the data");
        {
            const cli::LinesBesideData lines(std::string("/dev/stderr"));
            rt->warn("while the data is written");
            cli::write_stderr(cli::warning_line("a notice"));
        }
        rt->info("after the data");
    });
    EXPECT_NE(out.find(" WARN while the data is written\n"), std::string::npos) << out;
    EXPECT_TRUE(out.ends_with(cli::warning_line("a notice").str())) << out;
    EXPECT_NE(err.find(" INFO before the data\n"), std::string::npos) << err;
    EXPECT_NE(err.find(" INFO after the data\n"), std::string::npos) << err;
    EXPECT_EQ(err.find("while the data"), std::string::npos) << err;
    EXPECT_EQ(err.find("a notice"), std::string::npos) << err;
}

// Log lines quote what the node sent: no control sequence of it reaches the
// terminal, its colours included, whether log lines are coloured or not.
TEST(Logging, NodeTextCannotDriveTheTerminal) {
    const std::string hostile = "\x1b]52;c;aGk=\x07 \x1b[2J\x1b[H \r\xc2\x9b \x1b[31mred\x1b[0m";
    struct Case {
        const char* no_color;
        std::string shown;
    };
    const std::vector<Case> cases = {
        {"1", "answer ^[]52;c;aGk=^G ^[[2J^[[H ^M\uFFFD ^[[31mred^[[0m\n"},
        {nullptr, "answer ^[]52;c;aGk=^G ^[[2J^[[H ^M\uFFFD ^[[31mred^[[0m\n"},
    };
    for (const auto& c : cases) {
        for (const bool verbose : {false, true}) {
            const std::string err = child_stderr([&] {
                velkor::test::ScopedEnv no_color("NO_COLOR",
                                                 c.no_color ? std::optional<std::string>(c.no_color) : std::nullopt);
                log::init_logging(verbose);
                log::get("velkor_cli::rpc")->info("answer {}", hostile);
            });
            EXPECT_TRUE(err.ends_with(c.shown)) << err;
            EXPECT_EQ(err.find("\x1b]"), std::string::npos) << err;
            EXPECT_EQ(err.find("\x1b[2J"), std::string::npos) << err;
            EXPECT_EQ(err.find('\r'), std::string::npos) << err;
            EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        }
    }
}

}  // namespace
}  // namespace velkor
