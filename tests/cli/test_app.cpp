// `app` against the fake node: registrations and status changes with their
// DID envelopes, settlement authorisations with their signatures (both
// checked by python's `cryptography` over bytes it rebuilds itself), the
// reads, the argument checks that refuse before anything is sent, and the
// parser's refusals.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "command_case.hpp"

namespace velkor::test {
namespace {

// The seed and public key of RFC 8032's first Ed25519 test vector.
const std::string kSeed = "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60";
// Must stay the public half of kSeed: the command is given the seed, and the python checks verify
// with this key. It also serves as an ordinary 32-byte key value for a `--key` argument in the
// registration test.
const std::string kPublic = "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a";

// Runs a script from the test directory with `job` as JSON on its standard input and returns what
// it printed. A non-zero exit is recorded as a failure but does not stop the caller, which goes on
// to compare whatever output there was.
std::string python(const std::string& script, const json& job) {
    const RunResult r = run_process({"python3", std::string(VELKOR_TEST_DIR) + "/" + script}, make_env({}, nullptr),
                                    {.input = job.dump()});
    EXPECT_EQ(r.status, 0) << r;
    return r.out;
}

// The envelope of a registry change verified by python: signed by the
// seed's key for `did` and the request's method, over the SHA-256 of the
// change's bytes as python lays them out.
void envelope_verifies(const std::string& kind, const json& params, const std::string& did,
                       const std::string& method) {
    // The digest is rebuilt from the params that were sent, not from the command line, so a
    // signature over bytes that differ from the request shows up in the last comparison below.
    const std::string digest = python("app_check.py", {{"kind", kind}, {"params", params}});
    // The key, the envelope and the domain string go in as arguments, and the script answers with
    // the envelope's fields as JSON. `params` must therefore still hold "envelope" when this
    // helper is called.
    const RunResult r = run_process({"python3", std::string(VELKOR_TEST_DIR) + "/did_envelope_check.py", kPublic,
                                     params.at("envelope").get<std::string>(), "velkor-did-envelope-v1"},
                                    make_env({}, nullptr));
    // A failed check leaves this helper before its output is parsed as JSON. ASSERT returns from
    // the helper alone, so the calling test carries on.
    ASSERT_EQ(r.status, 0) << r;
    const json fields = json::parse(r.out);
    EXPECT_EQ(fields.at("did"), did);
    EXPECT_EQ(fields.at("method"), method);
    // app_check.py ends its digest with a newline, which the hash inside the envelope lacks, so
    // one is added before comparing.
    EXPECT_EQ(fields.at("params_hash").get<std::string>() + "\n", digest);
}

// A settlement authorisation's signature verified by python over the
// digest it rebuilds.
void settlement_verifies(const json& params) {
    // The public key travels in the job, so one script both rebuilds the digest and checks the
    // signature, answering "ok" on a line of its own.
    EXPECT_EQ(python("app_check.py", {{"kind", "settle"}, {"params", params}, {"pub", kPublic}}), "ok\n");
}

// The developer and wallet are fixed to the values in kRecord; the rest varies by case. The
// "Signing Keys" line is left to the callers because it is printed only when the reply has that
// list.
std::string record_lines(const std::string& id, const std::string& margin, const std::string& active) {
    return field("App ID", id) + field("Developer DID", "did:dev") + field("App Wallet", "0xw") +
           field("Margin (bps)", margin) + field("Active", active);
}

// A node's answer, not a request. The two signing keys are plain numbers on purpose or not, they
// still count: the printout gives the length of the list, 2, without looking inside it.
const json kRecord = json::parse(
    R"({"app_id":"a1","developer_did":"did:dev","app_wallet":"0xw","margin_bps":25,"active":true,"signing_pubkeys":[1,2]})");

TEST(App, RegistrationAndStatusAreSignedHere) {
    FakeNode node;
    node.on("velkor_registerApp").result(kRecord);
    node.on("velkor_setAppStatus").result(json::object());
    const std::string wallet = "0x" + std::string("1234567890abcdef1234567890ABCDEF12345678");
    // Three inputs here are written in a form that is normalised before sending: key `0xAABB`
    // becomes "aabb", limit `+5` becomes "5" and balance `007` becomes "7". The wallet keeps its
    // prefix and mixed case. The signing key has a `0x` here and none in the repeat below, so both
    // spellings must work.
    RunResult r = run_velkor({"app", "register", "--app-id", "a1", "--did", "did:dev", "--app-wallet", wallet, "--key",
                              "k1:0xAABB:+5", "--key", "k2:" + kPublic, "--margin-bps", "25", "--min-balance", "007",
                              "--signing-key", "0x" + kSeed, "--rpc", node.url()});
    EXPECT_EQ(r.status, 0) << r;
    EXPECT_EQ(r.out, header("Register Application") + success("Application registered!") +
                         record_lines("a1", "25", "true") + field("Signing Keys", "2"));
    // The fake node keeps its requests across runs, so the list grows with each registration in
    // this test: the first is at index 0, the repeat at 1 and the inactive one at 2.
    auto sent = node.requests_for("velkor_registerApp");
    ASSERT_EQ(sent.size(), 1u);
    json params = sent[0].body_json().at("params");
    // Has to come before the erase below, since the helper reads the envelope out of `params`.
    envelope_verifies("register", params, "did:dev", "velkor_registerApp");
    const std::string envelope = params.at("envelope");
    // The envelope changes from run to run, so it is taken out before the exact comparison. What
    // remains pins the member order as well as the values, including null for a key given without
    // a limit.
    params.erase("envelope");
    EXPECT_EQ(params.dump(),
              R"({"app_id":"a1","developer_did":"did:dev","app_wallet":")" + wallet +
                  R"(","signing_pubkeys":[{"key_id":"k1","public_key":"aabb","daily_limit_vlkr":"5"},{"key_id":"k2","public_key":")" +
                  kPublic + R"(","daily_limit_vlkr":null}],"margin_bps":25,"min_balance":"7","active":true})");

    // The same registration again: a fresh nonce and time, the same digest.
    r = run_velkor({"app", "register", "--app-id", "a1", "--did", "did:dev", "--app-wallet", wallet, "--key",
                    "k1:0xAABB:+5", "--key", "k2:" + kPublic, "--margin-bps", "25", "--min-balance", "007",
                    "--signing-key", kSeed, "--rpc", node.url()});
    EXPECT_EQ(r.status, 0) << r;
    sent = node.requests_for("velkor_registerApp");
    ASSERT_EQ(sent.size(), 2u);
    const std::string second = sent[1].body_json().at("params").at("envelope");
    EXPECT_NE(second, envelope);
    // The compared prefix is 65 bytes, or 130 hex digits. In the sum, 7 is the length of
    // "did:dev", 18 that of "velkor_registerApp" and 32 the size of the SHA-256 digest. Whatever
    // differs between the two envelopes must come after that point; a different DID or method name
    // changes these lengths.
    EXPECT_EQ(second.substr(0, 2 * (4 + 7 + 4 + 18 + 32)), envelope.substr(0, 2 * (4 + 7 + 4 + 18 + 32)));

    // Inactive, an empty key, no limit: still verified.
    r = run_velkor({"app", "register", "--app-id", "a2", "--did", "did:dev", "--app-wallet", "", "--key", "k:0x",
                    "--inactive", "--signing-key", kSeed, "--rpc", node.url()});
    EXPECT_EQ(r.status, 0) << r;
    sent = node.requests_for("velkor_registerApp");
    ASSERT_EQ(sent.size(), 3u);
    params = sent[2].body_json().at("params");
    // `k:0x` is accepted and gives an empty key once the prefix is removed, whereas `k::5` in the
    // refusal table below, with nothing at all between the colons, is rejected.
    EXPECT_EQ(params.at("signing_pubkeys").dump(), R"([{"key_id":"k","public_key":"","daily_limit_vlkr":null}])");
    // No `--min-balance` was given, so this is the default, sent as a string like a given one.
    EXPECT_EQ(params.at("min_balance"), "0");
    EXPECT_EQ(params.at("active"), false);
    envelope_verifies("register", params, "did:dev", "velkor_registerApp");

    // A status change signed here: without --active it deactivates.
    r = run_velkor({"app", "set-status", "--app-id", "a1", "--did", "did:dev", "--signing-key", kSeed, "--rpc",
                    node.url()});
    EXPECT_EQ(r.status, 0) << r;
    // The printout is built from the node's reply, not from the arguments. The reply here is an
    // empty object, so text fields come out empty, the margin as 0 and the active flag as false,
    // with no "Signing Keys" line, even though app a1 was named in the request.
    EXPECT_EQ(r.out, header("Set Application Status") + success("Application status updated!") +
                         field("App ID", "") + field("Developer DID", "") + field("App Wallet", "") +
                         field("Margin (bps)", "0") + field("Active", "false"));
    sent = node.requests_for("velkor_setAppStatus");
    ASSERT_EQ(sent.size(), 1u);
    params = sent[0].body_json().at("params");
    EXPECT_EQ(params.at("active"), false);
    envelope_verifies("status", params, "did:dev", "velkor_setAppStatus");
    r = run_velkor({"app", "set-status", "--app-id", "a1", "--active", "--did", "did:other", "--signing-key", kSeed,
                    "--rpc", node.url()});
    EXPECT_EQ(r.status, 0) << r;
    // Index 1 is the second status change. Its envelope must carry the DID of its own `--did`,
    // here "did:other", although the app is the one changed before under "did:dev".
    envelope_verifies("status", node.requests_for("velkor_setAppStatus").at(1).body_json().at("params"), "did:other",
                      "velkor_setAppStatus");
}

TEST(App, RequestsPrintoutsAndRefusals) {
    // Several replies are malformed to show how the printout falls back. A margin of 25.5 prints
    // as 0 and an active value of "yes" as false, since neither has the expected type. An empty
    // key list prints a count of 0, while a missing one prints no line. In a list of apps, an
    // entry that lacks its names, or is the bare number 7, still gets a line with "?" in their
    // place, and an answer that is no object counts as 0 apps.
    const CommandCase rows[] = {
        {.name = "register: a ready-made envelope is sent unchanged",
         .args = {"app", "register", "--app-id", "a1", "--did", "d", "--app-wallet", "0x12", "--key", "k:ab",
                  "--envelope", "not hex"},
         .method = "velkor_registerApp",
         .params = R"({"app_id":"a1","developer_did":"d","app_wallet":"0x12","signing_pubkeys":[{"key_id":"k","public_key":"ab","daily_limit_vlkr":null}],"margin_bps":0,"min_balance":"0","active":true,"envelope":"not hex"})",
         .reply = json::object(),
         .out = header("Register Application") + success("Application registered!") + field("App ID", "") +
                field("Developer DID", "") + field("App Wallet", "") + field("Margin (bps)", "0") +
                field("Active", "false")},
        {.name = "set-status: a ready-made envelope, the DID not used",
         .args = {"app", "set-status", "--app-id", "a1", "--active", "--did", "d", "--envelope", "ee"},
         .method = "velkor_setAppStatus",
         .params = R"({"app_id":"a1","active":true,"envelope":"ee"})",
         .reply = json::parse(R"({"margin_bps":25.5,"active":"yes","signing_pubkeys":[]})"),
         .out = header("Set Application Status") + success("Application status updated!") + field("App ID", "") +
                field("Developer DID", "") + field("App Wallet", "") + field("Margin (bps)", "0") +
                field("Active", "false") + field("Signing Keys", "0")},
        {.name = "get: the record, then the answer",
         .args = {"app", "get", "--app-id", "a1"},
         .method = "velkor_getApp",
         .params = R"({"app_id":"a1"})",
         .reply = kRecord,
         .out = header("Application") + record_lines("a1", "25", "true") + field("Signing Keys", "2") +
                kRecord.dump(2) + "\n"},
        {.name = "list: count and apps",
         .args = {"app", "list"},
         .method = "velkor_listApps",
         .params = "{}",
         .reply = json::parse(R"({"count":2,"apps":[{"app_id":"a1","developer_did":"d1","active":true},{"active":true},7]})"),
         .out = header("Registered Applications") + field("Count", "2") + field("a1", "d1 (active: true)") +
                field("?", "? (active: true)") + field("?", "? (active: false)")},
        {.name = "list: no object",
         .args = {"app", "list"},
         .method = "velkor_listApps",
         .params = "{}",
         .reply = json::array(),
         .out = header("Registered Applications") + field("Count", "0")},
        {.name = "get-outcome",
         .args = {"app", "get-outcome", "--app-id", "a1", "--external-ref", "pi_1"},
         .method = "velkor_getSettleAuthorizedOutcome",
         .params = R"({"app_id":"a1","external_ref":"pi_1"})",
         .reply = json{{"success", true}},
         .out = header("Settlement Outcome") + "{\n  \"success\": true\n}\n"},
        {.name = "a node error",
         .args = {"app", "get", "--app-id", "a1"},
         .method = "velkor_getApp",
         .params = R"({"app_id":"a1"})",
         .error = kNodeBoom,
         .out = header("Application"),
         .status = 1,
         .err = "Error: RPC error [-32000]: boom\n"},
    };
    for (const auto& row : rows) check(row);
    check_dead_node({"app", "list"}, header("Registered Applications"));

    // Refused after the header, before anything is sent.
    const std::vector<std::string> base = {"app", "register", "--app-id", "a", "--did", "d", "--app-wallet", "0x12"};
    // A key is cut at its first two colons and the rest is the limit, so `k:ab:1:2` has the limit
    // "1:2" and `k:ab:` an empty limit, which is an error rather than no limit. The first row puts
    // a good key before a bad one: each `--key` is checked. The long balance is 2 to the power
    // 128, one more than an unsigned 128-bit number holds. Most rows carry an envelope so that the
    // missing proof is not what stops them.
    const std::vector<std::pair<std::vector<std::string>, std::string>> refused = {
        {{"--key", "k:ab", "--envelope", "e", "--key", ":ab"}, "--key must be key_id:pubkey_hex[:daily_limit_vlkr]"},
        {{"--key", "k", "--envelope", "e"}, "--key must be key_id:pubkey_hex[:daily_limit_vlkr]"},
        {{"--key", "k::5", "--envelope", "e"}, "--key must be key_id:pubkey_hex[:daily_limit_vlkr]"},
        {{"--key", "k:zz", "--envelope", "e"}, "invalid signing pubkey hex\n\nCaused by:\n    Invalid character 'z' at position 0"},
        {{"--key", "k:ab:", "--envelope", "e"}, "invalid daily limit ``\n\nCaused by:\n    cannot parse integer from empty string"},
        {{"--key", "k:ab:1:2", "--envelope", "e"}, "invalid daily limit `1:2`\n\nCaused by:\n    invalid digit found in string"},
        {{"--key", "k:ab:-1", "--envelope", "e"}, "invalid daily limit `-1`"},
        {{"--key", "k:ab", "--min-balance", "340282366920938463463374607431768211456", "--envelope", "e"},
         "invalid min balance `340282366920938463463374607431768211456`\n\nCaused by:\n    number too large to fit in target type"},
        {{"--key", "k:ab"}, "provide exactly one of --signing-key or --envelope"},
        {{"--key", "k:ab", "--signing-key", "abcd"}, "invalid Ed25519 signing key"},
    };
    for (const auto& [extra, message] : refused) {
        // A fresh copy for each row, so that one row's extra arguments do not reach the next.
        std::vector<std::string> args = base;
        args.insert(args.end(), extra.begin(), extra.end());
        // The message doubles as the case's name. The header is expected on standard output
        // because it is printed before the arguments are examined this closely.
        check({.name = message, .args = args, .out = header("Register Application"), .status = 1,
               .err = "Error: " + message});
    }
    // 66 hex digits make 33 bytes, one over the limit. A ready-made envelope does not spare the
    // wallet this check.
    check({.name = "a wallet longer than 32 bytes",
           .args = {"app", "register", "--app-id", "a", "--did", "d", "--app-wallet", std::string(66, 'a'), "--key",
                    "k:ab", "--envelope", "e"},
           .out = header("Register Application"),
           .status = 1,
           .err = "Error: address too long: 33 bytes\n"});
    // Only the lower-case `0x` is stripped, so the "X" is left in the text and fails as a hex
    // digit.
    check({.name = "0X is no prefix of a wallet",
           .args = {"app", "register", "--app-id", "a", "--did", "d", "--app-wallet", "0X12", "--key", "k:ab",
                    "--envelope", "e"},
           .out = header("Register Application"),
           .status = 1,
           .err = "Error: invalid app wallet address hex\n"});
    // Giving neither proof gets past the parser and is refused by the command itself, after the
    // header. Giving both is refused by the parser, as the usage errors below show.
    check({.name = "set-status without a proof",
           .args = {"app", "set-status", "--app-id", "a"},
           .out = header("Set Application Status"),
           .status = 1,
           .err = "Error: provide exactly one of --signing-key or --envelope\n"});

    // Each row pairs arguments with text from the parser's complaint. 4294967296 and
    // 18446744073709551616 are 2 to the powers 32 and 64, each one too large for its option.
    // `--active` takes no value, so the "false" after it is a stray argument. `--did` is demanded
    // once `--signing-key` is used, and a chain id on the command line must be decimal, unlike the
    // one a node gives.
    check_usage_errors({
        {{"app", "register", "--app-id", "a", "--did", "d", "--app-wallet", "w"}, "--key"},
        {{"app", "register", "--app-id", "a", "--did", "d", "--app-wallet", "w", "--key", "k:a", "--signing-key", "s",
          "--envelope", "e"},
         "cannot be used with"},
        {{"app", "register", "--app-id", "a", "--did", "d", "--app-wallet", "w", "--key", "k:a", "--margin-bps",
          "4294967296"},
         "--margin-bps"},
        {{"app", "register", "--app-id", "a", "--app-id", "b", "--did", "d", "--app-wallet", "w", "--key", "k:a"},
         "--app-id"},
        {{"app", "set-status", "--app-id", "a", "--envelope", "e", "--signing-key", "s", "--did", "d"},
         "cannot be used with"},
        {{"app", "set-status", "--app-id", "a", "--signing-key", "s"}, "--did"},
        {{"app", "set-status", "--app-id", "a", "--active", "false"}, "false"},
        {{"app", "get"}, "--app-id"},
        {{"app", "get-outcome", "--app-id", "a"}, "--external-ref"},
        {{"app", "settle-authorized", "--app-id", "a", "--payer-did", "p", "--amount", "1", "--external-ref", "r",
          "--key-id", "k", "--signing-key", "s", "--chain-id", "0x539"},
         "--chain-id"},
        {{"app", "settle-authorized", "--app-id", "a", "--payer-did", "p", "--amount", "1", "--external-ref", "r",
          "--key-id", "k", "--signing-key", "s", "--expiry", "18446744073709551616"},
         "--expiry"},
        {{"app", "settle-authorized", "--app-id", "a", "--payer-did", "p", "--amount", "1", "--external-ref", "r",
          "--key-id", "k"},
         "--signing-key"},
    });
}

// The order matters: the refusals at the end of the next test edit this list by position, with
// `--amount` at index 6, its value at 7 and the seed at 13. New arguments belong in `extra`, which
// goes on the end. The amount is too large for 64 bits, and its plus sign is dropped in the
// request.
std::vector<std::string> settle_args(const std::string& url, const std::vector<std::string>& extra) {
    std::vector<std::string> a = {"app", "settle-authorized", "--app-id", "a1", "--payer-did", "did:payer",
                                  "--amount", "+1000000000000000000000", "--external-ref", "pi_1", "--key-id", "k1",
                                  "--signing-key", kSeed, "--rpc", url};
    a.insert(a.end(), extra.begin(), extra.end());
    return a;
}

TEST(App, SettlementAuthorisations) {
    // Chain id and expiry given: the node is not asked; the signature
    // verifies over the digest python rebuilds.
    FakeNode node;
    // The replies are used up in order, one for each of the four settlements sent to this node
    // below, so adding or moving a run shifts which reply the later ones get.
    node.on("velkor_settleAuthorized")
        .result(json{{"success", true}, {"duplicate", true}})
        .result(json{{"success", true}})
        .result(json{{"duplicate", true}})
        .result(json{{"success", false}});
    // Zero is passed for both options to show that it counts as a given value: it must not set off
    // the chain id request or the default expiry.
    RunResult r = run_velkor(settle_args(node.url(), {"--chain-id", "0", "--expiry", "0"}));
    EXPECT_EQ(r.status, 0) << r;
    // This reply has both members true, and the replay message takes the place of "Settlement
    // executed!".
    EXPECT_EQ(r.out, header("Settle Authorized") + success("Settlement already recorded (idempotent replay)") +
                         "{\n  \"success\": true,\n  \"duplicate\": true\n}\n");
    // Counts requests of every method, so a stray eth_chainId call would fail here.
    ASSERT_EQ(node.requests().size(), 1u);
    json first = node.requests()[0].body_json().at("params");
    settlement_verifies(first);
    // A copy is trimmed because `first` is needed whole further down, where its nonce is compared
    // with the next run's. The nonce is fresh each time and the signature covers it, so neither
    // can be written out in the expected text.
    json shown = first;
    shown.erase("nonce");
    shown.erase("signature");
    EXPECT_EQ(shown.dump(),
              R"({"app_id":"a1","chain_id":0,"payer_did":"did:payer","amount_vlkr":"1000000000000000000000","external_ref":"pi_1","expiry":0,"key_id":"k1"})");
    // Both are hex: 64 digits for a 32-byte nonce, and 128 for the 64 bytes of an Ed25519
    // signature.
    EXPECT_EQ(first.at("nonce").get<std::string>().size(), 64u);
    EXPECT_EQ(first.at("signature").get<std::string>().size(), 128u);

    // The chain id the node gives, read as hexadecimal; a fresh nonce.
    node.on("eth_chainId").result("10").result("0x0x5");
    r = run_velkor(settle_args(node.url(), {}));
    EXPECT_EQ(r.status, 0) << r;
    EXPECT_EQ(r.out, header("Settle Authorized") + success("Settlement executed!") + "{\n  \"success\": true\n}\n");
    auto settles = node.requests_for("velkor_settleAuthorized");
    ASSERT_EQ(settles.size(), 2u);
    json second = settles[1].body_json().at("params");
    // The node's answer was "10" without a prefix; read as hexadecimal that is 16, not ten.
    EXPECT_EQ(second.at("chain_id"), 16);
    EXPECT_NE(second.at("nonce"), first.at("nonce"));
    // With no `--expiry` the command picks one from the clock. The bound is a time in
    // milliseconds; a default counted in seconds would be about a thousand times smaller and fail.
    EXPECT_GT(second.at("expiry").get<std::uint64_t>(), 1700000000000ULL);
    settlement_verifies(second);
    EXPECT_EQ(node.requests_for("eth_chainId").at(0).body, rpc_body("eth_chainId", "[]"));

    // A settlement that did not happen is a failure; the reply is shown.
    r = run_velkor(settle_args(node.url(), {"--expiry", "5"}));
    // The third reply says "duplicate" but has no "success" member, and that alone makes it a
    // failure: a replay is reported as settled only when success is true as well.
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_EQ(r.out, header("Settle Authorized") + "{\n  \"duplicate\": true\n}\n");
    EXPECT_EQ(r.err, "Error: Settlement recorded as failed\n");
    settles = node.requests_for("velkor_settleAuthorized");
    ASSERT_EQ(settles.size(), 3u);
    // The second chain id answer was "0x0x5". The repeated prefix is stripped and 5 is left, while
    // "0X5" is refused further down.
    EXPECT_EQ(settles[2].body_json().at("params").at("chain_id"), 5);
    // An explicit false ends the same way as a missing member. The chain id is given because both
    // prepared eth_chainId answers have been used.
    r = run_velkor(settle_args(node.url(), {"--chain-id", "1"}));
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_EQ(r.out, header("Settle Authorized") + "{\n  \"success\": false\n}\n");
    EXPECT_EQ(r.err, "Error: Settlement recorded as failed\n");

    // A chain id the node does not give is never made up: nothing is signed
    // or sent.
    for (const json& answer : {json("0X5"), json(""), json(1)}) {
        SCOPED_TRACE(answer.dump());
        // A new node for each answer, so the check for no settlement request concerns this run
        // alone.
        FakeNode silent;
        silent.on("eth_chainId").result(answer);
        const RunResult f = run_velkor(settle_args(silent.url(), {}));
        EXPECT_EQ(f.status, 1) << f;
        EXPECT_EQ(f.out, header("Settle Authorized"));
        // An upper-case prefix, an empty string and a JSON number are all turned down; the number
        // 1 fails because the answer has to be a string.
        EXPECT_NE(f.err.find("Error: the node did not give the chain id"), std::string::npos) << f;
        EXPECT_TRUE(silent.requests_for("velkor_settleAuthorized").empty());
    }
    // An RPC error in place of the chain id stops the command just as an unusable answer does.
    FakeNode failing;
    failing.on("eth_chainId").error(-32000, "boom");
    r = run_velkor(settle_args(failing.url(), {}));
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_TRUE(failing.requests_for("velkor_settleAuthorized").empty());

    // Refused after the header, before any request.
    for (const auto& [amount, reason] : std::vector<std::pair<std::string, std::string>>{
             {"-1", "invalid digit found in string"},
             {"", "cannot parse integer from empty string"},
             {"340282366920938463463374607431768211456", "number too large to fit in target type"}}) {
        SCOPED_TRACE(amount);
        FakeNode untouched;
        std::vector<std::string> args = settle_args(untouched.url(), {"--chain-id", "1"});
        // Drops the separate amount value so that the next line can join option and value in one
        // argument. Written apart, `-1` could be taken for an option and be stopped by the parser
        // before the amount check is reached.
        args.erase(args.begin() + 7);
        args[6] = "--amount=" + amount;
        const RunResult f = run_velkor(args);
        EXPECT_EQ(f.status, 1) << f;
        EXPECT_EQ(f.err, "Error: invalid amount `" + amount + "`\n\nCaused by:\n    " + reason + "\n");
        // The chain id was given, so a settlement is the one request the command could have made,
        // and the bad amount must stop it first.
        EXPECT_TRUE(untouched.requests().empty());
    }
    FakeNode untouched;
    std::vector<std::string> args = settle_args(untouched.url(), {"--chain-id", "1"});
    // Index 13 is the value of `--signing-key`. "abcd" is valid hex but only two bytes, where a
    // seed needs 32.
    args[13] = "abcd";
    r = run_velkor(args);
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_NE(r.err.find("Error: invalid Ed25519 signing key"), std::string::npos) << r;
    EXPECT_TRUE(untouched.requests().empty());
}

}  // namespace
}  // namespace velkor::test
