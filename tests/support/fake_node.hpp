// A scripted stand-in for a node: a JSON-RPC (and plain REST) server on
// 127.0.0.1 that records every request and answers from a per-method script.
//
//   velkor::test::FakeNode node;
//   node.on("velkor_getPrice").result(json{{"price", "1"}});
//   node.on("eth_chainId").error(-32000, "boom");
//   node.on("eth_blockNumber").result("0x1").result("0x2");   // a sequence
//   node.on("eth_call").delay(std::chrono::seconds(2)).result("0x");
//   node.get("/v1/models").http(200, R"({"models":[]})");
//   node.route("POST", "/").trickle(200ms).redirect("/b", 307, "moved");  // a body that drips
//   ... run the binary against node.url() ...
//   auto calls = node.requests_for("eth_chainId");
//   EXPECT_EQ(calls.at(0).header("Authorization"), "Bearer t");
//
// Every answer of a script is used once, in order; the last one repeats.
// A JSON-RPC method with no script gets the error -32601 "Method not found".
// A POST to a path that has a route (see `route`) is answered by that route;
// any other POST is a JSON-RPC call. A GET without a route gets 404.
// A JSON or text answer goes gzip-compressed (Content-Encoding: gzip) when the
// request's Accept-Encoding names gzip (brotli when it names br), and
// uncompressed otherwise: httplib does this, as real servers do.
// Built with a TlsIdentity, the node speaks https (see support/test_ca.hpp
// for a certificate authority of the test's own).
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace velkor::test {

using json = nlohmann::ordered_json;

// A server's certificate (PEM, its chain after it) and private key.
struct TlsIdentity {
  std::filesystem::path cert;
  std::filesystem::path key;
};

// One request as the server saw it.
struct RecordedRequest {
  std::string http_method;  // "POST", "GET", ...
  std::string path;         // without the query string
  std::string target;       // path with the query string, as sent
  std::vector<std::pair<std::string, std::string>> headers;  // names as sent
  std::string body;         // raw body bytes
  // Filled when the body is a JSON object: its "method" (empty when absent or
  // not a string) and its "id" (absent when the member is absent).
  std::string rpc_method;
  std::optional<json> rpc_id;
  std::optional<json> rpc_params;

  // Case-insensitive header lookup; the first value when repeated.
  std::optional<std::string> header(std::string_view name) const;
  bool has_header(std::string_view name) const { return header(name).has_value(); }
  // The body parsed as JSON; throws when it is not JSON.
  json body_json() const;
};

// One scripted answer. Built through `Script`, not by hand.
struct Answer {
  enum class Kind { Result, Error, Http, Drop, Redirect };
  Kind kind = Kind::Result;
  json value;                         // Result: the result (null for a null result)
  int code = 0;                       // Error: JSON-RPC error code
  std::string message;                // Error: message
  std::optional<json> data;           // Error: optional data
  int status = 200;                   // Http/Redirect: HTTP status
  std::string body;                   // Http: body bytes; Redirect: location
  std::string redirect_body;          // Redirect: body bytes (none unless given)
  std::string content_type;           // Http
  std::chrono::milliseconds delay{0};  // wait this long before answering
  std::chrono::milliseconds trickle{0};  // the body in pieces of 8 bytes, this long before each
};

class FakeNode;

// Appends answers to one method's (or one route's) sequence. Every call
// returns *this so answers chain: on("m").result(1).error(-1, "x").
class Script {
 public:
  // {"jsonrpc":"2.0","result":<value>,"id":<the request's id>}
  Script& result(json value);
  // The same with "result": null.
  Script& null_result();
  // {"jsonrpc":"2.0","error":{"code":..,"message":..[,"data":..]},"id":..}
  Script& error(int code, std::string message, std::optional<json> data = std::nullopt);
  // Status 200 with these exact bytes as the body (need not be JSON).
  Script& raw(std::string body, std::string content_type = "application/json");
  // Any status with any body (for REST routes, or a 500 from a node).
  Script& http(int status, std::string body, std::string content_type = "application/json");
  // Close the connection without sending a single byte back.
  Script& drop();
  // A redirect (302 unless told) to `location`, which may be another server,
  // with `body` as its body.
  Script& redirect(std::string location, int status = 302, std::string body = {});
  // Wait this long before the NEXT answer added to this script is sent
  // (on("m").delay(2s).result(1)). The wait ends early when the node stops,
  // or at FakeNode::end_delays().
  Script& delay(std::chrono::milliseconds d);
  // The NEXT answer's body goes out 8 bytes at a time, `gap` before each
  // piece, with its whole length announced first. Ends when the node stops.
  Script& trickle(std::chrono::milliseconds gap);

 private:
  friend class FakeNode;
  Script(FakeNode& node, std::string key) : node_(&node), key_(std::move(key)) {}
  Script& add(Answer a);
  FakeNode* node_;
  std::string key_;
  std::chrono::milliseconds pending_delay_{0};
  std::chrono::milliseconds pending_trickle_{0};
};

class FakeNode {
 public:
  // Starts listening on 127.0.0.1 at a free port; throws when it cannot.
  FakeNode();
  // Listens on exactly `port` (for a client whose endpoint is fixed); throws
  // when the port is taken. The socket is not shared (no SO_REUSEPORT).
  explicit FakeNode(int port);
  // An https node on a free port, with this certificate and key.
  explicit FakeNode(const TlsIdentity& tls);
  // A node on this port, or none when the port is taken.
  static std::unique_ptr<FakeNode> try_at(int port);
  // Stops the server (cutting any pending delay short) and joins its thread.
  ~FakeNode();
  FakeNode(const FakeNode&) = delete;
  FakeNode& operator=(const FakeNode&) = delete;

  // "http://127.0.0.1:PORT" (no trailing slash); "https://..." with TLS.
  std::string url() const;
  int port() const { return port_; }

  // Replaces the script of a JSON-RPC method and returns it for filling.
  Script on(const std::string& rpc_method);
  // Replaces the script of a plain HTTP route (exact path, no query).
  Script route(const std::string& http_method, const std::string& path);
  Script get(const std::string& path) { return route("GET", path); }

  // Copies of the recorded requests, oldest first.
  std::vector<RecordedRequest> requests() const;
  std::vector<RecordedRequest> requests_for(std::string_view rpc_method) const;
  void clear_requests();

  // Cuts every delay short, those under way and those to come: the answers
  // held back go out now. For a test that changes something while the
  // program waits for an answer, then lets the answer come.
  void end_delays();

 private:
  friend class Script;
  struct Impl;
  std::unique_ptr<Impl> impl_;
  int port_ = 0;
  bool tls_ = false;
  void start(int port);
};

// The URL of a node that is gone: a loopback port that refuses every
// connection. The port stays bound, never listening, for the life of the test
// process, so that no server of this test or of another one running beside it
// can take it (the port of a FakeNode that was started and stopped is free
// for whoever binds next).
std::string refused_url();

// A test that needs a fixed port (the program's default node, 127.0.0.1:8545)
// holds this while it uses the port: such tests, in every build tree of the
// machine, take turns instead of answering each other's requests.
class FixedPortTurn {
 public:
  explicit FixedPortTurn(int port);
  ~FixedPortTurn();
  FixedPortTurn(const FixedPortTurn&) = delete;
  FixedPortTurn& operator=(const FixedPortTurn&) = delete;

 private:
  int fd_ = -1;
};

}  // namespace velkor::test
