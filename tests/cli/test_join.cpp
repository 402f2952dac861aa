// `join` against the fake node: the provisioning request, what is shown of
// the reply and what config.json keeps, the failures that leave the
// configuration alone, a data root that cannot take the configuration, and
// the provider path (the compute bond as a node-signed transaction,
// registration, pricing, the chosen model).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "cli/config.hpp"
#include "command_case.hpp"
#include "support/file_util.hpp"

namespace velkor::test {
namespace {

namespace fs = std::filesystem;

// Runs one full join over an existing configuration and pins three things: the request, the whole
// of standard output, and the saved members with the file's mode.
TEST(Join, ProvisionsShowsAndSaves) {
    FakeNode node;
    // 0x539 is 5*256 + 3*16 + 9 = 1337, the number expected in the output.
    node.on("eth_chainId").result("0x539");
    // Several members test how loosely typed replies are read. The role "Ignored" must not appear:
    // the output says MicroNode and the file keeps micro-node. "payments" is a string, not true,
    // so it counts as disabled. "network" is a string, so the endpoints section stays empty. The
    // 26-character public key is shown as its first 20 characters and three dots.
    node.on("velkor_joinAsMicroNode")
        .result(json::parse(R"({"identity":{"did":"did:v:u1","role":"Ignored"},
            "wallet":{"wallet_id":"w1","address":"0xaa","public_key":"0123456789abcdef0123456789"},
            "capabilities":{"inference":true,"payments":"yes"},"network":"x","message":"hi"})"));
    // Shared with the run's options, so the folder can be filled before the run and examined after
    // it.
    auto home = std::make_shared<TempHome>();
    fs::create_directories(home->velkor_home());
    // A field join does not own survives.
    cli::PersistedConfig before;
    // machine_name must come through the join unchanged, while the username "old" must give way to
    // the new display name.
    before.machine_name = "box";
    before.username = "old";
    // The stream is a temporary, destroyed at the end of this statement, so the file is flushed
    // and closed before the program reads it.
    std::ofstream(home->velkor_home() / "config.json") << cli::serialize_persisted_config(before);

    // Leading '@' signs are dropped and a trailing one stays: "@@bob@" is sent and saved as
    // "bob@". The lines printed before the connection still show the name as typed.
    const RunResult r = run_velkor({"join", "--rpc", node.url(), "--name", "@@bob@"}, {.home = home});
    ASSERT_EQ(r.status, 0) << r;
    EXPECT_EQ(node.requests_for("velkor_joinAsMicroNode").at(0).body,
              rpc_body("velkor_joinAsMicroNode",
                       R"([{"display_name":"bob@","origin":"cli","participant_type":"human"}])", 2));
    // Of the ten labels only inference was answered with true. Payments came as a string and the
    // other eight are absent from the reply, and all nine must read "disabled".
    std::string caps;
    for (const char* label : {"AI Model Inference", "VLKR Payments", "Agent Collaboration (A2A)",
                              "MCP Tools (24 tools)", "Task Marketplace", "Chain State Queries",
                              "Smart Contracts (EVM/SVM/DAML)", "TEE Confidential Compute", "Cross-Chain Bridge",
                              "Governance & Voting"})
        caps += field(label, std::string(label) == "AI Model Inference" ? "enabled" : "disabled");
    const std::string config_path = (home->velkor_home() / "config.json").string();
    // An equality over the whole output, so the order of sections and the blank lines between them
    // are pinned too. Any new line that join prints has to be added here.
    EXPECT_EQ(r.out,
              header("Join Velkor Network") + "\n" + field("Endpoint", node.url()) + field("Display Name", "@@bob@") +
                  field("Type", "human") + field("Origin", "cli") + "\n" +
                  success("Connected to network (Chain ID: 1337)") + success("MicroNode provisioned on Velkor Network") +
                  "\n" + header("Identity") + "\n" + field("DID", "did:v:u1") + field("Display Name", "bob@") +
                  field("Type", "human") + field("Role", "MicroNode") + field("Status", "active") + "\n" +
                  header("Wallet (MPC)") + "\n" + field("Wallet ID", "w1") + field("Address", "0xaa") +
                  field("Public Key", "0123456789abcdef0123...") + "\n" + header("Network Capabilities") + "\n" +
                  caps + "\n" + header("Network Endpoints") + "\n" + "\n" + info("hi") + "\n" +
                  info("Run `velkor auth onboard-human` to mint a DPoP-bound JWT for this identity, then export "
                       "VELKOR_BEARER_JWT + VELKOR_DPOP_PROOF for privileged calls.") +
                  success("Configuration saved to: " + config_path) + "\n" +
                  success("You are now part of the Velkor Network!") + info("Chain ID: 1337"));
    // Read back from the home of this run. The role differs from the one displayed, and the
    // cleaned name goes into both display_name and username.
    const cli::PersistedConfig c = saved_config(r);
    EXPECT_EQ(c.endpoint, node.url());
    EXPECT_EQ(c.did, "did:v:u1");
    EXPECT_EQ(c.wallet_id, "w1");
    EXPECT_EQ(c.wallet_address, "0xaa");
    EXPECT_EQ(c.display_name, "bob@");
    EXPECT_EQ(c.username, "bob@");
    EXPECT_EQ(c.role, "micro-node");
    EXPECT_EQ(c.machine_name, "box");
    // Owner read and write only, 0600. The stream above created the file with the default mode
    // under the umask, so the save has to set the mode of a file that already exists, not just of
    // a new one.
    EXPECT_EQ(fs::status(home->velkor_home() / "config.json").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
}

// An answer without an identity shows "unknown", which is saved only where
// nothing real was stored: a second join keeps the first one's identity, and
// a later wallet link sends the real wallet.
TEST(Join, PlaceholdersNeverReplaceAStoredIdentity) {
    // did, wallet_id and address are what config.json must hold after the last join, not what that
    // join prints.
    struct Case {
        std::string name;
        json first;  // the first join's answer; null: no first join
        std::string did, wallet_id, address;
    };
    // In the middle row the first answer held a wallet_id alone, so that value survives while the
    // two others are still "unknown": the choice is made for each member, not for the identity as
    // a whole.
    const Case cases[] = {
        {"a real identity is kept",
         json::parse(R"({"identity":{"did":"did:v:u1"},"wallet":{"wallet_id":"w1","address":"0xaa"}})"), "did:v:u1",
         "w1", "0xaa"},
        {"only the members the first answer held", json::parse(R"({"wallet":{"wallet_id":"w1"}})"), "unknown", "w1",
         "unknown"},
        {"nothing stored before", nullptr, "unknown", "unknown", "unknown"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeNode node;
        node.on("eth_chainId").result("0x1");
        // Results added to one script are given out in order. With a first answer set, the first
        // join gets it and the second gets "provisioned"; without one, "provisioned" goes to the
        // only join. A plain string carries no identity and no wallet.
        Script join = node.on("velkor_joinAsMicroNode");
        if (!c.first.is_null()) join.result(c.first);
        join.result("provisioned");
        node.on("velkor_linkWalletForAuth").result(json{{"access_token", "t"}});
        auto home = std::make_shared<TempHome>();
        // Builds the stored identity through the program itself, so the test starts from a file in
        // the form join really writes.
        if (!c.first.is_null()) {
            ASSERT_EQ(run_velkor({"join", "--rpc", node.url()}, {.home = home}).status, 0);
        }

        const RunResult r = run_velkor({"join", "--rpc", node.url(), "--name", "Second"}, {.home = home});
        ASSERT_EQ(r.status, 0) << r;
        // The output reports this answer, placeholders included, even where the file keeps the
        // earlier values. Shown and saved differ on purpose of the rule tested here.
        EXPECT_NE(r.out.find(field("DID", "unknown")), std::string::npos) << r;
        EXPECT_NE(r.out.find(field("Wallet ID", "unknown") + field("Address", "unknown")), std::string::npos) << r;
        const cli::PersistedConfig saved = saved_config(r);
        EXPECT_EQ(saved.did, c.did);
        EXPECT_EQ(saved.wallet_id, c.wallet_id);
        EXPECT_EQ(saved.wallet_address, c.address);
        // The name comes from the command line, not from the reply, so it does replace the stored
        // one.
        EXPECT_EQ(saved.display_name, "Second");

        // link-wallet gets no --wallet-id and must take it from the configuration, which makes
        // sense only for the rows that stored a real one.
        if (c.wallet_id != "unknown") {
            ASSERT_EQ(run_velkor({"aap", "link-wallet", "--rpc", node.url()}, {.home = home}).status, 0);
            EXPECT_EQ(node.requests_for("velkor_linkWalletForAuth").at(0).rpc_params->dump(),
                      R"([{"wallet_id":")" + c.wallet_id + R"("}])");
        }
    }
}

// Each row makes one of the two first calls fail, and neither may leave a config.json behind.
TEST(Join, FailuresLeaveTheConfigurationAlone) {
    struct Case {
        std::string name;
        std::vector<std::string> args;
        bool chain_fails;
        // "URL" stands for the node's address, which is known only once the fake node runs, and is
        // replaced below.
        std::string error;
    };
    const std::vector<Case> cases = {
        {"chain id with --rpc", {}, true, "Error: Cannot connect to URL: RPC error [-1]: down\n"},
        {"join refused", {}, false, "Error: Failed to join network: RPC error [-2]: no\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeNode node;
        // In the second row the chain id is answered but is no hex number. The error expected
        // there comes from the join call, so an unreadable chain id does not stop the command,
        // while a failed query does.
        if (c.chain_fails) node.on("eth_chainId").error(-1, "down");
        else node.on("eth_chainId").result("zz");
        node.on("velkor_joinAsMicroNode").error(-2, "no");
        std::vector<std::string> args = {"join", "--rpc", node.url()};
        const RunResult r = run_velkor(args);
        EXPECT_EQ(r.status, 1) << r;
        std::string expected = c.error;
        if (auto at = expected.find("URL"); at != std::string::npos) expected.replace(at, 3, node.url());
        EXPECT_EQ(r.err, expected);
        // No home was passed in, so the one the run used is taken from its result.
        EXPECT_FALSE(fs::exists(r.home->velkor_home() / "config.json"));
    }
}

// The provider path on a node that holds everything it needs.
struct ProviderNode {
    FakeNode node;
    // Scripts the calls that the provider tests share. A test scripts a method again to replace
    // its answer. The bond query, the faucet and the download have none here, so a test that
    // reaches one of them supplies it.
    ProviderNode() {
        node.on("eth_chainId").result("0x539");
        node.on("velkor_joinAsMicroNode")
            .result(json::parse(R"({"identity":{"did":"did:v:p"},"wallet":{"wallet_id":"w","address":"0xbb"}})"));
        // Exactly the bond, 10^21 wei at 18 decimals. As the provider path goes on with it, the
        // balance check must accept an equal amount, not only a greater one.
        node.on("eth_getBalance").result("0x3635c9adc5dea00000");  // exactly 1000 VLKR
        node.on("eth_getTransactionCount").result("0x7");
        node.on("velkor_signAndSendTransaction").result(json::parse(R"({"tx_hash":"0x1"})"));
        node.on("velkor_registerProvider").result(json::parse(R"({"provider_id":"prov-1"})"));
        node.on("velkor_setProviderPricing").result(true);
        // "small" is the one flagged as downloaded and is expected to win over the larger "big". A
        // min_ram_gb of 0 keeps the memory of the test machine out of the choice.
        node.on("velkor_listModels")
            .result(json::parse(R"([{"id":"big","min_ram_gb":0,"size_bytes":9000000000},
                                    {"id":"small","name":"Small","min_ram_gb":0,"size_bytes":1500000000,"downloaded":true},
                                    {"id":"nofit","size_bytes":1}])"));
        node.on("velkor_serveModel").result(json::parse(R"({"api_endpoint":"http://x/v1"})"));
    }
};

// The shortest provider run: funded wallet, bond in place, model present. No transaction and no
// download may be sent, while registration, pricing and serving still happen.
TEST(Join, ProviderPostsTheBondAndServesTheDownloadedModel) {
    ProviderNode p;
    // Any value but null is a bond, an empty object too.
    p.node.on("velkor_getComputeBond").result(json::object());
    const RunResult r = run_velkor({"join", "--provider", "--rpc", p.node.url(), "--name", "Prov"});
    ASSERT_EQ(r.status, 0) << r;
    EXPECT_NE(r.out.find(field("Balance", "1000 VLKR")), std::string::npos) << r;
    EXPECT_NE(r.out.find(success("Compute bond already posted for this DID")), std::string::npos);
    // A second bond would lock the amount twice, so an existing one must lead to no transaction at
    // all.
    EXPECT_TRUE(p.node.requests_for("velkor_signAndSendTransaction").empty());
    // max_concurrent is copied from the request itself, which leaves its value open while the
    // other members, their order and the absence of extra ones are still compared.
    EXPECT_EQ(p.node.requests_for("velkor_registerProvider").at(0).rpc_params->dump(),
              R"([{"provider_type":"model-provider","name":"Prov","provider_did":"did:v:p","max_concurrent":)" +
                  p.node.requests_for("velkor_registerProvider").at(0).rpc_params->at(0).at("max_concurrent").dump() +
                  "}]");
    // Wei amounts are sent as decimal strings. The output price is twice the input price, and each
    // network maximum is ten times its price: 10^14 against 10^15 for input.
    EXPECT_EQ(p.node.requests_for("velkor_setProviderPricing").at(0).rpc_params->dump(),
              R"([{"input_price_per_token_wei":"100000000000000","output_price_per_token_wei":"200000000000000","network_max_input_wei":"1000000000000000","network_max_output_wei":"2000000000000000"}])");
    // Sizes use decimal gigabytes with one digit: 1500000000 bytes is 1.5 GB. The name is shown,
    // while the calls and the configuration use the id.
    EXPECT_NE(r.out.find(field("Selected model", "Small (1.5 GB)")), std::string::npos);
    EXPECT_TRUE(p.node.requests_for("velkor_downloadModel").empty());
    // The params are a bare object here, unlike the one-element arrays of registration and
    // pricing.
    EXPECT_EQ(p.node.requests_for("velkor_serveModel").at(0).rpc_params->dump(),
              R"({"model_id":"small","user_forced":false,"force_single":false,"visibility":"network"})");
    const cli::PersistedConfig c = saved_config(r);
    EXPECT_EQ(c.role, "provider");
    EXPECT_EQ(c.served_models, std::vector<std::string>{"small"});
    // Stops the test before the next line reads through an empty optional.
    ASSERT_TRUE(c.pricing);
    EXPECT_EQ(c.pricing->network_max_output_wei, "2000000000000000");
}

// The listing is asked for twice: the first answer has no download state, so the node is told to
// fetch the model, and the second reports it as completed, which lets serving begin.
TEST(Join, ProviderHasTheNodeDownloadTheModelFirst) {
    ProviderNode p;
    p.node.on("velkor_getComputeBond").result(json::object());
    const json listing = json::parse(R"([{"id":"m1","min_ram_gb":0,"size_bytes":2000000000}])");
    p.node.on("velkor_listModels")
        .result(listing)
        .result(json::parse(R"([{"id":"m1","download_status":"completed"}])"));
    p.node.on("velkor_downloadModel").result(true);
    const RunResult r = run_velkor({"join", "--provider", "--rpc", p.node.url()});
    ASSERT_EQ(r.status, 0) << r;
    EXPECT_EQ(p.node.requests_for("velkor_downloadModel").at(0).rpc_params->dump(), R"({"model_id":"m1"})");
    // Joined into one string, so the four lines must follow one another in this order. The model
    // has no name and its id is shown instead, and 2000000000 bytes print as 2.0 GB with the zero
    // kept.
    EXPECT_NE(r.out.find(field("Selected model", "m1 (2.0 GB)") + success("Model m1 downloaded") +
                         success("Model m1 is serving on the network") + field("API Endpoint", "http://x/v1")),
              std::string::npos)
        << r;
    EXPECT_EQ(saved_config(r).served_models, std::vector<std::string>{"m1"});
}

TEST(Join, ProviderStopsOnAWalletTheFaucetDidNotFund) {
    ProviderNode p;
    // Replaces the funded balance. "zz" cannot be read as an amount and leads to the faucet as a
    // low balance would; the second answer, 1 wei, is still short and ends the run.
    p.node.on("eth_getBalance").result("zz").result("0x1");
    p.node.on("velkor_faucet").result(true);
    const RunResult r = run_velkor({"join", "--provider", "--rpc", p.node.url()});
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_EQ(r.err, "Error: Wallet 0xbb holds less than the 1000 VLKR compute bond the model-provider rung requires. "
                     "Fund it and re-run `velkor join --provider`.\n");
    EXPECT_EQ(p.node.requests_for("velkor_faucet").at(0).rpc_params->dump(), R"({"address":"0xbb"})");
    // One query before the faucet and one after: the balance is not polled further.
    EXPECT_EQ(p.node.requests_for("eth_getBalance").size(), 2u);
    // Stopping before the bond query means that no bond can be posted from a wallet that cannot
    // cover it.
    EXPECT_TRUE(p.node.requests_for("velkor_getComputeBond").empty());
}

// A null answer and a failed query must be kept apart: null means no bond and leads to posting
// one, while an error leaves the state unknown, and posting then could bond twice.
TEST(Join, ProviderBondQuery) {
    {
        // No bond yet (a null answer): the bond goes out as a node-signed
        // transaction, sent once, not wrapped in an array.
        ProviderNode p;
        p.node.on("velkor_getComputeBond").null_result();
        const RunResult r = run_velkor({"join", "--provider", "--rpc", p.node.url()});
        EXPECT_EQ(r.status, 0) << r;
        EXPECT_NE(r.out.find(success("Compute bond posted (1000 VLKR)")), std::string::npos) << r;
        const auto sends = p.node.requests_for("velkor_signAndSendTransaction");
        // Checks the count before the first element is read, and rules out a repeated send.
        ASSERT_EQ(sends.size(), 1u);
        // The recipient is 32 zero bytes, 64 hex digits, and value is 0 because the amount travels
        // inside tx_type. That amount, 10^21, is beyond a 64-bit integer and is written as a
        // string. The nonce 7 and chain id 1337 are the decoded answers 0x7 and 0x539.
        EXPECT_EQ(sends[0].rpc_params->dump(),
                  R"({"from":"0xbb","to":"0x)" + std::string(64, '0') +
                      R"(","value":0,"gas_limit":80000,"gas_price":1000000000,"nonce":7,"chain_id":1337,"tx_type":{"PostComputeBond":{"provider_did":"did:v:p","amount":"1000000000000000000000"}}})");
        EXPECT_EQ(p.node.requests_for("velkor_getComputeBond").at(0).rpc_params->dump(),
                  R"([{"provider_did":"did:v:p"}])");
    }
    {
        // A bond query that fails stops the onboarding: no second bond.
        ProviderNode p;
        p.node.on("velkor_getComputeBond").error(-32000, "timeout");
        const RunResult r = run_velkor({"join", "--provider", "--rpc", p.node.url()});
        EXPECT_EQ(r.status, 1) << r;
        EXPECT_EQ(r.err, "Error: Compute bond query failed: RPC error [-32000]: timeout\n");
        EXPECT_TRUE(p.node.requests_for("velkor_signAndSendTransaction").empty());
        EXPECT_TRUE(p.node.requests_for("velkor_registerProvider").empty());
        // The node had already answered the join by then, so this also pins the order: a
        // provider's configuration is saved only after the bond step has succeeded.
        EXPECT_FALSE(fs::exists(r.home->velkor_home() / "config.json"));
    }
}

// The lines `join` prints before it talks to the node, with no options but
// the endpoint.
std::string opening(const std::string& url) {
    // Used as the entire expected output below, so a run that printed anything after these lines
    // would fail.
    return header("Join Velkor Network") + "\n" + field("Endpoint", url) + field("Display Name", "Velkor User") +
           field("Type", "human") + field("Origin", "cli") + "\n";
}

// A data root that cannot take config.json stops `join` before the node is
// asked anything: a registration the configuration could not keep would be
// the node's alone. Each reason names the path. A folder that may not be
// written is one the program's user does not own (as root, whom permissions
// do not stop, the program runs as uid 65534).
TEST(Join, ADataRootThatCannotBeWrittenStopsItBeforeTheNodeIsAsked) {
    struct Case {
        std::string name;
        // Puts the fault in the home; gives the data root to use.
        std::function<fs::path(const fs::path& home)> make;
        // The report, for the data root and the home.
        std::function<std::string(const std::string& root, const std::string& home)> err;
        // Defaults to false so that only the two rows about permissions need to set it; the other
        // faults stop root as well.
        bool unprivileged = false;
    };
    // The mode is set after creation because the umask could alter one given at creation. 0555
    // lets the folder be listed and entered but refuses new entries.
    const auto read_only = [](const fs::path& dir) {
        fs::create_directory(dir);
        fs::permissions(dir, static_cast<fs::perms>(0555));
    };
    const Case cases[] = {
        {"a folder it may not write",
         [&](const fs::path& home) {
             // The data root exists and is itself read-only, so the fault appears on writing in
             // it.
             read_only(home / ".velkor");
             return home / ".velkor";
         },
         [](const std::string& root, const std::string&) {
             return "Error: cannot write in the data folder " + root +
                    "\n\nCaused by:\n    Permission denied (os error 13)\n";
         },
         true},
        {"a folder it may not make",
         [&](const fs::path& home) {
             // Here the parent is read-only and the data root does not exist, so creating it
             // fails, with a different message from the row above.
             read_only(home / "locked");
             return home / "locked" / ".velkor";
         },
         [](const std::string& root, const std::string&) {
             return "Error: cannot create Velkor directory " + root + ": Permission denied (os error 13)\n";
         },
         true},
        {"a file in its place",
         [](const fs::path& home) {
             write_fixture(home / ".velkor", "mine");
             return home / ".velkor";
         },
         [](const std::string& root, const std::string&) {
             return "Error: the data folder " + root + " is not a folder\n";
         }},
        {"a symlink to a file",
         [](const fs::path& home) {
             write_fixture(home / "file", "mine");
             // The target is relative and resolves against the folder of the link. The report
             // quotes it as stored, "file", not as a full path.
             fs::create_symlink("file", home / ".velkor");
             return home / ".velkor";
         },
         [](const std::string& root, const std::string&) {
             return "Error: the data folder " + root + " is a symlink to file, which is not a folder\n";
         }},
        {"a dangling symlink",
         [](const fs::path& home) {
             // An absolute target this time, so the expected report contains the home's path.
             fs::create_symlink(home / "gone", home / ".velkor");
             return home / ".velkor";
         },
         [](const std::string& root, const std::string& home) {
             return "Error: the data folder " + root + " is a symlink to " + home + "/gone, which does not exist\n";
         }},
        {"a symlink loop",
         [](const fs::path& home) {
             // Two links that point at each other, so following either never ends. The report
             // names the first target only.
             fs::create_symlink(".velkor-b", home / ".velkor");
             fs::create_symlink(".velkor", home / ".velkor-b");
             return home / ".velkor";
         },
         [](const std::string& root, const std::string&) {
             return "Error: the data folder " + root +
                    " is a symlink to .velkor-b, which leads round in a loop of symlinks\n";
         }},
        {"a dangling symlink above it",
         [](const fs::path& home) {
             // The broken link is a parent of the data root, not the root itself, and the report
             // must name both: the folder that cannot be made and the link that prevents it.
             fs::create_symlink("gone", home / "link");
             return home / "link" / ".velkor";
         },
         [](const std::string& root, const std::string& home) {
             return "Error: the data folder " + root + " cannot be made: " + home +
                    "/link is a symlink to gone, which does not exist\n";
         }},
    };
    const bool as_root = ::geteuid() == 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeNode node;
        // Both answers would let join succeed, so an empty request list can only come from the
        // check of the data root.
        node.on("eth_chainId").result("0x1");
        node.on("velkor_joinAsMicroNode").result(json::parse(R"({"identity":{"did":"did:v:u1"}})"));
        TempHome home;
        const fs::path root = c.make(home.path());
        // Taken after the fault is in place, for comparison with the listing after the run.
        const auto before = names_in(home.path());
        std::vector<std::string> argv = {VELKOR_BINARY, "join", "--rpc", node.url()};
        if (c.unprivileged && as_root) {
            // uid 65534 must reach the home to find the data root in it.
            fs::permissions(home.path(), static_cast<fs::perms>(0755));
            // Goes in front of the program's own arguments; the closing "--" keeps setpriv from
            // reading options such as --rpc. Clearing the supplementary groups matters because
            // root's groups could otherwise still grant access.
            argv.insert(argv.begin(), {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"});
        }
        // Started through run_process because the command line may begin with setpriv. VELKOR_HOME
        // points the program at the faulty root.
        const RunResult r = run_process(argv, make_env({{"VELKOR_HOME", root.string()}}, &home), {.cwd = home.path()});
        EXPECT_EQ(r.status, 1) << r;
        EXPECT_EQ(r.err, c.err(root.string(), home.path().string())) << r;
        EXPECT_EQ(r.out, opening(node.url())) << r;
        // The streamed text is evaluated only when the check fails, so at(0) is not called on an
        // empty list.
        EXPECT_TRUE(node.requests().empty()) << "the node was asked: " << node.requests().at(0).body;
        // Neither the folder nor a file used to probe it may be left behind.
        EXPECT_EQ(names_in(home.path()), before);
    }
}

// A save that fails although the data root took its file with room for it
// (here the reply outgrows the room, and the file-size limit stops the room
// from growing, as a full disk would) says what the node registered and
// that it was not kept, with the file and the cause, and leaves the
// configuration that was there whole, with no temporary file beside it.
TEST(Join, ASaveThatFailsAnywayNamesTheFile) {
    FakeNode node;
    node.on("eth_chainId").result("0x1");
    // More than the room reserved for the save, and than the limit lets it
    // grow to.
    const std::string wallet_id(16384, 'w');
    // The wallet id alone has 16384 characters, twice the 8192 bytes the limit below allows, so
    // the new configuration cannot fit whatever else it holds.
    node.on("velkor_joinAsMicroNode")
        .result(json{{"identity", {{"did", "did:v:u1"}}}, {"wallet", {{"wallet_id", wallet_id}, {"address", "0xaa"}}}});
    TempHome home;
    fs::create_directory(home.velkor_home());
    cli::PersistedConfig before;
    before.machine_name = "box";
    const std::string old_text = cli::serialize_persisted_config(before);
    const fs::path config = home.velkor_home() / "config.json";
    // Well under the limit, and its exact text is what the failed save must leave in place.
    write_fixture(config, old_text);
    // The limit is an error of the write, not the end of the process.
    const RunResult r = run_process({"sh", "-c", "trap '' XFSZ; exec prlimit --fsize=8192 -- \"$@\"", "sh",
                                     VELKOR_BINARY, "join", "--rpc", node.url()},
                                    make_env({}, &home), {.cwd = home.path()});
    // The shell ignores XFSZ, and an ignored signal stays ignored across exec. The write past the
    // limit therefore returns error 27 to the program, which can report it and exit with status 1.
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_EQ(without_log_lines(r.err),
              "Error: the node registered this machine as did:v:u1, but the record was not kept\n\nCaused by:\n"
              "    0: writing " + config.string() + "\n    1: File too large (os error 27)\n")
        << r;
    // The registration is not sent again after the failed save.
    EXPECT_EQ(node.requests_for("velkor_joinAsMicroNode").size(), 1u);
    // Equal byte for byte, which a save that wrote straight into config.json could not ensure once
    // the write broke off.
    EXPECT_EQ(read_file(config), old_text);
    // The lock file may stay, but a temporary file may not. The extra parentheses keep the macro
    // from splitting the braced list at its comma.
    EXPECT_EQ(names_in(home.velkor_home()), (std::vector<std::string>{"config.json", "config.json.lock"}));
}

// Every command that saves what the node granted checks the data root
// before its call, as `join` does: nothing reaches the node.
TEST(Join, EveryCommandThatKeepsWhatTheNodeGrantedChecksTheDataRootFirst) {
    // One command line for each kind of grant, complete enough to pass argument parsing so that
    // the data root is the first thing that can fail. A new command that saves such a grant
    // belongs in this list.
    const std::vector<std::vector<std::string>> commands = {
        {"join"},
        {"auth", "refresh", "--refresh-token", "r"},
        {"auth", "link-wallet", "--wallet-id", "w"},
        {"wallet", "import", "00"},
        {"model", "stop", "m"},
    };
    for (const auto& args : commands) {
        std::string line;
        for (const auto& word : args) line += word + " ";
        SCOPED_TRACE(line);
        FakeNode node;
        auto home = std::make_shared<TempHome>();
        // A plain file where the data folder should be. This fault holds for root too, so no
        // change of user is needed here.
        write_fixture(home->velkor_home(), "mine");
        std::vector<std::string> full = args;
        // The endpoint is appended to a copy, since it differs for each node while the table is
        // constant.
        full.insert(full.end(), {"--rpc", node.url()});
        const RunResult r = run_velkor(full, {.home = home});
        EXPECT_EQ(r.status, 1) << r;
        EXPECT_EQ(without_log_lines(r.err), "Error: the data folder " + home->velkor_home().string() + " is not a folder\n")
            << r;
        EXPECT_TRUE(node.requests().empty()) << "the node was asked: " << node.requests().at(0).body;
        // The file in the way belongs to the user, and the failed command must neither replace nor
        // alter it.
        EXPECT_EQ(read_file(home->velkor_home()), "mine");
    }
}

}  // namespace
}  // namespace velkor::test
