// `marketplace` against the fake node: per sub-command the exact request
// (params wrapped in a one-element array, optional keys present or absent in
// their order) and the printed answer, the fallbacks for answers of an odd
// shape, the parser's refusals, and the error policy on a node error and on
// a dead node.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "command_case.hpp"
#include "test_rpc_env.hpp"

namespace velkor::test {
namespace {

const NodeError kBoom{-32000, "boom"};

std::string blank() { return "\n"; }

TEST(Marketplace, BrowsingSendsItsParamsAndPrintsTheAnswer) {
    const std::string list_head = header("Agent Marketplace");
    const std::string id36 = "0123456789abcdef0123456789abcdef0123";
    const CommandCase rows[] = {
        {.name = "list: defaults send only the limit; an empty list",
         .args = {"marketplace", "list"},
         .method = "velkor_listAgentTemplates",
         .params = R"([{"limit":20}])",
         .reply = json::array(),
         .out = list_head + blank() + field("Templates Found", "0") + blank() + info("No agent templates found")},
        {.name = "list: optional keys follow the limit in their order, whatever the command line order",
         .args = {"marketplace", "list", "--tag", "nlp", "--template-type", "specialist", "--free-only", "--limit",
                  "5"},
         .method = "velkor_listAgentTemplates",
         .params = R"([{"limit":5,"free_only":true,"template_type":"specialist","tag":"nlp"}])",
         .reply = json::object(),
         .out = list_head + blank() + field("Templates Found", "0") + blank() + info("No agent templates found")},
        {.name = "list: ids cut to 16 characters, fallbacks for missing or odd members",
         .args = {"marketplace", "list"},
         .method = "velkor_listAgentTemplates",
         .params = R"([{"limit":20}])",
         .reply = json::parse(R"([{"template_id":"abc","name":"N","template_type":"tool_agent","status":"active",)"
                              R"("download_count":7,"rating":80},)"
                              R"({"template_id":")" + id36 + R"(","rating":4.5,"download_count":-1},)"
                              R"({"rating":"80"}, 5])"),
         .out = list_head + blank() + field("Templates Found", "4") + blank() +
                field("ID", "abc...") + field("Name", "N") + field("Type", "tool_agent") + field("Status", "active") +
                field("Downloads", "7") + field("Rating", "80/100") + blank() +
                field("ID", "0123456789abcdef...") + field("Name", "Unnamed") + field("Type", "?") +
                field("Status", "?") + field("Downloads", "0") + field("Rating", "0/100") + blank() +
                field("ID", "?...") + field("Name", "Unnamed") + field("Type", "?") + field("Status", "?") +
                field("Downloads", "0") + field("Rating", "0/100") + blank() +
                field("ID", "?...") + field("Name", "Unnamed") + field("Type", "?") + field("Status", "?") +
                field("Downloads", "0") + field("Rating", "0/100") + blank()},
        {.name = "list: ids are cut by characters, not bytes",
         .args = {"marketplace", "list"},
         .method = "velkor_listAgentTemplates",
         .params = R"([{"limit":20}])",
         .reply = json::parse(R"([{"template_id":"ééééééééééééééééééé"}])"),
         .out = list_head + blank() + field("Templates Found", "1") + blank() +
                field("ID", "éééééééééééééééé...") + field("Name", "Unnamed") + field("Type", "?") +
                field("Status", "?") + field("Downloads", "0") + field("Rating", "0/100") + blank()},
        {.name = "get: every member in the node's order, the prompt cut to 100 characters",
         .args = {"marketplace", "get", "T1"},
         .method = "velkor_getAgentTemplate",
         .params = R"([{"template_id":"T1"}])",
         .reply = json::parse(R"({"system_prompt":")" + std::string(250, 'p') +
                              R"(","version":"1.0.0","tags":["a","b"],"pricing":{"free":null},"n":3,)"
                              R"("q":"say \"hi\"\nbye"})"),
         .out = header("Agent Template Details") + blank() + field("system_prompt", std::string(100, 'p') + "...") +
                field("version", "1.0.0") + field("tags", R"(["a","b"])") + field("pricing", R"({"free":null})") +
                field("n", "3") + field("q", R"(say \"hi\"\nbye)")},
        {.name = "get: a short prompt is shown whole with the dots; a non-object answer prints nothing more",
         .args = {"marketplace", "get", "T1"},
         .method = "velkor_getAgentTemplate",
         .params = R"([{"template_id":"T1"}])",
         .reply = json::array({1}),
         .out = header("Agent Template Details") + blank()},
        {.name = "get: a prompt that is no string shows only the dots",
         .args = {"marketplace", "get", "T1"},
         .method = "velkor_getAgentTemplate",
         .params = R"([{"template_id":"T1"}])",
         .reply = json::parse(R"({"system_prompt":5})"),
         .out = header("Agent Template Details") + blank() + field("system_prompt", "...")},
        {.name = "search: whole ids, '?' for a missing name",
         .args = {"marketplace", "search", "code review"},
         .method = "velkor_searchAgentTemplates",
         .params = R"([{"query":"code review","limit":10}])",
         .reply = json::parse(R"([{"template_id":")" + id36 + R"(","name":"A","template_type":"specialist"},{}])"),
         .out = header("Search Agent Templates") + field("Results", "2") + blank() + field("ID", id36) +
                field("Name", "A") + field("Type", "specialist") + blank() + field("ID", "?") + field("Name", "?") +
                field("Type", "?")},
        {.name = "search: an answer that is no array is no result",
         .args = {"marketplace", "search", "x", "--limit", "0"},
         .method = "velkor_searchAgentTemplates",
         .params = R"([{"query":"x","limit":0}])",
         .reply = json::object(),
         .out = header("Search Agent Templates") + field("Results", "0") + info("No templates found.")},
        {.name = "download: the typed id and the node's status",
         .args = {"marketplace", "download", "T9"},
         .method = "velkor_downloadAgentTemplate",
         .params = R"([{"template_id":"T9"}])",
         .reply = json::parse(R"({"template_id":"other","status":"downloaded"})"),
         .out = header("Download Agent Template") + success("Template downloaded!") + field("Template ID", "T9") +
                field("Status", "downloaded")},
        {.name = "download: an answer without a status",
         .args = {"marketplace", "download", "T9"},
         .method = "velkor_downloadAgentTemplate",
         .params = R"([{"template_id":"T9"}])",
         .reply = true,
         .out = header("Download Agent Template") + success("Template downloaded!") + field("Template ID", "T9")},
        {.name = "stats: counts and the rating",
         .args = {"marketplace", "stats", "T9"},
         .method = "velkor_getAgentTemplateStats",
         .params = R"([{"template_id":"T9"}])",
         .reply = json::parse(R"({"download_count":12,"rating":91,"active_instances":3})"),
         .out = header("Agent Template Statistics") + field("Template ID", "T9") + field("Downloads", "12") +
                field("Rating", "91/100") + field("Active Instances", "3")},
        {.name = "stats: a fractional or text rating shows N/A",
         .args = {"marketplace", "stats", ""},
         .method = "velkor_getAgentTemplateStats",
         .params = R"([{"template_id":""}])",
         .reply = json::parse(R"({"rating":"80","download_count":4.5})"),
         .out = header("Agent Template Statistics") + field("Template ID", "") + field("Downloads", "0") +
                field("Rating", "N/A") + field("Active Instances", "0")},
    };
    for (const auto& row : rows) check(row);
}

TEST(Marketplace, PublishingRatingAndRunsSendTheirParams) {
    const CommandCase rows[] = {
        {.name = "register: defaults, an empty tag list, no optional keys",
         .args = {"marketplace", "register", "--name", "N", "--creator", "0xab", "--description", "D",
                  "--system-prompt", "S"},
         .method = "velkor_registerAgentTemplate",
         .params = R"([{"name":"N","creator":"0xab","description":"D","template_type":"autonomous",)"
                   R"("system_prompt":"S","tags":[],"pricing":"free"}])",
         .reply = json::parse(R"({"template_id":"t-1","status":"active","creator_did":7,"pricing":"free"})"),
         .out = header("Register Agent Template") + blank() + success("Agent template registered!") +
                field("Template ID", "t-1") + field("Status", "active") + field("Pricing", "\"free\"")},
        {.name = "register: tags trimmed with empty pieces dropped; optional keys after pricing",
         .args = {"marketplace", "register", "--creator-wallet", "0xw", "--name", "N", "--creator", "0xab",
                  "--description", "D", "--system-prompt", "S", "--tags", " a, ,b ,", "--template-id", "ref-1",
                  "--creator-did", "did:v:1", "--pricing", "per_token:5", "--template-type", "x"},
         .method = "velkor_registerAgentTemplate",
         .params = R"([{"name":"N","creator":"0xab","description":"D","template_type":"x","system_prompt":"S",)"
                   R"("tags":["a","b"],"pricing":"per_token:5","template_id":"ref-1","creator_did":"did:v:1",)"
                   R"("creator_wallet":"0xw"}])",
         .reply = json::parse(R"({"creator_did":"did:v:1","creator_wallet":"0xw","pricing":null})"),
         .out = header("Register Agent Template") + blank() + success("Agent template registered!") +
                field("Creator DID", "did:v:1") + field("Creator Wallet", "0xw") + field("Pricing", "null")},
        {.name = "update: only the id",
         .args = {"marketplace", "update", "T"},
         .method = "velkor_updateAgentTemplate",
         .params = R"([{"template_id":"T"}])",
         .reply = json::object(),
         .out = header("Update Agent Template") + success("Template updated!")},
        {.name = "update: members in their order; tags keep empty pieces",
         .args = {"marketplace", "update", "--tags", " a, ,b ,", "--system-prompt", "X\n y", "T", "--description",
                  "Y"},
         .method = "velkor_updateAgentTemplate",
         .params = R"([{"template_id":"T","description":"Y","system_prompt":"X\n y","tags":["a","","b",""]}])",
         .error = kBoom,
         .out = header("Update Agent Template"),
         .status = 1,
         .err = "Error: RPC error [-32000]: boom\n"},
        {.name = "update: an empty tags text sends one empty tag",
         .args = {"marketplace", "update", "T", "--tags", ""},
         .method = "velkor_updateAgentTemplate",
         .params = R"([{"template_id":"T","tags":[""]}])",
         .reply = json::object(),
         .out = header("Update Agent Template") + success("Template updated!")},
        {.name = "rate: comment null; the rating is not range-checked",
         .args = {"marketplace", "rate", "--rating", "250", "T"},
         .method = "velkor_rateAgentTemplate",
         .params = R"([{"template_id":"T","rating":250,"comment":null}])",
         .reply = json::object(),
         .out = header("Rate Agent Template") + success("Rated template T with 250/100")},
        {.name = "rate: with a comment and a plus sign",
         .args = {"marketplace", "rate", "T", "--rating", "+7", "--comment", "good"},
         .method = "velkor_rateAgentTemplate",
         .params = R"([{"template_id":"T","rating":7,"comment":"good"}])",
         .reply = json::object(),
         .out = header("Rate Agent Template") + success("Rated template T with 7/100")},
        {.name = "run: defaults, no payer wallet",
         .args = {"marketplace", "run", "--agent-id", "A"},
         .method = "velkor_runAgentTemplate",
         .params = R"([{"agent_id":"A","max_iterations":1,"dry_run":false,"tokens_estimate":0}])",
         .reply = json::parse(R"({"template_id":"T","steps_executed":2,"steps_failed":0,)"
                              R"("steps_skipped_by_dry_run":0,"fee_paid":100,"commission_bps":250,)"
                              R"("network_commission":"25","creator_share":"75","payer_wallet":"0xp",)"
                              R"("creator_wallet":"0xc","treasury":"0xt","invocation_count":9,)"
                              R"("total_revenue":"900"})"),
         .out = header("Run Agent Template") + blank() + success("Agent invocation complete!") +
                field("Template ID", "T") + field("Steps Executed", "2") + field("Steps Failed", "0") +
                field("Commission", "250 bps") + field("Network Commission", "25 base units") +
                field("Creator Share", "75 base units") + field("Payer Wallet", "0xp") +
                field("Creator Wallet", "0xc") + field("Treasury", "0xt") + field("Invocation Count", "9") +
                field("Total Revenue", "900 base units")},
        {.name = "run: every option; skipped steps shown when above zero",
         .args = {"marketplace", "run", "--agent-id", "A", "--dry-run", "--payer-wallet", "0xp", "--tokens-estimate",
                  "18446744073709551615", "--max-iterations", "0"},
         .method = "velkor_runAgentTemplate",
         .params = R"([{"agent_id":"A","max_iterations":0,"dry_run":true,"tokens_estimate":18446744073709551615,)"
                   R"("payer_wallet":"0xp"}])",
         .reply = json::parse(R"({"steps_skipped_by_dry_run":3,"fee_paid":"0"})"),
         .out = header("Run Agent Template") + blank() + success("Agent invocation complete!") +
                field("Steps Skipped (dry-run)", "3") + field("Fee Paid", "0 base units")},
    };
    for (const auto& row : rows) check(row);
}

// Every failed call ends with status 1. The sub-commands that report their
// failure on one line keep their prefix; the others pass the error on.
TEST(Marketplace, ANodeErrorOrADeadNodeEndsWithStatusOne) {
    struct Row {
        std::vector<std::string> args;
        std::string method;
        std::string prefix;
        std::string printed;  // standard output before the failure
    };
    const Row rows[] = {
        {{"marketplace", "list"}, "velkor_listAgentTemplates", "Failed to list templates: ",
         header("Agent Marketplace")},
        {{"marketplace", "get", "T"}, "velkor_getAgentTemplate", "Template not found: ",
         header("Agent Template Details")},
        {{"marketplace", "search", "q"}, "velkor_searchAgentTemplates", "Search failed: ",
         header("Search Agent Templates")},
        {{"marketplace", "register", "--name", "N", "--creator", "c", "--description", "d", "--system-prompt", "s"},
         "velkor_registerAgentTemplate", "Failed to register template: ", header("Register Agent Template")},
        {{"marketplace", "run", "--agent-id", "A"}, "velkor_runAgentTemplate", "Agent run failed: ",
         header("Run Agent Template")},
        {{"marketplace", "download", "T"}, "velkor_downloadAgentTemplate", "", header("Download Agent Template")},
        {{"marketplace", "stats", "T"}, "velkor_getAgentTemplateStats", "", header("Agent Template Statistics")},
        {{"marketplace", "rate", "T", "--rating", "1"}, "velkor_rateAgentTemplate", "", header("Rate Agent Template")},
        {{"marketplace", "update", "T"}, "velkor_updateAgentTemplate", "", header("Update Agent Template")},
    };
    const std::string dead = velkor::test::refused_url();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.method);
        FakeNode node;
        node.on(row.method).error(-32001, "nope");
        auto args = row.args;
        args.insert(args.end(), {"--rpc", node.url()});
        RunResult r = run_velkor(args);
        EXPECT_EQ(r.status, 1) << r;
        EXPECT_EQ(r.out, row.printed) << r;
        EXPECT_EQ(r.err, "Error: " + row.prefix + "RPC error [-32001]: nope\n") << r;

        args = row.args;
        args.insert(args.end(), {"--rpc", dead});
        r = run_velkor(args);
        EXPECT_EQ(r.status, 1) << r;
        EXPECT_EQ(r.out, row.printed) << r;
        // A one-line report keeps only the outermost message; a passed-on
        // error keeps its causes.
        if (row.prefix.empty()) EXPECT_TRUE(starts_with(r.err, unreachable_report(dead))) << r;
        else EXPECT_EQ(r.err, "Error: " + row.prefix + "error sending request for url (" + dead + "/)\n") << r;
    }
}

TEST(Marketplace, TheParserRefusesBadCommandLines) {
    const std::pair<std::vector<std::string>, std::string> rows[] = {
        {{"marketplace", "stats"}, "TEMPLATE_ID"},
        {{"marketplace", "get"}, "TEMPLATE_ID"},
        {{"marketplace", "rate", "T"}, "--rating"},
        {{"marketplace", "rate", "T", "--rating", "4294967296"}, "4294967296"},
        {{"marketplace", "rate", "T", "--rating=-1"}, "-1"},
        {{"marketplace", "rate", "T", "--rating", "1.5"}, "1.5"},
        {{"marketplace", "rate", "T", "--rating", "ten"}, "ten"},
        {{"marketplace", "rate", "T", "--rating", "5", "--template-id", "x"}, "--template-id"},
        {{"marketplace", "stats", "-abc"}, "-a"},
        {{"marketplace", "list", "--limit", "4294967296"}, "4294967296"},
        {{"marketplace", "list", "--limit", "1", "--limit", "2"}, "--limit"},
        {{"marketplace", "run"}, "--agent-id"},
        {{"marketplace", "run", "--agent-id", "A", "--max-iterations", "18446744073709551616"},
         "18446744073709551616"},
        {{"marketplace", "register", "--name", "N", "--creator", "c", "--description", "d"}, "--system-prompt"},
        {{"marketplace", "reg"}, "reg"},
        {{"marketplace", "download", "T", "U"}, "U"},
    };
    for (const auto& [args, holds] : rows) {
        SCOPED_TRACE(args.back());
        check_usage_error(args, holds);
    }
    // No sub-command: the group's help on standard error, status 2.
    const RunResult r = run_velkor({"marketplace"});
    EXPECT_EQ(r.status, 2) << r;
    EXPECT_NE(r.err.find("register"), std::string::npos) << r;
}

TEST(Marketplace, HelpListsTheSubCommandsInOrder) {
    const RunResult r = run_velkor({"marketplace", "--help"});
    EXPECT_EQ(r.status, 0) << r;
    std::size_t at = 0;
    for (const char* name : {"list", "get", "register", "search", "download", "stats", "rate", "update", "run"}) {
        at = r.out.find(std::string("  ") + name + " ", at);
        ASSERT_NE(at, std::string::npos) << name << "\n" << r.out;
    }
    EXPECT_NE(r.out.find("marketplace commission -> treasury, remainder -> creator)"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace velkor::test
