// `setup --path local` without interaction, on a software TPM: the genesis
// file read back by Python's TOML reader against the keys the TPM holds, a
// second run that reuses everything, and config.json.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "setup_support.hpp"
#include "support/swtpm.hpp"

namespace {

using namespace velkor::test;
using namespace velkor::test::setup;
namespace fs = std::filesystem;

// Runs the local setup path without prompts and checks the exit status, the printed text and the
// files it leaves. run() adds a test's flags to a fixed command line and points the program at the
// fixture's software TPM and temporary home. Both last for the whole test, so a later run meets
// the keys and genesis of an earlier one, which the tests of reuse, of an incomplete key set and
// of a full disk depend on. Genesis files are checked against the keys read back through the TPM,
// so the two cannot drift apart unnoticed.
class SetupLocal : public ::testing::Test {
protected:
    Swtpm tpm;
    // Shared because the options of each run take it too; the same home must serve all runs of a
    // test.
    std::shared_ptr<TempHome> home = std::make_shared<TempHome>();

    // Extra flags go after the fixed ones. With none, the network is called local, the stake is
    // 1000 and the program picks the chain id itself.
    RunResult run(const std::vector<std::string>& extra) {
        std::vector<std::string> args = {"setup", "--path", "local", "--yes"};
        args.insert(args.end(), extra.begin(), extra.end());
        RunOptions options;
        options.home = home;
        options.env = {{"TPM2TOOLS_TCTI", tpm.tcti()}};
        return run_velkor(args, options);
    }
};

TEST_F(SetupLocal, FoundsANetworkAndReusesItOnTheSecondRun) {
    // An earlier command stored a wallet, an identity and a token.
    write_fixture(home->velkor_home() / "config.json",
               R"({"endpoint":"https://rpc.example","wallet_address":"0xabc","did":"did:velkor:me",)"
               R"("role":"micro","access_token":"tok","served_models":["m1"]})");

    const RunResult first = run({});
    ASSERT_EQ(first.status, 0) << first;

    const fs::path network = home->velkor_home() / "networks" / "local";
    const fs::path data = network / "data";
    const fs::path genesis = network / "genesis.toml";
    // The keys read back here are the reference for the genesis, the printed peer id and the
    // second run.
    const json keys = stored_validator_keys(data, tpm.tcti());
    ASSERT_FALSE(keys.is_null());

    // The chain id is not known beforehand, so null is passed for it and the value found in the
    // genesis is taken from the checker's answer. It is then compared with the one in the summary.
    const json check = run_checker("setup_genesis_check.py",
                                   {{"genesis", genesis.string()},
                                    {"public_key", keys["public_key"]},
                                    {"pq_public_key", keys["pq_public_key"]},
                                    {"bls_public_key", keys["bls_public_key"]},
                                    {"peer_id", keys["peer_id"]},
                                    {"stake", 1000},
                                    {"chain_id", nullptr}});
    ASSERT_FALSE(check.is_null());
    const std::string chain_id = std::to_string(check["chain_id"].get<std::uint64_t>());

    const std::string out = first.out;
    EXPECT_NE(out.find("◇  Generated validator keys (Ed25519 + ML-DSA-65 + BLS12-381)\n"), std::string::npos) << out;
    EXPECT_NE(out.find("◇  Genesis written to " + genesis.string() + "\n"), std::string::npos) << out;
    EXPECT_EQ(field_value(out, "Network"), "local");
    EXPECT_EQ(field_value(out, "Chain id"), chain_id);
    EXPECT_EQ(field_value(out, "Data directory"), data.string());
    EXPECT_EQ(field_value(out, "Peer id"), keys["peer_id"].get<std::string>());
    // The address depends on the machine running the test, so it is taken from the summary and put
    // into the expected text below. That text therefore proves that both places agree, not which
    // address is right.
    const std::string lan = field_value(out, "LAN address");
    const std::string peer = keys["peer_id"];
    // The output is compared from this heading to its very end, so an added, missing or reordered
    // line fails, not just a changed one.
    EXPECT_EQ(from_marker(out, "◇  Start your network"),
              "◇  Start your network\n"
              "│  On this machine (founding validator):\n"
              "│\n"
              "│      velkor-node --roles validator,ai --data-dir " + data.string() + " --genesis " + genesis.string() +
                  "\n"
              "│\n"
              "│  To add a peer, copy the genesis file to it:\n"
              "│\n"
              "│      scp " + genesis.string() + " <peer>:~/.velkor/networks/local/genesis.toml\n"
              "│\n"
              "│  Then on the peer:\n"
              "│\n"
              "│      velkor-node --roles ai \\\n"
              "│        --genesis ~/.velkor/networks/local/genesis.toml \\\n"
              "│        --data-dir ~/.velkor/networks/local/data \\\n"
              "│        --boot-nodes /ip4/" + lan + "/tcp/9000/p2p/" + peer + "\n"
              "│\n"
              "│  Optional: run the node as a service.\n"
              "│  A unit file was written to " + (data / "velkor-node.service").string() + "\n"
              "│\n"
              "└  Setup complete — configuration saved\n"
              "\n");
    EXPECT_TRUE(fs::exists(data / "velkor-node.service"));

    // The local endpoint and role; everything else as it was.
    EXPECT_EQ(read_file(home->velkor_home() / "config.json"),
              "{\n"
              "  \"endpoint\": \"http://127.0.0.1:8545\",\n"
              "  \"wallet_id\": null,\n"
              "  \"wallet_address\": \"0xabc\",\n"
              "  \"did\": \"did:velkor:me\",\n"
              "  \"display_name\": null,\n"
              "  \"username\": null,\n"
              "  \"role\": \"validator\",\n"
              "  \"schedule\": null,\n"
              "  \"pricing\": null,\n"
              "  \"served_models\": [\n"
              "    \"m1\"\n"
              "  ],\n"
              "  \"access_token\": \"tok\"\n"
              "}");

    // Second run: the same keys, the genesis untouched.
    const std::string genesis_before = read_file(genesis);
    // The same command again, with no --force. As the first run's chain id was not given on the
    // command line, a genesis written anew could differ; the byte comparison below would show it.
    const RunResult second = run({});
    ASSERT_EQ(second.status, 0) << second;
    EXPECT_NE(second.out.find("│  Validator keys already present — reusing existing identity\n"), std::string::npos)
        << second.out;
    EXPECT_NE(second.out.find("▲  Genesis already exists at " + genesis.string() + " — keeping it\n"),
              std::string::npos)
        << second.out;
    EXPECT_EQ(second.out.find("Generated validator keys"), std::string::npos) << second.out;
    EXPECT_EQ(read_file(genesis), genesis_before);
    // Compares the whole key set, so replacing a single key would be noticed even if the output
    // claimed reuse.
    EXPECT_EQ(stored_validator_keys(data, tpm.tcti()), keys);
    EXPECT_EQ(field_value(second.out, "Peer id"), peer);
}

TEST_F(SetupLocal, NamedNetworkWithChainIdAndStake) {
    // The space and both slashes each become an underscore and the dots stay, giving my_lab_.._x.
    // With no separator left, the ".." is just part of a name and the directory stays directly
    // under networks.
    const RunResult r = run({"--network-name", "my lab/../x", "--chain-id", "7", "--stake", "25"});
    ASSERT_EQ(r.status, 0) << r;
    // The name is made one safe directory name; it is shown as entered.
    const fs::path network = home->velkor_home() / "networks" / "my_lab_.._x";
    ASSERT_TRUE(fs::exists(network / "genesis.toml")) << r;
    EXPECT_EQ(field_value(r.out, "Network"), "my lab/../x");
    EXPECT_EQ(field_value(r.out, "Chain id"), "7");
    const json keys = stored_validator_keys(network / "data", tpm.tcti());
    ASSERT_FALSE(keys.is_null());
    // Unlike in the test above, stake and chain id are both given, so the checker receives exact
    // values for both.
    const json check = run_checker("setup_genesis_check.py",
                                   {{"genesis", (network / "genesis.toml").string()},
                                    {"public_key", keys["public_key"]},
                                    {"pq_public_key", keys["pq_public_key"]},
                                    {"bls_public_key", keys["bls_public_key"]},
                                    {"peer_id", keys["peer_id"]},
                                    {"stake", 25},
                                    {"chain_id", 7}});
    EXPECT_FALSE(check.is_null());
}

TEST_F(SetupLocal, IncompleteKeySetEndsTheRun) {
    // Makes a complete key set first, so that exactly one file can be taken away from it.
    ASSERT_EQ(run({"--network-name", "n"}).status, 0);
    const fs::path data = home->velkor_home() / "networks" / "n" / "data";
    fs::remove_all(data / "validator_bls_key.sealed");
    // The name must be the same as before, or the run would use another directory and find no keys
    // there.
    const RunResult r = run({"--network-name", "n"});
    EXPECT_EQ(r.status, 1) << r;
    // The message lists the two key files that are still there, not the one that is gone.
    EXPECT_NE(r.err.find("Error: validator key file(s) already exist: " + (data / "validator_key").string() + ", " +
                         (data / "validator_pq_key").string() + " — refusing to overwrite without --force"),
              std::string::npos)
        << r;
    // The missing key must not be made anew: the genesis from the first run holds the public half
    // of the old one, and a fresh key would not match it.
    EXPECT_FALSE(fs::exists(data / "validator_bls_key.sealed"));
}

// A genesis that cannot be written whole (its folder on a file system
// filled to its last block) is not there at all: the run fails naming it,
// and the next run writes it rather than keeping a part of one. The full
// folder is a small tmpfs, mounted in a private mount namespace of the
// test's own, over a folder in its temporary home; the keys are kept
// elsewhere (--data-dir), as the TPM's tools need room for their files.
TEST_F(SetupLocal, AGenesisThatCannotBeWrittenWholeIsNotLeft) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a full file system in a private namespace needs root";
    const fs::path data = home->path() / "keys";
    // The fixed chain id matters: with the same keys and the default stake, it lets a later
    // genesis be compared byte for byte with the first.
    const std::vector<std::string> args = {"--network-name", "n", "--chain-id", "7", "--data-dir", data.string()};
    // This run, outside the namespace, creates the keys, the reference genesis and the folder that
    // later serves as mount point.
    ASSERT_EQ(run(args).status, 0);
    const fs::path network = home->velkor_home() / "networks" / "n";
    const fs::path genesis = network / "genesis.toml";
    const std::string whole = read_file(genesis);
    // Without this, the folder under the mount would still hold a genesis when the test ends.
    fs::remove(genesis);

    // Lies outside the mounted folder, because the tmpfs and its contents vanish with the
    // namespace when the shell ends. The script copies the final genesis here for the same reason.
    const fs::path out = home->path() / "seen";
    fs::create_directories(out);
    // Inside the namespace: the folder is filled, setup runs, what it left
    // is listed, room is made and setup runs again.
    const std::string script = R"(net=$0; out=$1; shift
mount -t tmpfs -o size=64k tmpfs "$net" || exit 90
cat /dev/zero > "$net/fill" 2>/dev/null
"$@" > "$out/cut.out" 2> "$out/cut.err"; echo $? > "$out/cut.status"
ls -A "$net" > "$out/left"
rm "$net/fill"
"$@" > "$out/again.out" 2> "$out/again.err"; echo $? > "$out/again.status"
cat "$net/genesis.toml" > "$out/genesis"
)";
    // After "sh -c script", the first argument becomes $0, the network folder, and the second $1,
    // the output folder. The shift drops $1, so "$@" is the setup command with its flags, and both
    // runs in the script use exactly the same one.
    std::vector<std::string> argv = {"unshare", "-m", "sh", "-c", script, network.string(), out.string(),
                                     VELKOR_BINARY, "setup", "--path", "local", "--yes"};
    argv.insert(argv.end(), args.begin(), args.end());
    const RunResult r = run_process(argv, make_env({{"TPM2TOOLS_TCTI", tpm.tcti()}}, home.get()));
    // The script ends with the status of its last cat, so 0 means that a genesis could be read
    // after the second run; 90 means the mount failed. The statuses of the two setup runs are kept
    // in files instead.
    ASSERT_EQ(r.status, 0) << r;
    EXPECT_EQ(read_file(out / "cut.status"), "1\n") << read_file(out / "cut.err");
    const std::string cut_err = read_file(out / "cut.err");
    // The error must name the final path of the genesis, even if the bytes were going to a
    // temporary file.
    EXPECT_NE(cut_err.find("write " + genesis.string()), std::string::npos) << cut_err;
    EXPECT_NE(cut_err.find("No space left on device"), std::string::npos) << cut_err;
    EXPECT_EQ(read_file(out / "left"), "fill\n") << "no part of a genesis, and no temporary file, is left";
    EXPECT_EQ(read_file(out / "again.status"), "0\n") << read_file(out / "again.err");
    // "Genesis written" rather than "keeping it" shows that the second run found no genesis to
    // reuse.
    EXPECT_NE(read_file(out / "again.out").find("◇  Genesis written to " + genesis.string() + "\n"),
              std::string::npos)
        << read_file(out / "again.out");
    // The genesis written after the failure is identical to the one from the undisturbed run, so
    // the failed attempt changed neither keys nor settings.
    EXPECT_EQ(read_file(out / "genesis"), whole);
}

}  // namespace
