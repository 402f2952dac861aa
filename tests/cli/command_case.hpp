// Table rows for command tests: a command line, what the fake node answers,
// the exact request body that must reach it, and what the program prints.
//
//   const CommandCase rows[] = {
//       {.name = "catalog", .args = {"embed-text", "catalog"},
//        .method = "velkor_listTextEmbeddingCatalog", .params = "{}",
//        .reply = json{{"models", json::array()}}, .out = "{\n  \"models\": []\n}\n"},
//   };
//   for (const auto& row : rows) check(row);
//
// `--rpc <fake node>` is appended to the command line unless `no_rpc`.
// With an empty `method` nothing may reach the node.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/config.hpp"
#include "cli/output.hpp"
#include "support/fake_node.hpp"
#include "support/run_velkor.hpp"
#include "types/error.hpp"

namespace velkor::test {

// The request body the client sends for a first call.
inline std::string rpc_body(std::string_view method, std::string_view params, int id = 1) {
    return R"({"jsonrpc":"2.0","method":")" + std::string(method) + R"(","params":)" + std::string(params) +
           R"(,"id":)" + std::to_string(id) + "}";
}

// The console lines as the output routines write them.
inline std::string header(std::string_view title) {
    std::string rule;
    for (int i = 0; i < 60; ++i) rule += "\u2500";
    return "\n\x1b[1m\x1b[36m" + std::string(title) + "\x1b[0m:\n" + rule + "\n";
}
inline std::string field(std::string_view label, const cli::Styled& value) {
    return cli::field_line(label, value).str();
}
inline std::string success(std::string_view m) { return cli::success_line(m).str(); }
inline std::string warning(std::string_view m) { return cli::warning_line(m).str(); }
inline std::string info(std::string_view m) { return cli::info_line(m).str(); }
// Standard error without the log lines that come before the error report
// (a line that begins with a time stamp, coloured or not).
inline std::string without_log_lines(std::string_view err) {
    std::string out;
    while (!err.empty()) {
        const auto end = err.find('\n');
        const std::string_view line = err.substr(0, end == std::string_view::npos ? err.size() : end + 1);
        std::string_view start = line;
        if (start.starts_with("\x1b[2m")) start.remove_prefix(4);
        const bool stamped = start.size() > 27 && start[4] == '-' && start[10] == 'T' && start[26] == 'Z';
        if (!stamped) out += line;
        err.remove_prefix(line.size());
    }
    return out;
}
// Whether `texts` appear in `out` in this order.
inline ::testing::AssertionResult in_order(const std::string& out, const std::vector<std::string>& texts) {
    std::size_t at = 0;
    for (const auto& t : texts) {
        const std::size_t found = out.find(t, at);
        if (found == std::string::npos) return ::testing::AssertionFailure() << "missing or out of order: " << t;
        at = found + t.size();
    }
    return ::testing::AssertionSuccess();
}
inline std::string table(const std::vector<std::string>& headers, const std::vector<std::vector<std::string>>& rows) {
    ::testing::internal::CaptureStdout();
    cli::print_table(headers, rows);
    return ::testing::internal::GetCapturedStdout();
}
// A table whose cells carry the program's own colours.
inline std::string styled_table(const std::vector<std::string>& headers,
                                const std::vector<std::vector<cli::Styled>>& rows) {
    return cli::styled_table_text(headers, rows).str();
}

// The velkor::Error a call throws, as "message | cause | cause", or
// "(no error)" when it returns.
template <class F>
std::string error_chain_of(F&& f) {
    try {
        f();
    } catch (const velkor::Error& e) {
        std::string s = e.message();
        for (const auto& c : e.causes()) s += " | " + c;
        return s;
    }
    return "(no error)";
}

// Standard padded base64 of each file by Python's own encoder, in one run.
inline std::vector<std::string> python_base64(const std::vector<std::filesystem::path>& files) {
    std::vector<std::string> argv = {
        "python3", "-c",
        "import base64,sys\nfor p in sys.argv[1:]: print(base64.b64encode(open(p,'rb').read()).decode())"};
    for (const auto& f : files) argv.push_back(f.string());
    const RunResult r = run_process(argv, make_env({}, nullptr));
    EXPECT_EQ(r.status, 0) << r;
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t nl; (nl = r.out.find('\n', start)) != std::string::npos; start = nl + 1)
        lines.push_back(r.out.substr(start, nl - start));
    EXPECT_EQ(lines.size(), files.size()) << r;
    lines.resize(files.size());
    return lines;
}

// The config.json a run left in its home.
inline cli::PersistedConfig saved_config(const RunResult& r) {
    std::ifstream in(r.home->velkor_home() / "config.json");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return cli::deserialize_persisted_config(text);
}
// The start of the report of a call to a node nobody listens on, up to its
// cause, whose wording is libcurl's.
inline std::string unreachable_report(std::string_view url) {
    return "Error: error sending request for url (" + std::string(url) + "/)\n\nCaused by:\n";
}
inline bool starts_with(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

struct NodeError {
    int code;
    std::string message;
};

// An error answer for rows that check the error policy; the program prints
// it as "Error: RPC error [-32000]: boom".
inline const NodeError kNodeBoom{-32000, "boom"};

struct CommandCase {
    std::string name;
    std::vector<std::string> args;
    std::string method = {};            // expected method; empty: nothing is sent
    std::string params = {};            // exact params text of the request
    json reply = nullptr;               // the result the node answers with
    std::string reply_text = {};        // or the result's exact JSON text (numbers `json` cannot hold)
    std::optional<NodeError> error = {};  // or this JSON-RPC error
    std::string out = {};               // exact standard output
    int status = 0;
    std::string err = {};               // a text standard error must hold (when not empty)
    bool no_rpc = false;
    RunOptions options = {};
};

inline void check(const CommandCase& c) {
    SCOPED_TRACE(c.name);
    FakeNode node;
    if (!c.method.empty()) {
        if (c.error) node.on(c.method).error(c.error->code, c.error->message);
        else if (!c.reply_text.empty()) node.on(c.method).raw(R"({"jsonrpc":"2.0","id":1,"result":)" + c.reply_text + "}");
        else node.on(c.method).result(c.reply);
    }
    std::vector<std::string> args = c.args;
    if (!c.no_rpc) {
        args.push_back("--rpc");
        args.push_back(node.url());
    }
    const RunResult r = run_velkor(args, c.options);
    EXPECT_EQ(r.status, c.status) << r;
    EXPECT_EQ(r.out, c.out) << r;
    if (!c.err.empty()) {
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r;
    }
    const auto requests = node.requests();
    if (c.method.empty()) {
        EXPECT_TRUE(requests.empty()) << "a request was sent: " << requests.at(0).body;
        return;
    }
    ASSERT_EQ(requests.size(), 1u) << r;
    EXPECT_EQ(requests[0].body, rpc_body(c.method, c.params));
}

// A node that is gone: status 1, standard output holding only `out` (what
// was printed before the call), and the transport's error.
inline void check_dead_node(std::vector<std::string> args, std::string_view out = {}) {
    const std::string dead = refused_url();
    args.push_back("--rpc");
    args.push_back(dead);
    const RunResult r = run_velkor(args);
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_EQ(r.out, out) << r;
    EXPECT_NE(r.err.find("Error: error sending request for url (" + dead + "/)"), std::string::npos) << r;
}

// Reproducible bytes of every value, for files sent or fetched whole.
inline std::string random_bytes(std::size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (auto& c : s) c = static_cast<char>(gen() & 0xFF);
    return s;
}

// A usage error: status 2, nothing on standard output, nothing sent.
inline void check_usage_error(const std::vector<std::string>& args, std::string_view err_holds) {
    FakeNode node;
    std::vector<std::string> full = args;
    full.push_back("--rpc");
    full.push_back(node.url());
    const RunResult r = run_velkor(full);
    EXPECT_EQ(r.status, 2) << r;
    EXPECT_EQ(r.out, "") << r;
    EXPECT_NE(r.err.find(err_holds), std::string::npos) << r;
    EXPECT_TRUE(node.requests().empty());
}

// Usage errors by the table: each command line with a text its standard
// error must hold.
using UsageCase = std::pair<std::vector<std::string>, std::string>;
inline void check_usage_errors(const std::vector<UsageCase>& rows) {
    for (const auto& [args, holds] : rows) {
        SCOPED_TRACE(holds);
        check_usage_error(args, holds);
    }
}

// A transaction the node signs: it is asked the sender's nonce and the
// chain id (answered 0x7 and 0x2a), then velkor_signAndSendTransaction with
// `params`, the exact transaction object. With an empty `params` nothing
// may reach the node.
struct TxCase {
    std::string name;
    std::vector<std::string> args;
    std::string params = {};
    json reply = "0xfeed";
    std::optional<NodeError> error = {};
    std::string out = {};
    int status = 0;
    std::string err = {};
};

inline void check_tx(const TxCase& c) {
    SCOPED_TRACE(c.name);
    FakeNode node;
    node.on("eth_getTransactionCount").result("0x7");
    node.on("eth_chainId").result("0x2a");
    if (c.error) node.on("velkor_signAndSendTransaction").error(c.error->code, c.error->message);
    else node.on("velkor_signAndSendTransaction").result(c.reply);
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--rpc", node.url()});
    const RunResult r = run_velkor(args);
    EXPECT_EQ(r.status, c.status) << r;
    EXPECT_EQ(r.out, c.out) << r;
    if (!c.err.empty()) {
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r;
    }
    const auto requests = node.requests();
    if (c.params.empty()) {
        EXPECT_TRUE(requests.empty()) << "a request was sent: " << requests.at(0).body;
        return;
    }
    ASSERT_EQ(requests.size(), 3u) << r;
    const std::string from = json::parse(c.params).at("from").get<std::string>();
    EXPECT_EQ(requests[0].body, rpc_body("eth_getTransactionCount", json::array({from, "latest"}).dump()));
    EXPECT_EQ(requests[1].body, rpc_body("eth_chainId", "[]", 2));
    EXPECT_EQ(requests[2].body, rpc_body("velkor_signAndSendTransaction", c.params, 3));
}

// The transaction object a node signs, as the client must send it.
inline std::string node_signed_params(std::string_view from, std::string_view to, std::uint64_t gas_limit,
                                      const json& tx_type) {
    json tx = json::object();
    tx["from"] = from;
    tx["to"] = to;
    tx["value"] = 0;
    tx["gas_limit"] = gas_limit;
    tx["gas_price"] = 1000000000;
    tx["nonce"] = 7;
    tx["chain_id"] = 42;
    tx["tx_type"] = tx_type;
    return tx.dump();
}

inline const std::string kZeroAddress = "0x" + std::string(64, '0');

}  // namespace velkor::test
