// A stand-in for the model hub: a metadata endpoint and a "resolve/main" file
// endpoint on 127.0.0.1, and a separate content host (another port) that the
// hub can redirect file requests to, as the real hub does for large files.
//
//   velkor::test::FakeHub hub;
//   hub.add_file("org/repo", "m.gguf", {.bytes = "...", .redirect = true});
//   hub.set_metadata("org/repo", 200, R"({"gated": false})");
//   ... HF_ENDPOINT=hub.url() ...
//   hub.content_requests().at(0).header("Authorization")   // never there
//
// Built with a TlsIdentity, both hosts speak https. A file with `hold_at`
// stops its body after that many bytes until the test calls release(), so
// that a test can act while a download is under way.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/fake_node.hpp"

namespace velkor::test {

struct HubFile {
  enum class Length {
    Exact,      // Content-Length and the whole body
    Unknown,    // no Content-Length: the body ends when the connection closes
    Truncated,  // Content-Length of the whole body, then only `send_bytes` and a closed connection
    ChunkedTruncated,  // chunked, without a length: `send_bytes`, then the connection closes before the last chunk
  };
  std::string bytes;                          // the body, or
  std::optional<std::filesystem::path> path;  // a file streamed from disk
  int status = 200;                           // of the resolve request
  bool redirect = false;                      // resolve answers 302 to the content host
  Length length = Length::Exact;
  std::uint64_t send_bytes = 0;               // Truncated, ChunkedTruncated
  std::optional<std::string> linked_etag;     // X-Linked-Etag on the resolve answer
  std::optional<std::uint64_t> linked_size;   // X-Linked-Size on the resolve answer
  std::optional<std::uint64_t> hold_at;       // the body waits here for release()
};

class FakeHub {
 public:
  FakeHub();
  explicit FakeHub(const TlsIdentity& tls);
  ~FakeHub();
  FakeHub(const FakeHub&) = delete;
  FakeHub& operator=(const FakeHub&) = delete;

  std::string url() const;          // the hub's origin
  std::string content_url() const;  // the content host's origin

  void add_file(const std::string& repo, const std::string& file, HubFile f);
  // The answer of GET /api/models/REPO (404 without one).
  void set_metadata(const std::string& repo, int status, std::string body);

  std::vector<RecordedRequest> hub_requests() const;
  std::vector<RecordedRequest> content_requests() const;

  // Lets every held body (and every one held later) go on.
  void release();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  void start();
};

}  // namespace velkor::test
