// `admin` against the fake node: API keys and the admission gate, the exact
// params, the output with its fallbacks, the admin token header, and the
// failures.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "command_case.hpp"
#include "test_rpc_env.hpp"

namespace velkor::test {
namespace {

// Runs the `admin` commands as a separate program and compares what it sends and prints with fixed
// expectations. The first test is a table: a row gives the arguments, the one RPC method with its
// exact params, the node's scripted reply or error, and the expected output, error text and exit
// status. A last run without a node covers the connection failure. The second test keeps one fake
// node through several runs and reads the recorded requests back, so the order of its runs
// matters. Exit status 1 stands for a failed command and 2 for a refused command line.
TEST(Admin, EachSubCommandSendsItsParamsAndPrintsTheAnswer) {
    // The tail shared by the two rows that create a key and get one back: an empty info line, the
    // notice and the key itself. The row whose reply has no `key` ends at the header instead, so
    // none of the key's details are printed before that failure is found.
    const std::string key_lines = info("") + info("API key (shown ONCE \u2014 save it now):") + info("sk-secret");
    // The creation rows mix reply values of the wrong type with good ones. Networks `[1]` hold no
    // text, so the line says none, while `["devnet", 2, "mainnet"]` prints `devnet,mainnet`. A
    // `created_at` of 1.5 becomes `?` but -7 is printed as it is. `--scope a,b --scope c` is sent
    // as two elements, `"a,b"` and `"c"`, because commas are not split here; the printed line
    // joins them into `a,b,c`, which hides that difference.
    const CommandCase rows[] = {
        {.name = "api-key create: label alone",
         .args = {"admin", "api-key", "create", "--label", "dev"},
         .method = "velkor_createApiKey",
         .params = R"({"label":"dev","scopes":["canton"],"class":"subject"})",
         .reply = json{{"key", "sk-secret"}, {"canton_networks", json::array({1})}, {"created_at", 1.5}},
         .out = header("Mint API Key") + field("Key ID", "?") + field("Label", "dev") + field("Scopes", "canton") +
                field("Class", "subject") + field("Tier", "free") +
                field("Canton Networks", "none (no Canton access)") + field("Created At", "?") + key_lines},
        {.name = "api-key create: everything",
         .args = {"admin", "api-key", "create", "--label", "dev", "--subject", "did:s", "--scope", "a,b", "--scope",
                  "c", "--class", "operator_protected", "--confirm-operator-protected", "--canton-network", "devnet",
                  "--tier", "priority", "--canton-user-id", "u@c"},
         .method = "velkor_createApiKey",
         .params = R"({"label":"dev","subject":"did:s","scopes":["a,b","c"],"class":"operator_protected","confirm_operator_protected":true,"canton_networks":["devnet"],"tier":"priority","canton_user_id":"u@c"})",
         .reply = json{{"key", "sk-secret"}, {"key_id", "k1"}, {"tier", "priority"},
                       {"canton_networks", json::array({"devnet", 2, "mainnet"})}, {"canton_user_id", "u@c"},
                       {"created_at", -7}},
         .out = header("Mint API Key") + field("Key ID", "k1") + field("Label", "dev") + field("Subject", "did:s") +
                field("Scopes", "a,b,c") + field("Class", "operator_protected") + field("Tier", "priority") +
                field("Canton Networks", "devnet,mainnet") + field("Canton User", "u@c") +
                field("Created At", "-7") + key_lines},
        {.name = "api-key create: no key in the reply",
         .args = {"admin", "api-key", "create", "--label", "dev"},
         .method = "velkor_createApiKey",
         .params = R"({"label":"dev","scopes":["canton"],"class":"subject"})",
         .reply = json{{"key_id", "k1"}},
         .out = header("Mint API Key"),
         .status = 1,
         .err = "Error: response missing `key` field\n"},
        {.name = "api-key list: fallback cells",
         .args = {"admin", "api-key", "list"},
         .method = "velkor_listApiKeys",
         .params = "{}",
         .reply = json{{"keys", json::array({5, json{{"key_id", "k"}, {"active", true}, {"scopes", {"x", "y"}},
                                                     {"created_at", 9}}})}},
         .out = header("API Keys") +
                table({"Key ID", "Label", "Subject", "Scopes", "Class", "Tier", "Networks", "Canton User", "Active",
                       "Created"},
                      {{"?", "", "-", "", "subject", "free", "-", "-", "?", "?"},
                       {"k", "", "-", "x,y", "subject", "free", "-", "-", "yes", "9"}})},
        {.name = "api-key list: none",
         .args = {"admin", "api-key", "list"},
         .method = "velkor_listApiKeys",
         .params = "{}",
         .reply = json::array(),
         .out = header("API Keys") + info("No API keys issued.")},
        {.name = "api-key revoke",
         .args = {"admin", "api-key", "revoke", "--key-id", "ab"},
         .method = "velkor_revokeApiKey",
         .params = R"({"key_id":"ab"})",
         .reply = json{{"revoked", "true"}},
         .out = header("Revoke API Key") + field("Key ID", "ab") + field("Revoked", "no")},
        {.name = "service-key add: first key, spaces kept",
         .args = {"admin", "service-key", "add", "--key", " k "},
         .method = "velkor_addServiceKey",
         .params = R"({"key":" k "})",
         .reply = json{{"key_digest", "d1"}, {"accepted_keys", 1}, {"gate_newly_enabled", true}},
         .out = header("Add Service Key") + field("Key digest", "d1") + field("Accepted keys", "1") +
                warning("This was the first key \u2014 the admission gate is now ON. Callers must send "
                        "X-Velkor-Service-Key on JSON-RPC, MCP, A2A and the web API. Consensus, P2P, /health and "
                        "/ready are unaffected.") +
                info("Store the key now \u2014 the node kept only its digest.")},
        {.name = "service-key add: a bad count; no digest",
         .args = {"admin", "service-key", "add", "--key", "k"},
         .method = "velkor_addServiceKey",
         .params = R"({"key":"k"})",
         .reply = json{{"key_digest", 5}},
         .out = header("Add Service Key"),
         .status = 1,
         .err = "Error: node did not return a key digest\n"},
        {.name = "service-key revoke",
         .args = {"admin", "service-key", "revoke", "--key-digest", "DD"},
         .method = "velkor_revokeServiceKey",
         .params = R"({"key_digest":"DD"})",
         .reply = false,
         .out = header("Revoke Service Key") + success("Revoked DD") +
                info("Revocation outlives a restart even if the digest is still listed in the node's config or "
                     "VELKOR_SERVICE_KEYS.")},
        {.name = "service-key status: not an object",
         .args = {"admin", "service-key", "status"},
         .method = "velkor_serviceKeyStatus",
         .params = "{}",
         .reply = json::array(),
         .out = header("Service Key Status") + field("Gate", "off (permissionless)") + field("Accepted keys", "0") +
                field("Header", "X-Velkor-Service-Key") +
                info("The gate never covers consensus or P2P; /health and /ready stay open.")},
        {.name = "a node error",
         .args = {"admin", "service-key", "status"},
         .method = "velkor_serviceKeyStatus",
         .params = "{}",
         .error = NodeError{-32003, "admin token required"},
         .out = header("Service Key Status"),
         .status = 1,
         .err = "Error: RPC error [-32003]: admin token required\n"},
    };
    // The other rows hold to the same strictness. A list element of 5 still gets a table row made
    // of fallbacks, and `revoked` given as the text `"true"` prints `no` because it is not a
    // boolean. Revoking a service key reports success even on a reply of `false`: an answer
    // without an RPC error is enough. In the failing rows the header is already on standard output
    // when the error goes to standard error.
    for (const auto& row : rows) check(row);

    // This run needs an address that refuses the connection, which a fake node cannot stand for,
    // so it is written out here instead of being a row of the table.
    const std::string dead = velkor::test::refused_url();
    const RunResult r = run_velkor({"admin", "api-key", "list", "--rpc", dead});
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_EQ(r.out, header("API Keys"));
    // Just the beginning of the report is compared, so text that follows it may differ without
    // failing the test.
    EXPECT_TRUE(starts_with(r.err, unreachable_report(dead))) << r;
}

// The token can come from the option or from the environment. Each source is tried alone, then an
// empty option over a set variable, then neither, and the header the node received is checked for
// each.
TEST(Admin, TheTokenTravelsAsItsHeaderAndHelpHidesIt) {
    FakeNode node;
    // One scripted result answers all four runs below; the reply itself does not matter here, just
    // the request headers.
    node.on("velkor_serviceKeyStatus").result(json::object());
    // The position in this list is the index used on `calls` further down, so a run added or moved
    // here needs the same change there.
    const std::vector<std::pair<EnvVars, std::vector<std::string>>> runs = {
        {{}, {"--admin-token", "t-opt"}},
        {{{"VELKOR_ADMIN_TOKEN", "t-env"}}, {}},
        {{{"VELKOR_ADMIN_TOKEN", "t-env"}}, {"--admin-token", ""}},
        {{}, {}},
    };
    for (const auto& [env, extra] : runs) {
        std::vector<std::string> args = {"admin", "service-key", "status", "--rpc", node.url()};
        // The extra arguments go after the sub-command and `--rpc`, so the token option is also
        // shown to be accepted at the end of the line.
        args.insert(args.end(), extra.begin(), extra.end());
        const RunResult r = run_velkor(args, {.env = env});
        EXPECT_EQ(r.status, 0) << r;
    }
    const auto calls = node.requests_for("velkor_serviceKeyStatus");
    // An assertion and not an expectation, because the lines below index `calls` up to 3 and would
    // read past its end if a run had sent nothing.
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[0].header("X-Velkor-Admin-Token"), "t-opt");
    EXPECT_EQ(calls[1].header("X-Velkor-Admin-Token"), "t-env");
    // An empty `--admin-token` counts as not given: the variable's `t-env` is sent, not an empty
    // header.
    EXPECT_EQ(calls[2].header("X-Velkor-Admin-Token"), "t-env");
    // Without a token the header is left out altogether, which a comparison with an empty string
    // might not tell apart from an empty header.
    EXPECT_FALSE(calls[3].has_header("X-Velkor-Admin-Token"));

    // The variable is set on purpose for the help run: a help text that shows the current value of
    // an option's variable would then contain `sekrit`.
    const RunResult help = run_velkor({"admin", "api-key", "create", "--help"}, {.env = {{"VELKOR_ADMIN_TOKEN", "sekrit"}}});
    EXPECT_EQ(help.status, 0) << help;
    // The variable's name has to stay in the help, so hiding the whole entry would not pass.
    EXPECT_NE(help.out.find("VELKOR_ADMIN_TOKEN"), std::string::npos) << help.out;
    EXPECT_EQ(help.out.find("sekrit"), std::string::npos) << help.out;

    // A group named without a sub-command is a usage error at each level, so status 2 is expected
    // and no node is needed.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"admin"}, std::vector<std::string>{"admin", "service-key"},
          std::vector<std::string>{"admin", "api-key"}}) {
        const RunResult r = run_velkor(args);
        EXPECT_EQ(r.status, 2) << r;
    }
    // Each of these leaves out one required option, and the second argument is the option's name
    // that goes with the refusal.
    check_usage_error({"admin", "service-key", "add"}, "--key");
    check_usage_error({"admin", "api-key", "create"}, "--label");
    check_usage_error({"admin", "api-key", "revoke"}, "--key-id");
}

}  // namespace
}  // namespace velkor::test
