// The `rpc` command end to end: `methods` and `call`.
#include <gtest/gtest.h>

#include <string>

#include "cli/output.hpp"
#include "command_case.hpp"
#include "support/fake_node.hpp"
#include "support/run_velkor.hpp"
#include "test_rpc_env.hpp"

namespace velkor::cli {
namespace {

using velkor::test::FakeNode;
using velkor::test::json;
using velkor::test::run_velkor;

// Runs `rpc methods` and `rpc call` command lines against a FakeNode and checks the exit status,
// the output text and the request the node recorded. A test first registers a reply under a method
// name, then passes the node's URL through --rpc, and reads the recorded requests once the run is
// over. Bodies and output are compared as exact text, so a change in member order, spacing or
// number format fails here even when the JSON means the same.
TEST(RpcMethods, FiltersGoToTheNode) {
    struct Case {
        std::vector<std::string> args;
        std::string params;
    };
    // The second row gives --contains first but expects `namespace` first: the member order is the
    // command's own, not that of the arguments. A flag that is absent adds no member, while an
    // empty --namespace is still sent as "".
    const Case cases[] = {
        {{}, "{}"},
        {{"--contains", "price", "--namespace", "eth"}, R"({"namespace":"eth","contains":"price"})"},
        {{"--namespace", ""}, R"({"namespace":""})"},
    };
    for (const auto& c : cases) {
        FakeNode node;
        node.on("velkor_listRpcMethods").result(json::object());
        std::vector<std::string> args = {"rpc", "methods", "--rpc", node.url()};
        args.insert(args.end(), c.args.begin(), c.args.end());
        auto r = run_velkor(args);
        EXPECT_EQ(r.status, 0) << r;
        // Fatal, because the next check indexes the first request and would read past an empty
        // list.
        ASSERT_EQ(node.requests().size(), 1u);
        EXPECT_EQ(node.requests()[0].body,
                  R"({"jsonrpc":"2.0","method":"velkor_listRpcMethods","params":)" + c.params + R"(,"id":1})");
    }
}

TEST(RpcMethods, Listing) {
    struct Case {
        const char* name;
        json result;
        std::vector<std::string> extra;
        std::string out;
    };
    // The first row shows how odd entries are printed. The count 5 is the length of the array, the
    // bare number 7 included, and 120 comes from `total`. "Admin" does not match "admin", so that
    // gate is shown as open; the scope 5 is not a string and is dropped; an entry without a method
    // name prints "?". In the namespaces row the number 3 leaves a line holding just the indent.
    const Case cases[] = {
        {"entries with gates and scopes",
         json{{"methods", json::array({json{{"method", "eth_chainId"}, {"gate", "open"}},
                                       json{{"method", "velkor_shutdown"}, {"gate", "admin"}, {"scope", "ops"}},
                                       json{{"method", "velkor_x"}, {"gate", "Admin"}, {"scope", 5}},
                                       json{{"gate", "admin"}}, json(7)})},
              {"total", 120}},
         {},
         test::header("RPC Methods") + "\n" + field_line("Matched", "5 of 120 served").str() + "\n" +
             "  [open ] eth_chainId\n"
             "  [admin] velkor_shutdown  scope:ops\n"
             "  [open ] velkor_x\n"
             "  [admin] ?\n"
             "  [open ] ?\n"},
        {"nothing matched",
         json{{"methods", json::array()}, {"total", 42}},
         {},
         test::header("RPC Methods") + "\n" + field_line("Matched", "0 of 42 served").str() + "\n" +
             "\x1b[34mℹ\x1b[0m No methods matched. Try a broader --contains, or --namespaces.\n"},
        {"a reply without the members",
         json("odd"),
         {},
         test::header("RPC Methods") + "\n" + field_line("Matched", "0 of 0 served").str() + "\n" +
             "\x1b[34mℹ\x1b[0m No methods matched. Try a broader --contains, or --namespaces.\n"},
        {"namespaces", json{{"namespaces", json::array({"eth", 3, "velkor"})}, {"total", 9}},
         {"--namespaces"}, test::header("Namespaces") + "\n  eth\n  \n  velkor\n"},
        {"namespaces missing", json{{"methods", json::array()}}, {"--namespaces"}, test::header("Namespaces") + "\n"},
    };
    for (const auto& c : cases) {
        FakeNode node;
        node.on("velkor_listRpcMethods").result(c.result);
        std::vector<std::string> args = {"rpc", "methods", "--rpc", node.url()};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        auto r = run_velkor(args);
        // Replies of the wrong shape count as success too: the string "odd" lists as 0 of 0 with
        // status 0.
        EXPECT_EQ(r.status, 0) << c.name << r;
        EXPECT_EQ(r.out, c.out) << c.name << r;
        EXPECT_EQ(r.err, "") << c.name;
    }
}

TEST(RpcMethods, FailureHasContext) {
    FakeNode node;
    node.on("velkor_listRpcMethods").error(-32601, "Method not found");
    auto r = run_velkor({"rpc", "methods", "--rpc", node.url()});
    // An error reply ends with status 1 and leaves standard output empty; the step that failed
    // comes first and the node's code and text follow as its cause.
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Error: listing methods\n\nCaused by:\n    RPC error [-32601]: Method not found\n");
}

TEST(RpcCall, ParamsKeysAndOutput) {
    FakeNode node;
    // The reply is given as text because its spelling matters: `b` stands before `a`, and `big`
    // has more digits than a 64-bit integer holds. Both must survive printing, while 1e16 comes
    // out as 1e+16.
    node.on("velkor_previewServe")
        .raw(R"({"result":{"b":[1,{"c":null}],"a":"é","big":123456789012345678901234567890,"f":1e16}})");
    auto r = run_velkor({"rpc", "call", "velkor_previewServe", "--rpc", node.url()});
    EXPECT_EQ(r.status, 0) << r;
    EXPECT_EQ(r.out,
              "{\n"
              "  \"b\": [\n"
              "    1,\n"
              "    {\n"
              "      \"c\": null\n"
              "    }\n"
              "  ],\n"
              "  \"a\": \"é\",\n"
              "  \"big\": 123456789012345678901234567890,\n"
              "  \"f\": 1e+16\n"
              "}\n");
    EXPECT_EQ(r.err, "");
    // Without --params the command sends an empty object rather than leaving the member out.
    EXPECT_EQ(node.requests().at(0).body,
              R"({"jsonrpc":"2.0","method":"velkor_previewServe","params":{},"id":1})");

    struct Case {
        std::vector<std::string> extra;
        velkor::test::EnvVars env;
        std::string params;
        // An empty optional expects the request to carry no such header.
        std::optional<std::string> api_key, admin_token;
    };
    // Any JSON value is accepted as params, even the bare 5, and it is written anew: `[1, "x"]`
    // loses its space, yet `z` stays before `a`. For the credentials a flag beats the environment
    // ("k" over "env-k"), but an empty flag counts as not given, so "env-k" is sent.
    const Case cases[] = {
        {{"--params", "[1, \"x\"]"}, {}, R"([1,"x"])", {}, {}},
        {{"--params", "5"}, {}, "5", {}, {}},
        {{"--params", R"({"z":1,"a":2})", "--api-key", "k", "--admin-token", "t"},
         {{"VELKOR_API_KEY", "env-k"}, {"VELKOR_ADMIN_TOKEN", "env-t"}}, R"({"z":1,"a":2})", "k", "t"},
        {{"--api-key", "", "--admin-token", ""}, {{"VELKOR_API_KEY", "env-k"}, {"VELKOR_ADMIN_TOKEN", "env-t"}},
         "{}", "env-k", "env-t"},
    };
    for (const auto& c : cases) {
        // The node is shared by the rows and the run above, so without this at(0) would return an
        // earlier request.
        node.clear_requests();
        node.on("m").result(true);
        std::vector<std::string> args = {"rpc", "call", "m", "--rpc", node.url()};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        auto run = run_velkor(args, {.env = c.env});
        EXPECT_EQ(run.status, 0) << run;
        EXPECT_EQ(run.out, "true\n");
        auto req = node.requests().at(0);
        EXPECT_EQ(req.body, R"({"jsonrpc":"2.0","method":"m","params":)" + c.params + R"(,"id":1})");
        EXPECT_EQ(req.header("X-Velkor-Api-Key"), c.api_key);
        EXPECT_EQ(req.header("X-Velkor-Admin-Token"), c.admin_token);
    }
}

TEST(RpcCall, Failures) {
    FakeNode node;
    node.on("velkor_x").error(-32003, "admin token required");
    // The text `{"a":` is five characters long and ends where a value is due, hence column 5 in
    // the message.
    auto r = run_velkor({"rpc", "call", "velkor_x", "--rpc", node.url(), "--params", "{\"a\":"});
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_EQ(r.err, "Error: --params is not valid JSON: {\"a\":\n\nCaused by:\n"
                     "    EOF while parsing a value at line 1 column 5\n");
    // The params are parsed before anything is sent. This check has to precede the next run, which
    // does reach the node.
    EXPECT_TRUE(node.requests().empty());

    r = run_velkor({"rpc", "call", "velkor_x", "--rpc", node.url()});
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Error: calling velkor_x\n\nCaused by:\n    RPC error [-32003]: admin token required\n");

    r = run_velkor({"rpc", "call", "--rpc", node.url()});
    // A missing method name is a usage error, status 2, unlike the status 1 of a call that fails.
    EXPECT_EQ(r.status, 2) << r;
}

TEST(RpcCall, UrlTextIsReadAsTheUrlStandardReadsIt) {
    // Controls and spaces around the text, and tabs and line breaks inside
    // it, are dropped before the URL is parsed; a space inside stays.
    FakeNode node;
    node.on("eth_chainId").result("0x539");
    const std::string url = node.url();
    const std::string port = std::to_string(node.port());
    struct Case {
        const char* name;
        std::string text;
        bool reaches = true;
    };
    // The tab row and the last row differ in one character after the colon: the tab is dropped and
    // leaves a valid port, whereas the space stays and makes the port unreadable.
    const Case cases[] = {
        {"a leading space", " " + url},
        {"trailing spaces", url + "  "},
        {"a tab before, a line feed after", "\t" + url + "\n"},
        {"other controls around it", std::string("\x01\x1f ") + url + "\r\n"},
        {"a tab inside the port", "http://127.0.0.1:\t" + port},
        {"breaks inside the scheme and the host", "ht\ttp://127.0.\n0.1:" + port + "/\r"},
        {"an upper-case scheme after a blank", " HTTP://127.0.0.1:" + port},
        {"a space inside", "http://127.0.0.1: " + port, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        node.clear_requests();
        const auto r = run_velkor({"rpc", "call", "eth_chainId", "--rpc", c.text});
        // A URL that cannot be parsed must fail before any request is made.
        if (!c.reaches) {
            EXPECT_EQ(r.status, 1) << r;
            EXPECT_TRUE(node.requests().empty());
            continue;
        }
        EXPECT_EQ(r.status, 0) << r;
        // A string result is printed as JSON, so it keeps its quotes.
        EXPECT_EQ(r.out, "\"0x539\"\n");
        EXPECT_EQ(r.err, "");
        ASSERT_EQ(node.requests().size(), 1u);
        EXPECT_EQ(node.requests()[0].body, R"({"jsonrpc":"2.0","method":"eth_chainId","params":{},"id":1})");
    }
}

}  // namespace
}  // namespace velkor::cli
