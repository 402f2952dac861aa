// The interactive menu, started without arguments on a terminal: the logo
// and node probe, every category reached through the pseudo-terminal, one
// action of each down to the request the node receives, back and exit.
#include <gtest/gtest.h>

#include "command_case.hpp"
#include "support/fake_node.hpp"
#include "support/file_util.hpp"
#include "support/pty_driver.hpp"
#include "support/run_velkor.hpp"
#include "support/screen.hpp"

namespace velkor::test {
namespace {

namespace fs = std::filesystem;

// Drives the real binary through a pseudo-terminal and checks both sides of it: the text drawn on
// the screen and the requests a scripted node recorded. A test first scripts the node's answers,
// then writes the node's URL into the home's configuration, then starts the menu, because the
// program probes the node as soon as it starts. From there it waits for a prompt before sending
// keys, so typed input does not run ahead of the program. Request ids count up over a whole
// session, so the order of the menu actions is part of what is compared.
const std::string kMain = "What would you like to do?";

// A home whose config.json names the node.
void point_at(const TempHome& home, const std::string& url) {
    // The file is written straight into the data root, so the directory has to exist first;
    // creating one that is already there does no harm.
    fs::create_directories(home.velkor_home());
    write_fixture(home.velkor_home() / "config.json", json{{"endpoint", url}}.dump());
}

// Holds one running session and the two moves the tests repeat. The ASSERT macros inside pick and
// type return from that helper alone, so after a failed wait the test body still goes on to its
// next step.
class Menu {
public:
    // Starting the session is part of construction, so the node's answers and config.json must be
    // in place before a Menu is made. Columns come before rows here.
    Menu(const TempHome& home, std::vector<std::string> argv = {VELKOR_BINARY}, unsigned short cols = 80,
         unsigned short rows = 24)
        : s_(argv, make_env({}, &home), home.path(), cols, rows) {}
    // Waits for the prompt titled `title` (its title is drawn in bold, unlike
// the items) and picks its item at `index`.
    void pick(const std::string& title, int index) {
        // The bold and reset codes tell a submenu's title from the main menu item of the same
        // name: "Wallet & Tokens" appears as both, but the item is not drawn in bold.
        ASSERT_TRUE(s_.expect("\x1b[1m" + title + "\x1b[0m")) << s_.output();
        // Each j moves the cursor down one item from the first, and the carriage return chooses.
        // Index 2 sends "jj" and return, index 0 the return alone. The index must not be negative,
        // since the cast would turn it into a huge repeat count.
        s_.send(std::string(static_cast<std::size_t>(index), 'j') + "\r");
    }
    // Waits for the text prompt `label` and types `answer`.
    void type(const std::string& label, const std::string& answer) {
        ASSERT_TRUE(s_.expect("\x1b[1m" + label + "\x1b[0m")) << s_.output();
        // A text answer ends in a line feed, while a menu choice ends in a carriage return.
        s_.send(answer + "\n");
    }
    // Returns the result instead of asserting, so that the caller can stop the test itself and
    // print the session's output.
    bool expect(const std::string& text) { return s_.expect(text); }
    PtySession& session() { return s_; }

private:
    PtySession s_;
};

TEST(MenuOnTerminal, EveryCategoryDownToItsRequest) {
    FakeNode node;
    // The probe is the first request, so it takes id 1 and the first menu action that calls the
    // node takes id 2.
    node.on("velkor_nodeInfo").result(json{{"block_height", 1200}, {"peer_count", 3}});
    node.on("velkor_signAndSendTransaction").result(json{{"tx_hash", "0xfeed"}});
    node.on("velkor_chat").result(json{{"output", "Hello"}, {"cost_wei", "1"}});
    node.on("velkor_createSwarm").result(json{{"swarm_id", "sw-1"}});
    node.on("velkor_bridgeQuote").result(json{{"estimated_output", "1.49"}, {"fee", 3}});
    node.on("velkor_registerIdentity").result(json{{"did", "did:velkor:ann"}});
    node.on("velkor_createPaymentChallenge").result(json{{"challenge_id", "ch-9"}});
    node.on("velkor_generateKeypair").result(json{{"public_key", "pk"}});
    // The second tool has no id and a number for a name; it is listed with "?" and an empty name
    // instead of being dropped.
    node.on("velkor_listTools").result(json::array({json{{"tool_id", "t1"}, {"name", "Search"}}, json{{"name", 5}}}));
    // 0x1a is 1 * 16 + 10, shown as block 26. The chain id below fails on purpose: the same screen
    // must still show the block and put "unavailable" in place of the id.
    node.on("eth_blockNumber").result("0x1a");
    node.on("eth_chainId").error(-32000, "down");
    node.on("velkor_listAgents").error(-32601, "Method not found");
    TempHome home;
    point_at(home, node.url());
    Menu m(home);
    ASSERT_TRUE(m.expect("  \x1b[32mConnected:\x1b[0m " + node.url() + " | Block: 1200 | Peers: 3\n\n"))
        << m.session().output();

    // Wallet: a transfer shows the exact amount and recipient and is signed
    // only once confirmed; an amount that does not read is asked again.
    m.pick(kMain, 0);
    m.pick("Wallet & Tokens", 2);
    m.type("From address", "0xa");
    m.type("To address", "0xb");
    // Two decimal points make the amount unreadable, so the same label is drawn again and the next
    // call answers that second prompt.
    m.type("Amount (VLKR)", "2.5.0");
    m.type("Amount (VLKR)", "2.5");
    // One VLKR is 10^18 wei, so 2.5 becomes 2500000000000000000. The same digits go out as a
    // decimal string in the request's value.
    ASSERT_TRUE(m.expect("Send 2.5 VLKR (2500000000000000000 wei) from 0xa to 0xb?")) << m.session().output();
    m.session().send("y\n");
    ASSERT_TRUE(m.expect(success("Transaction sent!") + field("Tx Hash", "0xfeed") + "\n")) << m.session().output();
    // Declined: nothing goes out.
    m.pick(kMain, 0);
    m.pick("Wallet & Tokens", 2);
    m.type("From address", "0xa");
    m.type("To address", "0xc");
    // The smallest amount there is: 10^-18 VLKR times 10^18 is exactly 1 wei, which shows that the
    // conversion does not round it to zero.
    m.type("Amount (VLKR)", "0.000000000000000001");
    ASSERT_TRUE(m.expect("Send 0.000000000000000001 VLKR (1 wei) from 0xa to 0xc?")) << m.session().output();
    m.session().send("n\n");
    ASSERT_TRUE(m.expect(info("Transfer cancelled; nothing was sent."))) << m.session().output();

    m.pick(kMain, 1);
    m.pick("AI Models & Inference", 1);
    m.type("Model ID", "m");
    m.type("Message", "hi there");
    ASSERT_TRUE(m.expect("\n[AI] Hello\n\n")) << m.session().output();

    m.pick(kMain, 2);
    m.pick("Agents & Swarms", 4);
    m.type("Orchestrator agent ID", "o1");
    ASSERT_TRUE(m.expect(success("Swarm created!") + field("Swarm ID", "sw-1"))) << m.session().output();
    // A node failure is shown, not taken for an empty list.
    m.pick(kMain, 2);
    m.pick("Agents & Swarms", 1);
    ASSERT_TRUE(m.expect(cli::error_line("RPC error [-32601]: Method not found").str() + "\n")) << m.session().output();

    m.pick(kMain, 3);
    m.pick("Bridge & Cross-Chain", 0);
    m.type("From chain", "eth");
    m.type("To chain", "sol");
    m.type("Token", "USDC");
    m.type("Amount", "1.5");
    // The quote's estimated output is a string and is shown as it came; its fee is the number 3,
    // which is not read as text and becomes "N/A".
    ASSERT_TRUE(m.expect(field("Estimated Output", "1.49") + field("Fee", "N/A"))) << m.session().output();
    m.pick(kMain, 3);
    // This item prints a hint and sends nothing, so the registration that follows takes id 7,
    // right after the quote's id 6.
    m.pick("Bridge & Cross-Chain", 2);
    ASSERT_TRUE(m.expect(info("Use the full CLI for this operation: velkor bridge execute/status/routes")))
        << m.session().output();

    m.pick(kMain, 4);
    m.pick("Identity & Credentials", 0);
    m.type("Display name", "Ann");
    ASSERT_TRUE(m.expect(success("Identity registered!") + field("DID", "did:velkor:ann"))) << m.session().output();

    m.pick(kMain, 5);
    m.pick("Payments & Settlement", 0);
    m.type("Resource URI", "velkor://r");
    // This amount is a whole number, so "2.5" is refused and asked again. "+250" is accepted, and
    // its sign is gone from the 250 in the request.
    m.type("Amount", "2.5");
    m.type("Amount", "+250");
    ASSERT_TRUE(m.expect(success("Challenge created!") + field("Challenge ID", "ch-9"))) << m.session().output();

    m.pick(kMain, 6);
    m.pick("Security (Crypto, TEE, ZK)", 0);
    m.pick("Key type", 1);
    // The node's answer holds no address, so that field is printed empty.
    ASSERT_TRUE(m.expect(success("secp256k1 keypair generated!") + field("Public Key", "pk") + field("Address", "")))
        << m.session().output();

    m.pick(kMain, 7);
    m.pick("Developer", 2);
    ASSERT_TRUE(m.expect(field("t1", "Search") + field("?", ""))) << m.session().output();

    m.pick(kMain, 8);
    m.pick("Network & Governance", 1);
    ASSERT_TRUE(m.expect(field("Block", "26") + field("Chain ID", "unavailable"))) << m.session().output();

    // Back: nothing is called.
    m.pick(kMain, 8);
    m.pick("Network & Governance", 5);
    m.pick(kMain, 9);
    ASSERT_TRUE(m.expect(success("Goodbye!"))) << m.session().output();
    const RunResult r = m.session().wait();
    EXPECT_EQ(r.status, 0) << r.out;

    // Read once the program has ended, so no request can still be on its way.
    const auto sent = node.requests();
    std::vector<std::string> bodies;
    for (const auto& q : sent) bodies.push_back(q.body);
    // The bodies are compared as text, so ids, key order and number forms count, and so does
    // whether the parameters are an object or a list holding one. The declined transfer and the
    // hint-only item have no entry; a call made by either would shift the ids after it.
    const std::vector<std::string> expected = {
        rpc_body("velkor_nodeInfo", "[]", 1),
        rpc_body("velkor_signAndSendTransaction", R"({"from":"0xa","to":"0xb","value":"2500000000000000000"})", 2),
        rpc_body("velkor_chat",
                 R"({"model_id":"m","message":"hi there","history":[],"max_tokens":512,"temperature":0.7})", 3),
        rpc_body("velkor_createSwarm", R"([{"orchestrator_id":"o1","members":[]}])", 4),
        rpc_body("velkor_listAgents", "[]", 5),
        rpc_body("velkor_bridgeQuote", R"({"from_chain":"eth","to_chain":"sol","token":"USDC","amount":"1.5"})", 6),
        rpc_body("velkor_registerIdentity", R"([{"display_name":"Ann","identity_type":"human"}])", 7),
        rpc_body("velkor_createPaymentChallenge",
                 R"([{"resource":"velkor://r","amount":250,"asset":"USDC","protocol":"mpp"}])", 8),
        rpc_body("velkor_generateKeypair", R"({"key_type":"secp256k1"})", 9),
        rpc_body("velkor_listTools", R"([{"limit":10}])", 10),
        rpc_body("eth_blockNumber", "[]", 11),
        rpc_body("eth_chainId", "[]", 12),
    };
    EXPECT_EQ(bodies, expected);
}

// How the actions read what the node answers: members of another type take
// their fallbacks, and answers of an unexpected shape never fail.
TEST(MenuOnTerminal, AnswersAreReadLeniently) {
    // In the order of the main menu, so that one category number serves both as the item to pick
    // there and as the index of the submenu title to wait for.
    const std::vector<std::string> titles = {"Wallet & Tokens",        "AI Models & Inference",
                                             "Agents & Swarms",        "Bridge & Cross-Chain",
                                             "Identity & Credentials", "Payments & Settlement",
                                             "Security (Crypto, TEE, ZK)", "Developer",
                                             "Network & Governance"};
    // One visit to an action: its two menu positions, the prompts answered in order, and the
    // output that must follow.
    struct Row {
        int category;
        int action;
        std::vector<std::pair<std::string, std::string>> answers;
        std::string out;
    };
    FakeNode node;
    node.on("velkor_nodeInfo").result(json{{"block_height", "42"}, {"role", "validator"}, {"peer_count", -1}});
    node.on("velkor_createWallet").result(json{{"address", "0xabc"}});
    // Chained results are handed out in order, one per call. The first is 1.5 * 10^18 in
    // hexadecimal, shown as 1.500000 VLKR; the second is a number where a hex string is expected
    // and reads as 0 VLKR.
    node.on("eth_getBalance").result("0x14d1120d7b160000").result(5);
    node.on("velkor_faucet").result(json{{"amount_wei", "2000000000000000000"}, {"tx_hash", "0xt"}});
    node.on("velkor_listAccounts").result(json::array());
    // The first entry's hash has 66 characters and is cut to its first 18, "0x" and sixteen
    // digits. The empty entry becomes "? -> 0", and a string in place of the list counts as no
    // transactions.
    node.on("velkor_getTransactionHistory")
        .result(json{{"transactions", json::array({json{{"hash", "0x" + std::string(64, 'f')}, {"value", "5"}},
                                                   json::object()})}})
        .result(json{{"transactions", "none"}});
    // A status of the wrong type falls back to "available", but an empty string is a string and
    // stays empty. A missing name is empty too.
    node.on("velkor_listModels").result(json::array({json{{"model_id", "a"}, {"name", "A"}, {"status", 3}},
                                                     json{{"model_id", "b"}, {"status", ""}}}));
    node.on("velkor_downloadModel").result(json{{"queued", true}});
    node.on("velkor_listModelEndpoints").result(json::array({json{{"model_name", "m"}, {"api_endpoint", "http://x"}}}));
    node.on("velkor_registerAgent").result(json::object());
    node.on("velkor_resolveIdentity").result(json{{"display_name", "Ann"}, {"status", 3}});
    node.on("velkor_paymentGatewayInfo").result(json::object());
    // The text "true" is not the boolean true, so the first call reports no hardware and the
    // second, with a real boolean, reports it.
    node.on("velkor_detectTee").result(json{{"available", "true"}}).result(json{{"available", true}});
    node.on("velkor_listTasks").result(json::array());
    node.on("velkor_listSkills").result(json{{"skills", json::array({json{{"skill_id", "s"}}})}});
    node.on("net_peerCount").result("0x0");
    node.on("velkor_listProposals").error(-32000, "governance offline");
    const Row rows[] = {
        {0, 0, {}, success("Wallet created!") + field("Address", "0xabc") + field("Type", "ed25519")},
        {0, 1, {{"Address (hex)", "0x1"}}, "\n" + field("Balance", "1.500000 VLKR")},
        {0, 1, {{"Address (hex)", "0x1"}}, "\n" + field("Balance", "0 VLKR")},
        {0, 3, {{"Address", "0x1"}}, success("Faucet transaction submitted") + field("Amount", "2 VLKR") +
                                       field("Transaction", "0xt")},
        {0, 4, {}, info("No accounts found.")},
        {0, 5, {{"Address", "0x1"}}, "  0xffffffffffffffff -> 5\n  ? -> 0\n"},
        {0, 5, {{"Address", "0x1"}}, info("No transactions found.")},
        {1, 0, {}, table({"Model ID", "Name", "Status"}, {{"a", "A", "available"}, {"b", "", ""}})},
        {1, 2, {{"Model ID to download", "m"}}, field("Status", "requested")},
        {1, 3, {}, field("m", "http://x")},
        {2, 0, {{"Agent name", "bot"}, {"Creator address", "0xc"}}, success("Agent registered!") + field("Agent ID", "")},
        {4, 1, {{"DID to resolve", "did:x"}}, field("Name", "Ann") + "\n"},
        {5, 3, {}, field("Status", "active") + info("Protocols: MPP, x402, Direct")},
        {6, 3, {}, info("No TEE hardware detected. Simulation mode available.")},
        {6, 3, {}, success("TEE hardware detected!") + field("Provider", "unknown")},
        {7, 3, {}, info("No tasks in marketplace.")},
        {7, 1, {}, "\n"},
        {8, 0, {}, success("Node is running") + field("Role", "validator") + "\n"},
        {8, 4, {}, field("Peer Count", "0")},
        {8, 2, {}, cli::error_line("RPC error [-32000]: governance offline").str()},
    };
    TempHome home;
    point_at(home, node.url());
    Menu m(home);
    // One session runs the whole table. Rows that call the same method use up its scripted answers
    // in turn, so moving such rows changes what they receive.
    for (const Row& row : rows) {
        SCOPED_TRACE(titles[row.category] + " " + std::to_string(row.action));
        m.pick(kMain, row.category);
        m.pick(titles[row.category], row.action);
        for (const auto& [label, answer] : row.answers) m.type(label, answer);
        // Stops at the first mismatch, because later rows would be typing into a menu that is out
        // of step.
        ASSERT_TRUE(m.expect(row.out)) << m.session().output();
    }
    m.pick(kMain, 9);
    EXPECT_EQ(m.session().wait().status, 0);
    // Id 7 follows from the rows before it: the probe, the wallet, two balances, the faucet and
    // the account list take 1 to 6.
    EXPECT_EQ(node.requests_for("velkor_getTransactionHistory").at(0).body,
              rpc_body("velkor_getTransactionHistory", R"({"address":"0x1","limit":10})", 7));
    EXPECT_EQ(node.requests_for("velkor_registerAgent").at(0).rpc_params,
              json::parse(R"({"name":"bot","creator":"0xc","capabilities":["general"]})"));
}

// In a window of 20 columns and 10 rows: the menus fit, so no question or
// item under the cursor is ever pushed off the top; keys that are not text
// stay out of an answer; a closed input is reported on a row of its own.
TEST(MenuOnTerminal, SmallWindow) {
    FakeNode node;
    node.on("velkor_nodeInfo").result(json{{"block_height", 1}, {"peer_count", 1}});
    node.on("eth_getBalance").result("0x0");
    TempHome home;
    point_at(home, node.url());
    // The main menu has at least ten items besides its title, more than ten rows can hold, so it
    // cannot be drawn in full here.
    Menu m(home, {VELKOR_BINARY}, 20, 10);
    m.pick(kMain, 0);
    m.pick("Wallet & Tokens", 1);
    // Sends an escape, "ab" and an up arrow; just "ab" may reach the node. The literal is split
    // because "a" and "b" are hex digits and would otherwise be read as part of the escape code.
    m.type("Address (hex)", "\x1b" "ab\x1b[A");
    ASSERT_TRUE(m.expect("Balance")) << m.session().output();
    m.pick(kMain, 0);
    m.pick("Wallet & Tokens", 1);
    ASSERT_TRUE(m.expect("\x1b[1mAddress (hex)\x1b[0m")) << m.session().output();
    // Ctrl-D on an empty prompt ends the input. The program reports it and returns to the main
    // menu instead of exiting.
    m.session().send("\x04");
    ASSERT_TRUE(m.expect("the terminal input was closed")) << m.session().output();
    m.pick(kMain, 9);
    const RunResult r = m.session().wait();
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(node.requests_for("eth_getBalance").at(0).rpc_params, json::parse(R"(["ab","latest"])"));

    // Replays the whole output on an emulated terminal of the same size. Rows come before columns
    // here, the reverse of Menu.
    Screen screen(10, 20);
    screen.feed(r.out);
    // Lines pushed off the top come first, then the visible ones, so the checks cover everything
    // left on the terminal from top to bottom.
    std::vector<std::string> rows = screen.scrolled_off();
    for (const auto& row : screen.rows()) rows.push_back(row);
    std::size_t errors = 0;
    for (const auto& row : rows) {
        // Searching backwards from position 0 can match at the start of the row alone, so a
        // question mark further along does not count.
        EXPECT_NE(row.rfind("? ", 0), 0u) << "a question left behind\n" << screen.dump();
        EXPECT_NE(row.rfind("\u276f ", 0), 0u) << "a menu item left behind\n" << screen.dump();
        if (row.find("the terminal") != std::string::npos) {
            ++errors;
            // The mark, a space and "the terminal input" fill exactly 20 columns, so the rest of
            // the message wraps. Equality also shows that nothing stood before the mark on that
            // row.
            EXPECT_EQ(row, "\u2717 the terminal input") << screen.dump();
        }
    }
    EXPECT_EQ(errors, 1u) << screen.dump();
}

TEST(MenuOnTerminal, WithoutANodeAndWithoutAConsoleForPrompts) {
    // An answer with neither result nor error counts as no node.
    FakeNode node;
    node.on("velkor_nodeInfo").raw(R"({"jsonrpc":"2.0","id":1})");
    TempHome home;
    point_at(home, node.url());
    Menu m(home);
    ASSERT_TRUE(m.expect("  \x1b[33mNot connected to a node\x1b[0m (" + node.url() + ")\n\n")) << m.session().output();
    m.pick(kMain, 9);
    EXPECT_EQ(m.session().wait().status, 0);

    // Standard error elsewhere: the logo and the probe line, then status 1.
    PtySession s({"sh", "-c", std::string(VELKOR_BINARY) + " 2>/dev/null; echo \"status $?\""},
                 make_env({}, &home), home.path());
    // The redirection takes away standard error alone; input and output stay on the terminal. The
    // shell echoes the program's exit status into the output, because the session itself ends with
    // the shell's.
    const RunResult r = s.wait();
    EXPECT_NE(r.out.find("\u2588\u2588\u2557"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Not connected to a node"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("status 1\n"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace velkor::test
