// `site` against the fake node: deploy over a real directory tree (nested
// folders, non-ASCII names, an empty file, symbolic links, an environment
// file), its blobs in URL order checked with Python's base64 and its
// manifest byte for byte; the content types and the single-page-app rule;
// every management sub-command's params and output; failures.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "cli/commands/site/site.hpp"
#include "command_case.hpp"
#include "support/file_util.hpp"
#include "support/temp_dir.hpp"

namespace velkor::test {
namespace {

namespace fs = std::filesystem;
namespace site = cli::site;

// The table fixes how an extension is found: letter case is ignored (`Z.HTML`, `f.WOFF2`), only
// the part after the last dot counts (`a.js.map` is JSON, `a.tar.gz` falls back), and a leading
// dot, a trailing dot or a dot in a folder name gives no extension. With no extension or an
// unlisted one, the type is `application/octet-stream`.
TEST(Site, ContentTypesAndSinglePageRule) {
    const std::pair<std::string, std::string> types[] = {
        {"dir/index.html", "text/html; charset=utf-8"}, {"Z.HTML", "text/html; charset=utf-8"},
        {"a.js.map", "application/json"},               {"a.tar.gz", "application/octet-stream"},
        {".htaccess", "application/octet-stream"},       {"trailing.", "application/octet-stream"},
        {"noext", "application/octet-stream"},           {"x/..", "application/octet-stream"},
        {"f.WOFF2", "font/woff2"},                       {"m.mjs", "text/javascript; charset=utf-8"},
        {"site.webmanifest", "application/manifest+json"}, {"a.b/c", "application/octet-stream"},
    };
    for (const auto& [path, type] : types) EXPECT_EQ(site::content_type_for_path(path), type) << path;

    // Builds the path-keyed map that the detector takes. The values stay empty, so only the paths
    // can decide the outcome in the cases below.
    auto set = [](std::initializer_list<std::string> paths) {
        std::map<std::string, std::string> m;
        for (const auto& p : paths) m.emplace(p, "");
        return m;
    };
    EXPECT_FALSE(site::detect_single_page_app(set({})));
    // An index page alone is not enough: the rule also wants a script, and `.mjs` counts as one in
    // the next case.
    EXPECT_FALSE(site::detect_single_page_app(set({"/index.html"})));
    EXPECT_TRUE(site::detect_single_page_app(set({"/index.html", "/main.mjs"})));
    // A second `.html` page turns the rule off even though a script is present.
    EXPECT_FALSE(site::detect_single_page_app(set({"/index.html", "/about.html", "/app.js"})));
    // Only a lower-case `.html` ending counts as another page, so neither `/About.HTML` nor
    // `/x.htm` turns the mode off. This differs from the content type lookup, which ignores case.
    EXPECT_TRUE(site::detect_single_page_app(set({"/index.html", "/About.HTML", "/x.htm", "/app.js"})));
    // The index path must match exactly; `/Index.html` does not stand in for `/index.html`.
    EXPECT_FALSE(site::detect_single_page_app(set({"/Index.html", "/app.js"})));
}

// Options shared by each deploy in these tests. The expected manifests repeat these values as
// literals (`blog`, `did:velkor:o`, `ab12`), so a change here must be made there too.
const std::vector<std::string> kOwner = {"--name", "blog", "--owner-did", "did:velkor:o", "--did-envelope", "ab12"};

// Puts `more` after the directory and owner options, so a test can append flags and the `--rpc`
// address of its own node.
std::vector<std::string> deploy_args(const std::string& dir, std::initializer_list<std::string> more = {}) {
    std::vector<std::string> a = {"site", "deploy", "--dir", dir};
    a.insert(a.end(), kOwner.begin(), kOwner.end());
    a.insert(a.end(), more);
    return a;
}

// Replies, uploads and expected routes are all tied together by the index into `order`: entry i is
// sent as request i, answered with hash `h<i>` and listed as route i.
TEST(Site, DeployPublishesEveryFileInUrlOrderThenTheManifest) {
    TempDir tmp;
    const fs::path dir = tmp.path() / "dist";
    // Created in an order unlike the URL order.
    write_fixture(dir / "b.txt", "bee");
    write_fixture(dir / "index.html", "<html><script src=/a/z.js></script></html>");
    write_fixture(dir / "a" / "z.js", "console.log(1)");
    write_fixture(dir / "a.css", "body{}");
    // The last name is split into two literals because a hex escape takes in every hex digit that
    // follows: written as one, `\xb8d` would swallow the letter d.
    write_fixture(dir / "\xc3\xbcn\xc3\xaf" / "\xc3\xa7\xc3\xb8" "d\xc3\xa9.txt", "unicode");
    write_fixture(dir / "empty.txt", "");
    // Serves two checks: the upper-case name sorts ahead of the lower-case ones, and its ending
    // does not count as a second page, so the deploy is still reported as a single-page app.
    write_fixture(dir / "Z.HTML", "<p>upper</p>");
    // A dot folder is published like any other; of the dot names here, only the two environment
    // files are held back.
    write_fixture(dir / ".well-known" / "security.txt", "Contact: x");
    write_fixture(dir / ".env", "SECRET=1");
    write_fixture(dir / "a" / ".env.local", "TOKEN=2");
    // Folders without files yield no route and no warning.
    fs::create_directories(dir / "only-empty" / "deeper");
    // Neither link may appear in the result. If links were followed, `/link-to-file` and
    // `/link-to-dir/z.js` would raise the file count above 8.
    fs::create_symlink(dir / "b.txt", dir / "link-to-file");
    fs::create_symlink(dir / "a", dir / "link-to-dir");

    // Sorted by the bytes of the whole URL path, not folder by folder: `/a.css` comes before
    // `/a/z.js` because `.` (0x2e) is below `/` (0x2f), upper-case Z is below lower-case a, and
    // the non-ASCII name, starting with byte 0xc3, comes last.
    const std::vector<std::pair<std::string, fs::path>> order = {
        {"/.well-known/security.txt", dir / ".well-known" / "security.txt"},
        {"/Z.HTML", dir / "Z.HTML"},
        {"/a.css", dir / "a.css"},
        {"/a/z.js", dir / "a" / "z.js"},
        {"/b.txt", dir / "b.txt"},
        {"/empty.txt", dir / "empty.txt"},
        {"/index.html", dir / "index.html"},
        {"/\xc3\xbcn\xc3\xaf/\xc3\xa7\xc3\xb8" "d\xc3\xa9.txt", dir / "\xc3\xbcn\xc3\xaf" / "\xc3\xa7\xc3\xb8" "d\xc3\xa9.txt"},
    };
    // Same order as `order`, so that `b64[i]` is the encoding of the i-th file.
    std::vector<fs::path> paths;
    for (const auto& [url, p] : order) paths.push_back(p);
    const std::vector<std::string> b64 = python_base64(paths);

    FakeNode node;
    {
        // One reply is queued per upload, each with its own hash, so a route that carried another
        // file's hash would show up in the manifest comparison.
        Script blobs = node.on("velkor_iroh_publishBlob");
        for (std::size_t i = 0; i < order.size(); ++i) blobs.result(json{{"velkor_uri", "velkor://blob/h" + std::to_string(i)}});
    }
    // The placement list mixes a string and a number on purpose: both count towards "2 node(s)",
    // but only the string gets a node line in the output.
    node.on("velkor_sitePublish").result(json::parse(R"({"site_id":"s1","version":3,"placement":["n1",7]})"));
    // A trailing separator on the directory changes no URL path.
    const RunResult r = run_velkor(deploy_args(dir.string() + "/", {"--price-per-request", "+0", "--replicas", "3",
                                                                    "--max-price-per-hour", "1267650600228229401496703205376",
                                                                    "--index-path", "", "--rpc", node.url()}));
    ASSERT_EQ(r.status, 0) << r;
    EXPECT_EQ(r.out, header("Deploy Site") +
                         warning("Not publishing /.env: it holds secrets (an environment file)") +
                         warning("Not publishing /a/.env.local: it holds secrets (an environment file)") +
                         field("Files", "8") + field("Single-page app", "yes") + success("Site deployed") +
                         field("Site ID", "s1") + field("Version", "3") + field("Placed on", "2 node(s)") +
                         field("  node", "n1") + info("Served at GET /sites/s1"));

    const auto requests = node.requests();
    // Eight uploads plus one manifest. This has to be an ASSERT, since the loop below indexes
    // `requests` by position.
    ASSERT_EQ(requests.size(), order.size() + 1);
    json routes = json::array();
    for (std::size_t i = 0; i < order.size(); ++i) {
        // Request ids start at 1 and go up by one per call, so file i carries id i + 1 and the
        // manifest gets id 9.
        EXPECT_TRUE(requests[i].body ==
                    rpc_body("velkor_iroh_publishBlob", R"({"bytes_b64":")" + b64[i] + "\"}", static_cast<int>(i + 1)))
            << order[i].first;
        json route = json::object();
        route["path"] = order[i].first;
        route["blob_hash"] = "h" + std::to_string(i);
        // Calls the same function the command's types are compared with, so this checks that a
        // route carries the right type for its file; the mapping itself is pinned by the first
        // test. Passing a full file system path works because folders do not affect the extension.
        route["content_type"] = std::string(site::content_type_for_path(order[i].second.string()));
        route["size"] = fs::file_size(order[i].second);
        routes.push_back(route);
    }
    // The keys are filled in the same order as in the literal manifest of the next test, with the
    // optional ones after `did_envelope`. Both prices are strings, which keeps large amounts
    // exact, while `replicas` is a number.
    json manifest = json::object();
    manifest["name"] = "blog";
    manifest["owner_did"] = "did:velkor:o";
    manifest["routes"] = routes;
    manifest["spa"] = true;
    manifest["did_envelope"] = "ab12";
    manifest["index_path"] = "";
    manifest["price_per_request"] = "0";
    manifest["replicas"] = 3;
    manifest["max_price_per_hour"] = "1267650600228229401496703205376";
    EXPECT_EQ(requests.back().body, rpc_body("velkor_sitePublish", manifest.dump(), static_cast<int>(order.size() + 1)));
}

TEST(Site, DeployRulesAndFailures) {
    TempDir tmp;
    const fs::path dir = tmp.path() / "out";
    write_fixture(dir / "index.html", "<html/>");
    write_fixture(dir / "app.js", "1");
    // Routes as the command should write them: `app.js` sorts first and so takes the first blob
    // reply. The sizes are the bytes written above, 1 for `1` and 7 for `<html/>`.
    const std::string route_index =
        R"({"path":"/app.js","blob_hash":"","content_type":"text/javascript; charset=utf-8","size":1},)"
        R"({"path":"/index.html","blob_hash":"h","content_type":"text/html; charset=utf-8","size":7})";
    // `extra` holds the flags added to the deploy, and `spa` is the mode expected both in the
    // printed field and in the manifest.
    struct Row {
        std::string name;
        std::vector<std::string> extra;
        bool spa;
    };
    // --spa wins over --no-spa; --no-spa turns the detected mode off.
    for (const Row& row : {Row{"detected", {}, true}, Row{"no-spa", {"--no-spa"}, false},
                           Row{"both", {"--no-spa", "--spa"}, true}}) {
        SCOPED_TRACE(row.name);
        FakeNode node;
        // Two edge cases of the prefix rule: a URI that is nothing but the prefix gives an empty
        // hash, and one without the prefix is used whole. They match the `blob_hash` values `""`
        // and `"h"` in `route_index`.
        node.on("velkor_iroh_publishBlob").result(json{{"velkor_uri", "velkor://blob/"}}).result(json{{"velkor_uri", "h"}});
        // An empty answer still counts as success; the output then falls back to an empty site ID,
        // version 0 and local placement.
        node.on("velkor_sitePublish").result(json::object());
        std::vector<std::string> args = deploy_args(dir.string());
        args.insert(args.end(), row.extra.begin(), row.extra.end());
        args.insert(args.end(), {"--rpc", node.url()});
        const RunResult r = run_velkor(args);
        ASSERT_EQ(r.status, 0) << r;
        EXPECT_EQ(r.out, header("Deploy Site") + field("Files", "2") + field("Single-page app", row.spa ? "yes" : "no") +
                             success("Site deployed") + field("Site ID", "") + field("Version", "0") +
                             field("Placement", "local (no remote node leased)") + info("Served at GET /sites/"));
        // Id 3 follows the two uploads. Optional settings that were not given are left out of the
        // manifest altogether, not sent as null or empty.
        EXPECT_EQ(node.requests().back().body,
                  rpc_body("velkor_sitePublish", R"({"name":"blog","owner_did":"did:velkor:o","routes":[)" + route_index +
                                                     R"(],"spa":)" + (row.spa ? "true" : "false") +
                                                     R"(,"did_envelope":"ab12"})",
                           3));
    }

    // Local refusals: nothing is sent.
    const fs::path empty_tree = tmp.path() / "hollow";
    fs::create_directories(empty_tree / "a" / "b");
    const fs::path only_secret = tmp.path() / "secret";
    write_fixture(only_secret / ".env", "K=V");
    const auto file = write_fixture(tmp.path() / "file.txt", "x");
    // The name holds a real tab character and the folder is never created. The error must show the
    // tab as the two characters `\t`.
    const std::string tab_dir = (tmp.path() / "tab\there").string();
    // In each case the header is already out when the directory is refused. A tree holding only an
    // environment file gets its warning first and then the same error as a tree of empty folders.
    const std::vector<CommandCase> refusals = {
        {.name = "a file", .args = deploy_args(file.string()), .out = header("Deploy Site"), .status = 1,
         .err = "Error: not a directory: \"" + file.string() + "\"\n"},
        {.name = "a missing path, quoted with its escapes", .args = deploy_args(tab_dir), .out = header("Deploy Site"),
         .status = 1, .err = "Error: not a directory: \"" + tmp.path().string() + "/tab\\there\"\n"},
        {.name = "only empty folders", .args = deploy_args(empty_tree.string()), .out = header("Deploy Site"),
         .status = 1, .err = "Error: no files under \"" + empty_tree.string() + "\"\n"},
        {.name = "only an environment file",
         .args = deploy_args(only_secret.string()),
         .out = header("Deploy Site") + warning("Not publishing /.env: it holds secrets (an environment file)"),
         .status = 1,
         .err = "Error: no files under \"" + only_secret.string() + "\"\n"},
    };
    for (const auto& row : refusals) check(row);

    // The first failure stops the deploy: no later blob, no manifest.
    FakeNode node;
    // `/app.js` is first in URL order, so it is the file named in the error, and a single recorded
    // request proves that `/index.html` was not tried.
    node.on("velkor_iroh_publishBlob").error(-32000, "boom");
    const RunResult failed = run_velkor(deploy_args(dir.string(), {"--rpc", node.url()}));
    EXPECT_EQ(failed.status, 1) << failed;
    EXPECT_EQ(failed.out, header("Deploy Site")) << failed;
    EXPECT_TRUE(starts_with(failed.err, "Error: publish blob for /app.js\n\nCaused by:\n    RPC error [-32000]: boom\n"))
        << failed;
    EXPECT_EQ(node.requests().size(), 1u);

    // A `velkor_uri` that is not a string is treated like a missing one.
    node.on("velkor_iroh_publishBlob").result(json{{"velkor_uri", 5}});
    // The node is reused from the run before; without this, the count below would include that
    // run's request.
    node.clear_requests();
    const RunResult no_uri = run_velkor(deploy_args(dir.string(), {"--rpc", node.url()}));
    EXPECT_EQ(no_uri.status, 1) << no_uri;
    EXPECT_TRUE(starts_with(no_uri.err, "Error: publishBlob returned no velkor_uri\n")) << no_uri;
    EXPECT_EQ(node.requests().size(), 1u);

    // The one scripted reply has to serve both uploads, so that the run gets as far as the
    // manifest and fails there.
    node.on("velkor_iroh_publishBlob").result(json{{"velkor_uri", "h"}});
    node.on("velkor_sitePublish").error(-32000, "taken");
    const RunResult manifest = run_velkor(deploy_args(dir.string(), {"--rpc", node.url()}));
    EXPECT_EQ(manifest.status, 1) << manifest;
    // The file count and mode are printed once all blobs are up and before the manifest is sent,
    // which is why they appear here but not after a failed upload.
    EXPECT_EQ(manifest.out, header("Deploy Site") + field("Files", "2") + field("Single-page app", "yes")) << manifest;
    EXPECT_TRUE(starts_with(manifest.err, "Error: RPC error [-32000]: taken\n")) << manifest;

    const std::string dead = refused_url();
    const RunResult gone = run_velkor(deploy_args(dir.string(), {"--rpc", dead}));
    EXPECT_EQ(gone.status, 1) << gone;
    EXPECT_EQ(gone.out, header("Deploy Site")) << gone;
    // Only the start is compared. The causes are numbered from 0 here, unlike the single cause of
    // the refused upload above.
    EXPECT_TRUE(starts_with(gone.err, "Error: publish blob for /app.js\n\nCaused by:\n    0: error sending request for url (" +
                                          dead + "/)"))
        << gone;
    // The first row leaves out the required envelope. The others sit just outside what is
    // accepted: 4294967296 is 2^32, one more than 32 unsigned bits hold, 1.5 is not a whole
    // number, and the last value is 2^128, one more than 128 unsigned bits hold.
    check_usage_errors({
        {{"site", "deploy", "--dir", dir.string(), "--name", "n", "--owner-did", "o"}, "--did-envelope"},
        {deploy_args(dir.string(), {"--replicas", "4294967296"}), "--replicas"},
        {deploy_args(dir.string(), {"--price-per-request", "1.5"}), "--price-per-request"},
        {deploy_args(dir.string(), {"--max-price-per-hour", "340282366920938463463374607431768211456"}),
         "--max-price-per-hour"},
    });
}

TEST(Site, ManagementSendsItsParamsAndPrintsTheAnswer) {
    const std::vector<std::string> own = {"--owner-did", "did:o", "--did-envelope", "ee"};
    // Appends the owner options to a copy of the arguments. `ownp` below is the JSON they should
    // turn into, so `own` and `ownp` must change together.
    auto with = [&](std::vector<std::string> a, bool owned = true) {
        if (owned) a.insert(a.end(), own.begin(), own.end());
        return a;
    };
    // Written without braces so that it can be spliced in as the last members of a params object.
    const std::string ownp = R"("owner_did":"did:o","did_envelope":"ee")";
    const json reply = json{{"ok", true}};
    const std::string shown = "{\n  \"ok\": true\n}\n";
    // An empty `success` marks a sub-command that prints the node's answer alone, with no success
    // line before it.
    struct Row {
        std::vector<std::string> args;
        std::string method;
        std::string params;
        std::string success;
    };
    // Params are compared in the order the command writes them, not the order of the flags:
    // `set-alias` sends `hostname` before `site_id`. An absent owner filter gives `{}` while an
    // empty one is sent as `""`, and serving nodes keep the order given, or become an empty array
    // when there are none.
    const std::vector<Row> rows = {
        {{"site", "get", "--site-id", "s"}, "velkor_siteGet", R"({"site_id":"s"})", ""},
        {{"site", "list"}, "velkor_listSites", "{}", ""},
        {{"site", "list", "--owner-did", ""}, "velkor_listSites", R"({"owner_did":""})", ""},
        {with({"site", "remove", "--site-id", "s"}), "velkor_siteRemove", R"({"site_id":"s",)" + ownp + "}", "Site removed"},
        {with({"site", "set-alias", "--site-id", "s", "--hostname", "h"}), "velkor_siteSetAlias",
         R"({"hostname":"h","site_id":"s",)" + ownp + "}", "Alias set"},
        {{"site", "get-alias", "--hostname", "h"}, "velkor_siteGetAlias", R"({"hostname":"h"})", ""},
        {{"site", "list-aliases", "--owner-did", "did:o"}, "velkor_listSiteAliases", R"({"owner_did":"did:o"})", ""},
        {with({"site", "remove-alias", "--hostname", ""}), "velkor_siteRemoveAlias", R"({"hostname":"",)" + ownp + "}",
         "Alias removed"},
        {with({"site", "set-placement", "--site-id", "s"}), "velkor_siteSetPlacement",
         R"({"site_id":"s","serving_nodes":[],)" + ownp + "}", "Placement set"},
        {with({"site", "set-placement", "--serving-node", "B", "--site-id", "s", "--serving-node", "A"}),
         "velkor_siteSetPlacement", R"({"site_id":"s","serving_nodes":["B","A"],)" + ownp + "}", "Placement set"},
        {{"site", "get-placement", "--site-id", "s"}, "velkor_siteGetPlacement", R"({"site_id":"s"})", ""},
        {{"site", "list-placements"}, "velkor_listSitePlacements", "{}", ""},
        {with({"site", "remove-placement", "--site-id", "s"}), "velkor_siteRemovePlacement",
         R"({"site_id":"s",)" + ownp + "}", "Placement cleared"},
        {with({"site", "domain", "verify", "--hostname", "h"}), "velkor_siteVerifyDomain",
         R"({"hostname":"h",)" + ownp + "}", "Custom domain verified \u2014 TLS is issued on first request"},
        {{"site", "domain", "get", "--hostname", "h"}, "velkor_siteGetDomain", R"({"hostname":"h"})", ""},
        {{"site", "domain", "list"}, "velkor_listSiteDomains", "{}", ""},
        {with({"site", "domain", "remove", "--hostname", "h"}), "velkor_siteRemoveDomain",
         R"({"hostname":"h",)" + ownp + "}", "Custom domain removed"},
    };
    for (const Row& r : rows) {
        check({.name = r.method + " " + r.params, .args = r.args, .method = r.method, .params = r.params,
               .reply = reply, .out = (r.success.empty() ? "" : success(r.success)) + shown});
    }

    // A claim prints what to publish, then the answer.
    const json claim = json::parse(
        R"({"dns_records":[{"name":"_velkor-challenge.example.com","record_type":"TXT","value":"tok"},)"
        R"({"name":"a-name-that-is-longer-than-thirty-two-chars.example.com","record_type":"CNAME"},"odd"]})");
    const std::string intro = "\nPublish these DNS records at your domain registrar, then run:\n"
                              "  velkor site domain verify --hostname example.com --owner-did did:o --did-envelope <hex>\n\n";
    const std::string outro = "\nOnce these resolve, `verify` admits the domain and TLS is issued automatically \u2014 "
                              "no certificate or web-server setup on your side.\n\n";
    const std::string placeholder = "<ask your operator for its edge address>";
    // Names are padded to 32 columns and types to 7, each followed by one space: the 29-character
    // challenge name is followed by 4 spaces and `TXT` by 5. A name longer than 32 is printed
    // whole and pushes its row to the right.
    check({.name = "domain add",
           .args = with({"site", "domain", "add", "--hostname", "example.com", "--site-id", "s"}),
           .method = "velkor_siteClaimDomain",
           .params = R"({"hostname":"example.com","site_id":"s",)" + ownp + "}",
           .reply = claim,
           .out = success("Custom domain claimed") + intro +
                  "       _velkor-challenge.example.com    TXT     tok\n"
                  "       a-name-that-is-longer-than-thirty-two-chars.example.com CNAME   " + placeholder + "\n" +
                  "       " + std::string(32, ' ') + " " + std::string(7, ' ') + " " + placeholder + "\n" + outro +
                  claim.dump(2) + "\n"});
    // When `dns_records` is not an array, no rows are printed, but the text around them and the
    // raw answer still are.
    check({.name = "domain add without records",
           .args = with({"site", "domain", "add", "--hostname", "example.com", "--site-id", "s"}),
           .method = "velkor_siteClaimDomain",
           .params = R"({"hostname":"example.com","site_id":"s",)" + ownp + "}",
           .reply = json{{"dns_records", "none"}},
           .out = success("Custom domain claimed") + intro + outro + "{\n  \"dns_records\": \"none\"\n}\n"});
    check({.name = "a failed change prints nothing",
           .args = with({"site", "remove", "--site-id", "s"}),
           .method = "velkor_siteRemove",
           .params = R"({"site_id":"s",)" + ownp + "}",
           .error = kNodeBoom,
           .status = 1,
           .err = "Error: RPC error [-32000]: boom\n"});

    check_dead_node({"site", "list-placements"});
    // A missing owner is reported by its option name, a group called without a sub-command shows
    // its usage, and an unknown sub-command is named in the message.
    check_usage_errors({
        {{"site", "remove", "--site-id", "s", "--did-envelope", "e"}, "--owner-did"},
        {{"site", "domain"}, "Usage"},
        {{"site", "domain", "publish"}, "publish"},
        {{"site"}, "Usage"},
    });
}

}  // namespace
}  // namespace velkor::test
