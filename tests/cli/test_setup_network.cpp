// `setup` on the public-network path against the fake node: the join's
// requests, the machine name claimed on-chain from the joined wallet, the
// files written; and the autonomous road, whose DID is kept in config.json.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "cli/config.hpp"
#include "command_case.hpp"
#include "support/file_util.hpp"
#include "support/swtpm.hpp"

namespace velkor::test {
namespace {

namespace fs = std::filesystem;

TEST(SetupNetwork, JoinsAndClaimsTheMachineName) {
    FakeNode node;
    node.on("eth_chainId").result("0x539");
    node.on("velkor_joinAsMicroNode")
        .result(json::parse(R"({"identity":{"did":"did:v:me"},"wallet":{"wallet_id":"w9","address":"0xabc"}})"));
    node.on("velkor_resolveNodeAlias").error(-32000, "not found");
    node.on("eth_getTransactionCount").result("0x2");
    node.on("velkor_signAndSendTransaction").result(json::parse(R"({"tx_hash":"0xt"})"));
    const RunResult r = run_velkor({"setup", "--yes", "--rpc", node.url(), "--name", "Ann", "--machine-name", "Box-1",
                                    "--visibility", "public"});
    ASSERT_EQ(r.status, 0) << r;
    EXPECT_EQ(node.requests_for("velkor_joinAsMicroNode").at(0).rpc_params->dump(),
              R"([{"display_name":"Ann","origin":"cli","participant_type":"human"}])");
    const auto sends = node.requests_for("velkor_signAndSendTransaction");
    ASSERT_EQ(sends.size(), 1u);
    EXPECT_EQ(sends[0].rpc_params->at("from"), "0xabc");
    EXPECT_EQ(sends[0].rpc_params->at("tx_type").dump(),
              R"({"ClaimNodeAlias":{"name":"box-1","owner_did":"did:v:me","exposed_prefixes":null}})");
    EXPECT_NE(r.out.find("Claimed `box-1` on-chain"), std::string::npos) << r;
    EXPECT_NE(r.out.find("velkor node start --roles micro"), std::string::npos);
    EXPECT_NE(r.out.find("velkor node alias bind box-1"), std::string::npos);
    const cli::PersistedConfig c = saved_config(r);
    EXPECT_EQ(c.did, "did:v:me");
    EXPECT_EQ(c.wallet_address, "0xabc");
    EXPECT_EQ(c.endpoint, node.url());
    EXPECT_EQ(c.machine_name, "box-1");
    EXPECT_EQ(c.public_, true);
    EXPECT_EQ(c.operator_mode, "self");
    EXPECT_EQ(c.roles, "micro");
}

TEST(SetupNetwork, AFailedClaimIsAWarningAndTheRunFinishes) {
    FakeNode node;
    node.on("eth_chainId").result("0x1");
    node.on("velkor_joinAsMicroNode").result(json::parse(R"({"wallet":{"address":"0xabc"}})"));
    node.on("velkor_resolveNodeAlias").result(json::parse(R"({"owner_address":"0xother"})"));
    const RunResult r = run_velkor({"setup", "--yes", "--rpc", node.url(), "--machine-name", "box", "--visibility",
                                    "public"});
    ASSERT_EQ(r.status, 0) << r;
    EXPECT_NE(r.out.find("Could not claim `box`: `box` is already claimed by 0xother."), std::string::npos) << r;
    EXPECT_NE(r.out.find("Retry later with: velkor node alias claim box"), std::string::npos);
    EXPECT_TRUE(node.requests_for("velkor_signAndSendTransaction").empty());
}

TEST(SetupNetwork, AValidatorEndsOnTheLocalNode) {
    Swtpm tpm;
    FakeNode node;
    node.on("eth_chainId").result("0x1");
    node.on("velkor_joinAsMicroNode").result(json::parse(R"({"identity":{"did":"did:v:val"}})"));
    RunOptions o;
    o.env["TPM2TOOLS_TCTI"] = tpm.tcti();
    auto home = std::make_shared<TempHome>();
    o.home = home;
    const fs::path data = home->path() / "vdata";
    const RunResult r = run_velkor({"setup", "--yes", "--rpc", node.url(), "--roles", "validator", "--machine-name",
                                    "val1", "--data-dir", data.string()},
                                   o);
    ASSERT_EQ(r.status, 0) << r;
    EXPECT_TRUE(fs::exists(data / "velkor-node.service"));
    EXPECT_NE(r.out.find("velkor-node --roles validator --data-dir " + data.string()), std::string::npos) << r;
    // The scoped configuration has the wizard's answers; the data root's
    // points at the local node as a validator and keeps the joined DID.
    const cli::PersistedConfig c = saved_config(r);
    EXPECT_EQ(c.endpoint, "http://127.0.0.1:8545");
    EXPECT_EQ(c.role, "validator");
    EXPECT_EQ(c.did, "did:v:val");
    const cli::PersistedConfig scoped =
        cli::deserialize_persisted_config(read_file(data / "config.json"));
    EXPECT_EQ(scoped.machine_name, "val1");
    EXPECT_EQ(scoped.roles, "validator");
}

TEST(SetupNetwork, TheAutonomousDidIsKeptForTheNextRun) {
    Swtpm tpm;
    FakeNode node;
    node.on("velkor_registerIdentity").result(json::parse(R"({"identity":{"did":"did:v:auto"}})"));
    RunOptions o;
    o.env["TPM2TOOLS_TCTI"] = tpm.tcti();
    const RunResult r = run_velkor({"setup", "--yes", "--rpc", node.url(), "--operator", "autonomous", "--name", "M",
                                    "--machine-name", "box", "--visibility", "public"},
                                   o);
    ASSERT_EQ(r.status, 0) << r;
    EXPECT_EQ(node.requests_for("velkor_registerIdentity").at(0).rpc_params->dump(),
              R"({"identity_type":"autonomous","display_name":"M"})");
    const cli::PersistedConfig c = saved_config(r);
    EXPECT_EQ(c.did, "did:v:auto");
    EXPECT_EQ(c.operator_mode, "autonomous");
    // No wallet yet: the claim is a warning, nothing is sent for it.
    EXPECT_NE(r.out.find("no wallet address on this machine yet — identity setup must complete first"),
              std::string::npos)
        << r;
    EXPECT_TRUE(node.requests_for("velkor_signAndSendTransaction").empty());
}

}  // namespace
}  // namespace velkor::test
