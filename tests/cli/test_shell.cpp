// `shell login` and `shell lease` against the fake node: the sign-in through
// the browser ceremony (opener replaced by a recording stand-in), the grant
// read from the ceremony's outcome, the lease requests byte for byte and the
// admin token header.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "command_case.hpp"
#include "support/file_util.hpp"
#include "support/hang_limit.hpp"
#include "support/temp_dir.hpp"

namespace velkor::test {
namespace {

namespace fs = std::filesystem;

const std::string kWaiting = "Waiting for the browser ceremony to complete (Ctrl-C to abort)\u2026\n";
const std::string kGrantInfo =
    "The grant is single-use and expires in two minutes. Present it as the first line on a `velkor/shell` stream to "
    "the node's iroh endpoint.";
const std::string kNoGrant =
    "Error: the ceremony completed but the node minted no session grant \u2014 the operator may have removed your "
    "wallet from the lease while you were verifying\n";

// One run of `shell login`. `session` is the node's answer to the first request and `outcome` is
// wrapped as the `result` of a ceremony that is already completed. An empty `err` is not compared,
// so a row that expects silence on stderr does not prove it.
struct LoginCase {
    std::string name;
    std::vector<std::string> extra;
    json session;
    json outcome;  // the ceremony's result
    std::string out_after_header;
    int status = 0;
    std::string err = {};
    std::string opened = {};  // what the opener got (empty: not checked)
};

TEST(Shell, LoginSignsInThroughTheBrowser) {
    // The accelerators value is a JSON array of a string and a number, because a two-element brace
    // list becomes an object only when its elements are themselves pairs. Elements are shown as
    // JSON, which is why the string keeps its quotes in the expected `"gpu0", 1`.
    const json session = {{"session_id", ""},
                          {"verification_path", "/auth/passkey/s1"},
                          {"lease_id", "L1"},
                          {"accelerators", {"gpu0", 1}},
                          {"max_session_secs", 600}};
    const std::string link = "Open this link in your browser to continue:\n  http://127.0.0.1:8080/auth/passkey/s1\n\n";
    const std::string fields =
        field("Lease", "L1") + field("Accelerators", "\"gpu0\", 1") + field("Session ceiling", "600 s");
    // The rows separate cases that look alike. An outcome without `shell_grant`, or a null
    // outcome, means no grant was minted, while a `shell_grant` that is present but null, or whose
    // id is a number, is reported as malformed. Session members of the wrong kind fall back
    // instead of failing: lease id 5 prints `?` and 2.5 seconds prints `0 s`. The web URL `///`
    // loses its slashes, so the link is just `/v`. Without a verification path the run stops
    // before the session fields are printed.
    const LoginCase rows[] = {
        {"granted", {}, session, json{{"shell_grant", {{"grant_id", "g-123"}, {"wallet", "0xw"}}}},
         fields + link + kWaiting + success("Verified as 0xw") + field("Session grant", "g-123") + info(kGrantInfo),
         0, "", "http://127.0.0.1:8080/auth/passkey/s1\n"},
        {"odd session members, web url of slashes, grant without wallet", {"--web-url", "///"},
         json{{"session_id", "s"}, {"verification_path", "/v"}, {"lease_id", 5}, {"accelerators", json::array()},
              {"max_session_secs", 2.5}},
         json{{"shell_grant", {{"grant_id", "g"}}}},
         field("Lease", "?") + field("Accelerators", "none") + field("Session ceiling", "0 s") +
             "Open this link in your browser to continue:\n  /v\n\n" + kWaiting + success("Verified as ?") +
             field("Session grant", "g") + info(kGrantInfo),
         0, "", "/v\n"},
        {"no grant", {}, session, json{{"wallet", "x"}}, fields + link + kWaiting, 1, kNoGrant},
        {"null outcome", {}, session, nullptr, fields + link + kWaiting, 1, kNoGrant},
        {"null grant", {}, session, json{{"shell_grant", nullptr}}, fields + link + kWaiting, 1,
         "Error: node returned a malformed session grant\n"},
        {"grant id not text", {}, session, json{{"shell_grant", {{"grant_id", 7}}}}, fields + link + kWaiting, 1,
         "Error: node returned a malformed session grant\n"},
        {"no verification path", {}, json{{"session_id", "s"}}, nullptr, "", 1,
         "Error: node returned no verification_path\n"},
    };
    for (const auto& c : rows) {
        SCOPED_TRACE(c.name);
        TempDir bin;
        const fs::path opener = bin.path() / "xdg-open";
        // The script writes each argument on its own line to a temporary file and then renames it
        // to `opened`. The rename makes the file appear with its content complete, so the test can
        // wait for existence alone. The one line expected later also shows that the opener got a
        // single argument.
        write_fixture(opener, "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$0.tmp\"\nmv \"$0.tmp\" \"$(dirname \"$0\")/opened\"\n");
        fs::permissions(opener, fs::perms::owner_all);
        FakeNode node;
        node.on("velkor_requestShellSession").result(c.session);
        // The ceremony is reported as completed from the first poll on, so a row reaches its
        // outcome without a pending phase.
        node.on("velkor_getPasskeySession").result(json{{"status", "completed"}, {"result", c.outcome}});
        std::vector<std::string> args = {"shell", "login", "--service-key", "sk-1", "--account", "0xacc",
                                         "--rpc", node.url()};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        const RunResult r =
            run_velkor(args, {.env = {{"PATH", bin.path().string() + ":" + std::getenv("PATH")}}});
        EXPECT_EQ(r.status, c.status) << r;
        EXPECT_EQ(r.out, header("Shell Sign-In") + c.out_after_header) << r;
        if (!c.err.empty()) {
            EXPECT_EQ(r.err, c.err) << r;
        }
        const auto requests = node.requests();
        // The index below needs at least one recorded request. A failed ASSERT returns from the
        // whole test, so the remaining rows would not run either.
        ASSERT_GE(requests.size(), 1u);
        EXPECT_EQ(requests[0].body,
                  rpc_body("velkor_requestShellSession", R"({"service_key":"sk-1","account_address":"0xacc"})"));
        // The service key never shows.
        EXPECT_EQ(r.out.find("sk-1"), std::string::npos);
        if (!c.opened.empty()) {
            const fs::path opened = bin.path() / "opened";
            // The opener is not waited for by the program.
            eventually([&] { return fs::exists(opened); });
            std::ifstream in(opened);
            EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), c.opened);
            // The poll must carry the session id exactly as the node issued it. This is checked
            // just for rows that set `opened`; the failing rows leave the second request
            // unexamined. The final argument 2 differs from the first request, which uses the
            // default of `rpc_body`.
            const std::string poll = c.session.at("session_id").get<std::string>();
            EXPECT_EQ(requests.at(1).body,
                      rpc_body("velkor_getPasskeySession", json{{"session_id", poll}}.dump(), 2));
        }
    }
}

// Covers the ways a login ends without a ceremony. An RPC host from which no browser URL can be
// derived fails with status 1 after the header is printed, whereas a missing option or sub-command
// is a usage error.
TEST(Shell, LoginRefusesBeforeAnyRequest) {
    FakeNode node;
    // The service key from the environment; a node host without a web API.
    const RunResult r = run_velkor({"shell", "login", "--account", "a", "--rpc", "http://10.9.9.9:8545"},
                                   {.env = {{"VELKOR_SERVICE_KEY", "sk-env"}}});
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_EQ(r.out, header("Shell Sign-In"));
    // Only the start of the message is compared, up to the semicolon; the advice that follows it
    // may be reworded without touching this test.
    EXPECT_TRUE(starts_with(r.err, "Error: cannot derive the browser-ceremony URL from RPC URL http://10.9.9.9:8545;"))
        << r;
    check_usage_errors({{{"shell", "login", "--account", "a"}, "service"}, {{"shell", "login", "--service-key", "k"}, "account"}});
    const RunResult help = run_velkor({"shell", "login", "--help"}, {.env = {{"VELKOR_SERVICE_KEY", "sk-secret"}}});
    // Help may name the environment variable but must not print its current value, so the key is
    // set to a recognisable text and searched for.
    EXPECT_NE(help.out.find("VELKOR_SERVICE_KEY"), std::string::npos) << help;
    EXPECT_EQ(help.out.find("sk-secret"), std::string::npos) << help;
    EXPECT_EQ(run_velkor({"shell"}).status, 2);
    EXPECT_EQ(run_velkor({"shell", "lease"}).status, 2);
}

TEST(Shell, LeaseSubCommands) {
    // The `devices` array is left open on purpose: the rows that use this text close it themselves
    // with `],` before the network member. It holds the default 4 cores and 16384 MiB, so the row
    // that sets both writes its scope out in full.
    const std::string scope_head = R"("scope":{"workspace":"/workspace","devices":[{"cpu":{"cores":4}},{"memory":{"mib":16384}})";
    const std::string guidance = info(
        "Give the renter the service key. They also need a passkey enrolled on one of the wallets above \u2014 the key "
        "alone opens nothing.");
    const std::string warning_line = warning(
        "No confinement backend is configured on this node (VELKOR_CONFINEMENT_LAUNCHER unset) \u2014 every "
        "interactive session is refused, whatever the leases below say.");
    // The term is given in hours and sent in milliseconds: the default 86400000 is 24 x 3600000,
    // and the largest 64-bit hour count stays at 18446744073709551615 instead of wrapping round.
    // GPU indexes keep their order and repeats, as in 1, 0, 1. A reply of `ok` has no members, so
    // the id and digest print `?`, and a `false` reply still counts as revoked. For `list`, a
    // missing or null `confinement` brings the warning, but `false` does not.
    const CommandCase rows[] = {
        {.name = "open: defaults",
         .args = {"shell", "lease", "open", "--service-key", "sk", "--wallet", "0xw", "--renter-did", "did:r"},
         .method = "velkor_openAccessLease",
         .params = R"({"service_key":"sk","authorized_wallets":["0xw"],"renter_did":"did:r","rental_id":null,)" +
                   scope_head + R"(],"network":"none","max_session_secs":3600,"confinement":"kata_vm"},"term_ms":86400000})",
         .reply = json{{"lease_id", "L1"}, {"service_key_digest", "d1"}},
         .out = header("Open Access Lease") + field("Lease", "L1") + field("Key digest", "d1") +
                field("Authorized wallets", "0xw") + guidance},
        {.name = "open: everything",
         .args = {"shell", "lease", "open", "--service-key", "sk", "--wallet", "w1", "--wallet", "w2", "--renter-did",
                  "d", "--rental-id", "r9", "--gpu", "1", "--gpu", "0", "--gpu", "1", "--cores", "8", "--memory-mib",
                  "1024", "--allow-egress", "--max-session-secs", "86400", "--term-hours", "18446744073709551615"},
         .method = "velkor_openAccessLease",
         .params = R"({"service_key":"sk","authorized_wallets":["w1","w2"],"renter_did":"d","rental_id":"r9",)"
                   R"("scope":{"workspace":"/workspace","devices":[{"cpu":{"cores":8}},{"memory":{"mib":1024}},)"
                   R"({"accelerator":{"index":1}},{"accelerator":{"index":0}},{"accelerator":{"index":1}}],)"
                   R"("network":"egress_only","max_session_secs":86400,"confinement":"kata_vm"},"term_ms":18446744073709551615})",
         .reply = "ok",
         .out = header("Open Access Lease") + field("Lease", "?") + field("Key digest", "?") +
                field("Authorized wallets", "w1, w2") + guidance},
        {.name = "open: term 0",
         .args = {"shell", "lease", "open", "--service-key", "sk", "--wallet", "w", "--renter-did", "d", "--term-hours",
                  "0"},
         .method = "velkor_openAccessLease",
         .params = R"({"service_key":"sk","authorized_wallets":["w"],"renter_did":"d","rental_id":null,)" + scope_head +
                   R"(],"network":"none","max_session_secs":3600,"confinement":"kata_vm"},"term_ms":0})",
         .error = kNodeBoom,
         .out = header("Open Access Lease"),
         .status = 1,
         .err = "Error: RPC error [-32000]: boom\n"},
        {.name = "revoke",
         .args = {"shell", "lease", "revoke", "--lease-id", "L1"},
         .method = "velkor_revokeAccessLease",
         .params = R"({"lease_id":"L1"})",
         .reply = false,
         .out = header("Revoke Access Lease") + success("Revoked L1") +
                info("Every outstanding session grant against this lease died with it \u2014 one action, no window.")},
        {.name = "list: empty object",
         .args = {"shell", "lease", "list"},
         .method = "velkor_listAccessLeases",
         .params = "{}",
         .reply = json::object(),
         .out = header("Access Leases") + warning_line + info("No leases.")},
        {.name = "list: leases, confinement false",
         .args = {"shell", "lease", "list"},
         .method = "velkor_listAccessLeases",
         .params = "{}",
         .reply = json{{"confinement", false},
                       {"leases", {json{{"lease_id", "lease-with-a-very-long-id"}, {"status", "active"},
                                        {"authorized_wallets", {"a", "b"}}},
                                   json::object()}}},
         .out = header("Access Leases") + field("lease-with-a-very-long-id", "active, 2 wallet(s)") +
                field("?", "?, 0 wallet(s)")},
        {.name = "list: confinement null",
         .args = {"shell", "lease", "list"},
         .method = "velkor_listAccessLeases",
         .params = "{}",
         .reply = json{{"confinement", nullptr}, {"leases", json::array()}},
         .out = header("Access Leases") + warning_line + info("No leases.")},
    };
    for (const auto& row : rows) check(row);
    // The header is expected even though the node cannot be reached, so it has to be printed
    // before the request is made.
    check_dead_node({"shell", "lease", "list"}, header("Access Leases"));
    check_usage_errors({
        {{"shell", "lease", "open", "--service-key", "sk", "--renter-did", "d"}, "wallet"},
        {{"shell", "lease", "open", "--service-key", "sk", "--wallet", "w", "--renter-did", "d", "--gpu", "-1"}, "--gpu"},
        {{"shell", "lease", "revoke"}, "lease"},
    });

    // The operator's token travels in its header, from the option or the environment.
    for (const auto& [args, env] : std::vector<std::pair<std::vector<std::string>, EnvVars>>{
             {{"--admin-token", "tok"}, {}}, {{}, {{"VELKOR_ADMIN_TOKEN", "tok"}}}}) {
        // A new node for each source of the token keeps the recorded requests apart, so `at(0)`
        // below is the request of this run. It throws if nothing arrived, which fails the test.
        FakeNode node;
        node.on("velkor_listAccessLeases").result(json{{"confinement", "kata"}});
        std::vector<std::string> line = {"shell", "lease", "list", "--rpc", node.url()};
        line.insert(line.end(), args.begin(), args.end());
        const RunResult r = run_velkor(line, {.env = env});
        EXPECT_EQ(r.status, 0) << r;
        EXPECT_EQ(node.requests().at(0).header("X-Velkor-Admin-Token"), "tok");
    }
}

}  // namespace
}  // namespace velkor::test
