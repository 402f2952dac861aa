// A misbehaving HTTP server on 127.0.0.1 for tests of the client's limits:
// one that accepts and never answers, one that sends half a body and stalls,
// one whose reply never ends, and one that sends a whole reply slowly.
//
//   velkor::test::RawServer server(velkor::test::RawServer::Mode::Silent);
//   run_velkor({"info", "--rpc", server.url()}, ...);
//
// Each connection's request (head and Content-Length body) is read first.
//
// KeptServer, below, keeps its connections open between requests and
// misbehaves on a kept one. RecordingServer keeps every byte it receives.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace velkor::test {

// A listening socket on 127.0.0.1 whose connections are each served on a
// thread of their own (`serve` closes the connection), and the pipe that
// wakes those threads when the servers stop. `accepted` runs on the accepting
// thread once a connection is counted. Stopped and joined when it goes.
class LoopbackAcceptor {
 public:
  explicit LoopbackAcceptor(std::function<void(int fd)> serve, std::function<void()> accepted = {});
  ~LoopbackAcceptor();
  LoopbackAcceptor(const LoopbackAcceptor&) = delete;
  LoopbackAcceptor& operator=(const LoopbackAcceptor&) = delete;

  // Raises stopping() and makes stop_fd() readable.
  void stop();
  bool stopping() const { return stopping_.load(); }
  int stop_fd() const { return stop_fd_[0]; }
  // Waits up to `d` for stop(); true when stopping.
  bool wait_stop(std::chrono::milliseconds d) const;
  std::string url() const;  // "http://127.0.0.1:PORT"
  int connections() const { return connections_.load(); }

 private:
  std::function<void(int)> serve_;
  std::function<void()> accepted_;
  int listen_fd_ = -1;
  int stop_fd_[2] = {-1, -1};
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> connections_{0};
  std::thread acceptor_;
  std::vector<std::thread> workers_;
};

class RawServer {
 public:
  enum class Mode {
    Silent,    // reads the request, then says nothing until stopped
    HalfBody,  // status and headers for a 100-byte body, 10 bytes of it, then nothing
    Endless,   // status and headers, then body bytes as fast as they go, forever
    Trickle,   // the whole `body`, a few bytes at a time with `gap` between pieces
    Chunked,   // the whole `body` in chunked transfer coding, in pieces of 7 bytes
    UntilClose,  // the whole `body` without a length, then the connection closes
    HalfHead,    // a status line, then nothing
    HeadDrip,    // a status line, then a header line one byte every `gap`, forever
  };

  explicit RawServer(Mode mode, std::string body = {},
                     std::chrono::milliseconds gap = std::chrono::milliseconds(300));
  ~RawServer();
  RawServer(const RawServer&) = delete;
  RawServer& operator=(const RawServer&) = delete;

  std::string url() const { return acceptor_.url(); }
  int connections() const { return acceptor_.connections(); }

 private:
  void serve(int fd);
  Mode mode_;
  std::string body_;
  std::chrono::milliseconds gap_;
  LoopbackAcceptor acceptor_;  // last: it stops before the rest goes
};

// An HTTP/1.1 server on 127.0.0.1 that answers each request with `body`
// (Content-Length) and keeps the connection for the next, as nodes do; on a
// kept connection (its second request and later) it does what `later` says.
//
//   KeptServer server({.later = KeptServer::Later::Close, .hold = 2});
class KeptServer {
 public:
  enum class Later {
    Answer,          // answers as it did the first
    Close,           // reads the request, then closes without a byte
    Reset,           // reads the request, then resets the connection
    StrayLineFirst,  // an empty line (CRLF) before the reply
    HalfStatusLine,  // "HTTP/1.1 20", then closes
  };
  struct Options {
    Later later = Later::Answer;
    // A connection's first reply waits until this many connections are
    // open, so that concurrent requests each keep one.
    int hold = 1;
    // Closes a connection once it has sat idle this long after a reply;
    // zero: never.
    std::chrono::milliseconds idle_close{0};
    std::string body = R"({"jsonrpc":"2.0","result":"0x1","id":1})";
  };

  explicit KeptServer(Options options);
  ~KeptServer();
  KeptServer(const KeptServer&) = delete;
  KeptServer& operator=(const KeptServer&) = delete;

  std::string url() const { return acceptor_.url(); }
  int connections() const { return acceptor_.connections(); }
  int requests() const { return requests_.load(); }  // read in full
  int closed() const { return closed_.load(); }      // connections this server ended while idle

 private:
  void serve(int fd);
  Options options_;
  std::atomic<int> requests_{0};
  std::atomic<int> closed_{0};
  std::mutex mutex_;
  std::condition_variable opened_;
  LoopbackAcceptor acceptor_;  // last: it stops before the rest goes
};

// An HTTP/1.1 node on 127.0.0.1 that keeps every byte each connection
// sends: it answers each whole request (its head and its Content-Length
// body) with {"jsonrpc":"2.0","result":<result>,"id":<the request's id>}
// and reads on until the client closes, so that whatever a client writes
// after its requests is kept too.
//
//   RecordingServer node(R"("0x1")");
//   ... run the binary against node.url() ...
//   for (const auto& c : node.received()) EXPECT_EQ(c.rest, "");
class RecordingServer {
 public:
  explicit RecordingServer(std::string result = "{}");
  ~RecordingServer();
  RecordingServer(const RecordingServer&) = delete;
  RecordingServer& operator=(const RecordingServer&) = delete;

  std::string url() const { return acceptor_.url(); }

  struct Connection {
    std::vector<std::string> requests;  // each whole request, as received
    std::string rest;                   // what came after the last of them
  };
  // The connections so far, in the order they were accepted, once each of
  // them has been closed by the client (or after `wait`).
  std::vector<Connection> received(std::chrono::milliseconds wait = std::chrono::seconds(30)) const;

 private:
  void serve(int fd);
  std::string result_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<std::pair<Connection, bool>> connections_;  // and whether it is closed
  LoopbackAcceptor acceptor_;  // last: it stops before the rest goes
};

}  // namespace velkor::test
