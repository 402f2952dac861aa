// `cortex` against the fake node: per sub-command the exact request and what
// is printed, answers of odd shapes, the secret that travels only in the
// body, and the parser's refusals.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "command_case.hpp"
#include "support/file_util.hpp"

namespace velkor::test {
namespace {

// Checks the worker commands by running the program against a fake node: registering, listing and
// asking for an answer. Each of these tests fills a table with the arguments, the expected
// request, the node's reply and the expected output, and hands the rows to check. A separate run
// looks for a leaked bearer token, and a last table holds command lines that must be refused. The
// text below is a run of JSON members without braces, so its users put model_id in front and close
// the object themselves.
const std::string kRegisterDefaults =
    R"("sidecar_url":"http://127.0.0.1:8799","arch":"rdt-moe","max_loops":32,"moe_experts":64,)"
    R"("experts_per_token":2,"attn_type":"mla","timeout_secs":120)";

// The three fields appear whatever the node answers; a reply that is no object is expected as
// three empty values, not as an error.
std::string registered(std::string_view model, std::string_view did, std::string_view sidecar) {
    return header("Register Cortex Worker") + success("Cortex worker registered") + field("Model ID", model) +
           field("Worker DID", did) + field("Sidecar", sidecar);
}

TEST(Cortex, Register) {
    // The second row gives its options in mixed order, while the expected body keeps one fixed
    // order. Its numbers sit on the limits: 4294967295 is the largest 32-bit value,
    // 18446744073709551615 the largest 64-bit one, 0 is accepted and +7 goes out as 7. An empty
    // --worker-did is still sent, since it was given. The printed values come from the answer and
    // not from the options, so the reply "ok" leaves all three blank.
    const CommandCase rows[] = {
        {.name = "the eight fixed members and their defaults",
         .args = {"cortex", "register", "--model-id", "m"},
         .method = "velkor_registerCortexWorker",
         .params = R"({"model_id":"m",)" + kRegisterDefaults + "}",
         .reply = json::parse(R"({"model_id":"m","worker_did":"did:x","sidecar_url":"http://s"})"),
         .out = registered("m", "did:x", "http://s")},
        {.name = "every option; the token then the DID last",
         .args = {"cortex", "register", "--worker-did", "", "--bearer-token", "s3cret", "--model-id", "m",
                  "--sidecar-url", "u", "--arch", "x", "--max-loops", "+7", "--moe-experts", "4294967295",
                  "--experts-per-token", "0", "--attn-type", "flash", "--timeout-secs", "18446744073709551615"},
         .method = "velkor_registerCortexWorker",
         .params = R"({"model_id":"m","sidecar_url":"u","arch":"x","max_loops":7,"moe_experts":4294967295,)"
                   R"("experts_per_token":0,"attn_type":"flash","timeout_secs":18446744073709551615,)"
                   R"("bearer_token":"s3cret","worker_did":""})",
         .reply = "ok",
         .out = registered("", "", "")},
        {.name = "a node error",
         .args = {"cortex", "register", "--model-id", "m"},
         .method = "velkor_registerCortexWorker",
         .params = R"({"model_id":"m",)" + kRegisterDefaults + "}",
         .error = kNodeBoom,
         .out = header("Register Cortex Worker"),
         .status = 1,
         .err = "Error: RPC error [-32000]: boom\n"},
    };
    for (const auto& row : rows) check(row);

    // The bearer token goes in the body only: never in a header, never printed.
    FakeNode node;
    node.on("velkor_registerCortexWorker").result(json::object());
    const RunResult r =
        run_velkor({"cortex", "register", "--model-id", "m", "--bearer-token", "s3cret", "--rpc", node.url()});
    ASSERT_EQ(r.status, 0) << r;
    EXPECT_EQ(r.out.find("s3cret"), std::string::npos) << r;
    EXPECT_EQ(r.err.find("s3cret"), std::string::npos) << r;
    // Stops the test here if the count is wrong, because indexing an empty list below would be
    // undefined.
    ASSERT_EQ(node.requests().size(), 1u);
    // A named copy stays alive for the whole loop. Before C++23 a temporary indexed inside the
    // loop's range expression could be destroyed before the first step.
    const auto requests = node.requests();
    for (const auto& [name, value] : requests[0].headers) EXPECT_EQ(value.find("s3cret"), std::string::npos) << name;
}

TEST(Cortex, List) {
    const json workers = json::parse(R"({"workers":[
        {"model_id":"m","worker_did":"d","family":"rdt","pricing":{"per_loop":"5","base":1}},
        "plain",
        {"family":null}]})");
    // A worker that is no object, such as "plain", still gets its block, with ? for model and DID.
    // Family and pricing are printed as JSON whenever the member is present, so rdt keeps its
    // quotes and a null family shows as null. An empty object in place of the list counts as no
    // workers. With --json the header is dropped and the empty list is printed as it came.
    const CommandCase rows[] = {
        {.name = "workers with and without family and pricing",
         .args = {"cortex", "list"},
         .method = "velkor_listCortexWorkers",
         .params = "{}",
         .reply = workers,
         .out = header("Registered Cortex Workers") + field("Model", "m") + field("DID", "d") +
                field("Family", "\"rdt\"") + field("Pricing", R"({"per_loop":"5","base":1})") + "\n" +
                field("Model", "?") + field("DID", "?") + "\n" + field("Model", "?") + field("DID", "?") +
                field("Family", "null") + "\n"},
        {.name = "workers that are an object",
         .args = {"cortex", "list"},
         .method = "velkor_listCortexWorkers",
         .params = "{}",
         .reply = json::parse(R"({"workers":{}})"),
         .out = header("Registered Cortex Workers") + info("No Cortex workers registered on this node.")},
        {.name = "json: the answer only",
         .args = {"cortex", "list", "--json"},
         .method = "velkor_listCortexWorkers",
         .params = "{}",
         .reply = json::parse(R"({"workers":[]})"),
         .out = "{\n  \"workers\": []\n}\n"},
        {.name = "a node error shows nothing",
         .args = {"cortex", "list"},
         .method = "velkor_listCortexWorkers",
         .params = "{}",
         .error = kNodeBoom,
         .status = 1,
         .err = "Error: RPC error [-32000]: boom\n"},
    };
    for (const auto& row : rows) check(row);

    // Listing prints its header after the answer has arrived, so a dead node leaves standard
    // output empty; reasoning prints its header first.
    check_dead_node({"cortex", "list"});
    check_dead_node({"cortex", "reason", "--model-id", "m", "--input", "i"}, header("Cortex Reasoning"));
}

TEST(Cortex, Reason) {
    // The cost limit travels as a string, which lets it exceed what a 64-bit JSON integer can
    // hold.
    const std::string defaults =
        R"({"model_id":"m","input":"why?","tier":"standard","min_loops":8,"max_loops":16,"max_cost_wei":"1000000",)"
        R"("attestation":"none"})";
    const std::string head = header("Cortex Reasoning") + success("Inference complete");
    // The text output wins over the hex one when both are present. The largest budget is 2^128 -
    // 1, and its plus sign and leading zeros are dropped before sending. The input file.txt goes
    // out as those words, not as a file's contents, and a minimum of 20 above a maximum of 4 is
    // passed on as given. Values of the wrong kind lose their line: 3.0 loops, -1 tokens, a price
    // of -5 or the string "true" for settled. With --json the heading moves to standard error,
    // keeping standard output pure JSON.
    const CommandCase rows[] = {
        {.name = "defaults; every line of a full answer",
         .args = {"cortex", "reason", "--model-id", "m", "--input", "why?"},
         .method = "velkor_cortexReason",
         .params = defaults,
         .reply = json::parse(R"({"output_text":"because","output":"00ff","price_wei":123,
             "metadata":{"loops_used":3,"input_tokens":4,"output_tokens":5},"settled":false,
             "receipt":{"signature":null}})"),
         .out = head + field("Output", "because") + field("Price (wei)", "123") + field("Loops used", "3") +
                field("Tokens in", "4") + field("Tokens out", "5") + field("Settled on-chain", "no") +
                field("Receipt sig", "null")},
        {.name = "every option; a budget beyond 64 bits; only the hex output",
         .args = {"cortex", "reason", "--model-id", "m", "--input", "file.txt", "--tier", "odd", "--min-loops", "20",
                  "--max-loops", "4", "--max-cost-wei", "+000340282366920938463463374607431768211455", "--attestation",
                  "tee+zk", "--requester", ""},
         .method = "velkor_cortexReason",
         .params = R"({"model_id":"m","input":"file.txt","tier":"odd","min_loops":20,"max_loops":4,)"
                   R"("max_cost_wei":"340282366920938463463374607431768211455","attestation":"tee+zk","requester":""})",
         .reply = json::parse(R"({"output":"00ff","price_wei":"123","metadata":{"loops_used":3.0,"input_tokens":-1},
             "settled":"true","receipt":{"signature":"ab"}})"),
         .out = head + field("Output (hex)", "00ff") + field("Price (wei)", "123") + field("Receipt sig", "\"ab\"")},
        {.name = "odd kinds print nothing",
         .args = {"cortex", "reason", "--model-id", "m", "--input", "why?"},
         .method = "velkor_cortexReason",
         .params = defaults,
         .reply = json::parse(R"({"price_wei":-5,"metadata":[1],"receipt":"sig","settled":true})"),
         .out = head + field("Settled on-chain", "yes")},
        {.name = "an answer that is no object",
         .args = {"cortex", "reason", "--model-id", "m", "--input", "why?"},
         .method = "velkor_cortexReason",
         .params = defaults,
         .reply = json::array(),
         .out = head},
        {.name = "json: the answer only",
         .args = {"cortex", "reason", "--model-id", "m", "--input", "why?", "--json"},
         .method = "velkor_cortexReason",
         .params = defaults,
         .reply = json::parse(R"({"output_text":"x"})"),
         .out = "{\n  \"output_text\": \"x\"\n}\n",
         .err = "Cortex Reasoning"},
        {.name = "a node error after the header",
         .args = {"cortex", "reason", "--model-id", "m", "--input", "why?"},
         .method = "velkor_cortexReason",
         .params = defaults,
         .error = kNodeBoom,
         .out = header("Cortex Reasoning"),
         .status = 1,
         .err = "Error: RPC error [-32000]: boom\n"},
    };
    for (const auto& row : rows) check(row);
}

TEST(Cortex, TheParserRefusesBeforeAnythingIsSent) {
    struct Row {
        std::vector<std::string> args;
        std::string err_holds;
    };
    // Two values lie one past their limits: 4294967296 for a 32-bit option and 2^128 for the
    // budget; 18446744073709551616 does the same for 64 bits. Exponents, hex and digit commas are
    // refused, so 1e3 is not read as 1000. The = in --max-loops=-1 ties the value to its option.
    // --json takes no value, which makes the word true a stray argument.
    const Row rows[] = {
        {{"cortex", "register"}, "--model-id"},
        {{"cortex", "register", "--model-id", "m", "--max-loops", "4294967296"}, "4294967296"},
        {{"cortex", "register", "--model-id", "m", "--max-loops=-1"}, "-1"},
        {{"cortex", "register", "--model-id", "m", "--timeout-secs", "1e3"}, "1e3"},
        {{"cortex", "register", "--model-id", "m", "--timeout-secs", "18446744073709551616"}, "18446744073709551616"},
        {{"cortex", "reason", "--model-id", "m"}, "--input"},
        {{"cortex", "reason", "--model-id", "m", "--input", "i", "--max-cost-wei", "0x10"}, "0x10"},
        {{"cortex", "reason", "--model-id", "m", "--input", "i", "--max-cost-wei", "1,000"}, "1,000"},
        {{"cortex", "reason", "--model-id", "m", "--input", "i", "--max-cost-wei",
          "340282366920938463463374607431768211456"},
         "340282366920938463463374607431768211456"},
        {{"cortex", "list", "--json", "true"}, "true"},
    };
    for (const auto& row : rows) {
        // The rows have no names, so a failure is labelled with the last argument, often the bad
        // value itself.
        SCOPED_TRACE(row.args.back());
        check_usage_error(row.args, row.err_holds);
    }
    // A bare command must end with status 2, unlike the 1 of a failed call.
    const RunResult empty = run_velkor({"cortex"});
    EXPECT_EQ(empty.status, 2) << empty;
}

}  // namespace
}  // namespace velkor::test
