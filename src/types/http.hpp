#pragma once
// A small HTTP client over libcurl, which is loaded (dlopen) on the first
// request so that commands that never talk to the network do not pay for it.
//
// Defaults: no time limit, no User-Agent, no compression. Redirects are
// followed (at most 10) by this client itself, so that the request's
// credential headers are dropped when a redirect leads to another origin.
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velkor::types {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

// Takes a response body piece by piece as it arrives, instead of the client
// collecting it (large downloads). Bodies of redirect responses never reach it.
class HttpBodySink {
public:
    virtual ~HttpBodySink() = default;
    // Once per request, before the first piece of the final response's body
    // (also when that body is empty), with the headers of the redirect
    // responses that led to it.
    virtual void on_response(long status, const HttpHeaders& headers,
                             const std::vector<HttpHeaders>& redirects) = 0;
    // False stops the transfer; the request then fails as a body error.
    virtual bool on_data(std::string_view piece) = 0;
};

struct HttpRequest {
    std::string method = "GET";  // "GET" or "POST"
    std::string url;
    HttpHeaders headers;  // sent in this order
    std::string body;     // POST only
    // Zero means no limit (the library's own default for connecting).
    std::chrono::milliseconds connect_timeout{0};
    // The longest stretch without a byte arriving: the wait for the response
    // and for each further piece of the body. Whole seconds.
    std::chrono::milliseconds idle_timeout{0};
    std::chrono::milliseconds total_timeout{0};  // per request (each redirect hop)
    HttpBodySink* sink = nullptr;                // not owned
};

struct HttpResponse {
    long status = 0;
    std::string body;                     // empty when a sink took it
    HttpHeaders headers;                  // of the final response, names as sent
    std::vector<HttpHeaders> redirects;   // of each redirect response, in order
};

// The first header of that name (ASCII case-insensitive), if any.
std::optional<std::string> find_header(const HttpHeaders& headers, std::string_view name);

// Headers that carry credentials; never forwarded to another origin.
bool is_credential_header(std::string_view name);

// One client per RpcClient. Requests may run concurrently from several
// threads; each takes an idle connection handle (or a new one) for its
// duration, so sequential requests reuse their connection.
//
// Errors (velkor::Error): "builder error" (URL or header value unusable),
// "error sending request for url (URL)" (connection or transfer failure),
// "request or response body error" (failure after the status line), each
// with the reason as cause.
class HttpClient {
public:
    HttpClient();
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    HttpResponse send(const HttpRequest& request);

private:
    void* acquire();
    void release(void* handle);

    std::mutex mutex_;
    std::vector<void*> idle_;
};

}  // namespace velkor::types
