// Runs the built velkor binary (or any program) as a child process with a
// clean environment and a throw-away home directory, and captures what it
// printed and how it ended.
//
//   auto r = velkor::test::run_velkor({"info", "--rpc", node.url()},
//                                     {.env = {{"VELKOR_BEARER_JWT", "t"}}});
//   EXPECT_EQ(r.status, 0) << r;      // the output is shown on failure
//   EXPECT_EQ(r.out, "...");
//
// Environment: only PATH (the test's own), LANG=C.UTF-8, HOME and VELKOR_HOME
// (see TempHome), the settings of kMachineIndependentLoads, then the
// options' variables on top. Nothing named VELKOR_* is ever inherited from the
// test process. A variable given as std::nullopt is removed (e.g.
// {"VELKOR_HOME", std::nullopt} to test the HOME fallback).
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <system_error>
#include <vector>

#include "support/hang_limit.hpp"
#include "support/temp_dir.hpp"

namespace velkor::test {

// A temporary directory (see TempDir) that serves as HOME; VELKOR_HOME is its
// ".velkor" sub-folder, which is NOT created: the program must create it, and
// a test that seeds files creates it itself.
class TempHome : public TempDir {
 public:
  std::filesystem::path velkor_home() const { return path() / ".velkor"; }
};

using EnvVars = std::map<std::string, std::optional<std::string>>;

// Set for every run, so that no model load of the program depends on the
// memory the machine has free, nor the work of a model on how busy the
// machine is: load admission is skipped (it keeps a reserve of a quarter of
// the machine's memory back from what is free now, then a margin of 8 GiB, so
// a small or busy machine refuses even a tiny model); the margin is 0, so the
// load-time graph trial computes wherever the machine has room for its child
// (2 GiB beside the model) rather than only where 8 GiB more are free; and
// OpenMP's threads, which llama.cpp's steps wait on, sleep while they wait
// rather than spin, as scripts/test has them do in the test processes, so
// that a step takes the CPU time of its work and not more when other work
// holds the cores. A test of admission or of the margin sets its own values
// on top (std::nullopt removes one).
inline const EnvVars kMachineIndependentLoads = {{"VELKOR_SKIP_MODEL_ADMISSION", "1"},
                                                 {"VELKOR_GROUND_MARGIN_GB", "0"},
                                                 {"OMP_WAIT_POLICY", "passive"}};

struct RunOptions {
  EnvVars env;                         // on top of the minimal environment
  std::optional<std::string> input;    // bytes for standard input; none: /dev/null
  std::chrono::milliseconds timeout{kHangLimit};  // then the process group is killed
  std::shared_ptr<TempHome> home;      // share one home across runs; none: fresh
  bool keep_home = false;              // keep the home directory after the test
  std::filesystem::path cwd;           // working directory; empty: the home
  // Descriptors the program starts with beyond its standard streams (at
  // most 8, each above 2): its number there -> a descriptor of the test
  // process that it is a copy of. run_process only.
  std::map<int, int> given;
  // Standard streams (0, 1, 2) the program starts with closed; what the
  // result shows of a closed one is empty. run_process only.
  std::vector<int> closed;
  // Standard output opened write-only on this path (a full device in the
  // test's own folder, say) instead of a pipe; `out` then stays empty.
  // Empty: a pipe.
  std::filesystem::path stdout_path;
  // The read end of the standard output pipe is closed once `out` holds
  // this text; the empty text: before the child starts, so that no write of
  // it finds a reader. None: read to the end.
  std::optional<std::string> stdout_close_at;
  bool ignore_sigpipe = false;         // the child starts with SIGPIPE ignored (trap '' PIPE)
  // The standard output pipe holds one page, and the child's end of it is
  // non-blocking, as a parent that shares it may leave it.
  bool stdout_nonblocking = false;
};

struct RunResult {
  std::string out;           // standard output (pty runs: everything printed)
  std::string err;           // standard error (empty for pty runs)
  int status = -1;           // exit status; -1 when ended by a signal
  int signal = 0;            // the signal that ended it, else 0
  bool timed_out = false;    // killed by us after the timeout
  std::shared_ptr<TempHome> home;  // the home used (kept alive by the result)

  bool signaled() const { return signal != 0; }
};

// For gtest messages: status, signal and both outputs.
std::ostream& operator<<(std::ostream& os, const RunResult& r);

// The environment run_velkor would give the child (without HOME/VELKOR_HOME
// when `home` is null), for tests that run something else the same way.
std::map<std::string, std::string> make_env(const EnvVars& extra, const TempHome* home);

// Lower level: runs argv (argv[0] looked up in PATH when it has no '/') with
// exactly `env`; stdin/stdout/stderr are pipes. No home is made.
RunResult run_process(const std::vector<std::string>& argv,
                      const std::map<std::string, std::string>& env,
                      const RunOptions& options = {});

// Runs VELKOR_BINARY with `args` (without the program name).
RunResult run_velkor(const std::vector<std::string>& args, const RunOptions& options = {});

// The same under a pseudo-terminal: stdin, stdout and stderr are the
// terminal (isatty is true for all three; TERM=xterm unless the options set
// it), so `out` holds both streams interleaved. Output post-processing is
// off (a "\n" stays "\n") and input echo is off, so `out` is exactly what the
// program wrote. `input` (if any) is typed, then end-of-file. For prompts
// that must be answered one by one, use PtySession (support/pty_driver.hpp).
RunResult run_velkor_pty(const std::vector<std::string>& args, const RunOptions& options = {});

namespace detail {
// Everything a child needs for execve, built before fork (after fork only
// async-signal-safe calls are allowed: the test process has threads).
struct ExecImage {
  std::string path;  // argv[0] resolved against the child's PATH
  std::string cwd;   // empty: unchanged
  std::vector<std::string> strings;
  std::vector<char*> argv, envp;
  bool ignore_sigpipe = false;  // SIGPIPE ignored rather than at its default
};
ExecImage prepare_exec(const std::vector<std::string>& argv,
                       const std::map<std::string, std::string>& env,
                       const std::filesystem::path& cwd);
// In the child: default signal state (SIGPIPE ignored if the image says so),
// descriptors >= 3 closed (except `errfd`, close-on-exec, and the `given`
// ones, put at their numbers), chdir, execve. On failure writes errno to
// `errfd`.
[[noreturn]] void exec_child(const ExecImage& image, int errfd, const std::map<int, int>& given = {});
// In the parent: throws when the child reported a failed exec on `errfd`.
void check_exec(int errfd, int pid, const ExecImage& image);
// How long output is still read after the program itself ended: it comes
// from a process the program left behind with our descriptors.
inline constexpr std::chrono::seconds kAfterExitGrace{1};
// A std::system_error for the current errno.
std::system_error sys_error(const std::string& what);
// Fills status and signal from a waitpid status.
void record_status(int wstatus, RunResult& r);
}  // namespace detail

}  // namespace velkor::test
