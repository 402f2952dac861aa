#include "support/pty_driver.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <stdexcept>
#include <system_error>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "support/file_util.hpp"
#include "support/hang_limit.hpp"

namespace velkor::test {

using clock_type = std::chrono::steady_clock;
using detail::kAfterExitGrace;
using detail::sys_error;

namespace {

int poll_ms(clock_type::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock_type::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, 20));
}

}  // namespace

PtySession::PtySession(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                       const std::filesystem::path& cwd, unsigned short cols, unsigned short rows) {
  std::signal(SIGPIPE, SIG_IGN);
  detail::ExecImage img = detail::prepare_exec(argv, env, cwd);

  winsize ws{};
  ws.ws_row = rows;
  ws.ws_col = cols;
  int slave = -1;
  if (::openpty(&master_, &slave, nullptr, nullptr, &ws) != 0) throw sys_error("openpty");
  ::fcntl(master_, F_SETFD, FD_CLOEXEC);
  // No echo of typed input and no "\n" -> "\r\n" on output: the captured
  // text is exactly what the program wrote. Canonical input stays on, so
  // lines and the EOF character work as on a real terminal.
  termios t{};
  if (::tcgetattr(slave, &t) != 0) throw sys_error("tcgetattr");
  t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK | ECHONL);
  t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  if (::tcsetattr(slave, TCSANOW, &t) != 0) throw sys_error("tcsetattr");

  int exec_pipe[2];
  if (::pipe2(exec_pipe, O_CLOEXEC) != 0) throw sys_error("pipe2");
  pid_ = ::fork();
  if (pid_ < 0) throw sys_error("fork");
  if (pid_ == 0) {
    // A new session whose controlling terminal is the slave, on fds 0-2.
    ::setsid();
    ::ioctl(slave, TIOCSCTTY, 0);
    ::dup2(slave, 0);
    ::dup2(slave, 1);
    ::dup2(slave, 2);
    int errfd = ::fcntl(exec_pipe[1], F_DUPFD_CLOEXEC, 3);
    detail::exec_child(img, errfd);
  }
  ::close(slave);
  ::close(exec_pipe[1]);
  try {
    detail::check_exec(exec_pipe[0], pid_, img);
  } catch (...) {
    ::close(exec_pipe[0]);
    ::close(master_);
    pid_ = -1;
    throw;
  }
  ::close(exec_pipe[0]);
  ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
}

PtySession::~PtySession() {
  if (pid_ > 0) {
    ::kill(-pid_, SIGKILL);
    int ws;
    ::waitpid(pid_, &ws, 0);
  }
  if (master_ >= 0) ::close(master_);
}

bool PtySession::read_some(clock_type::time_point deadline) {
  if (eof_) return false;
  pollfd p{master_, POLLIN, 0};
  int rc = ::poll(&p, 1, poll_ms(deadline));
  if (rc < 0 && errno != EINTR) throw sys_error("poll");
  bool got = false;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(master_, buf, sizeof buf);
    if (n > 0) {
      out_.append(buf, static_cast<std::size_t>(n));
      got = true;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    // EIO: every holder of the terminal has closed it (the program ended).
    eof_ = true;
    break;
  }
  return got;
}

bool PtySession::expect(std::string_view text, std::chrono::milliseconds timeout) {
  const auto deadline = clock_type::now() + timeout;
  for (;;) {
    if (auto pos = out_.find(text, matched_); pos != std::string::npos) {
      matched_ = pos + text.size();
      return true;
    }
    if (eof_ || clock_type::now() >= deadline) return false;
    read_some(deadline);
  }
}

bool PtySession::wait_until(const std::function<bool(const std::string&)>& holds,
                            std::chrono::milliseconds timeout) {
  const auto deadline = clock_type::now() + timeout;
  for (;;) {
    if (holds(out_)) return true;
    if (eof_ || clock_type::now() >= deadline) return false;
    read_some(deadline);
  }
}

void PtySession::send(std::string_view bytes) {
  const auto deadline = clock_type::now() + kHangLimit;
  while (!bytes.empty()) {
    ssize_t n = ::write(master_, bytes.data(), bytes.size());
    if (n > 0) {
      last_sent_ = bytes[static_cast<std::size_t>(n) - 1];
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno != EAGAIN && errno != EINTR) throw sys_error("write to the terminal");
    if (clock_type::now() >= deadline) throw std::runtime_error("pty: the program does not read its input");
    // Keep reading meanwhile so a program blocked on output can go on.
    read_some(clock_type::now() + std::chrono::milliseconds(20));
  }
}

bool PtySession::wait_for_key_input(std::chrono::milliseconds timeout) {
  const auto deadline = clock_type::now() + timeout;
  for (;;) {
    // On the master side the terminal modes are the slave's.
    termios t{};
    if (::tcgetattr(master_, &t) == 0 && (t.c_lflag & ICANON) == 0) return true;
    if (eof_ || clock_type::now() >= deadline) return false;
    read_some(std::min(deadline, clock_type::now() + std::chrono::milliseconds(10)));
  }
}

void PtySession::send_eof() {
  termios t{};
  char eof = ::tcgetattr(master_, &t) == 0 ? static_cast<char>(t.c_cc[VEOF]) : '\x04';
  // At the start of a line one EOF character ends the input; after a
  // partial line the first one only hands that line over.
  send(std::string(last_sent_ == '\n' ? 1 : 2, eof));
}

RunResult PtySession::wait(std::chrono::milliseconds timeout) {
  RunResult r;
  const auto deadline = clock_type::now() + timeout;
  std::optional<clock_type::time_point> exited_at;
  int wstatus = 0;
  while (pid_ > 0 || !eof_) {
    if (pid_ > 0 && ::waitpid(pid_, &wstatus, WNOHANG) == pid_) {
      pid_ = -1;
      exited_at = clock_type::now();
    }
    if (eof_ && pid_ < 0) break;
    const auto now = clock_type::now();
    if (exited_at && now >= *exited_at + kAfterExitGrace) {
      read_some(now);  // what is there already, however late this thread got to run
      break;
    }
    if (pid_ > 0 && now >= deadline) {
      ::kill(-pid_, SIGKILL);
      ::waitpid(pid_, &wstatus, 0);
      pid_ = -1;
      r.timed_out = true;
      exited_at = clock_type::now();
      continue;
    }
    if (eof_) {
      ::usleep(20000);
    } else {
      read_some(std::min(deadline, now + std::chrono::milliseconds(20)));
    }
  }
  detail::record_status(wstatus, r);
  r.out = out_;
  return r;
}

ElsewhereRun run_with_stderr_in_file(const std::vector<std::string>& argv,
                                     const std::map<std::string, std::string>& env,
                                     const std::filesystem::path& log, std::string_view question) {
  // The shell sends the program's standard error to the file and prints its
  // exit status on the terminal once it ends.
  static constexpr std::string_view kEnded = "\n[exit ";
  std::vector<std::string> shell{"sh", "-c", "log=$1; shift; \"$@\" 2>\"$log\"; printf '\\n[exit %d]\\n' $?",
                                 "sh", log.string()};
  shell.insert(shell.end(), argv.begin(), argv.end());
  PtySession s(shell, env);
  ElsewhereRun run;
  const auto ended = [](const std::string& out) { return out.find(kEnded) != std::string::npos; };
  eventually([&] {
    s.wait_until(ended, std::chrono::milliseconds(20));
    run.asked = !question.empty() && read_file(log).find(question) != std::string::npos;
    return run.asked || ended(s.output());
  });
  run.log = read_file(log);
  if (run.asked) {
    run.result.out = s.output();
    return run;  // the session kills the program
  }
  run.result = s.wait();
  const std::size_t at = run.result.out.rfind(kEnded);
  if (at != std::string::npos) {
    run.result.status = std::atoi(run.result.out.c_str() + at + kEnded.size());
    run.result.out.erase(at);
  }
  return run;
}

}  // namespace velkor::test
