#include "types/http.hpp"

#include <curl/curl.h>
#include <dlfcn.h>

#include <algorithm>
#include <stdexcept>

#include "types/error.hpp"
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

bool is_redirect_status(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// What the callbacks of one exchange share.
struct Exchange {
    const CurlApi* api = nullptr;
    CURL* handle = nullptr;
    HttpBodySink* sink = nullptr;
    std::string* body = nullptr;
    HttpHeaders headers;
    const std::vector<HttpHeaders>* redirects = nullptr;
    bool answered = false;  // a header line arrived
    bool started = false;   // the sink has been told about the response
    bool discard = false;   // a redirect's body

    long status() const {
        long status = 0;
        api->easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
        return status;
    }
    // Before the first piece of the body: whether it goes to the sink.
    void start() {
        if (started) return;
        started = true;
        const long s = status();
        discard = is_redirect_status(s) && find_header(headers, "location").has_value();
        if (sink && !discard) sink->on_response(s, headers, *redirects);
    }
};

size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* x = static_cast<Exchange*>(user);
    const size_t n = size * count;
    if (!x->sink) {
        x->body->append(data, n);
        return n;
    }
    x->start();
    if (x->discard) return n;
    return x->sink->on_data(std::string_view(data, n)) ? n : 0;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
    // Any header line means the server has answered; later failures are
    // failures of the body.
    auto* x = static_cast<Exchange*>(user);
    x->answered = true;
    std::string_view line(data, size * count);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.starts_with("HTTP/")) {
        x->headers.clear();  // a new response (after an interim one)
    } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
        x->headers.emplace_back(std::string(line.substr(0, colon)),
                                std::string(types::trim(line.substr(colon + 1))));
    }
    return size * count;
}

}  // namespace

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
    std::vector<HttpHeaders> redirect_headers;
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
        Exchange x;
        x.api = &api;
        x.handle = h;
        x.sink = request.sink;
        x.body = &response.body;
        x.redirects = &redirect_headers;
        char errbuf[CURL_ERROR_SIZE] = {0};
        api.easy_setopt(h, CURLOPT_URL, url.c_str());
        api.easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
        api.easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
        api.easy_setopt(h, CURLOPT_HTTPHEADER, list);
        api.easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_body);
        api.easy_setopt(h, CURLOPT_WRITEDATA, &x);
        api.easy_setopt(h, CURLOPT_HEADERFUNCTION, &on_header);
        api.easy_setopt(h, CURLOPT_HEADERDATA, &x);
        api.easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
        if (request.connect_timeout.count() > 0)
            api.easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connect_timeout.count()));
        if (request.total_timeout.count() > 0)
            api.easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(request.total_timeout.count()));
        if (request.idle_timeout.count() > 0) {
            // Less than a byte a second over the whole stretch: nothing arrived.
            api.easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
            api.easy_setopt(h, CURLOPT_LOW_SPEED_TIME,
                            std::max(1L, static_cast<long>(request.idle_timeout.count() / 1000)));
        }
        if (request.sink) api.easy_setopt(h, CURLOPT_BUFFERSIZE, 512L * 1024L);
        if (method == "POST") {
            api.easy_setopt(h, CURLOPT_POST, 1L);
            api.easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
            api.easy_setopt(h, CURLOPT_POSTFIELDS, body.data());
        } else {
            api.easy_setopt(h, CURLOPT_HTTPGET, 1L);
        }

        CURLcode rc = api.easy_perform(h);
        if (rc != CURLE_OK) {
            std::string reason = errbuf[0] ? errbuf : api.easy_strerror(rc);
            if (rc == CURLE_URL_MALFORMAT) throw Error("builder error", {reason});
            if (x.answered) throw Error("request or response body error", {reason});
            throw Error("error sending request for url (" + target.normalized + ")", {reason});
        }
        long status = 0;
        api.easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
        response.status = status;
        response.headers = std::move(x.headers);

        char* location = nullptr;
        const bool is_redirect = is_redirect_status(status);
        if (is_redirect) api.easy_getinfo(h, CURLINFO_REDIRECT_URL, &location);
        if (!is_redirect || !location || !*location) {
            if (request.sink && !x.started) {
                x.headers = response.headers;
                x.start();
            }
            response.redirects = std::move(redirect_headers);
            return response;
        }
        redirect_headers.push_back(std::move(response.headers));

        if (redirects == 10)
            throw Error("error following redirect for url (" + target.normalized + ")",
                        {"too many redirects"});
        std::string next = location;
        ParsedUrl next_target;
        try {
            next_target = parse_url(api, next);
        } catch (const Error& e) {
            throw Error("error following redirect for url (" + target.normalized + ")", e.causes());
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

}  // namespace velkor::types
