// The provisioning steps: the node service unit (checked by systemd itself),
// the quoting of its command line, the TPM-storage probe and the refusal to
// generate over a partial key set.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cli/commands/setup/provision.hpp"
#include "cli/hardware_probe.hpp"
#include "setup_support.hpp"
#include "support/scoped_env.hpp"
#include "test_rpc_env.hpp"
#include "types/encoding.hpp"
#include "types/error.hpp"

namespace {

using namespace velkor::cli;
using namespace velkor::cli::setup;
using velkor::cli::testing::capture;
using velkor::test::ScopedEnv;
using velkor::test::setup::error_of;
using velkor::test::setup::json;
using velkor::test::setup::read_file;
namespace fs = std::filesystem;

TEST(SetupUnit, QuotingOfOneWord) {
    struct Case {
        std::string word;
        std::string quoted;
    };
    // Words made of letters, digits and the marks seen in paths and addresses stay bare, and
    // others are put in double quotes. Inside the quotes "%" and "$" are doubled, because systemd
    // would otherwise expand them as specifiers and variables. An empty word becomes a pair of
    // quotes, or the argument would vanish from the command line. Valid UTF-8 such as "é" passes
    // through, while a stray byte like 0xff is written as an escape.
    const std::vector<Case> cases = {
        {"validator,ai", "validator,ai"},
        {"/var/lib/velkor-node/data_1", "/var/lib/velkor-node/data_1"},
        {"/ip4/10.0.0.1/tcp/9000/p2p/12D3KooW", "/ip4/10.0.0.1/tcp/9000/p2p/12D3KooW"},
        {"", "\"\""},
        {"/srv/my node", "\"/srv/my node\""},
        {"a\"b\\c", "\"a\\\"b\\\\c\""},
        {"100%h", "\"100%%h\""},
        {"$HOME${X}", "\"$$HOME$${X}\""},
        {";", "\";\""},
        {"it's", "\"it's\""},
        {"tab\there\x01", "\"tab\\x09here\\x01\""},
        {"caf\xc3\xa9", "\"caf\xc3\xa9\""},
        {"bad\xff", "\"bad\\xff\""},
    };
    // The second argument does not affect the quoting; it names the value in the refusal message,
    // as the loop below shows.
    for (const auto& c : cases) EXPECT_EQ(systemd_quote_word(c.word, "value"), c.quoted) << c.word;

    // A tab can be written as an escape, but both kinds of line break are refused outright.
    for (const char* broken : {"a\nb", "a\rb"}) {
        EXPECT_EQ(error_of([&] { systemd_quote_word(broken, "data directory"); }),
                  "cannot write the node service unit: the data directory holds a line break, which a unit file "
                  "cannot carry");
    }
}

// The unit's ExecStart line.
std::string exec_line(const fs::path& unit) {
    const std::string text = read_file(unit);
    const auto at = text.find("\nExecStart=");
    if (at == std::string::npos) return "<none>";
    return text.substr(at + 1, text.find('\n', at + 1) - at - 1);
}

TEST(SetupUnit, StartCommandAndRewrite) {
    velkor::test::TempHome home;
    // No velkor-node beside the test program: the fallback path is used.
    ASSERT_EQ(node_program_path(), fs::path("/usr/local/bin/velkor-node"));
    const fs::path plain_dir = home.path() / "data";
    const fs::path spaced_dir = home.path() / "my data";

    // The data directory has not been created at this point, so the function has to make it.
    // Without a bootstrap address the --boot-nodes argument is left out altogether.
    fs::path unit = install_node_service(plain_dir, "/g/genesis.toml", std::nullopt, "validator,ai");
    EXPECT_EQ(unit, plain_dir / "velkor-node.service");
    EXPECT_EQ(exec_line(unit), "ExecStart=/usr/local/bin/velkor-node --roles validator,ai --data-dir " +
                                   plain_dir.string() + " --genesis /g/genesis.toml");
    const std::string first = read_file(unit);
    // Installing again with the same values must leave the same bytes, so the file is replaced and
    // not appended to, and nothing in it may depend on the time of the run.
    install_node_service(plain_dir, "/g/genesis.toml", std::nullopt, "validator,ai");
    EXPECT_EQ(read_file(unit), first);

    // The relative "g.toml" comes back unchanged, so this function does not resolve paths. A setup
    // run has to pass them in already absolute, which RelativePathsBecomeAbsolute checks.
    unit = install_node_service(spaced_dir, "g.toml", "/ip4/1.2.3.4/tcp/9000/p2p/X", "ai");
    EXPECT_EQ(exec_line(unit), "ExecStart=/usr/local/bin/velkor-node --roles ai --data-dir \"" + spaced_dir.string() +
                                   "\" --genesis g.toml --boot-nodes /ip4/1.2.3.4/tcp/9000/p2p/X");
    const std::string text = read_file(unit);
    // The text before the first section has to match in full. Its lines start with "#", so systemd
    // reads them as comments.
    EXPECT_EQ(text.substr(0, text.find("[Unit]")),
              "# Install:\n#   sudo cp " + unit.string() +
                  " /etc/systemd/system/velkor-node.service\n#   sudo systemctl enable --now velkor-node\n");

    // A line break is refused before anything is created.
    const fs::path broken = home.path() / "bad\ndir";
    // A line break is legal in a Linux file name, so the refusal has to come from the check itself
    // and not from the file system.
    EXPECT_EQ(error_of([&] { install_node_service(broken, std::nullopt, std::nullopt, "ai"); }),
              "cannot write the node service unit: the data directory holds a line break, which a unit file "
              "cannot carry");
    EXPECT_FALSE(fs::exists(broken));
    // Written out as it stands, the text after the break would open a new section in the unit. The
    // address therefore goes through the same check, under its own name in the message.
    EXPECT_EQ(error_of([&] { install_node_service(plain_dir, std::nullopt, std::string("/ip4/x\n[Service]"), "ai"); }),
              "cannot write the node service unit: the bootstrap address holds a line break, which a unit file "
              "cannot carry");
}

// A directory `name` under the home holding the program and, beside it, a
// node program that does nothing, so the unit's ExecStart names a real file.
fs::path program_beside_node(const velkor::test::TempHome& home, const char* name) {
    const fs::path bin = home.path() / name;
    fs::create_directories(bin);
    std::error_code ec;
    // A hard link gives the program an entry in this directory without copying the binary. It
    // fails when the temporary directory is on another file system, so the error is collected in
    // ec and a real copy is made instead.
    fs::create_hard_link(VELKOR_BINARY, bin / "velkor", ec);
    if (ec) fs::copy_file(VELKOR_BINARY, bin / "velkor");
    {
        // The inner block closes the stream before the mode is changed, so the script is complete
        // on disk by then.
        std::ofstream node(bin / "velkor-node");
        node << "#!/bin/sh\nexit 0\n";
    }
    // A newly created file is not executable, and ExecStart has to name a program that can be run.
    fs::permissions(bin / "velkor-node", fs::perms::owner_all);
    return bin;
}

// The whole road: the program lives in a directory with a space, a node
// program sits beside it, and a private-network run writes a unit for values
// full of characters systemd treats specially. systemd-analyze must load the
// unit without a complaint and read back exactly the arguments given.
TEST(SetupUnit, SystemdReadsTheArgumentsBack) {
    auto home = std::make_shared<velkor::test::TempHome>();
    // The space matters: the program's own path then needs quoting in ExecStart, not just its
    // arguments.
    const fs::path bin = program_beside_node(*home, "bin dir");

    // After the C++ escapes are resolved the name holds double quotes, one backslash, a real tab
    // and a non-ASCII letter, next to the "$", "%" and ";" that have a meaning of their own in a
    // unit.
    const std::string data_dir = (home->path() / "node $HOME ${X} 100%h ;\"q\" back\\slash\ttab 'x' é").string();
    // These marks are already doubled in the value and have to come back doubled. The unit must
    // therefore carry four of each; leaving an existing pair alone would hand the node a single
    // one.
    const std::string genesis = home->path().string() + "/gen%%esis $$x.toml";
    // Without quotes the space would split this address into two arguments.
    const std::string bootstrap = "/ip4/192.0.2.7/tcp/9000/p2p/12D3KooWPeer ;x";

    velkor::test::RunOptions options;
    options.home = home;
    // The program is started by its path in the temporary directory, because the node program is
    // looked for beside the running one.
    auto r = velkor::test::run_process(
        {(bin / "velkor").string(), "setup", "--path", "private", "--yes", "--genesis", genesis, "--bootstrap",
         bootstrap, "--data-dir", data_dir},
        velkor::test::make_env({}, home.get()), options);
    ASSERT_EQ(r.status, 0) << r;

    const fs::path unit = fs::path(data_dir) / "velkor-node.service";
    ASSERT_TRUE(fs::exists(unit)) << r;
    json check = velkor::test::setup::run_checker("setup_unit_check.py", {{"unit", unit.string()}});
    // A null answer means there is nothing to inspect, so the test stops before looking up
    // members.
    ASSERT_FALSE(check.is_null());
    EXPECT_EQ(check["status"], 0) << check.dump(2);
    EXPECT_EQ(check["complaints"], json::array()) << check.dump(2);
    // The list has one element per argument, so a value split in two, or two values joined, fails
    // just as a changed byte does.
    std::vector<std::string> expected = {(bin / "velkor-node").string(), "--roles", "ai", "--data-dir", data_dir,
                                         "--genesis", genesis, "--boot-nodes", bootstrap};
    std::vector<std::string> read_back;
    // The arguments arrive as hex, which keeps tabs, backslashes and non-ASCII bytes clear of JSON
    // escaping on the way back.
    for (const auto& h : check["argv_hex"])
        read_back.push_back(velkor::types::to_string(velkor::types::hex_decode(h.get<std::string>())));
    EXPECT_EQ(read_back, expected) << read_file(unit);
}

// Relative --data-dir and --genesis name places under the directory the user
// was in; systemd runs the unit from /, so the unit and the printed commands
// carry them absolute. A stake no TOML integer holds is refused first.
TEST(SetupUnit, RelativePathsBecomeAbsolute) {
    auto home = std::make_shared<velkor::test::TempHome>();
    const fs::path bin = program_beside_node(*home, "bin");
    const fs::path work = home->path() / "work";
    fs::create_directories(work);

    velkor::test::RunOptions options;
    options.home = home;
    // The relative arguments below are resolved against this directory: "node-data" has to become
    // work/node-data, and "net/genesis.toml" the same path under work.
    options.cwd = work;
    auto r = velkor::test::run_process({(bin / "velkor").string(), "setup", "--path", "private", "--yes", "--genesis",
                                        "net/genesis.toml", "--bootstrap", "/ip4/192.0.2.7/tcp/9000", "--data-dir",
                                        "node-data"},
                                       velkor::test::make_env({}, home.get()), options);
    ASSERT_EQ(r.status, 0) << r;
    const fs::path data_dir = work / "node-data";
    const fs::path genesis = work / "net" / "genesis.toml";
    const fs::path unit = data_dir / "velkor-node.service";
    ASSERT_TRUE(fs::exists(unit)) << r;
    json check = velkor::test::setup::run_checker("setup_unit_check.py", {{"unit", unit.string()}});
    ASSERT_FALSE(check.is_null());
    EXPECT_EQ(check["status"], 0) << check.dump(2);
    EXPECT_EQ(check["complaints"], json::array()) << check.dump(2);
    std::vector<std::string> read_back;
    for (const auto& h : check["argv_hex"])
        read_back.push_back(velkor::types::to_string(velkor::types::hex_decode(h.get<std::string>())));
    const std::vector<std::string> expected = {(bin / "velkor-node").string(), "--roles", "ai", "--data-dir",
                                               data_dir.string(), "--genesis", genesis.string(), "--boot-nodes",
                                               "/ip4/192.0.2.7/tcp/9000"};
    EXPECT_EQ(read_back, expected) << read_file(unit);
    // The unit was checked through systemd; these two lines check that the command shown to the
    // user carries the same absolute paths.
    EXPECT_NE(r.out.find("--data-dir " + data_dir.string()), std::string::npos) << r;
    EXPECT_NE(r.out.find("--genesis " + genesis.string()), std::string::npos) << r;

    // The first value is 2^63, one more than a signed 64-bit integer holds, and the second is 2^64
    // - 1. Both still fit an unsigned 64-bit integer, so a plain number parse would let them
    // through and the explicit limit has to catch them.
    for (const char* stake : {"9223372036854775808", "18446744073709551615"}) {
        auto refused = velkor::test::run_velkor({"setup", "--path", "local", "--yes", "--stake", stake});
        EXPECT_EQ(refused.status, 1) << refused;
        EXPECT_NE(refused.err.find("is larger than a genesis can hold (at most 9223372036854775807)"),
                  std::string::npos) << refused;
        // The home directory itself must be absent, so the refusal has to come before any
        // directory is made.
        EXPECT_FALSE(fs::exists(refused.home->velkor_home())) << "nothing is written";
    }
}

TEST(SetupProbe, SecureKeyStorage) {
    velkor::test::TempHome home;
    const fs::path only_load = home.path() / "only-load";
    const fs::path all = home.path() / "all";
    fs::create_directories(only_load);
    fs::create_directories(all / "tpm2_load");  // a directory is no program
    // The files are empty and not marked executable, and the last case still counts them as found.
    // The directory "all" gets three of the four tools as files; its tpm2_load is the directory
    // made above.
    for (const auto& [dir, name] : std::vector<std::pair<fs::path, std::string>>{
             {only_load, "tpm2_load"}, {all, "tpm2_create"}, {all, "tpm2_createprimary"}, {all, "tpm2_unseal"}})
        std::ofstream(dir / name) << "";
    // This is the tpm2_load file that the last case finds. The search must pass over the directory
    // of that name in "all" and go on to the next entry of PATH.
    std::ofstream(home.path() / "tpm2_load") << "";

    struct Case {
        const char* name;
        std::vector<std::string> caps;
        std::optional<std::string> path;
        bool usable;
        std::string reason;
    };
    const std::string missing_all =
        "TPM present but tpm2-tools missing (tpm2_create, tpm2_createprimary, tpm2_load, tpm2_unseal) — install "
        "tpm2-tools to enable";
    // The TPM is judged first: without a TPM capability the reason is the missing TPM, whatever
    // PATH holds. Either tpm_available or tpm_enabled is enough to go on to the tools. The message
    // then names just the tools that were not found, so only_load leaves out tpm2_load, and an
    // unset PATH finds none.
    const std::vector<Case> cases = {
        {"no_tpm", {}, all.string(), false, "no TPM detected on this machine"},
        {"other_caps_only", {"virtualization_based_security"}, all.string(), false, "no TPM detected on this machine"},
        {"only_load", {"tpm_available"}, only_load.string(), false,
         "TPM present but tpm2-tools missing (tpm2_create, tpm2_createprimary, tpm2_unseal) — install tpm2-tools to "
         "enable"},
        {"path_unset", {"tpm_enabled"}, std::nullopt, false, missing_all},
        {"all_tools", {"tpm_available", "tpm_enabled"}, all.string() + ":" + home.path().string(), true, ""},
    };
    for (const auto& c : cases) {
        // Created inside the loop, so PATH is put back after each case and no row sees the value
        // of the one before it.
        ScopedEnv env({{"PATH", c.path}});
        HardwareProfile profile;
        profile.tee_capabilities = c.caps;
        const SecureStorageProbe probe = probe_secure_key_storage(profile);
        EXPECT_EQ(probe.usable, c.usable) << c.name;
        EXPECT_EQ(probe.reason, c.reason) << c.name;
    }
}

TEST(SetupKeys, PartialKeySetIsNeverOverwritten) {
    velkor::test::TempHome home;
    const fs::path dir = home.path() / "data";
    // One file of the set is enough to refuse. Its content is no key at all, which shows that the
    // decision rests on the file being there and not on reading it.
    velkor::test::setup::write_fixture(dir / "validator_key", "not a key");
    std::string message;
    // error_of turns the exception into text inside the captured call, so both the message and any
    // printed output can be checked afterwards.
    auto c = capture([&] { message = error_of([&] { ensure_validator_keys(dir); }); });
    EXPECT_EQ(message, "validator key file(s) already exist: " + (dir / "validator_key").string() +
                           " — refusing to overwrite without --force");
    EXPECT_EQ(c.out, "");
    // The existing file keeps its content, and no post-quantum key appears beside it in either
    // form, so the check has to run before the first key is written.
    EXPECT_EQ(read_file(dir / "validator_key"), "not a key");
    EXPECT_FALSE(fs::exists(dir / "validator_pq_key.sealed") || fs::exists(dir / "validator_pq_key"));
}

}  // namespace
