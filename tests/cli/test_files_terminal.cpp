// Files and the terminal as another local user or a hostile node would try
// them: directory modes under a permissive umask, a configuration that is a
// FIFO, a link to /dev/zero or unreadable, a password in the endpoint URL,
// and a node's error text full of terminal escapes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "setup_support.hpp"
#include "support/file_util.hpp"
#include "support/fake_node.hpp"
#include "support/file_util.hpp"
#include "support/swtpm.hpp"
#include "test_rpc_env.hpp"

namespace {

using namespace velkor::test;
using namespace velkor::test::setup;
namespace fs = std::filesystem;

unsigned mode_of(const fs::path& p) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

TEST(FilesAndTerminal, HostileFilesAndTexts) {
    Swtpm tpm;
    struct Case {
        const char* name;
        std::function<void(const TempHome&, FakeNode&)> prepare;
        std::function<std::vector<std::string>(const FakeNode&)> args;
        int status;
        std::function<void(const RunResult&, const TempHome&)> check;
    };
    const std::string tcti = tpm.tcti();
    const Case cases[] = {
        {"every directory we create is 0700, whatever the umask",
         [](const TempHome&, FakeNode&) {},
         [](const FakeNode&) { return std::vector<std::string>{"setup", "--path", "local", "--yes"}; }, 0,
         [](const RunResult& r, const TempHome& home) {
             const fs::path root = home.velkor_home();
             for (const fs::path& dir : {root, root / "networks", root / "networks" / "local",
                                         root / "networks" / "local" / "data"})
                 EXPECT_EQ(mode_of(dir), 0700u) << dir << r;
             EXPECT_EQ(mode_of(root / "config.json"), 0600u) << r;
         }},
        {"an unreadable config.json is kept aside and named",
         [](const TempHome& home, FakeNode&) {
             fs::create_directories(home.velkor_home());
             write_fixture(home.velkor_home() / "config.json", "{not json");
         },
         [](const FakeNode&) { return std::vector<std::string>{"setup", "--path", "local", "--yes"}; }, 0,
         [](const RunResult& r, const TempHome& home) {
             std::vector<fs::path> kept;
             for (const auto& e : fs::directory_iterator(home.velkor_home()))
                 if (e.path().filename().string().starts_with("config.json.unreadable-")) kept.push_back(e.path());
             ASSERT_EQ(kept.size(), 1u) << r;
             EXPECT_EQ(read_file(kept[0]), "{not json");
             EXPECT_NE(r.err.find("could not be read; it was kept as " + kept[0].string()), std::string::npos) << r;
         }},
        {"a config.json that is a FIFO reads as the defaults, not waited on",
         [](const TempHome& home, FakeNode& node) {
             fs::create_directories(home.velkor_home());
             ASSERT_EQ(::mkfifo((home.velkor_home() / "config.json").c_str(), 0600), 0);
             node.on("eth_chainId").result("0x1");
         },
         [](const FakeNode& node) { return std::vector<std::string>{"rpc", "call", "eth_chainId", "--rpc", node.url()}; },
         0,
         [](const RunResult& r, const TempHome& home) {
             EXPECT_NE(r.out.find("0x1"), std::string::npos) << r;
             EXPECT_TRUE(fs::is_fifo(home.velkor_home() / "config.json")) << r;
         }},
        {"a config.json linked to /dev/zero reads as the defaults",
         [](const TempHome& home, FakeNode& node) {
             fs::create_directories(home.velkor_home());
             fs::create_symlink("/dev/zero", home.velkor_home() / "config.json");
             node.on("eth_chainId").result("0x1");
         },
         [](const FakeNode& node) { return std::vector<std::string>{"rpc", "call", "eth_chainId", "--rpc", node.url()}; },
         0,
         [](const RunResult& r, const TempHome&) {
             EXPECT_NE(r.out.find("0x1"), std::string::npos) << r;
         }},
        {"a password in the --rpc URL stays out of the error",
         [](const TempHome&, FakeNode&) {},
         [](const FakeNode&) {
             const std::string url = velkor::test::refused_url();
             return std::vector<std::string>{"rpc", "call", "eth_chainId", "--rpc",
                                             "http://alice:hunter2@" + url.substr(std::string("http://").size())};
         },
         1,
         [](const RunResult& r, const TempHome&) {
             EXPECT_EQ(r.err.find("hunter2"), std::string::npos) << r;
             EXPECT_NE(r.err.find("http://alice:***@127.0.0.1:"), std::string::npos) << r;
         }},
        {"a node's error text cannot drive the terminal",
         [](const TempHome&, FakeNode& node) {
             node.on("eth_chainId").error(-32000, "boom\x1b[2J\x1b[H\rfake prompt\x07\x1b]0;title\x07");
         },
         [](const FakeNode& node) { return std::vector<std::string>{"rpc", "call", "eth_chainId", "--rpc", node.url()}; },
         1,
         [](const RunResult& r, const TempHome&) {
             EXPECT_EQ(r.err.find('\x1b'), std::string::npos) << r;
             EXPECT_EQ(r.err.find('\r'), std::string::npos) << r;
             EXPECT_NE(r.err.find("RPC error [-32000]: boom^[[2J^[[H^Mfake prompt^G^[]0;title^G"), std::string::npos) << r;
         }},
    };
    const mode_t saved = ::umask(0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto home = std::make_shared<TempHome>();
        FakeNode node;
        c.prepare(*home, node);
        RunOptions options;
        options.home = home;
        options.env = {{"TPM2TOOLS_TCTI", tcti}};
        const RunResult r = run_velkor(c.args(node), options);
        EXPECT_FALSE(r.timed_out) << r;
        EXPECT_EQ(r.status, c.status) << r;
        c.check(r, *home);
    }
    ::umask(saved);
}

}  // namespace
