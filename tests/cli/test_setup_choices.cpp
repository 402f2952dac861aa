// The wizard's choices (roles, machine name, offer modes) without
// interaction, and the configuration writer that stores them.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cli/commands/setup/choices.hpp"
#include "cli/commands/setup/config_writer.hpp"
#include "cli/config.hpp"
#include "cli/hardware_probe.hpp"
#include "setup_support.hpp"
#include "support/scoped_env.hpp"
#include "test_rpc_env.hpp"
#include "types/alias.hpp"
#include "types/error.hpp"

namespace {

using namespace velkor::cli;
using namespace velkor::cli::setup;
using velkor::cli::testing::capture;
using velkor::test::ScopedEnv;
namespace fs = std::filesystem;

// Drives the wizard's choice functions with interaction off, then the configuration writer inside
// a temporary home. A choice test fills a SetupCmd, calls one function through run_choice and
// compares the Outcome, where a returned value and a thrown velkor::Error both end up as one
// string, so good and bad input share a table. A writer test passes the result of
// reserve_setup_config to write_setup_config and reads the file back as text or through a loader.
// Where a test is about what survives, the earlier configuration has to be stored before the
// wizard's write.
struct Outcome {
    std::string value;  // the result's text form, or "error: " and the message
    std::string printed;
};

// Runs f with its output captured. The catch sits inside the captured lambda, so when f throws
// velkor::Error the capture still finishes and keeps what was printed before the error. Other
// exception types are not turned into text here.
template <class F>
Outcome run_choice(F f) {
    // Forced colours would add escape sequences to text that the tests compare exactly, so the
    // variable is cleared for the run.
    ScopedEnv env({{"CLICOLOR_FORCE", std::nullopt}});
    Outcome o;
    o.printed = capture([&] {
                    try {
                        o.value = f();
                    } catch (const velkor::Error& e) {
                        o.value = "error: " + e.message();
                    }
                }).out;
    return o;
}

TEST(SetupChoices, RolesFromOptionsOrDefaults) {
    // The third profile sets only the flag and lists no GPU, which shows that shared memory alone
    // is enough for the "ai" default.
    HardwareProfile none;
    HardwareProfile gpu;
    gpu.gpus = {{"G", "gpu", 8.0, std::nullopt}};
    HardwareProfile unified;
    unified.unified_memory = true;

    struct Case {
        const char* name;
        std::optional<std::string> roles, mode;
        HardwareProfile hw;
        std::string value, printed;
    };
    // Words are trimmed, lowercased and stripped of blanks and repeats, and the result follows the
    // set's order: "AI , validator ,, ai" becomes "validator,ai". One unknown word refuses the
    // whole list, even beside a good one. An empty or comma-only list gives "micro" silently,
    // whereas the same result by default prints the participant line. When --roles is present,
    // --mode is ignored and its message is not printed.
    const std::vector<Case> cases = {
        {"roles_case_blanks_repeats", "AI , validator ,, ai", std::nullopt, none, "validator,ai", ""},
        {"roles_empty", "", std::nullopt, none, "micro", ""},
        {"roles_lone_comma", ",", std::nullopt, none, "micro", ""},
        {"roles_unknown", "ai,gpux", std::nullopt, none, "error: invalid --roles 'ai,gpux': unknown network role: gpux",
         ""},
        {"roles_win_over_mode", "ai", "validate", none, "ai", ""},
        {"mode_provide", std::nullopt, "provide", none, "ai", "│  --mode provide selected roles: ai\n"},
        {"mode_validate", std::nullopt, "validate", none, "validator", "│  --mode validate selected roles: validator\n"},
        {"mode_consume", std::nullopt, "consume", none, "micro", "│  --mode consume selected roles: micro\n"},
        {"default_with_gpu", std::nullopt, std::nullopt, gpu, "ai", ""},
        {"default_unified", std::nullopt, std::nullopt, unified, "ai", ""},
        {"default_plain", std::nullopt, std::nullopt, none, "micro",
         "│  No serving roles selected — joining as a participant.\n"},
    };
    for (const auto& c : cases) {
        SetupCmd cmd;
        cmd.roles = c.roles;
        cmd.mode = c.mode;
        auto o = run_choice([&] { return velkor::types::format_node_roles(choose_node_roles(cmd, false, c.hw)); });
        EXPECT_EQ(o.value, c.value) << c.name;
        EXPECT_EQ(o.printed, c.printed) << c.name;
    }
}

TEST(SetupChoices, MachineNameSuggestion) {
    struct Case {
        std::optional<std::string> host;
        std::string suggestion;
    };
    // Unsuitable characters become hyphens and those at the ends are cut, while inner runs stay,
    // as in "build--box". The "ï" takes two bytes in UTF-8 but yields one hyphen. If the outcome
    // is no usable alias, the fixed name is suggested: "ab" is too short, and "..." has nothing
    // left after the cut.
    const std::vector<Case> cases = {
        {"My.Host_01", "my-host-01"},
        {"-Build--Box-", "build--box"},
        {"Ünïcode-Box", "n-code-box"},
        {"ab", "velkor-node"},
        {"WWW", "velkor-node"},
        {std::string(64, 'a'), "velkor-node"},
        {"...", "velkor-node"},
        {std::nullopt, "velkor-node"},
    };
    for (const auto& c : cases) {
        // The view points into c.host, which outlives the call. Naming the optional type in the
        // first arm lets the nullopt arm convert to it.
        EXPECT_EQ(machine_name_suggestion(c.host ? std::optional<std::string_view>(*c.host) : std::nullopt),
                  c.suggestion)
            << c.host.value_or("<none>");
    }
}

TEST(SetupChoices, MachineNameWithoutInteraction) {
    struct Case {
        std::string given;
        std::string value;
    };
    // A typed name is only trimmed and lowercased; unlike a suggestion it is not repaired, so "my
    // host.lan" fails at its space. Messages quote the name after that step, hence 'web' for
    // "Web". Reserved words match the whole name: "edge" is refused, "edge-01" passes.
    const std::vector<Case> cases = {
        {" Edge-01 ", "edge-01"},
        {"edge", "error: invalid --machine-name 'edge': alias is reserved by the network"},
        {"Web", "error: invalid --machine-name 'web': alias is reserved by the network"},
        {"my host.lan", "error: invalid --machine-name 'my host.lan': alias may only contain lowercase letters, "
                        "digits and hyphens (found ' ')"},
        {"-abc", "error: invalid --machine-name '-abc': alias must not start or end with a hyphen"},
        {"ab", "error: invalid --machine-name 'ab': alias must be at least 3 characters"},
    };
    for (const auto& c : cases) {
        SetupCmd cmd;
        cmd.machine_name = c.given;
        auto o = run_choice([&] { return choose_machine_name(cmd, false); });
        EXPECT_EQ(o.value, c.value) << c.given;
        EXPECT_EQ(o.printed, "") << c.given;
    }
    // No option: the suggestion from this host's name, which is a valid alias.
    auto o = run_choice([] { return choose_machine_name(SetupCmd{}, false); });
    // The name depends on the machine running the test, so only its validity is checked. A caught
    // error would fail here too, because its "error: " text is not a valid alias.
    EXPECT_FALSE(velkor::types::validate_alias(o.value)) << o.value;
}

TEST(SetupChoices, OfferModes) {
    struct Case {
        std::optional<std::string> access;
        std::string value;
    };
    // Unlike roles, offer modes keep their typed order and their repeats. A lone comma gives an
    // empty list, which differs from leaving the option out: only the latter falls back to
    // "on-demand".
    const std::vector<Case> cases = {
        {"Rental, on-demand, rental", "rental,on-demand,rental"},
        {" SUBSCRIPTION ", "subscription"},
        {",", ""},
        {"on-demand,rent", "error: invalid --access 'rent' (expected on-demand, subscription or rental)"},
        {std::nullopt, "on-demand"},  // the menu's ticked item, without interaction
    };
    for (const auto& c : cases) {
        SetupCmd cmd;
        cmd.access = c.access;
        auto o = run_choice([&] {
            std::string joined;
            // The comma is added only once something has been joined, so an empty list gives an
            // empty string.
            for (const auto& w : choose_offer_modes(cmd, false)) joined += (joined.empty() ? "" : ",") + w;
            return joined;
        });
        EXPECT_EQ(o.value, c.value) << c.access.value_or("<none>");
    }
}

// ------------------------------------------------------------------ writer

class SetupConfigWriter : public ::testing::Test {
protected:
    // Must stay declared before env: env's initialiser reads its paths, and members are destroyed
    // in reverse order, so the directory outlives the variables that point to it.
    velkor::test::TempHome home;
    ScopedEnv env{{"HOME", home.path().string()}, {"VELKOR_HOME", home.velkor_home().string()}};
    fs::path root_config() const { return home.velkor_home() / "config.json"; }
};

TEST_F(SetupConfigWriter, FirstRunWritesTheWizardFields) {
    SetupCmd cmd;
    // The two flags end up as "public" and "operator_mode": false and false give false and "self",
    // while the next test passes true and true and gets true and "autonomous".
    write_setup_config(reserve_setup_config(cmd), cmd, "Ann", "ann-box", false, false,
                       {velkor::types::NodeRole::Micro}, {});
    // Pins the file byte for byte, including key order, explicit nulls and the missing final
    // newline. The access token and access models are left out entirely when unset, not written as
    // null.
    EXPECT_EQ(velkor::test::setup::read_file(root_config()),
              "{\n"
              "  \"endpoint\": \"https://rpc.velkor.network\",\n"
              "  \"wallet_id\": null,\n"
              "  \"wallet_address\": null,\n"
              "  \"did\": null,\n"
              "  \"display_name\": \"Ann\",\n"
              "  \"username\": null,\n"
              "  \"role\": \"micro\",\n"
              "  \"machine_name\": \"ann-box\",\n"
              "  \"public\": false,\n"
              "  \"operator_mode\": \"self\",\n"
              "  \"roles\": \"micro\",\n"
              "  \"schedule\": null,\n"
              "  \"pricing\": null,\n"
              "  \"served_models\": []\n"
              "}");
}

TEST_F(SetupConfigWriter, KeepsWhatOtherCommandsStored) {
    PersistedConfig stored;
    stored.endpoint = "http://node.example:8545";
    stored.wallet_address = "0xabc";
    stored.did = "did:velkor:1";
    stored.access_token = "tok";
    stored.access_models = "subscription";
    // Replaces the whole stored record, so the fields set above are what the wizard's write finds.
    update_cli_config([&](PersistedConfig& c) { c = stored; });

    SetupCmd cmd;
    cmd.rpc = "https://other.example";
    using velkor::types::NodeRole;
    write_setup_config(reserve_setup_config(cmd), cmd, "Bo", "bo-box", true, true,
                       {NodeRole::Validator, NodeRole::Ai}, {});
    const PersistedConfig after = load_cli_config();
    // The stored endpoint wins over the --rpc given to this run.
    EXPECT_EQ(after.endpoint, "http://node.example:8545");
    EXPECT_EQ(after.wallet_address, "0xabc");
    EXPECT_EQ(after.did, "did:velkor:1");
    EXPECT_EQ(after.access_token, "tok");
    EXPECT_EQ(after.access_models, "subscription");  // an empty offer list leaves it
    EXPECT_EQ(after.public_, true);
    EXPECT_EQ(after.operator_mode, "autonomous");
    EXPECT_EQ(after.roles, "validator,ai");
    // The single role is the first entry of the role list.
    EXPECT_EQ(after.role, "validator");
}

TEST_F(SetupConfigWriter, RolesOffersAndEndpoint) {
    using velkor::types::NodeRole;
    struct Case {
        velkor::types::NodeRoleSet roles;
        std::vector<std::string> offers;
        std::optional<std::string> rpc;
        std::string role, roles_text;
        std::optional<std::string> access, endpoint;
    };
    // The second row gives --rpc as an empty string, which is stored as such and does not bring
    // back the default endpoint; only an absent option does. Its empty offer list leaves the
    // access models unset, as there is no earlier value to keep.
    const std::vector<Case> cases = {
        {{NodeRole::Ai, NodeRole::Storage}, {"rental", "on-demand"}, std::nullopt, "ai", "ai,storage",
         "rental,on-demand", "https://rpc.velkor.network"},
        {{NodeRole::Edge, NodeRole::Archive}, {}, "", "edge", "edge,archive", std::nullopt, ""},
        {{NodeRole::Micro}, {}, "http://x:1", "micro", "micro", std::nullopt, "http://x:1"},
    };
    for (const auto& c : cases) {
        // Each row needs a first run, since an endpoint stored by the row before would win over
        // this row's. On the first pass there is no file, which fs::remove reports by returning
        // false, not by throwing.
        fs::remove(root_config());
        SetupCmd cmd;
        cmd.rpc = c.rpc;
        write_setup_config(reserve_setup_config(cmd), cmd, "N", "n-box", false, false, c.roles, c.offers);
        const PersistedConfig after = load_cli_config();
        EXPECT_EQ(after.role, c.role);
        EXPECT_EQ(after.roles, c.roles_text);
        EXPECT_EQ(after.access_models, c.access);
        EXPECT_EQ(after.endpoint, c.endpoint);
    }
}

TEST_F(SetupConfigWriter, ScopedDataDirectory) {
    PersistedConfig stored;
    stored.wallet_address = "0xroot";
    update_cli_config([&](PersistedConfig& c) { c = stored; });
    // Read after the store above, so that the comparison at the end shows any later write to the
    // root file.
    const std::string before = velkor::test::setup::read_file(root_config());

    struct Case {
        std::string data_dir;
        fs::path file;
    };
    // "~" stands for the home directory itself, not for the velkor home inside it. The test does
    // not create the deeper directories, so the writer has to, and the last path checks that a
    // blank is harmless.
    const std::vector<Case> cases = {
        {"~", home.path() / "config.json"},
        {"~/node-a/deeper", home.path() / "node-a" / "deeper" / "config.json"},
        {(home.path() / "abs dir").string(), home.path() / "abs dir" / "config.json"},
    };
    for (const auto& c : cases) {
        SetupCmd cmd;
        cmd.data_dir = c.data_dir;
        write_setup_config(reserve_setup_config(cmd), cmd, "N", "n-box", false, false,
                           {velkor::types::NodeRole::Ai}, {"rental"});
        // The environment still points at the data root, so the scoped file is loaded by naming
        // its directory.
        const PersistedConfig scoped = load_cli_config_from(c.file.parent_path());
        EXPECT_EQ(scoped.machine_name, "n-box") << c.data_dir;
        EXPECT_FALSE(scoped.wallet_address) << c.data_dir;  // nothing carried over from the data root
    }
    // The root file must be unchanged after all three scoped writes.
    EXPECT_EQ(velkor::test::setup::read_file(root_config()), before);
}

}  // namespace
