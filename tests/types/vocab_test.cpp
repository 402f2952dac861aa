// Node roles, provider types, resource URIs, alias rules and the AI mark.
#include <gtest/gtest.h>

#include "types/ai_prefix.hpp"
#include "types/alias.hpp"
#include "types/roles.hpp"

using namespace velkor::types;

namespace {

// Runs tables of inputs through the parsers, formatters and validators of the network's vocabulary
// and compares the resulting text exactly, error wording included. This helper folds both outcomes
// of a role list into one string, so accepted and rejected lists can share a table. The other
// tests do the same in their own loops, and no state passes between them.
std::string roles_or_error(std::string_view text) {
    try {
        return format_node_roles(parse_node_roles(text));
    } catch (const velkor::Error& e) {
        // The prefix keeps a failure from being mistaken for a role list. Only velkor::Error is
        // turned into text; another exception type would escape and fail the test.
        return "error: " + e.message();
    }
}

TEST(Roles, ParseRoleLists) {
    struct Case {
        std::string in, out;
    };
    // Entries are trimmed, lowered, and have hyphens turned into underscores before lookup, so "
    // Bogus-One " is reported as bogus_one. Blank entries are skipped, and a list with nothing
    // left becomes micro. Aliases of one role collapse, as gpu,compute gives compute, and output
    // follows a fixed role order rather than input order: ai,validator prints validator,ai.
    const Case cases[] = {
        {"", "micro"},
        {",,, ,", "micro"},
        {"   ", "micro"},
        {" Validator , AI ", "validator,ai"},
        {"gpu,compute", "compute"},
        {"ai,validator", "validator,ai"},
        {"full-node", "fullnode"},
        {"Light-Client", "light"},
        {"FULL_NODE,seed,user,ingress,db", "fullnode,database,edge,bootstrap,micro"},
        {"model_provider", "ai"},
        {"teeprovider,tee_provider,tee", "tee"},
        {"archive,storage-provider,cloudprovider,micronode,lightclient,inference,modelprovider",
         "light,ai,storage,cloud,archive,micro"},
        {"full node", "error: unknown network role: full node"},
        {"validator_provider", "error: unknown network role: validator_provider"},
        {"validator, Bogus-One ,other", "error: unknown network role: bogus_one"},
        {"\xc3\x89""dge", "error: unknown network role: \xc3\x89""dge"},  // only ASCII letters are lowered
    };
    for (const auto& c : cases) EXPECT_EQ(roles_or_error(c.in), c.out) << c.in;
    // An empty set prints as nothing; the micro default comes from parsing a list, not from
    // formatting.
    EXPECT_EQ(format_node_roles({}), "");
    try {
        parse_node_role("  ");
        // Reached only if the blank name was accepted. Without it, a parse that throws nothing
        // would pass unnoticed.
        FAIL();
    } catch (const velkor::Error& e) {
        EXPECT_EQ(e.message(), "unknown network role: ");
    }
}

// The choice goes by rank, not position: cloud,ai,edge yields Ai although cloud is written first.
// An empty set falls back to Micro.
TEST(Roles, PrimaryRole) {
    EXPECT_EQ(primary_node_role({}), NodeRole::Micro);
    EXPECT_EQ(primary_node_role(parse_node_roles("ai,validator")), NodeRole::Validator);
    EXPECT_EQ(primary_node_role(parse_node_roles("cloud,ai,edge")), NodeRole::Ai);
    EXPECT_EQ(primary_node_role(parse_node_roles("edge,archive")), NodeRole::Edge);
    EXPECT_EQ(primary_node_role(parse_node_roles("fullnode,storage")), NodeRole::Storage);
}

TEST(Roles, ProviderTypes) {
    struct Case {
        std::string in, out;
    };
    // Starts with the closing quote because each error row supplies the text up to and including
    // the rejected name.
    const std::string expected =
        "' (expected one of: validator, rpc, tee, model, compute, storage, cloud, trainer, syncer)";
    // A _provider or _operator ending is dropped once, after hyphens become underscores, so
    // validator_provider_provider still fails. The separator is required, which is why rpcprovider
    // is rejected. Unlike role errors, the message quotes the input as given, spaces included.
    const Case cases[] = {
        {"GPU", "compute"},
        {"model-provider", "model"},
        {"tee_operator", "tee"},
        {"Confidential_Provider", "tee"},
        {" validator ", "validator"},
        {"accelerator", "compute"},
        {"AI", "model"},
        {"syncer", "syncer"},
        {"trainer-operator", "trainer"},
        {"rpcprovider", "error: unknown provider type 'rpcprovider" + expected},
        {"_provider", "error: unknown provider type '_provider" + expected},
        {" Bogus ", "error: unknown provider type ' Bogus " + expected},
        {"validator_provider_provider", "error: unknown provider type 'validator_provider_provider" + expected},
    };
    for (const auto& c : cases) {
        std::string got;
        try {
            got = provider_type_name(parse_provider_type(c.in));
        } catch (const velkor::Error& e) {
            got = "error: " + e.message();
        }
        EXPECT_EQ(got, c.out) << c.in;
    }
}

TEST(Roles, ResourceUriDisplay) {
    using U = ResourceUri;
    struct Case {
        ResourceUri uri;
        std::string text;
    };
    // Parts are written without escaping, so the space in "x y" survives. A blob name adds ?n=
    // only when present. The larger gradient number is 2^64 - 1, which would not survive a signed
    // or narrower type.
    const Case cases[] = {
        {U{U::Blob{"ab12", std::nullopt}}, "velkor://blob/ab12"},
        {U{U::Blob{"ab12", "w.gguf"}}, "velkor://blob/ab12?n=w.gguf"},
        {U{U::Node{"12D3Koo"}}, "velkor://node/12D3Koo"},
        {U{U::Did{"did:velkor:x"}}, "velkor://did/did:velkor:x"},
        {U{U::Model{"llama-3", "q4"}}, "velkor://model/llama-3@q4"},
        {U{U::Gradient{"job", 0, "s1"}}, "velkor://gradient/job/0/s1"},
        {U{U::Gradient{"job", 18446744073709551615ULL, "s"}}, "velkor://gradient/job/18446744073709551615/s"},
        {U{U::Shard{"m", "3"}}, "velkor://shard/m/3"},
        {U{U::Manifest{"x y"}}, "velkor://manifest/x y"},
        {U{U::Memory{"o", "k"}}, "velkor://memory/o/k"},
        {U{U::Receipt{"i", "r"}}, "velkor://receipt/i/r"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.uri.to_string(), c.text);
}

TEST(Alias, Rules) {
    const std::string invalid = "alias may only contain lowercase letters, digits and hyphens (found ";
    struct Case {
        std::string alias, error;  // empty error: valid
    };
    const Case cases[] = {
        {"abc", ""},
        {std::string(63, 'a'), ""},
        {"a--b", ""},
        {"node-01", ""},
        {"admin1", ""},
        {"wwwx", ""},
        {"ab", "alias must be at least 3 characters"},
        {"id", "alias must be at least 3 characters"},
        {"ns", "alias must be at least 3 characters"},
        {std::string(64, 'a'), "alias must be at most 63 characters"},
        {std::string(64, 'A'), "alias must be at most 63 characters"},  // length first
        {"Abc", invalid + "'A')"},
        {"a.b", invalid + "'.')"},
        {"a_b", invalid + "'_')"},
        {"a b", invalid + "' ')"},
        {"_acme-challenge", invalid + "'_')"},
        {"\xc3\xa9\xc3\xa9", invalid + "'\xc3\xa9')"},  // two 2-byte letters pass the length checks
        {"ab'c", invalid + "'\\'')"},
        {"ab\\c", invalid + "'\\\\')"},
        {"ab\tc", invalid + "'\\t')"},
        {"ab\nc", invalid + "'\\n')"},
        {"ab\rc", invalid + "'\\r')"},
        {std::string("ab\0c", 4), invalid + "'\\0')"},
        {"ab\x01", invalid + "'\\u{1}')"},
        {"ab\xcc\x81", invalid + "'\\u{301}')"},      // combining acute accent
        {"ab\xe2\x80\x8b", invalid + "'\\u{200b}')"},  // zero-width space
        {"---", "alias must not start or end with a hyphen"},
        {"-ab", "alias must not start or end with a hyphen"},
        {"ab-", "alias must not start or end with a hyphen"},
        {"admin", "alias is reserved by the network"},
        {"www", "alias is reserved by the network"},
        {"velkor", "alias is reserved by the network"},
        {"ns1", "alias is reserved by the network"},
    };
    for (const auto& c : cases) {
        auto err = validate_alias(c.alias);
        // A missing error becomes an empty string, matching the table's mark for a valid alias.
        EXPECT_EQ(err ? err->message() : "", c.error) << c.alias;
    }
    // The result is dereferenced directly, so the alias used here must be one that is rejected.
    EXPECT_EQ(validate_alias("Abc")->kind(), AliasError::Kind::InvalidChar);
    EXPECT_EQ(validate_alias("Abc")->found(), U'A');
}

TEST(AiPrefix, Marking) {
    struct Case {
        std::string in, out;
    };
    // The mark is looked for after leading white space and is case-sensitive. Marked text comes
    // back unchanged; otherwise "[AI] " goes in front of the untouched input, so "  x" ends up
    // with three spaces after the bracket.
    const Case cases[] = {
        {"[AI] hi", "[AI] hi"},
        {"[AI]hi", "[AI]hi"},
        {"  \n[AI] hi", "  \n[AI] hi"},
        {"\xe3\x80\x80[AI]x", "\xe3\x80\x80[AI]x"},  // ideographic space counts as white space
        {"[ai] hi", "[AI] [ai] hi"},
        {"hello\n", "[AI] hello\n"},
        {"", "[AI] "},
        {"  x", "[AI]   x"},
    };
    for (const auto& c : cases) EXPECT_EQ(ensure_ai_prefix(c.in), c.out) << c.in;
}

}  // namespace
