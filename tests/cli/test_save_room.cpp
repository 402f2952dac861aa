// What the node grants is kept: every command that saves what its call
// brings (or saves before it) makes sure the data root can hold the save
// before the node is asked anything, and a save that fails after the node
// acted says what the node did.
//
// The data roots are made in the shell that runs the program: a full file
// system (a small tmpfs filled to its last block, or to its last inode) and
// config.json mounted over itself (so the save, which must rename over it,
// fails after the call) each live in a mount namespace of the run's own,
// inside the test's folder; the file-size limit and the control need none.
// The room reserved for the save leaves nothing in the data root however
// the command ends while the node is asked: the program is run on a
// terminal, and once the node holds the request it is interrupted (Ctrl-C),
// terminated or killed, or its data folder is made read-only before the
// answer comes.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "cli/config.hpp"
#include "command_case.hpp"
#include "support/file_util.hpp"
#include "support/pty_driver.hpp"
#include "support/swtpm.hpp"
#include "wallet_support.hpp"

namespace velkor::test {
namespace {

namespace fs = std::filesystem;

enum class Root {
    Full,       // a tmpfs with config.json, filled to its last block
    NoInodes,   // a tmpfs with config.json, filled to its last inode
    OneInode,   // the same with one inode left: the room takes it, and the lock file finds none
    SizeLimit,  // the file-size limit (ulimit -f) below any config.json
    Room,       // a plain folder: the control
    Pinned,     // config.json mounted over itself: it cannot be renamed over
    // A plain folder, and while the node is asked:
    Interrupted,  // Ctrl-C on the terminal
    Terminated,   // SIGTERM
    Killed,       // SIGKILL
    Locked,       // the folder is made read-only (an ordinary user runs the program)
};

bool in_own_namespace(Root root) {
    return root == Root::Full || root == Root::NoInodes || root == Root::OneInode || root == Root::Pinned;
}

// Whatever happens to these comes while the node holds the request.
bool during_call(Root root) {
    return root == Root::Interrupted || root == Root::Terminated || root == Root::Killed || root == Root::Locked;
}

// The signal that ends the run, or 0.
int ending_signal(Root root) {
    switch (root) {
        case Root::Interrupted: return SIGINT;
        case Root::Terminated: return SIGTERM;
        case Root::Killed: return SIGKILL;
        default: return 0;
    }
}

std::string root_name(Root root) {
    switch (root) {
        case Root::Full: return "a full file system";
        case Root::NoInodes: return "a file system with no inode left";
        case Root::OneInode: return "a file system with one inode left";
        case Root::SizeLimit: return "the file-size limit";
        case Root::Room: return "a folder with room";
        case Root::Pinned: return "a config.json that cannot be replaced";
        case Root::Interrupted: return "a Ctrl-C during the call";
        case Root::Terminated: return "a SIGTERM during the call";
        case Root::Killed: return "a SIGKILL during the call";
        case Root::Locked: return "a data folder made read-only during the call";
    }
    return "?";
}

// The limit of the SizeLimit root, in bytes: less than any configuration.
constexpr int kSizeLimit = 128;

// The shell that readies the data root $1 from the configuration in $2, runs
// the program (the rest of the arguments), and leaves what the root then
// holds in the folder $3: config.json, its mode and the folder's names.
std::string root_script(Root root) {
    std::string prepare = "cp \"$seed\" \"$root/config.json\" || exit 99\n";
    std::string run = "\"$@\"";
    switch (root) {
        case Root::Full:
            prepare = "mount -t tmpfs -o size=64k velkor-test \"$root\" || exit 99\n" + prepare +
                      "dd if=/dev/zero of=\"$root/fill\" bs=4096 2>/dev/null\n";
            break;
        case Root::NoInodes:
        case Root::OneInode:
            prepare = "mount -t tmpfs -o size=1m,nr_inodes=8 velkor-test \"$root\" || exit 99\n" + prepare +
                      "i=0\nwhile touch \"$root/fill$i\" 2>/dev/null; do i=$((i+1)); done\n";
            if (root == Root::OneInode) prepare += "rm \"$root/fill0\" || exit 99\n";
            break;
        case Root::SizeLimit:
            // The limit is an error of the write, not the end of the process.
            prepare += "trap '' XFSZ\n";
            run = "prlimit --fsize=" + std::to_string(kSizeLimit) + " -- \"$@\"";
            break;
        case Root::Room: break;
        case Root::Pinned:
            prepare += "mount --bind \"$root/config.json\" \"$root/config.json\" || exit 99\n";
            break;
        default: break;  // run on a terminal, without a shell (run_during_call)
    }
    return "root=$1 seed=$2 out=$3\nshift 3\n" + prepare + run +
           "\nstatus=$?\n"
           "cp \"$root/config.json\" \"$out/config.json\"\n"
           "stat -c %a \"$root/config.json\" > \"$out/mode\"\n"
           "ls -A \"$root\" > \"$out/names\"\n"
           "exit $status\n";
}

// The start of a command line that gives the program a mount namespace of
// its own: unprivileged users map themselves to root in a user namespace.
std::vector<std::string> unshare_argv() {
    if (::geteuid() == 0) return {"unshare", "-m", "--propagation", "private"};
    return {"unshare", "-rm", "--propagation", "private"};
}

// Why a mount namespace with a tmpfs cannot be had here, or "" when it can.
std::string no_namespace_reason(const fs::path& dir) {
    std::vector<std::string> argv = unshare_argv();
    argv.insert(argv.end(), {"sh", "-c", "mount -t tmpfs -o size=64k velkor-test \"$1\"", "sh", dir.string()});
    const RunResult r = run_process(argv, make_env({}, nullptr));
    if (r.status == 0) return "";
    std::ostringstream why;
    why << "no mount namespace with a tmpfs to be had here: " << r;
    return why.str();
}

struct Outcome {
    RunResult run;
    std::string data;    // the data root
    std::string output;  // standard error, then standard output; one stream on a terminal
    std::string config;  // config.json as the run left it
    std::string mode;    // its permission bits in octal
    std::vector<std::string> names;
};

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

struct Command {
    std::string name;
    std::vector<std::string> args;  // `--rpc <node>` follows
    cli::PersistedConfig seed;
    std::vector<std::pair<std::string, json>> answers;
    std::string method;  // the call whose outcome is saved
    wallet::Steps steps = {};  // prompts answered on a terminal; none: no terminal
    EnvVars env = {};
    std::function<void(const cli::PersistedConfig&)> saved;
    // Where the save fails after the node acted: the report's first line
    // (status 1), or with `warns` the warning of a command that goes on
    // (status 0). Empty: the save comes before the call, whose failure stops
    // the command before the node is asked.
    std::string lost = {};
    bool warns = false;
};

Outcome run_in(Root root, const Command& c, const FakeNode& node) {
    TempHome home;
    const fs::path data = home.velkor_home();
    const fs::path out = home.path() / "out";
    fs::create_directories(data);
    fs::create_directories(out);
    const fs::path seed = write_fixture(home.path() / "seed.json", cli::serialize_persisted_config(c.seed));
    std::vector<std::string> argv = in_own_namespace(root) ? unshare_argv() : std::vector<std::string>{};
    argv.insert(argv.end(), {"sh", "-c", root_script(root), "sh", data.string(), seed.string(), out.string(),
                             VELKOR_BINARY});
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    argv.insert(argv.end(), {"--rpc", node.url()});
    EnvVars vars = c.env;
    vars.emplace("VELKOR_NO_BANNER", "1");
    const auto env = make_env(vars, &home);
    Outcome o;
    o.data = data.string();
    if (c.steps.empty()) {
        o.run = run_process(argv, env, {.cwd = home.path()});
        o.output = o.run.err + o.run.out;
    } else {
        PtySession session(argv, env, home.path(), 200);
        for (const auto& [prompt, answer] : c.steps) {
            if (!session.expect(prompt)) break;  // refused before it asks
            session.send(answer + "\n");
        }
        o.run = session.wait();
        o.output = wallet::plain(o.run.out);
    }
    o.config = read_file(out / "config.json");
    const auto mode = lines_of(read_file(out / "mode"));
    o.mode = mode.empty() ? "" : mode[0];
    o.names = lines_of(read_file(out / "names"));
    return o;
}

constexpr uid_t kNobody = 65534;

// The command line of `c` against `node`. With `as_nobody` an ordinary user
// runs it, 65534 (for a test run as root), given the data root of `home`
// (its folder and config.json), so that what the folder's modes and
// owners deny holds for it. With `umask`, the program runs under it.
std::vector<std::string> command_line(const Command& c, const FakeNode& node, const TempHome& home,
                                      bool as_nobody, const std::string& umask = {}) {
    std::vector<std::string> argv;
    if (as_nobody) {
        const fs::path data = home.velkor_home();
        // The user must reach the home to find the data root in it.
        fs::permissions(home.path(), static_cast<fs::perms>(0755));
        for (const fs::path& p : {data, data / "config.json"}) EXPECT_EQ(::chown(p.c_str(), kNobody, kNobody), 0) << p;
        argv = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"};
    }
    if (!umask.empty()) argv.insert(argv.end(), {"sh", "-c", "umask " + umask + " && exec \"$0\" \"$@\""});
    argv.push_back(VELKOR_BINARY);
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    argv.insert(argv.end(), {"--rpc", node.url()});
    return argv;
}

std::map<std::string, std::string> command_env(const Command& c, const TempHome& home) {
    EnvVars vars = c.env;
    vars.emplace("VELKOR_NO_BANNER", "1");
    return make_env(vars, &home);
}

// Runs the command on a terminal in a plain data root seeded with its
// configuration, and once the node holds the request (which it answers
// late), does what `root` says: a signal, or the data folder made read-only
// and the answer let go. An ordinary user runs the program then, so that
// the folder's mode holds for it: 65534 when the test runs as root.
Outcome run_during_call(Root root, const Command& c, FakeNode& node) {
    TempHome home;
    const fs::path data = home.velkor_home();
    fs::create_directories(data);
    write_fixture(data / "config.json", cli::serialize_persisted_config(c.seed));
    fs::permissions(data / "config.json", static_cast<fs::perms>(0600));
    const std::vector<std::string> argv = command_line(c, node, home, root == Root::Locked && ::geteuid() == 0);
    Outcome o;
    o.data = data.string();
    {
        PtySession session(argv, command_env(c, home), home.path(), 200);
        for (const auto& [prompt, answer] : c.steps) {
            if (!session.expect(prompt)) break;
            session.send(answer + "\n");
        }
        const auto deadline = std::chrono::steady_clock::now() + kHangLimit;
        const auto asked = [&] { return !node.requests_for(c.method).empty(); };
        while (!asked() && !session.closed() && std::chrono::steady_clock::now() < deadline)
            session.wait_until([&](const std::string&) { return asked(); }, std::chrono::milliseconds(50));
        if (asked()) {
            switch (root) {
                case Root::Interrupted: session.send("\x03"); break;
                case Root::Terminated: ::kill(session.pid(), SIGTERM); break;
                case Root::Killed: ::kill(session.pid(), SIGKILL); break;
                default:
                    EXPECT_EQ(::chmod(data.c_str(), 0500), 0);
                    node.end_delays();
                    break;
            }
        }
        o.run = session.wait();
    }
    o.output = wallet::plain(o.run.out);
    o.config = read_file(data / "config.json");
    struct stat st {};
    if (::stat((data / "config.json").c_str(), &st) == 0) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%o", static_cast<unsigned>(st.st_mode & 07777));
        o.mode = mode;
    }
    o.names = names_in(data);
    return o;
}

std::string report(const std::string& message, const std::vector<std::string>& causes) {
    return format_error_report(Error(message, causes));
}

// The commands that save what their call brings, or that save before it
// (set-username); `tcti` names the TPM of the autonomous machine's set-up.
std::vector<Command> saving_commands(const std::string& tcti) {
    cli::PersistedConfig with_refresh;
    with_refresh.refresh_token = "rt-old";
    cli::PersistedConfig with_box;
    with_box.machine_name = "box";
    cli::PersistedConfig serving;
    serving.served_models = {"m"};
    const json joined = json::parse(R"({"identity":{"did":"did:v:j"},"wallet":{"wallet_id":"w9","address":"0xa"}})");

    return {
        {.name = "auth refresh",
         .args = {"auth", "refresh"},
         .seed = with_refresh,
         .answers = {{"velkor_refreshToken", json{{"access_token", "at-new"}, {"expires_in", 60}}}},
         .method = "velkor_refreshToken",
         .saved =
             [](const cli::PersistedConfig& c) {
                 EXPECT_EQ(c.access_token, "at-new");
                 EXPECT_EQ(c.refresh_token, "rt-old");
             },
         .lost = "the node granted a new access token, but it could not be kept"},
        {.name = "auth link-wallet",
         .args = {"auth", "link-wallet", "--wallet-id", "w-1"},
         .answers = {{"velkor_linkWalletForAuth", json{{"access_token", "at-link"}, {"refresh_token", "rt-link"}}}},
         .method = "velkor_linkWalletForAuth",
         .saved =
             [](const cli::PersistedConfig& c) {
                 EXPECT_EQ(c.access_token, "at-link");
                 EXPECT_EQ(c.refresh_token, "rt-link");
             },
         .lost = "the node linked wallet w-1 and granted tokens for it, but they could not be kept"},
        {.name = "join",
         .args = {"join", "--name", "t"},
         .seed = with_box,
         .answers = {{"eth_chainId", "0x1"}, {"velkor_joinAsMicroNode", joined}},
         .method = "velkor_joinAsMicroNode",
         .saved =
             [](const cli::PersistedConfig& c) {
                 EXPECT_EQ(c.did, "did:v:j");
                 EXPECT_EQ(c.wallet_id, "w9");
                 EXPECT_EQ(c.machine_name, "box");
             },
         .lost = "the node registered this machine as did:v:j, but the record was not kept"},
        {.name = "setup, joining the network",
         .args = {"setup", "--yes", "--name", "Ann", "--machine-name", "box", "--visibility", "private"},
         .answers = {{"eth_chainId", "0x1"}, {"velkor_joinAsMicroNode", joined}},
         .method = "velkor_joinAsMicroNode",
         .saved =
             [](const cli::PersistedConfig& c) {
                 EXPECT_EQ(c.did, "did:v:j");
                 EXPECT_EQ(c.machine_name, "box");
             },
         .lost = "the node registered this machine as did:v:j, but the record was not kept"},
        {.name = "setup, an autonomous machine",
         .args = {"setup", "--yes", "--operator", "autonomous", "--name", "M", "--machine-name", "box", "--visibility",
                  "private"},
         .answers = {{"velkor_registerIdentity", json::parse(R"({"identity":{"did":"did:v:auto"}})")}},
         .method = "velkor_registerIdentity",
         .env = {{"TPM2TOOLS_TCTI", tcti}},
         .saved = [](const cli::PersistedConfig& c) { EXPECT_EQ(c.did, "did:v:auto"); },
         .lost = "the node registered this machine as did:v:auto, but the record was not kept"},
        {.name = "wallet import",
         .args = {"wallet", "import", "abcd"},
         .answers = {{"velkor_importIdentity",
                      json::parse(R"({"identity":{"did":"did:v:i"},"wallet":{"wallet_id":"wi","address":"0xi"}})")}},
         .method = "velkor_importIdentity",
         .steps = {{"Wallet password (for key encryption)", "pw"}, {"Confirm password", "pw"}},
         .saved =
             [](const cli::PersistedConfig& c) {
                 EXPECT_EQ(c.did, "did:v:i");
                 EXPECT_EQ(c.wallet_id, "wi");
             },
         .lost = "the node imported the key as did:v:i with wallet wi, but the record was not kept"},
        {.name = "model stop",
         .args = {"model", "stop", "m"},
         .seed = serving,
         .answers = {{"velkor_stopModel", json{{"stopped", true}}}},
         .method = "velkor_stopModel",
         .saved = [](const cli::PersistedConfig& c) { EXPECT_TRUE(c.served_models.empty()); },
         .lost = "The stop was not recorded, so 'm' is still listed to be warmed on restart",
         .warns = true},
        {.name = "set-username",
         .args = {"set-username", "alice"},
         .answers = {{"velkor_setUsername", json{{"status", "registered"}}}},
         .method = "velkor_setUsername",
         .saved =
             [](const cli::PersistedConfig& c) {
                 EXPECT_EQ(c.username, "alice");
                 EXPECT_TRUE(c.did);
             }},
    };

}

TEST(SaveRoom, WhatTheNodeGrantsIsNeverLostToADataRootThatCannotHoldIt) {
    const Swtpm tpm;  // the autonomous machine's hardware root
    const std::vector<Command> commands = saving_commands(tpm.tcti());

    TempDir probe;
    const std::string no_namespace = no_namespace_reason(probe.path());
    for (const Root root : {Root::Room, Root::SizeLimit, Root::Full, Root::NoInodes, Root::OneInode, Root::Pinned,
                            Root::Interrupted, Root::Terminated, Root::Killed, Root::Locked}) {
        if (in_own_namespace(root) && !no_namespace.empty()) continue;
        for (const auto& c : commands) {
            SCOPED_TRACE(c.name + " on " + root_name(root));
            // The save before the call leaves no room held while the node
            // is asked.
            if (during_call(root) && c.lost.empty()) continue;
            FakeNode node;
            for (const auto& [method, reply] : c.answers) {
                if (during_call(root) && method == c.method) node.on(method).delay(std::chrono::minutes(1)).result(reply);
                else node.on(method).result(reply);
            }
            const Outcome o = during_call(root) ? run_during_call(root, c, node) : run_in(root, c, node);
            ASSERT_NE(o.run.status, 99) << "the data root could not be made: " << o.run;
            const std::string file = o.data + "/config.json";
            const std::string seed_text = cli::serialize_persisted_config(c.seed);
            const auto requests = node.requests();
            const auto asked = node.requests_for(c.method);
            if (root == Root::Room) {
                EXPECT_EQ(o.run.status, 0) << o.run;
                EXPECT_EQ(asked.size(), 1u) << o.run;
                // The new record, exactly as long as its text: none of the
                // room reserved for it is left in the file.
                const cli::PersistedConfig now = cli::deserialize_persisted_config(o.config);
                EXPECT_EQ(o.config, cli::serialize_persisted_config(now));
                c.saved(now);
                EXPECT_EQ(o.mode, "600");
                EXPECT_EQ(o.names, (std::vector<std::string>{"config.json", "config.json.lock"}));
                continue;
            }
            // Whatever went wrong, the configuration that was there is whole
            // and no temporary file is left beside it, nor a file holding
            // the record that was not kept; the lock file, empty, is there
            // once the room was had, as the reservation opens it.
            EXPECT_EQ(o.config, seed_text);
            std::vector<std::string> names = o.names;
            std::erase_if(names, [](const std::string& name) { return name.starts_with("fill"); });
            std::vector<std::string> expected{"config.json"};
            if (root == Root::Pinned || during_call(root)) expected.push_back("config.json.lock");
            EXPECT_EQ(names, expected);
            if (const int sig = ending_signal(root)) {
                // Ended by the signal, as it would have been without a save
                // to come.
                EXPECT_EQ(o.run.signal, sig) << o.run;
                EXPECT_EQ(asked.size(), 1u) << o.run;
                continue;
            }
            if (root != Root::Pinned && root != Root::Locked) {
                // Refused before any request: the folder that has no room,
                // and why (where the room took the last inode, the lock file
                // that found none).
                const std::string why = os_error_text(root == Root::SizeLimit ? EFBIG : ENOSPC);
                const std::string refusal = report("cannot write in the data folder " + o.data,
                                                   {root == Root::OneInode ? "making " + file + ".lock: " + why : why});
                EXPECT_EQ(o.run.status, 1) << o.run;
                EXPECT_TRUE(requests.empty()) << "the node was asked: " << requests.at(0).body;
                EXPECT_NE(o.output.find(refusal), std::string::npos) << o.run;
                continue;
            }
            // The lock was opened before the folder became read-only: it is
            // taken, and the rename is what the folder refuses.
            const std::string busy = os_error_text(root == Root::Locked ? EACCES : EBUSY);
            const std::string step = "writing " + file;
            if (c.lost.empty()) {
                EXPECT_EQ(o.run.status, 1) << o.run;
                EXPECT_TRUE(requests.empty()) << "the node was asked: " << requests.at(0).body;
                EXPECT_NE(o.output.find(report(step, {busy})), std::string::npos) << o.run;
            } else if (c.warns) {
                EXPECT_EQ(o.run.status, 0) << o.run;
                EXPECT_EQ(asked.size(), 1u) << o.run;
                EXPECT_NE(wallet::plain(o.output).find(wallet::plain(warning(c.lost + ": " + step + ": " + busy))),
                          std::string::npos)
                    << o.run;
                EXPECT_EQ(o.output.find("will not be warmed again"), std::string::npos) << o.run;
            } else {
                EXPECT_EQ(o.run.status, 1) << o.run;
                EXPECT_EQ(asked.size(), 1u) << o.run;
                EXPECT_NE(o.output.find(report(c.lost, {step, busy})), std::string::npos) << o.run;
            }
        }
    }
    if (!no_namespace.empty() && !HasFailure()) GTEST_SKIP() << "the other roots passed; " << no_namespace;
}

// What can stand at config.json.lock where the lock cannot be had.
enum class Lock { Directory, Symlink, Dangling, Fifo, OtherUsers };

std::string lock_name(Lock lock) {
    switch (lock) {
        case Lock::Directory: return "a directory";
        case Lock::Symlink: return "a symlink to a file";
        case Lock::Dangling: return "a symlink to nothing";
        case Lock::Fifo: return "a FIFO";
        case Lock::OtherUsers: return "another user's file";
    }
    return "?";
}

// A lock that cannot be had is known at the reservation, before the node is
// asked anything: whatever stands at the lock's name, or a lock file of
// another user's (as a run as root on the user's data root leaves it). The
// command ends with status 1 and says, in the report's first line, which
// file and why; config.json, the
// lock's name and what a symlink there points to stay as they were.
TEST(SaveRoom, ALockThatCannotBeTakenRefusesBeforeTheNodeIsAsked) {
    std::vector<Command> commands = saving_commands("");
    std::erase_if(commands, [](const Command& c) { return c.lost.empty() || c.name == "setup, an autonomous machine"; });
    ASSERT_EQ(commands.size(), 6u);
    const bool as_root = ::geteuid() == 0;
    for (const Lock lock : {Lock::Directory, Lock::Symlink, Lock::Dangling, Lock::Fifo, Lock::OtherUsers}) {
        // Another user's file needs two users: the test's own, root, and
        // the one that runs the program.
        if (lock == Lock::OtherUsers && !as_root) continue;
        for (const Command& c : commands) {
            SCOPED_TRACE(c.name + " with " + lock_name(lock) + " at the lock's name");
            FakeNode node;
            for (const auto& [method, reply] : c.answers) node.on(method).result(reply);
            TempHome home;
            const fs::path data = home.velkor_home();
            fs::create_directories(data);
            const std::string seed_text = cli::serialize_persisted_config(c.seed);
            write_fixture(data / "config.json", seed_text);
            const fs::path path = data / "config.json.lock";
            const fs::path pointed = home.path() / "pointed-to";
            std::string cause = "not a regular file: it is a symlink";
            switch (lock) {
                case Lock::Directory:
                    fs::create_directory(path);
                    cause = "not a regular file: it is a directory";
                    break;
                case Lock::Symlink:
                    write_fixture(pointed, "kept");
                    fs::create_symlink(pointed, path);
                    break;
                case Lock::Dangling: fs::create_symlink(pointed, path); break;
                case Lock::Fifo:
                    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
                    cause = "not a regular file: it is a FIFO";
                    break;
                case Lock::OtherUsers:
                    write_fixture(path, "");
                    fs::permissions(path, static_cast<fs::perms>(0600));
                    cause = path.string() + " belongs to root: remove it, or run as root";
                    break;
            }
            const std::vector<std::string> argv = command_line(c, node, home, lock == Lock::OtherUsers);
            RunResult r;
            {
                PtySession session(argv, command_env(c, home), home.path(), 200);
                for (const auto& [prompt, answer] : c.steps) {
                    if (!session.expect(prompt)) break;  // refused before it asks
                    session.send(answer + "\n");
                }
                r = session.wait();
            }
            const std::string output = wallet::plain(r.out);
            EXPECT_EQ(r.status, 1) << r;
            const auto requests = node.requests();
            EXPECT_TRUE(requests.empty()) << "the node was asked: " << requests.at(0).body;
            EXPECT_NE(output.find(report("locking " + path.string() + ": " + cause, {})), std::string::npos) << r;
            EXPECT_EQ(read_file(data / "config.json"), seed_text);
            EXPECT_EQ(names_in(data), (std::vector<std::string>{"config.json", "config.json.lock"}));
            if (lock == Lock::Symlink) {
                EXPECT_EQ(read_file(pointed), "kept");
            }
            if (lock == Lock::Dangling) {
                EXPECT_FALSE(fs::exists(fs::symlink_status(pointed)));
            }
        }
    }
    if (!as_root && !HasFailure()) GTEST_SKIP() << "the other rows passed; another user's lock needs root to make";
}

// The lock's mode, the umask and the lock's owner, for a command that keeps
// what its call brings. The program makes the lock 0600 whatever the umask,
// so that the user's next command, under any umask, can take it, and a lock
// of the user's own serves whatever its mode: one it may only read as it
// is, one it may not even read given back 0600. Another user's lock that
// this one may not write, an immutable one and a folder that cannot take
// the save's file refuse before any request, with config.json as it was;
// the report's first line names the lock and why, or the folder. An
// ordinary user runs the program, as for root every file opens.
TEST(SaveRoom, ALockOfTheUsersOwnServesWhateverItsModeOrTheUmask) {
    enum class Owner { User, Root };
    struct Case {
        std::string name;
        std::optional<mode_t> lock;          // there before the runs, with this mode; none: made by them
        Owner owner = Owner::User;           // of the lock there before
        std::vector<std::string> umasks;     // one run under each, in turn
        std::string lock_after;              // where the runs save: the lock's mode after them
        // Where the run refuses: its report, given the data root and the lock.
        std::function<std::string(const std::string&, const std::string&)> refusal = {};
        bool immutable = false;              // the lock there before is made immutable (chattr +i)
        bool read_only_folder = false;
    };
    const auto belongs_to_root = [](const std::string&, const std::string& lock) {
        return report("locking " + lock + ": " + lock + " belongs to root: remove it, or run as root", {});
    };
    const std::vector<Case> cases = {
        {.name = "made under umask 0277, then a save under 022", .umasks = {"0277", "022"}, .lock_after = "600"},
        {.name = "made under umask 0222", .umasks = {"0222"}, .lock_after = "600"},
        {.name = "made under umask 0777", .umasks = {"0777"}, .lock_after = "600"},
        {.name = "the user's own, 0400", .lock = 0400, .umasks = {"022"}, .lock_after = "400"},
        {.name = "the user's own, 0000, under umask 0777", .lock = 0000, .umasks = {"0777"}, .lock_after = "600"},
        {.name = "another user's, 0600", .lock = 0600, .owner = Owner::Root, .umasks = {"022"},
         .refusal = belongs_to_root},
        {.name = "another user's, 0644", .lock = 0644, .owner = Owner::Root, .umasks = {"022"},
         .refusal = belongs_to_root},
        {.name = "the user's own, immutable", .lock = 0600, .umasks = {"022"},
         .refusal = [](const std::string&, const std::string& lock) {
             return report("locking " + lock + ": " + os_error_text(EPERM), {});
         },
         .immutable = true},
        {.name = "in a folder the user may not write", .umasks = {"022"},
         .refusal = [](const std::string& data, const std::string&) {
             return report("cannot write in the data folder " + data, {os_error_text(EACCES)});
         },
         .read_only_folder = true},
    };
    std::vector<Command> commands = saving_commands("");
    const Command& refresh = commands.at(0);
    ASSERT_EQ(refresh.name, "auth refresh");
    const bool as_root = ::geteuid() == 0;
    bool skipped = false;
    for (const Case& c : cases) {
        SCOPED_TRACE("a lock " + c.name);
        // Another user's file, and an immutable one, need root to make.
        if ((c.owner == Owner::Root || c.immutable) && !as_root) {
            skipped = true;
            continue;
        }
        FakeNode node;
        for (const auto& [method, reply] : refresh.answers) node.on(method).result(reply);
        TempHome home;
        const fs::path data = home.velkor_home();
        const fs::path lock = data / "config.json.lock";
        fs::create_directories(data);
        const std::string seed_text = cli::serialize_persisted_config(refresh.seed);
        write_fixture(data / "config.json", seed_text);
        fs::permissions(data / "config.json", static_cast<fs::perms>(0600));
        if (c.lock) write_fixture(lock, "");
        // An immutable file stays in the folder, and the folder with it,
        // unless it is made mutable again.
        struct Mutable {
            fs::path path;
            ~Mutable() {
                if (!path.empty()) run_process({"chattr", "-i", path.string()}, make_env({}, nullptr));
            }
        } made_mutable;
        for (std::size_t run = 0; run < c.umasks.size(); ++run) {
            const std::vector<std::string> argv = command_line(refresh, node, home, as_root, c.umasks[run]);
            if (run == 0) {
                if (c.lock) {
                    if (c.owner == Owner::User && as_root) {
                        ASSERT_EQ(::chown(lock.c_str(), kNobody, kNobody), 0);
                    }
                    ASSERT_EQ(::chmod(lock.c_str(), *c.lock), 0);
                }
                if (c.immutable) {
                    const RunResult made = run_process({"chattr", "+i", lock.string()}, make_env({}, nullptr));
                    if (made.status != 0) {
                        skipped = true;
                        break;
                    }
                    made_mutable.path = lock;
                }
                if (c.read_only_folder) fs::permissions(data, static_cast<fs::perms>(0500));
            }
            SCOPED_TRACE("under umask " + c.umasks[run]);
            const RunResult r = run_process(argv, command_env(refresh, home), {.cwd = home.path()});
            if (c.refusal) {
                EXPECT_EQ(r.status, 1) << r;
                EXPECT_TRUE(node.requests().empty()) << "the node was asked: " << node.requests().at(0).body;
                EXPECT_NE(r.err.find(c.refusal(data.string(), lock.string())), std::string::npos) << r;
                EXPECT_EQ(read_file(data / "config.json"), seed_text);
            } else {
                EXPECT_EQ(r.status, 0) << r;
            }
        }
        fs::permissions(data, fs::perms::owner_all);
        if (c.refusal) continue;
        EXPECT_EQ(node.requests_for(refresh.method).size(), c.umasks.size());
        refresh.saved(cli::deserialize_persisted_config(read_file(data / "config.json")));
        struct stat st {};
        ASSERT_EQ(::stat(lock.c_str(), &st), 0);
        char mode[8];
        std::snprintf(mode, sizeof mode, "%o", static_cast<unsigned>(st.st_mode & 07777));
        EXPECT_EQ(mode, c.lock_after);
        ASSERT_EQ(::stat((data / "config.json").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u);
    }
    if (skipped && !HasFailure()) GTEST_SKIP() << "the other rows passed; another user's lock and an immutable one "
                                                  "need root and chattr +i to make";
}

}  // namespace
}  // namespace velkor::test
