// `discover`, `siwv`, `keri` and `set-username` against the fake node: the
// exact params, the output with its fallbacks, the local refusals, usage
// errors and the failures of the node.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "command_case.hpp"
#include "support/file_util.hpp"

namespace velkor::test {
namespace {

namespace fs = std::filesystem;

// Checks the commands that query the node, build or parse messages, and set the user's name. Most
// tests feed tables of CommandCase rows to `check`, which pair arguments and a canned reply with
// the expected request and output, and then add dead-node and usage-error runs. The `set-username`
// tests work differently: they run the binary on a temporary home and read `config.json`
// afterwards, because the name has to be stored there whether or not the node accepts it. There
// the DID read from the saved file is also what the expected output and request are built from.
TEST(Discover, EachSubCommandReadsItsAnswer) {
    // The row's name is taken from the reply before the reply is moved into the row. Members in a
    // brace list are initialised from left to right, so `.name` must stay ahead of `.reply`, or
    // the dump would see a moved-from value. The two helpers below depend on the same order.
    const auto reach = [](json reply, std::string out) {
        return CommandCase{.name = "reachability " + reply.dump(),
                           .args = {"discover", "reachability"},
                           .method = "velkor_nodeReachability",
                           .params = "[]",
                           .reply = std::move(reply),
                           .out = header("Node Reachability") + "\n" + out};
    };
    // The blank line after the header belongs to a successful answer. The failure rows further
    // down expect the header without it, so the program prints it only once the query has
    // succeeded.
    const auto peers = [](json reply, std::string out) {
        return CommandCase{.name = "local-peers " + reply.dump(),
                           .args = {"discover", "local-peers"},
                           .method = "velkor_localPeers",
                           .params = "[]",
                           .reply = std::move(reply),
                           .out = header("Local Network Peers") + "\n" + out};
    };
    const auto profile = [](json reply, std::string out) {
        return CommandCase{.name = "profile " + reply.dump(),
                           .args = {"discover", "profile"},
                           .method = "velkor_nodeProfile",
                           .params = "[]",
                           .reply = std::move(reply),
                           .out = header("Node Serving Profile") + "\n" + out};
    };
    // Replies of the wrong shape degrade instead of failing. Only a boolean `false` means
    // networking is off; the text `"false"` does not. The peer count comes from `count` alone, so
    // two named peers without it still show 0, and -1 or 2.5 also show 0. Peers that are not text
    // are skipped, and the hint about no peers needs an empty list. Profile lines keep a fixed
    // order, a capacity given as text is left out, and a device that is not an object still counts
    // and prints `? []`.
    const CommandCase rows[] = {
        reach(json{{"available", false}, {"tier", "public"}},
              info("Networking is not running; reachability tier is unknown.")),
        reach(json{{"available", "false"}, {"tier", "public"}}, field("Tier", "public")),
        reach(json::array({1}), field("Tier", "unknown")),
        peers(json{{"available", false}}, info("Networking is not running; no local peer set available.")),
        peers(json{{"count", 3}, {"local_peers", json::array()}},
              field("Local Peers", "3") + info("No peers discovered on the local segment yet.")),
        peers(json{{"local_peers", {"p1", 5, "p2"}}}, field("Local Peers", "0") + field("Peer", "p1") + field("Peer", "p2")),
        peers(json{{"count", -1}, {"local_peers", {5}}}, field("Local Peers", "0")),
        peers(json{{"count", 2.5}}, field("Local Peers", "0")),
        profile(json{{"devices", json::array()},
                     {"serving_cap_key", "cap"},
                     {"serving_backend", "cuda"},
                     {"serving_vram_gb", 24},
                     {"os", "linux"},
                     {"cpu_arch", "x86_64"},
                     {"llama_commit", "abc"}},
                field("llama.cpp Commit", "abc") + field("CPU Architecture", "x86_64") + field("OS", "linux") +
                    field("Serving Capacity", "24.00 GB") + field("Serving Backend", "cuda") +
                    field("Capability Key", "cap") + "\n" + field("Devices", "0")),
        profile(json{{"serving_vram_gb", "24"},
                     {"serving_backend", nullptr},
                     {"devices", {json{{"description", "GPU 0"}, {"backend", "cuda"}}, json::object(), 7}}},
                field("Serving Backend", "null") + "\n" + field("Devices", "3") + field("Device", "GPU 0 [cuda]") +
                    field("Device", "? []") + field("Device", "? []")),
        profile(json{{"serving_vram_gb", 7.5}, {"serving_backend", {{"k", 1}}}},
                field("Serving Capacity", "7.50 GB") + field("Serving Backend", "{\"k\":1}")),
        profile(json::array(), ""),
    };
    for (const auto& row : rows) check(row);

    // A failed query is one line with the sub-command's prefix, and a failure.
    const CommandCase failures[] = {
        {.name = "reachability: node error",
         .args = {"discover", "reachability"},
         .method = "velkor_nodeReachability",
         .params = "[]",
         .error = kNodeBoom,
         .out = header("Node Reachability"),
         .status = 1,
         .err = "Error: Failed to query reachability: RPC error [-32000]: boom\n"},
        {.name = "profile: null answer",
         .args = {"discover", "profile"},
         .method = "velkor_nodeProfile",
         .params = "[]",
         .reply = nullptr,
         .out = header("Node Serving Profile"),
         .status = 1,
         .err = "Error: Failed to query node profile: Empty RPC response\n"},
    };
    // These rows differ from the fallbacks above in that no usable answer exists. A null result is
    // treated as an empty response and fails, although an empty array is accepted for the same
    // profile command.
    for (const auto& row : failures) check(row);
    // The address refuses connections, so the error comes from the transport and not from a node.
    // The expected text has a slash after the address because the URL is printed in its normalised
    // form.
    const std::string dead = refused_url();
    const RunResult r = run_velkor({"discover", "local-peers", "--rpc", dead});
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_EQ(r.out, header("Local Network Peers"));
    EXPECT_TRUE(starts_with(r.err, "Error: Failed to query local peers: error sending request for url (" + dead + "/)\n"))
        << r;
    // The cause chain must stay out of the output: a failed query is reported on one line.
    EXPECT_EQ(r.err.find("Caused by"), std::string::npos) << r;
    check_usage_errors({{{"discover", "neighbours"}, "neighbours"}});
    EXPECT_EQ(run_velkor({"discover"}).status, 2);
}

TEST(Siwv, BuildAndParseGoToTheNode) {
    // The `--json` text is parsed and sent again in compact form, so ` [1, 2] ` becomes `[1,2]`
    // while object members keep the order in which they were typed. Text that does not parse is
    // refused locally, so that row names no method; in `{"a":1,}` the closing brace is the eighth
    // character, hence column 8. Replies are printed as indented JSON, which leaves a plain string
    // in quotes. Line breaks in `--message`, including `\r\n`, must reach the node unchanged.
    const CommandCase rows[] = {
        {.name = "build: object as written",
         .args = {"siwv", "build", "--json", R"({"nonce":"n1","domain":"a.b","chain_id":7})"},
         .method = "velkor_siwvBuildMessage",
         .params = R"({"nonce":"n1","domain":"a.b","chain_id":7})",
         .reply = "a.b wants you to sign in",
         .out = header("SIWV Build") + "\"a.b wants you to sign in\"\n"},
        {.name = "build: array sent unchanged",
         .args = {"siwv", "build", "--json", " [1, 2] "},
         .method = "velkor_siwvBuildMessage",
         .params = "[1,2]",
         .reply = json{{"message", "m"}},
         .out = header("SIWV Build") + "{\n  \"message\": \"m\"\n}\n"},
        {.name = "build: trailing comma",
         .args = {"siwv", "build", "--json", R"({"a":1,})"},
         .out = header("SIWV Build"),
         .status = 1,
         .err = "Error: trailing comma at line 1 column 8\n"},
        {.name = "parse: line breaks kept",
         .args = {"siwv", "parse", "--message", "a.b wants you\n\nURI: x\r\n"},
         .method = "velkor_siwvParseMessage",
         .params = R"({"message":"a.b wants you\n\nURI: x\r\n"})",
         .reply = json{{"domain", "a.b"}, {"address", "0x1"}},
         .out = header("SIWV Parse") + "{\n  \"domain\": \"a.b\",\n  \"address\": \"0x1\"\n}\n"},
        {.name = "parse: empty message",
         .args = {"siwv", "parse", "--message="},
         .method = "velkor_siwvParseMessage",
         .params = R"({"message":""})",
         .error = kNodeBoom,
         .out = header("SIWV Parse"),
         .status = 1,
         .err = "Error: RPC error [-32000]: boom\n"},
    };
    for (const auto& row : rows) check(row);
    // An empty object is valid input, so this run gets past parsing and fails only at the
    // connection.
    check_dead_node({"siwv", "build", "--json", "{}"}, header("SIWV Build"));
    check_usage_errors({{{"siwv", "parse"}, "message"}, {{"siwv", "build"}, "json"}});
    EXPECT_EQ(run_velkor({"siwv"}).status, 2);
}

TEST(Keri, BuildInceptionSendsTheKeyLists) {
    // Lists are split at commas, trimmed and stripped of empty pieces. Inner spaces survive, as in
    // `a b`, duplicates are kept, and the no-break space after the last `zz` is trimmed as well. A
    // list with nothing left is sent as `[]` and not refused. A threshold appears in the params
    // only when its option was given, so 0 is sent as a real value and is distinct from leaving it
    // out.
    const CommandCase rows[] = {
        {.name = "pieces trimmed, empty ones dropped",
         .args = {"keri", "build-inception", "--signing-keys-hex", " aa , bb,,cc,", "--next-key-digests-hex",
                  "a b,zz,zz\u00a0"},
         .method = "velkor_keriBuildInception",
         .params = R"({"signing_keys_hex":["aa","bb","cc"],"next_key_digests_hex":["a b","zz","zz"]})",
         .reply = json{{"v", "KERI10"}},
         .out = header("KERI Inception") + "{\n  \"v\": \"KERI10\"\n}\n"},
        {.name = "empty lists, both thresholds",
         .args = {"keri", "build-inception", "--signing-keys-hex", "", "--next-key-digests-hex", " , ,",
                  "--signing-threshold", "0", "--next-threshold", "255"},
         .method = "velkor_keriBuildInception",
         .params = R"({"signing_keys_hex":[],"next_key_digests_hex":[],"signing_threshold":0,"next_threshold":255})",
         .reply = json::array(),
         .out = header("KERI Inception") + "[]\n"},
        {.name = "next threshold alone",
         .args = {"keri", "build-inception", "--signing-keys-hex", "aa", "--next-key-digests-hex", "dd",
                  "--next-threshold", "1"},
         .method = "velkor_keriBuildInception",
         .params = R"({"signing_keys_hex":["aa"],"next_key_digests_hex":["dd"],"next_threshold":1})",
         .error = kNodeBoom,
         .out = header("KERI Inception"),
         .status = 1,
         .err = "Error: RPC error [-32000]: boom\n"},
    };
    for (const auto& row : rows) check(row);
    check_dead_node({"keri", "build-inception", "--signing-keys-hex", "a", "--next-key-digests-hex", "b"},
                    header("KERI Inception"));
    const std::vector<std::string> base = {"keri", "build-inception", "--signing-keys-hex", "a",
                                           "--next-key-digests-hex", "b"};
    // Works on a copy of the valid command line, so each usage row adds exactly one mistake and
    // the rows do not affect each other. Thresholds run from 0 to 255: the table above accepts
    // both ends, and 256, -1 and 2.5 are refused here. Repeating `--signing-keys-hex` is an error
    // too, so the second list does not replace the first.
    auto with = [&](std::vector<std::string> extra) {
        auto v = base;
        v.insert(v.end(), extra.begin(), extra.end());
        return v;
    };
    check_usage_errors({
        {{"keri", "build-inception", "--signing-keys-hex", "a"}, "--next-key-digests-hex"},
        {with({"--signing-threshold", "256"}), "256"},
        {with({"--next-threshold", "-1"}), "--next-threshold"},
        {with({"--next-threshold", "2.5"}), "2.5"},
        {with({"--signing-keys-hex", "c"}), "signing-keys-hex"},
    });
    EXPECT_EQ(run_velkor({"keri"}).status, 2);
}

// Reads the whole file as bytes, without newline translation. A file that cannot be opened yields
// an empty string, which `json::parse` in the callers then rejects by throwing.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(SetUsername, RefusesNamesBeforeTouchingTheConfiguration) {
    const std::pair<std::string, std::string> rows[] = {
        {"ab", "Username must be at least 3 characters"},
        {"@@@", "Username cannot be empty"},
        {std::string(21, 'a'), "Username must be at most 20 characters"},
        {"al@ce", "Username can only contain lowercase letters, digits, and underscores"},
        {"al-ce", "Username can only contain lowercase letters, digits, and underscores"},
        {"a.b.c", "Username can only contain lowercase letters, digits, and underscores"},
        {"_alice", "Username must not start or end with an underscore"},
        {"alice_", "Username must not start or end with an underscore"},
        {"\u00e9", "Username must be at least 3 characters"},
        {"\u00e9\u00e9", "Username can only contain lowercase letters, digits, and underscores"},
        {"\u00c9l\u00e8ve", "Username can only contain lowercase letters, digits, and underscores"},
        {"\u0130bc", "Username can only contain lowercase letters, digits, and underscores"},
    };
    for (const auto& [name, message] : rows) {
        SCOPED_TRACE(name);
        // The node is reachable on purpose, so an empty request list shows that the program chose
        // not to call it.
        FakeNode node;
        const RunResult r = run_velkor({"set-username", name, "--rpc", node.url()});
        EXPECT_EQ(r.status, 1) << r;
        // Nothing goes to stdout, not even a header, unlike the other commands, which print theirs
        // before they fail.
        EXPECT_EQ(r.out, "") << r;
        EXPECT_EQ(r.err, "Error: " + message + "\n") << r;
        EXPECT_FALSE(fs::exists(r.home->velkor_home() / "config.json"));
        EXPECT_TRUE(node.requests().empty());
    }
    check_usage_errors({{{"set-username"}, "username"}});
}

TEST(SetUsername, KeepsTheNameAndRegistersIt) {
    // One successful or half-successful run. An empty `config` also selects the expectations for a
    // new identity further down, so a row with a file has to use the values of `wallet`, which
    // those checks spell out.
    struct Case {
        std::string name;
        std::string input, stored;
        std::string config;  // config.json before the run; empty: none
        bool node_fails = false;
    };
    const std::string wallet = R"({"wallet_id":"w1","wallet_address":"0xabc","did":"did:velkor:human:x","display_name":"Old"})";
    // Every leading `@` is dropped, not just one, and letters are lowered before the alphabet is
    // checked. That is why the Kelvin sign, which Unicode lowers to a plain `k`, is accepted. The
    // third name is 3 + 17 = 20 characters, the longest allowed, and shows that adjacent
    // underscores are fine inside a name.
    const Case rows[] = {
        {"fresh home: an identity, no wallet", "@Alice_99", "alice_99", ""},
        {"kept identity and wallet", "@@bob", "bob", wallet},
        {"exactly 20, double underscore", "a__" + std::string(17, 'b'), "a__" + std::string(17, 'b'), wallet},
        {"the Kelvin sign lowers to k", "\u212Aay", "kay", wallet},
        {"node fails: kept locally", "abc", "abc", wallet, true},
    };
    for (const auto& c : rows) {
        SCOPED_TRACE(c.name);
        FakeNode node;
        if (c.node_fails) node.on("velkor_setUsername").error(-32000, "boom");
        else node.on("velkor_setUsername").result(json{{"status", "registered"}});
        // The home is created here and shared with the run, so the configuration can be written
        // before the program starts and is still there to read after it has ended.
        auto home = std::make_shared<TempHome>();
        const fs::path config = home->velkor_home() / "config.json";
        if (!c.config.empty()) {
            fs::create_directories(config.parent_path());
            write_fixture(config, c.config);
        }
        const RunResult r = run_velkor({"set-username", c.input, "--rpc", node.url()}, {.home = home});
        // The file is read before looking at whether the node failed, because the name must be
        // saved in both cases. `display_name` follows the username, so the `Old` in the prepared
        // file has to be replaced.
        const json saved = json::parse(slurp(config));
        EXPECT_EQ(saved.at("username"), c.stored);
        EXPECT_EQ(saved.at("display_name"), c.stored);
        const std::string did = saved.at("did");
        std::string out;
        if (c.config.empty()) {
            // The pattern is that of a random (version 4) UUID: the third group starts with 4 and
            // the fourth with 8, 9, a or b. Letters must be lower case.
            EXPECT_TRUE(std::regex_match(
                did, std::regex("did:velkor:human:[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
                << did;
            // No wallet is invented: no key would control its address.
            EXPECT_TRUE(saved.value("wallet_id", json()).is_null());
            // The default of `value` makes a missing member and a stored null equally acceptable.
            EXPECT_TRUE(saved.value("wallet_address", json()).is_null());
            out += info("Generated identity: " + did);
        } else {
            EXPECT_EQ(did, "did:velkor:human:x");
            EXPECT_EQ(saved.at("wallet_id"), "w1");
        }
        // A refused registration replaces the success lines with a hint on stdout, but the summary
        // that follows is printed either way. The error itself goes to stderr and the status is 1,
        // so scripts can tell that only the local half worked.
        if (c.node_fails) out += info("Username saved locally. You can retry on-chain registration later.");
        else out += success("Username @" + c.stored + " registered on-chain") + field("Status", "registered");
        out += field("Username", "@" + c.stored) + field("DID", did) +
               field("Wallet", c.config.empty() ? "none" : "0xabc") + field("Config", config.string());
        EXPECT_EQ(r.out, out) << r;
        EXPECT_EQ(r.status, c.node_fails ? 1 : 0) << r;
        if (c.node_fails) {
            EXPECT_EQ(r.err, "Error: On-chain registration failed: RPC error [-32000]: boom\n") << r;
        }
        const auto requests = node.requests();
        // Exactly one request is allowed, so a failed registration must not be retried within the
        // same run.
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].body, rpc_body("velkor_setUsername", json{{"did", did}, {"username", c.stored}}.dump()));
    }
}

TEST(SetUsername, ADeadNodeLeavesTheNameSavedAndFails) {
    const std::string dead = refused_url();
    // Both runs share this home, which is what carries the identity made by the first run over to
    // the second.
    auto home = std::make_shared<TempHome>();
    const RunResult first = run_velkor({"set-username", "carol", "--rpc", dead}, {.home = home});
    EXPECT_EQ(first.status, 1) << first;
    EXPECT_TRUE(starts_with(first.err, "Error: On-chain registration failed: error sending request for url (" + dead))
        << first;
    const json saved = json::parse(slurp(home->velkor_home() / "config.json"));
    EXPECT_EQ(saved.at("username"), "carol");
    // A second run keeps the identity it made and prints no new one.
    FakeNode node;
    // An empty object is enough for the second run to succeed; no `status` member is required.
    node.on("velkor_setUsername").result(json::object());
    const RunResult second = run_velkor({"set-username", "dave", "--rpc", node.url()}, {.home = home});
    EXPECT_EQ(second.status, 0) << second;
    EXPECT_EQ(second.out.find("Generated"), std::string::npos) << second;
    // Comparing the DID with the one saved earlier shows that changing the name from `carol` to
    // `dave` leaves the identity alone, even though it was never registered with a node.
    EXPECT_EQ(json::parse(slurp(home->velkor_home() / "config.json")).at("did"), saved.at("did"));
}

}  // namespace
}  // namespace velkor::test
