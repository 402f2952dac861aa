// `key list-mine` and `key revoke-mine` against the fake node.
#include <gtest/gtest.h>

#include <string>

#include "cli/commands/key/key.hpp"
#include "wallet_support.hpp"

namespace {

using namespace velkor::test;
using namespace velkor::test::wallet;

// The table's data rows: the lines after the rule line, up to a blank line.
std::vector<std::string> table_rows(const std::string& out) {
    std::vector<std::string> rows;
    // Searching from the end finds the last rule line, so rules printed higher up do not count as
    // the table's.
    std::size_t at = out.rfind("\u2500\u2500\n");
    if (at == std::string::npos) return rows;
    // The match starts at the last two dashes; the rows begin after the newline that follows them.
    at = out.find('\n', at) + 1;
    while (at < out.size() && out[at] != '\n') {
        const std::size_t end = out.find('\n', at);
        rows.push_back(out.substr(at, end - at));
        at = end + 1;
    }
    return rows;
}

// Each cell's text appears in the row, in order, separated by padding.
void expect_cells(const std::string& row, const std::vector<std::string>& cells) {
    // Only moves forward, which is what enforces the order of the cells.
    std::size_t at = 0;
    for (const auto& cell : cells) {
        // The two spaces before and the one after keep "k1" from matching inside "k10". The search
        // goes on from the trailing space, so the padding between two cells can serve both.
        const std::size_t found = row.find("  " + cell + " ", at);
        // ASSERT leaves only this helper; the calling test goes on with its next row.
        ASSERT_NE(found, std::string::npos) << "cell '" << cell << "' in: " << row;
        at = found + 2 + cell.size();
    }
}

TEST(KeyCommand, ListMineRowsAndFallbacks) {
    FakeNode node;
    node.on("velkor_listMyApiKeys")
        .result(json{{"subject", "dev-7"},
                     {"keys", json::array({
                                  json{{"key_id", "k1"}, {"scopes", json::array({"read", 3, "write"})},
                                       {"active", true}, {"created_at", 1700000000}},
                                  json{{"key_id", "k2"}, {"label", "ci"}, {"class", "operator_internal"},
                                       {"canton_networks", json::array({"main", "test"})},
                                       {"canton_user_id", ""}, {"active", false}, {"created_at", -5}},
                                  json{{"created_at", "soon"}},
                                  json("not an object"),
                              })}});
    // Both sources of the key are set, to different values, so the header shows which one was
    // used.
    auto r = run_on(node, {"key", "list-mine", "--api-key", "vlk_option"}, {.env = {{"VELKOR_API_KEY", "vlk_env"}}});
    ASSERT_EQ(r.status, 0) << r;
    const auto calls = node.requests_for("velkor_listMyApiKeys");
    ASSERT_EQ(calls.size(), 1u);
    // The key travels in the header alone, and the parameters stay empty.
    EXPECT_EQ(calls[0].rpc_params->dump(), "{}");
    EXPECT_EQ(calls[0].header("X-Velkor-Api-Key"), "vlk_option") << "the option wins over the environment";

    EXPECT_NE(r.out.find("  Subject              dev-7\n"), std::string::npos) << r.out;
    // Columns: Key ID, Label, Scopes, Class, Canton Networks, Canton User, Active, Created.
    const auto lines = table_rows(r.out);
    // Every entry gives a row, even the one that is plain text.
    ASSERT_EQ(lines.size(), 4u) << r.out;
    // The number 3 among the scopes is dropped, giving "read,write". The missing class falls back
    // to "subject", and missing networks show a dash.
    expect_cells(lines[0], {"k1", "read,write", "subject", "\u2014", "\u2014 (no ledger access)", "yes", "1700000000"});
    expect_cells(lines[1], {"k2", "ci", "operator_internal", "main,test", "no", "-5"});
    EXPECT_EQ(lines[1].find("ledger"), std::string::npos) << "an empty user id stays empty";
    // An object with hardly any members and an entry that is no object end in the same fallbacks.
    // "soon" is not a number, so the creation time shows "?" too.
    for (std::size_t i : {2u, 3u})
        expect_cells(lines[i], {"?", "subject", "\u2014", "\u2014 (no ledger access)", "?", "?"});
}

TEST(KeyCommand, ListMineWithoutKeysAndTheEnvironmentKey) {
    FakeNode node;
    node.on("velkor_listMyApiKeys").result(json{{"subject", "dev-7"}, {"keys", json::array()}});
    auto r = run_on(node, {"key", "list-mine"}, {.env = {{"VELKOR_API_KEY", "vlk_env"}}});
    ASSERT_EQ(r.status, 0) << r;
    // Without the option, the environment supplies the key.
    EXPECT_EQ(node.requests_for("velkor_listMyApiKeys").at(0).header("X-Velkor-Api-Key"), "vlk_env");
    EXPECT_NE(r.out.find("  Subject              dev-7\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("No API keys found for your subject."), std::string::npos) << r.out;

    // Setting the method again replaces the earlier answer.
    node.on("velkor_listMyApiKeys").error(-32001, "unauthorized");
    r = run_on(node, {"key", "list-mine"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error: RPC error [-32001]: unauthorized\n");
}

TEST(KeyCommand, RevokeMine) {
    FakeNode node;
    struct Case {
        json reply;
        int status;
        std::string text;  // expected in the output (status 0) or as the error
    };
    // `false` is a valid reply and exits with 0. The text "true" is no boolean and counts as a
    // missing field, so a revocation is not reported on a doubtful reply.
    for (const auto& c : {Case{json{{"revoked", true}}, 0, "  Key ID               abc\n  Revoked              yes\n"},
                          Case{json{{"revoked", false}}, 0, "  Revoked              no\n"},
                          Case{json{{"revoked", "true"}}, 1, "Error: response missing `revoked` field\n"}}) {
        node.on("velkor_revokeMyApiKey").result(c.reply);
        auto r = run_on(node, {"key", "revoke-mine", "--key-id", "abc"});
        EXPECT_EQ(r.status, c.status) << r;
        EXPECT_NE((c.status == 0 ? r.out : r.err).find(c.text), std::string::npos) << r;
    }
    // The three runs use the same arguments, so the first request stands for all.
    EXPECT_EQ(node.requests_for("velkor_revokeMyApiKey").at(0).rpc_params->dump(), R"({"key_id":"abc"})");
}

TEST(KeyCommand, JoinTextItems) {
    using velkor::cli::ordered_json;
    using velkor::cli::key::join_text_items;
    // The inner braces build a JSON array. Its number is skipped without leaving an empty place
    // between the commas.
    EXPECT_EQ(join_text_items(ordered_json{{"s", {"a", 1, "b"}}}, "s"), "a,b");
    // A member that is no array, a container that is no object and an absent member all give an
    // empty text, not an error.
    EXPECT_EQ(join_text_items(ordered_json{{"s", "a"}}, "s"), "");
    EXPECT_EQ(join_text_items(ordered_json::array({"a"}), "s"), "");
    EXPECT_EQ(join_text_items(ordered_json{{"t", {"a"}}}, "s"), "");
}

// Help output is often copied into logs or shown on screen, so it may name the variable but must
// not show the key it holds.
TEST(KeyCommand, HelpNamesTheVariableButNotItsValue) {
    auto r = run_velkor({"key", "list-mine", "--help"}, {.env = {{"VELKOR_API_KEY", "vlk_secret_value"}}});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("VELKOR_API_KEY"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("vlk_secret_value"), std::string::npos) << r.out;
}

}  // namespace
