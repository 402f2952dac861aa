// The HTTP client's own surface: a request's time limits replacing those of
// its kind, and a body sink that hears of the response before its body.
// The limits are a second or so, so that each case ends quickly; nothing here
// measures time.
#include "types/http.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/raw_server.hpp"
#include "types/error.hpp"

namespace velkor::types {
namespace {

using namespace std::chrono_literals;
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
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RawServer server(c.mode);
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

}  // namespace
}  // namespace velkor::types
