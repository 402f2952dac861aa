// `node alias` against the fake node: the node-signed transactions (the
// envelope's exact bytes, the nonce asked for the sender as typed, the
// gas-price resend), the ownership check of claim, bind's consent, resolve
// and list readouts, and names refused before anything is sent.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "command_case.hpp"

namespace velkor::test {
namespace {

// Every expected envelope is addressed to this 64-digit hex string, because an alias operation
// travels in tx_type and not in the recipient.
const std::string kZero = "0x" + std::string(64, '0');

// Builds the expected transaction as text, since the tests compare request bodies byte for byte
// and key order and spacing count. The nonce 5 and chain id 1337 are fixed here and must agree
// with what chain() replies. gas_price and kind are pasted in unquoted, so kind has to be a
// complete JSON value.
std::string envelope(const std::string& from, int gas_limit, const std::string& gas_price, const std::string& kind) {
    return R"({"from":")" + from + R"(","to":")" + kZero + R"(","value":0,"gas_limit":)" + std::to_string(gas_limit) +
           R"(,"gas_price":)" + gas_price + R"(,"nonce":5,"chain_id":1337,"tx_type":)" + kind + "}";
}

// Scripts the two reads that come before a send. The replies are hex quantities: 0x5 becomes nonce
// 5, and 0x539 becomes 5*256 + 3*16 + 9 = 1337, the numbers written into envelope(). Change one
// side and the other has to follow.
void chain(FakeNode& node) {
    node.on("eth_getTransactionCount").result("0x5");
    node.on("eth_chainId").result("0x539");
}

TEST(NodeAlias, ClaimSubmitsAClaimTransaction) {
    struct Case {
        std::string name;
        std::vector<std::string> args;
        json lookup;  // null: the lookup fails
        // Expected tx_type value, as the exact JSON text that envelope() embeds.
        std::string kind;
        // Line expected between the header and the success line; empty when the claim prints none.
        std::string notice;
    };
    // The name is trimmed and lowercased, so "  Alice " is sent as alice, while the sender stays
    // as typed. In the second row ABCD and 0xabcd count as the same holder, so the claim goes
    // ahead with a notice. "/a,/b" is neither split at its comma nor dropped as a duplicate.
    const std::vector<Case> cases = {
        {"free name: owner_did empty, prefixes null",
         {"  Alice ", "--from", "ABCD"},
         nullptr,
         R"({"ClaimNodeAlias":{"name":"alice","owner_did":"","exposed_prefixes":null}})",
         ""},
        {"re-claim by the holder (case and prefix differ); repeated expose kept in order",
         {"alice", "--from", "ABCD", "--did", "did:v:1", "--expose", "/a,/b", "--expose", "/a,/b"},
         json::parse(R"({"owner_address":"0xabcd"})"),
         R"({"ClaimNodeAlias":{"name":"alice","owner_did":"did:v:1","exposed_prefixes":["/a,/b","/a,/b"]}})",
         "You already hold this name — re-claiming refreshes its settings."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeNode node;
        chain(node);
        // A failed lookup is how the command learns that a name is free, so the error here must
        // not stop the claim.
        if (c.lookup.is_null()) node.on("velkor_resolveNodeAlias").error(-32000, "not found");
        else node.on("velkor_resolveNodeAlias").result(c.lookup);
        node.on("velkor_signAndSendTransaction").result(json::parse(R"({"tx_hash":null,"hash":"0xh"})"));
        std::vector<std::string> args = {"node", "alias", "claim"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        // Appended last so that the rows hold only the arguments that differ between them.
        args.insert(args.end(), {"--rpc", node.url()});
        const RunResult r = run_velkor(args);
        EXPECT_EQ(r.status, 0) << r;
        // tx_hash present though null: no Transaction line.
        EXPECT_EQ(r.out, header("Claim Node Alias") + (c.notice.empty() ? "" : info(c.notice)) +
                             success("Claimed `alice`") +
                             info("Next: start the node, then `velkor node alias bind alice --from ABCD`"));
        const auto reqs = node.requests();
        // The count proves that the ownership lookup comes first and that one send is enough when
        // the node accepts the price. The last argument of rpc_body follows the request's place in
        // this list: 2 for reqs[1], 4 for reqs[3].
        ASSERT_EQ(reqs.size(), 4u);
        EXPECT_EQ(reqs[0].body, rpc_body("velkor_resolveNodeAlias", R"({"name":"alice"})"));
        EXPECT_EQ(reqs[1].body, rpc_body("eth_getTransactionCount", R"(["ABCD","latest"])", 2));
        EXPECT_EQ(reqs[3].body,
                  rpc_body("velkor_signAndSendTransaction", envelope("ABCD", 100000, "1000000000", c.kind), 4));
    }
}

// A lookup that succeeds means the name is taken, even when the reply names no owner:
// {"bound":true} is refused with the owner shown as unknown. No nonce or chain id is scripted,
// because the command has to stop at the lookup.
TEST(NodeAlias, ClaimRefusesANameHeldByAnother) {
    for (const json& lookup : {json::parse(R"({"owner_address":"0xother"})"), json::parse(R"({"bound":true})")}) {
        FakeNode node;
        node.on("velkor_resolveNodeAlias").result(lookup);
        const RunResult r = run_velkor({"node", "alias", "claim", "alice", "--from", "0xabcd", "--rpc", node.url()});
        EXPECT_EQ(r.status, 1) << r;
        const std::string owner = lookup.contains("owner_address") ? "0xother" : "unknown";
        EXPECT_NE(r.err.find("Error: `alice` is already claimed by " + owner + ". Names are first-claimed"),
                  std::string::npos)
            << r;
        EXPECT_TRUE(node.requests_for("velkor_signAndSendTransaction").empty());
    }
}

// The two scripted replies are used in order: the first send is refused, the second accepted. The
// new price is read from the text of the error, so required_gas_price=2000000000 has to reappear
// as the gas_price of the second envelope.
TEST(NodeAlias, ReleaseResendsOnceWithTheRequiredGasPrice) {
    FakeNode node;
    chain(node);
    node.on("velkor_signAndSendTransaction")
        .error(-32012, "underpriced: required_gas_price=2000000000")
        .result(json::parse(R"({"tx_hash":"0xfeed"})"));
    const RunResult r = run_velkor({"node", "alias", "release", "alice", "--from", "0x1", "--rpc", node.url()});
    EXPECT_EQ(r.status, 0) << r;
    EXPECT_EQ(r.out, header("Release Node Alias") + success("Released `alice` — anyone may now claim it") +
                         field("Transaction", "0xfeed"));
    const auto sends = node.requests_for("velkor_signAndSendTransaction");
    // Exactly two sends: the refused one and a single retry. The retry keeps nonce 5, and its
    // final 4 follows nonce, chain id and first send, so neither value was asked for again in
    // between.
    ASSERT_EQ(sends.size(), 2u);
    EXPECT_EQ(sends[1].body, rpc_body("velkor_signAndSendTransaction",
                                      envelope("0x1", 25000, "2000000000", R"({"ReleaseNodeAlias":{"name":"alice"}})"),
                                      4));
}

// Two nodes play separate parts: local, reached by --node-rpc, states its identity and consent,
// and chain_node, reached by --rpc, receives the transaction. Using separate fakes shows that each
// request goes to the right one.
TEST(NodeAlias, BindCarriesTheNodesConsent) {
    FakeNode local;
    FakeNode chain_node;
    chain(chain_node);
    // The consent is null but its key is present, which is enough: the null is carried into the
    // transaction unchanged. A reply without the key is refused further down.
    local.on("velkor_nodeAliasConsent")
        .result(json::parse(R"({"machine_did":"did:m","endpoint_id":"e1","machine_consent":null})"));
    chain_node.on("velkor_signAndSendTransaction").result(json::parse(R"({"tx_hash":"0x1"})"));
    const RunResult r = run_velkor({"node", "alias", "bind", "alice", "--from", "0xa", "--node-rpc", local.url(),
                                    "--rpc", chain_node.url()});
    EXPECT_EQ(r.status, 0) << r;
    EXPECT_EQ(r.out, header("Bind Node Alias") + field("Machine DID", "did:m") + field("Endpoint", "e1") +
                         success("`alice` now resolves to this node") + field("Transaction", "0x1"));
    EXPECT_EQ(local.requests().at(0).body,
              rpc_body("velkor_nodeAliasConsent", R"({"name":"alice","owner_address":"0xa"})"));
    // The final 3 counts the requests to chain_node alone (nonce, chain id, send); the consent
    // call went to the other node and does not shift it. Without --expose the prefixes are sent as
    // null, not as an empty list.
    EXPECT_EQ(chain_node.requests_for("velkor_signAndSendTransaction").at(0).body,
              rpc_body("velkor_signAndSendTransaction",
                       envelope("0xa", 40000, "1000000000",
                                R"({"BindNodeAlias":{"name":"alice","machine_did":"did:m","endpoint_id":"e1","machine_consent":null,"exposed_prefixes":null}})"),
                       3));

    // Replies that lack what a bind needs: nothing is submitted.
    for (const auto& [reply, message] : std::vector<std::pair<json, std::string>>{
             {json("x"), "node returned no machine_did"},
             {json::parse(R"({"machine_did":"d"})"), "node returned no endpoint_id"},
             {json::parse(R"({"machine_did":"d","endpoint_id":"e"})"), "node returned no consent signature"}}) {
        FakeNode n;
        // The fields are required in the order machine_did, endpoint_id, consent, and the first
        // one absent is reported. A reply that is a plain string, not an object, counts as lacking
        // machine_did.
        n.on("velkor_nodeAliasConsent").result(reply);
        const RunResult f = run_velkor({"node", "alias", "bind", "alice", "--from", "0xa", "--node-rpc", n.url(),
                                        "--rpc", n.url()});
        EXPECT_EQ(f.status, 1);
        EXPECT_EQ(f.err, "Error: " + message + "\n");
        // The same fake serves both addresses, so a single request means that the command stopped
        // after asking for consent and never turned to the chain.
        EXPECT_EQ(n.requests().size(), 1u);
    }
}

TEST(NodeAlias, QueriesAndRefusals) {
    const CommandCase rows[] = {
        {.name = "resolve: a bound that is no boolean",
         .args = {"node", "alias", "resolve", "Alice"}, .method = "velkor_resolveNodeAlias",
         .params = R"({"name":"alice"})",
         .reply = json::parse(R"({"name":"alice","owner_address":"0xa","hostname":7,"bound":"true"})"),
         .out = header("Node Alias") + field("Name", "alice") + field("Owner", "0xa") +
                field("Routable", "no — claimed but not yet bound to a node")},
        {.name = "resolve: lookup fails", .args = {"node", "alias", "resolve", "alice"},
         .method = "velkor_resolveNodeAlias", .params = R"({"name":"alice"})", .error = NodeError{-1, "nope"},
         .out = header("Node Alias"), .status = 1, .err = "Error: `alice` is not claimed (RPC error [-1]: nope)"},
        {.name = "list: owner as typed; entries of every form count",
         .args = {"node", "alias", "list", "--owner", "0xAB"}, .method = "velkor_listNodeAliases",
         .params = R"({"owner_address":"0xAB"})",
         .reply = json::parse(R"({"aliases":["x",{"name":"bob","bound":true},{"name":"eve","bound":true,"hostname":"eve.example"}]})"),
         .out = header("Node Aliases") + field("?", "(claimed, unbound)") + field("bob", "bob") +
                field("eve", "eve.example") + info("3 claim(s)")},
        {.name = "list: none", .args = {"node", "alias", "list"}, .method = "velkor_listNodeAliases",
         .params = "{}", .reply = json::parse(R"({"aliases":{}})"),
         .out = header("Node Aliases") + info("No claims found.")},
        {.name = "an invalid name prints no header and sends nothing",
         .args = {"node", "alias", "claim", "my_node", "--from", "0x1"}, .status = 1,
         .err = "Error: invalid node alias `my_node`: alias may only contain lowercase letters, digits and hyphens "
                "(found '_')"},
        {.name = "reserved", .args = {"node", "alias", "release", "WWW", "--from", "0x1"}, .status = 1,
         .err = "Error: invalid node alias `www`: alias is reserved by the network"},
    };
    for (const auto& row : rows) check(row);
    check_usage_error({"node", "alias", "claim", "alice"}, "--from");
    // Only claim takes --did; release has to reject it, not ignore it.
    check_usage_error({"node", "alias", "release", "alice", "--from", "a", "--did", "d"}, "--did");
    // Alias names ignore case, but subcommands do not.
    check_usage_error({"node", "alias", "Claim", "alice", "--from", "a"}, "Claim");
}

// The default endpoint is read from the help text, so the test does not have to contact the real
// network.
TEST(NodeAlias, TheEndpointDefaultsToThePublicNetwork) {
    const RunResult r = run_velkor({"node", "alias", "list", "--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("[default: https://rpc.velkor.network]"), std::string::npos) << r;
}

}  // namespace
}  // namespace velkor::test
