#pragma once
// A small HTTP client over libcurl, which is loaded (dlopen) on the first
// request so that commands that never talk to the network do not pay for it.
//
// No User-Agent, no compression. Redirects are followed (at most 10) by this
// client itself, so that the request's credential headers are dropped when a
// redirect leads to another origin.
//
// Every request is bounded (see `http_limits`): the connection must open
// within a limit, the other side may stay silent only so long between two
// pieces of the reply (the limit depends on the kind of call), and a reply
// held in memory has a size cap. A reply that keeps sending is never cut for
// taking long as a whole.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace velkor::cli {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

// What a request asks of the other side, which decides how long it may stay
// silent: a query or a transaction answers promptly; work run on the node
// (inference, media, training jobs) may think for minutes before its first
// byte; a stream (token streams, downloads) may pause between pieces.
enum class CallKind { Query, Work, Stream };

struct HttpLimits {
    std::chrono::milliseconds connect;  // to open the connection
    std::chrono::milliseconds silence;  // longest wait for the next byte
    std::size_t max_body;               // reply bytes held in memory
};

// The limits of a kind of call. The figures live here and nowhere else:
//   connect 10 s for every kind;
//   silence 30 s for a query, 10 min for work and for streams;
//   reply size 64 MiB for a query, 512 MiB for work and streams held in
//   memory; a reply given to a sink (a download to disk) has no size cap.
HttpLimits http_limits(CallKind kind);

// `url` for messages: a password in it is replaced by "***".
std::string redact_url(std::string_view url);

struct HttpRequest {
    std::string method = "GET";  // "GET" or "POST"
    std::string url;
    HttpHeaders headers;  // sent in this order
    std::string body;     // POST only
    CallKind kind = CallKind::Query;
    // When set, the reply body goes here piece by piece instead of into
    // HttpResponse::body, without a size cap (downloads to disk). An
    // exception it throws ends the request and passes on.
    std::function<void(std::string_view)> sink = {};
};

struct HttpResponse {
    long status = 0;
    std::string body;
};

// Headers that carry credentials; never forwarded to another origin.
bool is_credential_header(std::string_view name);

// One client per RpcClient. Requests may run concurrently from several
// threads; each takes an idle connection handle (or a new one) for its
// duration, so sequential requests reuse their connection.
//
// Errors (velkor::Error): "builder error" (URL or header value unusable),
// "error sending request for url (URL)" (connection or transfer failure,
// including a connection that did not open or a node that said nothing in
// time), "request or response body error" (failure after the status line:
// the reply stalled, or grew past its cap), each with the reason as cause.
// URLs in messages are shown without their password.
class HttpClient {
public:
    HttpClient();
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    HttpResponse send(const HttpRequest& request);

private:
    struct Hop;
    // One exchange, redirects not followed: by the built-in client (plain
    // http) or by libcurl.
    Hop plain_hop(const void* target, const std::string& method, const std::string& body,
                  const HttpHeaders& headers, const HttpRequest& request);
    Hop curl_hop(const std::string& url, const std::string& shown, const std::string& method,
                 const std::string& body, const HttpHeaders& headers, const HttpRequest& request);
    void* acquire();
    void release(void* handle);

    std::mutex mutex_;
    std::vector<void*> idle_;                             // libcurl handles
    std::vector<std::pair<std::string, int>> plain_idle_;  // origin, open socket
};

}  // namespace velkor::cli
