#pragma once
// Small helpers shared by the wallet, key and pq-hybrid command tests.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/fake_node.hpp"
#include "support/file_util.hpp"
#include "support/pty_driver.hpp"
#include "support/run_velkor.hpp"
#include "types/error.hpp"
#include "types/paths.hpp"

namespace velkor::test::wallet {

using json = nlohmann::ordered_json;

// The text without ANSI escape sequences.
inline std::string plain(const std::string& s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\x1b' && i + 1 < s.size() && s[i + 1] == '[') {
            i += 2;
            while (i < s.size() && !(s[i] >= 0x40 && s[i] <= 0x7e)) ++i;
            continue;
        }
        if (s[i] == '\r') continue;
        out.push_back(s[i]);
    }
    return out;
}

// Runs velkor against `node` (its URL appended as `--rpc`); standard output
// without escape sequences.
inline RunResult run_on(const FakeNode& node, std::vector<std::string> args, const RunOptions& options = {}) {
    args.insert(args.end(), {"--rpc", node.url()});
    auto r = run_velkor(args, options);
    r.out = plain(r.out);
    return r;
}

// The message of the velkor::Error that `f` throws, or "<no error>".
template <class F>
std::string error_of(F&& f) {
    try {
        f();
    } catch (const velkor::Error& e) {
        return e.message();
    }
    return "<no error>";
}

// The key file of the identity "anonymous" under a test home.
inline std::filesystem::path anonymous_key_file(const TempHome& home) {
    return home.velkor_home() / "identities" / types::identity_dir_name("anonymous") / "hybrid_key.json";
}

inline std::string script(const char* name) { return std::string(VELKOR_TEST_DIR) + "/" + name; }

// Runs tests/cli/wallet_check.py; fails the test unless it succeeds.
inline json wallet_check(const std::vector<std::string>& args) {
    std::vector<std::string> argv{"python3", script("wallet_check.py")};
    argv.insert(argv.end(), args.begin(), args.end());
    auto r = run_process(argv, make_env({}, nullptr));
    EXPECT_EQ(r.status, 0) << r;
    if (r.status != 0) return nullptr;
    return json::parse(r.out);
}

struct PtyOutcome {
    int status = -1;
    std::string output;  // plain text, escape sequences removed
    std::string missing;  // an expected text that never came, or empty
};

using Steps = std::vector<std::pair<std::string, std::string>>;

// Runs velkor in a pseudo-terminal: each step waits for its text, then types
// its answer and a line end.
inline PtyOutcome pty_run(const std::vector<std::string>& args, const EnvVars& extra, const TempHome& home,
                          const Steps& steps) {
    EnvVars env = extra;
    env.emplace("VELKOR_NO_BANNER", "1");
    std::vector<std::string> argv{VELKOR_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    PtySession session(argv, make_env(env, &home), {}, 200);
    PtyOutcome out;
    for (const auto& [expect, answer] : steps) {
        if (!session.expect(expect)) {
            out.missing = expect;
            break;
        }
        session.send(answer + "\n");
    }
    const RunResult r = session.wait();
    out.status = r.status;
    out.output = plain(r.out);
    return out;
}

// The same through python's pexpect (tests/cli/wallet_pty.py), a terminal
// driver we did not write.
inline PtyOutcome pexpect_run(const std::vector<std::string>& args, const EnvVars& extra, const TempHome& home,
                              const Steps& steps) {
    EnvVars env = extra;
    env.emplace("VELKOR_NO_BANNER", "1");
    json spec;
    spec["argv"] = json::array({VELKOR_BINARY});
    for (const auto& a : args) spec["argv"].push_back(a);
    spec["env"] = json::object();
    for (const auto& [k, v] : make_env(env, &home)) spec["env"][k] = v;
    spec["steps"] = json::array();
    for (const auto& [e, s] : steps) spec["steps"].push_back(json::array({e, s}));
    const auto spec_file = home.path() / "pty-spec.json";
    write_fixture(spec_file, spec.dump());
    auto r = run_process({"python3", script("wallet_pty.py"), spec_file.string()}, make_env({}, nullptr));
    EXPECT_EQ(r.status, 0) << r;
    PtyOutcome out;
    if (r.status != 0) return out;
    const json j = json::parse(r.out);
    out.status = j["status"].is_number() ? j["status"].get<int>() : -1;
    out.output = plain(j["output"].get<std::string>());
    out.missing = j["missing"].is_string() ? j["missing"].get<std::string>() : "";
    return out;
}

// Runs velkor in a new session, so it has no controlling terminal even when
// the tests are started from one: a prompt then fails at once.
inline RunResult run_velkor_without_terminal(const std::vector<std::string>& args, const EnvVars& extra,
                                             const std::shared_ptr<TempHome>& home) {
    std::vector<std::string> argv{"setsid", "-w", VELKOR_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_process(argv, make_env(extra, home.get()));
}

// Creates the anonymous identity's hybrid key with `password` (no prompt);
// returns the address the command printed.
inline std::string create_local_key(const std::shared_ptr<TempHome>& home, const std::string& password) {
    auto r = run_velkor({"wallet", "create-local"}, {.env = {{"VELKOR_KEYSTORE_PASSWORD", password}}, .home = home});
    EXPECT_EQ(r.status, 0) << r;
    const std::string out = plain(r.out);
    const auto at = out.find("Address (Ed25519 pubkey) ");
    if (at == std::string::npos) return {};
    return out.substr(at + 25, 66);
}

}  // namespace velkor::test::wallet
