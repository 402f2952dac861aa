// `canton` against the fake node: every sub-command's params (optional keys
// present or absent, the network added by the client for Canton methods
// only), its output, the credentials as headers only (the admin-token rule
// before anything is sent, secrets never shown in help), the local checks of
// DAML commands and files, usage errors and a failed node.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "command_case.hpp"
#include "support/file_util.hpp"
#include "support/screen.hpp"
#include "support/temp_dir.hpp"

namespace velkor::test {
namespace {

// An admin sub-command must end with exactly this line when neither the option nor the environment
// supplies a token. Three rows below rely on it (parties, upload-dar, idp-delete), and each also
// lists the output that has to appear before it.
const std::string kMissingToken = "Error: missing admin token (pass --admin-token or set VELKOR_ADMIN_TOKEN)\n";

// Builds run options that differ from the defaults only in their environment. The element type is
// spelled out so that callers can write brace pairs such as {{"NAME", "value"}}; the value is
// optional, so an entry may also carry none.
RunOptions with_env(std::initializer_list<std::pair<const std::string, std::optional<std::string>>> vars) {
    RunOptions o;
    // The list's elements live only as long as the caller's expression, so they go into the
    // options' own container here and the list itself is not kept.
    o.env = EnvVars(vars);
    return o;
}

// The rows also pin the order of the local checks. grant-rights with nothing to grant fails before
// any header; upload-dar reads the file and prints its size before it asks for the token;
// submit-with-mandate reads the checkout file before it looks at the command type, so "nope" is
// not what gets reported. The network, when there is one, is the last key. It may come from the
// environment, as "env-net" does for mirror-obligation, while allocate-party is given one and must
// still send just its two keys.
TEST(Canton, EachSubCommandSendsItsParamsAndPrintsTheAnswer) {
    // Stays in scope until the test ends, because the rows hold paths into it that are opened only
    // when check runs the commands.
    TempDir dir;
    // The keys run vc, b, a, which is not alphabetical, and the mandate row lists them in that
    // same order in its params. Change this text and that row together.
    const auto checkout = write_fixture(dir.path() / "checkout.json", R"({"vc":"signed","b":1,"a":2})");
    // An array rather than an object: a mandate file may hold any JSON value, and it must arrive
    // unchanged as "payment":[1].
    const auto payment = write_fixture(dir.path() / "payment.json", "[1]");
    // This file exists but does not parse, so the payment row gets "is not valid JSON", unlike the
    // path below, which fails at reading.
    const auto bad = write_fixture(dir.path() / "bad.json", "");
    // No file is written under this name. Two commands share it and word the failure differently:
    // the mandate option says "could not read '...'", while upload-dar says "failed to read DAR
    // file ..." and adds "(os error 2)". It is kept as a string because both expected messages are
    // joined from it.
    const std::string missing = (dir.path() / "missing.json").string();
    // Three bytes are 24 bits, which base64 splits into four groups of six: 24, 22, 9 and 35,
    // giving "YWJj" with no padding. The row also expects the size to be printed as 3, so the
    // content, the encoded text and the size must change together.
    const auto dar3 = write_fixture(dir.path() / "pkg.dar", "abc");
    // Used just for the run without a token: the file and its size of 1 are printed, then the
    // command stops, so this content is not uploaded.
    const auto dar1 = write_fixture(dir.path() / "one.dar", "a");
    // Shared by the rows that take the token from the environment. The allocate-party and
    // grant-rights rows pass --admin-token instead, and mirror-obligation builds its own options
    // because it needs a network variable as well.
    const RunOptions admin = with_env({{"VELKOR_ADMIN_TOKEN", "tok"}});
    // The printed form of the reply below: two-space indent and a closing newline. The two must be
    // changed together.
    const std::string obj = "{\n  \"ok\": true\n}\n";
    // The inner pair starts with a string, so the braces build an object and not an array. Most
    // replies are JSON values like this one, but the row with integers beyond 64 bits gives its
    // reply as raw text: 18446744073709551616 is one more than the largest unsigned 64-bit
    // integer, and a JSON value would have turned it into a rounded double before the command ever
    // saw it.
    const json ok = json{{"ok", true}};
    // Complete except for --create-arguments, so that is the one thing left to report. Options
    // that belong to the other command type are ignored without being parsed: the create row
    // passes "{" as its choice argument and the exercise row passes "{" as its create arguments,
    // and both must still succeed.
    const std::vector<std::string> create = {"canton", "submit", "--command-type", "create", "--template", "T:M"};

    // Several replies are odd on purpose of the case. For domains, "enabled" must be the boolean
    // true: the string "true" prints No. Entries that lack keys, or are no object at all like "x",
    // still get a table row filled with "unknown" and "-", and a finality of 2.5 shows "-" where
    // 12 is printed. An empty contract still counts, hence "Total: 2". After a submit, the type
    // and template are printed although the reply lacks them, while a null exercise result and the
    // number 5 as choice give no line.
    const std::vector<CommandCase> rows = {
        {.name = "health: {}",
         .args = {"canton", "health"},
         .method = "velkor_canton_health",
         .params = "{}",
         .reply = ok,
         .out = header("Canton Health") + obj},
        {.name = "version: the network is added by the client",
         .args = {"canton", "version", "--canton-network", "mainnet"},
         .method = "velkor_canton_version",
         .params = R"({"canton_network":"mainnet"})",
         .reply = nullptr,
         .error = NodeError{-32000, "boom"},
         .out = header("Canton Version"),
         .status = 1,
         .err = "Error: RPC error [-32000]: boom\n"},
        {.name = "coin-balance with the token from the environment",
         .args = {"canton", "coin-balance"},
         .method = "velkor_canton_coinBalance",
         .params = "{}",
         .reply = json::array(),
         .out = header("Canton Coin Balance") + "[]\n",
         .options = admin},
        {.name = "parties without a token: nothing sent",
         .args = {"canton", "parties"},
         .out = header("Canton Parties"),
         .status = 1,
         .err = kMissingToken},
        {.name = "domains: a table when enabled",
         .args = {"canton", "domains"},
         .method = "velkor_listCantonDomains",
         .params = "{}",
         .reply = json::parse(R"({"enabled":true,"domains":[{"id":"d1","name":"global","native_token":"CC",
             "finality_time_secs":12},{"finality_time_secs":2.5},"x"]})"),
         .out = header("Canton Domains") + field("Canton Enabled", "Yes") +
                table({"ID", "Name", "Native Token", "Finality (s)"},
                      {{"d1", "global", "CC", "12"}, {"unknown", "unknown", "-", "-"}, {"unknown", "unknown", "-", "-"}})},
        {.name = "domains: not enabled, the node's message",
         .args = {"canton", "domains"},
         .method = "velkor_listCantonDomains",
         .params = "{}",
         .reply = json::parse(R"({"enabled":"true","message":"Canton is off","domains":[]})"),
         .out = header("Canton Domains") + field("Canton Enabled", "No") + info("Canton is off")},
        {.name = "contracts: templates in order with repeats, the parsed query",
         .args = {"canton", "contracts", "--template", "A", "--template", "B", "--template", "A", "--query",
                  R"( {"owner" : "alice"} )"},
         .method = "velkor_listDamlContracts",
         .params = R"({"template_ids":["A","B","A"],"query":{"owner":"alice"}})",
         .reply = json::parse(R"({"contracts":[{"contract_id":"c1","template_id":"A","payload":{"a": 1, "b": [2]}},{}]})"),
         .out = header("DAML Contracts") +
                table({"Contract ID", "Template", "Payload"}, {{"c1", "A", R"({"a":1,"b":[2]})"}, {"unknown", "unknown", ""}}) +
                "Total: 2 contracts\n"},
        {.name = "contracts: a query that is no JSON sends nothing",
         .args = {"canton", "contracts", "--template", "A", "--query", "{} x"},
         .out = header("DAML Contracts"),
         .status = 1,
         .err = "Error: --query is not valid JSON: "},
        {.name = "submit create: only the create keys; act_as empty",
         .args = {"canton", "submit", "--command-type", "create", "--template", "T:M", "--create-arguments",
                  R"({"b":1,"a":2})", "--contract-id", "c", "--choice", "x", "--choice-argument", "{", "--act-as", ""},
         .method = "velkor_submitDamlCommand",
         .params = R"({"command_type":"create","template_id":"T:M","create_arguments":{"b":1,"a":2},"act_as":""})",
         .reply = json::parse(R"({"contract_id":"c9","choice":5,"payload":{},"exercise_result":null})"),
         .out = header("Submit DAML Command") + success("DAML command submitted.") + "\n" +
                field("Command Type", "create") + field("Template ID", "T:M") + field("Contract ID", "c9") +
                field("Payload", "{}")},
        {.name = "submit exercise: five keys, the network last",
         .args = {"canton", "submit", "--command-type", "exercise", "--template", "T:M", "--contract-id", "c1",
                  "--choice", "Transfer", "--choice-argument", "null", "--create-arguments", "{", "--canton-network",
                  "n1"},
         .method = "velkor_submitDamlCommand",
         .params = R"({"command_type":"exercise","template_id":"T:M","contract_id":"c1","choice":"Transfer",)"
                   R"("choice_argument":null,"canton_network":"n1"})",
         .reply = json::parse(R"({"exercise_result":{"x":[1]}})"),
         .out = header("Submit DAML Command") + success("DAML command submitted.") + "\n" +
                field("Command Type", "exercise") + field("Template ID", "T:M") +
                field("Exercise Result", "{\n  \"x\": [\n    1\n  ]\n}")},
        {.name = "submit: integers beyond 64 bits print every digit",
         .args = {"canton", "submit", "--command-type", "create", "--template", "T:M", "--create-arguments", "{}"},
         .method = "velkor_submitDamlCommand",
         .params = R"({"command_type":"create","template_id":"T:M","create_arguments":{}})",
         .reply_text = R"({"payload":{"x":[18446744073709551616]},"exercise_result":[-99999999999999999999,1.5]})",
         .out = header("Submit DAML Command") + success("DAML command submitted.") + "\n" +
                field("Command Type", "create") + field("Template ID", "T:M") +
                field("Payload", "{\n  \"x\": [\n    18446744073709551616\n  ]\n}") +
                field("Exercise Result", "[\n  -99999999999999999999,\n  1.5\n]")},
        {.name = "submit: an unsupported command type",
         .args = {"canton", "submit", "--command-type", "Create", "--template", "T"},
         .out = header("Submit DAML Command"),
         .status = 1,
         .err = "Error: Unsupported command type 'Create' (supported: create, exercise)\n"},
        {.name = "submit: create without arguments",
         .args = create,
         .out = header("Submit DAML Command"),
         .status = 1,
         .err = "Error: --create-arguments is required for create commands\n"},
        {.name = "submit: exercise reports the contract id first",
         .args = {"canton", "submit", "--command-type", "exercise", "--template", "T"},
         .out = header("Submit DAML Command"),
         .status = 1,
         .err = "Error: --contract-id is required for exercise commands\n"},
        {.name = "submit: a broken choice argument",
         .args = {"canton", "submit", "--command-type", "exercise", "--template", "T", "--contract-id", "c",
                  "--choice", "x", "--choice-argument", "[1"},
         .out = header("Submit DAML Command"),
         .status = 1,
         .err = "Error: --choice-argument is not valid JSON: "},
        {.name = "submit-with-mandate: the pair after the command",
         .args = {"canton", "submit-with-mandate", "--checkout-vdc", checkout.string(), "--payment-vdc",
                  payment.string(), "--command-type", "create", "--template", "T", "--create-arguments", "[]"},
         .method = "velkor_canton_submitWithMandate",
         .params = R"({"command_type":"create","template_id":"T","create_arguments":[],)"
                   R"("mandate":{"checkout":{"vc":"signed","b":1,"a":2},"payment":[1]}})",
         .reply = "receipt",
         .out = header("Submit DAML Command with Mandate") + success("Mandate accepted, DAML command submitted.") +
                "\n\"receipt\"\n"},
        {.name = "submit-with-mandate: the checkout file before the command type",
         .args = {"canton", "submit-with-mandate", "--checkout-vdc", missing, "--payment-vdc", payment.string(),
                  "--command-type", "nope", "--template", "T"},
         .out = header("Submit DAML Command with Mandate"),
         .status = 1,
         .err = "Error: --checkout-vdc could not read '" + missing + "': No such file or directory"},
        {.name = "submit-with-mandate: an empty payment file",
         .args = {"canton", "submit-with-mandate", "--checkout-vdc", checkout.string(), "--payment-vdc", bad.string(),
                  "--command-type", "create", "--template", "T", "--create-arguments", "1"},
         .out = header("Submit DAML Command with Mandate"),
         .status = 1,
         .err = "Error: --payment-vdc is not valid JSON: "},
        {.name = "get-transaction: the id as typed",
         .args = {"canton", "get-transaction", "--update-id", "0xAB"},
         .method = "velkor_canton_getTransaction",
         .params = R"({"update_id":"0xAB"})",
         .reply = ok,
         .out = header("Canton Get Transaction") + obj},
        {.name = "upload-dar: base64 without padding for 3 bytes",
         .args = {"canton", "upload-dar", "--file", dar3.string(), "--canton-network", "n"},
         .method = "velkor_canton_uploadDar",
         .params = R"({"dar_content_base64":"YWJj","canton_network":"n"})",
         .reply = ok,
         .out = header("Canton Upload DAR") + field("File", dar3.string()) + field("Size (bytes)", "3") +
                success("DAR uploaded.") + "\n" + obj,
         .options = admin},
        {.name = "upload-dar: the file is read before the token is asked for",
         .args = {"canton", "upload-dar", "--file", dar1.string()},
         .out = header("Canton Upload DAR") + field("File", dar1.string()) + field("Size (bytes)", "1"),
         .status = 1,
         .err = kMissingToken},
        {.name = "upload-dar: a missing file",
         .args = {"canton", "upload-dar", "--file", missing},
         .out = header("Canton Upload DAR"),
         .status = 1,
         .err = "Error: failed to read DAR file " + missing + ": No such file or directory (os error 2)\n"},
        {.name = "allocate-party: the network never reaches this method",
         .args = {"canton", "allocate-party", "--hint", "alice", "--display-name", "Alice", "--canton-network", "n",
                  "--admin-token", "t"},
         .method = "velkor_allocateParty",
         .params = R"({"party_id_hint":"alice","display_name":"Alice"})",
         .reply = "alice::1220",
         .out = header("Canton Allocate Party") + field("Party ID Hint", "alice") + success("Party allocated.") +
                "\n\"alice::1220\"\n"},
        {.name = "grant-rights: CanActAs alone by default",
         .args = {"canton", "grant-rights", "--party", "p::1", "--admin-token", "t"},
         .method = "velkor_canton_grantUserRights",
         .params = R"({"party":"p::1","can_act_as":true,"can_read_as":false})",
         .reply = ok,
         .out = header("Canton Grant User Rights") + field("Party", "p::1") + field("Can Act As", "true") +
                field("Can Read As", "false") + success("Rights granted.") + "\n" + obj},
        {.name = "grant-rights: read only, every key",
         .args = {"canton", "grant-rights", "--party", "p", "--can-act-as", "false", "--can-read-as", "--user-id", "u",
                  "--identity-provider-id", "idp", "--canton-network", "n", "--admin-token", "t"},
         .method = "velkor_canton_grantUserRights",
         .params = R"({"user_id":"u","party":"p","can_act_as":false,"can_read_as":true,"identity_provider_id":"idp",)"
                   R"("canton_network":"n"})",
         .reply = ok,
         .out = header("Canton Grant User Rights") + field("Party", "p") + field("Can Act As", "false") +
                field("Can Read As", "true") + success("Rights granted.") + "\n" + obj},
        {.name = "grant-rights: nothing to grant, before anything else",
         .args = {"canton", "grant-rights", "--party", "p", "--can-act-as", "false"},
         .status = 1,
         .err = "Error: At least one of --can-act-as or --can-read-as must be true\n"},
        {.name = "list-rights: only the network",
         .args = {"canton", "list-rights", "--canton-network", "n"},
         .method = "velkor_canton_listUserRights",
         .params = R"({"canton_network":"n"})",
         .reply = json::array(),
         .out = header("Canton List User Rights") + "[]\n",
         .options = admin},
        {.name = "list-analytics: the key handle",
         .args = {"canton", "list-analytics", "--key-id", "abcd"},
         .method = "velkor_canton_listApiKeyAnalytics",
         .params = R"({"key_id":"abcd"})",
         .reply = ok,
         .out = header("Canton API Key Analytics") + obj,
         .options = admin},
        {.name = "aggregate-analytics: the default label",
         .args = {"canton", "aggregate-analytics"},
         .method = "velkor_canton_aggregateAnalytics",
         .params = R"({"group_by":"subject"})",
         .reply = ok,
         .out = header("Canton Aggregate Analytics") + obj,
         .options = admin},
        {.name = "watch-party: ids never split, repeats kept",
         .args = {"canton", "watch-party", "--party", "p", "--template-id", "A,B", "--template-id", "A"},
         .method = "velkor_canton_watchParty",
         .params = R"({"party":"p","template_ids":["A,B","A"]})",
         .reply = ok,
         .out = header("Canton Watch Party") + obj},
        {.name = "idp-create",
         .args = {"canton", "idp-create", "--identity-provider-id", "i", "--issuer-url", " X ", "--jwks-url", "j",
                  "--audience", "a", "--canton-network", "n"},
         .method = "velkor_canton_createIdp",
         .params = R"({"identity_provider_id":"i","issuer_url":" X ","jwks_url":"j","audience":"a","canton_network":"n"})",
         .reply = ok,
         .out = header("Canton Create IDP") + obj,
         .options = admin},
        {.name = "idp-delete without a token",
         .args = {"canton", "idp-delete", "--identity-provider-id", "i"},
         .out = header("Canton Delete IDP"),
         .status = 1,
         .err = kMissingToken},
        {.name = "mirror-workflow",
         .args = {"canton", "mirror-workflow", "--workflow-id", "0xW", "--synchronizer-id", "s"},
         .method = "velkor_mirrorWorkflowToCanton",
         .params = R"({"workflow_id":"0xW","synchronizer_id":"s"})",
         .reply = ok,
         .out = header("Canton Mirror Workflow") + obj,
         .options = admin},
        {.name = "mirror-obligation: the network third",
         .args = {"canton", "mirror-obligation", "--obligation-id", "o", "--parent-contract-id", "pc"},
         .method = "velkor_mirrorObligationToCanton",
         .params = R"({"obligation_id":"o","parent_contract_id":"pc","canton_network":"env-net"})",
         .reply = ok,
         .out = header("Canton Mirror Obligation") + obj,
         .options = with_env({{"VELKOR_ADMIN_TOKEN", "tok"}, {"VELKOR_CANTON_NETWORK", "env-net"}})},
    };
    // Each row carries its own arguments, reply and options, so rows can be added or moved freely.
    // The rows without a method are those that must fail locally, and all of them expect status 1.
    for (const auto& row : rows) check(row);

    // The header comes before the call, so it is still expected when no node answers.
    check_dead_node({"canton", "health"}, header("Canton Health"));
    // Each entry pairs a command line with text the usage error must mention. The two grant
    // options differ in kind: --can-act-as takes a value, where "false" is accepted above and
    // "yes" is refused here, while --can-read-as is a bare flag and refuses even "=true".
    check_usage_errors({
        {{"canton", "contracts"}, "--template"},
        {{"canton", "get-transaction"}, "--update-id"},
        {{"canton", "submit", "--template", "T"}, "--command-type"},
        {{"canton", "grant-rights", "--party", "p", "--can-act-as", "yes"}, "--can-act-as"},
        {{"canton", "grant-rights", "--party", "p", "--can-read-as=true"}, "--can-read-as"},
        {{"canton", "watch-party", "--party", "p"}, "--template-id"},
        {{"canton"}, "Usage"},
    });
}

// Credentials travel as headers only: the option's own, else the
// environment's; an empty option sets nothing. Their values never show in help.
TEST(Canton, CredentialsAreHeadersOnlyAndNeverShown) {
    struct Row {
        std::vector<std::string> args;
        EnvVars env;
        // For both credentials, no value means the header must be absent from the request.
        std::optional<std::string> api_key;
        std::optional<std::string> admin_token;
    };
    // The rows cover neither source, the environment alone, and the option winning over the
    // environment: with "vlk_opt" and "vlk_env" both given, "vlk_opt" is sent. The last row checks
    // that both headers can travel on one request.
    const Row rows[] = {
        {{"canton", "health"}, {}, std::nullopt, std::nullopt},
        {{"canton", "health"}, {{"VELKOR_API_KEY", "vlk_env"}}, "vlk_env", std::nullopt},
        {{"canton", "health", "--api-key", "vlk_opt"}, {{"VELKOR_API_KEY", "vlk_env"}}, "vlk_opt", std::nullopt},
        {{"canton", "idp-list", "--admin-token", "opt"}, {{"VELKOR_ADMIN_TOKEN", "env"}}, std::nullopt, "opt"},
        {{"canton", "idp-list", "--admin-token", ""}, {}, std::nullopt, std::nullopt},
        {{"canton", "idp-list"}, {{"VELKOR_ADMIN_TOKEN", "env"}, {"VELKOR_API_KEY", "k"}}, "k", "env"},
    };
    for (const Row& r : rows) {
        // A fresh node for each row, so that the first recorded request belongs to this run.
        FakeNode node;
        // Both methods get an answer, so one set-up serves the health rows and the idp-list rows.
        node.on("velkor_canton_health").result(true);
        node.on("velkor_canton_listIdps").result(true);
        std::vector<std::string> args = r.args;
        // The address is known only once the node exists, so it cannot be part of the table.
        args.insert(args.end(), {"--rpc", node.url()});
        RunOptions options;
        options.env = r.env;
        const RunResult res = run_velkor(args, options);
        // Stops the test here if the run failed, since the lines below need a recorded request.
        ASSERT_EQ(res.status, 0) << res;
        const auto request = node.requests().at(0);
        EXPECT_EQ(request.header("X-Velkor-Api-Key"), r.api_key) << res;
        EXPECT_EQ(request.header("X-Velkor-Admin-Token"), r.admin_token) << res;
        EXPECT_EQ(request.body_json().at("params"), json::object()) << "credentials never go into the params";
        // Each value is searched as a plain substring. For the row whose key is "k", the output
        // may therefore not contain that letter anywhere, which matters when a title or the reply
        // is changed.
        for (const auto& [name, value] : r.env) {
            // An entry without a value has nothing to search for.
            if (value) {
                EXPECT_EQ(res.out.find(*value), std::string::npos) << "a secret was printed";
            }
        }
    }

    // Help treats the two variables differently: the token's name appears without its value, while
    // the network is shown together with its current value.
    const RunResult help = run_velkor({"canton", "grant-rights", "--help"},
                                      with_env({{"VELKOR_ADMIN_TOKEN", "s3cr3t-token"}, {"VELKOR_CANTON_NETWORK", "devnet"}}));
    EXPECT_EQ(help.status, 0) << help;
    EXPECT_NE(help.out.find("VELKOR_ADMIN_TOKEN"), std::string::npos) << help;
    // The value is distinctive enough that it cannot turn up in the help text by chance.
    EXPECT_EQ(help.out.find("s3cr3t-token"), std::string::npos) << help;
    EXPECT_NE(help.out.find("VELKOR_CANTON_NETWORK=devnet"), std::string::npos) << help;
}

// On a terminal, a JSON option that does not read fails below the spinner:
// the header, then the spinner's line, then the error; nothing is sent.
TEST(Canton, ABadJsonOptionFailsBelowTheSpinner) {
    struct Row {
        // Given without the leading "canton", which the loop puts in front.
        std::vector<std::string> args;
        // The title has no colon here; the lookup adds it. The error is only the start of its
        // line, so the parser's own detail after "is not valid JSON: " stays out of the table.
        std::string title, spinner, error;
    };
    // The second row has no bad JSON: "Create" fails because command types are case-sensitive, and
    // that error must land in the same place.
    const Row rows[] = {
        {{"contracts", "--template", "A", "--query", "{} x"},
         "DAML Contracts",
         "Loading contracts...",
         "Error: --query is not valid JSON: "},
        {{"submit", "--command-type", "Create", "--template", "T"},
         "Submit DAML Command",
         "Submitting command...",
         "Error: Unsupported command type 'Create' (supported: create, exercise)"},
        {{"submit", "--command-type", "create", "--template", "T", "--create-arguments", "{"},
         "Submit DAML Command",
         "Submitting command...",
         "Error: --create-arguments is not valid JSON: "},
    };
    for (const Row& row : rows) {
        FakeNode node;
        std::vector<std::string> args = {"canton"};
        args.insert(args.end(), row.args.begin(), row.args.end());
        args.insert(args.end(), {"--rpc", node.url()});
        // Runs on a pseudo-terminal, so the spinner is drawn and the error arrives in the same
        // output as the header.
        const RunResult r = run_velkor_pty(args, with_env({{"VELKOR_NO_BANNER", "1"}}));
        EXPECT_EQ(r.status, 1) << r;
        // The spinner's text speaks of loading or submitting, yet the option is rejected before
        // any request is made.
        EXPECT_TRUE(node.requests().empty()) << r;
        Screen screen(40, 200);
        // Replaying the output gives the rows as a user would see them, so the checks need not
        // match the control sequences in the raw text.
        screen.feed(r.out);
        const std::vector<std::string> shown = screen.rows();
        // The whole row must equal the title plus a colon. If none does, the result is the number
        // of rows, which the next check turns into a failure.
        const auto title =
            static_cast<std::size_t>(std::find(shown.begin(), shown.end(), row.title + ":") - shown.begin());
        // Must come before the indexing below, which is not bounds-checked. With the title in row
        // 0, the spinner is expected in row 2 and the error in row 3, so at least four rows are
        // needed.
        ASSERT_LT(title + 3, shown.size()) << screen.dump();
        // Only the end is compared, so whatever the spinner draws before its text does not matter.
        EXPECT_TRUE(shown[title + 2].ends_with(" " + row.spinner)) << screen.dump();
        // The error has to begin in the first column of its own row; one appended to the spinner's
        // line would fail.
        EXPECT_TRUE(shown[title + 3].starts_with(row.error)) << screen.dump();
    }
}

}  // namespace
}  // namespace velkor::test
