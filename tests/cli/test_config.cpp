// config.json: the exact text, the reader's refusals, loading and saving, and
// what commands do when it is no file or there is no data root.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cli/config.hpp"
#include "cli/output.hpp"
#include "support/fake_node.hpp"
#include "support/file_util.hpp"
#include "support/run_velkor.hpp"
#include "support/scoped_env.hpp"
#include "types/named_reservation.hpp"
#include "types/paths.hpp"
#include "test_rpc_env.hpp"

namespace velkor::cli {
namespace {

namespace fs = std::filesystem;

using velkor::test::names_in;
using velkor::test::read_file;

void spit(const fs::path& p, const std::string& text) {
    std::ofstream out(p, std::ios::binary);
    out << text;
}

// A throw-away directory, removable even after a test made it read-only.
using TempDir = velkor::test::TempHome;

constexpr std::size_t kMiB = std::size_t{1} << 20;
constexpr std::string_view kNoDataRoot =
    "cannot locate the Velkor root: neither $VELKOR_HOME nor $HOME is set. Set VELKOR_HOME to the directory "
    "Velkor should keep its models, keys, and data in.";

PersistedConfig full_record() {
    PersistedConfig c;
    c.endpoint = "http://127.0.0.1:8545";
    c.wallet_id = "w-1";
    c.wallet_address = "0xabc";
    c.display_name = "Alice";
    c.role = "validator";
    c.machine_name = "box";
    c.public_ = false;
    c.operator_mode = "self";
    c.roles = "validator,ai";
    c.access_models = "on-demand,rental";
    ProviderSchedule s;
    s.enabled = true;
    s.start_hour = 9;
    s.end_hour = 17;
    s.timezone = "UTC";
    s.days_of_week = {true, true, true, true, true, false, false};
    c.schedule = s;
    c.pricing = ProviderPricing{"1", "2", "3", "4"};
    c.served_models = {"llama-3"};
    c.access_token = "at";
    c.refresh_token = "rt";
    c.access_token_expires_at = 1700000000;
    c.dpop_bound = true;
    return c;
}

TEST(ConfigText, DefaultRecordIsTwelveLines) {
    EXPECT_EQ(serialize_persisted_config({}),
              "{\n"
              "  \"endpoint\": null,\n"
              "  \"wallet_id\": null,\n"
              "  \"wallet_address\": null,\n"
              "  \"did\": null,\n"
              "  \"display_name\": null,\n"
              "  \"username\": null,\n"
              "  \"role\": null,\n"
              "  \"schedule\": null,\n"
              "  \"pricing\": null,\n"
              "  \"served_models\": []\n"
              "}");
}

TEST(ConfigText, FullRecordLayoutAndRoundTrip) {
    const std::string text = serialize_persisted_config(full_record());
    EXPECT_EQ(text,
              "{\n"
              "  \"endpoint\": \"http://127.0.0.1:8545\",\n"
              "  \"wallet_id\": \"w-1\",\n"
              "  \"wallet_address\": \"0xabc\",\n"
              "  \"did\": null,\n"
              "  \"display_name\": \"Alice\",\n"
              "  \"username\": null,\n"
              "  \"role\": \"validator\",\n"
              "  \"machine_name\": \"box\",\n"
              "  \"public\": false,\n"
              "  \"operator_mode\": \"self\",\n"
              "  \"roles\": \"validator,ai\",\n"
              "  \"access_models\": \"on-demand,rental\",\n"
              "  \"schedule\": {\n"
              "    \"enabled\": true,\n"
              "    \"start_hour\": 9,\n"
              "    \"end_hour\": 17,\n"
              "    \"timezone\": \"UTC\",\n"
              "    \"days_of_week\": [\n"
              "      true,\n"
              "      true,\n"
              "      true,\n"
              "      true,\n"
              "      true,\n"
              "      false,\n"
              "      false\n"
              "    ]\n"
              "  },\n"
              "  \"pricing\": {\n"
              "    \"input_price_per_token_wei\": \"1\",\n"
              "    \"output_price_per_token_wei\": \"2\",\n"
              "    \"network_max_input_wei\": \"3\",\n"
              "    \"network_max_output_wei\": \"4\"\n"
              "  },\n"
              "  \"served_models\": [\n"
              "    \"llama-3\"\n"
              "  ],\n"
              "  \"access_token\": \"at\",\n"
              "  \"refresh_token\": \"rt\",\n"
              "  \"access_token_expires_at\": 1700000000,\n"
              "  \"dpop_bound\": true\n"
              "}");
    EXPECT_EQ(deserialize_persisted_config(text), full_record());

    PersistedConfig empty_text;
    empty_text.endpoint = "";
    EXPECT_EQ(deserialize_persisted_config(serialize_persisted_config(empty_text)), empty_text);
    EXPECT_NE(serialize_persisted_config(empty_text).find("\"endpoint\": \"\""), std::string::npos);

    // The node's schedule windows never reach the file.
    PersistedConfig windows = full_record();
    windows.schedule->windows.push_back(ordered_json::object());
    EXPECT_EQ(serialize_persisted_config(windows), text);
}

TEST(ConfigText, ReaderAcceptsAndRefuses) {
    EXPECT_EQ(deserialize_persisted_config("{}"), PersistedConfig{});
    EXPECT_EQ(deserialize_persisted_config(" \r\n\t{} \n\n"), PersistedConfig{});
    auto with_public_null = deserialize_persisted_config(R"({"public":null,"did":"d"})");
    EXPECT_FALSE(with_public_null.public_);
    EXPECT_EQ(with_public_null.did, "d");
    // Members in any order; unknown members and extra record members skipped.
    auto c = deserialize_persisted_config(
        R"({"dpop_bound":false,"x":{"deep":[1,{}]},"schedule":{"windows":[1],"enabled":false,)"
        R"("start_hour":24,"end_hour":0,"timezone":"Z","days_of_week":[false,false,false,false,false,false,true]},)"
        R"("pricing":{"modality_rates":{},"input_price_per_token_wei":"a","output_price_per_token_wei":"b",)"
        R"("network_max_input_wei":"c","network_max_output_wei":"d"},"access_token_expires_at":18446744073709551615})");
    EXPECT_EQ(c.dpop_bound, false);
    EXPECT_EQ(c.schedule->start_hour, 24);
    EXPECT_TRUE(c.schedule->windows.empty());
    EXPECT_EQ(c.pricing->input_price_per_token_wei, "a");
    EXPECT_EQ(c.access_token_expires_at, 18446744073709551615ULL);
    // Positional form: fields 15 to 19 may be missing.
    auto positional = deserialize_persisted_config(
        R"([null,null,null,"did:x",null,null,null,null,null,null,null,null,null,null])");
    EXPECT_EQ(positional.did, "did:x");

    const std::string days7 = "[true,true,true,true,true,true,true]";
    auto sched = [&](const std::string& hour, const std::string& days) {
        return R"({"schedule":{"enabled":true,"start_hour":)" + hour +
               R"(,"end_hour":1,"timezone":"UTC","days_of_week":)" + days + "}}";
    };
    struct Case {
        std::string text;
        std::string message;
    };
    const Case cases[] = {
        {"{", "EOF while parsing an object"},
        {"{} {}", "trailing characters"},
        {"{}x", "trailing characters"},
        {"\xef\xbb\xbf{}", "expected value"},
        {"5", "invalid type: integer `5`, expected struct PersistedConfig"},
        {R"({"endpoint":5})", "invalid type: integer `5`, expected a string"},
        {R"({"access_token":"a","access_token":"b"})", "duplicate field `access_token`"},
        {R"({"served_models":null})", "invalid type: null, expected a sequence"},
        {R"({"served_models":["a",1]})", "invalid type: integer `1`, expected a string"},
        {R"({"public":"yes"})", "invalid type: string \"yes\", expected a boolean"},
        {R"({"access_token_expires_at":18446744073709551616})",
         "invalid value: integer `18446744073709551616`, expected u64"},
        {R"({"access_token_expires_at":-1})", "invalid value: integer `-1`, expected u64"},
        {R"({"access_token_expires_at":1.5})", "invalid type: floating point `1.5`, expected u64"},
        {sched("256", days7), "invalid value: integer `256`, expected u8"},
        {sched("-1", days7), "invalid value: integer `-1`, expected u8"},
        {sched("1", "[true,true,true,true,true,true]"), "invalid length 6, expected an array of length 7"},
        {sched("1", "[true,true,true,true,true,true,true,true]"), "trailing characters"},
        {R"({"schedule":{"enabled":true}})", "missing field `start_hour`"},
        {R"({"schedule":[true,1,2,"UTC",)" + days7 + ",[]]}", "trailing characters"},
        {R"({"schedule":[true,1]})", "invalid length 2, expected struct ProviderSchedule with 5 elements"},
        {R"({"pricing":{"input_price_per_token_wei":1}})", "invalid type: integer `1`, expected a string"},
        {R"({"pricing":["1","2","3"]})", "invalid length 3, expected struct ProviderPricing with 4 elements"},
        {"[null]", "invalid length 1, expected struct PersistedConfig with 19 elements"},
        // Twenty elements: one more than the record has.
        {"[null,null,null,null,null,null,null,null,null,null,null,null,null,null,[],null,null,null,null,null]",
         "trailing characters"},
    };
    for (const auto& k : cases) {
        try {
            deserialize_persisted_config(k.text);
            ADD_FAILURE() << "accepted: " << k.text;
        } catch (const JsonError& e) {
            EXPECT_TRUE(e.message().starts_with(k.message + " at line ")) << e.message() << " / " << k.text;
        }
    }
}

TEST(ConfigFile, LoadFallsBackToTheDefaultSilently) {
    TempDir dir;
    EXPECT_EQ(load_cli_config_from(dir.path()), PersistedConfig{});
    EXPECT_EQ(load_cli_config_from(dir.path() / "missing"), PersistedConfig{});
    const fs::path file = dir.path() / "config.json";
    for (const std::string bad : {"{", R"({"endpoint":5})", "{}{}", "{\"did\":\"\xff\"}",
                                  "{\"x\":\"\xc3\"}"}) {
        spit(file, bad);
        EXPECT_EQ(load_cli_config_from(dir.path()), PersistedConfig{}) << bad;
    }
    spit(file, "{\"did\":\"d\"}\n  \n");
    EXPECT_EQ(load_cli_config_from(dir.path()).did, "d");
}

// A change that makes the record `r`, whatever it was.
ConfigChange becomes(PersistedConfig r) {
    return [r = std::move(r)](PersistedConfig& c) { c = r; };
}

TEST(ConfigFile, SaveWritesAtomicallyPrivatelyAndCreatesDirectories) {
    TempDir dir;
    const fs::path root = dir.path() / "a" / "b";
    EXPECT_EQ(update_cli_config_in(root, becomes(full_record())), full_record());
    const fs::path file = root / "config.json";
    EXPECT_EQ(read_file(file), serialize_persisted_config(full_record()));
    EXPECT_EQ(read_file(file).back(), '}');
    struct stat st {};
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // The lock beside it stays, private and empty.
    ASSERT_EQ(lstat((root / "config.json.lock").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_size, 0);

    // A change applies to the record as it is stored.
    PersistedConfig renamed = full_record();
    renamed.did = "d2";
    EXPECT_EQ(update_cli_config_in(root,
                                   [](PersistedConfig& c) {
                                       EXPECT_EQ(c, full_record());
                                       c.did = "d2";
                                   }),
              renamed);
    EXPECT_EQ(read_file(file), serialize_persisted_config(renamed));

    // A smaller record replaces the whole file; no temporary file is left.
    PersistedConfig small;
    small.did = "d";
    update_cli_config_in(root, becomes(small));
    EXPECT_EQ(read_file(file), serialize_persisted_config(small));
    EXPECT_EQ(load_cli_config_from(root), small);
    EXPECT_EQ(names_in(root), (std::vector<std::string>{"config.json", "config.json.lock"}));
}

TEST(ConfigFile, AnUnreadableFileIsMovedAsideNotOverwritten) {
    TempDir dir;
    const fs::path file = dir.path() / "config.json";
    const std::string damaged = "{\"access_token\": \"keep me\", oops";
    spit(file, damaged);
    // The change starts from the default record.
    update_cli_config_in(dir.path(), [](PersistedConfig& c) { EXPECT_EQ(c, PersistedConfig{}); });
    EXPECT_EQ(read_file(file), serialize_persisted_config({}));
    int kept = 0;
    for (const auto& e : fs::directory_iterator(dir.path())) {
        const std::string name = e.path().filename().string();
        if (name.starts_with("config.json.unreadable-")) {
            ++kept;
            EXPECT_EQ(read_file(e.path()), damaged);
        }
    }
    EXPECT_EQ(kept, 1);

    // A readable configuration is simply replaced.
    update_cli_config_in(dir.path(), becomes(full_record()));
    kept = 0;
    for (const auto& e : fs::directory_iterator(dir.path()))
        kept += e.path().filename().string().starts_with("config.json.unreadable-");
    EXPECT_EQ(kept, 1);
}

// A change that cannot take the lock or write the file changes nothing and
// says which file and why: the lock file that cannot be made in a read-only
// folder, the configuration where the lock file was there already, and
// anything but a regular file in the lock's place (never opened, nor what a
// symlink there points to).
TEST(ConfigFile, SaveReportsTheSystemError) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> make;  // given the lock's path
        bool read_only;
        bool at_lock;  // the failure names the lock, else config.json
        std::string cause;
    };
    const Case cases[] = {
        {"a read-only folder", nullptr, true, true, "Permission denied (os error 13)"},
        {"a read-only folder, the lock made before", [](const fs::path& p) { spit(p, ""); }, true, false,
         "Permission denied (os error 13)"},
        {"a directory", [](const fs::path& p) { fs::create_directory(p); }, false, true,
         "not a regular file: it is a directory"},
        {"a FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, false, true,
         "not a regular file: it is a FIFO"},
        {"a symlink to a file", [](const fs::path& p) { fs::create_symlink(p.parent_path() / "target", p); }, false,
         true, "not a regular file: it is a symlink"},
        {"a dangling symlink", [](const fs::path& p) { fs::create_symlink(p.parent_path() / "nowhere", p); }, false,
         true, "not a regular file: it is a symlink"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.read_only && geteuid() == 0) continue;  // root ignores directory permissions
        TempDir dir;
        const fs::path file = dir.path() / "config.json";
        const fs::path lock = dir.path() / "config.json.lock";
        const std::string stored = serialize_persisted_config(full_record());
        spit(file, stored);
        spit(dir.path() / "target", "mine");
        if (c.make) c.make(lock);
        const std::vector<std::string> before = names_in(dir.path());
        if (c.read_only) fs::permissions(dir.path(), fs::perms::owner_read | fs::perms::owner_exec);
        try {
            update_cli_config_in(dir.path(), [](PersistedConfig& c) { c.did = "new"; });
            ADD_FAILURE();
        } catch (const Error& e) {
            // The lock's refusal is one line, naming the lock and why.
            if (c.at_lock) {
                EXPECT_EQ(e.message(), "locking " + lock.string() + ": " + c.cause);
                EXPECT_TRUE(e.causes().empty());
            } else {
                EXPECT_EQ(e.message(), "writing " + file.string());
                EXPECT_EQ(e.causes(), std::vector<std::string>{c.cause});
            }
        }
        fs::permissions(dir.path(), fs::perms::owner_all);
        EXPECT_EQ(read_file(file), stored);
        EXPECT_EQ(read_file(dir.path() / "target"), "mine");
        EXPECT_EQ(names_in(dir.path()), before);
    }
}

TEST(ConfigFile, DataRootFromTheEnvironment) {
    velkor::test::ScopedEnv env({{"HOME", "/home/u"}, {"VELKOR_HOME", "~/vk"}, {"USERPROFILE", std::nullopt}});
    EXPECT_EQ(types::config_path(), "/home/u/vk/config.json");
    {
        velkor::test::ScopedEnv empty({{"VELKOR_HOME", ""}});
        EXPECT_EQ(types::data_root(), "/home/u/.velkor");
    }
    // Without a data root the run stops, past any handler of errors.
    velkor::test::ScopedEnv none({{"HOME", std::nullopt}, {"VELKOR_HOME", std::nullopt}});
    for (const auto& step : std::initializer_list<std::function<void()>>{
             [] { (void)load_cli_config(); }, [] { update_cli_config([](PersistedConfig&) {}); }}) {
        try {
            step();
            ADD_FAILURE();
        } catch (const StopRun& stop) {
            EXPECT_EQ(stop.error().message(), kNoDataRoot);
        }
    }
}

// What sits at config.json but is no configuration: a load reads it as the
// default record without opening anything but a regular file (a FIFO must not
// block the run), and a save first moves it aside whole, then writes the file.
TEST(ConfigFile, WhatIsNoConfigurationReadsAsTheDefaultAndIsKeptOnSave) {
    const std::string big = R"({"access_token": "big")" + std::string(kMiB, ' ') + "}";
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> make;
        // Checks what was moved aside; none: nothing is (the save replaces
        // a symbolic link, never what it points to).
        std::function<void(const fs::path&)> kept;
    };
    const Case cases[] = {
        {"a directory",
         [](const fs::path& p) { velkor::test::write_fixture(p / "notes.txt", "mine"); },
         [](const fs::path& p) {
             EXPECT_TRUE(fs::is_directory(p));
             EXPECT_EQ(read_file(p / "notes.txt"), "mine");
         }},
        {"a FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
         [](const fs::path& p) { EXPECT_TRUE(fs::is_fifo(fs::symlink_status(p))); }},
        {"a configuration padded past 1 MiB", [&](const fs::path& p) { spit(p, big); },
         [&](const fs::path& p) { EXPECT_EQ(read_file(p), big); }},
        {"a link to /dev/zero", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        velkor::test::FakeNode node;
        node.on("eth_chainId").result("0x539");
        node.on("velkor_setUsername").result(velkor::test::json{{"status", "registered"}});
        auto home = std::make_shared<TempDir>();
        const fs::path root = home->velkor_home();
        const fs::path file = root / "config.json";
        fs::create_directories(root);
        c.make(file);

        // A node command runs as without a configuration: no stored token.
        auto r = velkor::test::run_velkor({"rpc", "call", "eth_chainId", "--rpc", node.url()}, {.home = home});
        EXPECT_EQ(r.status, 0) << r;
        EXPECT_EQ(r.out, "\"0x539\"\n");
        EXPECT_EQ(r.err, "");
        ASSERT_EQ(node.requests().size(), 1u);
        EXPECT_FALSE(node.requests()[0].has_header("Authorization"));

        // A save keeps what was there under a new name.
        r = velkor::test::run_velkor({"set-username", "alice", "--rpc", node.url()}, {.home = home});
        EXPECT_EQ(r.status, 0) << r;
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(file)));
        EXPECT_EQ(load_cli_config_from(root).username, "alice");
        std::vector<fs::path> aside;
        for (const auto& e : fs::directory_iterator(root))
            if (e.path().filename().string().starts_with("config.json.unreadable-")) aside.push_back(e.path());
        if (!c.kept) {
            EXPECT_TRUE(aside.empty());
            EXPECT_EQ(r.err, "");
            continue;
        }
        ASSERT_EQ(aside.size(), 1u);
        c.kept(aside[0]);
        EXPECT_EQ(r.err, warning_line(file.string() + " could not be read; it was kept as " + aside[0].string()).str());
    }
}

// Commands that need the configuration stop when there is no data root,
// readouts that show "unavailable" for a failed item included; with the
// token in the environment the configuration is not needed.
TEST(ConfigFile, WithoutADataRootNodeCommandsStop) {
    velkor::test::FakeNode node;
    node.on("eth_chainId").result("0x539");
    const velkor::test::EnvVars no_root = {{"HOME", std::nullopt}, {"VELKOR_HOME", std::nullopt}};
    struct Case {
        std::vector<std::string> args;
        velkor::test::EnvVars env = {};
    };
    const Case cases[] = {
        {{"info"}},
        {{"status"}},
        {{"status", "--json"}},
        {{"rpc", "call", "eth_chainId"}},
        {{"faucet", "0x0000000000000000000000000000000000000001"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : ""));
        node.clear_requests();
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--rpc", node.url()});
        const auto r = velkor::test::run_velkor(args, {.env = no_root});
        EXPECT_EQ(r.status, 1) << r;
        EXPECT_EQ(r.err, "Error: " + std::string(kNoDataRoot) + "\n") << r;
        EXPECT_TRUE(node.requests().empty());
    }
    velkor::test::EnvVars with_token = no_root;
    with_token["VELKOR_BEARER_JWT"] = "t";
    const auto r = velkor::test::run_velkor({"rpc", "call", "eth_chainId", "--rpc", node.url()}, {.env = with_token});
    EXPECT_EQ(r.status, 0) << r;
    EXPECT_EQ(r.out, "\"0x539\"\n");
}

// The write end of the pipe on which the child below says that its save is
// between the link of its file and the rename.
int g_linked = -1;

// A save ended by a signal from outside between the link that names its
// file and the rename over config.json leaves the data root as it was:
// config.json and its lock alone, and no file holding the record that was
// not kept. The process ends by the signal, as it would without the save.
TEST(ConfigFile, ASignalBetweenTheSavesLinkAndItsRenameLeavesTheDataRootAsItWas) {
    for (const int sig : {SIGTERM, SIGHUP, SIGINT}) {
        SCOPED_TRACE(strsignal(sig));
        TempDir dir;
        const fs::path data = dir.path() / "data";
        fs::create_directories(data);
        const std::string stored = serialize_persisted_config(full_record());
        spit(data / "config.json", stored);
        int linked[2];
        ASSERT_EQ(::pipe2(linked, O_CLOEXEC), 0);
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::close(linked[0]);
            g_linked = linked[1];
            ::setenv("VELKOR_HOME", data.c_str(), 1);
            types::detail::between_link_and_rename = [] {
                (void)!::write(g_linked, "l", 1);
                for (;;) ::pause();
            };
            try {
                ConfigSave save = reserve_config_save(kRoomForTokens);
                save.save([](PersistedConfig& c) { c.access_token = "AT-NEW"; });
            } catch (...) {
            }
            ::_exit(1);
        }
        ::close(linked[1]);
        char c = 0;
        const bool held = ::read(linked[0], &c, 1) == 1;
        ::close(linked[0]);
        // The window is real: the new record has a name of its own.
        std::vector<std::string> names = names_in(data);
        if (held) {
            EXPECT_EQ(names.size(), 3u);
            for (const std::string& name : names) {
                if (!name.starts_with(".velkor-")) continue;
                EXPECT_NE(read_file(data / name).find("AT-NEW"), std::string::npos);
            }
        }
        ::kill(pid, sig);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(held) << "the child did not come to its save";
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
        EXPECT_EQ(names_in(data), (std::vector<std::string>{"config.json", "config.json.lock"}));
        EXPECT_EQ(read_file(data / "config.json"), stored);
    }
}

}  // namespace
}  // namespace velkor::cli
