#pragma once
// A small HTTP client over libcurl, which is loaded (dlopen) on the first
// request so that commands that never talk to the network do not pay for it.
//
// No User-Agent. A reply comes compressed only when its request asks for gzip
// (`HttpRequest::accept_gzip`); libcurl then decodes it, so callers, sinks
// and the size cap only ever see the decoded bytes. Every other request asks
// for no encoding and takes the body as it comes, byte for byte (downloads).
// Redirects are followed (at most 10) by this client itself, so that the
// request's credential headers are dropped when a redirect leads to another
// origin.
//
// Every request is bounded (see `http_limits`): the connection must open
// within a limit, the other side may stay silent only so long between two
// pieces of the reply (the limit depends on the kind of call), a reply held
// in memory has a size cap, and a query must be over within a deadline as a
// whole: one deadline from the first byte sent to the last byte of the final
// reply, across every redirect it follows. A request may set its own
// connect, silence and deadline limits, which then replace those of its kind;
// work and streams have no deadline of their kind, so a reply that keeps
// sending is never cut for taking long as a whole.
//
// https: the certificates trusted are the system's store, unless the
// environment names others the way curl and OpenSSL read it:
// `CURL_CA_BUNDLE` (a file of CA certificates) wins, as with curl; without
// it, `SSL_CERT_FILE` replaces the store's bundle file and `SSL_CERT_DIR`
// its directory of hashed certificates, as with OpenSSL's defaults. Each
// takes the place of its own part of the store only: a file named alone
// leaves the system's directory trusted, and the other way round.
#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velkor::types {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

// What a request asks of the other side, which decides how long it may stay
// silent: a query or a transaction answers promptly; work run on the node
// (inference, media, training jobs) may think for minutes before its first
// byte; a stream (token streams, downloads) may pause between pieces.
enum class CallKind { Query, Work, Stream };

struct HttpLimits {
    std::chrono::milliseconds connect;  // to open the connection
    std::chrono::milliseconds silence;  // longest wait for the next byte
    std::size_t max_body;               // reply bytes held in memory, as decoded
    std::chrono::milliseconds total;    // the whole query, redirects included; zero: no deadline
};

// The limits of a kind of call. The figures live here and nowhere else:
//   connect 10 s for every kind;
//   silence 30 s for a query, 10 min for work and for streams;
//   reply size 64 MiB for a query, 512 MiB for work and streams held in
//   memory; a reply given to a sink (a download to disk) has no size cap;
//   the whole query 5 min, redirects included (so that a node trickling
//   its reply, or a chain of redirects that each trickle, cannot hold it
//   forever), no deadline for work and streams, which keep only the silence
//   limit;
//   silence 30 s for a software TPM reached over its socket (see
//   `tpm_silence_limit`).
HttpLimits http_limits(CallKind kind);

// The longest a software TPM reached over its socket (TPM2TOOLS_TCTI) may
// stay silent while it owes a response, before its first byte or between two
// pieces: a simulator that accepts a connection and then says nothing must
// not hold the command forever. A TPM device node is not concerned: the
// kernel's driver bounds its waits itself.
std::chrono::milliseconds tpm_silence_limit();

// A limit as messages show it: "30 s", "10 min", "300 ms".
std::string duration_text(std::chrono::milliseconds d);

// `url` for messages: a password in it is replaced by "***".
std::string redact_url(std::string_view url);

// Takes a response body piece by piece as it arrives, instead of the client
// holding it in memory (downloads to disk); such a body has no size cap.
// Bodies of redirect responses never reach it. An exception either member
// throws ends the request and passes on.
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
    CallKind kind = CallKind::Query;
    // Limits of this request; zero takes the figure of its kind.
    std::chrono::milliseconds connect_timeout{0};  // to open the connection
    std::chrono::milliseconds idle_timeout{0};     // longest wait for the next byte
    std::chrono::milliseconds total_timeout{0};    // the whole query, redirects included
    HttpBodySink* sink = nullptr;  // not owned; see HttpBodySink
    // Sends "Accept-Encoding: gzip" and decodes a gzip-compressed reply. Such
    // a request always goes through libcurl, plain http included.
    bool accept_gzip = false;
};

struct HttpResponse {
    long status = 0;
    std::string body;                    // empty when a sink took it
    HttpHeaders headers;                 // of the final response, names as sent
    std::vector<HttpHeaders> redirects;  // of each redirect response, in order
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
// "error sending request for url (URL)" (connection or transfer failure,
// including a connection that did not open or a node that said nothing in
// time), "request or response body error" (failure after the status line:
// the reply stalled, grew past its cap, outlasted its deadline,
// or its sink stopped it), each with the reason as cause.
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
    // `redirects`: the headers of the redirect responses before this one;
    // `began`: when the request's first exchange began, which its deadline
    // counts from.
    Hop plain_hop(const void* target, const std::string& method, const std::string& body,
                  const HttpHeaders& headers, const HttpRequest& request,
                  const std::vector<HttpHeaders>& redirects, std::chrono::steady_clock::time_point began);
    Hop curl_hop(const std::string& url, const std::string& shown, const std::string& method,
                 const std::string& body, const HttpHeaders& headers, const HttpRequest& request,
                 const std::vector<HttpHeaders>& redirects, std::chrono::steady_clock::time_point began);
    void* acquire();
    void release(void* handle);

    std::mutex mutex_;
    std::vector<void*> idle_;                             // libcurl handles
    std::vector<std::pair<std::string, int>> plain_idle_;  // origin, open socket
};

}  // namespace velkor::types
