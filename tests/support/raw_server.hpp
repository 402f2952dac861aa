// A misbehaving HTTP server on 127.0.0.1 for tests of the client's limits:
// one that accepts and never answers, one that sends half a body and stalls,
// one whose reply never ends, and one that sends a whole reply slowly.
//
//   velkor::test::RawServer server(velkor::test::RawServer::Mode::Silent);
//   run_velkor({"info", "--rpc", server.url()}, ...);
//
// Each connection's request (head and Content-Length body) is read first.
#pragma once

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace velkor::test {

class RawServer {
 public:
  enum class Mode {
    Silent,    // reads the request, then says nothing until stopped
    HalfBody,  // status and headers for a 100-byte body, 10 bytes of it, then nothing
    Endless,   // status and headers, then body bytes as fast as they go, forever
    Trickle,   // the whole `body`, a few bytes at a time with `gap` between pieces
    Chunked,   // the whole `body` in chunked transfer coding, in pieces of 7 bytes
    UntilClose,  // the whole `body` without a length, then the connection closes
  };

  explicit RawServer(Mode mode, std::string body = {},
                     std::chrono::milliseconds gap = std::chrono::milliseconds(300));
  ~RawServer();
  RawServer(const RawServer&) = delete;
  RawServer& operator=(const RawServer&) = delete;

  std::string url() const;  // "http://127.0.0.1:PORT"
  int connections() const { return connections_.load(); }

 private:
  void serve(int fd);
  bool wait_stop(std::chrono::milliseconds d);  // true when stopping
  Mode mode_;
  std::string body_;
  std::chrono::milliseconds gap_;
  int listen_fd_ = -1;
  int stop_fd_[2] = {-1, -1};
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> connections_{0};
  std::thread acceptor_;
  std::vector<std::thread> workers_;
};

}  // namespace velkor::test
