// `setup` on the public-network path against the fake node: the join's
// requests, the machine name claimed on-chain from the joined wallet, the
// files written, the folders proved before the join; and the autonomous
// road, whose DID is kept in config.json.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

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

// What a folder holds, to tell that a run changed nothing in it: each name
// with the bytes of a file.
std::vector<std::string> contents_of(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& name : names_in(dir))
        out.push_back(name + ": " + (fs::is_regular_file(dir / name) ? read_file(dir / name) : "(not a file)"));
    return out;
}

// The wizard's own folder (--data-dir, or $VELKOR_DATA_DIR) takes its
// record, and a validator's data directory its keys and unit, after the
// join: a folder that cannot hold them refuses before the node is asked to
// join, with status 1, the report's first line naming the fault, and
// nothing changed in the data root or in the folder. A sound folder, the
// data root itself or one of its own, gets the wizard's record beside the
// join's, the validator's too. A folder that may not be written is one the
// program's user does not own (as root, whom modes do not stop, the
// program runs as uid 65534).
TEST(SetupNetwork, TheFoldersItSavesIntoAreProvedBeforeTheJoin) {
    enum class Folder { DataRoot, OwnFolder, None };
    enum class Fault { None, LockIsADirectory, NotWritable, InstancesIsAFile };
    struct Case {
        std::string name;
        Folder folder;
        bool from_env = false;  // named by $VELKOR_DATA_DIR, else by --data-dir
        Fault fault = Fault::None;
        bool validator = false;
        // Where the run refuses: its report, given the folder and the data root.
        std::function<std::string(const std::string&, const std::string&)> refusal = {};
    };
    const auto report = [](const std::string& message, const std::vector<std::string>& causes) {
        return format_error_report(Error(message, causes));
    };
    const auto lock_is_a_directory = [&](const std::string& dir, const std::string&) {
        return report("locking " + dir + "/config.json.lock: not a regular file: it is a directory", {});
    };
    const std::vector<Case> cases = {
        {.name = "--data-dir whose lock is a directory", .folder = Folder::OwnFolder,
         .fault = Fault::LockIsADirectory, .refusal = lock_is_a_directory},
        {.name = "$VELKOR_DATA_DIR whose lock is a directory", .folder = Folder::OwnFolder, .from_env = true,
         .fault = Fault::LockIsADirectory, .refusal = lock_is_a_directory},
        {.name = "--data-dir the user may not write", .folder = Folder::OwnFolder, .fault = Fault::NotWritable,
         .refusal = [&](const std::string& dir, const std::string&) {
             return report("cannot write in the data folder " + dir, {os_error_text(EACCES)});
         }},
        {.name = "a validator whose data directory cannot be made", .folder = Folder::None,
         .fault = Fault::InstancesIsAFile, .validator = true,
         .refusal = [&](const std::string&, const std::string& root) {
             return report("create " + root + "/instances/default: Not a directory", {});
         }},
        {.name = "--data-dir the data root itself", .folder = Folder::DataRoot},
        {.name = "--data-dir a folder of its own", .folder = Folder::OwnFolder},
        {.name = "a validator with --data-dir the data root itself", .folder = Folder::DataRoot, .validator = true},
    };
    const Swtpm tpm;  // the validator's keys
    cli::PersistedConfig seed;
    seed.machine_name = "old";
    const std::string seed_text = cli::serialize_persisted_config(seed);
    const bool as_root = ::geteuid() == 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeNode node;
        node.on("eth_chainId").result("0x1");
        node.on("velkor_joinAsMicroNode").result(json::parse(R"({"identity":{"did":"did:v:me"}})"));
        TempHome home;
        // A data root used before: its record and its lock.
        const fs::path root = home.velkor_home();
        write_fixture(root / "config.json", seed_text);
        write_fixture(root / "config.json.lock", "");
        // The wizard's own folder: without one, the data root.
        const fs::path dir = c.folder == Folder::OwnFolder ? home.path() / "node" : root;
        if (c.folder == Folder::OwnFolder) write_fixture(dir / "config.json", seed_text);
        if (c.fault == Fault::LockIsADirectory) fs::create_directory(dir / "config.json.lock");
        if (c.fault == Fault::InstancesIsAFile) write_fixture(root / "instances", "");

        std::vector<std::string> argv = {VELKOR_BINARY, "setup", "--yes", "--rpc", node.url(), "--name", "Ann",
                                         "--machine-name", "box", "--visibility", "private"};
        if (c.validator) argv.insert(argv.end(), {"--roles", "validator"});
        EnvVars vars = {{"TPM2TOOLS_TCTI", tpm.tcti()}};
        if (c.folder != Folder::None) {
            if (c.from_env) vars["VELKOR_DATA_DIR"] = dir.string();
            else argv.insert(argv.end(), {"--data-dir", dir.string()});
        }
        if (c.fault == Fault::NotWritable) {
            fs::permissions(dir, static_cast<fs::perms>(0555));
            if (as_root) {
                // uid 65534 owns the data root and reaches it through the home.
                fs::permissions(home.path(), static_cast<fs::perms>(0755));
                for (const fs::path& p : {root, root / "config.json", root / "config.json.lock"})
                    ASSERT_EQ(::chown(p.c_str(), 65534, 65534), 0) << p;
                argv.insert(argv.begin(), {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"});
            }
        }
        const auto root_before = contents_of(root);
        const auto dir_before = contents_of(dir);
        const auto home_before = names_in(home.path());
        const RunResult r = run_process(argv, make_env(vars, &home), {.cwd = home.path()});
        fs::permissions(dir, fs::perms::owner_all);
        if (c.refusal) {
            EXPECT_EQ(r.status, 1) << r;
            EXPECT_TRUE(node.requests().empty()) << "the node was asked: " << node.requests().at(0).body;
            EXPECT_NE(r.err.find(c.refusal(dir.string(), root.string())), std::string::npos) << r;
            EXPECT_EQ(contents_of(root), root_before);
            EXPECT_EQ(contents_of(dir), dir_before);
            EXPECT_EQ(names_in(home.path()), home_before);
            continue;
        }
        ASSERT_EQ(r.status, 0) << r;
        EXPECT_EQ(node.requests_for("velkor_joinAsMicroNode").size(), 1u);
        const cli::PersistedConfig joined = cli::deserialize_persisted_config(read_file(root / "config.json"));
        const cli::PersistedConfig wizard = cli::deserialize_persisted_config(read_file(dir / "config.json"));
        EXPECT_EQ(joined.did, "did:v:me");
        EXPECT_EQ(wizard.machine_name, "box");
        if (c.folder == Folder::OwnFolder) {
            EXPECT_EQ(joined.machine_name, "old");
        }
        if (c.validator) {
            EXPECT_EQ(joined.role, "validator");
            EXPECT_TRUE(fs::exists(dir / "velkor-node.service"));
        }
    }
}

}  // namespace
}  // namespace velkor::test
