// The fake node answers each scripted kind with the exact bytes a node would
// send, and records requests as they were sent. Requests go over a plain
// socket so that what is on the wire is what is checked.
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/fake_node.hpp"

namespace velkor::test {
namespace {

using namespace std::chrono_literals;

// A dropped connection shows as any == false. The status alone would not tell it from a reply too
// short to hold a status line, since both leave 0.
struct Reply {
  bool any = false;  // false: the connection closed before a single byte
  int status = 0;
  std::string head;  // status line and headers
  std::string body;
};

// Sends one HTTP/1.1 request with "Connection: close" and reads to the end.
Reply exchange(int port, const std::string& method, const std::string& target, const std::string& body,
               const std::string& extra_headers = "") {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    ADD_FAILURE() << "connect failed";
    return {};
  }
  // "Connection: close" matters to the read loop below, which takes the end of the connection as
  // the end of the reply. Each line in extra_headers must bring its own "\r\n", because the text
  // is spliced in directly before Content-Length.
  std::string req = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" +
                    extra_headers + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  ::send(fd, req.data(), req.size(), MSG_NOSIGNAL);
  std::string all;
  char buf[4096];
  ssize_t n;
  while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) all.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  Reply r;
  r.any = !all.empty();
  auto split = all.find("\r\n\r\n");
  // Without a blank line split is npos, so the whole reply lands in head and body stays empty.
  r.head = all.substr(0, split);
  if (split != std::string::npos) r.body = all.substr(split + 4);
  // "HTTP/1.1 " takes nine characters, so the three status digits stand at 9 to 11. The size check
  // keeps an empty or cut-off reply from reaching substr and stoi, which would throw.
  if (all.size() > 12) r.status = std::stoi(all.substr(9, 3));
  return r;
}

Reply rpc(const FakeNode& node, const std::string& body) { return exchange(node.port(), "POST", "/", body); }

TEST(FakeNode, AnswersEachScriptedKind) {
  const std::string call = R"({"jsonrpc":"2.0","method":"m","params":[],"id":7})";
  struct Row {
    const char* name;
    std::function<void(FakeNode&)> script;
    std::string request;
    int status;
    std::string body;
  };
  // Bodies are compared as text, so key order and spacing count too. JSON-RPC errors travel under
  // HTTP status 200; only the http row changes the status. The raw row gives its length, 8
  // characters plus "\0" and "\xff", because a plain C string would end at the zero byte. A
  // request without a readable id is answered with "id":null.
  const Row rows[] = {
      {"result", [](FakeNode& n) { n.on("m").result(json{{"price", "1"}}); }, call, 200,
       R"({"jsonrpc":"2.0","result":{"price":"1"},"id":7})"},
      {"null result", [](FakeNode& n) { n.on("m").null_result(); }, call, 200,
       R"({"jsonrpc":"2.0","result":null,"id":7})"},
      {"error", [](FakeNode& n) { n.on("m").error(-32000, "boom"); }, call, 200,
       R"({"jsonrpc":"2.0","error":{"code":-32000,"message":"boom"},"id":7})"},
      {"error with data", [](FakeNode& n) { n.on("m").error(3, "reverted", json("0x08c379a0")); }, call, 200,
       R"({"jsonrpc":"2.0","error":{"code":3,"message":"reverted","data":"0x08c379a0"},"id":7})"},
      {"raw bytes", [](FakeNode& n) { n.on("m").raw(std::string("not json\0\xff", 10)); }, call, 200,
       std::string("not json\0\xff", 10)},
      {"http status", [](FakeNode& n) { n.on("m").http(503, "overloaded", "text/plain"); }, call, 503,
       "overloaded"},
      {"unscripted method", [](FakeNode& n) { n.on("other").result(1); }, call, 200,
       R"({"jsonrpc":"2.0","error":{"code":-32601,"message":"Method not found"},"id":7})"},
      {"empty script", [](FakeNode& n) { n.on("m"); }, call, 200,
       R"({"jsonrpc":"2.0","error":{"code":-32601,"message":"Method not found"},"id":7})"},
      {"body not json", [](FakeNode&) {}, "{oops", 200,
       R"({"jsonrpc":"2.0","error":{"code":-32700,"message":"Parse error"},"id":null})"},
      {"string id echoed", [](FakeNode& n) { n.on("m").result("0x1"); },
       R"({"jsonrpc":"2.0","method":"m","id":"abc"})", 200, R"({"jsonrpc":"2.0","result":"0x1","id":"abc"})"},
      {"notification", [](FakeNode& n) { n.on("m").result(true); }, R"({"jsonrpc":"2.0","method":"m"})", 200,
       R"({"jsonrpc":"2.0","result":true,"id":null})"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // A new node for each row, so no script is left over from the row before.
    FakeNode node;
    row.script(node);
    Reply r = rpc(node, row.request);
    EXPECT_EQ(r.status, row.status) << r.head;
    EXPECT_EQ(r.body, row.body);
  }
}

TEST(FakeNode, SequenceIsUsedInOrderAndItsLastAnswerRepeats) {
  FakeNode node;
  // One chain is one sequence: each call to the method takes the next answer, whether it is a
  // result or an error.
  node.on("eth_blockNumber").result("0x1").error(-1, "x").result("0x3");
  const std::string call = R"({"jsonrpc":"2.0","method":"eth_blockNumber","id":1})";
  EXPECT_EQ(rpc(node, call).body, R"({"jsonrpc":"2.0","result":"0x1","id":1})");
  EXPECT_EQ(rpc(node, call).body, R"({"jsonrpc":"2.0","error":{"code":-1,"message":"x"},"id":1})");
  for (int i = 0; i < 3; ++i) EXPECT_EQ(rpc(node, call).body, R"({"jsonrpc":"2.0","result":"0x3","id":1})");
  // on() starts the method's script afresh.
  node.on("eth_blockNumber").result("0x9");
  EXPECT_EQ(rpc(node, call).body, R"({"jsonrpc":"2.0","result":"0x9","id":1})");
}

TEST(FakeNode, DropClosesWithoutAnyResponse) {
  FakeNode node;
  // A drop takes one place in the sequence like an answer does, so the second call gets the
  // result.
  node.on("m").drop().result(1);
  const std::string call = R"({"jsonrpc":"2.0","method":"m","id":1})";
  Reply dropped = rpc(node, call);
  EXPECT_FALSE(dropped.any) << dropped.head;
  // The server keeps serving after a drop.
  EXPECT_EQ(rpc(node, call).body, R"({"jsonrpc":"2.0","result":1,"id":1})");
}

TEST(FakeNode, RedirectNamesTheOtherServer) {
  FakeNode node, other;
  // The second node only lends a real port for the target. exchange does not follow redirects, so
  // the reply seen here is the first node's own.
  const std::string target = "http://localhost:" + std::to_string(other.port()) + "/";
  node.on("m").redirect(target);
  node.get("/moved").redirect(target, 307);
  Reply r = rpc(node, R"({"jsonrpc":"2.0","method":"m","id":1})");
  EXPECT_EQ(r.status, 302);
  // The leading line break makes sure that Location starts a header line and is not the tail of a
  // longer name.
  EXPECT_NE(r.head.find("\r\nLocation: " + target), std::string::npos) << r.head;
  EXPECT_EQ(exchange(node.port(), "GET", "/moved", "").status, 307);
}

TEST(FakeNode, DelayHoldsTheAnswerBack) {
  FakeNode node;
  // The delay belongs to the answer scripted after it: 1 comes without it, 2 is held back by 300
  // ms.
  node.on("m").result(1).delay(300ms).result(2);
  const std::string call = R"({"jsonrpc":"2.0","method":"m","id":1})";
  EXPECT_EQ(rpc(node, call).body, R"({"jsonrpc":"2.0","result":1,"id":1})");
  // Taken before the connection is opened, so the interval spans the whole exchange and cannot
  // come out shorter than the delay.
  auto t1 = std::chrono::steady_clock::now();
  EXPECT_EQ(rpc(node, call).body, R"({"jsonrpc":"2.0","result":2,"id":1})");
  auto t2 = std::chrono::steady_clock::now();
  // Only the lower bound is a property of the script; the upper one would be
  // a property of the machine.
  EXPECT_GE(t2 - t1, 300ms);
}

TEST(FakeNode, StoppingCutsAPendingDelayShort) {
  // The reply and the thread live outside the block because the node must be destroyed while the
  // client is still waiting for its answer. The client thread writes r, which therefore has to
  // outlive it.
  Reply r;
  std::thread client;
  {
    FakeNode node;
    node.on("m").delay(std::chrono::hours(1)).result(1);
    // The port is copied into the lambda, so the thread does not touch the node object. The loop
    // after it waits until the request is recorded; otherwise the node could be gone before the
    // client had reached it.
    client = std::thread([&, port = node.port()] { r = exchange(port, "POST", "/", R"({"method":"m","id":1})"); });
    while (node.requests().empty()) std::this_thread::sleep_for(5ms);
  }  // would hang here for an hour if the delay were not interrupted
  // Needed before the thread object goes out of scope: destroying a joinable std::thread ends the
  // whole program.
  client.join();
  // What the client received is left open; getting here without the hour's wait is the result.
  SUCCEED();
}

TEST(FakeNode, RecordsRequestsAsSent) {
  FakeNode node;
  node.on("velkor_getPrice").result("1");
  const std::string body = R"({"jsonrpc":"2.0","method":"velkor_getPrice","params":["a",{"b":1}],"id":42})";
  exchange(node.port(), "POST", "/rpc", body,
           "Authorization: Bearer t\r\nX-Mixed-Case: Value\r\nContent-Type: application/json\r\n");
  exchange(node.port(), "GET", "/v1/models?limit=2", "");

  auto all = node.requests();
  ASSERT_EQ(all.size(), 2u);
  const auto& post = all[0];
  EXPECT_EQ(post.http_method, "POST");
  EXPECT_EQ(post.path, "/rpc");
  // The body is kept byte for byte, next to the parsed fields checked below.
  EXPECT_EQ(post.body, body);
  EXPECT_EQ(post.rpc_method, "velkor_getPrice");
  EXPECT_EQ(post.rpc_id, json(42));
  EXPECT_EQ(post.rpc_params, json::parse(R"(["a",{"b":1}])"));
  EXPECT_EQ(post.body_json()["id"], 42);
  // The lookup ignores case: the request spelled the name "Authorization".
  EXPECT_EQ(post.header("authorization"), "Bearer t");
  EXPECT_EQ(post.header("x-mixed-case"), "Value");
  EXPECT_FALSE(post.has_header("REMOTE_ADDR"));  // added by the server, never sent
  bool found_case = false;
  // Since header() ignores case, the original spelling can only be checked in the raw list of
  // headers.
  for (const auto& [k, v] : post.headers) found_case |= (k == "X-Mixed-Case" && v == "Value");
  EXPECT_TRUE(found_case) << "header names keep their case";

  const auto& get = all[1];
  EXPECT_EQ(get.http_method, "GET");
  EXPECT_EQ(get.path, "/v1/models");
  // target keeps the query string, path stops before the "?".
  EXPECT_EQ(get.target, "/v1/models?limit=2");
  // A request without a JSON-RPC body is recorded all the same, with an empty method name and no
  // id.
  EXPECT_EQ(get.rpc_method, "");
  EXPECT_FALSE(get.rpc_id.has_value());

  EXPECT_EQ(node.requests_for("velkor_getPrice").size(), 1u);
  EXPECT_TRUE(node.requests_for("eth_chainId").empty());
  node.clear_requests();
  EXPECT_TRUE(node.requests().empty());
}

TEST(FakeNode, RoutesServeRestPaths) {
  FakeNode node;
  // Two answers for one route. The second request below adds a query and still gets the second
  // answer, so both requests draw on the same sequence.
  node.get("/v1/models").http(200, R"({"models":[]})").http(500, "down", "text/plain");
  node.route("POST", "/v1/jobs").http(201, R"({"id":"j1"})");
  node.on("m").result(1);

  Reply a = exchange(node.port(), "GET", "/v1/models", "");
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body, R"({"models":[]})");
  Reply b = exchange(node.port(), "GET", "/v1/models?x=1", "");  // the query is not part of the route
  EXPECT_EQ(b.status, 500);
  EXPECT_EQ(b.body, "down");
  EXPECT_EQ(exchange(node.port(), "GET", "/nowhere", "").status, 404);
  // A routed POST is not a JSON-RPC call; other POSTs are, whatever the path.
  EXPECT_EQ(exchange(node.port(), "POST", "/v1/jobs", R"({"method":"m","id":1})").status, 201);
  EXPECT_EQ(exchange(node.port(), "POST", "/any/path", R"({"method":"m","id":1})").body,
            R"({"jsonrpc":"2.0","result":1,"id":1})");
}

// As real servers do, an answer goes gzip-compressed only to a request that
// asks for gzip; tests of clients that take compressed replies rely on it.
TEST(FakeNode, CompressesOnlyWhenAskedForGzip) {
  // The 4000 spaces are legal JSON and compress well, so the gzip reply is sure to be shorter than
  // these 4013 bytes.
  const std::string body = R"({"tokens":[)" + std::string(4000, ' ') + "]}";
  FakeNode node;
  // One scripted answer serves all three requests, because the last one repeats.
  node.get("/v1/tokens").http(200, body);
  // accept goes into the request as it stands, hence the "\r\n" at its end; the empty string adds
  // no header at all.
  const struct {
    const char* accept;  // the request's Accept-Encoding header line, if any
    bool gzip;
  } rows[] = {{"", false}, {"Accept-Encoding: gzip\r\n", true}, {"Accept-Encoding: identity\r\n", false}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.accept);
    const Reply r = exchange(node.port(), "GET", "/v1/tokens", "", row.accept);
    EXPECT_EQ(r.status, 200);
    if (row.gzip) {
      EXPECT_NE(r.head.find("\r\nContent-Encoding: gzip"), std::string::npos) << r.head;
      // These two bytes open every gzip stream, so the header is not just a claim about a plain
      // body.
      EXPECT_TRUE(r.body.starts_with("\x1f\x8b")) << "not gzip";
      EXPECT_LT(r.body.size(), body.size());
    } else {
      EXPECT_EQ(r.head.find("Content-Encoding"), std::string::npos) << r.head;
      EXPECT_EQ(r.body, body);
    }
  }
}

TEST(FakeNode, UrlNamesTheLoopbackPort) {
  // Both nodes are alive at once, so they cannot share a port.
  FakeNode a, b;
  EXPECT_EQ(a.url(), "http://127.0.0.1:" + std::to_string(a.port()));
  EXPECT_NE(a.port(), b.port());
}

}  // namespace
}  // namespace velkor::test
