// `node` against the fake node: each readout's exact request and output,
// the local checks that stop a command before anything is sent, the
// parser's refusals, the stop rule for a node that is down, and `node
// start` with a stand-in `velkor-node` on PATH that records how it was run.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "command_case.hpp"
#include "support/file_util.hpp"

namespace velkor::test {
namespace {

namespace fs = std::filesystem;

const NodeError kBoom{-32000, "boom"};

// Joins the parts with nothing between them, so a part has to bring its own line end, and a lone
// "\n" part stands for an empty line in the expected output.
std::string lines(std::initializer_list<std::string> parts) {
    std::string s;
    for (const auto& p : parts) s += p;
    return s;
}

// The rows show one policy for odd answers: a member that is missing or has the wrong type is
// skipped or falls back to a default, and the command still succeeds. A node error, a bad range or
// percentile, or an unreadable file gives status 1.
TEST(Node, SingleCallReadoutsSendTheirParamsAndPrintTheirReadout) {
    // A peer count of "12" without prefix is 0x12 = 18, while 0X1A with an upper-case prefix falls
    // back to 0. An object count of 18446744073709551616, which is 2^64, becomes 0, and admitted
    // 12.0 reads as 0 though refill_per_sec 2 prints as 2.000. --format JSON in capitals still
    // gives the text form. A missing nextHeight is 0, so the hint says --start 0. --capacity +007
    // is sent as the string "7", and the longest capacity here is 2^128 - 1.
    const CommandCase rows[] = {
        {.name = "peers: hex without prefix is still hex",
         .args = {"node", "peers"}, .method = "velkor_peerCount", .params = "[]", .reply = "12",
         .out = header("Connected Peers") + field("Peer Count", "18")},
        {.name = "peers: upper-case prefix reads as 0",
         .args = {"node", "peers"}, .method = "velkor_peerCount", .params = "[]", .reply = "0X1A",
         .out = header("Connected Peers") + field("Peer Count", "0")},
        {.name = "syncing false",
         .args = {"node", "syncing"}, .method = "velkor_syncing", .params = "[]", .reply = false,
         .out = header("Sync Status") + success("Node is fully synced.")},
        {.name = "syncing object: a mistyped member is skipped",
         .args = {"node", "syncing"}, .method = "velkor_syncing", .params = "[]",
         .reply = json::parse(R"({"currentBlock":5,"highestBlock":"0x64"})"),
         .out = header("Sync Status") + field("Highest Block", "100")},
        {.name = "sync-range without --max; more available without nextHeight",
         .args = {"node", "sync-range", "--start", "0", "--end", "10"}, .method = "velkor_getBlockRange",
         .params = R"([{"startHeight":0,"endHeight":10}])",
         .reply = json::parse(R"({"blocks":[1,2],"moreAvailable":true,"localTip":-4})"),
         .out = lines({header("Block Range Sync"), field("Blocks Returned", "2"), field("Next Height", "0"),
                       field("More Available", "true"), field("Local Tip", "0"),
                       info("Continue with --start 0 to fetch the next batch")})},
        {.name = "sync-range json, equal bounds, --max 0",
         .args = {"node", "sync-range", "--start", "5", "--end", "5", "--max", "0", "--format", "json"},
         .method = "velkor_getBlockRange", .params = R"([{"startHeight":5,"endHeight":5,"maxResults":0}])",
         .reply = json::parse(R"({"b":1})"), .out = "{\n  \"b\": 1\n}\n", .err = header("Block Range Sync")},
        {.name = "did-document: mistyped endpoint and non-object service",
         .args = {"node", "did-document"}, .method = "velkor_nodeDidDocument", .params = "{}",
         .reply = json::parse(R"({"id":"did:v:1","service":[{"type":"Rpc","serviceEndpoint":{}},7]})"),
         .out = lines({header("Node DID Document"), field("DID", "did:v:1"), field("Rpc", "?"), field("?", "?"),
                       info("Also served at /.well-known/did.json on this node's web API, for generic DID "
                            "resolvers."),
                       "\n",
                       "{\n  \"id\": \"did:v:1\",\n  \"service\": [\n    {\n      \"type\": \"Rpc\",\n      "
                       "\"serviceEndpoint\": {}\n    },\n    7\n  ]\n}\n"})},
        {.name = "stats: unavailable with a numeric reason",
         .args = {"node", "stats"}, .method = "velkor_getNetworkStats", .params = "[]",
         .reply = json::parse(R"({"available":false,"reason":5})"),
         .out = header("Network Stats") + warning("network service not initialized")},
        {.name = "stats json prints the reply alone",
         .args = {"node", "stats", "--format", "json"}, .method = "velkor_getNetworkStats", .params = "[]",
         .reply = json::parse(R"({"available":false})"), .out = "{\n  \"available\": false\n}\n"},
        {.name = "mempool-stats: not an object",
         .args = {"node", "mempool-stats", "--format", "JSON"}, .method = "velkor_getMempoolStats", .params = "[]",
         .reply = json::array(),
         .out = lines({header("Mempool Admission Stats (Spec 2)"), field("Active Buckets", "0"),
                       field("Min Verified Stake (smallest unit)", "0"),
                       field("Bond → Delegated Promotion", "disabled")})},
        {.name = "mempool-stats: a lane that is not an object, and one with figures",
         .args = {"node", "mempool-stats"}, .method = "velkor_getMempoolStats", .params = "[]",
         .reply = json::parse(R"({"bucket_count":3,"min_verified_stake":"123456789012345678901234",
                                 "bond_promotes_to_delegated":true,
                                 "lanes":[1,{"lane":"fast","admitted":12.0,"refill_per_sec":2,"fee_floor_mult":1.5,
                                 "weight":4}]})"),
         .out = lines({header("Mempool Admission Stats (Spec 2)"), field("Active Buckets", "3"),
                       field("Min Verified Stake (smallest unit)", "123456789012345678901234"),
                       field("Bond → Delegated Promotion", "enabled"), "\n", info("Lane: (unknown)"),
                       field("  Admitted", "0"), field("  Rejected (rate-limited)", "0"),
                       field("  Rejected (fee-floor)", "0"), field("  Rejected (mempool-full)", "0"),
                       field("  Refill (tx/s)", "0.000"), field("  Burst Capacity", "0"),
                       field("  Fee Floor Multiplier", "0.000x"), field("  Leader Weight", "0"), "\n",
                       info("Lane: fast"), field("  Admitted", "0"), field("  Rejected (rate-limited)", "0"),
                       field("  Rejected (fee-floor)", "0"), field("  Rejected (mempool-full)", "0"),
                       field("  Refill (tx/s)", "2.000"), field("  Burst Capacity", "0"),
                       field("  Fee Floor Multiplier", "1.500x"), field("  Leader Weight", "4")})},
        {.name = "mempool-lane: address as typed; bucket null",
         .args = {"node", "mempool-lane", "ABC"}, .method = "velkor_getMempoolLane",
         .params = R"([{"address":"ABC"}])", .reply = json::parse(R"({"address":"0xabc","bucket":null})"),
         .out = lines({header("Mempool Lane Resolution"), field("Address", "0xabc"),
                       field("Assigned Lane", "(unknown)"), field("Bucket Key", "(unknown)"),
                       field("Fee Floor Multiplier", "0.000x"), field("Lane Refill (tx/s)", "0.000"),
                       field("Lane Burst Capacity", "0"),
                       info("Bucket has not been instantiated yet (no traffic from this address)")})},
        {.name = "mempool-lane: an empty bucket object",
         .args = {"node", "mempool-lane", "0x1"}, .method = "velkor_getMempoolLane",
         .params = R"([{"address":"0x1"}])", .reply = json::parse(R"({"bucket":{}})"),
         .out = lines({header("Mempool Lane Resolution"), field("Address", "(unknown)"),
                       field("Assigned Lane", "(unknown)"), field("Bucket Key", "(unknown)"),
                       field("Fee Floor Multiplier", "0.000x"), field("Lane Refill (tx/s)", "0.000"),
                       field("Lane Burst Capacity", "0"), "\n", info("Current Bucket State"),
                       field("  Tokens Available", "0.000"), field("  Capacity", "0"),
                       field("  Refill (tx/s)", "0.000")})},
        {.name = "storage store of an empty file",
         .args = {"node", "storage", "store", "--object-id", "o", "--owner", "ab", "--file", "/dev/null"},
         .method = "velkor_storageStoreObject",
         .params = R"([{"object_id":"o","owner":"ab","data":"","data_shards":4,"parity_shards":2}])",
         .reply = "ok", .out = header("Store Object") + "\"ok\"\n"},
        {.name = "storage set-pricing: capacity only",
         .args = {"node", "storage", "set-pricing", "--capacity", "+007"}, .method = "velkor_storageSetPricing",
         .params = R"([{"mode":"dynamic","capacity":"7","min_rate":"1"}])", .reply = 1,
         .out = header("Set Storage Pricing (network-dynamic)") + "1\n"},
        {.name = "compute set-pricing: largest capacity, max rate last",
         .args = {"node", "compute", "set-pricing", "--capacity", "340282366920938463463374607431768211455",
                  "--max-rate", "0"},
         .method = "velkor_computeSetPricing",
         .params = R"([{"mode":"dynamic","capacity":"340282366920938463463374607431768211455","min_rate":"1","max_rate":"0"}])",
         .reply = 1, .out = header("Set Compute Pricing (network-dynamic)") + "1\n"},
        {.name = "storage status: a numeric rate and an oversized count fall back",
         .args = {"node", "storage", "status"}, .method = "velkor_storageStatus", .params = "[]",
         .reply = json::parse(R"({"effective_rate_wei":5,"object_count":18446744073709551616})"),
         .out = header("Storage Provider Status") + field("Effective Rate (wei/byte-epoch)", "0") +
                field("Objects Stored", "0")},
        {.name = "compute status",
         .args = {"node", "compute", "status"}, .method = "velkor_computeStatus", .params = "[]",
         .reply = json::parse(R"({"effective_rate_wei":"99","active_rentals":3})"),
         .out = header("Compute Provider Status") + field("Effective Rate (wei/epoch)", "99") +
                field("Active Rentals", "3")},
        {.name = "compute settle-epoch: proof_valid is always true",
         .args = {"node", "compute", "settle-epoch", "--rental-id", "r1"}, .method = "velkor_computeSettleEpoch",
         .params = R"([{"rental_id":"r1","proof_valid":true}])", .reply = true,
         .out = header("Settle Compute Epoch") + "true\n"},
        {.name = "compute book-rental: values unvalidated",
         .args = {"node", "compute", "book-rental", "--renter", "abc", "--total-epochs", "0"},
         .method = "velkor_computeBookRental", .params = R"([{"renter":"abc","total_epochs":0}])",
         .reply = json::object(), .out = header("Book Compute Rental") + "{}\n"},
        // A node error: the header stays, the command fails.
        {.name = "peers node error", .args = {"node", "peers"}, .method = "velkor_peerCount", .params = "[]",
         .error = kBoom, .out = header("Connected Peers"), .status = 1, .err = "Error: RPC error [-32000]: boom"},
        {.name = "storage deal node error", .args = {"node", "storage", "deal", "--deal-id", "d"},
         .method = "velkor_storageGetDeal", .params = R"([{"deal_id":"d"}])", .error = kBoom,
         .out = header("Storage Deal"), .status = 1, .err = "RPC error [-32000]: boom"},
        {.name = "did-document node error prints nothing", .args = {"node", "did-document"},
         .method = "velkor_nodeDidDocument", .params = "{}", .error = kBoom, .out = "", .status = 1},
        // Local checks: nothing is sent.
        {.name = "sync-range start above end", .args = {"node", "sync-range", "--start", "10", "--end", "5"},
         .status = 1, .err = "Error: --start (10) must be <= --end (5)"},
        {.name = "fee-market blocks 0", .args = {"node", "fee-market", "--blocks", "0"}, .status = 1,
         .err = "Error: --blocks must be in 1..=1024 (got 0)"},
        {.name = "fee-market blocks 1025", .args = {"node", "fee-market", "--blocks", "1025"}, .status = 1,
         .err = "Error: --blocks must be in 1..=1024 (got 1025)"},
        {.name = "fee-market blank percentile", .args = {"node", "fee-market", "--percentiles", "25, ,75"},
         .status = 1, .err = "Error: invalid --percentiles: cannot parse float from empty string"},
        {.name = "fee-market bad percentile", .args = {"node", "fee-market", "--percentiles", "25,abc"},
         .status = 1, .err = "Error: invalid --percentiles: invalid float literal"},
        {.name = "store of a missing file", .args = {"node", "storage", "store", "--object-id", "o", "--owner", "a",
                                                     "--file", "/nonexistent/x"},
         .status = 1, .err = "Error: reading /nonexistent/x: No such file or directory (os error 2)"},
    };
    for (const auto& row : rows) check(row);
}

TEST(Node, StoreSendsTheFileAsPythonEncodesIt) {
    TempDir dir;
    std::vector<fs::path> files;
    // Lengths 1, 2 and 3 end in two, one and no padding signs, and 1000 = 3 x 333 + 1 ends in two
    // again after 1336 characters. The bytes 0xff and 0x80 are not valid UTF-8 here, so treating
    // the file as text could change or refuse them.
    for (const std::string& content : {std::string("\x01"), std::string("\x01\xff"), std::string("abc"),
                                      std::string(1000, '\x80')}) {
        files.push_back(dir.path() / ("f" + std::to_string(files.size())));
        // The stream is a temporary and closes at the end of the statement, so the content is
        // written out before python_base64 and the command read it. Binary mode keeps the bytes as
        // they are.
        std::ofstream(files.back(), std::ios::binary) << content;
    }
    const std::vector<std::string> expected = python_base64(files);
    for (std::size_t i = 0; i < files.size(); ++i) {
        // The shard counts 0 and 9 pass through as given, so the command leaves judging them to
        // the node; without the options the table above expects 4 and 2. The owner keeps its 0x
        // prefix, just as "ab" is sent without one there.
        check({.name = files[i].filename().string(),
               .args = {"node", "storage", "store", "--object-id", "o", "--owner", "0xab", "--file", files[i].string(),
                        "--data-shards", "0", "--parity-shards", "9"},
               .method = "velkor_storageStoreObject",
               .params = R"([{"object_id":"o","owner":"0xab","data":")" + expected[i] +
                         R"(","data_shards":0,"parity_shards":9}])",
               .reply = json::object(),
               .out = header("Store Object") + "{}\n"});
    }
}

TEST(Node, UsageErrors) {
    // The capacity has to be a plain decimal number that fits in 128 bits: -1, 0x10 and 2^128, one
    // above the largest value accepted in the table above, are refused. settle-epoch takes no
    // --proof-valid option, since it sends true by itself. The last two cases leave out a required
    // argument, --end and the address.
    const std::vector<std::vector<std::string>> cases = {
        {"node", "restart"},
        {"node", "storage", "set-pricing", "--capacity", "-1"},
        {"node", "storage", "set-pricing", "--capacity", "0x10"},
        {"node", "storage", "set-pricing", "--capacity", "340282366920938463463374607431768211456"},
        {"node", "compute", "settle-epoch", "--rental-id", "r", "--proof-valid", "false"},
        {"node", "sync-range", "--start", "1"},
        {"node", "mempool-lane"},
    };
    for (const auto& args : cases) check_usage_error(args, "");
    // A group named without a sub-command is a usage error as well, and its help has to be the
    // group's own: the usage line must carry the group name, not just `velkor node`.
    for (const char* group : {"alias", "storage", "compute", "enroll", "own"}) {
        const RunResult r = run_velkor({"node", group});
        EXPECT_EQ(r.status, 2) << group << r;
        EXPECT_NE(r.err.find("Usage: velkor node " + std::string(group)), std::string::npos) << r;
    }
    const RunResult r = run_velkor({"node"});
    EXPECT_EQ(r.status, 2);
    // Compares first positions in the help text to fix the order of the sub-commands. A missing
    // start fails as well, because find() then gives npos, the largest value.
    EXPECT_LT(r.err.find("start"), r.err.find("did-document"));
    EXPECT_LT(r.err.find("did-document"), r.err.find("own"));
}

// Runs status as text and as JSON against one node whose answers are partly mistyped, then as text
// against a node whose first call fails. The text form drops what it cannot read, while the JSON
// form passes node_id and roles on as they came.
TEST(Node, StatusReadsFourCallsAndTheRestStatusDocument) {
    FakeNode node;
    node.on("velkor_nodeInfo")
        .result(json::parse(R"({"node_id":"abcdefgh12345678XYZ","roles":["validator",7,"storage"],"chain":"c"})"));
    // 0x64 is 100. The finalized block is not asked for but derived, three below the best one: 100
    // - 3 = 97.
    node.on("eth_blockNumber").result("0x64");
    node.on("net_peerCount").result("0x3");
    node.on("net_listening").result("true");  // not a boolean: listening false
    // The fake node's port is no well-known one, so the REST base is port - 465:
    // nothing listens there and the fallback goes to 127.0.0.1:8080.
    const RunResult text = run_velkor({"node", "status", "--rpc", node.url()});
    EXPECT_EQ(text.status, 0) << text;
    // The 19-character id is cut to its first eight and last eight characters. The number 7 among
    // the roles is skipped. With no status document to say otherwise, the text form reports the
    // node as running.
    EXPECT_EQ(text.out, lines({header("Node Status"), success("Node is running"), "\n",
                               field("Node ID", "abcdefgh...45678XYZ"), field("Roles", "validator, storage"),
                               field("Chain", "c"), "\n"}) +
                            "  \x1b[1mStatus              \x1b[0m \x1b[32m●\x1b[0m\n" + std::string(25, ' ') +
                            "Running\n\n" + field("Best Block", "100") + field("Finalized Block", "97") +
                            field("Connected Peers", "3"));
    const auto requests = node.requests_for("eth_blockNumber");
    ASSERT_EQ(requests.size(), 1u);
    // The id 2 shows the numbering: velkor_nodeInfo is asked first and takes 1, and the block
    // number follows.
    EXPECT_EQ(requests[0].body, rpc_body("eth_blockNumber", "[]", 2));

    const RunResult js = run_velkor({"node", "status", "--rpc", node.url(), "--format", "json"});
    EXPECT_EQ(js.status, 0) << js;
    // In JSON form the title goes to standard error, so that standard output is a single JSON
    // document a program can parse.
    EXPECT_EQ(js.err, header("Node Status"));
    // The answers had no version and no status document was found, so both version and status read
    // unknown. That differs from the text form, which says Running for the same node.
    EXPECT_EQ(js.out, "{\n  \"node_id\": \"abcdefgh12345678XYZ\",\n  \"roles\": [\n    \"validator\",\n    7,\n"
                          "    \"storage\"\n  ],\n  \"version\": \"unknown\",\n  \"chain\": \"c\",\n  \"status\": "
                          "\"unknown\",\n  \"best_block\": 100,\n  \"finalized_block\": 97,\n  \"peers\": 3,\n"
                          "  \"listening\": false\n}\n");

    // An error on the first call ends the run: nothing else is asked.
    FakeNode failing;
    failing.on("velkor_nodeInfo").error(-1, "down");
    const RunResult r = run_velkor({"node", "status", "--rpc", failing.url()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, header("Node Status"));
    EXPECT_EQ(failing.requests().size(), 1u);
}

// Here the status document is found, but the node's answers are poorer than above: a string for
// the node info, a count without digits and an error for listening. None of these fails the
// command; the id, role and chain lines disappear and the count becomes 0.
TEST(Node, StatusTakesTheStatusDocumentWhateverItsHttpStatus) {
    FakeNode node;
    node.on("velkor_nodeInfo").result("not an object");
    // Near the start of the chain the finalized block stops at 0 instead of wrapping around: 2 - 3
    // gives 0.
    node.on("eth_blockNumber").result("0x2");
    node.on("net_peerCount").result("0x");
    // Unlike an error from velkor_nodeInfo, an error here does not end the run; the text form has
    // no line for listening.
    node.on("net_listening").error(-1, "no");
    // The body is used despite the 404. node_state wins over status, so the node shows as Syncing
    // with the red mark, not as Synced. The uptime is not split into days: 90061 = 25 x 3600 + 1 x
    // 60 + 1, giving 25h 1m 1s.
    node.get("/status").http(404, R"({"node_state":"Syncing","status":"Synced","uptime_secs":90061})");
    // "127.1" is the loopback address without the text the REST rule looks
    // for, so the REST base is the endpoint itself.
    const std::string url = "http://127.1:" + std::to_string(node.port());
    const RunResult r = run_velkor({"node", "status", "--rpc", url});
    EXPECT_EQ(r.status, 0) << r;
    EXPECT_EQ(r.out, lines({header("Node Status"), success("Node is running"), "\n", "\n"}) +
                         "  \x1b[1mStatus              \x1b[0m \x1b[31m○\x1b[0m\n" + std::string(25, ' ') +
                         "Syncing\n\n" + field("Best Block", "2") + field("Finalized Block", "0") +
                         field("Connected Peers", "0") + field("Uptime", "25h 1m 1s"));
    EXPECT_EQ(node.requests().back().target, "/status");
}

TEST(Node, FeeMarketSendsThreeCallsInOrder) {
    FakeNode node;
    node.on("eth_gasPrice").result("0x3e8");
    // The upper-case prefix is not read as hexadecimal, so the text readout shows the value as it
    // came rather than 16 or 0. The gas price 0x3e8, in contrast, is converted to 1000.
    node.on("eth_maxPriorityFeePerGas").result("0X10");
    // The last base fee is the one shown, and its doubled prefix is stripped in full: 0x0x1f
    // leaves 1f, which is 31. The text x among the ratios counts as 0 but still as an entry, so
    // the average is (0.5 + 0) / 2 = 0.250.
    node.on("eth_feeHistory")
        .result(json::parse(R"({"baseFeePerGas":["0x1","0x0x1f"],"gasUsedRatio":[0.5,"x"]})"));
    // The empty piece between the two commas is dropped, whereas a piece holding a space is
    // refused in the table above. The last piece, nan, parses as a float, but JSON has no such
    // number, so it is sent as null.
    const RunResult r = run_velkor({"node", "fee-market", "--rpc", node.url(), "--percentiles", "90,,10, nan"});
    EXPECT_EQ(r.status, 0) << r;
    EXPECT_EQ(r.out, lines({header("Fee Market (EIP-1559)"), field("Effective Gas Price (wei)", "1000"),
                            field("Suggested Priority Tip (wei)", "0X10"),
                            field("Base Fee Samples", "2 entries (last = next-block prediction)"),
                            field("Next-Block Base Fee (wei)", "31"), field("Avg Gas-Used Ratio", "0.250")}));
    const auto reqs = node.requests();
    ASSERT_EQ(reqs.size(), 3u);
    // 0xa is the block count of 10 used without --blocks. The percentiles keep the typed order, 90
    // before 10, and are sent as floats. The id 3 belongs to the third call.
    EXPECT_EQ(reqs[2].body, rpc_body("eth_feeHistory", R"(["0xa","latest",[90.0,10.0,null]])", 3));

    // 1024 is the upper end of the range allowed for --blocks; the table above refuses 1025. The
    // JSON form repeats the three answers untouched, 0X10 and 0x0x1f included.
    const RunResult js = run_velkor({"node", "fee-market", "--rpc", node.url(), "--format", "json", "--blocks", "1024"});
    EXPECT_EQ(js.out, "{\n  \"gasPrice\": \"0x3e8\",\n  \"maxPriorityFeePerGas\": \"0X10\",\n  \"feeHistory\": {\n"
                      "    \"baseFeePerGas\": [\n      \"0x1\",\n      \"0x0x1f\"\n    ],\n    \"gasUsedRatio\": [\n"
                      "      0.5,\n      \"x\"\n    ]\n  }\n}\n");
    // back() picks the second run's request, as the node keeps those of both. 4 x 256 = 1024 is
    // 0x400.
    EXPECT_EQ(node.requests_for("eth_feeHistory").back().rpc_params->at(0), "0x400");
}

// Each block that needs a node has its own, so requests().at(0) is the request of that block's
// run. Success here means that the node answered with something other than null or that the
// connection was refused; the other two outcomes give status 1.
TEST(Node, StopCountsOnlyARefusedConnectionAsStopped) {
    {
        FakeNode node;
        // The value is not looked at: even false counts as a signal received, in contrast to the
        // null result further down, which is an error.
        node.on("velkor_shutdown").result(false);
        const RunResult r = run_velkor({"node", "stop", "--force", "--rpc", node.url()});
        EXPECT_EQ(r.status, 0) << r;
        EXPECT_EQ(r.out, header("Stopping Node") + warning("Force stop requested - no graceful shutdown") +
                             success("Node stop signal sent successfully"));
        EXPECT_EQ(node.requests().at(0).body, rpc_body("velkor_shutdown", R"([{"force":true}])"));
    }
    {
        // A node's own error that mentions a connection is not a stopped node.
        FakeNode node;
        node.on("velkor_shutdown").error(-32000, "connection pool refused the request");
        const RunResult r = run_velkor({"node", "stop", "--rpc", node.url()});
        EXPECT_EQ(r.status, 1) << r;
        // The message holds both "connection" and "refused", so telling a stopped node by
        // searching the text would wrongly report success here. The decision has to rest on the
        // kind of failure.
        EXPECT_NE(r.err.find("Error: RPC error [-32000]: connection pool refused the request"), std::string::npos);
        EXPECT_EQ(node.requests().at(0).body, rpc_body("velkor_shutdown", R"([{"force":false}])"));
    }
    {
        FakeNode node;
        node.on("velkor_shutdown").null_result();
        const RunResult r = run_velkor({"node", "stop", "--rpc", node.url()});
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("Empty RPC response"), std::string::npos);
    }
    {
        // Nothing listens: the node is down, and that is what was asked for.
        const std::string url = refused_url();
        const RunResult r = run_velkor({"node", "stop", "--rpc", url});
        EXPECT_EQ(r.status, 0) << r;
        EXPECT_EQ(r.out, header("Stopping Node") + info("Node is not running or already stopped"));
    }
}

// ------------------------------------------------------------------ start

// A stand-in node program: writes its arguments (one per line), the value
// of VELKOR_PROBE and whether it was started with SIGXFSZ (25) ignored to a
// file, then exits with the status in NODE_EXIT.
std::shared_ptr<TempHome> home_with_stand_in() {
    auto home = std::make_shared<TempHome>();
    fs::create_directories(home->path() / "bin");
    const fs::path script = home->path() / "bin" / "velkor-node";
    // The record is emptied at the start of a run, so several runs can share one home. Signal n is
    // bit n - 1 of the SigIgn mask in /proc, hence the shift by 24 for signal 25; this ties the
    // script to Linux. The temporary stream closes at the end of the statement, before the script
    // is made executable and run.
    std::ofstream(script) << "#!/bin/sh\n"
                             "out=\"$HOME/node-run.txt\"\n"
                             ": > \"$out\"\n"
                             "for a in \"$@\"; do printf '%s\\n' \"$a\" >> \"$out\"; done\n"
                             "printf 'probe=%s\\n' \"$VELKOR_PROBE\" >> \"$out\"\n"
                             "ignored=$(sed -n 's/^SigIgn:[[:space:]]*//p' /proc/$$/status)\n"
                             "printf 'xfsz-ignored=%s\\n' $(( (0x$ignored >> 24) & 1 )) >> \"$out\"\n"
                             "exit \"${NODE_EXIT:-0}\"\n";
    ::chmod(script.c_str(), 0755);
    return home;
}

TEST(NodeStart, RunsTheNodeProgramWithItsArguments) {
    auto home = home_with_stand_in();
    const std::string path = (home->path() / "bin").string() + ":/usr/bin:/bin";
    struct Case {
        std::string name;
        std::vector<std::string> args;
        EnvVars env;
        std::vector<std::string> node_args;
        int status;
    };
    const std::string instance = (home->velkor_home() / "instances" / "default").string();
    const std::vector<Case> cases = {
        {"defaults", {}, {}, {"--roles", "micro", "--rpc-addr", "127.0.0.1:9944", "--listen-addr",
                              "/ip4/0.0.0.0/tcp/30333", "--data-dir", instance}, 0},
        {"roles normalised, tilde expanded, config kept as typed",
         {"--roles", " AI , Storage,gpu,storage", "--data-dir", "~/node1", "--config", "~/node.toml", "--p2p-addr",
          "10.0.0.5"},
         {},
         {"--roles", "ai,compute,storage", "--rpc-addr", "127.0.0.1:9944", "--listen-addr", "/ip4/10.0.0.5/tcp/30333",
          "--data-dir", (home->path() / "node1").string(), "--config", "~/node.toml"},
         0},
        {"environment data dir; a:b:c", {"--p2p-addr", "a:b:c"}, {{"VELKOR_DATA_DIR", "~/n2"}},
         {"--roles", "micro", "--rpc-addr", "127.0.0.1:9944", "--listen-addr", "/ip4/a/tcp/b", "--data-dir",
          (home->path() / "n2").string()},
         0},
        {"a failing node program fails the command", {"--roles", ","}, {{"NODE_EXIT", "3"}},
         {"--roles", "micro", "--rpc-addr", "127.0.0.1:9944", "--listen-addr", "/ip4/0.0.0.0/tcp/30333",
          "--data-dir", instance},
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RunOptions o{.home = home};
        o.env = c.env;
        // Set after o.env = c.env, since that assignment replaces the whole map and would discard
        // PATH and VELKOR_PROBE.
        o.env["PATH"] = path;
        o.env["VELKOR_PROBE"] = "inherited";
        std::vector<std::string> args = {"node", "start"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const RunResult r = run_velkor(args, o);
        EXPECT_EQ(r.status, c.status) << r;
        std::string expected;
        for (const auto& a : c.node_args) expected += a + "\n";
        expected += "probe=inherited\n";
        // The program ignores the file-size signal for itself, not for the
        // programs it starts.
        expected += "xfsz-ignored=0\n";
        // Compares the whole record, so an extra, missing or moved argument is a failure, not just
        // a wrong value.
        EXPECT_EQ(read_file(home->path() / "node-run.txt"), expected);
        // Reported once the program has been launched, so it is expected in the failing case too.
        EXPECT_NE(r.out.find(success("Node started successfully!")), std::string::npos) << r;
        if (c.status == 0) {
            EXPECT_TRUE(r.out.ends_with(success("Node exited successfully"))) << r;
        } else {
            // The literal 3 is the NODE_EXIT value of the one failing case, so a new case with
            // another exit code would need this text changed. The command itself ends with status
            // 1 and does not pass the 3 on.
            EXPECT_TRUE(r.out.ends_with(warning("Node exited with code: 3"))) << r;
            EXPECT_EQ(r.err, "Error: velkor-node exited with code 3\n");
        }
    }
    // The summary of the default run.
    RunOptions o{.home = home};
    o.env["PATH"] = path;
    const RunResult r = run_velkor({"node", "start", "--metrics"}, o);
    EXPECT_EQ(r.out, lines({header("Starting Velkor Network Node"), field("Roles", "micro"),
                            field("Data Directory", instance), field("RPC Address", "127.0.0.1:9944"),
                            field("P2P Address", "0.0.0.0:30333"), field("Metrics Enabled", "true"), "\n",
                            info("RPC endpoint: http://127.0.0.1:9944"), info("Starting velkor-node binary..."),
                            success("Node started successfully!"), info("Node is now running. Press Ctrl+C to stop."),
                            "\n", success("Node exited successfully")}));
}

TEST(NodeStart, FailuresBeforeAndAtLaunch) {
    auto home = std::make_shared<TempHome>();
    RunOptions o{.home = home};
    // This directory is not created, so the lookup of velkor-node must fail whatever is installed
    // on the machine.
    o.env["PATH"] = (home->path() / "nowhere").string();
    // An unknown role: only the header, nothing launched.
    RunResult r = run_velkor({"node", "start", "--roles", "validator,Foo-Bar"}, o);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, header("Starting Velkor Network Node"));
    // The message quotes the option as typed but names the role in its normalised form, Foo-Bar as
    // foo_bar. Just the title was printed, so the roles are checked before the summary.
    EXPECT_EQ(r.err, "Error: Invalid --roles \"validator,Foo-Bar\": unknown network role: foo_bar\n");
    // No program on the search path: the summary, then the launch failure,
    // and no claim that the node started.
    r = run_velkor({"node", "start", "--data-dir", "data"}, o);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.out.ends_with(info("Starting velkor-node binary..."))) << r;
    EXPECT_EQ(r.out.find("Node started"), std::string::npos);
    EXPECT_EQ(r.err, "Error: Failed to start velkor-node: No such file or directory (os error 2). Is it installed?\n");
    // Empty paths are usage errors.
    r = run_velkor({"node", "start", "--config", ""}, o);
    // Status 2 marks a usage error, in contrast to status 1 for the two failures above, which come
    // after the title.
    EXPECT_EQ(r.status, 2);
}

}  // namespace
}  // namespace velkor::test
