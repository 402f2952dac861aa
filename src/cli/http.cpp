#include "cli/http.hpp"

#include <curl/curl.h>
#include <dlfcn.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <exception>
#include <stdexcept>

#include "types/env.hpp"
#include "types/error.hpp"
#include "types/utf8.hpp"

namespace velkor::cli {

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
    const std::function<void(std::string_view)>* sink = nullptr;
    HttpLimits limits{};
    bool answered = false;    // a header line arrived
    bool too_large = false;   // the body passed its cap
    bool stalled = false;     // nothing moved for the silence limit
    std::exception_ptr sink_error;
    Clock::time_point last_activity = Clock::now();
    curl_off_t seen_down = 0, seen_up = 0;
};

// "30 s", or "250 ms" for limits that are not whole seconds.
std::string duration_text(std::chrono::milliseconds d) {
    if (d.count() % 1000 == 0) return std::to_string(d.count() / 1000) + " s";
    return std::to_string(d.count()) + " ms";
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
    if (t->sink && *t->sink) {
        try {
            (*t->sink)(std::string_view(data, n));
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
    (void)data;
    return size * count;
}

// Called about once a second while the transfer runs, moving or not.
int on_progress(void* user, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow) {
    auto* t = static_cast<Transfer*>(user);
    const auto now = Clock::now();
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

// Test-only seam: "connect_ms,silence_ms,max_body" replaces the figures of
// every kind of call, so that tests of the limits run in seconds.
std::optional<HttpLimits> test_limits() {
    const auto text = types::env_nonempty_text("VELKOR_TEST_HTTP_LIMITS");
    if (!text) return std::nullopt;
    std::uint64_t v[3];
    std::string_view rest = *text;
    for (int i = 0; i < 3; ++i) {
        const auto comma = rest.find(',');
        const auto n = types::parse_unsigned(rest.substr(0, comma));
        if (!n || (i < 2 && comma == std::string_view::npos)) return std::nullopt;
        v[i] = *n;
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    }
    return HttpLimits{std::chrono::milliseconds(v[0]), std::chrono::milliseconds(v[1]),
                      static_cast<std::size_t>(v[2])};
}

}  // namespace

HttpLimits http_limits(CallKind kind) {
    using namespace std::chrono_literals;
    static const std::optional<HttpLimits> for_tests = test_limits();
    if (for_tests) return *for_tests;
    switch (kind) {
        case CallKind::Query: return {10s, 30s, std::size_t{64} << 20};
        case CallKind::Work:
        case CallKind::Stream: break;
    }
    return {10s, 10min, std::size_t{512} << 20};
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

bool is_credential_header(std::string_view name) {
    std::string n = types::ascii_lower(name);
    return n == "authorization" || n == "dpop" || n == "x-velkor-api-key" ||
           n == "x-velkor-admin-token" || n == "cookie" || n == "proxy-authorization";
}

HttpClient::HttpClient() = default;

HttpClient::~HttpClient() {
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

HttpResponse HttpClient::send(const HttpRequest& request) {
    const CurlApi& api = curl_api();
    for (const auto& [name, value] : request.headers) {
        if (!valid_header_name(name)) throw Error("builder error", {"invalid HTTP header name"});
        if (!valid_header_value(value)) throw Error("builder error", {"failed to parse header value"});
    }
    ParsedUrl target = parse_url(api, request.url);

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

    std::string method = request.method;
    std::string body = request.body;
    HttpHeaders headers = request.headers;
    std::string url = request.url;
    for (int redirects = 0;; ++redirects) {
        api.easy_reset(h);
        curl_slist* list = nullptr;
        for (const auto& [name, value] : headers)
            list = api.slist_append(list, (name + ": " + value).c_str());
        list = api.slist_append(list, "Expect:");  // no 100-continue round trip
        struct ListFree {
            const CurlApi& api;
            curl_slist*& l;
            ~ListFree() { api.slist_free_all(l); }
        } list_free{api, list};

        HttpResponse response;
        Transfer transfer;
        transfer.response = &response;
        transfer.sink = &request.sink;
        transfer.limits = http_limits(request.kind);
        if (request.sink) transfer.limits.max_body = static_cast<std::size_t>(-1);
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
        if (method == "POST") {
            api.easy_setopt(h, CURLOPT_POST, 1L);
            api.easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
            api.easy_setopt(h, CURLOPT_POSTFIELDS, body.data());
        } else {
            api.easy_setopt(h, CURLOPT_HTTPGET, 1L);
        }

        transfer.last_activity = Clock::now();
        CURLcode rc = api.easy_perform(h);
        if (rc != CURLE_OK) {
            if (transfer.sink_error) std::rethrow_exception(transfer.sink_error);
            const std::string shown = redact_url(target.normalized);
            std::string reason = errbuf[0] ? errbuf : api.easy_strerror(rc);
            if (rc == CURLE_URL_MALFORMAT) throw Error("builder error", {reason});
            if (transfer.too_large)
                throw Error("request or response body error",
                            {"the reply from " + shown + " is larger than " +
                             bytes_text(transfer.limits.max_body) + "; refused"});
            if (transfer.stalled) {
                const std::string silence = duration_text(transfer.limits.silence);
                if (transfer.answered)
                    throw Error("request or response body error",
                                {"the reply from " + shown + " stalled: nothing arrived for " + silence});
                throw Error("error sending request for url (" + shown + ")",
                            {"no answer within " + silence});
            }
            if (transfer.answered) throw Error("request or response body error", {reason});
            if (rc == CURLE_OPERATION_TIMEDOUT)
                reason = "the connection did not open within " + duration_text(transfer.limits.connect);
            throw Error("error sending request for url (" + shown + ")", {reason});
        }
        long status = 0;
        api.easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
        response.status = status;

        char* location = nullptr;
        bool is_redirect = status == 301 || status == 302 || status == 303 || status == 307 ||
                           status == 308;
        if (is_redirect) api.easy_getinfo(h, CURLINFO_REDIRECT_URL, &location);
        if (!is_redirect || !location || !*location) return response;

        if (redirects == 10)
            throw Error("error following redirect for url (" + redact_url(target.normalized) + ")",
                        {"too many redirects"});
        std::string next = location;
        ParsedUrl next_target;
        try {
            next_target = parse_url(api, next);
        } catch (const Error& e) {
            throw Error("error following redirect for url (" + redact_url(target.normalized) + ")", e.causes());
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
        target = std::move(next_target);
    }
}

}  // namespace velkor::cli
