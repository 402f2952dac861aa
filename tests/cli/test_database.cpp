// `database` against the fake node: each sub-command's params with its
// optional members present or absent, the descriptor and partition printers
// with their fallbacks, the JSON files read before anything is sent, the
// one-line report of a failed call, usage errors and a failed node.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "command_case.hpp"
#include "support/file_util.hpp"
#include "support/temp_dir.hpp"

namespace velkor::test {
namespace {

// Drives the database commands against a fake node and compares requests and printed text with
// tables of rows. The first test covers the lookups and how descriptors, engines and partitions
// print when members are missing or odd. The second covers the commands that place, change, open
// or query a database, with JSON files it writes first and command lines that must be refused. The
// third checks which API key reaches the node. The separator below joins the parts of a printed
// line, so the expected texts of the first two tests depend on it.
const std::string kDot = " \u00b7 ";

// Expected lines are built once as full and bare and reused by the get and list rows, so both
// commands are held to the same descriptor format.
TEST(Database, LookupsPrintDescriptorsAndPartitions) {
    // Has each member the printer knows, so no line is skipped and no fallback is used. The list
    // row reuses it next to a broken entry.
    const json descriptor = json::parse(R"({"database_id":"db1","engine_id":"postgres","placement":"network",
        "partitions":4,"replication":{"min_replication":2,"max_replication":4},
        "access_policy":{"kind":"owner_only","owner_did":"did:o"},
        "pricing":{"asset_id":"VLKR","price_per_query":"5"},"confidential":{"wrap_alg":"aes"}})");
    // Several members share a line: partitions 4 with replication 2 and 4 becomes "4 partitions"
    // and "2-4 holders/partition", and the price is followed by its asset.
    const std::string full = field("Database", "db1") + field("  Engine", "postgres") +
                             field("  Placement", "network" + kDot + "4 partitions" + kDot + "2-4 holders/partition") +
                             field("  Access", "owner_only" + kDot + "owner did:o") +
                             field("  Pricing", "5 VLKR / query") + field("  Confidential", "sealed" + kDot + "aes");
    // What remains when nothing can be read: names turn into ? and numbers into 0. Access, pricing
    // and confidential have no line here, because those three appear only when the member was
    // sent.
    const std::string bare = field("Database", "?") + field("  Engine", "?") +
                             field("  Placement", "?" + kDot + "0 partitions" + kDot + "0-0 holders/partition");
    // Engines are counted from the list itself, as the answer holds no count; a data model that is
    // no string, such as 5, is passed over. In a descriptor, a missing member and an odd one
    // differ: access_policy "x" still gives a line with ? in both places. An empty pricing object
    // prints free, but the price "0.0" is shown as a price, because the text is not read as a
    // number. A null seal prints nothing, while an empty object prints sealed with ?.
    const std::vector<CommandCase> rows = {
        {.name = "engines: entries with their fallbacks",
         .args = {"database", "engines"},
         .method = "velkor_listDatabaseEngines",
         .params = "{}",
         .reply = json::parse(R"({"engines":[{"id":"pg","name":"Postgres","version":"16","kind":"sql",
             "sharding":"citus","data_models":["relational",5,"graph"],"license":"PostgreSQL"},{"data_models":3},"x"]})"),
         .out = header("Database Engines") + "\n" + field("Engines", "3") + "\n" + field("pg", "Postgres 16") +
                field("  Kind", "sql" + kDot + "sharding citus") + field("  Data Models", "relational, graph") +
                field("  License", "PostgreSQL") + "\n" + field("?", "? ?") +
                field("  Kind", "?" + kDot + "sharding ?") + field("  Data Models", "") + field("  License", "?") +
                "\n" + field("?", "? ?") + field("  Kind", "?" + kDot + "sharding ?") + field("  Data Models", "") +
                field("  License", "?")},
        {.name = "engines: no list",
         .args = {"database", "engines"},
         .method = "velkor_listDatabaseEngines",
         .params = "{}",
         .reply = json::array(),
         .out = header("Database Engines") + "\n"},
        {.name = "get: every line",
         .args = {"database", "get", "db1"},
         .method = "velkor_getDatabase",
         .params = R"({"database_id":"db1"})",
         .reply = descriptor,
         .out = header("Database: db1") + "\n" + full},
        {.name = "get: an answer that is no object",
         .args = {"database", "get", "db1"},
         .method = "velkor_getDatabase",
         .params = R"({"database_id":"db1"})",
         .reply = "x",
         .out = header("Database: db1") + "\n" + bare},
        {.name = "get: free, a price shown as sent, null and empty seals, odd access",
         .args = {"database", "get", "db2"},
         .method = "velkor_getDatabase",
         .params = R"({"database_id":"db2"})",
         .reply = json::parse(R"({"access_policy":"x","pricing":{},"confidential":null})"),
         .out = header("Database: db2") + "\n" + bare + field("  Access", "?" + kDot + "owner ?") +
                field("  Pricing", "free")},
        {.name = "get: a price of 0.0 is a price",
         .args = {"database", "get", "db2"},
         .method = "velkor_getDatabase",
         .params = R"({"database_id":"db2"})",
         .reply = json::parse(R"({"pricing":{"price_per_query":"0.0"},"confidential":{}})"),
         .out = header("Database: db2") + "\n" + bare + field("  Pricing", "0.0 ? / query") +
                field("  Confidential", "sealed" + kDot + "?")},
        {.name = "list: the count as sent, then each descriptor",
         .args = {"database", "list"},
         .method = "velkor_listDatabases",
         .params = "{}",
         .reply = json{{"count", 3}, {"databases", json::array({descriptor, 1})}},
         .out = header("Databases") + "\n" + field("Total", "3") + "\n" + full + "\n" + bare},
        {.name = "list: a count that is no count",
         .args = {"database", "list"},
         .method = "velkor_listDatabases",
         .params = "{}",
         .reply = json{{"count", 3.5}, {"databases", json::array()}},
         .out = header("Databases") + "\n"},
        {.name = "partitions: holders summed",
         .args = {"database", "partitions", "db1"},
         .method = "velkor_listDatabasePartitions",
         .params = R"({"database_id":"db1"})",
         .reply = json::parse(R"({"count":2,"partitions":[{"partition_index":0,"role":"primary",
             "local_holders":["a","b"],"network_holders":["c","d","e"]},{}]})"),
         .out = header("Partitions: db1") + "\n" + field("Partitions", "2") + "\n" +
                field("Partition 0", "primary" + kDot + "5 holders") + field("Partition 0", "?" + kDot + "0 holders")},
        {.name = "partitions: an empty list prints nothing more",
         .args = {"database", "partitions", "db1"},
         .method = "velkor_listDatabasePartitions",
         .params = R"({"database_id":"db1"})",
         .reply = json::parse(R"({"partitions":[]})"),
         .out = header("Partitions: db1") + "\n"},
        {.name = "a failed call is one line and status 1",
         .args = {"database", "list"},
         .method = "velkor_listDatabases",
         .params = "{}",
         .error = kNodeBoom,
         .out = header("Databases"),
         .status = 1,
         .err = "Error: Failed to list databases: RPC error [-32000]: boom\n"},
    };
    // In the list rows the total is the count as sent, so 3 may stand above two entries, and 3.5
    // drops the line altogether. Partition holders are the local and network lists added up: 2 and
    // 3 give 5. The blank line under a header comes with the answer, so the failed call shows the
    // header without it.
    for (const auto& row : rows) check(row);
    const std::string dead = refused_url();
    // Run by hand because the message has to contain the refused address, which is known only at
    // run time.
    const RunResult gone = run_velkor({"database", "engines", "--rpc", dead});
    EXPECT_EQ(gone.status, 1) << gone;
    EXPECT_EQ(gone.out, header("Database Engines")) << gone;
    // The whole message is compared, including the slash that follows the address and the single
    // line break at the end.
    EXPECT_EQ(gone.err, "Error: Failed to list engines: error sending request for url (" + dead + "/)\n") << gone;
}

// The expected params list their members in a fixed order, whatever the order on the command line.
// Optional members are left out when the option is absent, apart from write for connect and query,
// and the partition index for query, which are always sent.
TEST(Database, ChangesSendTheirParamsInOrder) {
    // Must stay alive until the rows have run: the commands open these files when check starts
    // them, not when the table is built.
    TempDir dir;
    // The outer spaces vanish and b stays before a in the expected body, which shows that the file
    // is parsed and sent as JSON with its member order kept.
    const auto config = write_fixture(dir.path() / "config.json", R"( {"b":1,"a":[2]} )");
    // A lone string is a complete JSON text, so the policy goes out as "public" and need not be an
    // object.
    const auto policy = write_fixture(dir.path() / "policy.json", R"("public")");
    // A file holding null makes the member go out as null, which is different from leaving the
    // option off.
    const auto seal = write_fixture(dir.path() / "seal.json", "null");
    const auto body = write_fixture(dir.path() / "body.json", R"([{"sql":"select 1"}])");
    // Starts with a valid object, so it is refused only if the parser insists that nothing
    // follows.
    const auto bad = write_fixture(dir.path() / "bad.json", "{} trailing");
    // Never written, so that opening it fails; the path must appear in the error text.
    const std::string missing = (dir.path() / "missing.json").string();
    // One answer for both create and rescale, which print the descriptor and then the partitions.
    // With an empty object as the answer neither part appears and just the blank line is left.
    const json placed = json::parse(R"({"database":{"database_id":"db1"},"partitions":[{"partition_index":1,"role":"r"}]})");
    const std::string placed_out = "\n" + field("Database", "db1") + field("  Engine", "?") +
                                   field("  Placement", "?" + kDot + "0 partitions" + kDot + "0-0 holders/partition") +
                                   "\n" + field("Partition 1", "r" + kDot + "0 holders");
    // Create without bounds sends no replication; with only a maximum of 255 it fills in a minimum
    // of 2. The count +0 goes out as 0 and the price abc as typed, so the node has the say on
    // both. The same holds for rescale, where a minimum of 3 over a maximum of 1 is sent
    // unchanged. File errors come after the header but before any request, so those rows name no
    // method. Drop prints the name from the answer, not from the command line, hence ? when it is
    // missing.
    const std::vector<CommandCase> rows = {
        {.name = "create: the defaults",
         .args = {"database", "create", "db1", "--engine", "postgres", "--owner-did", "did:o"},
         .method = "velkor_createDatabase",
         .params = R"({"database_id":"db1","engine_id":"postgres","owner_did":"did:o","placement":"local","partitions":1})",
         .reply = placed,
         .out = header("Create Database: db1") + placed_out},
        {.name = "create: one bound with the other's default, the files, the pricing",
         .args = {"database", "create", "db1", "--engine", "e", "--owner-did", "o", "--max-replication", "255",
                  "--placement", "network", "--partitions", "+0", "--engine-config", config.string(),
                  "--access-policy", policy.string(), "--confidential", seal.string(), "--price-per-query", "abc",
                  "--asset", "USDC"},
         .method = "velkor_createDatabase",
         .params = R"({"database_id":"db1","engine_id":"e","owner_did":"o","placement":"network","partitions":0,)"
                   R"("replication":{"min_replication":2,"max_replication":255},"engine_config":{"b":1,"a":[2]},)"
                   R"("access_policy":"public","confidential":null,"pricing":{"asset_id":"USDC","price_per_query":"abc"}})",
         .reply = json::object(),
         .out = header("Create Database: db1") + "\n"},
        {.name = "create: a file that is no JSON sends nothing",
         .args = {"database", "create", "db1", "--engine", "e", "--owner-did", "o", "--access-policy", bad.string()},
         .out = header("Create Database: db1"),
         .status = 1,
         .err = "Error: parsing access_policy file '" + bad.string() + "' as JSON: "},
        {.name = "create: a missing file sends nothing",
         .args = {"database", "create", "db1", "--engine", "e", "--owner-did", "o", "--engine-config", missing},
         .out = header("Create Database: db1"),
         .status = 1,
         .err = "Error: reading engine_config file '" + missing + "': No such file or directory"},
        {.name = "rescale: three members",
         .args = {"database", "rescale", "db1", "--caller-did", "did:c", "--placement", "lan_cluster"},
         .method = "velkor_rescaleDatabase",
         .params = R"({"database_id":"db1","caller_did":"did:c","placement":"lan_cluster"})",
         .reply = placed,
         .out = header("Rescale Database: db1") + placed_out},
        {.name = "rescale: every member",
         .args = {"database", "rescale", "db1", "--caller-did", "c", "--placement", "p", "--envelope", "ee",
                  "--capability", "jwt", "--max-replication", "1", "--min-replication", "3", "--partitions", "8"},
         .method = "velkor_rescaleDatabase",
         .params = R"({"database_id":"db1","caller_did":"c","placement":"p","partitions":8,)"
                   R"("replication":{"min_replication":3,"max_replication":1},"capability":"jwt","envelope":"ee"})",
         .reply = json::object(),
         .out = header("Rescale Database: db1") + "\n"},
        {.name = "drop: the name dropped, or ?",
         .args = {"database", "drop", "db7", "--caller-did", "c"},
         .method = "velkor_dropDatabase",
         .params = R"({"database_id":"db7","caller_did":"c"})",
         .reply = json{{"dropped", true}},
         .out = header("Drop Database: db7") + success("Dropped ?")},
        {.name = "drop: a refusal",
         .args = {"database", "drop", "db7", "--caller-did", "c", "--envelope", "e"},
         .method = "velkor_dropDatabase",
         .params = R"({"database_id":"db7","caller_did":"c","envelope":"e"})",
         .error = NodeError{-32003, "not the owner"},
         .out = header("Drop Database: db7"),
         .status = 1,
         .err = "Error: Failed to drop database: RPC error [-32003]: not the owner\n"},
        {.name = "authorize: a denial is no failure",
         .args = {"database", "authorize", "db1", "--caller-did", "c", "--capability", "jwt"},
         .method = "velkor_authorizeDatabaseRead",
         .params = R"({"database_id":"db1","caller_did":"c","capability":"jwt"})",
         .reply = json{{"authorized", "true"}, {"reason", "policy"}},
         .out = header("Authorize Read: db1") + "\n" + field("Authorized", "false") + field("Reason", "policy")},
        {.name = "connect: write always sent; the token whole",
         .args = {"database", "connect", "db1", "--caller-did", "c", "--ttl-secs", "3600", "--bearer-did", "b",
                  "--write"},
         .method = "velkor_issueDatabaseConnection",
         .params = R"({"database_id":"db1","caller_did":"c","write":true,"bearer_did":"b","ttl_secs":3600})",
         .reply = json::parse(R"({"database_id":"db1","engine_id":"pg","bearer_did":"b","mode":"rw","ttl_secs":0,
             "query_method":"velkor_databaseQuery","capability":"eyJ.a.b"})"),
         .out = header("Connect Database: db1") + "\n" + field("Database", "db1") + field("Engine", "pg") +
                field("Bearer DID", "b") + field("Mode", "rw") + field("TTL (s)", "0") +
                field("Query Method", "velkor_databaseQuery") + "\n" + field("Capability", "eyJ.a.b")},
        {.name = "connect: read-only, an answer that is no object",
         .args = {"database", "connect", "db1", "--caller-did", "c"},
         .method = "velkor_issueDatabaseConnection",
         .params = R"({"database_id":"db1","caller_did":"c","write":false})",
         .reply = 1,
         .out = header("Connect Database: db1") + "\n" + field("Database", "?") + field("Engine", "?") +
                field("Bearer DID", "?") + field("Mode", "?") + field("Query Method", "?")},
        {.name = "query: served here",
         .args = {"database", "query", "db1", "--caller-did", "c", "--body", body.string(), "--consistency", "all",
                  "--payment-credential", config.string(), "--partition", "007"},
         .method = "velkor_databaseQuery",
         .params = R"({"database_id":"db1","caller_did":"c","body":[{"sql":"select 1"}],"partition_index":7,)"
                   R"("write":false,"consistency":"all","payment_credential":{"b":1,"a":[2]}})",
         .reply = json::parse(R"({"served_here":true,"result":{"rows":[[1]]}})"),
         .out = header("Query Database: db1") + "\n" + field("Served Here", "true") +
                "{\n  \"rows\": [\n    [\n      1\n    ]\n  ]\n}\n"},
        {.name = "query: the holders to dial",
         .args = {"database", "query", "db1", "--caller-did", "c", "--body", body.string(), "--write"},
         .method = "velkor_databaseQuery",
         .params = R"({"database_id":"db1","caller_did":"c","body":[{"sql":"select 1"}],"partition_index":0,"write":true})",
         .reply = json::parse(R"({"served_here":false,"holders":["n1",5,"n2"]})"),
         .out = header("Query Database: db1") + "\n" + field("Served Here", "false") +
                info("This node does not hold the partition. Dial one of its holders:") + field("  Holder", "n1") +
                field("  Holder", "n2")},
        {.name = "query: a missing body file; the credential is not read",
         .args = {"database", "query", "db1", "--caller-did", "c", "--body", missing, "--payment-credential",
                  bad.string()},
         .out = header("Query Database: db1"),
         .status = 1,
         .err = "Error: reading body file '" + missing + "': "},
        {.name = "usage: counters",
         .args = {"database", "usage", "db1", "--caller-did", "c"},
         .method = "velkor_databaseUsage",
         .params = R"({"database_id":"db1","caller_did":"c"})",
         .reply = json::parse(R"({"pricing":{},"usage":{"query_count":3,"billed_total":"1.5"}})"),
         .out = header("Database Usage: db1") + "\n" + field("Price / Query", "0 ?") + field("Queries", "3") +
                field("Writes", "0") + field("Bytes In", "0") + field("Bytes Out", "0") + field("Billed Total", "1.5") +
                field("Last Query (ms)", "0")},
        {.name = "usage: nothing recorded",
         .args = {"database", "usage", "db1", "--caller-did", "c"},
         .method = "velkor_databaseUsage",
         .params = R"({"database_id":"db1","caller_did":"c"})",
         .reply = json{{"usage", nullptr}},
         .out = header("Database Usage: db1") + "\n" + info("No queries recorded yet.")},
    };
    // More rules the rows above pin down: authorized must be the JSON value true, so the string
    // "true" prints false, and a denial still ends with status 0. Connect shows a lifetime of 0
    // but drops the line when it is missing. Partition 007 is read as decimal 7. The query body is
    // read before the credential, so a missing body is reported although the credential file is
    // broken too. Holders that are no strings are skipped. Usage fills absent counters with 0, but
    // a null usage gives a single notice and no price line.
    for (const auto& row : rows) check(row);

    // Replication bounds stop at 255, so 256 is refused. Rescale wants both bounds or neither,
    // where create fills in the missing one. A lifetime of 2^64 is one too many for 64 bits.
    // --write belongs to connect and query, so usage rejects it, and sub-command names are matched
    // by case, which makes Get unknown.
    check_usage_errors({
        {{"database", "get"}, "DATABASE_ID"},
        {{"database", "create", "db", "--engine", "e"}, "--owner-did"},
        {{"database", "create", "db", "--engine", "e", "--owner-did", "o", "--min-replication", "256"},
         "--min-replication"},
        {{"database", "rescale", "db", "--caller-did", "c", "--placement", "p", "--min-replication", "2"},
         "--max-replication"},
        {{"database", "connect", "db", "--caller-did", "c", "--ttl-secs", "18446744073709551616"}, "--ttl-secs"},
        {{"database", "query", "db", "--caller-did", "c"}, "--body"},
        {{"database", "usage", "db", "--caller-did", "c", "--write"}, "--write"},
        {{"database", "Get", "db"}, "Get"},
        {{"database"}, "Usage"},
    });
}

// A key given as an option wins over the one in the environment, and an empty option counts as not
// given, so the environment's key is used.
TEST(Database, ApiKeyHeader) {
    for (const auto& [extra, header_value] : std::vector<std::pair<std::vector<std::string>, std::string>>{
             {{"--api-key", "k"}, "k"}, {{}, "env-key"}, {{"--api-key", ""}, "env-key"}}) {
        // A fresh node for each case, so that the first request it holds belongs to this run and
        // not to an earlier one.
        FakeNode node;
        node.on("velkor_listDatabases").result(json::object());
        std::vector<std::string> args = {"database", "list", "--rpc", node.url()};
        args.insert(args.end(), extra.begin(), extra.end());
        RunOptions options;
        // Set in all three cases, including the one with --api-key k; without it, that case could
        // not show which source wins.
        options.env["VELKOR_API_KEY"] = "env-key";
        const RunResult r = run_velkor(args, options);
        // Stops before the header check when the run failed, so the status and output are reported
        // first.
        ASSERT_EQ(r.status, 0) << r;
        // at(0) throws if no request arrived, where plain indexing would read past the end.
        EXPECT_EQ(node.requests().at(0).header("X-Velkor-Api-Key"), header_value);
    }
}

}  // namespace
}  // namespace velkor::test
