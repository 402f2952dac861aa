// `setup --path private` (and the path menu) without interaction: what it
// refuses, and a provider run from its heading to its closing line.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "setup_support.hpp"

namespace {

using namespace velkor::test;
using namespace velkor::test::setup;
namespace fs = std::filesystem;

TEST(SetupPrivate, RefusalsWithoutInteraction) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string error;
    };
    // The rows follow the order of the checks: genesis first, then bootstrap. The genesis path
    // does not exist, yet the run gets past it and complains about the bootstrap peer, so a
    // missing file is no reason to refuse. A bootstrap value of blanks counts as given but empty
    // and gets a message of its own.
    const std::vector<Case> cases = {
        {"no_genesis", {"--path", "private", "--yes"},
         "--genesis is required in non-interactive mode (path to the network's genesis.toml)"},
        // Standard input that is no terminal counts as --yes.
        {"no_genesis_no_console", {"--path", "private"},
         "--genesis is required in non-interactive mode (path to the network's genesis.toml)"},
        {"no_bootstrap", {"--path", "private", "--yes", "--genesis", "/nowhere/genesis.toml"},
         "--bootstrap is required in non-interactive mode (multiaddr of an existing peer)"},
        {"blank_bootstrap", {"--path", "private", "--yes", "--genesis", "/nowhere/genesis.toml", "--bootstrap", "   "},
         "a bootstrap peer multiaddr is required to join a private network"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"setup"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const RunResult r = run_velkor(args);
        EXPECT_EQ(r.status, 1) << c.name << r;
        EXPECT_NE(r.err.find("Error: " + c.error), std::string::npos) << c.name << r;
        // Nothing is written when the run stops early.
        EXPECT_FALSE(fs::exists(r.home->velkor_home() / "config.json")) << c.name;
        // No home was passed in, so the directory the run used is reached through its result.
        EXPECT_FALSE(fs::exists(r.home->velkor_home() / "instances")) << c.name;
    }
    // The --genesis refusal comes before anything else is asked or printed.
    const RunResult r = run_velkor({"setup", "--path", "private", "--yes"});
    // The comparison runs to the end of standard output, so it also proves that nothing follows
    // the heading there; the error text goes to standard error.
    EXPECT_EQ(from_marker(r.out, "◇  Private network join"), "◇  Private network join\n") << r;
}

TEST(SetupPrivate, ProviderJoinFromHeadingToClosingLine) {
    // The home is shared with the run options and held here as well, because the files written
    // into it are read after the run has ended.
    auto home = std::make_shared<TempHome>();
    // This file is deliberately never created. The run must answer with the "▲" line and still
    // finish with status 0.
    const std::string genesis = (home->path() / "from-operator" / "genesis.toml").string();
    const std::string bootstrap = "/ip4/192.168.1.10/tcp/9000/p2p/12D3KooWExample";
    RunOptions options;
    options.home = home;
    const RunResult r = run_velkor({"setup", "--path", "private", "--yes", "--genesis", genesis, "--bootstrap",
                                    bootstrap},
                                   options);
    // Fatal on failure, since the checks below read files that a failed run would not have
    // written.
    ASSERT_EQ(r.status, 0) << r;
    // No --data-dir is passed, so the node's files belong under the "default" instance of the
    // home.
    const fs::path data = home->velkor_home() / "instances" / "default";
    EXPECT_EQ(from_marker(r.out, "◇  Private network join"),
              "◇  Private network join\n"
              "▲  " + genesis + " does not exist yet — copy it from the network operator before starting the node\n"
              "│\n"
              "◇  Start your node\n"
              "│\n"
              "│      velkor-node --roles ai \\\n"
              "│        --data-dir " + data.string() + " \\\n"
              "│        --genesis " + genesis + " \\\n"
              "│        --boot-nodes " + bootstrap + "\n"
              "│\n"
              "│  Optional: run the node as a service.\n"
              "│  A unit file was written to " + (data / "velkor-node.service").string() + "\n"
              "│\n"
              "└  Setup complete — configuration saved\n"
              "\n");
    // The printed command names the program bare and is split over lines for reading, while the
    // unit needs an absolute path and keeps everything on one line. The line breaks at both ends
    // of the search text pin that line completely, so an extra argument would fail the test.
    const std::string unit = read_file(data / "velkor-node.service");
    EXPECT_NE(unit.find("\nExecStart=/usr/local/bin/velkor-node --roles ai --data-dir " + data.string() +
                        " --genesis " + genesis + " --boot-nodes " + bootstrap + "\n"),
              std::string::npos)
        << unit;
    // Compared as text, so member order, two-space indentation and the absence of a final line
    // break all count. The saved role is "provider" although the node itself is started with the
    // role "ai".
    EXPECT_EQ(read_file(home->velkor_home() / "config.json"),
              "{\n"
              "  \"endpoint\": \"http://127.0.0.1:8545\",\n"
              "  \"wallet_id\": null,\n"
              "  \"wallet_address\": null,\n"
              "  \"did\": null,\n"
              "  \"display_name\": null,\n"
              "  \"username\": null,\n"
              "  \"role\": \"provider\",\n"
              "  \"schedule\": null,\n"
              "  \"pricing\": null,\n"
              "  \"served_models\": []\n"
              "}");
    // No validator keys for the provider role.
    EXPECT_FALSE(fs::exists(data / "validator_key.sealed") || fs::exists(data / "validator_key"));
}

}  // namespace
