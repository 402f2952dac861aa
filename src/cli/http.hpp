#pragma once
// A small HTTP client over libcurl, which is loaded (dlopen) on the first
// request so that commands that never talk to the network do not pay for it.
//
// Defaults: no time limit, no User-Agent, no compression. Redirects are
// followed (at most 10) by this client itself, so that the request's
// credential headers are dropped when a redirect leads to another origin.
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace velkor::cli {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
    std::string method = "GET";  // "GET" or "POST"
    std::string url;
    HttpHeaders headers;  // sent in this order
    std::string body;     // POST only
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

}  // namespace velkor::cli
