// The wizard on a console: menus, multiple choices and text prompts answered
// through a pseudo-terminal.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "setup_support.hpp"
#include "support/pty_driver.hpp"
#include "support/swtpm.hpp"

namespace {

using namespace velkor::test;
using namespace velkor::test::setup;
namespace fs = std::filesystem;

// Plays scripted answers to the setup wizard on a pseudo-terminal and checks what it shows and
// leaves behind. drive() waits for the text of a step before sending its answer, then returns a
// Session with the exit result, the plain output and the first prompt that did not appear. The
// fixture adds a software TPM and a temporary home, so its tests can compare the screen with the
// keys and files on disk. The last test calls drive() directly on a probe program, without a home.
const std::string kDown = "\x1b[B";

// An answer is sent exactly as written, so it must carry its own newline for Enter; a bare newline
// accepts what the prompt offers.
struct Step {
    std::string expect;
    std::string send;
};

struct Session {
    RunResult result;
    std::string output;  // escape sequences removed
    // Empty when the whole script was played, otherwise the text that was waited for in vain.
    std::string missing;
};

// Steps are played strictly in order, and the first one whose text is not seen ends the script, so
// a later answer is not typed at the wrong prompt. The program is still waited for, which gives
// the caller its output to show beside the missing text.
Session drive(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
              const std::vector<Step>& steps) {
    PtySession s(argv, env);
    Session out;
    for (const auto& step : steps) {
        if (!s.expect(step.expect)) {
            out.missing = step.expect;
            break;
        }
        s.send(step.send);
    }
    out.result = s.wait();
    out.output = plain(out.result.out);
    return out;
}

class SetupOnConsole : public ::testing::Test {
protected:
    Swtpm tpm;
    std::shared_ptr<TempHome> home = std::make_shared<TempHome>();

    // Calls within one test share the TPM and the home, so a second run finds what the first one
    // left.
    Session velkor(const std::vector<std::string>& args, const std::vector<Step>& steps) {
        std::vector<std::string> argv = {VELKOR_BINARY, "setup"};
        argv.insert(argv.end(), args.begin(), args.end());
        return drive(argv, make_env({{"TPM2TOOLS_TCTI", tpm.tcti()}}, home.get()), steps);
    }
};

TEST_F(SetupOnConsole, LocalNetworkFromTheMenu) {
    // One Down moves to the entry below the one first highlighted, which the check on the menu
    // line shows to be the local network. The answer "+42" tests that a leading plus is accepted:
    // summary and genesis both have 42.
    const Session s = velkor({}, {{"What would you like to set up?", kDown + "\n"},
                                  {"Network name", "lab net\n"},
                                  {"Chain id", "+42\n"}});
    ASSERT_EQ(s.missing, "") << s.output;
    ASSERT_EQ(s.result.status, 0) << s.output;
    EXPECT_NE(s.output.find("◇ What would you like to set up? · Create a local or sovereign network\n"),
              std::string::npos)
        << s.output;
    EXPECT_NE(s.output.find("◇ Network name · lab net\n"), std::string::npos) << s.output;
    EXPECT_EQ(field_value(s.output, "Network"), "lab net");
    EXPECT_EQ(field_value(s.output, "Chain id"), "42");

    // The space in "lab net" becomes an underscore in the directory name, while the summary keeps
    // the name as typed.
    const fs::path network = home->velkor_home() / "networks" / "lab_net";
    const json keys = stored_validator_keys(network / "data", tpm.tcti());
    // This has to stop the test, because the keys are indexed right after it.
    ASSERT_FALSE(keys.is_null());
    // No stake was passed or asked for, so the 1000 is the default.
    EXPECT_FALSE(run_checker("setup_genesis_check.py", {{"genesis", (network / "genesis.toml").string()},
                                                        {"public_key", keys["public_key"]},
                                                        {"pq_public_key", keys["pq_public_key"]},
                                                        {"bls_public_key", keys["bls_public_key"]},
                                                        {"peer_id", keys["peer_id"]},
                                                        {"stake", 1000},
                                                        {"chain_id", 42}})
                     .is_null());

    // With --chain-id on the console, the chain id is not asked.
    const Session again = velkor({"--path", "local", "--chain-id", "7"}, {{"Network name", "\n"}});
    ASSERT_EQ(again.result.status, 0) << again.output;
    // The prompt mark is part of the search because the summary has a "Chain id" line of its own.
    EXPECT_EQ(again.output.find("Chain id ›"), std::string::npos) << again.output;
    EXPECT_EQ(field_value(again.output, "Network"), "local");
    // The newlines on both sides make this match a whole line, so "chain_id = 70" would not pass.
    EXPECT_NE(read_file(home->velkor_home() / "networks" / "local" / "genesis.toml").find("\nchain_id = 7\n"),
              std::string::npos);
}

TEST_F(SetupOnConsole, ChainIdAnswersThatDoNotParse) {
    // Twenty nines are about 1.0e20, beyond the unsigned 64-bit limit of about 1.8e19, hence the
    // separate message. A lone plus has no digit after it, and in " -1 " the minus itself is
    // refused.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"4x2", "invalid chain id: invalid digit found in string"},
        {"99999999999999999999", "invalid chain id: number too large to fit in target type"},
        {"+", "invalid chain id: invalid digit found in string"},
        {" -1 ", "invalid chain id: invalid digit found in string"},
    };
    for (const auto& [answer, error] : cases) {
        // Path and name come as flags, leaving the chain id as the one scripted prompt. A bad
        // answer is not asked again: it ends the run with status 1.
        const Session s = velkor({"--path", "local", "--network-name", "n"}, {{"Chain id", answer + "\n"}});
        ASSERT_EQ(s.missing, "") << s.output;
        EXPECT_EQ(s.result.status, 1) << answer << s.output;
        EXPECT_NE(s.output.find("Error: " + error), std::string::npos) << answer << s.output;
    }
}

TEST_F(SetupOnConsole, PrivateNetworkAsValidator) {
    const std::string genesis = (home->path() / "genesis.toml").string();
    // Written before the run, which is why the output must not say that the file "does not exist
    // yet".
    write_fixture(genesis, "version = 1\n");
    const std::string bootstrap = "/ip4/10.1.2.3/tcp/9000/p2p/12D3KooWOperator";
    const Session s = velkor({"--path", "private", "--stake", "77"},
                             {{"Path to the network's genesis.toml", genesis + "\n"},
                              {"Bootstrap peer multiaddr (from the network operator)", bootstrap + "\n"},
                              {"Node data directory", "\n"},
                              {"Role on this network", kDown + "\n"}});
    ASSERT_EQ(s.missing, "") << s.output;
    ASSERT_EQ(s.result.status, 0) << s.output;
    // A bare Enter at the data directory prompt selects this default.
    const fs::path data = home->velkor_home() / "instances" / "default";
    const json keys = stored_validator_keys(data, tpm.tcti());
    ASSERT_FALSE(keys.is_null());
    // Built from the stored keys, so a stanza showing other keys than those in the data directory
    // fails. The 77 comes from --stake.
    const std::string stanza = "\n[[validators]]\npublic_key = \"0x" + keys["public_key"].get<std::string>() +
                               "\"\npq_public_key = \"0x" + keys["pq_public_key"].get<std::string>() +
                               "\"\nbls_public_key = \"0x" + keys["bls_public_key"].get<std::string>() +
                               "\"\nstake = 77\n\n";
    EXPECT_NE(s.output.find("│  Send this stanza to the network operator for inclusion in genesis:\n" + stanza),
              std::string::npos)
        << s.output;
    EXPECT_EQ(s.output.find("does not exist yet"), std::string::npos) << s.output;
    EXPECT_NE(s.output.find("│      velkor-node --roles validator,ai \\\n│        --data-dir " + data.string()),
              std::string::npos)
        << s.output;
    EXPECT_NE(read_file(home->velkor_home() / "config.json").find("\"role\": \"validator\""), std::string::npos);
}

// The public-network choices, through a small program around them: a
// multiple choice, rejected and accepted machine names, and the offer menu.
TEST(SetupChoicesOnConsole, RolesNameAndOffers) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::vector<Step> steps;
        std::string result;
        std::vector<std::string> shown;
    };
    // Five Downs and a space toggle the sixth role, validator; ai appears beside it without being
    // toggled in the case that passes --gpu. " My-Box " is trimmed and lowercased to my-box. In
    // the last case the name from the flag counts as an attempt: edge plus four typed names make
    // five, and the program gives up.
    const std::vector<Case> cases = {
        {"validator_added_names_retried",
         {"--gpu", "--machine-name", "edge"},
         {{"What should this node do?", kDown + kDown + kDown + kDown + kDown + " \n"},
          {"◆ Machine name", "Web\n"},
          {"◆ Machine name", " My-Box \n"},
          {"How do you want to offer these resources?", kDown + kDown + " \n"}},
         "RESULT:roles=validator,ai;name=my-box;offers=on-demand,rental",
         {"▲  alias is reserved by the network\n",
          "◇ What should this node do? (space to toggle, enter to confirm) · AI provider — serve models and earn "
          "VLKR, Validator — help secure the network\n"}},
        {"nothing_chosen",
         {},
         {{"What should this node do?", "\n"},
          {"◆ Machine name", "good-name\n"},
          {"How do you want to offer these resources?", " \n"}},
         "RESULT:roles=micro;name=good-name;offers=on-demand",
         {"│  No serving roles selected — joining as a participant.\n"}},
        {"five_bad_names",
         {"--machine-name", "edge"},
         {{"What should this node do?", "\n"},
          {"◆ Machine name", "a\n"},
          {"◆ Machine name", "www\n"},
          {"◆ Machine name", "-x-\n"},
          {"◆ Machine name", "b.c\n"}},
         "ERROR:could not settle on a valid machine name",
         {"▲  alias must not start or end with a hyphen\n"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> argv = {SETUP_PROBE, "choices"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const Session s = drive(argv, make_env({}, nullptr), c.steps);
        // A failed check does not stop the loop, so the remaining cases still run; the case name
        // in the message tells them apart.
        EXPECT_EQ(s.missing, "") << c.name << s.output;
        // The added newline ties the match to the end of the line: "offers=on-demand" does not
        // pass for "offers=on-demand,rental".
        EXPECT_NE(s.output.find(c.result + "\n"), std::string::npos) << c.name << s.output;
        for (const auto& text : c.shown) EXPECT_NE(s.output.find(text), std::string::npos) << c.name << s.output;
    }
}

}  // namespace
