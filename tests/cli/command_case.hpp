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
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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
inline std::string field(std::string_view label, std::string_view value) { return cli::field_line(label, value); }
inline std::string success(std::string_view m) { return cli::success_line(m); }
inline std::string warning(std::string_view m) { return cli::warning_line(m); }
inline std::string info(std::string_view m) { return cli::info_line(m); }
inline std::string table(const std::vector<std::string>& headers, const std::vector<std::vector<std::string>>& rows) {
    ::testing::internal::CaptureStdout();
    cli::print_table(headers, rows);
    return ::testing::internal::GetCapturedStdout();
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

struct CommandCase {
    std::string name;
    std::vector<std::string> args;
    std::string method = {};            // expected method; empty: nothing is sent
    std::string params = {};            // exact params text of the request
    json reply = nullptr;               // the result the node answers with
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

}  // namespace velkor::test
