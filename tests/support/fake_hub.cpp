/*
 * Runs two local HTTP or HTTPS servers that stand in for a model hub and the content host it
 * redirects to. Tests register files and metadata under a repo name; the hub answers metadata
 * requests, refuses, redirects or serves a file, and the content server serves the bodies it is
 * asked for. Both log a request before they answer it, and both share the maps, the logs and one
 * gate that can hold bodies midway. Handlers run on server threads, so a mutex guards the maps and
 * logs, and the destructor opens the gate before it stops and joins the servers.
 */
#include "support/fake_hub.hpp"

#include <condition_variable>
#include <csignal>
#include <fstream>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <httplib.h>

#include "support/hang_limit.hpp"

namespace velkor::test {
namespace {

RecordedRequest record(const httplib::Request& req) {
  RecordedRequest r;
  r.http_method = req.method;
  r.path = req.path;
  r.target = req.target;
  for (const auto& [k, v] : req.headers) {
    // httplib adds these entries to the request itself; the client did not send them, so a test
    // should not see them as its headers.
    if (k == "REMOTE_ADDR" || k == "REMOTE_PORT" || k == "LOCAL_ADDR" || k == "LOCAL_PORT") continue;
    r.headers.emplace_back(k, v);
  }
  r.body = req.body;
  return r;
}

// Holds bodies at their `hold_at` until released.
struct Gate {
  std::mutex mu;
  std::condition_variable cv;
  bool open = false;

  // The predicate covers spurious wake-ups and a release that came before the wait, which then
  // returns at once.
  void wait() {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return open; });
  }
  // Nothing closes the gate again, so after one release later holds no longer wait either.
  void release() {
    {
      std::lock_guard lock(mu);
      open = true;
    }
    cv.notify_all();
  }
};

// Serves `f`'s body as its length mode asks.
void serve_body(const HubFile& f, httplib::Response& res, const std::shared_ptr<Gate>& gate) {
  // The providers below run after the handler has returned, so they share ownership of a copy of
  // the file instead of referring to `f`.
  auto body = std::make_shared<HubFile>(f);
  const std::uint64_t size =
      body->path ? std::filesystem::file_size(*body->path) : static_cast<std::uint64_t>(body->bytes.size());
  // Reads [offset, offset + n) of the body into `out`, no further than a
  // hold that is still closed, where it waits first.
  auto read = [body, gate](std::uint64_t offset, std::uint64_t n, std::string& out) {
    // With hold_at 10, a read of 100 bytes at offset 0 is cut to 10. The next one starts at offset
    // 10 and waits for the gate, so the client has exactly the first 10 bytes meanwhile.
    if (body->hold_at) {
      if (offset >= *body->hold_at) gate->wait();
      else n = std::min(n, *body->hold_at - offset);
    }
    if (!body->path) {
      out.assign(body->bytes, offset, n);
      return;
    }
    // The file is opened anew for each piece, so no stream position is shared between calls. The
    // resize to gcount() drops the unread tail if the file gives fewer bytes than asked.
    std::ifstream in(*body->path, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(offset));
    out.resize(n);
    in.read(out.data(), static_cast<std::streamsize>(n));
    out.resize(static_cast<std::size_t>(in.gcount()));
  };
  static constexpr std::uint64_t kPiece = 1 << 20;
  switch (body->length) {
    case HubFile::Length::Exact:
    case HubFile::Length::Truncated: {
      // The full size is declared in both modes, and only the limit differs. With size 100 and
      // send_bytes 40, the client is promised 100 bytes, gets 40, and the next call at offset 40
      // returns false.
      const std::uint64_t limit = body->length == HubFile::Length::Exact ? size : body->send_bytes;
      res.set_content_provider(
          static_cast<size_t>(size), "application/octet-stream",
          [read, limit](size_t offset, size_t length, httplib::DataSink& sink) {
            if (offset >= limit) return false;  // closes the connection mid-body
            std::string piece;
            read(offset, std::min<std::uint64_t>({length, kPiece, limit - offset}), piece);
            return sink.write(piece.data(), piece.size());
          });
      break;
    }
    case HubFile::Length::ChunkedTruncated: {
      const std::uint64_t limit = body->send_bytes;
      res.set_chunked_content_provider("application/octet-stream", [read, limit](size_t offset, httplib::DataSink& sink) {
        if (offset >= limit) return false;  // no terminating chunk
        std::string piece;
        read(offset, std::min<std::uint64_t>(kPiece, limit - offset), piece);
        return sink.write(piece.data(), piece.size());
      });
      break;
    }
    case HubFile::Length::Unknown:
      // No length is announced here, so sink.done() marks the end and the closing connection shows
      // it to the client.
      res.set_content_provider("application/octet-stream", [read, size](size_t offset, httplib::DataSink& sink) {
        if (offset >= size) {
          sink.done();
          return true;
        }
        std::string piece;
        read(offset, std::min<std::uint64_t>(kPiece, size - offset), piece);
        return sink.write(piece.data(), piece.size());
      });
      break;
  }
}

}  // namespace

// `mu` guards the two maps and the two logs. The ports and the scheme are set before the server
// threads start and only read afterwards, so handlers use them without the lock.
struct FakeHub::Impl {
  std::unique_ptr<httplib::Server> hub_server;
  std::unique_ptr<httplib::Server> content_server;
  std::string scheme = "http";
  std::shared_ptr<Gate> gate = std::make_shared<Gate>();
  int hub_port = 0;
  int content_port = 0;
  std::thread hub_thread;
  std::thread content_thread;
  mutable std::mutex mu;
  std::map<std::string, HubFile> files;  // "repo/file"
  // Keyed by repo; the value is the status and the JSON body to answer with.
  std::map<std::string, std::pair<int, std::string>> metadata;
  std::vector<RecordedRequest> hub_log;
  std::vector<RecordedRequest> content_log;

  // The file that "/REPO/resolve/main/FILE" names.
  std::map<std::string, HubFile>::iterator find(const std::string& path) {
    // For "/a/b/resolve/main/c.bin" the marker is at 4 and has 14 characters, so the key is "a/b"
    // + "/" + "c.bin". The caller must hold `mu` while it uses the iterator.
    const auto resolve = path.find("/resolve/main/");
    if (resolve == std::string::npos) return files.end();
    return files.find(path.substr(1, resolve - 1) + "/" + path.substr(resolve + 14));
  }
};

FakeHub::FakeHub() : impl_(std::make_unique<Impl>()) {
  impl_->hub_server = std::make_unique<httplib::Server>();
  impl_->content_server = std::make_unique<httplib::Server>();
  start();
}

FakeHub::FakeHub(const TlsIdentity& tls) : impl_(std::make_unique<Impl>()) {
  impl_->hub_server = std::make_unique<httplib::SSLServer>(tls.cert.c_str(), tls.key.c_str());
  impl_->content_server = std::make_unique<httplib::SSLServer>(tls.cert.c_str(), tls.key.c_str());
  // A certificate or key that cannot be loaded shows up here, before a port is bound or a thread
  // started.
  if (!impl_->hub_server->is_valid() || !impl_->content_server->is_valid())
    throw std::runtime_error("fake hub: cannot use the certificate " + tls.cert.string());
  impl_->scheme = "https";
  start();
}

void FakeHub::start() {
  // Clients may drop a connection in mid-body. Writing to such a socket can raise SIGPIPE, which
  // by default ends the process; ignored, the write just fails. The setting holds for the whole
  // test process.
  std::signal(SIGPIPE, SIG_IGN);
  Impl* impl = impl_.get();
  httplib::Server& hub = *impl->hub_server;
  httplib::Server& content = *impl->content_server;
  hub.Get(".*", [impl](const httplib::Request& req, httplib::Response& res) {
    std::unique_lock lock(impl->mu);
    // Logged before the lookup, so requests that end in a 404 are recorded too.
    impl->hub_log.push_back(record(req));
    const std::string path = req.path;
    if (path.rfind("/api/models/", 0) == 0) {
      const auto it = impl->metadata.find(path.substr(12));
      if (it == impl->metadata.end()) {
        res.status = 404;
        res.set_content(R"({"error":"Repository not found"})", "application/json");
      } else {
        res.status = it->second.first;
        res.set_content(it->second.second, "application/json");
      }
      return;
    }
    const auto it = impl->find(path);
    if (it == impl->files.end()) {
      res.status = 404;
      res.set_content("Entry not found", "text/plain");
      return;
    }
    // The copy lets the lock go before the answer is built, so add_file() can replace the entry
    // meanwhile without touching this response.
    const HubFile f = it->second;
    lock.unlock();
    // Set before the status and redirect branches, so refusals and redirects carry these headers
    // as well.
    if (f.linked_etag) res.set_header("X-Linked-Etag", "\"" + *f.linked_etag + "\"");
    if (f.linked_size) res.set_header("X-Linked-Size", std::to_string(*f.linked_size));
    // Checked before the redirect: a file with both a failing status and a redirect is refused by
    // the hub.
    if (f.status != 200) {
      res.status = f.status;
      res.set_content("refused", "text/plain");
      return;
    }
    if (f.redirect) {
      res.set_redirect(impl->scheme + "://127.0.0.1:" + std::to_string(impl->content_port) + "/blobs" + path, 302);
      return;
    }
    serve_body(f, res, impl->gate);
  });
  content.Get(".*", [impl](const httplib::Request& req, httplib::Response& res) {
    std::unique_lock lock(impl->mu);
    impl->content_log.push_back(record(req));
    std::string path = req.path;
    // Cuts the 6 characters of "/blobs" but keeps the slash after it, since find() expects a path
    // that starts with one.
    if (path.rfind("/blobs/", 0) == 0) path = path.substr(6);
    const auto it = impl->find(path);
    if (it == impl->files.end()) {
      res.status = 404;
      return;
    }
    const HubFile f = it->second;
    lock.unlock();
    // The file's status, redirect and linked headers are not looked at here; they shape only the
    // hub's answer.
    serve_body(f, res, impl->gate);
  });
  // httplib gives up on a peer that is silent for 5 s, as a client on a busy
  // machine can be between two reads: only a hang ends an exchange here.
  for (httplib::Server* server : {&hub, &content}) {
    server->set_read_timeout(kHangLimit);
    server->set_write_timeout(kHangLimit);
  }
  // One request per connection: a body without a length ends when the connection closes.
  hub.set_keep_alive_max_count(1);
  content.set_keep_alive_max_count(1);
  // Both ports are bound before either thread starts, because the hub's redirects need
  // content_port from the first request on.
  impl->hub_port = hub.bind_to_any_port("127.0.0.1");
  impl->content_port = content.bind_to_any_port("127.0.0.1");
  if (impl->hub_port <= 0 || impl->content_port <= 0) throw std::runtime_error("fake hub: cannot bind on 127.0.0.1");
  impl->hub_thread = std::thread([&hub] { hub.listen_after_bind(); });
  impl->content_thread = std::thread([&content] { content.listen_after_bind(); });
  while (!hub.is_running() || !content.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakeHub::~FakeHub() {
  impl_->gate->release();  // no body waits past the hub's end
  impl_->hub_server->stop();
  impl_->content_server->stop();
  // The handlers hold a raw pointer to Impl, so both threads must end before impl_ is destroyed.
  if (impl_->hub_thread.joinable()) impl_->hub_thread.join();
  if (impl_->content_thread.joinable()) impl_->content_thread.join();
}

std::string FakeHub::url() const { return impl_->scheme + "://127.0.0.1:" + std::to_string(impl_->hub_port); }
std::string FakeHub::content_url() const {
  return impl_->scheme + "://127.0.0.1:" + std::to_string(impl_->content_port);
}

void FakeHub::release() { impl_->gate->release(); }

void FakeHub::add_file(const std::string& repo, const std::string& file, HubFile f) {
  std::lock_guard lock(impl_->mu);
  // A second call with the same repo and file replaces the first; bodies already being served keep
  // their own copy.
  impl_->files[repo + "/" + file] = std::move(f);
}

void FakeHub::set_metadata(const std::string& repo, int status, std::string body) {
  std::lock_guard lock(impl_->mu);
  impl_->metadata[repo] = {status, std::move(body)};
}

// Returns a copy taken under the lock, so the caller can go through it while the servers log
// further requests.
std::vector<RecordedRequest> FakeHub::hub_requests() const {
  std::lock_guard lock(impl_->mu);
  return impl_->hub_log;
}

std::vector<RecordedRequest> FakeHub::content_requests() const {
  std::lock_guard lock(impl_->mu);
  return impl_->content_log;
}

}  // namespace velkor::test
