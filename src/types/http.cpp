#include "types/http.hpp"

#include <curl/curl.h>
#include <dlfcn.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <exception>
#include <limits>
#include <stdexcept>

#include "types/encoding.hpp"
#include "types/env.hpp"
#include "types/error.hpp"
#include "types/http_reader.hpp"
#include "types/utf8.hpp"

namespace velkor::types {

namespace {

// The libcurl entry points we use, resolved from libcurl.so.4.
struct CurlApi {
    decltype(&curl_global_init) global_init = nullptr;
    decltype(&curl_easy_init) easy_init = nullptr;
    decltype(&curl_easy_setopt) easy_setopt = nullptr;
    decltype(&curl_easy_perform) easy_perform = nullptr;
    decltype(&curl_easy_getinfo) easy_getinfo = nullptr;
    decltype(&curl_easy_reset) easy_reset = nullptr;
    decltype(&curl_easy_cleanup) easy_cleanup = nullptr;
    decltype(&curl_easy_strerror) easy_strerror = nullptr;
    decltype(&curl_slist_append) slist_append = nullptr;
    decltype(&curl_slist_free_all) slist_free_all = nullptr;
    decltype(&curl_url) url = nullptr;
    decltype(&curl_url_set) url_set = nullptr;
    decltype(&curl_url_get) url_get = nullptr;
    decltype(&curl_url_cleanup) url_cleanup = nullptr;
    decltype(&curl_free) free = nullptr;
    decltype(&curl_url_strerror) url_strerror = nullptr;  // optional
};

using Clock = std::chrono::steady_clock;

// The state of one transfer, shared with libcurl's callbacks.
struct Transfer {
    HttpResponse* response = nullptr;
    HttpBodySink* sink = nullptr;
    const std::vector<HttpHeaders>* redirects = nullptr;  // hops before this one
    HttpLimits limits{};
    bool answered = false;    // a header line arrived
    bool too_large = false;   // the body passed its cap
    bool stalled = false;     // nothing moved for the silence limit
    bool overdue = false;     // the query outlasted its deadline
    bool started = false;     // the body's destination is settled
    bool discard = false;     // a redirect's body: the sink never sees it
    std::exception_ptr sink_error;
    Clock::time_point began = Clock::now();  // of the query's first exchange: its deadline counts from here
    Clock::time_point last_activity = Clock::now();
    curl_off_t seen_down = 0, seen_up = 0;
};

bool is_redirect_status(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Before the first piece of the body (or at its end when it is empty): tells
// the sink about the final response; a redirect's body is dropped instead.
void start_body(Transfer& t) {
    if (t.started) return;
    t.started = true;
    const long status = t.response->status;
    t.discard = is_redirect_status(status) && find_header(t.response->headers, "location").has_value();
    if (t.sink && !t.discard) t.sink->on_response(status, t.response->headers, *t.redirects);
}

std::string bytes_text(std::size_t n) {
    if (n >= (1u << 20) && n % (1u << 20) == 0) return std::to_string(n >> 20) + " MiB";
    return std::to_string(n) + " bytes";
}

const CurlApi& curl_api() {
    static std::once_flag once;
    static CurlApi api;
    static std::string failure;
    std::call_once(once, [] {
        void* lib = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
        if (!lib) {
            const char* why = dlerror();
            failure = std::string("cannot load libcurl.so.4: ") + (why ? why : "unknown reason");
            return;
        }
        bool ok = true;
        auto bind = [&](auto& fn, const char* name) {
            fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(dlsym(lib, name));
            if (!fn) ok = false;
        };
        bind(api.global_init, "curl_global_init");
        bind(api.easy_init, "curl_easy_init");
        bind(api.easy_setopt, "curl_easy_setopt");
        bind(api.easy_perform, "curl_easy_perform");
        bind(api.easy_getinfo, "curl_easy_getinfo");
        bind(api.easy_reset, "curl_easy_reset");
        bind(api.easy_cleanup, "curl_easy_cleanup");
        bind(api.easy_strerror, "curl_easy_strerror");
        bind(api.slist_append, "curl_slist_append");
        bind(api.slist_free_all, "curl_slist_free_all");
        bind(api.url, "curl_url");
        bind(api.url_set, "curl_url_set");
        bind(api.url_get, "curl_url_get");
        bind(api.url_cleanup, "curl_url_cleanup");
        bind(api.free, "curl_free");
        api.url_strerror = reinterpret_cast<decltype(&curl_url_strerror)>(dlsym(lib, "curl_url_strerror"));
        if (!ok) {
            failure = "libcurl.so.4 lacks an entry point this program needs";
            return;
        }
        if (api.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) failure = "libcurl failed to initialise";
    });
    // Without a working network layer no client can exist: a fault of the
    // installation, not of the request.
    if (!failure.empty()) throw std::runtime_error(failure);
    return api;
}

bool valid_header_value(std::string_view v) {
    for (unsigned char c : v)
        if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
    return true;
}

bool valid_header_name(std::string_view n) {
    if (n.empty()) return false;
    for (unsigned char c : n)
        if (c <= 0x20 || c >= 0x7F || c == ':') return false;
    return true;
}

// A URL text as the URL standard reads it before parsing: leading and
// trailing C0 controls and spaces are removed, and so is every tab, line feed
// and carriage return inside, so that a URL typed or pasted with a stray blank
// or line break names the same place. Every URL a request is given passes
// through here first.
std::string url_from_text(std::string_view text) {
    const auto control_or_space = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
    while (!text.empty() && control_or_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && control_or_space(text.back())) text.remove_suffix(1);
    std::string out;
    out.reserve(text.size());
    for (const char c : text)
        if (c != '\t' && c != '\n' && c != '\r') out += c;
    return out;
}

struct ParsedUrl {
    std::string normalized;  // as the URL parser writes it back
    std::string origin;      // scheme://host:port, lower case
};

// Parses an absolute http(s) URL; throws "builder error" when it is not one.
ParsedUrl parse_url(const CurlApi& api, const std::string& url) {
    auto scheme_end = url.find("://");
    if (scheme_end == std::string::npos) throw Error("builder error", {"relative URL without a base"});
    std::string scheme = types::ascii_lower(url.substr(0, scheme_end));
    if (scheme != "http" && scheme != "https")
        throw Error("builder error", {"URL scheme is not allowed"});
    CURLU* h = api.url();
    if (!h) throw std::bad_alloc();
    struct Cleanup {
        const CurlApi& api;
        CURLU* h;
        ~Cleanup() { api.url_cleanup(h); }
    } cleanup{api, h};
    if (CURLUcode rc = api.url_set(h, CURLUPART_URL, url.c_str(), 0); rc != CURLUE_OK) {
        std::string reason = api.url_strerror ? api.url_strerror(rc) : "invalid URL";
        throw Error("builder error", {reason});
    }
    auto get = [&](CURLUPart part, unsigned flags) {
        char* out = nullptr;
        std::string value;
        if (api.url_get(h, part, &out, flags) == CURLUE_OK && out) value = out;
        if (out) api.free(out);
        return value;
    };
    ParsedUrl p;
    p.normalized = get(CURLUPART_URL, 0);
    p.origin = types::ascii_lower(get(CURLUPART_SCHEME, 0)) + "://" +
               types::ascii_lower(get(CURLUPART_HOST, 0)) + ":" +
               get(CURLUPART_PORT, CURLU_DEFAULT_PORT);
    if (p.normalized.empty()) p.normalized = url;
    return p;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t n = size * count;
    t->last_activity = Clock::now();
    if (t->sink) {
        try {
            start_body(*t);
            if (t->discard) return n;
            if (!t->sink->on_data(std::string_view(data, n))) return 0;  // ends the transfer
        } catch (...) {
            t->sink_error = std::current_exception();
            return 0;  // ends the transfer
        }
        return n;
    }
    if (t->response->body.size() + n > t->limits.max_body) {
        t->too_large = true;
        return 0;
    }
    t->response->body.append(data, n);
    return n;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
    // Any header line means the server has answered; later failures are
    // failures of the body.
    auto* t = static_cast<Transfer*>(user);
    t->answered = true;
    t->last_activity = Clock::now();
    std::string_view line(data, size * count);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.starts_with("HTTP/")) {
        // A new response (after an interim one): its status and headers.
        t->response->headers.clear();
        if (const auto space = line.find(' '); space != std::string_view::npos) {
            if (const auto code = types::parse_unsigned(line.substr(space + 1, 3)))
                t->response->status = static_cast<long>(*code);
        }
    } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
        t->response->headers.emplace_back(std::string(line.substr(0, colon)),
                                          std::string(types::trim(line.substr(colon + 1))));
    }
    return size * count;
}

// Called about once a second while the transfer runs, moving or not.
int on_progress(void* user, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow) {
    auto* t = static_cast<Transfer*>(user);
    const auto now = Clock::now();
    if (t->limits.total.count() > 0 && now - t->began > t->limits.total) {
        t->overdue = true;
        return 1;  // aborts the transfer
    }
    if (dlnow != t->seen_down || ulnow != t->seen_up) {
        t->seen_down = dlnow;
        t->seen_up = ulnow;
        t->last_activity = now;
        return 0;
    }
    if (now - t->last_activity > t->limits.silence) {
        t->stalled = true;
        return 1;  // aborts the transfer
    }
    return 0;
}

// Test-only seam, so that tests of the limits run in seconds:
//   VELKOR_TEST_HTTP_LIMITS="connect_ms,silence_ms,max_body[,deadline_ms]"
// replaces the figures of every kind of call (the deadline is a query's
// alone; none when left out), and
//   VELKOR_TEST_HTTP_WORK_LIMITS="connect_ms,silence_ms,max_body"
// then replaces those of work and streams, which never have a deadline.
struct TestLimits {
    HttpLimits query;
    HttpLimits other;
};

std::optional<HttpLimits> test_limit_figures(const char* variable, std::size_t most) {
    const auto text = types::env_nonempty_text(variable);
    if (!text) return std::nullopt;
    std::uint64_t v[4] = {0, 0, 0, 0};
    std::size_t n = 0;
    for (std::string_view rest = *text;; ++n) {
        const auto comma = rest.find(',');
        const auto figure = types::parse_unsigned(rest.substr(0, comma));
        if (!figure || n == most) return std::nullopt;
        v[n] = *figure;
        if (comma == std::string_view::npos) break;
        rest = rest.substr(comma + 1);
    }
    if (n < 2) return std::nullopt;
    return HttpLimits{std::chrono::milliseconds(v[0]), std::chrono::milliseconds(v[1]),
                      static_cast<std::size_t>(v[2]), std::chrono::milliseconds(v[3])};
}

std::optional<TestLimits> test_limits() {
    const auto query = test_limit_figures("VELKOR_TEST_HTTP_LIMITS", 4);
    if (!query) return std::nullopt;
    const auto work = test_limit_figures("VELKOR_TEST_HTTP_WORK_LIMITS", 3);
    return TestLimits{*query, work.value_or(HttpLimits{query->connect, query->silence, query->max_body, {}})};
}

// ---------------------------------------------------------------- plain http

// A URL the built-in HTTP/1.1 client takes on its own: http, a host name or
// IPv4 address in lower case, an optional port without leading zeros (not
// 80), and a path and query of printable ASCII without dot segments. Those
// read the same in libcurl's URL parser, so messages and requests stay as
// they were. Anything else (https, credentials in the URL, IPv6 literals, a
// proxy set in the environment) goes through libcurl, as does a request that
// takes a gzip-compressed reply: this client never decodes one.
struct PlainUrl {
    std::string host;
    std::string port;         // "80" when the URL names none
    std::string target;       // path and query as sent, "/" at least
    std::string host_header;  // host, and ":port" when not 80
    std::string normalized;   // the URL as messages show it
    std::string origin;       // scheme://host:port
};

bool proxy_configured() {
    for (const char* name : {"http_proxy", "all_proxy", "ALL_PROXY"})
        if (const char* v = std::getenv(name); v != nullptr && *v != '\0') return true;
    return false;
}

std::optional<PlainUrl> plain_url(std::string_view url) {
    constexpr std::string_view kScheme = "http://";
    if (url.size() <= kScheme.size() || url.substr(0, kScheme.size()) != kScheme || proxy_configured())
        return std::nullopt;
    std::string_view rest = url.substr(kScheme.size());
    if (const auto hash = rest.find('#'); hash != std::string_view::npos) return std::nullopt;
    const std::size_t authority_end = std::min(rest.find_first_of("/?"), rest.size());
    const std::string_view authority = rest.substr(0, authority_end);
    std::string_view tail = rest.substr(authority_end);
    const auto colon = authority.find(':');
    const std::string_view host = authority.substr(0, colon);
    if (host.empty() || host.size() > 253) return std::nullopt;
    for (char c : host)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-')) return std::nullopt;
    PlainUrl u;
    u.host = std::string(host);
    u.port = "80";
    if (colon != std::string_view::npos) {
        const std::string_view port = authority.substr(colon + 1);
        if (port.empty() || port.size() > 5 || port.front() == '0') return std::nullopt;
        for (char c : port)
            if (c < '0' || c > '9') return std::nullopt;
        const auto value = std::stoul(std::string(port));
        if (value > 65535 || value == 80) return std::nullopt;
        u.port = std::string(port);
    }
    for (char c : tail)
        if (c <= 0x20 || c >= 0x7f || c == '\\') return std::nullopt;
    const std::string_view path = tail.substr(0, tail.find('?'));
    for (std::string_view dot : {"/./", "/../"})
        if (path.find(dot) != std::string_view::npos) return std::nullopt;
    if (path.ends_with("/.") || path.ends_with("/..")) return std::nullopt;
    u.target = (path.empty() ? "/" : std::string(path)) + std::string(tail.substr(path.size()));
    u.host_header = u.host + (u.port == "80" ? "" : ":" + u.port);
    u.normalized = "http://" + u.host_header + u.target;
    u.origin = "http://" + u.host + ":" + u.port;
    return u;
}

// A Location header's target against the URL it answered.
std::string resolve_location(const PlainUrl& base, std::string_view location) {
    if (location.find("://") != std::string_view::npos) return std::string(location);
    if (location.starts_with("//")) return "http:" + std::string(location);
    const std::string root = "http://" + base.host_header;
    if (location.starts_with("/")) return root + std::string(location);
    if (location.starts_with("?")) return root + base.target.substr(0, base.target.find('?')) + std::string(location);
    const std::string path = base.target.substr(0, base.target.find('?'));
    return root + path.substr(0, path.rfind('/') + 1) + std::string(location);
}

// A failure of the exchange, sorted as the messages need it.
struct PlainFailure {
    bool answered;  // a status line had arrived
    std::string reason;
    bool dropped = false;  // the other side closed or reset the connection
};

[[noreturn]] void plain_fail(bool answered, std::string reason) { throw PlainFailure{answered, std::move(reason)}; }
[[noreturn]] void plain_dropped(bool answered, std::string reason) {
    throw PlainFailure{answered, std::move(reason), true};
}

bool dropped_errno(int err) { return err == ECONNRESET || err == EPIPE; }

std::string errno_text(int err) { return std::strerror(err); }

// One socket, read and written under the transfer's limits.
class PlainSocket {
public:
    explicit PlainSocket(int fd) : fd_(fd) {}
    ~PlainSocket() { close(); }
    PlainSocket(const PlainSocket&) = delete;
    PlainSocket& operator=(const PlainSocket&) = delete;

    int release() { return std::exchange(fd_, -1); }
    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    int fd() const { return fd_; }

    // Waits for `events` within what is left of the silence limit.
    void wait(short events, Transfer& t) {
        for (;;) {
            const auto now = Clock::now();
            auto left = t.limits.silence -
                        std::chrono::duration_cast<std::chrono::milliseconds>(now - t.last_activity);
            if (left.count() <= 0) {
                t.stalled = true;
                plain_fail(t.answered, "stalled");
            }
            if (t.limits.total.count() > 0) {
                check_total(t);
                left = std::min(left, t.limits.total - std::chrono::duration_cast<std::chrono::milliseconds>(now - t.began));
            }
            pollfd p{fd_, events, 0};
            const int n = ::poll(&p, 1, static_cast<int>(std::min<std::int64_t>(left.count(), 1000)));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) plain_fail(t.answered, errno_text(errno));
            if (n > 0) return;
        }
    }

    // Ends the exchange once it has outlasted its deadline.
    static void check_total(Transfer& t) {
        if (t.limits.total.count() <= 0 || Clock::now() - t.began < t.limits.total) return;
        t.overdue = true;
        plain_fail(t.answered, "overdue");
    }

    void send_all(std::string_view bytes, Transfer& t) {
        while (!bytes.empty()) {
            check_total(t);
            const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n > 0) {
                bytes.remove_prefix(static_cast<std::size_t>(n));
                t.last_activity = Clock::now();
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                wait(POLLOUT, t);
                continue;
            }
            if (dropped_errno(errno)) plain_dropped(t.answered, "Send failure: " + errno_text(errno));
            plain_fail(t.answered, "Send failure: " + errno_text(errno));
        }
    }

    // Appends what arrives to `buffer`; false at the end of the stream.
    bool receive(std::string& buffer, Transfer& t) {
        char chunk[65536];
        for (;;) {
            check_total(t);
            const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
            if (n > 0) {
                buffer.append(chunk, static_cast<std::size_t>(n));
                t.last_activity = Clock::now();
                return true;
            }
            if (n == 0) return false;
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                wait(POLLIN, t);
                continue;
            }
            if (dropped_errno(errno)) plain_dropped(t.answered, "Recv failure: " + errno_text(errno));
            plain_fail(t.answered, "Recv failure: " + errno_text(errno));
        }
    }

private:
    int fd_;
};

// A kept connection may carry the next request only while the other side
// has neither closed it nor sent anything unasked: either would wreck the
// next reply.
bool plain_idle_usable(int fd) {
    pollfd p{fd, POLLIN, 0};
    int n = 0;
    do {
        n = ::poll(&p, 1, 0);
    } while (n < 0 && errno == EINTR);
    return n == 0;
}

int plain_connect(const PlainUrl& u, const HttpLimits& limits) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(u.host.c_str(), u.port.c_str(), &hints, &found) != 0 || found == nullptr)
        plain_fail(false, "Could not resolve host: " + u.host);
    struct Free {
        addrinfo* a;
        ~Free() { ::freeaddrinfo(a); }
    } free_found{found};
    const auto deadline = Clock::now() + limits.connect;
    std::string last_error = "Connection refused";
    for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
        const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
        if (fd < 0) {
            last_error = errno_text(errno);
            continue;
        }
        PlainSocket s(fd);
        if (::connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
            if (errno != EINPROGRESS) {
                last_error = errno_text(errno);
                continue;
            }
            for (;;) {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
                if (left.count() <= 0) plain_fail(false, "the connection did not open within " + duration_text(limits.connect));
                pollfd p{fd, POLLOUT, 0};
                const int n = ::poll(&p, 1, static_cast<int>(std::min<std::int64_t>(left.count(), 1000)));
                if (n < 0 && errno != EINTR) plain_fail(false, errno_text(errno));
                if (n > 0) break;
            }
            int err = 0;
            socklen_t len = sizeof err;
            ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
            if (err != 0) {
                last_error = errno_text(err);
                continue;
            }
        }
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        return s.release();
    }
    plain_fail(false, "Failed to connect to " + u.host + " port " + u.port + ": " + last_error);
}

struct PlainExchange {
    std::string location;  // resolved, empty when the reply names none
    bool reusable = false;
};

// How far the reply of an exchange got, for the failure of one cut short.
struct PlainProgress {
    bool got_bytes = false;  // some byte came back on the connection
    bool in_header = false;  // bytes of a header came, and the final reply's header has not ended
};

// One request and its whole reply on an open connection: the bytes go from
// the socket to the reply's reader, and the body from there to the sink or
// into the response.
PlainExchange plain_exchange(PlainSocket& s, const PlainUrl& u, const std::string& method, const std::string& body,
                             const HttpHeaders& headers, Transfer& t, PlainProgress& progress) {
    std::string request = method + " " + u.target + " HTTP/1.1\r\nHost: " + u.host_header + "\r\nAccept: */*\r\n";
    for (const auto& [name, value] : headers) request += name + ": " + value + "\r\n";
    if (method == "POST") request += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    request += "\r\n";
    if (method == "POST") request += body;
    s.send_all(request, t);

    HttpResponseReader reader(t.limits.max_body);
    std::string buf;
    std::string pieces;  // body bytes on their way to the sink
    std::string& body_out = t.sink ? pieces : t.response->body;
    bool head_seen = false;
    for (;;) {
        const bool more = s.receive(buf, t);
        if (more) progress.got_bytes = true;
        const auto state = more ? reader.feed(buf, body_out) : reader.finish();
        buf.clear();
        progress.in_header = reader.header_begun();
        if (reader.answered()) t.answered = true;
        if (reader.head_done() && !head_seen) {
            head_seen = true;
            t.response->status = reader.status();
            t.response->headers = reader.headers();
            if (t.sink) start_body(t);
        }
        if (!pieces.empty()) {
            if (!t.discard && !t.sink->on_data(pieces)) plain_fail(true, "Failure writing output to destination");
            pieces.clear();
        }
        if (state == HttpResponseReader::State::Failed) {
            t.too_large = reader.too_large();
            if (!more) plain_dropped(t.answered, reader.error());
            plain_fail(t.answered, reader.error());
        }
        if (state == HttpResponseReader::State::Done) break;
    }
    PlainExchange out;
    if (!reader.location().empty()) out.location = resolve_location(u, reader.location());
    out.reusable = reader.reusable();
    return out;
}

// The state of one transfer of `request`, its reply going to `response`: the
// limits of its kind, and no size cap when a sink takes the body.
// The request's own figures, where set, replace those of its kind. `began`
// is when the request's first exchange began: one deadline covers every
// redirect it follows.
Transfer transfer_for(HttpResponse& response, const HttpRequest& request,
                      const std::vector<HttpHeaders>& redirects, Clock::time_point began) {
    Transfer t;
    t.began = began;
    t.response = &response;
    t.sink = request.sink;
    t.redirects = &redirects;
    t.limits = http_limits(request.kind);
    if (request.connect_timeout.count() > 0) t.limits.connect = request.connect_timeout;
    if (request.idle_timeout.count() > 0) t.limits.silence = request.idle_timeout;
    if (request.total_timeout.count() > 0) t.limits.total = request.total_timeout;
    if (request.sink) t.limits.max_body = static_cast<std::size_t>(-1);
    return t;
}

// The certificates an https exchange trusts, as curl's own tool and
// OpenSSL's defaults take them from the environment: CURL_CA_BUNDLE names
// the bundle file and wins; without it SSL_CERT_FILE names the file and
// SSL_CERT_DIR the directory, each apart. Whatever is not named stays
// libcurl's own default, the system's store. The directory, as with curl,
// also serves to check an https proxy. An empty value counts as unset.
void trust_from_environment(const CurlApi& api, CURL* h) {
    if (const auto bundle = types::env_nonempty_text("CURL_CA_BUNDLE")) {
        api.easy_setopt(h, CURLOPT_CAINFO, bundle->c_str());
        return;
    }
    if (const auto file = types::env_nonempty_text("SSL_CERT_FILE"))
        api.easy_setopt(h, CURLOPT_CAINFO, file->c_str());
    if (const auto dir = types::env_nonempty_text("SSL_CERT_DIR")) {
        api.easy_setopt(h, CURLOPT_CAPATH, dir->c_str());
        api.easy_setopt(h, CURLOPT_PROXY_CAPATH, dir->c_str());
    }
}

// The error of a failed transfer, from what the transfer saw.
[[noreturn]] void throw_transfer_error(const Transfer& t, const std::string& shown, std::string reason) {
    if (t.too_large)
        throw Error("request or response body error",
                    {"the reply from " + shown + " is larger than " + bytes_text(t.limits.max_body) + "; refused"});
    if (t.overdue) {
        const std::string total = duration_text(t.limits.total);
        if (t.answered)
            throw Error("request or response body error",
                        {"the reply from " + shown + " did not complete within " + total});
        throw Error("error sending request for url (" + shown + ")", {"no answer within " + total});
    }
    if (t.stalled) {
        const std::string silence = duration_text(t.limits.silence);
        if (t.answered)
            throw Error("request or response body error",
                        {"the reply from " + shown + " stalled: nothing arrived for " + silence});
        throw Error("error sending request for url (" + shown + ")", {"no answer within " + silence});
    }
    if (t.answered) throw Error("request or response body error", {std::move(reason)});
    throw Error("error sending request for url (" + shown + ")", {std::move(reason)});
}

}  // namespace

HttpLimits http_limits(CallKind kind) {
    using namespace std::chrono_literals;
    static const std::optional<TestLimits> for_tests = test_limits();
    if (for_tests) return kind == CallKind::Query ? for_tests->query : for_tests->other;
    switch (kind) {
        case CallKind::Query: return {10s, 30s, std::size_t{64} << 20, 5min};
        case CallKind::Work:
        case CallKind::Stream: break;
    }
    return {10s, 10min, std::size_t{512} << 20, 0ms};
}

std::chrono::milliseconds tpm_silence_limit() {
    using namespace std::chrono_literals;
    // Tests shorten it (in milliseconds) so that a silent simulator fails in
    // moments. Read on every exchange: tests in one process set it apart.
    if (const auto text = types::env_nonempty_text("VELKOR_TEST_TPM_SILENCE_MS"))
        if (const auto ms = types::parse_unsigned(*text); ms && *ms > 0) return std::chrono::milliseconds(*ms);
    return 30s;
}

std::string duration_text(std::chrono::milliseconds d) {
    if (d.count() > 0 && d.count() % 60000 == 0) return std::to_string(d.count() / 60000) + " min";
    if (d.count() % 1000 == 0) return std::to_string(d.count() / 1000) + " s";
    return std::to_string(d.count()) + " ms";
}

std::string redact_url(std::string_view url) {
    const auto scheme = url.find("://");
    if (scheme == std::string_view::npos) return std::string(url);
    const std::size_t start = scheme + 3;
    const std::size_t end = std::min(url.find_first_of("/?#", start), url.size());
    const std::string_view authority = url.substr(start, end - start);
    const auto at = authority.rfind('@');
    if (at == std::string_view::npos) return std::string(url);
    const auto colon = authority.substr(0, at).find(':');
    if (colon == std::string_view::npos) return std::string(url);
    std::string out(url.substr(0, start + colon + 1));
    out += "***";
    out += url.substr(start + at);
    return out;
}

std::optional<std::string> find_header(const HttpHeaders& headers, std::string_view name) {
    const std::string wanted = types::ascii_lower(name);
    for (const auto& [n, v] : headers)
        if (types::ascii_lower(n) == wanted) return v;
    return std::nullopt;
}

bool is_credential_header(std::string_view name) {
    std::string n = types::ascii_lower(name);
    return n == "authorization" || n == "dpop" || n == "x-velkor-api-key" ||
           n == "x-velkor-admin-token" || n == "cookie" || n == "proxy-authorization";
}

HttpClient::HttpClient() = default;

HttpClient::~HttpClient() {
    for (const auto& kept : plain_idle_) ::close(kept.second);
    if (idle_.empty()) return;
    const CurlApi& api = curl_api();
    for (void* h : idle_) api.easy_cleanup(static_cast<CURL*>(h));
}

void* HttpClient::acquire() {
    {
        std::lock_guard lock(mutex_);
        if (!idle_.empty()) {
            void* h = idle_.back();
            idle_.pop_back();
            return h;
        }
    }
    CURL* h = curl_api().easy_init();
    if (!h) throw std::runtime_error("libcurl could not create a connection handle");
    return h;
}

void HttpClient::release(void* handle) {
    std::lock_guard lock(mutex_);
    idle_.push_back(handle);
}

struct HttpClient::Hop {
    HttpResponse response;
    std::string location;  // absolute, empty when the reply is no redirect
};

HttpClient::Hop HttpClient::plain_hop(const void* target, const std::string& method, const std::string& body,
                                      const HttpHeaders& headers, const HttpRequest& request,
                                      const std::vector<HttpHeaders>& redirects, Clock::time_point began) {
    const PlainUrl& u = *static_cast<const PlainUrl*>(target);
    Hop hop;
    Transfer t = transfer_for(hop.response, request, redirects, began);
    for (int attempt = 0;; ++attempt) {
        // The last kept connection first, the likeliest to be open still;
        // one the other side closed or wrote to meanwhile is dropped. A
        // second attempt always opens a new connection.
        int fd = -1;
        if (attempt == 0) {
            std::lock_guard lock(mutex_);
            for (std::size_t i = plain_idle_.size(); fd < 0 && i-- > 0;) {
                if (plain_idle_[i].first != u.origin) continue;
                const int kept = plain_idle_[i].second;
                plain_idle_.erase(plain_idle_.begin() + static_cast<std::ptrdiff_t>(i));
                if (plain_idle_usable(kept))
                    fd = kept;
                else
                    ::close(kept);
            }
        }
        const bool reused = fd >= 0;
        t.last_activity = Clock::now();
        t.answered = false;
        t.started = false;
        t.discard = false;
        hop.response = {};
        PlainProgress progress;
        try {
            if (!reused) fd = plain_connect(u, t.limits);
            PlainSocket s(fd);
            t.last_activity = Clock::now();
            PlainExchange ex = plain_exchange(s, u, method, body, headers, t, progress);
            hop.location = std::move(ex.location);
            if (ex.reusable) {
                std::lock_guard lock(mutex_);
                plain_idle_.emplace_back(u.origin, s.release());
            }
            return hop;
        } catch (const PlainFailure& f) {
            // A kept connection that the other side closed or reset before
            // a byte of the reply came, as servers end connections that sat
            // idle: once more, on a new connection. Once a byte has come the
            // node has the request, and sending it again could do its work
            // twice (a transaction submitted twice): the fault is the call's.
            if (reused && f.dropped && !progress.got_bytes) continue;
            const std::string shown = redact_url(u.normalized);
            if (progress.in_header && t.overdue)
                throw Error("request or response body error",
                            {"the header of the reply from " + shown + " did not end within " +
                             duration_text(t.limits.total)});
            if (progress.in_header && t.stalled)
                throw Error("request or response body error",
                            {"the header of the reply from " + shown + " stalled: nothing arrived for " +
                             duration_text(t.limits.silence)});
            throw_transfer_error(t, shown, f.reason);
        }
    }
}

HttpClient::Hop HttpClient::curl_hop(const std::string& url, const std::string& shown, const std::string& method,
                                     const std::string& body, const HttpHeaders& headers, const HttpRequest& request,
                                     const std::vector<HttpHeaders>& redirects, Clock::time_point began) {
    const CurlApi& api = curl_api();
    CURL* h = static_cast<CURL*>(acquire());
    struct Handle {
        HttpClient* client;
        CURL* h;
        const CurlApi& api;
        ~Handle() {
            api.easy_reset(h);
            client->release(h);
        }
    } guard{this, h, api};

    curl_slist* list = nullptr;
    for (const auto& [name, value] : headers) list = api.slist_append(list, (name + ": " + value).c_str());
    list = api.slist_append(list, "Expect:");  // no 100-continue round trip
    struct ListFree {
        const CurlApi& api;
        curl_slist*& l;
        ~ListFree() { api.slist_free_all(l); }
    } list_free{api, list};

    Hop hop;
    Transfer transfer = transfer_for(hop.response, request, redirects, began);
    char errbuf[CURL_ERROR_SIZE] = {0};
    api.easy_setopt(h, CURLOPT_URL, url.c_str());
    api.easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    api.easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    api.easy_setopt(h, CURLOPT_HTTPHEADER, list);
    api.easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_body);
    api.easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
    api.easy_setopt(h, CURLOPT_HEADERFUNCTION, &on_header);
    api.easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
    api.easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
    api.easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(transfer.limits.connect.count()));
    api.easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    api.easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &on_progress);
    api.easy_setopt(h, CURLOPT_XFERINFODATA, &transfer);
    trust_from_environment(api, h);
    if (request.sink) api.easy_setopt(h, CURLOPT_BUFFERSIZE, 512L * 1024L);  // large downloads
    // Left unset, libcurl asks for no encoding and decodes nothing; the
    // handle's reset after each hop clears it for the next request.
    if (request.accept_gzip) api.easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "gzip");
    if (method == "POST") {
        api.easy_setopt(h, CURLOPT_POST, 1L);
        api.easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
        api.easy_setopt(h, CURLOPT_POSTFIELDS, body.data());
    } else {
        api.easy_setopt(h, CURLOPT_HTTPGET, 1L);
    }

    transfer.last_activity = Clock::now();
    const CURLcode rc = api.easy_perform(h);
    if (rc != CURLE_OK) {
        if (transfer.sink_error) std::rethrow_exception(transfer.sink_error);
        std::string reason = errbuf[0] ? errbuf : api.easy_strerror(rc);
        if (rc == CURLE_URL_MALFORMAT) throw Error("builder error", {reason});
        if (rc == CURLE_OPERATION_TIMEDOUT && !transfer.answered && !transfer.stalled && !transfer.overdue)
            reason = "the connection did not open within " + duration_text(transfer.limits.connect);
        throw_transfer_error(transfer, shown, std::move(reason));
    }
    long status = 0;
    api.easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    hop.response.status = status;
    if (request.sink) start_body(transfer);  // an empty body: the sink still hears of the response
    char* location = nullptr;
    if (status >= 300 && status < 400) api.easy_getinfo(h, CURLINFO_REDIRECT_URL, &location);
    if (location) hop.location = location;
    return hop;
}

HttpResponse HttpClient::send(const HttpRequest& request) {
    for (const auto& [name, value] : request.headers) {
        if (!valid_header_name(name)) throw Error("builder error", {"invalid HTTP header name"});
        if (!valid_header_value(value)) throw Error("builder error", {"failed to parse header value"});
    }
    // Plain http goes through the built-in client, so that a command on an
    // http:// node never loads libcurl and OpenSSL; the rest, and every
    // request that takes a compressed reply (libcurl decodes it), through
    // libcurl.
    const auto built_in = [&](std::string_view url) {
        return request.accept_gzip ? std::nullopt : plain_url(url);
    };
    std::string url = url_from_text(request.url);
    std::optional<PlainUrl> plain = built_in(url);
    ParsedUrl target = plain ? ParsedUrl{plain->normalized, plain->origin} : parse_url(curl_api(), url);

    std::string method = request.method;
    std::string body = request.body;
    HttpHeaders headers = request.headers;
    std::vector<HttpHeaders> redirect_headers;
    const Clock::time_point began = Clock::now();  // the deadline covers every hop
    for (int redirects = 0;; ++redirects) {
        Hop hop = plain ? plain_hop(&*plain, method, body, headers, request, redirect_headers, began)
                        : curl_hop(url, redact_url(target.normalized), method, body, headers, request,
                                   redirect_headers, began);
        const long status = hop.response.status;
        if (!is_redirect_status(status) || hop.location.empty()) {
            hop.response.redirects = std::move(redirect_headers);
            return std::move(hop.response);
        }
        redirect_headers.push_back(std::move(hop.response.headers));

        if (redirects == 10)
            throw Error("error following redirect for url (" + redact_url(target.normalized) + ")",
                        {"too many redirects"});
        std::string next = std::move(hop.location);
        std::optional<PlainUrl> next_plain = built_in(next);
        ParsedUrl next_target;
        if (next_plain) {
            next_target = ParsedUrl{next_plain->normalized, next_plain->origin};
        } else {
            try {
                next_target = parse_url(curl_api(), next);
            } catch (const Error& e) {
                throw Error("error following redirect for url (" + redact_url(target.normalized) + ")", e.causes());
            }
        }
        if (next_target.origin != target.origin)
            std::erase_if(headers, [](const auto& hv) { return is_credential_header(hv.first); });
        if (status != 307 && status != 308 && method == "POST") {
            method = "GET";
            body.clear();
            std::erase_if(headers, [](const auto& hv) {
                std::string n = types::ascii_lower(hv.first);
                return n == "content-type" || n == "content-length";
            });
        }
        url = std::move(next);
        plain = std::move(next_plain);
        target = std::move(next_target);
    }
}

}  // namespace velkor::types
