// The `identity` command tree: the sub-commands in their order with their
// descriptions, and the positional DID and key id of `forget`, `export-car`
// and `jwks-get`.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "command_case.hpp"

namespace velkor::test {
namespace {

// Checks the `identity` command group from outside, by running the command and comparing its exit
// status, its text and the calls it makes. The first test walks the bare group's help text with a
// position that moves forward row by row, so a sub-command that is missing, reworded or out of
// order fails. The second runs two commands against a fake node and compares the request bodies,
// then gives command lines that must be usage errors. Each of the two commands gets its own node,
// so the request count starts at zero.
TEST(IdentityTree, HelpListsTheSubCommandsInOrder) {
    const std::vector<std::pair<std::string, std::string>> rows = {
        {"register", "Register a new VDIP identity"},
        {"resolve", "Resolve a DID to its identity or W3C DID Document"},
        {"list", "List locally known identities"},
        {"document", "Show W3C DID Document for a DID"},
        {"add-credential", "Add a verifiable credential to an identity"},
        {"add-service", "Add a service endpoint to an identity"},
        {"resolve-did", "Resolve a DID to identity info (alias for resolve)"},
        {"resolve-document", "Resolve a DID to its W3C DID Document"},
        {"set-delegation", "Set delegation scope for a machine identity"},
        {"register-machine", "Register a new machine identity"},
        {"jwks", "List the public JWK Set published by this node (RFC 7517)"},
        {"jwks-get", "Look up a single JWK by `keyid` (RFC 9421 keyid resolution)"},
        {"revoke", "Revoke an identity by DID (logical delete, cascades through act-chain)"},
        {"revoke-jwt", "Revoke a single JWT by its `jti` (cascades through the act-chain)"},
        {"add-trusted-issuer", "Register a trusted credential/claim issuer (admin-token-gated)"},
        {"forget", "Hard-delete a revoked identity (VDIP/GDPR Article 17 right-to-erasure)"},
        {"export-car", "Export a portable CARv1 identity bundle (DID + credentials + encrypted keystore files)"},
        {"import-car", "Import a portable CARv1 identity bundle produced by `export-car`"},
    };
    // Without a sub-command the group exits with 2 and puts its list on stderr, which is why the
    // search below reads `err`.
    const RunResult r = run_velkor({"identity"});
    EXPECT_EQ(r.status, 2) << r;
    std::size_t at = 0;
    for (const auto& [name, about] : rows) {
        // The trailing space stops a name from matching a longer one: without it `resolve` would
        // also be found at `resolve-did`, and `jwks` at `jwks-get`.
        const std::size_t found = r.err.find("  " + name + " ", at);
        // Must be fatal, because `found` is the start offset for `substr`, which throws on `npos`.
        ASSERT_NE(found, std::string::npos) << name << "\n" << r.err;
        const std::size_t line_end = r.err.find('\n', found);
        EXPECT_TRUE(r.err.substr(found, line_end - found).ends_with(" " + about)) << name;
        // Continuing from the end of this line is what enforces the order, since a later name
        // listed earlier is no longer found.
        at = line_end;
    }
    // Each sub-command shows its description in its own help too.
    const RunResult help = run_velkor({"identity", "resolve", "--help"});
    EXPECT_TRUE(starts_with(help.out, "Resolve a DID to its identity or W3C DID Document\n")) << help;
}

TEST(IdentityTree, DidAndKeyIdArePositional) {
    const CommandCase rows[] = {
        {.name = "forget",
         .args = {"identity", "forget", "did:velkor:human:x"},
         .method = "velkor_forgetIdentity",
         .params = R"({"did":"did:velkor:human:x"})",
         .reply = json{{"forgotten", true}}},
        {.name = "jwks-get",
         .args = {"identity", "jwks-get", "did:x#key-1", "--json"},
         .method = "velkor_getAgentJwk",
         .params = R"(["did:x#key-1"])",
         .reply = json{{"kid", "k"}},
         .out = "{\n  \"kid\": \"k\"\n}\n"},
    };
    for (auto row : rows) {
        SCOPED_TRACE(row.name);
        FakeNode node;
        node.on(row.method).result(row.reply);
        std::vector<std::string> args = row.args;
        args.insert(args.end(), {"--rpc", node.url()});
        const RunResult r = run_velkor(args);
        EXPECT_EQ(r.status, 0) << r;
        // Fatal, since the next line indexes the first request.
        ASSERT_EQ(node.requests().size(), 1u);
        EXPECT_EQ(node.requests()[0].body, rpc_body(row.method, row.params));
        // A row without `out` skips the comparison, so for `forget` only the status and the
        // request are checked.
        if (!row.out.empty()) {
            EXPECT_EQ(r.out, row.out);
        }
    }
    // The DID and key id are refused as options, and `export-car` with its DID still needs
    // `--output`.
    check_usage_errors({
        {{"identity", "forget", "--did", "d"}, "--did"},
        {{"identity", "export-car", "--did", "d", "--output", "x.car"}, "--did"},
        {{"identity", "jwks-get", "--keyid", "k"}, "--keyid"},
        {{"identity", "export-car", "d"}, "--output"},
    });
}

}  // namespace
}  // namespace velkor::test
