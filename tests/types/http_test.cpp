// The HTTP client's own surface: a request's time limits replacing those of
// its kind, a body sink that hears of the response before its body, and the
// connections kept between requests, which never carry a request twice once
// the node may have it. The limits are a second or so, so that each case
// ends quickly; nothing here measures time.
#include "types/http.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/hang_limit.hpp"
#include "support/raw_server.hpp"
#include "types/error.hpp"

namespace velkor::types {
namespace {

using namespace std::chrono_literals;
using velkor::test::KeptServer;
using velkor::test::RawServer;

// Keeps what a sink is told, in order; stops the transfer on request.
class RecordingSink : public HttpBodySink {
public:
    void on_response(long status, const HttpHeaders& head, const std::vector<HttpHeaders>& redirects) override {
        events.push_back("response " + std::to_string(status));
        headers = head;
        redirect_count = redirects.size();
    }
    bool on_data(std::string_view piece) override {
        if (events.empty() || events.back() != "data") events.emplace_back("data");
        body += piece;
        return !stop;
    }
    std::vector<std::string> events;
    HttpHeaders headers;
    std::size_t redirect_count = 0;
    std::string body;
    bool stop = false;
};

TEST(HttpClientLimits, RequestLimitsReplaceThoseOfItsKind) {
    struct Case {
        const char* name;
        RawServer::Mode mode;
        std::chrono::milliseconds idle;
        std::chrono::milliseconds total;
        std::string message;  // with {url} for the server's URL
        std::string cause;
    };
    const Case cases[] = {
        {"silent server, idle limit", RawServer::Mode::Silent, 1s, 0ms, "error sending request for url ({url}/)",
         "no answer within 1 s"},
        {"stalled body, idle limit", RawServer::Mode::HalfBody, 1s, 0ms, "request or response body error",
         "the reply from {url}/ stalled: nothing arrived for 1 s"},
        {"silent server, total limit", RawServer::Mode::Silent, 0ms, 1s, "error sending request for url ({url}/)",
         "no answer within 1 s"},
        // Bytes keep coming, so only the limit on the whole exchange ends it.
        {"endless body, total limit", RawServer::Mode::Endless, 0ms, 1s, "request or response body error",
         "the reply from {url}/ did not complete within 1 s"},
        // The status line came: the node answered, and its header never ended.
        {"header that stalls, idle limit", RawServer::Mode::HalfHead, 1s, 0ms, "request or response body error",
         "the header of the reply from {url}/ stalled: nothing arrived for 1 s"},
        {"header that keeps dripping, total limit", RawServer::Mode::HeadDrip, 0ms, 1s,
         "request or response body error", "the header of the reply from {url}/ did not end within 1 s"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RawServer server(c.mode, {}, 50ms);
        auto with_url = [&](std::string s) {
            if (const auto at = s.find("{url}"); at != std::string::npos) s.replace(at, 5, server.url());
            return s;
        };
        HttpClient client;
        HttpRequest request;
        request.url = server.url() + "/";
        request.kind = CallKind::Work;  // ten minutes of silence by its kind
        request.idle_timeout = c.idle;
        request.total_timeout = c.total;
        RecordingSink sink;
        if (c.mode == RawServer::Mode::Endless) request.sink = &sink;  // no size cap ends it first
        try {
            (void)client.send(request);
            ADD_FAILURE() << "the request succeeded";
        } catch (const Error& e) {
            EXPECT_EQ(e.message(), with_url(c.message));
            EXPECT_EQ(e.causes(), std::vector<std::string>{with_url(c.cause)});
        }
    }
}

TEST(HttpClientSink, HearsOfTheResponseBeforeItsBodyAndMayStopIt) {
    const std::string body(2000, 'b');
    for (const auto mode : {RawServer::Mode::Chunked, RawServer::Mode::Trickle}) {
        RawServer server(mode, body, 1ms);
        HttpClient client;
        RecordingSink sink;
        HttpRequest request;
        request.url = server.url() + "/file";
        request.sink = &sink;
        const HttpResponse response = client.send(request);
        EXPECT_EQ(response.status, 200);
        EXPECT_EQ(response.body, "");  // the sink took it
        EXPECT_EQ(sink.body, body);
        EXPECT_EQ(sink.events, (std::vector<std::string>{"response 200", "data"}));
        EXPECT_EQ(sink.redirect_count, 0U);
        EXPECT_EQ(find_header(sink.headers, "CONTENT-TYPE").value_or(""), "application/json");
        EXPECT_EQ(find_header(response.headers, "content-type").value_or(""), "application/json");
        EXPECT_FALSE(find_header(response.headers, "x-absent").has_value());
        EXPECT_TRUE(response.redirects.empty());

        // A sink that refuses a piece ends the request as a body error.
        RecordingSink refusing;
        refusing.stop = true;
        request.sink = &refusing;
        try {
            (void)client.send(request);
            ADD_FAILURE() << "the request succeeded";
        } catch (const Error& e) {
            EXPECT_EQ(e.message(), "request or response body error");
        }
        EXPECT_EQ(refusing.events.front(), "response 200");
    }
}

// Two requests at once leave two kept connections; the third request takes
// one of them, and meets what the node does on a kept connection. It is sent
// again, on a new connection, only when the kept one was closed or reset
// before a byte of its reply came; once a byte has come the node has the
// request, and the fault is the request's.
TEST(HttpClientKeptConnections, ARequestIsSentAgainOnlyWhenNoByteCame) {
    using Later = KeptServer::Later;
    struct Case {
        const char* name;
        KeptServer::Options options;
        std::string cause;  // of the third request's failure; empty: it succeeds
        int requests;       // that the node read in all
        int connections;    // that it accepted
    };
    const Case cases[] = {
        {"answered again", {.later = Later::Answer, .hold = 2}, "", 3, 2},
        {"closed on the next request", {.later = Later::Close, .hold = 2}, "", 4, 3},
        {"reset on the next request", {.later = Later::Reset, .hold = 2}, "", 4, 3},
        // Both kept connections are found closed before the request goes out.
        {"closed while idle", {.hold = 2, .idle_close = 100ms}, "", 3, 3},
        {"a stray line end before the reply", {.later = Later::StrayLineFirst, .hold = 2},
         "the reply is not HTTP/1.x", 3, 2},
        {"half a status line, then closed", {.later = Later::HalfStatusLine, .hold = 2},
         "the connection closed within the reply's header", 3, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        KeptServer server(c.options);
        HttpClient client;
        HttpRequest request;
        request.method = "POST";
        request.url = server.url() + "/";
        request.body = R"({"jsonrpc":"2.0","method":"eth_chainId","params":[],"id":1})";
        auto first = std::async(std::launch::async, [&] { return client.send(request).status; });
        auto second = std::async(std::launch::async, [&] { return client.send(request).status; });
        ASSERT_EQ(first.get(), 200);
        ASSERT_EQ(second.get(), 200);
        if (c.options.idle_close.count() > 0) {
            ASSERT_TRUE(velkor::test::eventually([&] { return server.closed() == 2; }));
        }
        try {
            const HttpResponse response = client.send(request);
            EXPECT_EQ(c.cause, "") << "the request succeeded";
            EXPECT_EQ(response.status, 200);
            EXPECT_EQ(response.body, c.options.body);
        } catch (const Error& e) {
            EXPECT_EQ(e.message(), "error sending request for url (" + server.url() + "/)");
            EXPECT_EQ(e.causes(), std::vector<std::string>{c.cause});
        }
        EXPECT_EQ(server.requests(), c.requests);
        EXPECT_EQ(server.connections(), c.connections);
    }
}

}  // namespace
}  // namespace velkor::types
