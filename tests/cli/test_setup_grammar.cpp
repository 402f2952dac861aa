// The command-line grammar of `setup`: what the record holds after a parse,
// what the parser refuses, and the data-directory fallback.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/commands/setup/setup.hpp"
#include "cli/commands/words.hpp"
#include "support/run_velkor.hpp"
#include "support/scoped_env.hpp"
#include "test_rpc_env.hpp"

namespace {

using namespace velkor::cli;
using velkor::test::ScopedEnv;

// Feeds `setup` command lines to the program's own grammar and checks the record that comes out,
// the refusals and the environment fallback. parse_setup puts the word "setup" in front of the
// arguments, parses the line, takes the sub-command's matches and reads them into a SetupCmd, or
// gives nullopt if the parser refuses. The parse also looks at VELKOR_DATA_DIR, so a test that
// depends on the data directory has to fix that variable first.
std::optional<setup::SetupCmd> parse_setup(const std::vector<std::string>& args) {
    std::vector<std::string> line{"setup"};
    line.insert(line.end(), args.begin(), args.end());
    auto result = grammar::parse(program_spec(), line);
    if (!result.ok()) return std::nullopt;
    auto [name, sub] = result.matches->take_sub();
    EXPECT_EQ(name, "setup");
    return grammar::read<setup::SetupCmd>(*sub);
}

TEST(SetupGrammar, RecordHoldsOptionsAsTyped) {
    // A value left in the caller's environment would fill data_dir and break the check that
    // nothing is set.
    ScopedEnv env({{"VELKOR_DATA_DIR", std::nullopt}});
    auto none = parse_setup({});
    ASSERT_TRUE(none);
    EXPECT_FALSE(none->path || none->rpc || none->name || none->mode || none->machine_name || none->visibility ||
                 none->operator_ || none->roles || none->access || none->network_name || none->chain_id ||
                 none->data_dir || none->bootstrap || none->genesis);
    // The stake has a default and is a plain number, so it cannot show whether the option was
    // typed.
    EXPECT_EQ(none->stake, 1000u);
    EXPECT_FALSE(none->yes);

    auto yes = parse_setup({"--yes"});
    ASSERT_TRUE(yes);
    EXPECT_TRUE(yes->yes);
    EXPECT_FALSE(yes->path);

    // Free text is stored untouched: the wizard judges roles and names later.
    auto all = parse_setup({"--path", "private", "--rpc", "", "--name", " Ann ", "--mode", "validate", "--roles",
                            "ai,gpux", "--machine-name", "my host.local", "--visibility", "public", "--operator",
                            "autonomous", "--access", "Rental,,x", "--network-name", "lab", "--chain-id", "0",
                            "--data-dir", "~/n", "--stake", "18446744073709551615", "--bootstrap", "  ", "--genesis",
                            "g.toml"});
    ASSERT_TRUE(all);
    EXPECT_EQ(all->path, "private");
    // Typed but empty text counts as present: the optional holds "" and is not nullopt. The chain
    // id of 0 below follows the same rule.
    EXPECT_EQ(all->rpc, "");
    EXPECT_EQ(all->name, " Ann ");
    EXPECT_EQ(all->mode, "validate");
    EXPECT_EQ(all->roles, "ai,gpux");
    EXPECT_EQ(all->machine_name, "my host.local");
    EXPECT_EQ(all->visibility, "public");
    EXPECT_EQ(all->operator_, "autonomous");
    EXPECT_EQ(all->access, "Rental,,x");
    EXPECT_EQ(all->network_name, "lab");
    EXPECT_EQ(all->chain_id, 0u);
    EXPECT_EQ(all->data_dir, "~/n");
    // The largest unsigned 64-bit value; one more is refused in the next test.
    EXPECT_EQ(all->stake, 18446744073709551615u);
    EXPECT_EQ(all->bootstrap, "  ");
    EXPECT_EQ(all->genesis, "g.toml");
}

TEST(SetupGrammar, RefusesWordsOutsideTheListsAndBadNumbers) {
    // Words from fixed lists are matched with their case, so "Private" and "Self" fail although
    // their lowercase forms are accepted. --yes is a flag and takes no value, while --genesis
    // cannot go without one.
    const std::vector<std::vector<std::string>> refused = {
        {"--path", "Private"},   {"--path", "cloud"},        {"--operator", "Self"},
        {"--visibility", "Public"}, {"--mode", "serve"},     {"--chain-id", "-5"},
        {"--chain-id", "1.5"},   {"--stake", "18446744073709551616"}, {"--stake", "x"},
        {"--yes=true"},          {"--genesis"},              {"--unknown"},
    };
    for (const auto& args : refused) {
        // The line is built here and not through parse_setup, which reduces a refusal to nullopt
        // and would lose the exit status checked below.
        std::vector<std::string> line{"setup"};
        line.insert(line.end(), args.begin(), args.end());
        auto result = grammar::parse(program_spec(), line);
        EXPECT_FALSE(result.ok()) << ::testing::PrintToString(args);
        EXPECT_EQ(result.exit_status, 2) << ::testing::PrintToString(args);
    }
}

TEST(SetupGrammar, DataDirFallsBackToTheEnvironment) {
    {
        ScopedEnv env({{"VELKOR_DATA_DIR", "/srv/node"}});
        EXPECT_EQ(parse_setup({})->data_dir, "/srv/node");
        // The typed option wins while the variable is still set.
        EXPECT_EQ(parse_setup({"--data-dir", "/opt/x"})->data_dir, "/opt/x");
    }
    // Through the program, with the help naming the variable and the default.
    auto r = velkor::test::run_velkor({"setup", "--help"});
    EXPECT_EQ(r.status, 0) << r;
    // These markers come from the grammar's own records of the variable, the default and the word
    // list, so the help has to change along with them.
    EXPECT_NE(r.out.find("[env: VELKOR_DATA_DIR]"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("[default: 1000]"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("[possible values: self, autonomous]"), std::string::npos) << r.out;
}

}  // namespace
