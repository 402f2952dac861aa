/*
 * Runs a scripted HTTP or HTTPS server inside the test process and offers two helpers for ports
 * that need special handling. The test thread fills a map of answer sequences through Script,
 * while httplib's threads enter Impl::handle, which logs the request, picks an answer by route or
 * RPC method, waits out its delay and writes the response. Scripts, log and the two wake-up flags
 * are shared between those threads under one mutex, with one condition variable to end waits. A
 * constructor returns only once the accept loop runs, and the destructor wakes the waiting
 * handlers before it stops and joins the server.
 */
#include "support/fake_node.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>
#include <sys/stat.h>

#include <httplib.h>

#include "support/hang_limit.hpp"

namespace velkor::test {
namespace {

bool iequals(std::string_view a, std::string_view b) {
  // The sizes are compared first because std::equal reads as many characters from b as a has.
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           // tolower is undefined for negative values, which a plain char above 127 can be, hence
           // the casts.
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// httplib adds the peer's and its own address to the request's headers; they
// were never sent by the client, so they are left out of the record.
bool added_by_server(std::string_view name) {
  return iequals(name, "REMOTE_ADDR") || iequals(name, "REMOTE_PORT") ||
         iequals(name, "LOCAL_ADDR") || iequals(name, "LOCAL_PORT");
}

// The prefixes let both kinds of script live in one map without clashing, as in "rpc eth_chainId"
// and "route GET /v1/models".
std::string rpc_key(std::string_view method) { return "rpc " + std::string(method); }
std::string route_key(std::string_view http_method, std::string_view path) {
  return "route " + std::string(http_method) + " " + std::string(path);
}

int sock_port(const sockaddr_storage& ss) {
  if (ss.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(ss).sin_port);
  if (ss.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(ss).sin6_port);
  // No real port is -1, so a socket of another family, such as a Unix socket, cannot match in
  // shut_connection.
  return -1;
}

// httplib gives a handler no access to its connection, so a dropped
// connection is made by finding our end of it (local port = the server's,
// peer port = the client's) among the process's descriptors and shutting it
// down: the client then reads end-of-file before any byte of a response.
bool shut_connection(int server_port, int peer_port) {
  // With the error code, a /proc/self/fd that cannot be opened gives an empty loop and a false
  // result instead of an exception.
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
    int fd = -1;
    try {
      fd = std::stoi(entry.path().filename().string());
    } catch (...) {
      continue;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode)) continue;
    sockaddr_storage local{}, peer{};
    socklen_t ll = sizeof local, pl = sizeof peer;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &ll) != 0) continue;
    // A listening socket has no peer, so the server's own listener is skipped here although its
    // local port matches.
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &pl) != 0) continue;
    // Every connection accepted by the server has its port as the local one, so the peer port must
    // match too. If the client lives in this process, its own end has the two ports swapped: with
    // server 40000 and client 51000, only our end is local 40000 and peer 51000.
    if (sock_port(local) == server_port && sock_port(peer) == peer_port) {
      // The socket is shut down but not closed, because httplib still owns the descriptor. Closing
      // it here would let the number be reused before httplib closes it again.
      return ::shutdown(fd, SHUT_RDWR) == 0;
    }
  }
  return false;
}

struct Sequence {
  std::vector<Answer> answers;
  // Counts the answers taken and goes on past the end of the list; take() limits the index.
  std::size_t next = 0;
};

}  // namespace

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (iequals(k, name)) return v;
  }
  return std::nullopt;
}

json RecordedRequest::body_json() const { return json::parse(body); }

struct FakeNode::Impl {
  std::unique_ptr<httplib::Server> server;
  std::thread thread;
  // Guards scripts, log, stopping and delays_ended, and is the mutex that stop_cv waits with.
  mutable std::mutex mu;
  std::condition_variable stop_cv;
  // Set by the destructor; ends both delays and trickled bodies. delays_ended ends delays only,
  // and neither flag is ever reset.
  bool stopping = false;
  bool delays_ended = false;
  std::map<std::string, Sequence> scripts;
  std::vector<RecordedRequest> log;
  // Written in start() before the listening thread exists, so handlers read it without the mutex.
  int port = 0;

  // The next answer of a script, or none when the script is absent or empty.
  std::optional<Answer> take(const std::string& key) {
    // The caller must hold mu. The answer is returned as a copy, since the sequence may grow or be
    // replaced once the lock is gone.
    auto it = scripts.find(key);
    if (it == scripts.end() || it->second.answers.empty()) return std::nullopt;
    auto& seq = it->second;
    // With two answers, next runs 0, 1, 2, 3 and the index 0, 1, 1, 1, so the last one repeats.
    // The check for an empty list above keeps size() - 1 from wrapping around.
    const Answer& a = seq.answers[std::min(seq.next, seq.answers.size() - 1)];
    ++seq.next;
    return a;
  }

  void handle(const httplib::Request& req, httplib::Response& res) {
    RecordedRequest rec;
    rec.http_method = req.method;
    rec.path = req.path;
    rec.target = req.target;
    for (const auto& [k, v] : req.headers) {
      if (!added_by_server(k)) rec.headers.emplace_back(k, v);
    }
    rec.body = req.body;
    bool parsed = false;
    {
      // Without exceptions, a body that is not JSON gives a discarded value. Valid JSON that is no
      // object, such as an array, still counts as parsed but leaves the rpc fields unset.
      json doc = json::parse(req.body, nullptr, /*allow_exceptions=*/false);
      if (!doc.is_discarded()) parsed = true;
      if (doc.is_object()) {
        if (auto m = doc.find("method"); m != doc.end() && m->is_string()) rec.rpc_method = m->get<std::string>();
        if (auto i = doc.find("id"); i != doc.end()) rec.rpc_id = *i;
        if (auto p = doc.find("params"); p != doc.end()) rec.rpc_params = *p;
      }
    }
    // A request without an id, or one that could not be parsed, is answered with "id": null.
    const json id = rec.rpc_id.value_or(json(nullptr));
    // {"jsonrpc":"2.0",<member>:<value>,"id":<the request's id>}
    const auto rpc_reply = [&](const char* member, json value) {
      const json body = {{"jsonrpc", "2.0"}, {member, std::move(value)}, {"id", id}};
      res.status = 200;
      res.set_content(body.dump(), "application/json");
    };

    std::optional<Answer> answer;
    {
      // Logging and choosing share one lock, so the log's order is the order in which answers were
      // handed out. The lock ends before the delay, so a test can already see the request while
      // its answer is held back, and other requests go on.
      std::lock_guard lock(mu);
      log.push_back(rec);
      answer = take(route_key(req.method, req.path));
      // A route wins over an RPC script for a POST. A route that has no answers yet counts as
      // absent, so the call falls through to the RPC method.
      if (!answer && req.method == "POST") answer = take(rpc_key(rec.rpc_method));
    }

    if (!answer) {
      if (req.method != "POST") {
        res.status = 404;
        res.set_content("Not Found", "text/plain");
        return;
      }
      // The code tells the two failures apart: -32700 for a body that is not JSON, -32601 for JSON
      // whose method has no script.
      rpc_reply("error", parsed ? json{{"code", -32601}, {"message", "Method not found"}}
                                : json{{"code", -32700}, {"message", "Parse error"}});
      return;
    }

    if (answer->delay.count() > 0) {
      std::unique_lock lock(mu);
      // The wait gives up mu while it sleeps. If a flag is already set it returns at once, which
      // is how end_delays() also covers later answers; the answer is sent in either case.
      stop_cv.wait_for(lock, answer->delay, [this] { return stopping || delays_ended; });
    }

    switch (answer->kind) {
      case Answer::Kind::Result:
        rpc_reply("result", answer->value);
        break;
      case Answer::Kind::Error: {
        json err = {{"code", answer->code}, {"message", answer->message}};
        if (answer->data) err["data"] = *answer->data;
        rpc_reply("error", std::move(err));
        break;
      }
      case Answer::Kind::Http:
        res.status = answer->status;
        res.set_content(answer->body, answer->content_type.c_str());
        break;
      case Answer::Kind::Redirect:
        res.status = answer->status;
        res.set_header("Location", answer->body);
        if (!answer->redirect_body.empty()) res.set_content(answer->redirect_body, "text/plain");
        break;
      case Answer::Kind::Drop:
        shut_connection(port, req.remote_port);
        // httplib still writes its response into the closed socket; the
        // write fails and it closes the connection.
        res.status = 500;
        break;
    }
    // Must come after the switch, since it takes over the body and content type set there.
    if (answer->trickle.count() > 0) trickle(res, answer->trickle);
  }

  // Replaces the response's body by one that goes out in 8-byte pieces.
  void trickle(httplib::Response& res, std::chrono::milliseconds gap) {
    // Shared with the provider below, which httplib calls after handle() has returned, when the
    // local response data would be gone.
    auto body = std::make_shared<std::string>(std::move(res.body));
    const std::string type = res.get_header_value("Content-Type");
    res.body.clear();
    // set_content_provider sets the type again, and the headers are a multimap that could hold
    // both entries.
    res.headers.erase("Content-Type");
    res.set_content_provider(body->size(), type.empty() ? "text/plain" : type.c_str(),
                             [this, body, gap](size_t offset, size_t, httplib::DataSink& sink) {
                               {
                                 std::unique_lock lock(mu);
                                 // Only stopping cuts a gap short, so end_delays() does not speed
                                 // up a trickled body. Returning false makes httplib abandon the
                                 // rest of the response.
                                 if (stop_cv.wait_for(lock, gap, [this] { return stopping; })) return false;
                               }
                               // A body of 20 bytes goes out as 8, 8 and 4, at offsets 0, 8 and
                               // 16.
                               const std::size_t n = std::min<std::size_t>(8, body->size() - offset);
                               return sink.write(body->data() + offset, n);
                             });
  }
};

// Port 0 tells start() to take any free port.
FakeNode::FakeNode() : FakeNode(0) {}

FakeNode::FakeNode(int port) : impl_(std::make_unique<Impl>()) {
  impl_->server = std::make_unique<httplib::Server>();
  start(port);
}

FakeNode::FakeNode(const TlsIdentity& tls) : impl_(std::make_unique<Impl>()), tls_(true) {
  impl_->server = std::make_unique<httplib::SSLServer>(tls.cert.c_str(), tls.key.c_str());
  // SSLServer does not throw on a bad certificate or key but becomes invalid, so this is checked
  // before anything is bound.
  if (!impl_->server->is_valid()) throw std::runtime_error("fake node: cannot use the certificate " + tls.cert.string());
  start(0);
}

// Binds in the caller's thread, so that a failure is thrown from the constructor, and only then
// starts the accept thread.
void FakeNode::start(int port) {
  // A dropped connection makes httplib write into a shut socket.
  std::signal(SIGPIPE, SIG_IGN);
  auto& s = *impl_->server;
  // The raw pointer stays good because the destructor joins the server thread before impl_ is
  // freed.
  auto h = [impl = impl_.get()](const httplib::Request& req, httplib::Response& res) {
    impl->handle(req, res);
  };
  // One pattern catches every path; which answer applies is decided in handle(), so scripts can
  // change while the server runs.
  s.Get(".*", h);
  s.Post(".*", h);
  s.Put(".*", h);
  s.Patch(".*", h);
  s.Delete(".*", h);
  s.Options(".*", h);
  // httplib gives up on a peer that is silent for 5 s, as a client on a busy
  // machine can be between two reads: only a hang ends an exchange here.
  s.set_read_timeout(kHangLimit);
  s.set_write_timeout(kHangLimit);
  if (port == 0) {
    port_ = s.bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("fake node: cannot bind a port on 127.0.0.1");
  } else {
    // A fixed port must not be shared with whoever else holds it.
    s.set_socket_options([](int sock) {
      // SO_REUSEADDR allows a bind while old connections of the port linger in TIME_WAIT; on Linux
      // a live listener still makes it fail.
      int yes = 1;
      setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
    });
    if (!s.bind_to_port("127.0.0.1", port))
      throw std::runtime_error("fake node: port " + std::to_string(port) + " on 127.0.0.1 is taken");
    port_ = port;
  }
  impl_->port = port_;
  impl_->thread = std::thread([&s] { s.listen_after_bind(); });
  // stop() is a no-op until the accept loop runs; wait for it so that the
  // destructor always ends the loop.
  while (!s.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

std::unique_ptr<FakeNode> FakeNode::try_at(int port) {
  try {
    return std::make_unique<FakeNode>(port);
  } catch (const std::runtime_error&) {
    return nullptr;
  }
}

FakeNode::~FakeNode() {
  {
    // The flag is set under the mutex so that a handler about to sleep cannot miss the
    // notification. Without the wake-up, join() would last until the pending delays had run out,
    // as the accept thread waits for its workers.
    std::lock_guard lock(impl_->mu);
    impl_->stopping = true;
  }
  impl_->stop_cv.notify_all();
  impl_->server->stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

void FakeNode::end_delays() {
  {
    std::lock_guard lock(impl_->mu);
    impl_->delays_ended = true;
  }
  impl_->stop_cv.notify_all();
}

std::string FakeNode::url() const { return (tls_ ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(port_); }

Script FakeNode::on(const std::string& rpc_method) {
  std::lock_guard lock(impl_->mu);
  // The fresh sequence starts again at its first answer. Until one is added, the method counts as
  // unscripted. The returned Script points at this node and must not outlive it.
  impl_->scripts[rpc_key(rpc_method)] = {};
  return Script(*this, rpc_key(rpc_method));
}

Script FakeNode::route(const std::string& http_method, const std::string& path) {
  std::lock_guard lock(impl_->mu);
  impl_->scripts[route_key(http_method, path)] = {};
  return Script(*this, route_key(http_method, path));
}

std::vector<RecordedRequest> FakeNode::requests() const {
  std::lock_guard lock(impl_->mu);
  return impl_->log;
}

std::vector<RecordedRequest> FakeNode::requests_for(std::string_view rpc_method) const {
  std::lock_guard lock(impl_->mu);
  std::vector<RecordedRequest> out;
  for (const auto& r : impl_->log) {
    // Matches the exact case of the method, and includes calls that a route answered.
    if (r.rpc_method == rpc_method) out.push_back(r);
  }
  return out;
}

void FakeNode::clear_requests() {
  std::lock_guard lock(impl_->mu);
  impl_->log.clear();
}

Script& Script::add(Answer a) {
  // Takes the pending waits and resets them, so they apply to one answer:
  // delay(2s).result(1).result(2) holds back only the first.
  a.delay = std::exchange(pending_delay_, std::chrono::milliseconds(0));
  a.trickle = std::exchange(pending_trickle_, std::chrono::milliseconds(0));
  std::lock_guard lock(node_->impl_->mu);
  // The sequence is looked up by key each time, so no reference into the map is kept between
  // calls.
  node_->impl_->scripts[key_].answers.push_back(std::move(a));
  return *this;
}

// Fields not named keep the defaults of Answer; those named must follow its declaration order.
Script& Script::result(json value) { return add({.kind = Answer::Kind::Result, .value = std::move(value)}); }

Script& Script::null_result() { return result(json(nullptr)); }

Script& Script::error(int code, std::string message, std::optional<json> data) {
  return add({.kind = Answer::Kind::Error, .code = code, .message = std::move(message), .data = std::move(data)});
}

Script& Script::raw(std::string body, std::string content_type) {
  return http(200, std::move(body), std::move(content_type));
}

Script& Script::http(int status, std::string body, std::string content_type) {
  return add({.kind = Answer::Kind::Http, .status = status, .body = std::move(body),
              .content_type = std::move(content_type)});
}

Script& Script::drop() { return add({.kind = Answer::Kind::Drop}); }

Script& Script::redirect(std::string location, int status, std::string body) {
  // The location travels in body and the text in redirect_body, which is how handle() reads them
  // for this kind.
  return add({.kind = Answer::Kind::Redirect, .status = status, .body = std::move(location),
              .redirect_body = std::move(body)});
}

Script& Script::delay(std::chrono::milliseconds d) {
  // Only remembered until add(). A second call replaces the first: delay(1s).delay(2s) waits 2 s.
  pending_delay_ = d;
  return *this;
}

Script& Script::trickle(std::chrono::milliseconds gap) {
  pending_trickle_ = gap;
  return *this;
}

std::string refused_url() {
  // Initialised once per process, so every call gives the same port. The descriptor is
  // deliberately left open.
  static const int port = [] {
    // Bound without SO_REUSEADDR and never listening: connections get a
    // reset, and no other socket can bind the port while this one is open
    // (it stays open until the process ends).
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("refused_url: no socket");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    // sin_port is still 0, so the kernel picks a free port, and getsockname then tells which.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      throw std::runtime_error("refused_url: cannot bind a port on 127.0.0.1");
    }
    return static_cast<int>(ntohs(addr.sin_port));
  }();
  return "http://127.0.0.1:" + std::to_string(port);
}

FixedPortTurn::FixedPortTurn(int port) {
  const std::filesystem::path lock =
      std::filesystem::temp_directory_path() / ("velkor-tests-port-" + std::to_string(port) + ".lock");
  // Close-on-exec matters because a flock belongs to the open file: a program started by the test
  // would otherwise inherit it and keep the lock after the test closed its descriptor.
  fd_ = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd_ < 0) throw std::runtime_error("cannot open " + lock.string());
  // Blocks until the current holder closes its file; a signal that interrupts the wait only
  // restarts it.
  while (::flock(fd_, LOCK_EX) != 0) {
    if (errno != EINTR) throw std::runtime_error("cannot lock " + lock.string());
  }
}

FixedPortTurn::~FixedPortTurn() {
  if (fd_ >= 0) ::close(fd_);  // closing lets the next test have its turn
}

}  // namespace velkor::test
