// The node-held `wallet` commands against the fake node: what is sent, what
// is printed, what is stored.
#include <gtest/gtest.h>

#include <string>

#include "wallet_support.hpp"

namespace {

using namespace velkor::test;
using namespace velkor::test::wallet;

// GoogleTest builds a new fixture for each TEST_F, so no test sees another's node or home. Within
// one test both persist: recorded requests, scripted replies and the saved config.json carry over
// from run to run, and several tests below depend on that order.
struct WalletCommand : ::testing::Test {
    FakeNode node;
    std::shared_ptr<TempHome> home = std::make_shared<TempHome>();

    // Passes the same home to every run, so a config written by the test or by an earlier command
    // is found by the next. The import test calls pty_run itself, since it has to answer password
    // prompts.
    RunResult run(std::vector<std::string> args) { return run_on(node, std::move(args), {.home = home}); }
    // Returns the params of call i to this method, counted from zero over all runs since the
    // node's requests were last cleared. An ASSERT can't be used in a function that returns a
    // value, so a missing call is recorded as a failure and null is returned, which keeps the
    // index in range. The call found must carry params, as they are dereferenced unchecked.
    json params_of(const std::string& method, std::size_t i = 0) {
        auto calls = node.requests_for(method);
        EXPECT_GT(calls.size(), i) << method;
        return calls.size() > i ? *calls[i].rpc_params : json();
    }
};

// The name stays on the client: it is printed but is not among the params. The reply's threshold
// is the text "2", so the 3 and 5 from the command line are shown instead.
TEST_F(WalletCommand, CreateSendsTheSharesOnlyAndReadsTheReplyLeniently) {
    node.on("velkor_createWallet")
        .result(json{{"wallet_id", "w1"}, {"address", "0xaddr"}, {"threshold", "2"}, {"transaction_hash", "0xt"}});
    auto r = run({"wallet", "create", "--name", "savings", "--threshold", "3", "--total-shares", "5"});
    ASSERT_EQ(r.status, 0) << r;
    // Comparing the dumped text checks the order of the fields as well as their values, and that
    // no extra field is sent.
    EXPECT_EQ(params_of("velkor_createWallet").dump(), R"([{"threshold":3,"total_shares":5}])");
    EXPECT_NE(r.out.find("  Address              0xaddr\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("  Threshold            3-of-5\n"), std::string::npos) << "a text threshold is not used";
    EXPECT_NE(r.out.find("  Key Type             Ed25519\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("  Name                 savings\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("  Transaction Hash     0xt\n"), std::string::npos) << r.out;

    // Scripting the method again replaces its reply. The leniency ends at the two identifiers: a
    // missing wallet_id fails the command, and so does an address of the wrong type, such as the
    // number 7, which is reported as missing.
    node.on("velkor_createWallet").result(json{{"address", "0xaddr"}});
    r = run({"wallet", "create"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error: node response missing wallet_id\n");
    node.on("velkor_createWallet").result(json{{"wallet_id", "w1"}, {"address", 7}});
    r = run({"wallet", "create"});
    EXPECT_EQ(r.err, "Error: node response missing address\n");
}

TEST_F(WalletCommand, ImportSendsTheKeyAndSavesWhatTheNodeGave) {
    // The old identity shows that the import overwrites it, and username that fields outside the
    // import survive.
    write_fixture(home->velkor_home() / "config.json",
               R"({"did": "did:velkor:old", "wallet_id": "w-old", "wallet_address": "0xold", "username": "kim"})");
    struct Case {
        std::string source;
        std::string sent;
        json reply;
        json saved;  // did, wallet_id, wallet_address after the run
    };
    // The order matters. The second case starts from the config the first one saved, so its
    // unusable reply must leave the "new" values in place. It also shows that only a lowercase
    // "0x" counts as a prefix: "0XABCD" gets another one in front and is sent as "0x0XABCD".
    for (const auto& c : {
             Case{"abcd", "0xabcd",
                  json{{"identity", {{"did", "did:velkor:new"}}},
                       {"wallet", {{"wallet_id", "w-new"}, {"address", "0xnew"}, {"threshold", 2}}}},
                  json::array({"did:velkor:new", "w-new", "0xnew"})},
             Case{"0XABCD", "0x0XABCD", json("not an object"), json::array({"did:velkor:new", "w-new", "0xnew"})},
         }) {
        // Without this, params_of would return the first case's call in the second round, as it
        // reads index 0.
        node.clear_requests();
        node.on("velkor_importIdentity").result(c.reply);
        // The password is asked for twice, so the command runs on a pseudo-terminal with an answer
        // for each prompt.
        const auto out = pty_run({"wallet", "import", c.source, "--rpc", node.url()}, {}, *home,
                                 {{"Wallet password (for key encryption)", "pw"}, {"Confirm password", "pw"}});
        ASSERT_EQ(out.status, 0) << out.output;
        EXPECT_EQ(params_of("velkor_importIdentity").dump(),
                  R"([{"private_key":")" + c.sent +
                      R"(","key_type":"ed25519","display_name":"CLI User","password":"pw"}])");
        EXPECT_EQ(out.output.find("Threshold"), std::string::npos) << "a numeric threshold is not shown";
        const json config = json::parse(read_file(home->velkor_home() / "config.json"));
        EXPECT_EQ(json::array({config["did"], config["wallet_id"], config["wallet_address"]}), c.saved);
        EXPECT_EQ(config["endpoint"], node.url());
        EXPECT_EQ(config["display_name"], "CLI User");
        EXPECT_EQ(config["username"], "kim") << "other fields keep their values";
        // A reply that is no object still ends with status 0; the screen says "unknown" although
        // the config keeps the earlier DID.
        if (!c.reply.is_object()) {
            EXPECT_NE(out.output.find("  DID                  unknown\n"), std::string::npos) << out.output;
        }
    }

    node.on("velkor_importIdentity").error(-32000, "bad key");
    const auto out = pty_run({"wallet", "import", "00", "--rpc", node.url()}, {}, *home,
                             {{"Wallet password (for key encryption)", "pw"}, {"Confirm password", "pw"}});
    EXPECT_EQ(out.status, 1);
    // The error is looked for in the terminal's combined output, as pty_run's result is read
    // through a single output field here.
    EXPECT_NE(out.output.find("Error: Failed to import identity: RPC error [-32000]: bad key"), std::string::npos)
        << out.output;
}

TEST_F(WalletCommand, BalanceOfOneAddress) {
    node.on("eth_getBalance").result("0x6f05b59d3b20000");  // 5 x 10^17
    auto r = run({"wallet", "balance", "--address", "0x0123456789abcdef0123", "--detailed"});
    ASSERT_EQ(r.status, 0) << r;
    EXPECT_EQ(params_of("eth_getBalance"), json::array({"0x0123456789abcdef0123", "latest"}));
    // The address has 22 characters and is shortened to its first eight, three dots and its last
    // eight.
    EXPECT_NE(r.out.find("  Address              0x012345...cdef0123\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Velkor Network Token  VLKR    0.500000 VLKR  N/A"), std::string::npos) << r.out;

    // With no --address, the address comes from the config. This file also serves every run in the
    // table of cases below.
    write_fixture(home->velkor_home() / "config.json", R"({"wallet_address": "0xfromconfig"})");
    node.on("eth_getBalance").result("0xde0b6b3a7640000");  // 10^18
    r = run({"wallet", "balance", "--detailed"});
    ASSERT_EQ(r.status, 0) << r;
    // Index 1, because the first run's request is still recorded at index 0.
    EXPECT_EQ(params_of("eth_getBalance", 1), json::array({"0xfromconfig", "latest"}));
    // A whole amount is printed without decimals, 1 rather than 1.000000.
    EXPECT_NE(r.out.find("  VLKR Balance         1 VLKR\n"), std::string::npos) << "no table on this road";

    // Balances shown exactly from the integer; one the node sent unreadable
    // fails the command instead of showing 0 VLKR.
    struct Case {
        const char* reply;
        int status;
        const char* text;  // in standard output (status 0) or standard error
    };
    // The first value is 2^128 - 1, the largest accepted; the last is one more and is refused
    // instead of wrapping to 0. Dividing 340282366920938463463374607431768211455 by 10^18 gives
    // the digits shown, to six decimals. The "0x" prefix is optional, but digits must follow it.
    const Case cases[] = {
        {"0xffffffffffffffffffffffffffffffff", 0, "VLKR Balance         340282366920938463463.374607 VLKR"},
        {"6f05b59d3b20000", 0, "VLKR Balance         0.500000 VLKR"},
        // One "0x" goes; what follows a second is no hexadecimal digit.
        {"0x0x0de0b6b3a7640000", 1, "unreadable balance for 0xfromconfig"},
        {"0xzz", 1, "unreadable balance for 0xfromconfig"},
        {"0x", 1, "unreadable balance for 0xfromconfig"},
        {"0x100000000000000000000000000000000", 1, "got \"0x100000000000000000000000000000000\""},
    };
    for (const auto& c : cases) {
        node.on("eth_getBalance").result(c.reply);
        r = run({"wallet", "balance"});
        EXPECT_EQ(r.status, c.status) << c.reply << r;
        // The status picks the stream, since amounts go to standard output and errors to standard
        // error.
        EXPECT_NE((c.status == 0 ? r.out : r.err).find(c.text), std::string::npos) << c.reply << r;
        if (c.status != 0) {
            EXPECT_EQ(r.out.find("0 VLKR"), std::string::npos) << r;
        }
    }
}

// With neither --address nor a saved address, the command lists the node's accounts and asks for
// each balance in turn. One failed or unreadable balance becomes N/A in its row and the command
// still succeeds, unlike the single-address case above.
TEST_F(WalletCommand, BalanceOfEveryWallet) {
    node.on("velkor_listAccounts").result(json::array({json{{"address", "0xaaaa"}, {"wallet_type", "Local"}},
                                                        json{{"address", "0xbbbb"}}, json(5)}));
    // Chained replies are used up in call order: 0x0 for 0xaaaa, the error for 0xbbbb, and "zz"
    // for the entry that is just the number 5.
    node.on("eth_getBalance").result("0x0").error(-1, "gone").result("zz");
    auto r = run({"wallet", "balance", "--detailed"});
    ASSERT_EQ(r.status, 0) << r;
    EXPECT_NE(r.out.find("0xaaaa   0 VLKR          Local"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("0xbbbb   N/A             MPC"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("unknown  N/A             MPC"), std::string::npos) << "an unreadable balance is not 0" << r.out;
    // An entry with no address is still queried, under the placeholder "unknown".
    EXPECT_EQ(params_of("eth_getBalance", 2), json::array({"unknown", "latest"}));

    node.on("velkor_listAccounts").result(json::array());
    r = run({"wallet", "balance"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("No wallets found. Create one with: velkor-cli wallet create"), std::string::npos);

    // A node that cannot list its wallets is an error, not an empty list.
    node.on("velkor_listAccounts").error(-32000, "down");
    r = run({"wallet", "balance"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error: RPC error [-32000]: down\n");
}

// Missing fields get defaults in the table: "unnamed", "unknown", and "MPC 2-of-3" when no
// wallet_type is given. The numeric balance 3 is shown as 0 VLKR, like the absent one. Trailing
// spaces are column padding and part of the match.
TEST_F(WalletCommand, List) {
    node.on("velkor_listAccounts")
        .result(json::array({json{{"address", "0xa"}, {"balance", 3}}, json{{"name", "main"}, {"wallet_type", "MPC"}}}));
    auto r = run({"wallet", "list"});
    ASSERT_EQ(r.status, 0) << r;
    EXPECT_NE(r.out.find("  unnamed  0xa      MPC 2-of-3  0 VLKR   \n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("  main     unknown  MPC         0 VLKR   \n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\nTotal: 2 wallets\n"), std::string::npos) << r.out;

    // The detailed view leaves out what is missing instead of filling in defaults, so the first
    // wallet has an address line alone. The scripted reply is reused from the run above.
    r = run({"wallet", "list", "--detailed"});
    EXPECT_NE(r.out.find("\n  Address              0xa\n\n  Name                 main\n  Type                 MPC\n\nTotal: 2"),
              std::string::npos)
        << r.out;

    node.on("velkor_listAccounts").result(json{{"not", "a list"}});
    r = run({"wallet", "list"});
    EXPECT_EQ(r.status, 1) << "a reply that is no list is reported" << r;
}

TEST_F(WalletCommand, HistoryTokenBalanceFaucetAndAccounts) {
    // 66 characters, long enough to be cut; the other hash below has exactly 18, the longest that
    // stays whole.
    const std::string hash66 = "0x" + std::string(64, 'e');
    node.on("velkor_getTransactionHistory")
        .result(json{{"transactions", json::array({json{{"hash", hash66}, {"from", "0xf"}, {"status", "ok"}},
                                                   json{{"hash", "0x1234567890123456"}, {"value", "7"}}})}});
    // A limit of 0 is sent as given, and the client doesn't apply it itself: both returned
    // transactions are still shown.
    auto r = run({"wallet", "history", "0xabc", "--limit", "0"});
    ASSERT_EQ(r.status, 0) << r;
    EXPECT_EQ(params_of("velkor_getTransactionHistory").dump(), R"({"address":"0xabc","limit":0})");
    EXPECT_NE(r.out.find("0xeeeeeeeeeeeeeeee...  0xf       0      ok"), std::string::npos) << r.out;
    // The column is 21 wide, for 18 characters plus three dots, so an uncut hash is followed by
    // three padding spaces and a two-space gap.
    EXPECT_NE(r.out.find("0x1234567890123456     "), std::string::npos) << "18 characters stay whole" << r.out;
    EXPECT_NE(r.out.find("Showing 2 of 2 transactions\n"), std::string::npos) << r.out;

    // A reply without a transactions field is printed as indented JSON instead of a table.
    node.on("velkor_getTransactionHistory").result(json::array({1, 2}));
    r = run({"wallet", "history", "0xabc"});
    EXPECT_NE(r.out.find("[\n  1,\n  2\n]\n"), std::string::npos) << r.out;

    // The balance has to be text, so the number 12 shows as 0, while decimals has to be a whole
    // number, so 6.5 drops its line altogether.
    node.on("velkor_tokenBalance").result(json{{"balance", 12}, {"decimals", 6.5}});
    r = run({"wallet", "token-balance", "0xabc", "--token", "USDC"});
    EXPECT_EQ(params_of("velkor_tokenBalance").dump(), R"({"address":"0xabc","token":"USDC"})");
    EXPECT_NE(r.out.find("  Balance              0\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Decimals"), std::string::npos) << r.out;
    node.on("velkor_tokenBalance").result(json{{"balance", "100"}, {"decimals", 18}});
    r = run({"wallet", "token-balance", "0xabc", "--token", "USDC"});
    EXPECT_NE(r.out.find("  Decimals             18\n"), std::string::npos) << r.out;

    // 1500000000000000000 divided by 10^18 is 1.5, shown with six decimals.
    node.on("velkor_requestFaucet").result(json{{"amount_wei", "1500000000000000000"}, {"tx_hash", "0xf1"}});
    r = run({"wallet", "faucet", "0xme"});
    ASSERT_EQ(r.status, 0) << r;
    EXPECT_EQ(params_of("velkor_requestFaucet").dump(), R"({"address":"0xme"})");
    EXPECT_NE(r.out.find("  Amount               1.500000 VLKR\n  Transaction          0xf1\n"), std::string::npos)
        << r.out;
    node.on("velkor_requestFaucet").error(-32000, "dry");
    r = run({"wallet", "faucet", "0xme"});
    EXPECT_EQ(r.status, 1);

    // An address that is not text is left blank rather than failing, unlike wallet create. The
    // reply has no key type, so the one shown comes from the option.
    node.on("velkor_createAccount").result(json{{"address", 1}});
    r = run({"wallet", "create-account", "--key-type", "secp256k1"});
    EXPECT_EQ(params_of("velkor_createAccount").dump(), R"({"key_type":"secp256k1"})");
    EXPECT_NE(r.out.find("  Address              \n  Key Type             secp256k1\n"), std::string::npos) << r.out;
}

}  // namespace
