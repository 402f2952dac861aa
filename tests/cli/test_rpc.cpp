// The JSON-RPC call against the fake node: request bytes, ids, headers and
// their fallbacks, Canton routing, the reply reader and its error mapping,
// redirects, the REST reader and the transaction helpers.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "cli/config.hpp"
#include "cli/dpop.hpp"
#include "cli/rpc.hpp"
#include "support/fake_node.hpp"
#include "support/run_velkor.hpp"
#include "support/scoped_env.hpp"
#include "test_rpc_env.hpp"

namespace velkor::cli {
namespace {

using testing::capture;
using velkor::test::ScopedEnv;
using velkor::test::FakeNode;
using velkor::test::RecordedRequest;
using velkor::test::TempHome;

// Every test runs with a fresh data root and none of the credential
// variables set, whatever the caller's environment holds.
class RpcTest : public ::testing::Test {
protected:
    // The environment is built from home_'s path, so home_ has to exist first. An entry holding
    // std::nullopt stands for a variable that is not set. The proxy variables are in the list as
    // well, so that a proxy from the caller's shell does not come between the client and the node
    // on 127.0.0.1.
    RpcTest()
        : env_({{"VELKOR_HOME", home_.velkor_home().string()},
                {"VELKOR_BEARER_JWT", std::nullopt},
                {"VELKOR_DPOP_PROOF", std::nullopt},
                {"VELKOR_API_KEY", std::nullopt},
                {"VELKOR_ADMIN_TOKEN", std::nullopt},
                {"http_proxy", std::nullopt},
                {"HTTP_PROXY", std::nullopt},
                {"ALL_PROXY", std::nullopt}}) {}

    // Writes a whole new config that holds only this token: the callback overwrites whatever
    // settings it was handed. With std::nullopt the saved config has no token, while an empty
    // string is saved as an empty token, and the header cases test that difference.
    void save_token(std::optional<std::string> token) {
        PersistedConfig c;
        c.access_token = std::move(token);
        update_cli_config([&](PersistedConfig& now) { now = c; });
    }

    // The error message (and causes) of a call that must fail.
    static Error failure(const std::function<void()>& f) {
        // Catches Error alone. An exception of another type leaves the helper and fails the test
        // through the framework, so a wrong error type is not mistaken for the expected one.
        try {
            f();
        } catch (const Error& e) {
            return e;
        }
        // ADD_FAILURE records the failure without leaving the function, so an Error must still be
        // returned. Its empty message lets the caller's own checks run on and fail in turn.
        ADD_FAILURE() << "the call succeeded";
        return Error("");
    }

    // Members are constructed in this order and destroyed in reverse. env_ reads home_ while it is
    // being built, so home_ must stay above it.
    TempHome home_;
    ScopedEnv env_;
    FakeNode node_;
};

TEST_F(RpcTest, RequestBytesAndIds) {
    // One scripted reply serves all three calls below: once the script reaches its last entry,
    // that entry is given again.
    node_.on("velkor_echo").result("ok");
    RpcClient client(node_.url());
    ordered_json params = ordered_json::object();
    // "b" goes in before "a" on purpose. ordered_json keeps insertion order, and a client that
    // sorted its keys would fail the byte comparison below.
    params["b"] = 1;
    params["a"] = ordered_json::array({1, "x", nullptr, 1.5});
    EXPECT_EQ(client.call("velkor_echo", params), "ok");
    EXPECT_EQ(client.call("velkor_echo", ordered_json::array()), "ok");
    EXPECT_EQ(client.call("velkor_echo", "plain"), "ok");
    auto reqs = node_.requests();
    ASSERT_EQ(reqs.size(), 3u);
    EXPECT_EQ(reqs[0].http_method, "POST");
    // Compares the raw text and not parsed JSON, so member order, the lack of spaces and the
    // spelling of 1.5 and null are all fixed by this check.
    EXPECT_EQ(reqs[0].body,
              R"({"jsonrpc":"2.0","method":"velkor_echo","params":{"b":1,"a":[1,"x",null,1.5]},"id":1})");
    EXPECT_EQ(reqs[1].body, R"({"jsonrpc":"2.0","method":"velkor_echo","params":[],"id":2})");
    EXPECT_EQ(reqs[2].body, R"({"jsonrpc":"2.0","method":"velkor_echo","params":"plain","id":3})");
    // The caller's params are untouched.
    EXPECT_EQ(to_compact(params), R"({"b":1,"a":[1,"x",null,1.5]})");

    // A second client counts from 1 on its own.
    RpcClient other(node_.url());
    // The first client has already used ids 1 to 3, so a counter shared between clients would give
    // 4 here.
    other.call("velkor_echo", ordered_json::object());
    EXPECT_EQ(node_.requests().back().rpc_id, 1);
}

TEST_F(RpcTest, ACallThatFailsBeforeSendingStillTakesItsId) {
    node_.on("m").result(1);
    RpcClient client(node_.url());
    {
        // A line break cannot stand in a header value, so building the request fails before
        // anything is sent. The scope ends before the next call, which then runs without the
        // variable.
        ScopedEnv bad({{"VELKOR_API_KEY", "line\nbreak"}});
        Error e = failure([&] { client.call("m", ordered_json::object()); });
        EXPECT_EQ(e.message(), "builder error");
    }
    EXPECT_TRUE(node_.requests().empty());
    client.call("m", ordered_json::object());
    // Id 1 went to the call that failed, so the first request the node sees carries 2.
    EXPECT_EQ(node_.requests().at(0).rpc_id, 2);

    RpcClient bad_url("localhost:8545");
    Error e = failure([&] { bad_url.call("m", ordered_json::object()); });
    EXPECT_EQ(e.message(), "builder error");
    // next_id() shows the id the next call will take: 1 on a new client, 2 after this one failed
    // call.
    EXPECT_EQ(bad_url.next_id(), 2u);
    // The scheme is refused when the call is made, and the reason is placed in the causes, below
    // the general message.
    EXPECT_EQ(failure([&] { RpcClient("ftp://127.0.0.1/").call("m", 1); }).causes(),
              std::vector<std::string>{"URL scheme is not allowed"});
}

TEST_F(RpcTest, HeadersAndTheirFallbacks) {
    node_.on("m").result(true);
    // In the optional fields, {} means the variable or header is absent and "" means a variable
    // that is set but empty. The fields up to client_admin are the inputs and the last four are
    // the headers expected on the wire.
    struct Case {
        const char* name;
        std::optional<std::string> jwt, proof, api_key_env, admin_env;
        std::optional<std::string> config_token;  // saved to config.json when set
        std::string client_key, client_admin;     // empty: not given
        std::optional<std::string> authorization, dpop, api_key, admin;
    };
    // Each credential is looked up in order, and an empty value counts as missing at each step.
    // For the token, an empty variable with "cfg" in config.json sends "DPoP cfg", whereas
    // "env-jwt" in the variable hides "cfg". For the API key and the admin token, the client's own
    // value comes before the variable. The proof does not depend on the token: "pf" is sent even
    // when there is no Authorization header.
    const Case cases[] = {
        {"nothing anywhere", {}, {}, {}, {}, {}, "", "", {}, {}, {}, {}},
        {"token from the environment", "env-jwt", {}, {}, {}, "cfg", "", "", "DPoP env-jwt", {}, {}, {}},
        {"empty variable: token from config.json", "", {}, {}, {}, "cfg", "", "", "DPoP cfg", {}, {}, {}},
        {"empty token in config.json", {}, {}, {}, {}, "", "", "", {}, {}, {}, {}},
        {"proof from the environment without a token", {}, "pf", {}, {}, {}, "", "", {}, "pf", {}, {}},
        {"proof and token", "t", "pf", {}, {}, {}, "", "", "DPoP t", "pf", {}, {}},
        {"api key and admin token from the environment", {}, {}, "env-key", "env-admin", {}, "", "", {}, {},
         "env-key", "env-admin"},
        {"the client's own key and token win", {}, {}, "env-key", "env-admin", {}, "cli-key", "cli-admin", {},
         {}, "cli-key", "cli-admin"},
        {"empty variables count as unset", "", "", "", "", {}, "", "", {}, {}, {}, {}},
    };
    for (const auto& c : cases) {
        std::error_code ec;
        // A token saved by an earlier row would otherwise be picked up by a later one. The
        // error_code overload keeps a file that is not there from throwing.
        std::filesystem::remove(home_.velkor_home() / "config.json", ec);
        if (c.config_token) save_token(c.config_token);
        // Lies over the fixture's environment for one pass of the loop and is undone at the end of
        // it, so rows do not affect each other.
        ScopedEnv env({{"VELKOR_BEARER_JWT", c.jwt},
                       {"VELKOR_DPOP_PROOF", c.proof},
                       {"VELKOR_API_KEY", c.api_key_env},
                       {"VELKOR_ADMIN_TOKEN", c.admin_env}});
        node_.clear_requests();
        auto client = RpcClient(node_.url()).with_api_key(c.client_key).with_admin_token(c.client_admin);
        auto got = capture([&] { client.call("m", ordered_json::object()); });
        EXPECT_EQ(got.err, "") << c.name;
        // Must be an ASSERT, because the next line indexes the first request and would read past
        // the end of an empty list.
        ASSERT_EQ(node_.requests().size(), 1u) << c.name;
        const RecordedRequest r = node_.requests()[0];
        EXPECT_EQ(r.header("Content-Type"), "application/json") << c.name;
        // The expected value is optional, so this one comparison covers both the exact text and
        // the absence of the header.
        EXPECT_EQ(r.header("Authorization"), c.authorization) << c.name;
        EXPECT_EQ(r.header("DPoP"), c.dpop) << c.name;
        EXPECT_EQ(r.header("X-Velkor-Api-Key"), c.api_key) << c.name;
        EXPECT_EQ(r.header("X-Velkor-Admin-Token"), c.admin) << c.name;
        EXPECT_FALSE(r.has_header("User-Agent")) << c.name;
    }
}

TEST_F(RpcTest, ConfigJsonIsReadAfreshOnEveryCall) {
    node_.on("m").result(1);
    RpcClient client(node_.url());
    // The client already exists when the file is written, so a token read once in the constructor
    // would be missed here.
    save_token("first");
    client.call("m", ordered_json::object());
    save_token("second");
    client.call("m", ordered_json::object());
    // Unreadable: no token, no message.
    {
        // Opening the stream truncates the file, and the temporary is destroyed at the end of the
        // statement, so the broken text is on disk before the next call reads it.
        std::ofstream(home_.velkor_home() / "config.json") << "{ broken";
    }
    auto got = capture([&] { client.call("m", ordered_json::object()); });
    EXPECT_EQ(got.err, "");
    auto reqs = node_.requests();
    ASSERT_EQ(reqs.size(), 3u);
    EXPECT_EQ(reqs[0].header("Authorization"), "DPoP first");
    EXPECT_EQ(reqs[1].header("Authorization"), "DPoP second");
    EXPECT_FALSE(reqs[2].has_header("Authorization"));
}

TEST_F(RpcTest, SetterWithEmptyTextKeepsThePreviousValue) {
    // An empty argument means "not given", which lets a caller pass on an unset command line
    // option without wiping an earlier value.
    auto client = RpcClient(node_.url()).with_api_key("first").with_api_key("second").with_api_key("");
    EXPECT_EQ(client.api_key(), "second");
    // With no earlier value the key stays an empty optional and does not become an empty string.
    EXPECT_FALSE(RpcClient(node_.url()).with_api_key("").api_key());
    EXPECT_FALSE(RpcClient(node_.url()).with_canton_network("").canton_network());
}

// A stand-in for the TPM-rooted proof provider.
struct FakeHardware {
    // All state is static because mint is a static function with no object to keep it in. Nothing
    // resets it automatically, so a test that changes present or fail must put it back.
    static inline bool present = true;
    static inline bool fail = false;
    static inline int mints = 0;
    static inline std::string last_url, last_token;
    static std::string mint(std::string_view method, std::string_view url, std::string_view token) {
        // Counted before the possible throw, so a failed attempt to sign is counted too.
        ++mints;
        last_url = std::string(url);
        last_token = std::string(token);
        if (fail) throw Error("TPM present but deriving the DPoP key failed: no answer");
        return std::string(method) + "-proof";
    }
};

TEST_F(RpcTest, HardwareProofProvider) {
    // Registration takes a pointer, so the provider must live as long as it is registered. A
    // static local lives until the program ends.
    static const DpopProvider provider{[] { return FakeHardware::present; }, &FakeHardware::mint};
    register_dpop_provider(&provider);
    struct Reset {
        // Runs however the test is left, including by an exception, so later tests do not find
        // this provider still registered.
        ~Reset() { register_dpop_provider(nullptr); }
    } reset;
    node_.on("m").result(1);
    RpcClient client(node_.url());

    // A token and hardware: a proof for POST to the client's URL and token.
    {
        ScopedEnv env({{"VELKOR_BEARER_JWT", "tok"}});
        client.call("m", ordered_json::object());
        // mint puts the HTTP method in front of "-proof", so this text shows that "POST" was
        // passed in.
        EXPECT_EQ(node_.requests().back().header("DPoP"), "POST-proof");
        EXPECT_EQ(FakeHardware::last_url, node_.url());
        EXPECT_EQ(FakeHardware::last_token, "tok");
    }
    // No token: no proof, the hardware is not asked to sign.
    int before = FakeHardware::mints;
    // The count taken just before this call is the reference, since the earlier block has already
    // minted once.
    client.call("m", ordered_json::object());
    EXPECT_FALSE(node_.requests().back().has_header("DPoP"));
    EXPECT_EQ(FakeHardware::mints, before);
    // The environment's proof wins; the hardware is not touched.
    {
        ScopedEnv env({{"VELKOR_BEARER_JWT", "tok"}, {"VELKOR_DPOP_PROOF", "given"}});
        client.call("m", ordered_json::object());
        EXPECT_EQ(node_.requests().back().header("DPoP"), "given");
        EXPECT_EQ(FakeHardware::mints, before);
    }
    // A failing derivation: one warning line, the request still goes out.
    {
        ScopedEnv env({{"VELKOR_BEARER_JWT", "tok"}});
        // Makes mint throw for this call only. The flag is cleared right after the capture, before
        // the checks.
        FakeHardware::fail = true;
        ordered_json result;
        auto got = capture([&] { result = client.call("m", ordered_json::object()); });
        FakeHardware::fail = false;
        EXPECT_EQ(got.err, "warning: could not mint a DPoP proof: TPM present but deriving the DPoP key failed: no answer\n");
        // A result of 1 shows that the call came back normally: a proof that cannot be made is
        // reported but does not stop the request.
        EXPECT_EQ(result, 1);
        EXPECT_FALSE(node_.requests().back().has_header("DPoP"));
        EXPECT_EQ(node_.requests().back().header("Authorization"), "DPoP tok");
    }
    // No hardware: nothing printed, no proof.
    {
        ScopedEnv env({{"VELKOR_BEARER_JWT", "tok"}});
        // Here the presence check answers no, which is a normal state and not a failure, so unlike
        // the case above it prints no warning.
        FakeHardware::present = false;
        auto got = capture([&] { client.call("m", ordered_json::object()); });
        FakeHardware::present = true;
        EXPECT_EQ(got.err, "");
        EXPECT_FALSE(node_.requests().back().has_header("DPoP"));
    }
}

TEST_F(RpcTest, CantonRouting) {
    struct Case {
        const char* method;
        const char* params;
        const char* sent;
    };
    // The network is added only when the method starts with "velkor_", names Canton or Daml in one
    // of the spellings shown, and has an object for its params. "velkor_CANTON" shows that case
    // matters, and "listCantonDomains" that the prefix is needed. A canton_network already given
    // by the caller is kept, so "other" is not replaced by "devnet". The array [1] has no place
    // for a named member and goes out as it is.
    const Case cases[] = {
        {"velkor_listCantonDomains", "{}", R"({"canton_network":"devnet"})"},
        {"velkor_listDamlContracts", "{}", R"({"canton_network":"devnet"})"},
        {"velkor_cantonParty", "{}", R"({"canton_network":"devnet"})"},
        {"velkor_damlX", R"({"a":1,"b":2})", R"({"a":1,"b":2,"canton_network":"devnet"})"},
        {"velkor_listCantonDomains", R"({"canton_network":"other"})", R"({"canton_network":"other"})"},
        {"velkor_listCantonDomains", "[1]", "[1]"},
        {"listCantonDomains", "{}", "{}"},
        {"velkor_getPrice", "{}", "{}"},
        {"velkor_CANTON", "{}", "{}"},
    };
    auto client = RpcClient(node_.url()).with_canton_network("devnet");
    for (const auto& c : cases) {
        node_.on(c.method).result(1);
        node_.clear_requests();
        // Parsed into a local variable so that the caller's copy can be checked after the call.
        ordered_json params = parse_json(c.params);
        client.call(c.method, params);
        EXPECT_EQ(to_compact(*node_.requests().at(0).rpc_params), c.sent) << c.method << " " << c.params;
        // The added member must go into the client's own copy. If it went into the caller's
        // object, a second use of those params would carry it along.
        EXPECT_EQ(to_compact(params), to_compact(parse_json(c.params)));
    }
    // Without a network nothing is added.
    node_.clear_requests();
    // Uses the same method and params as the first row, so the only difference is the network
    // missing from the client.
    RpcClient(node_.url()).call("velkor_listCantonDomains", ordered_json::object());
    EXPECT_EQ(to_compact(*node_.requests().at(0).rpc_params), "{}");
}

TEST_F(RpcTest, ReplyReadingAndErrorMapping) {
    const std::string nine = "2000000000";
    // A reply whose result holds `levels` nested arrays.
    auto nested_result = [](int levels) {
        // The surrounding object counts as one level. With 126 arrays the depth is 127, which is
        // accepted, and with 127 arrays it is 128, which is refused. The opening text {"result":
        // takes 10 characters, so the 127th bracket stands at column 137, the position the last
        // row expects.
        return R"({"result":)" + std::string(levels, '[') + std::string(levels, ']') + "}";
    };
    struct Case {
        const char* name;
        // Receives the script of method "m" and adds the reply for this row.
        std::function<void(velkor::test::Script)> script;
        std::string message;                  // "" when the call succeeds
        std::string cause = {};               // first cause, when there is one
    };
    using S = velkor::test::Script;
    using J = velkor::test::json;
    // The suffix with the required price appears only for code -32012 and only when data.required
    // is a non-negative integer or text made of decimal digits. "2000000000" and 2000000000 give
    // the same suffix, while "0x10", -5 and 1.5 give none and leave the plain message. Columns in
    // the decoding errors count from 1: in {"result":1} x the closing brace is character 12, so
    // the stray x is reported at column 14.
    const Case cases[] = {
        {"result", [](S s) { s.result(J{{"x", 1}}); }, ""},
        {"JSON-RPC error", [](S s) { s.error(-32000, "boom"); }, "RPC error [-32000]: boom"},
        {"positive code", [](S s) { s.error(42, "odd"); }, "RPC error [42]: odd"},
        {"gas price as text", [](S s) { s.error(-32012, "gas too low", J{{"required", "2000000000"}}); },
         "RPC error [-32012]: gas too low (required_gas_price=2000000000)"},
        {"gas price as integer", [](S s) { s.error(-32012, "gas too low", J{{"required", 2000000000}}); },
         "RPC error [-32012]: gas too low (required_gas_price=2000000000)"},
        {"gas price as hex text", [](S s) { s.error(-32012, "low", J{{"required", "0x10"}}); },
         "RPC error [-32012]: low"},
        {"negative gas price", [](S s) { s.error(-32012, "low", J{{"required", -5}}); }, "RPC error [-32012]: low"},
        {"fractional gas price", [](S s) { s.error(-32012, "low", J{{"required", 1.5}}); },
         "RPC error [-32012]: low"},
        {"no required member", [](S s) { s.error(-32012, "low", J{{"other", 1}}); }, "RPC error [-32012]: low"},
        {"no data", [](S s) { s.error(-32012, "low"); }, "RPC error [-32012]: low"},
        {"another code with the data", [](S s) { s.error(-32000, "low", J{{"required", "5"}}); },
         "RPC error [-32000]: low"},
        {"null result", [](S s) { s.null_result(); }, "Empty RPC response"},
        {"neither member", [](S s) { s.raw(R"({"jsonrpc":"2.0","id":1})"); }, "Empty RPC response"},
        {"error wins over result", [](S s) { s.raw(R"({"result":5,"error":{"code":1,"message":"m"}})"); },
         "RPC error [1]: m"},
        {"null error and a result", [](S s) { s.raw(R"({"error":null,"result":5})"); }, ""},
        {"status 500 with an error body", [](S s) { s.http(500, R"({"error":{"code":-1,"message":"down"}})"); },
         "RPC error [-1]: down"},
        {"status 401 with an empty object", [](S s) { s.http(401, "{}"); }, "Empty RPC response"},
        {"another id", [](S s) { s.raw(R"({"jsonrpc":"1.0","id":999,"result":7})"); }, ""},
        {"positional reply", [](S s) { s.raw(R"([null,[5,"five"]])"); }, "RPC error [5]: five"},
        {"positional error with data", [](S s) { s.raw(R"([null,[-32012,"low",{"required":9}]])"); },
         "RPC error [-32012]: low (required_gas_price=9)"},
        {"empty body", [](S s) { s.raw(""); }, "error decoding response body",
         "EOF while parsing a value at line 1 column 0"},
        {"not JSON", [](S s) { s.http(502, "<html>bad gateway</html>", "text/html"); },
         "error decoding response body", "expected value at line 1 column 1"},
        {"trailing characters", [](S s) { s.raw(R"({"result":1} x)"); }, "error decoding response body",
         "trailing characters at line 1 column 14"},
        {"result twice", [](S s) { s.raw(R"({"result":1,"result":2})"); }, "error decoding response body",
         "duplicate field `result` at line 1 column 22"},
        {"error code missing", [](S s) { s.raw(R"({"error":{"message":"m"}})"); }, "error decoding response body",
         "missing field `code` at line 1 column 25"},
        {"error code not an integer", [](S s) { s.raw(R"({"error":{"code":"1","message":"m"}})"); },
         "error decoding response body", "invalid type: string \"1\", expected i64 at line 1 column 18"},
        {"short positional reply", [](S s) { s.raw("[1]"); }, "error decoding response body",
         "invalid length 1, expected struct JsonRpcResponse with 2 elements at line 1 column 3"},
        {"short positional error", [](S s) { s.raw("[null,[1]]"); }, "error decoding response body",
         "invalid length 1, expected struct JsonRpcError with 3 elements at line 1 column 10"},
        {"not a record", [](S s) { s.raw("true"); }, "error decoding response body",
         "invalid type: boolean `true`, expected struct JsonRpcResponse at line 1 column 1"},
        {"127 levels with the reply's own", [&](S s) { s.raw(nested_result(126)); }, ""},
        {"128 levels", [&](S s) { s.raw(nested_result(127)); }, "error decoding response body",
         "recursion limit exceeded at line 1 column 137"},
    };
    RpcClient client(node_.url());
    // The rows show that the body decides and not the HTTP status: a 500 with an error member
    // gives that RPC error, and a 401 with {} is an empty response. An error member comes before a
    // result, null counts as absent for both, and the reply's id and version are not compared with
    // the request.
    for (const auto& c : cases) {
        // Calling on() again for the same method starts a new script, so a reply from the previous
        // row is not served here.
        c.script(node_.on("m"));
        if (c.message.empty()) {
            EXPECT_NO_THROW(client.call("m", ordered_json::object())) << c.name;
            continue;
        }
        Error e = failure([&] { client.call("m", ordered_json::object()); });
        EXPECT_EQ(e.message(), c.message) << c.name;
        // A row without a cause requires the list to be empty, so a mapped RPC error must not
        // carry extra detail. A row with one requires exactly that single entry.
        if (c.cause.empty())
            EXPECT_TRUE(e.causes().empty()) << c.name;
        else
            EXPECT_EQ(e.causes(), std::vector<std::string>{c.cause}) << c.name;
    }
}

TEST_F(RpcTest, ResultForms) {
    RpcClient client(node_.url());
    // The three replies are used up in order by the three calls below: text, an integer, then
    // null.
    node_.on("text").result("0x1f").result(31).null_result();
    EXPECT_EQ(client.call_text("text", ordered_json::array()), "0x1f");
    // A number is not turned into text. The integer 31 is a decoding error, the same kind a
    // malformed body gives.
    Error e = failure([&] { client.call_text("text", ordered_json::array()); });
    EXPECT_EQ(e.message(), "error decoding response body");
    EXPECT_EQ(e.causes().at(0), "invalid type: integer `31`, expected a string at line 1 column 27");
    // A null result is caught before the type is looked at, so it gives the empty response message
    // and not a type error.
    EXPECT_EQ(failure([&] { client.call_text("text", ordered_json::array()); }).message(), "Empty RPC response");

    // The first reply is a list of mixed types, which is accepted because the elements are not
    // checked. The second is an object and must be refused.
    node_.on("list").result(velkor::test::json::array({1, "a"})).result(velkor::test::json{{"a", 1}});
    auto list = client.call_list("list", ordered_json::array());
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[1], "a");
    EXPECT_TRUE(failure([&] { client.call_list("list", ordered_json::array()); })
                    .causes()
                    .at(0)
                    .starts_with("invalid type: map, expected a sequence"));

    node_.on("sched")
        .raw(R"({"result":{"enabled":true,"start_hour":9,"end_hour":17,"timezone":"UTC",)"
             R"("days_of_week":[true,true,true,true,true,false,false]}})")
        .raw(R"({"result":{"enabled":true}})")
        .null_result();
    // The template and call_schedule draw on the same script: this call takes the complete reply,
    // and the two call_schedule calls take the incomplete and the null one.
    ProviderSchedule s = rpc_call<ProviderSchedule>(client, "sched", ordered_json::array());
    EXPECT_EQ(s.end_hour, 17);
    EXPECT_TRUE(failure([&] { client.call_schedule("sched", ordered_json::array()); })
                    .causes()
                    .at(0)
                    .starts_with("missing field `start_hour`"));
    EXPECT_EQ(failure([&] { client.call_schedule("sched", ordered_json::array()); }).message(),
              "Empty RPC response");

    // Integers wider than 64 bits reach the caller intact.
    node_.on("big").raw(R"({"result":{"supply":340282366920938463463374607431768211455}})");
    EXPECT_EQ(to_compact(client.call("big", ordered_json::object())),
              R"({"supply":340282366920938463463374607431768211455})");
}

TEST_F(RpcTest, TransportFailures) {
    const std::string dead_url = velkor::test::refused_url();
    Error refused = failure([&] { RpcClient(dead_url).call("m", ordered_json::object()); });
    // The URL was given without a path, and the message shows it with the "/" that is actually
    // requested.
    EXPECT_EQ(refused.message(), "error sending request for url (" + dead_url + "/)");
    ASSERT_EQ(refused.causes().size(), 1u);
    // The wording of the cause belongs to the transport layer, so only the address is looked for.
    EXPECT_NE(refused.causes()[0].find("127.0.0.1"), std::string::npos) << refused.causes()[0];

    // The node accepts the connection and gives no reply. The message is the same as for a refused
    // connection, because both fail before a reply can be read.
    node_.on("m").drop();
    Error dropped = failure([&] { RpcClient(node_.url()).call("m", ordered_json::object()); });
    EXPECT_EQ(dropped.message(), "error sending request for url (" + node_.url() + "/)");
}

TEST_F(RpcTest, RedirectsDropCredentialsOnAnotherOrigin) {
    // A second node on its own port. Two origins differ when the scheme, the host or the port
    // differs.
    FakeNode other;
    other.on("m").result("moved");
    // Two credentials come from the environment and two from the client, so all four headers are
    // present on the first request and each one can be seen to disappear.
    ScopedEnv env({{"VELKOR_BEARER_JWT", "tok"}, {"VELKOR_DPOP_PROOF", "pf"}});
    auto client = RpcClient(node_.url()).with_api_key("k").with_admin_token("a");

    // 307 to another origin (another port; "localhost" is another host name).
    node_.on("m").redirect("http://localhost:" + std::to_string(other.port()) + "/rpc", 307);
    EXPECT_EQ(client.call("m", ordered_json::object()), "moved");
    auto r = other.requests().at(0);
    EXPECT_EQ(r.http_method, "POST");
    EXPECT_EQ(r.path, "/rpc");
    EXPECT_EQ(r.rpc_method, "m");
    // Content-Type is not in this list: it describes the body and is no credential, so it has to
    // survive the redirect.
    for (const char* h : {"Authorization", "DPoP", "X-Velkor-Api-Key", "X-Velkor-Admin-Token"})
        EXPECT_FALSE(r.has_header(h)) << h;
    EXPECT_EQ(r.header("Content-Type"), "application/json");

    // Same origin, another path: the credentials follow.
    node_.on("m").redirect("/elsewhere", 308);
    node_.route("POST", "/elsewhere").raw(R"({"result":"same"})");
    EXPECT_EQ(client.call("m", ordered_json::object()), "same");
    // The last request is the one after the redirect. The one before it is the original call to
    // "/".
    auto same = node_.requests().back();
    EXPECT_EQ(same.path, "/elsewhere");
    EXPECT_EQ(same.header("Authorization"), "DPoP tok");
    EXPECT_EQ(same.header("X-Velkor-Api-Key"), "k");

    // 302 turns the POST into a GET without a body, as browsers do.
    other.clear_requests();
    other.get("/status").raw(R"({"result":"got"})");
    // Leads to another origin as well, so this case covers the change of method and the loss of
    // credentials together.
    node_.on("m").redirect(other.url() + "/status", 302);
    EXPECT_EQ(client.call("m", ordered_json::object()), "got");
    EXPECT_EQ(other.requests().at(0).http_method, "GET");
    EXPECT_EQ(other.requests().at(0).body, "");
    EXPECT_FALSE(other.requests().at(0).has_header("Authorization"));

    // A redirect loop ends.
    node_.on("m").redirect(node_.url() + "/", 307);
    Error loop = failure([&] { client.call("m", ordered_json::object()); });
    EXPECT_EQ(loop.causes(), std::vector<std::string>{"too many redirects"});
}

// A one-shot HTTP server on a raw socket, to see the request head exactly as
// sent (the fake node's server does not keep the order of headers).
class RawServer {
public:
    // The socket is bound and listening before the constructor returns, so url() can be used at
    // once. A client that connects before the task reaches accept waits in the backlog.
    RawServer() {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        // Zeroed, so the port is 0 and the system picks a free one. getsockname then reads back
        // the port it chose.
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        socklen_t len = sizeof addr;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        listen(fd_, 1);
        // Started last, once fd_ and port_ are set. The task holds this, which is sound because
        // the object can be neither copied nor moved: the future member rules out copying and the
        // declared destructor rules out an implicit move.
        request_ = std::async(std::launch::async, [this] {
            int c = accept(fd_, nullptr, nullptr);
            std::string req;
            char buf[4096];
            // One read may return only part of the head, so reading goes on until the blank line
            // that ends it has arrived.
            while (req.find("\r\n\r\n") == std::string::npos) {
                ssize_t n = read(c, buf, sizeof buf);
                if (n <= 0) break;
                req.append(buf, static_cast<size_t>(n));
            }
            auto head_end = req.find("\r\n\r\n") + 4;
            auto cl = req.find("Content-Length: ");
            // The name with its colon and space is 16 characters long, and stoul stops at the line
            // end after the digits. A request without the header counts as having no body.
            size_t length = cl == std::string::npos ? 0 : std::stoul(req.substr(cl + 16));
            // Part of the body may already have come with the head. For a head of 200 bytes and a
            // body of 50, reading goes on until 250 bytes are there.
            while (req.size() < head_end + length) {
                ssize_t n = read(c, buf, sizeof buf);
                if (n <= 0) break;
                req.append(buf, static_cast<size_t>(n));
            }
            const std::string body = R"({"jsonrpc":"2.0","result":1,"id":1})";
            std::string resp = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                               "\r\nConnection: close\r\n\r\n" + body;
            (void)!write(c, resp.data(), resp.size());
            close(c);
            return req;
        });
    }
    ~RawServer() { close(fd_); }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/rpc"; }
    // Waits until the task is done. It may be called only once, because get() leaves the future
    // without a value.
    std::string request() { return request_.get(); }

private:
    int fd_ = -1;
    int port_ = 0;
    // A future from std::async waits for its task when it is destroyed, and the task sits in
    // accept until someone connects. A test that creates this server must therefore make one
    // connection.
    std::future<std::string> request_;
};

TEST_F(RpcTest, HeadersGoOutInTheirOrder) {
    RawServer server;
    ScopedEnv env({{"VELKOR_BEARER_JWT", "tok"}, {"VELKOR_DPOP_PROOF", "pf"}});
    auto client = RpcClient(server.url()).with_api_key("k").with_admin_token("a");
    client.call("velkor_x", ordered_json::object());
    const std::string body = R"({"jsonrpc":"2.0","method":"velkor_x","params":{},"id":1})";
    const std::string port = server.url().substr(17, server.url().size() - 17 - 4);
    // One comparison of the full text fixes the order, the spelling of each header name and the
    // absence of any further header.
    EXPECT_EQ(server.request(),
              "POST /rpc HTTP/1.1\r\n"
              "Host: 127.0.0.1:" + port + "\r\n"
              "Accept: */*\r\n"
              "Content-Type: application/json\r\n"
              "Authorization: DPoP tok\r\n"
              "DPoP: pf\r\n"
              "X-Velkor-Api-Key: k\r\n"
              "X-Velkor-Admin-Token: a\r\n"
              "Content-Length: " + std::to_string(body.size()) + "\r\n"
              "\r\n" + body);
}

TEST(RestBase, Derivation) {
    struct Case {
        const char* url;
        const char* base;
    };
    const Case cases[] = {
        {"http://127.0.0.1:8545", "http://127.0.0.1:8080"},
        {"http://localhost:9944", "http://localhost:8080"},
        {"http://localhost:8545/", "http://localhost:8080"},
        {"http://localhost:3000", "http://localhost:2535"},
        {"http://localhost:1545", "http://localhost:1080"},
        {"http://127.0.0.1:65535", "http://127.0.0.1:65070"},
        {"http://localhost:80", "http://localhost:0"},
        {"http://localhost:+8545", "http://localhost:8080"},
        {"http://localhost:08545", "http://localhost:8080"},
        {"http://localhost:65536", "http://localhost:65536"},
        {"http://localhost:8545/rpc", "http://localhost:8080/rpc"},
        {"http://localhost:9944/x:1", "http://localhost:9944/x:0"},
        {"http://localhost", "http://localhost"},
        {"localhost", "localhost"},
        {"https://rpc.velkor.network", "https://api.velkor.network"},
        {"https://rpc.velkor.network/rpc.json", "https://api.velkor.network/api.json"},
        {"http://node.example.com:8545", "http://node.example.com:8545"},
        {"http://[::1]:8545", "http://[::1]:8545"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(rest_base_for(c.url), c.base) << c.url;
        // The client must give the same answer as the free function. This also shows that it can
        // be constructed from text that is no full URL, such as "localhost".
        EXPECT_EQ(RpcClient(c.url).api_base(), c.base) << c.url;
    }
}

TEST_F(RpcTest, ApiGetJsonIsAPlainGet) {
    // Every credential is available here, so their absence from the request below is the client's
    // choice and not a lack of values.
    ScopedEnv env({{"VELKOR_BEARER_JWT", "tok"}, {"VELKOR_API_KEY", "k"}, {"VELKOR_DPOP_PROOF", "pf"}});
    // The REST port is the RPC port minus 465: aim the RPC URL 465 above the node.
    auto client = RpcClient("http://127.0.0.1:" + std::to_string(node_.port() + 465)).with_admin_token("a");
    // If the derived address were wrong, the requests below would go to some other port, so the
    // test stops here.
    ASSERT_EQ(client.api_base(), node_.url());
    // A 503 with a JSON body is returned like any other reply: as with the RPC calls, the status
    // alone is no error.
    node_.get("/status").http(503, R"({"state":"syncing"})");
    EXPECT_EQ(to_compact(client.api_get_json("/status")), R"({"state":"syncing"})");
    auto r = node_.requests().at(0);
    EXPECT_EQ(r.http_method, "GET");
    EXPECT_EQ(r.target, "/status");
    for (const char* h : {"Authorization", "DPoP", "X-Velkor-Api-Key", "X-Velkor-Admin-Token", "Content-Type"})
        EXPECT_FALSE(r.has_header(h)) << h;
    // The id counter belongs to JSON-RPC calls, so a REST read leaves it at 1.
    EXPECT_EQ(client.next_id(), 1u);

    node_.get("/text").http(200, "<html></html>", "text/html");
    Error e = failure([&] { client.api_get_json("/text"); });
    EXPECT_EQ(e.message(), "error decoding response body");
    EXPECT_EQ(e.causes(), std::vector<std::string>{"expected value at line 1 column 1"});
}

TEST(GasPrice, ParseRequiredGasPrice) {
    struct Case {
        const char* text;
        std::optional<std::uint64_t> price;
    };
    // The digits right after the first marker are read and what follows them is ignored, so
    // "12abc" gives 12 and of 5 and 7 the first counts. No digits, or no marker, gives nothing.
    // 18446744073709551615 is the largest 64-bit value, and one more gives nothing instead of
    // wrapping round to 0.
    const Case cases[] = {
        {"RPC error [-32012]: low (required_gas_price=2000000000)", 2000000000},
        {"required_gas_price=12abc", 12},
        {"required_gas_price=x", std::nullopt},
        {"ends with required_gas_price=", std::nullopt},
        {"required_gas_price=18446744073709551615", 18446744073709551615ULL},
        {"required_gas_price=18446744073709551616", std::nullopt},
        {"required_gas_price=5 then required_gas_price=7", 5},
        {"no marker", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_required_gas_price(c.text), c.price) << c.text;
}

TEST_F(RpcTest, GasRetry) {
    RpcClient client(node_.url());
    // Builds the error data with the price as text, which also allows values too large for a
    // 64-bit integer.
    auto needs = [](const char* required) {
        return velkor::test::json{{"required", required}};
    };
    // Object params with gas_price: the same members in the same order, the price replaced.
    node_.on("send").error(-32012, "gas price too low", needs("3000000000")).result("0xhash");
    ordered_json params = {{"from", "0xa"}, {"gas_price", 1000000000}};
    EXPECT_EQ(rpc_call_with_gas_retry(client, "send", params), "0xhash");
    auto reqs = node_.requests_for("send");
    // The retry is a full call of its own, so it takes the next id, as the two bodies below show.
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[0].body, R"({"jsonrpc":"2.0","method":"send","params":{"from":"0xa","gas_price":1000000000},"id":1})");
    EXPECT_EQ(reqs[1].body, R"({"jsonrpc":"2.0","method":"send","params":{"from":"0xa","gas_price":3000000000},"id":2})");

    // Without gas_price it is added last; array params go again unchanged.
    node_.clear_requests();
    // Starting the script again also drops the earlier "0xhash" reply, which would otherwise still
    // be the repeating one.
    node_.on("send").error(-32012, "low", needs("7")).result("ok");
    rpc_call_with_gas_retry(client, "send", ordered_json{{"from", "0xa"}});
    EXPECT_EQ(to_compact(*node_.requests().at(1).rpc_params), R"({"from":"0xa","gas_price":7})");
    node_.clear_requests();
    node_.on("send").error(-32012, "low", needs("7")).result("ok");
    // An array has no named member to hold the price, yet the call is still repeated once.
    rpc_call_with_gas_retry(client, "send", ordered_json::array({1, 2}));
    EXPECT_EQ(to_compact(*node_.requests().at(1).rpc_params), "[1,2]");

    // A second refusal reaches the caller; there is no third call.
    node_.clear_requests();
    // The third reply is there to catch an extra attempt: a client that tried again would return
    // "never" instead of failing.
    node_.on("send").error(-32012, "low", needs("7")).error(-32012, "still low", needs("9")).result("never");
    Error e = failure([&] { rpc_call_with_gas_retry(client, "send", ordered_json::object()); });
    EXPECT_EQ(e.message(), "RPC error [-32012]: still low (required_gas_price=9)");
    EXPECT_EQ(node_.requests().size(), 2u);

    // No readable price: one call, its error unchanged.
    for (const char* required : {"x", "18446744073709551616"}) {
        node_.clear_requests();
        node_.on("send").error(-32012, "low", needs(required)).result("never");
        // e is assigned again on each pass, so after the loop it holds the error for the oversized
        // number, which the last check reads.
        e = failure([&] { rpc_call_with_gas_retry(client, "send", ordered_json::object()); });
        EXPECT_EQ(node_.requests().size(), 1u) << required;
    }
    // The node's number stands in the text even when it is too large to use.
    EXPECT_EQ(e.message(), "RPC error [-32012]: low (required_gas_price=18446744073709551616)");
}

TEST_F(RpcTest, NonceAndChainIdAreNeverGuessed) {
    RpcClient client(node_.url());
    // 0x1a is 1 * 16 + 10 = 26, and the chain id 0x539 is 5 * 256 + 3 * 16 + 9 = 1337.
    node_.on("eth_getTransactionCount").result("0x1a");
    // The second reply, with its doubled prefix, is kept for the later call that passes
    // HexPrefix::Repeated.
    node_.on("eth_chainId").result("0x539").result("0x0x539");
    auto got = nonce_and_chain_id(client, "0xabc");
    EXPECT_EQ(got.nonce, 26u);
    EXPECT_EQ(got.chain_id, 1337u);
    auto reqs = node_.requests();
    ASSERT_EQ(reqs.size(), 2u);
    // The nonce is asked for first and the chain id second, and the checks by index rely on that
    // order.
    EXPECT_EQ(to_compact(*reqs[0].rpc_params), R"(["0xabc","latest"])");
    EXPECT_EQ(to_compact(*reqs[1].rpc_params), "[]");
    // Where the caller allows it, a doubled "0x" prefix reads too.
    got = nonce_and_chain_id(client, "0xabc", HexPrefix::Repeated);
    EXPECT_EQ(got.chain_id, 1337u);

    struct Case {
        std::function<void()> script;
        std::string message;
    };
    // An RPC error, a bare number, text that is not hexadecimal, "0x" without digits and a doubled
    // prefix all count as no answer, and none is replaced by a default. The last row gives a good
    // chain id so that only the nonce can fail, and its message names the account.
    const Case cases[] = {
        {[&] { node_.on("eth_chainId").error(-32601, "Method not found"); },
         "the node did not give the chain id"},
        {[&] { node_.on("eth_chainId").result(1337); }, "the node did not give the chain id"},
        {[&] { node_.on("eth_chainId").result("zz"); }, "the node did not give the chain id"},
        {[&] { node_.on("eth_chainId").result("0x"); }, "the node did not give the chain id"},
        {[&] { node_.on("eth_chainId").result("0x0x539"); }, "the node did not give the chain id"},
        {[&] {
             node_.on("eth_chainId").result("0x1");
             node_.on("eth_getTransactionCount").null_result();
         },
         "the node did not give the account nonce for 0xabc"},
    };
    for (const auto& c : cases) {
        // Set before the row's own script, so that a row can override it. Rows about the chain id
        // then have a good nonce, and the failure can only come from the value under test.
        node_.on("eth_getTransactionCount").result("0x1a");
        c.script();
        Error e = failure([&] { nonce_and_chain_id(client, "0xabc"); });
        EXPECT_EQ(e.message(), c.message);
        // The underlying reason is kept as a single cause. Its text differs from row to row, so
        // only the count is checked.
        EXPECT_EQ(e.causes().size(), 1u);
    }
}

TEST(TxHash, FromResult) {
    EXPECT_EQ(tx_hash_from_result(parse_json(R"("0xabc")")), "0xabc");
    EXPECT_EQ(tx_hash_from_result(parse_json(R"({"transaction_hash":"0xdef"})")), "0xdef");
    // tx_hash is looked at before transaction_hash, so "0x1" is taken although both are present.
    EXPECT_EQ(tx_hash_from_result(parse_json(R"({"tx_hash":"0x1","transaction_hash":"0x2"})")), "0x1");
    // A tx_hash that is not text ends the search: the number 5 gives the placeholder, and the
    // valid transaction_hash beside it is not used.
    EXPECT_EQ(tx_hash_from_result(parse_json(R"({"tx_hash":5,"transaction_hash":"0x2"})")), "<unknown>");
    EXPECT_EQ(tx_hash_from_result(parse_json("null")), "<unknown>");
    // An array is not searched, even when its only element looks like a hash.
    EXPECT_EQ(tx_hash_from_result(parse_json("[\"0x1\"]")), "<unknown>");
    // From the members only: a bare text names no hash.
    EXPECT_EQ(tx_hash_from_object(parse_json(R"("0xabc")")), "<unknown>");
    // For objects both functions agree, including the case below where tx_hash is not text. They
    // differ for the bare text above.
    EXPECT_EQ(tx_hash_from_object(parse_json(R"({"transaction_hash":"0xdef"})")), "0xdef");
    EXPECT_EQ(tx_hash_from_object(parse_json(R"({"tx_hash":5,"transaction_hash":"0x2"})")), "<unknown>");
}

}  // namespace
}  // namespace velkor::cli
