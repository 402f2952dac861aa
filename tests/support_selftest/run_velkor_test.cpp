// The process runner captures each stream exactly, reports how the program
// ended, gives it a clean environment, and the pty variants give it a
// terminal.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>

#include <csignal>

#include <unistd.h>

#include <gtest/gtest.h>

#include "support/pty_driver.hpp"
#include "support/run_velkor.hpp"
#include "support/scoped_env.hpp"

namespace velkor::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

RunResult sh(const std::string& script, RunOptions options = {}) {
  return run_process({"/bin/sh", "-c", script}, make_env(options.env, nullptr), options);
}

TEST(RunProcess, CapturesStreamsAndStatus) {
  struct Row {
    const char* script;
    std::optional<std::string> input;
    std::string out, err;
    int status, signal;
  };
  const Row rows[] = {
      {"printf out; printf err >&2; exit 3", std::nullopt, "out", "err", 3, 0},
      {"cat", std::string("a\0b\nno newline", 14), std::string("a\0b\nno newline", 14), "", 0, 0},
      {"cat", std::nullopt, "", "", 0, 0},  // no input: end of file at once
      {"exit 0", std::string(1 << 20, 'x'), "", "", 0, 0},  // input never read
      {"kill -TERM $$", std::nullopt, "", "", -1, SIGTERM},
      {"head -c 3000000 /dev/zero; head -c 3000000 /dev/zero >&2", std::nullopt, std::string(3000000, '\0'),
       std::string(3000000, '\0'), 0, 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.script);
    RunResult r = sh(row.script, {.input = row.input});
    EXPECT_EQ(r.out, row.out);
    EXPECT_EQ(r.err, row.err);
    EXPECT_EQ(r.status, row.status);
    EXPECT_EQ(r.signal, row.signal);
    EXPECT_FALSE(r.timed_out);
  }
}

TEST(RunProcess, TimeoutKillsTheWholeGroup) {
  // The background sleep holds stdout open: it must be killed as well, or the
  // run would wait for it.
  // A busy machine may not let the shell print before the time is up: the
  // time doubles until it did.
  RunResult r;
  for (std::chrono::milliseconds timeout = 300ms; r.out.empty() && timeout <= kHangLimit; timeout *= 2) {
    r = sh("printf started; sleep 600 & sleep 600", {.timeout = timeout});
  }
  EXPECT_TRUE(r.timed_out);
  EXPECT_EQ(r.signal, SIGKILL);
  EXPECT_EQ(r.out, "started");
}

TEST(RunProcess, AProgramThatCannotStartThrows) {
  EXPECT_THROW(run_process({"/nonexistent/velkor"}, make_env({}, nullptr)), std::system_error);
  EXPECT_THROW(run_process({"true"}, make_env({}, nullptr), {.cwd = "/nonexistent-dir"}), std::system_error);
  EXPECT_EQ(run_process({"true"}, make_env({}, nullptr)).status, 0);  // found through PATH
}

TEST(RunProcess, EnvironmentIsCleanAndChosen) {
  ScopedEnv leak("VELKOR_LEAK_CHECK", "1");
  TempHome home;
  RunOptions opts{.env = {{"VELKOR_BEARER_JWT", "t"}, {"LANG", std::nullopt}}};
  RunResult r = run_process({"/usr/bin/env"}, make_env(opts.env, &home), opts);
  std::string expected = "HOME=" + home.path().string() + "\nOMP_WAIT_POLICY=passive\nPATH=" + std::getenv("PATH") +
                         "\nVELKOR_BEARER_JWT=t\nVELKOR_GROUND_MARGIN_GB=0\nVELKOR_HOME=" +
                         (home.path() / ".velkor").string() + "\nVELKOR_SKIP_MODEL_ADMISSION=1\n";
  EXPECT_EQ(r.out, expected);
  // A test of load admission or of the margin takes the model settings back.
  r = run_process({"/usr/bin/env"},
                  make_env({{"VELKOR_SKIP_MODEL_ADMISSION", std::nullopt}, {"VELKOR_GROUND_MARGIN_GB", "8"}}, nullptr));
  EXPECT_EQ(r.out, "LANG=C.UTF-8\nOMP_WAIT_POLICY=passive\nPATH=" + std::string(std::getenv("PATH")) +
                       "\nVELKOR_GROUND_MARGIN_GB=8\n");
}

TEST(RunProcess, DescriptorsOfTheTestDoNotLeak) {
  std::ofstream held("/proc/self/comm");  // any open descriptor of ours
  RunResult r = sh("ls /proc/self/fd");
  // 0, 1, 2 and the one ls opens to read the folder.
  EXPECT_EQ(r.out, "0\n1\n2\n3\n");
}

// As root, a program a test runs sees /dev read-only, in a mount namespace
// of its own: a faulty writer cannot replace /dev/stdout or /dev/null for
// the machine. It still writes through /dev/stdout and to /dev/null. (Only
// looked at: nothing is tried under /dev, which a failure here would leave.)
TEST(RunProcess, NamesUnderDevAreKeptFromThePrograms) {
  if (::geteuid() != 0) GTEST_SKIP() << "an ordinary user cannot change /dev anyway";
  if (sh("unshare --mount true").status != 0) GTEST_SKIP() << "no mount namespace to be had here";
  const RunResult r = sh("echo through > /dev/stdout; echo gone > /dev/null; "
                         "awk '$5 == \"/dev\" { options = $6 } END { print options }' /proc/self/mountinfo");
  EXPECT_EQ(r.status, 0) << r;
  EXPECT_TRUE(r.out.starts_with("through\nro,") || r.out == "through\nro\n") << r;
  // The test's own /dev is as it was.
  std::ifstream mounts("/proc/self/mountinfo");
  std::string options;
  for (std::string line; std::getline(mounts, line);) {
    std::istringstream fields(line);
    std::string id, parent, device, root, point, opts;
    if (fields >> id >> parent >> device >> root >> point >> opts && point == "/dev") options = opts;
  }
  EXPECT_TRUE(options.starts_with("rw")) << options;
}

TEST(TempHome, IsRemovedUnlessKept) {
  fs::path removed, kept;
  {
    TempHome h;
    removed = h.path();
    fs::create_directories(h.velkor_home() / "locked");
    fs::permissions(h.velkor_home() / "locked", fs::perms::owner_read | fs::perms::owner_exec);
    std::ofstream(h.velkor_home() / "locked" / ".." / "config.json") << "{}";
    EXPECT_TRUE(fs::is_directory(removed));
  }
  EXPECT_FALSE(fs::exists(removed));
  {
    TempHome h;
    kept = h.path();
    h.keep();
  }
  EXPECT_TRUE(fs::is_directory(kept));
  fs::remove_all(kept);
}

TEST(RunVelkor, RunsTheBuiltBinaryInAFreshHome) {
  RunResult r = run_velkor({"--version"});
  EXPECT_EQ(r.status, 0) << r;
  ASSERT_TRUE(r.home);
  EXPECT_TRUE(fs::is_directory(r.home->path()));
  fs::path where = r.home->path();
  RunResult again = run_velkor({"--version"}, {.home = r.home});
  EXPECT_EQ(again.home, r.home);  // shared across runs
  r = {};
  again = {};
  EXPECT_FALSE(fs::exists(where));
}

TEST(RunVelkor, PtyRunGivesATerminal) {
  RunResult r = run_velkor_pty({"--version"});
  EXPECT_EQ(r.status, 0) << r;
  EXPECT_FALSE(r.out.empty());

  TempHome home;
  EnvVars extra{{"TERM", "xterm"}};
  PtySession s({"/bin/sh", "-c", "test -t 0 && test -t 1 && test -t 2 && echo \"tty $TERM\""},
               make_env(extra, &home));
  RunResult t = s.wait();
  EXPECT_EQ(t.out, "tty xterm\n");  // no "\r" added
  EXPECT_EQ(t.status, 0);
}

TEST(PtySession, AnswersPromptsOneByOne) {
  PtySession s({"/bin/sh", "-c",
                "printf 'Name: '; read name; old=$(stty -g); stty -echo; printf 'Password: '; read pw; stty \"$old\";"
                " echo; echo \"hi $name ${#pw}\"; cat; echo done; exit 4"},
               make_env({}, nullptr));
  ASSERT_TRUE(s.expect("Name: ")) << s.output();
  s.send("bob\n");
  ASSERT_TRUE(s.expect("Password: ")) << s.output();
  s.send("secret\n");
  ASSERT_TRUE(s.expect("hi bob 6\n")) << s.output();
  s.send("partial");
  s.send_eof();  // ends cat even after a partial line
  EXPECT_FALSE(s.expect("never printed", 2s));
  RunResult r = s.wait();
  EXPECT_EQ(r.status, 4);
  EXPECT_EQ(r.out, "Name: Password: \nhi bob 6\npartialdone\n");  // typed input is not echoed
}

TEST(PtySession, TimeoutKills) {
  PtySession s({"/bin/sh", "-c", "printf waiting; sleep 600"}, make_env({}, nullptr));
  ASSERT_TRUE(s.expect("waiting")) << s.output();
  RunResult r = s.wait(300ms);
  EXPECT_TRUE(r.timed_out);
  EXPECT_EQ(r.out, "waiting");
}

}  // namespace
}  // namespace velkor::test
