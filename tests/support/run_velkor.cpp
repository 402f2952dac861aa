/*
 * Starts a program as a child with pipes on its standard streams, feeds it input and collects its
 * output and the way it ended. The argument and environment arrays are built before the fork; the
 * child then only rearranges descriptors and execs, and a pipe that closes on exec tells the
 * parent whether that worked. A single loop then writes input, reads both outputs, watches for the
 * exit and enforces the timeout, so neither side can block the other. The velkor runners add a
 * home directory and a prepared environment, and one of them hands over to a pseudo-terminal
 * session instead.
 */
#include "support/run_velkor.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <system_error>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/pty_driver.hpp"
#include "support/system_paths.hpp"

namespace velkor::test {

namespace fs = std::filesystem;
using clock_type = std::chrono::steady_clock;
using detail::kAfterExitGrace;
using detail::record_status;
using detail::sys_error;

namespace {

// Runs in the parent but searches the PATH of the child's environment, so a test that sets PATH
// also decides which program is found.
std::string search_path(const std::string& name, const std::map<std::string, std::string>& env) {
  if (name.find('/') != std::string::npos) return name;
  auto it = env.find("PATH");
  std::string path = it != env.end() ? it->second : "/usr/bin:/bin";
  std::size_t start = 0;
  // The bound is inclusive so that an empty last element is still visited: for "/bin:" the second
  // round starts at 5, the size, and yields an empty directory.
  while (start <= path.size()) {
    std::size_t end = path.find(':', start);
    if (end == std::string::npos) end = path.size();
    std::string dir = path.substr(start, end - start);
    // By POSIX convention an empty PATH element means the current directory.
    if (dir.empty()) dir = ".";
    std::string candidate = dir + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return name;  // execve reports ENOENT
}

void set_nonblocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

// Leaves -1 behind, which makes a second call harmless and which run_process takes as "this stream
// is finished".
void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Reads what is available; closes the descriptor at end of file.
void drain(int& fd, std::string& into) {
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      into.append(buf, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // Nothing more for now, but a writer still exists: the descriptor stays open for the next
    // round.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    close_fd(fd);  // end of file, or an error that ends the stream
    return;
  }
}

}  // namespace

namespace detail {

// Reads errno at the time of the call, so call it before anything else can change errno.
std::system_error sys_error(const std::string& what) {
  return std::system_error(errno, std::generic_category(), what);
}

// An exit with 3 gives status 3 and signal 0; a death by SIGKILL gives status -1 and signal 9.
void record_status(int wstatus, RunResult& r) {
  if (WIFEXITED(wstatus)) {
    r.status = WEXITSTATUS(wstatus);
  } else if (WIFSIGNALED(wstatus)) {
    r.status = -1;
    r.signal = WTERMSIG(wstatus);
  }
}

ExecImage prepare_exec(const std::vector<std::string>& argv,
                       const std::map<std::string, std::string>& env, const fs::path& cwd) {
  if (argv.empty()) throw std::invalid_argument("run_process: empty argv");
  ExecImage img;
  img.path = search_path(argv[0], env);
  img.cwd = cwd.string();
  img.strings.reserve(argv.size() + env.size());
  for (const auto& a : argv) img.strings.push_back(a);
  for (const auto& [k, v] : env) img.strings.push_back(k + "=" + v);
  // Pointers are taken only once strings is complete, because growth could move short strings that
  // live inside their objects. Moving the image keeps them valid, but a copy would still point
  // into the strings of its source.
  for (std::size_t i = 0; i < argv.size(); ++i) img.argv.push_back(img.strings[i].data());
  img.argv.push_back(nullptr);
  for (std::size_t i = argv.size(); i < img.strings.size(); ++i) img.envp.push_back(img.strings[i].data());
  img.envp.push_back(nullptr);
  return img;
}

void exec_child(const ExecImage& image, int errfd, const std::map<int, int>& given) {
  keep_system_paths_unchanged();
  // Dispositions set to "ignore" and the signal mask survive execve; the
  // program must start as it would from a shell.
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  // Results are ignored, as some signals, such as SIGKILL and SIGSTOP, refuse a new disposition.
  for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &dfl, nullptr);
  if (image.ignore_sigpipe) {
    struct sigaction ign {};
    ign.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ign, nullptr);
  }
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  // The given descriptors go to their numbers by way of copies above every
  // number involved, so that none is overwritten before it is copied.
  if (!given.empty()) {
    // Take given {3: 7, 5: 3} and errfd 9. A direct dup2 of 7 onto 3 would destroy the 3 that 5
    // still needs. With top at 9, the copies and errfd move to free numbers from 10 up, say 10, 11
    // and 12, and only then are 3 and 5 filled.
    int top = errfd;
    for (const auto& [to, from] : given) top = std::max({top, to, from});
    // The size matches the limit of 8 that run_process checks; a caller that passes given directly
    // must keep to it.
    int copies[8];
    int n = 0;
    for (const auto& [to, from] : given) copies[n++] = ::fcntl(from, F_DUPFD_CLOEXEC, top + 1);
    errfd = ::fcntl(errfd, F_DUPFD_CLOEXEC, top + 1);
    n = 0;
    for (const auto& [to, from] : given) ::dup2(copies[n++], to);  // without close-on-exec
  }
  // Descriptors of the test process (the fake node's sockets, other pipes)
  // must not leak into the program.
  unsigned from = 3;
  // Closes the gaps between the numbers to keep, which works because the map is sorted and errfd
  // lies above them all. With 3, 5 and errfd 12, this closes 4, then 6 to 11 (the copies
  // included), then everything from 13.
  for (const auto& [to, ignored] : given) {
    if (static_cast<unsigned>(to) > from) ::close_range(from, static_cast<unsigned>(to) - 1, 0);
    from = static_cast<unsigned>(to) + 1;
  }
  if (static_cast<unsigned>(errfd) > from) ::close_range(from, static_cast<unsigned>(errfd) - 1, 0);
  ::close_range(static_cast<unsigned>(errfd) + 1, ~0U, 0);
  if (!image.cwd.empty() && ::chdir(image.cwd.c_str()) != 0) {
    // Saved first, since the write may change errno.
    int e = errno;
    [[maybe_unused]] auto n = ::write(errfd, &e, sizeof e);
    ::_exit(127);
  }
  ::execve(image.path.c_str(), image.argv.data(), image.envp.data());
  // Reached only when execve failed, because on success it does not return and errfd closes by
  // itself.
  int e = errno;
  [[maybe_unused]] auto n = ::write(errfd, &e, sizeof e);
  ::_exit(127);
}

// Blocks until the child has either exec'd, which closes the pipe and gives a read of 0 bytes, or
// sent its errno as one whole int.
void check_exec(int errfd, int pid, const ExecImage& image) {
  int e = 0;
  ssize_t n;
  do {
    n = ::read(errfd, &e, sizeof e);
  } while (n < 0 && errno == EINTR);
  if (n == static_cast<ssize_t>(sizeof e)) {
    // The failed child has to be reaped here, as the exception skips the wait in run_process.
    int ws;
    ::waitpid(pid, &ws, 0);
    throw std::system_error(e, std::generic_category(),
                            "cannot run " + image.path + (image.cwd.empty() ? "" : " in " + image.cwd));
  }
}

}  // namespace detail

std::ostream& operator<<(std::ostream& os, const RunResult& r) {
  os << "status " << r.status;
  if (r.signal) os << ", signal " << r.signal;
  if (r.timed_out) os << ", killed after the timeout";
  os << "\n--- stdout ---\n" << r.out << "\n--- stderr ---\n" << r.err << "\n---";
  return os;
}

std::map<std::string, std::string> make_env(const EnvVars& extra, const TempHome* home) {
  std::map<std::string, std::string> env;
  const char* path = std::getenv("PATH");
  // An empty PATH is treated like a missing one.
  env["PATH"] = path && *path ? path : "/usr/local/bin:/usr/bin:/bin";
  env["LANG"] = "C.UTF-8";
  if (home) {
    env["HOME"] = home->path().string();
    env["VELKOR_HOME"] = home->velkor_home().string();
  }
  // Every entry of this table must hold a value, as it is dereferenced unchecked; only the
  // caller's variables may be std::nullopt.
  for (const auto& [k, v] : kMachineIndependentLoads) env[k] = *v;
  for (const auto& [k, v] : extra) {
    if (v) {
      env[k] = *v;
    } else {
      env.erase(k);
    }
  }
  return env;
}

// Throws when the child cannot be set up or started. A failing status, a signal or a timeout is no
// exception but is reported in the result. SIGPIPE stays ignored in the calling process
// afterwards.
RunResult run_process(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                      const RunOptions& options) {
  // Writing input to a program that has stopped reading must give EPIPE,
  // not kill the test.
  std::signal(SIGPIPE, SIG_IGN);
  detail::ExecImage img = detail::prepare_exec(argv, env, options.cwd);
  // The map is sorted, so checking its first key covers them all.
  if (options.given.size() > 8 || (!options.given.empty() && options.given.begin()->first < 3))
    throw std::invalid_argument("run_process: at most 8 given descriptors, each above 2");
  img.ignore_sigpipe = options.ignore_sigpipe;

  // The write end stays -1 when there is no input, and the loop below then never tries to write.
  int in_pipe[2] = {-1, -1}, out_pipe[2], err_pipe[2], exec_pipe[2];
  // Close-on-exec keeps these ends out of programs started meanwhile by other threads; a stray
  // copy of a write end would hold back end of file.
  if (::pipe2(err_pipe, O_CLOEXEC) || ::pipe2(exec_pipe, O_CLOEXEC)) throw sys_error("pipe2");
  if (!options.stdout_path.empty()) {
    out_pipe[0] = -1;
    // Opened without O_CREAT, so the path must already exist.
    out_pipe[1] = ::open(options.stdout_path.c_str(), O_WRONLY | O_CLOEXEC);
    if (out_pipe[1] < 0) throw sys_error("open " + options.stdout_path.string());
  } else if (::pipe2(out_pipe, O_CLOEXEC)) {
    throw sys_error("pipe2");
  }
  if (options.stdout_close_at && options.stdout_close_at->empty()) close_fd(out_pipe[0]);
  if (options.stdout_nonblocking && options.stdout_path.empty()) {
    ::fcntl(out_pipe[1], F_SETPIPE_SZ, 4096);
    // The flag belongs to the open pipe end, not to the descriptor number, so the child's
    // descriptor 1 shares it after dup2.
    set_nonblocking(out_pipe[1]);
  }
  if (options.input) {
    if (::pipe2(in_pipe, O_CLOEXEC)) throw sys_error("pipe2");
  } else {
    in_pipe[0] = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (in_pipe[0] < 0) throw sys_error("open /dev/null");
  }

  pid_t pid = ::fork();
  if (pid < 0) throw sys_error("fork");
  if (pid == 0) {
    ::setpgid(0, 0);  // one group, so a timeout kills what it started too
    ::dup2(in_pipe[0], 0);
    ::dup2(out_pipe[1], 1);
    ::dup2(err_pipe[1], 2);
    for (const int fd : options.closed) ::close(fd);
    // A number of at least 3 keeps this pipe out of the standard slots just closed, and exec_child
    // starts closing at 3.
    int errfd = ::fcntl(exec_pipe[1], F_DUPFD_CLOEXEC, 3);
    detail::exec_child(img, errfd, options.given);
  }
  ::setpgid(pid, pid);  // also from here: no race with the kill below
  ::close(in_pipe[0]);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  ::close(exec_pipe[1]);
  // The parent's own write end had to be closed first; otherwise a successful exec would never
  // show as end of file.
  detail::check_exec(exec_pipe[0], pid, img);
  ::close(exec_pipe[0]);

  int in_fd = in_pipe[1], out_fd = out_pipe[0], err_fd = err_pipe[0];
  if (out_fd >= 0) set_nonblocking(out_fd);
  set_nonblocking(err_fd);
  // A blocking write of a large input could wait for a child that is itself waiting for its output
  // to be read.
  if (in_fd >= 0) set_nonblocking(in_fd);
  std::size_t written = 0;
  const std::string input = options.input.value_or("");
  // Input that is given but empty means immediate end of file.
  if (in_fd >= 0 && input.empty()) close_fd(in_fd);

  RunResult r;
  const auto deadline = clock_type::now() + options.timeout;
  std::optional<clock_type::time_point> exited_at;
  int wstatus = 0;
  for (;;) {
    // Once reaped, the pid must not be waited for again, so exited_at guards both this and the
    // kill.
    if (!exited_at) {
      pid_t w = ::waitpid(pid, &wstatus, WNOHANG);
      if (w == pid) {
        exited_at = clock_type::now();
        close_fd(in_fd);
      }
    }
    // Both conditions count: a program may close its outputs and run on, or exit while a process
    // it started still holds them.
    if (out_fd < 0 && err_fd < 0 && exited_at) break;
    const auto now = clock_type::now();
    if (exited_at && now >= *exited_at + kAfterExitGrace) {
      // What the program itself wrote is in the pipes by now, however late
      // this thread got to run: take it before leaving.
      if (out_fd >= 0) drain(out_fd, r.out);
      if (err_fd >= 0) drain(err_fd, r.err);
      break;
    }
    if (!exited_at && now >= deadline) {
      ::kill(-pid, SIGKILL);
      // The child may have ended just before the kill; then timed_out is set although the status
      // is that of a normal exit.
      r.timed_out = true;
      ::waitpid(pid, &wstatus, 0);
      // The grace period starts now, so output written before the kill is still collected.
      exited_at = clock_type::now();
      close_fd(in_fd);
      continue;
    }

    pollfd fds[3];
    nfds_t n = 0;
    // Poll serves only as a wait: its results are not examined, and each open descriptor is simply
    // tried afterwards.
    if (out_fd >= 0) fds[n++] = {out_fd, POLLIN, 0};
    if (err_fd >= 0) fds[n++] = {err_fd, POLLIN, 0};
    if (in_fd >= 0) fds[n++] = {in_fd, POLLOUT, 0};
    // Short ticks: the child's exit is noticed by polling waitpid.
    int rc = ::poll(fds, n, n ? 20 : 0);
    // With no descriptor left, poll returned at once; this sleep keeps the wait for the exit from
    // spinning.
    if (n == 0) ::usleep(20000);
    if (rc < 0 && errno != EINTR) throw sys_error("poll");
    if (out_fd >= 0) drain(out_fd, r.out);
    // Searches all the output so far, so a text split over two reads is found. The result may hold
    // more than the text.
    if (out_fd >= 0 && options.stdout_close_at && r.out.find(*options.stdout_close_at) != std::string::npos) {
      close_fd(out_fd);
    }
    if (err_fd >= 0) drain(err_fd, r.err);
    if (in_fd >= 0) {
      // A pipe may take only part: if 65536 of 100000 bytes go in, the next round sends the
      // remaining 34464.
      ssize_t w = ::write(in_fd, input.data() + written, input.size() - written);
      if (w > 0) written += static_cast<std::size_t>(w);
      // An error such as EPIPE means the program stopped reading; the rest of the input is dropped
      // without failing the run.
      if ((w < 0 && errno != EAGAIN && errno != EINTR) || written == input.size()) close_fd(in_fd);
    }
  }
  close_fd(in_fd);
  close_fd(out_fd);
  close_fd(err_fd);
  record_status(wstatus, r);
  return r;
}

namespace {

std::shared_ptr<TempHome> home_for(const RunOptions& options) {
  auto home = options.home ? options.home : std::make_shared<TempHome>();
  if (options.keep_home) home->keep();
  return home;
}

std::vector<std::string> velkor_argv(const std::vector<std::string>& args) {
  std::vector<std::string> argv{VELKOR_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

}  // namespace

RunResult run_velkor(const std::vector<std::string>& args, const RunOptions& options) {
  auto home = home_for(options);
  RunOptions opts = options;
  if (opts.cwd.empty()) opts.cwd = home->path();
  RunResult r = run_process(velkor_argv(args), make_env(options.env, home.get()), opts);
  // Handing the home to the result keeps the directory alive for checks on the files the program
  // left.
  r.home = std::move(home);
  return r;
}

// Of the options, only env, input, timeout, home, keep_home and cwd take effect here.
RunResult run_velkor_pty(const std::vector<std::string>& args, const RunOptions& options) {
  auto home = home_for(options);
  EnvVars extra{{"TERM", "xterm"}};
  // Laid over the default, so the caller can replace TERM or remove it with std::nullopt.
  for (const auto& [k, v] : options.env) extra[k] = v;
  PtySession session(velkor_argv(args), make_env(extra, home.get()),
                     options.cwd.empty() ? home->path() : options.cwd);
  if (options.input) session.send(*options.input);
  session.send_eof();
  RunResult r = session.wait(options.timeout);
  r.home = std::move(home);
  return r;
}

}  // namespace velkor::test
