// `lifi` against a local plain-HTTP server standing in for the LI.FI REST
// API (reached through the loopback-only test base URL): the exact request
// targets with every value encoded once, the routes body, the User-Agent,
// that no credential header ever leaves, that every request asks for gzip
// (the server then compresses its reply, as the real one does), what each
// reply prints, and the failures of the exchange.
#include <gtest/gtest.h>

#include <cctype>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cli/commands/lifi/base_url.hpp"
#include "command_case.hpp"
#include "support/scoped_env.hpp"

namespace velkor::test {
namespace {

// Table rows describe one run of the program and the single HTTP exchange it must cause; check()
// plays such a row against a fresh FakeNode and compares exit status, output, request and headers.
// Expected text is assembled from small helpers that spell out the column padding, so a change of
// layout shows up as a failing row. Two tests run the program directly, because their expected
// text holds an address known only at run time or because no request may be made at all. The rule
// for accepting a test base URL is tested inside this process by calling lifi_api_base().
std::string spaces(std::size_t n) { return std::string(n, ' '); }

// One row of a table. Rows use designated initialisers, which C++ requires in declaration order,
// so moving a field here breaks them. A row that gives only name, args and target expects a GET
// answered by 200 and an empty object, nothing on standard output and exit status 0.
struct LifiCase {
    std::string name;
    std::vector<std::string> args;
    // Compared as raw text, so the percent-encoding and the order of the query keys both count.
    std::string target;                 // path and query the server must see
    std::string http_method = "GET";
    // Looked at only when http_method is POST; a GET row that sets it gets no check from it.
    std::string body = {};              // exact POST body
    int reply_status = 200;
    std::string reply = "{}";
    // Standard output is compared whole, which also catches extra lines.
    std::string out = {};
    int status = 0;
    // A piece that standard error must contain. Left empty, standard error is not examined.
    std::string err = {};
    EnvVars env = {};  // added to the run's environment
};

// Every credential the RPC road would attach, so that their absence shows.
const EnvVars kCredentials = {{"VELKOR_BEARER_JWT", "jwt-token"},
                              {"VELKOR_DPOP_PROOF", "proof"},
                              {"VELKOR_API_KEY", "api-key"},
                              {"VELKOR_ADMIN_TOKEN", "admin-token"}};

// Runs one row from start to end with its own server, so no request of another row can be counted
// here. The ASSERT below returns from this function only; the caller's loop goes on with the next
// row.
void check(const LifiCase& c) {
    SCOPED_TRACE(c.name);
    FakeNode server;
    // The route is registered without its query: "/v1/tokens?chains=1" gives "/v1/tokens". Without
    // a question mark find returns npos and substr keeps the whole target. The query itself is
    // compared further down.
    const std::string path = c.target.substr(0, c.target.find('?'));
    server.route(c.http_method, path).http(c.reply_status, c.reply);
    EnvVars env = kCredentials;
    // insert leaves a key that is already present alone, so a row can add variables but cannot
    // replace one of the credentials.
    env.insert(c.env.begin(), c.env.end());
    // Assigned last, so it wins over a base URL that a row might carry.
    env["VELKOR_TEST_LIFI_BASE"] = server.url() + "/v1";
    const RunResult r = run_velkor(c.args, {.env = env});
    EXPECT_EQ(r.status, c.status) << r;
    EXPECT_EQ(r.out, c.out) << r;
    if (!c.err.empty()) {
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r;
    }
    const auto requests = server.requests();
    // Guards the index below, and also proves that neither a retry nor a second call was made,
    // even when the reply is an error.
    ASSERT_EQ(requests.size(), 1u) << r;
    const RecordedRequest& q = requests[0];
    EXPECT_EQ(q.http_method, c.http_method);
    EXPECT_EQ(q.target, c.target);
    // The version is part of the expected text, so a new client version has to be entered here
    // too.
    EXPECT_EQ(q.header("User-Agent"), "velkor-cli/0.1.0");
    EXPECT_EQ(q.header("Accept-Encoding"), "gzip");
    if (c.http_method == "POST") {
        EXPECT_EQ(q.body, c.body);
        EXPECT_EQ(q.header("Content-Type"), "application/json");
    } else {
        // A GET has no body, so it must not announce a type for one.
        EXPECT_FALSE(q.has_header("Content-Type"));
    }
    // Two nets over all recorded headers: the values are searched for the credentials set above,
    // and the names for telling fragments. The second would also catch a credential sent under an
    // unexpected name such as X-Api-Key.
    for (const auto& [name, value] : q.headers) {
        EXPECT_NE(name, "Authorization");
        EXPECT_NE(name, "DPoP");
        for (const auto& [var, secret] : kCredentials) EXPECT_EQ(value.find(*secret), std::string::npos) << name;
        std::string lower;
        // The cast to unsigned char is needed because tolower is undefined for negative values,
        // which a plain char may hold.
        for (char ch : name) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        EXPECT_EQ(lower.find("key"), std::string::npos) << name;
        EXPECT_EQ(lower.find("token"), std::string::npos) << name;
        EXPECT_EQ(lower.find("auth"), std::string::npos) << name;
        EXPECT_EQ(lower.find("dpop"), std::string::npos) << name;
    }
}

std::string line(const std::string& s) { return s + "\n"; }

// One token of `lifi tokens` as the reply holds it and as its line shows it.
json token(const std::string& symbol) {
    return {{"symbol", symbol}, {"name", "Token"}, {"decimals", 6}, {"address", "0xA"}};
}
// The symbol is padded to 10 columns and the name to 30, "Token" being 5 characters plus 25
// spaces. The symbol may have at most 10 characters: the subtraction is unsigned, and a longer one
// would wrap to a huge count.
std::string token_line(const std::string& symbol) {
    return line("    " + symbol + spaces(10 - symbol.size()) + " Token" + spaces(25) + " dec=6 0xA");
}

// `count` tokens T0, T1, ... on one chain, and the lines of the first ten.
std::pair<json, std::string> tokens_and_lines(int count) {
    std::pair<json, std::string> out{json::array(), ""};
    for (int i = 0; i < count; ++i) {
        out.first.push_back(token("T" + std::to_string(i)));
        // The command shows ten tokens for a chain, so later ones go into the reply but get no
        // line. With a count of 11 the reply holds T0 to T10 and the text ends at T9.
        if (i < 10) out.second += token_line("T" + std::to_string(i));
    }
    return out;
}

// On the request side the rows fix what the command does to its arguments: "+1" is sent as 1, an
// amount such as "1.5e18" goes out as the text typed, and a space becomes %20, not a plus sign. On
// the output side they fix that the header comes before the exchange, since it is still expected
// when the server answers 404 or 500 or sends no JSON.
TEST(LifiCommand, RequestsAndPrintedReplies) {
    // Eleven tokens on one chain: ten lines and the rest counted.
    const auto [eleven, token_lines] = tokens_and_lines(11);
    // The quote prints the first 66 characters, which are 0x and 64 hex digits, then the length of
    // the whole data: 80 digits make 40 bytes.
    const std::string data = "0x" + std::string(80, 'a');  // 82 bytes: 40 data bytes

    // Many replies hold values of the wrong type on purpose, and the expected text shows the
    // fallback. A chain id given as "137" prints 0 because a number is wanted there, while a fee
    // amount given as the number 4 prints 0 because a string is wanted. List entries that are not
    // objects still count and still get their line. For gas, whole non-negative numbers and
    // strings get "wei"; 1.5, -5 and null are printed bare, and chains keep the order of the
    // reply.
    const LifiCase rows[] = {
        {.name = "chains: fixed-layout lines with fallbacks",
         .args = {"lifi", "chains"},
         .target = "/v1/chains",
         .reply = R"({"chains":[{"id":137,"name":"Polygon","key":"pol","nativeToken":{"symbol":"POL"}},
                                {"id":"1"},5]})",
         .out = header("LI.FI Supported Chains") + field("Total Chains", "3") + "\n" +
                line("       137  Polygon" + spaces(17) + " pol" + spaces(13) + " native: POL") +
                line("         0  unknown" + spaces(17) + " " + spaces(16) + " native: ") +
                line("         0  unknown" + spaces(17) + " " + spaces(16) + " native: ")},
        {.name = "chains: a reply without the list is shown whole",
         .args = {"lifi", "chains"},
         .target = "/v1/chains",
         .reply = R"({"b":1,"a":[]})",
         .out = header("LI.FI Supported Chains") + "{\n  \"b\": 1,\n  \"a\": []\n}\n"},
        {.name = "tokens: no filter, no query; ten shown, the rest counted",
         .args = {"lifi", "tokens"},
         .target = "/v1/tokens",
         .reply = json{{"tokens", {{"1", eleven}, {"137", "none"}}}}.dump(),
         .out = header("LI.FI Tokens") + line("  Chain 1: 11 tokens") + token_lines + line("    ... and 1 more") +
                line("  Chain 137: 0 tokens")},
        {.name = "tokens: the chain list keeps its commas, the rest is encoded once",
         .args = {"lifi", "tokens", "--chains", "1,137 x&y=%"},
         .target = "/v1/tokens?chains=1,137%20x%26y%3D%25",
         .reply = R"({"tokens":{}})",
         .out = header("LI.FI Tokens")},
        {.name = "tools: only the sections present",
         .args = {"lifi", "tools"},
         .target = "/v1/tools",
         .reply = R"({"exchanges":[{"name":"1inch","key":"oneinch","supportedChains":[1,2]},7]})",
         .out = header("LI.FI Bridge & DEX Tools") + line("  Exchanges (2):") +
                line("    1inch" + spaces(19) + " key=oneinch" + spaces(13) + " chains=2") +
                line("    ?" + spaces(23) + " key=" + spaces(20) + " chains=0")},
        {.name = "quote: all six keys in order, every text encoded once",
         .args = {"lifi", "quote", "--from-chain", "+1", "--to-chain", "137", "--from-token", "a b&c#d/\u00e9",
                  "--to-token", "0xT?x=1", "--amount", "1.5e18", "--from-address", "0x+A"},
         .target = "/v1/quote?fromChain=1&toChain=137&fromToken=a%20b%26c%23d%2F%C3%A9&toToken=0xT%3Fx%3D1"
                   "&fromAmount=1.5e18&fromAddress=0x%2BA",
         .reply = R"({"action":{"fromChainId":1,"toChainId":"137","fromAmount":"1000"},
                      "estimate":{"toAmount":"990","feeCosts":[{"name":"LP","amount":"3"},{"amount":4}],
                                  "executionDuration":30},
                      "tool":"hop","transactionRequest":{"to":"0xR","value":"0x0","data":")" + data + R"("}})",
         .out = header("LI.FI Quote") + field("From Chain", "1") + field("To Chain", "0") +
                field("From Amount", "1000") + field("To Amount", "990") + field("Approval Address", "N/A") +
                field("Fee (LP)", "3") + field("Fee (fee)", "0") + field("Est. Duration", "30s") +
                field("Tool", "hop") + "\n" + field("TX To", "0xR") + field("TX Value", "0x0") +
                field("TX Data", data.substr(0, 66) + "...(40 bytes)")},
        {.name = "quote: no estimate, a fractional duration, a null transaction",
         .args = {"lifi", "quote", "--from-chain", "1", "--to-chain", "10", "--from-token", "x", "--to-token", "y",
                  "--amount", "5", "--from-address", "z"},
         .target = "/v1/quote?fromChain=1&toChain=10&fromToken=x&toToken=y&fromAmount=5&fromAddress=z",
         .reply = R"({"tool":7,"transactionRequest":null})",
         .out = header("LI.FI Quote") + "\n" + field("TX To", "N/A") + field("TX Value", "0") + field("TX Data", "")},
        {.name = "routes: the compact body, numbers unquoted; each route and its blank line",
         .args = {"lifi", "routes", "--from-chain", "1", "--to-chain", "10", "--from-token", "0xA", "--to-token",
                  "0xB", "--amount", "1000000", "--from-address", "0xC"},
         .target = "/v1/advanced/routes",
         .http_method = "POST",
         .body = R"({"fromChainId":1,"toChainId":10,"fromTokenAddress":"0xA","toTokenAddress":"0xB",)"
                 R"("fromAmount":"1000000","fromAddress":"0xC"})",
         .reply = R"({"routes":[{"toAmount":"99","gasCostUSD":"0.5","steps":[{"tool":"hop","type":"cross"},{}],
                                 "tags":["CHEAPEST",3,"FASTEST"]},{"tags":[1,2]},"odd"]})",
         .out = header("LI.FI Advanced Routes") + field("Routes Found", "3") + "\n" + line("  Route 1:") +
                line("    To Amount:     99") + line("    Gas Cost USD:  $0.5") + line("    Steps:         2") +
                line("      Step 1: hop (cross)") + line("      Step 2: ? (?)") +
                line("    Tags:          CHEAPEST, FASTEST") + "\n" + line("  Route 2:") + "\n" +
                line("  Route 3:") + "\n"},
        {.name = "status: only the hash",
         .args = {"lifi", "status", "--tx-hash", "0xH"},
         .target = "/v1/status?txHash=0xH",
         .reply = R"({"status":"DONE"})",
         .out = header("LI.FI Transfer Status") + field("Status", "DONE") + field("Substatus", "N/A")},
        {.name = "status: bridge before chain; blocks present as null",
         .args = {"lifi", "status", "--tx-hash", "0x H", "--from-chain", "10", "--bridge", "hop&x"},
         .target = "/v1/status?txHash=0x%20H&bridge=hop%26x&fromChain=10",
         .reply = R"({"substatus":"COMPLETED","sending":{"txHash":"0xS","chainId":1},"receiving":null,
                      "tool":"hop","substatusMessage":"ok"})",
         .out = header("LI.FI Transfer Status") + field("Status", "UNKNOWN") + field("Substatus", "COMPLETED") +
                field("Sending TX", "0xS") + field("Sending Chain", "1") + field("Receiving TX", "N/A") +
                field("Receiving Chain", "0") + field("Bridge Tool", "hop") + field("Message", "ok")},
        {.name = "gas: every price form",
         .args = {"lifi", "gas", "--chains", "1,137"},
         .target = "/v1/gas/prices?chains=1,137",
         .reply = R"({"1":{"standard":20000000000,"fast":{"maxFeePerGas":"5","maxPriorityFeePerGas":2},
                           "slow":null,"instant":"9","gasPrice":"7"},
                      "137":{"standard":1.5,"slow":-5},"10":3})",
         .out = header("LI.FI Gas Prices") + line("  Chain 1:") + line("    Standard:  20000000000 wei") +
                line("    Fast:      maxFee=5 priority=?") + line("    Slow:      null") +
                line("    Instant:   9 wei") + line("    Gas Price: 7 wei") + line("  Chain 137:") +
                line("    Standard:  1.5") + line("    Slow:      -5") + line("  Chain 10:")},
        {.name = "gas: no filter; a reply that is no object is shown whole",
         .args = {"lifi", "gas"},
         .target = "/v1/gas/prices",
         .reply = "[1]",
         .out = header("LI.FI Gas Prices") + "[\n  1\n]\n"},
        {.name = "connections: symbols, with the ones missing skipped",
         .args = {"lifi", "connections", "--from-chain", "1", "--to-chain", "18446744073709551615"},
         .target = "/v1/connections?fromChain=1&toChain=18446744073709551615",
         .reply = R"({"connections":[{"fromToken":{"symbol":"USDC"},"toTokens":[{"symbol":"USDC"},{},{"symbol":"DAI"}]},
                                      {"fromToken":{}}]})",
         .out = header("LI.FI Connections") + field("Connections", "2") + "\n" + line("  USDC -> [USDC, DAI]") +
                line("  ? -> []")},
        {.name = "a 404 ends the run after the header; the body is not shown",
         .args = {"lifi", "chains"},
         .target = "/v1/chains",
         .reply_status = 404,
         .reply = R"({"message":"secret body"})",
         .out = header("LI.FI Supported Chains"),
         .status = 1,
         .err = "Error: HTTP status client error (404 Not Found) for url (http://127.0.0.1:"},
        {.name = "a 500 is a server error",
         .args = {"lifi", "tools"},
         .target = "/v1/tools",
         .reply_status = 500,
         .out = header("LI.FI Bridge & DEX Tools"),
         .status = 1,
         .err = "Error: HTTP status server error (500 Internal Server Error) for url (http://127.0.0.1:"},
        {.name = "a body that is not JSON",
         .args = {"lifi", "chains"},
         .target = "/v1/chains",
         .reply = "<html>",
         .out = header("LI.FI Supported Chains"),
         .status = 1,
         .err = "Error: error decoding response body"},
    };
    // A failing row does not stop the later ones, and its name appears in the trace.
    for (const auto& row : rows) check(row);
}

// The aggregator's token list runs to megabytes and comes gzip-compressed to
// a client that asks. Decoded, it prints like any reply; the size cap counts
// the decoded bytes, which are what is held in memory (here about 1.8 MiB of
// JSON that travels as a small fraction of the 1 MiB cap).
TEST(LifiCommand, GzipRepliesAreDecoded) {
    // With a five-digit index a token takes 64 bytes including its comma, so 30000 of them make
    // about 1.9 million bytes, clearly above the 1048576 set in the second row.
    const auto [tokens, shown] = tokens_and_lines(30000);
    const std::string reply = json{{"tokens", {{"1", tokens}}}}.dump();
    // Both rows serve the same reply, so the limit is the only difference between success and
    // refusal. If compressed bytes were counted, the second row would print the list instead of
    // failing. Its header is still expected, because it is written before the reply is read.
    const LifiCase rows[] = {
        {.name = "a megabyte-scale reply, decoded and printed",
         .args = {"lifi", "tokens"},
         .target = "/v1/tokens",
         .reply = reply,
         .out = header("LI.FI Tokens") + line("  Chain 1: 30000 tokens") + shown + line("    ... and 29990 more")},
        {.name = "decoded past the cap: refused",
         .args = {"lifi", "tokens"},
         .target = "/v1/tokens",
         .reply = reply,
         .out = header("LI.FI Tokens"),
         .status = 1,
         .err = "is larger than 1 MiB; refused",
         .env = {{"VELKOR_TEST_HTTP_LIMITS", "10000,30000,1048576"}}},
    };
    for (const auto& row : rows) check(row);
}

// These runs do not go through check(), since the expected messages contain the server's address
// with a port that is known only once it is running.
TEST(LifiCommand, FailureUrlAndDeadServer) {
    FakeNode server;
    server.get("/v1/status").http(404, "{}");
    // The base ends in a slash here, yet the URL in the message must have a single one before
    // "status". The hash must appear as %23, since a bare # would start a fragment and cut the
    // value short.
    RunResult r = run_velkor({"lifi", "status", "--tx-hash", "a#b"},
                             {.env = {{"VELKOR_TEST_LIFI_BASE", server.url() + "/v1/"}}});
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_NE(r.err.find("(404 Not Found) for url (" + server.url() + "/v1/status?txHash=a%23b)"), std::string::npos)
        << r;

    // Nothing answers at this address, so the failure comes before there is any HTTP status, and
    // the message has a different wording from the 404 above.
    const std::string dead = refused_url();
    r = run_velkor({"lifi", "chains"}, {.env = {{"VELKOR_TEST_LIFI_BASE", dead + "/v1"}}});
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_EQ(r.out, header("LI.FI Supported Chains")) << r;
    EXPECT_NE(r.err.find("Error: error sending request for url (" + dead + "/v1/chains)"), std::string::npos) << r;
}

// The test base URL is honoured only for a plain-HTTP loopback server; any
// other value leaves the public endpoint in place.
TEST(LifiCommand, TestBaseOnlyOnLoopback) {
    const std::string pub = "https://li.quest/v1";
    // An accepted value loses its trailing slash and may lack a path. Two of the refused ones
    // begin with the loopback address but name another host: in the first it is merely the start
    // of a longer host name, in the second the text before the @ is user information. Comparing
    // prefixes would let both through. An empty port and the name localhost are refused as well.
    const std::pair<std::optional<std::string>, std::string> rows[] = {
        {std::nullopt, pub},
        {"http://127.0.0.1:8080/v1", "http://127.0.0.1:8080/v1"},
        {"http://127.0.0.1:8080/v1/", "http://127.0.0.1:8080/v1"},
        {"http://127.0.0.1:8080", "http://127.0.0.1:8080"},
        {"https://evil.example/v1", pub},
        {"http://127.0.0.1.evil.example/v1", pub},
        {"http://127.0.0.1:/v1", pub},
        {"http://127.0.0.1:80@evil.example/v1", pub},
        {"http://localhost:8080/v1", pub},
    };
    for (const auto& [value, expected] : rows) {
        SCOPED_TRACE(value.value_or("(unset)"));
        // Set in this process because the function is called directly. It has to read the variable
        // afresh on every call; a remembered value would give later rows the answer of the first.
        ScopedEnv env("VELKOR_TEST_LIFI_BASE", value);
        EXPECT_EQ(cli::lifi::lifi_api_base(), expected);
    }
}

// `lifi` has no `--rpc`, so the shared usage check (which adds one) does not
// fit: the command line is run as it stands.
TEST(LifiCommand, UsageErrors) {
    // Chain ids are unsigned decimal 64-bit numbers: hex and negative values are refused, and
    // 18446744073709551616 is one more than the largest, which the connections row above accepts.
    // The second member of a row is text that standard error must contain, mostly the option at
    // fault.
    const std::vector<UsageCase> rows = {
        {{"lifi", "quote", "--from-chain", "1", "--to-chain", "2", "--from-token", "a", "--to-token", "b",
          "--from-address", "c"},
         "--amount"},
        {{"lifi", "connections", "--from-chain", "0x89", "--to-chain", "1"}, "--from-chain"},
        {{"lifi", "connections", "--from-chain", "-1", "--to-chain", "1"}, "--from-chain"},
        {{"lifi", "connections", "--from-chain", "1", "--to-chain", "18446744073709551616"}, "--to-chain"},
        {{"lifi", "gas", "--chains", "1", "--chains", "2"}, "--chains"},
        {{"lifi", "status"}, "--tx-hash"},
        {{"lifi", "chains", "--rpc", "http://x"}, "--rpc"},
        {{"lifi"}, "connections"},
    };
    for (const auto& [args, holds] : rows) {
        SCOPED_TRACE(holds);
        // The loopback base keeps a command that got past its argument checks by mistake from
        // reaching the public endpoint.
        const RunResult r = run_velkor(args, {.env = {{"VELKOR_TEST_LIFI_BASE", "http://127.0.0.1:9/v1"}}});
        // Status 2 sets a usage error apart from a failed run, which ends with 1. Standard output
        // must be empty, without even the header, so parsing has to finish before anything is
        // printed.
        EXPECT_EQ(r.status, 2) << r;
        EXPECT_EQ(r.out, "") << r;
        EXPECT_NE(r.err.find(holds), std::string::npos) << r;
    }
}

}  // namespace
}  // namespace velkor::test
