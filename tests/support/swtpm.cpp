#include "support/swtpm.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <stdexcept>

#include "support/hang_limit.hpp"
#include "support/run_velkor.hpp"
#include "support/temp_dir.hpp"

extern char** environ;

namespace velkor::test {

namespace fs = std::filesystem;

namespace {

std::map<std::string, std::string> current_env() {
  std::map<std::string, std::string> env;
  // environ itself may be null. The first '=' splits an entry, so "A=b=c" gives the key A and the
  // value "b=c"; an entry without one is skipped.
  for (char** e = environ; e && *e; ++e) {
    std::string kv(*e);
    auto eq = kv.find('=');
    if (eq != std::string::npos) env[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  return env;
}

sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  return addr;
}

// Binds 127.0.0.1:port (0: any); returns the socket or -1.
int bind_loopback(std::uint16_t port, std::uint16_t* bound = nullptr) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in addr = loopback(port);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  // With port 0 the kernel chooses the port, so the real number has to be read back from the
  // socket.
  if (bound) {
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    *bound = ntohs(addr.sin_port);
  }
  return fd;
}

// A port N with N+1 also free at the moment of asking.
std::uint16_t free_port_pair() {
  for (int attempt = 0; attempt < 50; ++attempt) {
    std::uint16_t port = 0;
    int a = bind_loopback(0, &port);
    if (a < 0) continue;
    // 65535 has no port after it: port + 1 would wrap to 0, which binds to any free port and so
    // would look like a success.
    if (port == 65535) {
      ::close(a);
      continue;
    }
    // Probed while the first socket still holds N. Both are closed before the return, so another
    // process may still take either port; start() tries again then.
    int b = bind_loopback(static_cast<std::uint16_t>(port + 1));
    ::close(a);
    if (b >= 0) {
      ::close(b);
      return port;
    }
  }
  throw std::runtime_error("no free loopback port pair for swtpm");
}

int connect_loopback(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in addr = loopback(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  // Sends small messages at once instead of letting the kernel hold them back to be joined with
  // later ones.
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

bool write_all(int fd, const std::uint8_t* p, std::size_t n) {
  while (n > 0) {
    // MSG_NOSIGNAL turns a peer that hung up into an error return; a SIGPIPE would end the whole
    // test process.
    ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

bool read_exact(int fd, std::uint8_t* p, std::size_t n) {
  while (n > 0) {
    ssize_t r = ::read(fd, p, n);
    if (r < 0 && errno == EINTR) continue;
    // Zero is the end of the stream: the peer closed before n bytes came, which counts as a
    // failure.
    if (r <= 0) return false;
    p += r;
    n -= static_cast<std::size_t>(r);
  }
  return true;
}

// Big-endian, as TPM headers are: the bytes 00 00 01 5D give 0x15D.
std::uint32_t be32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

// One framed message (header size field decides its length).
bool read_message(int fd, TpmBytes& out) {
  out.assign(10, 0);
  if (!read_exact(fd, out.data(), 10)) return false;
  std::uint32_t size = be32(out.data() + 2);
  // A size below 10 would make size - 10 wrap round to a huge unsigned length. The upper bound of
  // 1 MiB keeps a garbled header from asking for a giant buffer.
  if (size < 10 || size > (1u << 20)) return false;
  out.resize(size);
  return read_exact(fd, out.data() + 10, size - 10);
}

}  // namespace

Swtpm::Swtpm() {
  state_dir_ = make_temp_dir("velkor-swtpm");
  own_state_ = true;
  start();
}

// own_state_ stays false here, so the destructor leaves the caller's directory in place.
Swtpm::Swtpm(fs::path state_dir) : state_dir_(std::move(state_dir)) {
  fs::create_directories(state_dir_);
  start();
}

Swtpm::~Swtpm() {
  // The process goes first, since it keeps its state and log in the directory removed next. The
  // error code keeps the removal from throwing out of a destructor.
  stop();
  if (own_state_) {
    std::error_code ec;
    fs::remove_all(state_dir_, ec);
  }
}

std::string Swtpm::tcti() const { return "swtpm:host=127.0.0.1,port=" + std::to_string(port_); }

// Makes up to five attempts, each on a new port pair. A simulator that exits or stays silent leads
// to the next attempt; a failed pipe, fork or exec throws at once, since another port would not
// help.
void Swtpm::start() {
  std::string last_error = "swtpm did not start";
  for (int attempt = 0; attempt < 5; ++attempt) {
    std::uint16_t port = free_port_pair();
    std::vector<std::string> argv = {
        "swtpm", "socket", "--tpm2",
        "--server", "type=tcp,port=" + std::to_string(port) + ",bindaddr=127.0.0.1",
        "--ctrl", "type=tcp,port=" + std::to_string(port + 1) + ",bindaddr=127.0.0.1",
        "--flags", "not-need-init,startup-clear",
        "--tpmstate", "dir=" + state_dir_.string(),
        "--log", "file=" + (state_dir_ / "swtpm.log").string() + ",level=1",
        // Written only once both sockets are bound: a port taken by another
        // test between our probe and the start then shows as an exit, never
        // as someone else's simulator answering.
        "--pid", "file=" + (state_dir_ / "swtpm.pid").string()};
    std::error_code ignored;
    // A pid file left by an earlier run, as after restart(), would pass the check below before the
    // new process has bound its sockets.
    fs::remove(state_dir_ / "swtpm.pid", ignored);
    // Prepared before the fork: the child of a process with several threads must not allocate
    // memory before it execs.
    auto image = detail::prepare_exec(argv, current_env(), {});
    int errpipe[2];
    // O_CLOEXEC closes the child's write end when exec succeeds. With the parent's own copy closed
    // too, the read end then sees the end of the file.
    if (::pipe2(errpipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe: " + std::string(std::strerror(errno)));
    const pid_t parent = ::getpid();
    pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork: " + std::string(std::strerror(errno)));
    if (pid == 0) {
      // The simulator goes when the test process goes, however it ends.
      ::prctl(PR_SET_PDEATHSIG, SIGTERM);
      // If the parent died between fork and prctl, the death signal will not come any more; a
      // changed parent pid shows that case.
      if (::getppid() != parent) ::_exit(1);
      ::close(errpipe[0]);
      int devnull = ::open("/dev/null", O_RDWR);
      if (devnull >= 0) {
        ::dup2(devnull, 0);
        ::dup2(devnull, 1);
      }
      detail::exec_child(image, errpipe[1]);
    }
    ::close(errpipe[1]);
    try {
      detail::check_exec(errpipe[0], pid, image);
    } catch (const std::exception& e) {
      ::close(errpipe[0]);
      throw std::runtime_error(std::string("swtpm could not be started (is the swtpm package installed?): ") +
                               e.what());
    }
    ::close(errpipe[0]);

    auto deadline = std::chrono::steady_clock::now() + kHangLimit;
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      // WNOHANG returns the pid once the child has ended, and also reaps it. The pid is then
      // cleared so that the kill after the loop cannot hit an unrelated process that got the same
      // number.
      if (::waitpid(pid, &status, WNOHANG) == pid) {
        last_error = "swtpm exited with status " + std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1);
        pid = -1;
        break;
      }
      std::error_code ec;
      int fd = fs::exists(state_dir_ / "swtpm.pid", ec) ? connect_loopback(port) : -1;
      if (fd >= 0) {
        ::close(fd);
        pid_ = pid;
        port_ = port;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
      last_error = "swtpm did not answer on port " + std::to_string(port);
    }
  }
  throw std::runtime_error(last_error);
}

void Swtpm::stop() {
  // Nothing runs before the first start or after an earlier stop(), so the destructor may follow
  // an explicit stop().
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  auto deadline = std::chrono::steady_clock::now() + kHangLimit;
  int status = 0;
  // Zero means still running. Both a reaped child and an error end the loop; past the deadline
  // SIGKILL follows, and that wait may block because the signal cannot be ignored.
  while (::waitpid(pid_, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  pid_ = -1;
}

void Swtpm::restart() {
  stop();
  start();
}

FakeTpm::FakeTpm(Handler handler, std::optional<std::uint16_t> upstream_port, AfterShort after_short)
    : handler_(std::move(handler)), upstream_(upstream_port), after_short_(after_short) {
  listen_fd_ = bind_loopback(0, &port_);
  if (listen_fd_ < 0 || ::listen(listen_fd_, 16) != 0) throw std::runtime_error("FakeTpm: cannot listen");
  // Started last, because serve() uses the listening socket as soon as it runs.
  thread_ = std::thread([this] { serve(); });
}

FakeTpm::~FakeTpm() {
  // The flag ends the loops, which look at it at least every 100 ms while idle. The descriptor is
  // closed only after the join, so the thread cannot poll a number that has been given out again.
  stop_ = true;
  ::shutdown(listen_fd_, SHUT_RDWR);
  if (thread_.joinable()) thread_.join();
  ::close(listen_fd_);
}

std::string FakeTpm::tcti() const { return "swtpm:host=127.0.0.1,port=" + std::to_string(port_); }

std::vector<TpmBytes> FakeTpm::commands() const {
  // The serving thread appends to commands_ meanwhile, so the caller gets a copy made under the
  // lock.
  std::lock_guard lock(mu_);
  return commands_;
}

std::size_t FakeTpm::count(std::uint32_t code) const {
  std::lock_guard lock(mu_);
  std::size_t n = 0;
  for (const auto& c : commands_) n += tpm_command_code(c) == code ? 1 : 0;
  return n;
}

void FakeTpm::serve() {
  while (!stop_) {
    pollfd p{listen_fd_, POLLIN, 0};
    int rc = ::poll(&p, 1, 100);
    if (rc <= 0) continue;
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    ++connections_;
    // One connection at a time, as the simulator itself serves them.
    serve_connection(fd);
    ::close(fd);
  }
}

void FakeTpm::serve_connection(int fd) {
  int up = -1;
  TpmBytes command, response;
  while (!stop_) {
    pollfd p{fd, POLLIN, 0};
    int rc = ::poll(&p, 1, 100);
    if (rc == 0) continue;
    if (rc < 0 || !read_message(fd, command)) break;
    {
      // Recorded before it is answered, so a command that gets no reply still counts. The lock
      // ends before the handler runs, which may therefore call commands() or count() itself.
      std::lock_guard lock(mu_);
      commands_.push_back(command);
    }
    std::optional<TpmBytes> answer = handler_ ? handler_(command) : std::nullopt;
    if (!answer) {
      if (!upstream_) break;
      // Connected at the first command passed on, then kept for the rest of this client's
      // connection.
      if (up < 0) up = connect_loopback(*upstream_);
      if (up < 0 || !write_all(up, command.data(), command.size()) || !read_message(up, response)) break;
      answer = response;
    }
    if (!answer->empty() && !write_all(fd, answer->data(), answer->size())) break;
    // No reply, or one shorter than its own size field: that is all the
    // client will get.
    if (answer->size() < 10 || answer->size() < be32(answer->data() + 2)) {
      if (after_short_ == AfterShort::StaySilent) stay_silent(fd);
      break;
    }
  }
  if (up >= 0) ::close(up);
}

// Holds the connection open without a word until the client hangs up or the
// fake stops; whatever the client still sends is read and dropped.
void FakeTpm::stay_silent(int fd) {
  std::uint8_t drop[256];
  while (!stop_) {
    pollfd p{fd, POLLIN, 0};
    int rc = ::poll(&p, 1, 100);
    if (rc == 0) continue;
    if (rc < 0 || ::read(fd, drop, sizeof drop) <= 0) return;
  }
}

std::uint32_t tpm_command_code(const TpmBytes& command) {
  return command.size() >= 10 ? be32(command.data() + 6) : 0;
}

// With no body and no size, code 0 gives 80 01 00 00 00 0A 00 00 00 00. A size larger than the
// real length makes a response that serve_connection treats as short.
TpmBytes tpm_response(std::uint32_t code, const TpmBytes& body, std::optional<std::uint32_t> size) {
  TpmBytes r = {0x80, 0x01};
  std::uint32_t total = size.value_or(static_cast<std::uint32_t>(10 + body.size()));
  for (int s = 24; s >= 0; s -= 8) r.push_back(static_cast<std::uint8_t>(total >> s));
  for (int s = 24; s >= 0; s -= 8) r.push_back(static_cast<std::uint8_t>(code >> s));
  r.insert(r.end(), body.begin(), body.end());
  return r;
}

}  // namespace velkor::test
