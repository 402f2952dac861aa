// `function` against the fake node: `deploy` publishes the component as a
// blob (checked against Python's base64) and then the deployment with its
// optional keys; the local checks that stop it before anything is sent; the
// blob step's failures; `get`, `list` and `remove`; the parser's refusals.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "command_case.hpp"
#include "support/file_util.hpp"
#include "test_rpc_env.hpp"

namespace velkor::test {
namespace {

namespace fs = std::filesystem;

// A deploy makes two node calls: the first carries the component as base64, and the end of the
// velkor_uri it returns becomes the wasm_blob_hash of the second. Output grows as the steps
// succeed, so standard output shows how far a run got: the header alone until the blob is stored,
// then the size line, then the result. One test fixes the successful path, the next stops the run
// at each step in turn, and the last two cover the single-call commands and refused command lines.
const std::string kLocal = field("Placement", "local (no remote node leased)");
const std::string kHint = info("Point a hostname at this id with `velkor site set-alias` to serve it publicly.");

// One successful deploy. It needs a reply for each of the two calls, which a CommandCase row with
// its single method and reply does not hold.
struct DeployCase {
    std::string name;
    std::vector<std::string> extra;  // after the four required options
    std::string wasm;                // which component file
    // Only its velkor_uri matters, and what follows the last slash there must match the hash in
    // deploy_params.
    json publish_reply;
    std::string deploy_params;       // the exact params text of the second call
    json deploy_reply;
    std::string out_tail;            // standard output after "Function deployed"
};

TEST(FunctionDeploy, PublishesTheBlobThenTheDeployment) {
    TempHome files;
    // The fixed seed gives the same bytes in every run, as the standard defines the output of
    // mt19937 exactly.
    std::mt19937 gen(5);
    // 3001 is 3 * 1000 + 1, so one byte is left over and the base64 text ends in two padding
    // characters.
    std::string bytes(3001, '\0');
    // Keeps the low eight bits, so zero bytes, line breaks and bytes above 127 can occur, which a
    // reader in text mode might damage.
    for (auto& c : bytes) c = static_cast<char>(gen() & 0xFF);
    const fs::path wasm = write_fixture(files.path() / "f.wasm", bytes);
    const fs::path empty = write_fixture(files.path() / "empty.wasm", "");
    // The spaces and the line break show that the file is parsed and written out again in compact
    // form, not pasted into the request.
    const fs::path caps_obj = write_fixture(files.path() / "caps.json", "{\"storage\": {\"kv\": true}, \"env\": []}\n");
    const fs::path caps_arr = write_fixture(files.path() / "caps_arr.json", " [1, \"x\"] ");
    // The expected text is computed outside the program under test. One path goes in, so one text
    // comes back.
    const std::string b64 = python_base64(std::vector<fs::path>{wasm}).at(0);

    // Ends with a comma because each row carries on with its own members from wasm_blob_hash
    // onwards.
    const std::string required_head = R"({"name":"fn","owner_did":"did:v:o",)";
    const DeployCase rows[] = {
        {.name = "required options only: capabilities {}, no optional key, hash after the last slash",
         .wasm = wasm.string(),
         .publish_reply = json::parse(R"({"velkor_uri":"velkor://blob/abc/h123","size":3001})"),
         .deploy_params = required_head + R"("wasm_blob_hash":"h123","capabilities":{},"did_envelope":"zz"})",
         .deploy_reply = json::parse(R"({"id":"fn-1","version":3,"placement":["n1",7,"n2"]})"),
         .out_tail = field("Function ID", "fn-1") + field("Version", "3") + field("Placed on", "3 node(s)") +
                     field("  node", "n1") + field("  node", "n2") + kHint},
        {.name = "every option in its order; prices as plain decimal text",
         .extra = {"--max-price-per-hour", "340282366920938463463374607431768211455", "--region-hint", "eu",
                   "--replicas", "0", "--price-per-request", "+0050", "--deadline-ms", "18446744073709551615",
                   "--fuel-limit", "0", "--capabilities", caps_obj.string()},
         .wasm = wasm.string(),
         .publish_reply = json::parse(R"({"velkor_uri":"nohash"})"),
         .deploy_params = required_head +
                          R"("wasm_blob_hash":"nohash","capabilities":{"storage":{"kv":true},"env":[]},)"
                          R"("did_envelope":"zz","fuel_limit":0,"deadline_ms":18446744073709551615,)"
                          R"("price_per_request":"50","replicas":0,"region_hint":"eu",)"
                          R"("max_price_per_hour":"340282366920938463463374607431768211455"})",
         .deploy_reply = json::parse(R"({"version":-1,"placement":[]})"),
         .out_tail = field("Function ID", "") + field("Version", "0") + kLocal + kHint},
        {.name = "an empty component and a URI ending in a slash; a capability array passes as is",
         .extra = {"--capabilities", caps_arr.string()},
         .wasm = empty.string(),
         .publish_reply = json::parse(R"({"velkor_uri":"velkor://blob/"})"),
         .deploy_params = required_head + R"("wasm_blob_hash":"","capabilities":[1,"x"],"did_envelope":"zz"})",
         .deploy_reply = json::parse(R"({"id":7,"version":2.5})"),
         .out_tail = field("Function ID", "") + field("Version", "0") + kLocal + kHint},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        FakeNode node;
        node.on("velkor_iroh_publishBlob").result(row.publish_reply);
        node.on("velkor_functionDeploy").result(row.deploy_reply);
        std::vector<std::string> args = {"function", "deploy", "--name", "fn", "--owner-did", "did:v:o", "--wasm",
                                         row.wasm, "--did-envelope", "zz"};
        args.insert(args.end(), row.extra.begin(), row.extra.end());
        args.insert(args.end(), {"--rpc", node.url()});
        const RunResult r = run_velkor(args);
        EXPECT_EQ(r.status, 0) << r;
        // Read from the disk, so the same expectation serves the random component of 3001 bytes
        // and the empty one.
        const std::size_t size = fs::file_size(row.wasm);
        EXPECT_EQ(r.out, header("Deploy Function") + field("Component size", std::to_string(size) + " bytes") +
                             success("Function deployed") + row.out_tail);
        const auto requests = node.requests();
        // The two bodies below are read by index, so a wrong number of requests has to end the
        // test here.
        ASSERT_EQ(requests.size(), 2u) << r;
        const std::string sent_b64 = row.wasm == wasm.string() ? b64 : "";
        // The raw string opens the JSON string value, and the last piece closes it together with
        // the object. For the empty component the value is "", so the blob is published even then.
        EXPECT_EQ(requests[0].body, rpc_body("velkor_iroh_publishBlob", R"({"bytes_b64":")" + sent_b64 + "\"}"));
        // The trailing 2 goes with the second request of the run.
        EXPECT_EQ(requests[1].body, rpc_body("velkor_functionDeploy", row.deploy_params, 2));
    }
}

TEST(FunctionDeploy, FailuresBeforeAndBetweenTheCalls) {
    TempHome files;
    // The length is passed because the text begins with a zero byte; built from the plain literal,
    // the string would be empty. These four bytes are the "4 bytes" expected further down.
    const fs::path wasm = write_fixture(files.path() / "f.wasm", std::string("\0asm", 4));
    // Cut off after the colon. The row that uses it ends its expected error at "Caused by:", which
    // leaves the parser's own words open.
    const fs::path bad_json = write_fixture(files.path() / "bad.json", "{\"a\": ");
    // The byte 0xFF cannot occur in UTF-8, so the file fails while it is read as text, before any
    // JSON parsing, and gets the "read" message instead of the "parse" one.
    const fs::path not_utf8 = write_fixture(files.path() / "latin.json", "\"\xff\"");
    const std::vector<std::string> base = {"function", "deploy", "--name", "fn", "--owner-did", "o",
                                           "--did-envelope", "e"};
    // Works on a copy of base, so the words of one case do not pile up in the next. base itself
    // lacks --wasm, which each case has to supply.
    auto with = [&](std::vector<std::string> more) {
        auto a = base;
        a.insert(a.end(), more.begin(), more.end());
        return a;
    };
    // Local checks: nothing reaches the node.
    const CommandCase local[] = {
        {.name = "a directory is not a file",
         .args = with({"--wasm", files.path().string()}),
         .out = header("Deploy Function"),
         .status = 1,
         .err = "Error: not a file: " + files.path().string() + "\n"},
        {.name = "a missing component",
         .args = with({"--wasm", "missing.wasm"}),
         .out = header("Deploy Function"),
         .status = 1,
         .err = "Error: not a file: missing.wasm\n"},
        {.name = "a missing capability file",
         .args = with({"--wasm", wasm.string(), "--capabilities", "nope.json"}),
         .out = header("Deploy Function"),
         .status = 1,
         .err = "Error: read capabilities nope.json\n\nCaused by:\n    No such file or directory (os error 2)\n"},
        {.name = "a capability file that is not UTF-8",
         .args = with({"--wasm", wasm.string(), "--capabilities", not_utf8.string()}),
         .out = header("Deploy Function"),
         .status = 1,
         .err = "Error: read capabilities " + not_utf8.string() +
                "\n\nCaused by:\n    stream did not contain valid UTF-8\n"},
        {.name = "a capability file that is not JSON",
         .args = with({"--wasm", wasm.string(), "--capabilities", bad_json.string()}),
         .out = header("Deploy Function"),
         .status = 1,
         .err = "Error: parse capabilities " + bad_json.string() + "\n\nCaused by:\n"},
    };
    // The rows on capabilities pass a valid component, so the run gets past the component check
    // and the capability file is what stops it. The size line is missing from each of them, as it
    // is printed only after the blob is stored.
    for (const auto& row : local) check(row);

    // The blob step fails: no deployment is attempted.
    {
        FakeNode node;
        node.on("velkor_iroh_publishBlob").error(-32000, "store full");
        const RunResult r = run_velkor(with({"--wasm", wasm.string(), "--rpc", node.url()}));
        EXPECT_EQ(r.status, 1) << r;
        EXPECT_EQ(r.out, header("Deploy Function"));
        EXPECT_EQ(r.err, "Error: publish component blob\n\nCaused by:\n    RPC error [-32000]: store full\n");
        EXPECT_TRUE(node.requests_for("velkor_functionDeploy").empty());
    }
    // Three ways to have no usable address: the member is missing, it is not a string, or the
    // whole reply is a string, even one that looks like an address. Going on would send a
    // deployment without a real hash, so each ends the run with the same message.
    for (const json& reply : {json::object(), json::parse(R"({"velkor_uri":5})"), json("velkor://x")}) {
        SCOPED_TRACE(reply.dump());
        FakeNode node;
        node.on("velkor_iroh_publishBlob").result(reply);
        const RunResult r = run_velkor(with({"--wasm", wasm.string(), "--rpc", node.url()}));
        EXPECT_EQ(r.status, 1) << r;
        EXPECT_EQ(r.err, "Error: publishBlob returned no velkor_uri\n");
        EXPECT_TRUE(node.requests_for("velkor_functionDeploy").empty());
    }
    // The deployment fails: its error unchanged, after the size line.
    {
        FakeNode node;
        node.on("velkor_iroh_publishBlob").result(json{{"velkor_uri", "u/h"}});
        node.on("velkor_functionDeploy").error(-32602, "bad envelope");
        const RunResult r = run_velkor(with({"--wasm", wasm.string(), "--rpc", node.url()}));
        EXPECT_EQ(r.status, 1) << r;
        // Publishing succeeded here, so the size line is present, but the success message waits
        // for the second call.
        EXPECT_EQ(r.out, header("Deploy Function") + field("Component size", "4 bytes"));
        // No context line stands in front, unlike a failure of the publish step, so the two steps
        // can be told apart by the error alone.
        EXPECT_EQ(r.err, "Error: RPC error [-32602]: bad envelope\n");
    }
    // A dead node.
    {
        const std::string dead = velkor::test::refused_url();
        const RunResult r = run_velkor(with({"--wasm", wasm.string(), "--rpc", dead}));
        EXPECT_EQ(r.status, 1) << r;
        // The comparison stops after "1: " because the reason that follows comes from the system.
        // With two causes the lines are numbered, while the single cause of the failed publish
        // above has no number.
        EXPECT_TRUE(starts_with(r.err, "Error: publish component blob\n\nCaused by:\n    0: error sending request "
                                       "for url (" + dead + "/)\n    1: "))
            << r;
    }
}

TEST(Function, GetListAndRemovePrintTheAnswer) {
    // Get with a null result is a failure with status 1, not a printed null. An empty id is passed
    // on for the node to judge. List without a filter sends {}, whereas insurance list sends null.
    // Remove sends id, owner_did and did_envelope in that order whatever the order on the command
    // line. It prints its success line only after the node has answered, so a refused removal
    // leaves standard output empty.
    const CommandCase rows[] = {
        {.name = "get: a null result is no answer",
         .args = {"function", "get", "--id", "fn-1"},
         .method = "velkor_functionGet",
         .params = R"({"id":"fn-1"})",
         .reply = nullptr,
         .status = 1,
         .err = "Error: Empty RPC response\n"},
        {.name = "get",
         .args = {"function", "get", "--id", ""},
         .method = "velkor_functionGet",
         .params = R"({"id":""})",
         .reply = json::parse(R"({"z":1,"a":[true]})"),
         .out = "{\n  \"z\": 1,\n  \"a\": [\n    true\n  ]\n}\n"},
        {.name = "list: no filter sends an empty object",
         .args = {"function", "list"},
         .method = "velkor_listFunctions",
         .params = "{}",
         .reply = json::array(),
         .out = "[]\n"},
        {.name = "list: by owner",
         .args = {"function", "list", "--owner-did", "did:v:o"},
         .method = "velkor_listFunctions",
         .params = R"({"owner_did":"did:v:o"})",
         .reply = json::array({"fn-1"}),
         .out = "[\n  \"fn-1\"\n]\n"},
        {.name = "remove",
         .args = {"function", "remove", "--did-envelope", "ee", "--id", "fn-1", "--owner-did", "o"},
         .method = "velkor_functionRemove",
         .params = R"({"id":"fn-1","owner_did":"o","did_envelope":"ee"})",
         .reply = json::parse(R"({"removed":true})"),
         .out = success("Function removed") + "{\n  \"removed\": true\n}\n"},
        {.name = "remove: a node error prints nothing",
         .args = {"function", "remove", "--did-envelope", "ee", "--id", "fn-1", "--owner-did", "o"},
         .method = "velkor_functionRemove",
         .params = R"({"id":"fn-1","owner_did":"o","did_envelope":"ee"})",
         .error = NodeError{-32001, "not owner"},
         .status = 1,
         .err = "Error: RPC error [-32001]: not owner\n"},
    };
    for (const auto& row : rows) check(row);
}

TEST(Function, TheParserRefusesBadCommandLines) {
    // A complete command line that the parser accepts, so each case built on it fails only because
    // of the one option added at the end.
    const std::vector<std::string> deploy = {"function", "deploy", "--name", "n", "--owner-did", "o",
                                             "--wasm", "w", "--did-envelope", "e"};
    auto with = [&](std::vector<std::string> more) {
        auto a = deploy;
        a.insert(a.end(), more.begin(), more.end());
        return a;
    };
    // The large numbers are one above the type's range: 2^32 for replicas, 2^64 for the fuel limit
    // and 2^128 for a price. Prices are whole numbers too, so 1.5 and 1e3 are refused. Several
    // negative values are joined with = so that the dash clearly belongs to the value. Empty paths
    // for --wasm and --capabilities are refused here by the parser, before the file checks of the
    // command can run.
    const std::pair<std::vector<std::string>, std::string> rows[] = {
        {{"function", "deploy", "--name", "n", "--owner-did", "o", "--wasm", "w"}, "--did-envelope"},
        {{"function", "deploy", "--name", "n", "--did-envelope", "e", "--wasm", "w"}, "--owner-did"},
        {with({"--replicas", "4294967296"}), "4294967296"},
        {with({"--replicas=-1"}), "-1"},
        {with({"--replicas", "two"}), "two"},
        {with({"--fuel-limit", "18446744073709551616"}), "18446744073709551616"},
        {with({"--deadline-ms=-5"}), "-5"},
        {with({"--price-per-request", "1.5"}), "1.5"},
        {with({"--max-price-per-hour=-1"}), "-1"},
        {with({"--price-per-request", "1e3"}), "1e3"},
        {with({"--price-per-request", "340282366920938463463374607431768211456"}),
         "340282366920938463463374607431768211456"},
        {with({"--capabilities", ""}), "--capabilities"},
        {{"function", "deploy", "--name", "n", "--owner-did", "o", "--wasm", "", "--did-envelope", "e"}, "--wasm"},
        {{"function", "get"}, "--id"},
        {{"function", "get", "fn-1"}, "fn-1"},
        {{"function", "remove", "--id", "x", "--owner-did", "o"}, "--did-envelope"},
    };
    for (const auto& [args, holds] : rows) {
        // The last word names the row in a failure message, since in most rows it is the offending
        // value.
        SCOPED_TRACE(args.back());
        check_usage_error(args, holds);
    }
    const RunResult help = run_velkor({"function", "deploy", "--help"});
    EXPECT_EQ(help.status, 0) << help;
    EXPECT_NE(help.out.find("Upload a `wasi:http` component and publish a deployment (owner-authenticated)"),
              std::string::npos)
        << help.out;
}

}  // namespace
}  // namespace velkor::test
