/*
 * Runs small HTTP servers on loopback for client tests: one misbehaves by mode, one keeps
 * connections open, one records what it receives. LoopbackAcceptor accepts on one thread and hands
 * each connection to a worker thread, which runs the owning server's serve(). Requests are read up
 * to their Content-Length before canned replies go out. Stopping goes through one flag and one
 * pipe that the waiting loops poll. Each server holds its acceptor as the last member, so it is
 * destroyed first and joins the workers while the state they use still exists.
 */
#include "support/raw_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string_view>
#include <utility>

namespace velkor::test {

namespace {

// Loops because send may take only part of the bytes. MSG_NOSIGNAL turns a write to a closed peer
// into a false return; otherwise SIGPIPE could end the whole test process.
bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Reads the request head and its Content-Length body (if any); false when
// the connection ended first, or `stop_fd` became readable while waiting.
bool read_request(int fd, int stop_fd = -1) {
  std::string data;
  char buf[4096];
  const auto more = [&] {
    if (stop_fd >= 0) {
      pollfd fds[2] = {{fd, POLLIN, 0}, {stop_fd, POLLIN, 0}};
      while (::poll(fds, 2, -1) < 0)
        if (errno != EINTR) return false;
      // The stop pipe is checked before the socket, so a stop wins even when request bytes are
      // waiting too.
      if (fds[1].revents != 0) return false;
    }
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return false;
    data.append(buf, static_cast<std::size_t>(n));
    return true;
  };
  std::size_t head_end = std::string::npos;
  while (head_end == std::string::npos) {
    if (!more()) return false;
    head_end = data.find("\r\n\r\n");
  }
  std::size_t length = 0;
  std::string lower;
  for (char c : data.substr(0, head_end)) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (auto p = lower.find("content-length:"); p != std::string::npos)
    length = std::strtoul(lower.c_str() + p + 15, nullptr, 10);
  // One recv can bring the head together with part of the body, so the total is counted from the
  // start of the buffer. With head_end at 40 and a length of 10, reading goes on until 54 bytes
  // are in.
  while (data.size() < head_end + 4 + length)
    if (!more()) return false;
  return true;
}

// A listening socket on 127.0.0.1 and its port.
int listen_loopback(int& port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket failed");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  // The port was left at zero, so bind picks a free one and getsockname reads back which it was.
  // Servers in tests running side by side thus don't collide.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 16) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    throw std::runtime_error("cannot listen on 127.0.0.1");
  port = ntohs(addr.sin_port);
  return fd;
}

}  // namespace

LoopbackAcceptor::LoopbackAcceptor(std::function<void(int)> serve, std::function<void()> accepted)
    : serve_(std::move(serve)), accepted_(std::move(accepted)) {
  if (::pipe(stop_fd_) != 0) throw std::runtime_error("pipe failed");
  // Listening starts before the thread does, so url() holds the real port once the constructor
  // returns, and an early client waits in the backlog.
  listen_fd_ = listen_loopback(port_);
  acceptor_ = std::thread([this] {
    for (;;) {
      pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {stop_fd_[0], POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0 && errno != EINTR) return;
      if (stopping_) return;
      // Also covers a poll interrupted by a signal: revents is still zero then, and the loop polls
      // again.
      if (!(fds[0].revents & POLLIN)) continue;
      // Close-on-exec keeps programs started by the tests from inheriting the connection and
      // holding it open after the server closes it.
      const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      // Counted before the callback and the worker start, so a worker always finds its own
      // connection in the count.
      ++connections_;
      if (accepted_) accepted_();
      workers_.emplace_back([this, fd] { serve_(fd); });
    }
  });
}

LoopbackAcceptor::~LoopbackAcceptor() {
  stop();
  acceptor_.join();
  // The acceptor thread has been joined by now, so nothing can add to workers_ during this loop.
  for (auto& w : workers_) w.join();
  ::close(listen_fd_);
  ::close(stop_fd_[0]);
  ::close(stop_fd_[1]);
}

void LoopbackAcceptor::stop() {
  // The exchange lets only the first call write, so repeated stops are harmless. The byte is never
  // read back, which leaves the pipe readable for every thread that polls it, now or later.
  if (!stopping_.exchange(true)) (void)!::write(stop_fd_[1], "x", 1);
}

bool LoopbackAcceptor::wait_stop(std::chrono::milliseconds d) const {
  pollfd fd{stop_fd_[0], POLLIN, 0};
  ::poll(&fd, 1, static_cast<int>(d.count()));
  return stopping_.load();
}

std::string LoopbackAcceptor::url() const { return "http://127.0.0.1:" + std::to_string(port_); }

RawServer::RawServer(Mode mode, std::string body, std::chrono::milliseconds gap)
    : mode_(mode), body_(std::move(body)), gap_(gap), acceptor_([this](int fd) {
        serve(fd);
        ::close(fd);
      }) {}

RawServer::~RawServer() = default;

void RawServer::serve(int fd) {
  read_request(fd);
  switch (mode_) {
    case Mode::Silent:
      while (!acceptor_.wait_stop(std::chrono::milliseconds(1000))) {
      }
      return;
    case Mode::HalfBody:
      if (!send_all(fd, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 100\r\n\r\n"
                        "{\"jsonrpc\""))
        return;
      // The body so far is 10 of the promised 100 bytes, so the client keeps waiting for 90 more.
      // The stop pipe cuts the one-second wait short.
      while (!acceptor_.wait_stop(std::chrono::milliseconds(1000))) {
      }
      return;
    case Mode::Endless: {
      if (!send_all(fd, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n\r\n[")) return;
      const std::string chunk(64 * 1024, ' ');
      while (!acceptor_.stopping() && send_all(fd, chunk)) {
      }
      return;
    }
    case Mode::Chunked: {
      if (!send_all(fd, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n"))
        return;
      // A 16-byte body goes out as chunks of 7, 7 and 2. An empty one skips the loop and sends
      // just the terminating zero chunk.
      for (std::size_t i = 0; i < body_.size(); i += 7) {
        const std::string piece = body_.substr(i, 7);
        char size[16];
        std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
        if (!send_all(fd, std::string(size) + piece + "\r\n")) return;
      }
      (void)send_all(fd, "0\r\n\r\n");
      return;
    }
    case Mode::UntilClose:
      (void)send_all(fd, "HTTP/1.0 200 OK\r\nContent-Type: application/json\r\n\r\n" + body_);
      return;
    case Mode::HalfHead:
      if (!send_all(fd, "HTTP/1.1 200 OK\r\n")) return;
      while (!acceptor_.wait_stop(std::chrono::milliseconds(1000))) {
      }
      return;
    case Mode::HeadDrip:
      if (!send_all(fd, "HTTP/1.1 200 OK\r\nX-Drip: ")) return;
      while (!acceptor_.wait_stop(gap_) && send_all(fd, "x")) {
      }
      return;
    case Mode::Trickle: {
      const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                               std::to_string(body_.size()) + "\r\n\r\n";
      if (!send_all(fd, head)) return;
      for (std::size_t i = 0; i < body_.size(); i += 8) {
        // The gap comes before each piece, the first included: a 20-byte body takes three gaps,
        // for 8, 8 and 4 bytes.
        if (acceptor_.wait_stop(gap_)) return;
        if (!send_all(fd, std::string_view(body_).substr(i, 8))) return;
      }
      return;
    }
  }
}

KeptServer::KeptServer(Options options)
    : options_(std::move(options)),
      acceptor_([this](int fd) { serve(fd); },
                [this] {
                  { std::lock_guard lock(mutex_); }  // a worker between its check and its wait sees the count
                  opened_.notify_all();
                }) {}

KeptServer::~KeptServer() {
  {
    std::lock_guard lock(mutex_);
    // Stopping under the mutex means a worker in the hold wait either sees the flag in its check
    // or is already waiting when the notification comes. Without the lock it could miss both and
    // block the join.
    acceptor_.stop();
  }
  opened_.notify_all();
}

void KeptServer::serve(int fd) {
  const std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                            std::to_string(options_.body.size()) + "\r\n\r\n" + options_.body;
  for (int served = 0;; ++served) {
    // The idle limit applies only after a first reply; a new connection may take as long as it
    // likes to send its first request.
    if (served > 0 && options_.idle_close.count() > 0) {
      pollfd fds[2] = {{fd, POLLIN, 0}, {acceptor_.stop_fd(), POLLIN, 0}};
      int n = 0;
      do {
        n = ::poll(fds, 2, static_cast<int>(options_.idle_close.count()));
      } while (n < 0 && errno == EINTR);
      if (n == 0) {
        ::close(fd);
        // Raised after the close, so a test that sees the count change knows the connection has
        // already been ended.
        ++closed_;
        return;
      }
    }
    if (!read_request(fd, acceptor_.stop_fd())) break;
    ++requests_;
    if (served == 0) {
      std::unique_lock lock(mutex_);
      // With hold = 2, the first connection's reply waits here until a second one is accepted.
      // Stopping also ends the wait, and the connection then closes unanswered.
      opened_.wait(lock, [&] { return acceptor_.stopping() || acceptor_.connections() >= options_.hold; });
      if (acceptor_.stopping()) break;
    } else if (options_.later == Later::Close) {
      break;
    } else if (options_.later == Later::Reset) {
      // Lingering with a zero timeout makes the close below send a reset instead of an orderly end
      // of stream.
      const linger abort{1, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
      break;
    } else if (options_.later == Later::HalfStatusLine) {
      (void)send_all(fd, "HTTP/1.1 20");
      break;
    } else if (options_.later == Later::StrayLineFirst) {
      if (!send_all(fd, "\r\n")) break;
    }
    if (!send_all(fd, reply)) break;
  }
  ::close(fd);
}

namespace {

// The length of the whole request at the front of `data`, or 0 when it is
// not all there yet.
std::size_t whole_request(const std::string& data) {
  // Returns a length only when head and body are both complete: head_end 40 with a length of 10
  // gives 54 once 54 bytes are there, and 0 at 53. A whole request has at least the four bytes of
  // the blank line, so 0 is unambiguous.
  const std::size_t head_end = data.find("\r\n\r\n");
  if (head_end == std::string::npos) return 0;
  std::string lower;
  for (char c : data.substr(0, head_end)) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::size_t length = 0;
  if (auto p = lower.find("content-length:"); p != std::string::npos)
    length = std::strtoul(lower.c_str() + p + 15, nullptr, 10);
  return data.size() >= head_end + 4 + length ? head_end + 4 + length : 0;
}

// The request's JSON-RPC id as its text stands in the body; null when none.
std::string request_id(const std::string& request) {
  const std::size_t at = request.find("\"id\":");
  if (at == std::string::npos) return "null";
  const std::size_t from = at + 5;
  const std::size_t to = request.find_first_of(",}", from);
  // Copies the raw text, so {"id":7,"method":"x"} gives 7 and a string id keeps its quotes, ready
  // to paste into the reply.
  return to == std::string::npos ? "null" : request.substr(from, to - from);
}

}  // namespace

RecordingServer::RecordingServer(std::string result)
    : result_(std::move(result)), acceptor_([this](int fd) {
        serve(fd);
        ::close(fd);
      }) {}

RecordingServer::~RecordingServer() { acceptor_.stop(); }

void RecordingServer::serve(int fd) {
  std::size_t index = 0;
  {
    const std::lock_guard lock(mutex_);
    // The slot is found by index on each use, since a later connection can make the vector
    // reallocate and would invalidate a reference.
    index = connections_.size();
    connections_.emplace_back();
  }
  std::string pending;
  char buf[4096];
  for (;;) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {acceptor_.stop_fd(), POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[1].revents != 0) break;
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    pending.append(buf, static_cast<std::size_t>(n));
    std::vector<std::string> whole;
    // One read may complete several requests or none; what remains in pending is the start of the
    // next.
    while (const std::size_t length = whole_request(pending)) {
      whole.push_back(pending.substr(0, length));
      pending.erase(0, length);
    }
    {
      // Recorded before the replies go out, so a client that has its answer can count on its
      // request showing up in received().
      const std::lock_guard lock(mutex_);
      Connection& c = connections_[index].first;
      c.requests.insert(c.requests.end(), whole.begin(), whole.end());
      c.rest = pending;
    }
    for (const std::string& request : whole) {
      const std::string body = "{\"jsonrpc\":\"2.0\",\"result\":" + result_ + ",\"id\":" + request_id(request) + "}";
      if (!send_all(fd, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                            std::to_string(body.size()) + "\r\n\r\n" + body))
        break;
    }
  }
  const std::lock_guard lock(mutex_);
  connections_[index].second = true;
  changed_.notify_all();
}

std::vector<RecordingServer::Connection> RecordingServer::received(std::chrono::milliseconds wait) const {
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, wait, [&] {
    for (const auto& c : connections_)
      if (!c.second) return false;
    // A connection can be accepted before its worker has added a slot; comparing the counts waits
    // for it. With no connections at all this holds at once and the result is empty.
    return static_cast<std::size_t>(acceptor_.connections()) == connections_.size();
  });
  std::vector<Connection> out;
  for (const auto& c : connections_) out.push_back(c.first);
  return out;
}

}  // namespace velkor::test
