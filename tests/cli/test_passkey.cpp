// `passkey` against the fake node: the endpoint from VELKOR_RPC_URL, the
// exact params of every sub-command, the reading rules of the replies, the
// browser ceremony (the opener replaced by a stand-in that records its
// arguments), the seed store, and the ML-DSA-65 leg checked with python's
// `cryptography`.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "cli/commands/passkey/ceremony.hpp"
#include "cli/commands/passkey/seed_store.hpp"
#include "command_case.hpp"
#include "support/file_util.hpp"
#include "support/hang_limit.hpp"
#include "support/temp_dir.hpp"
#include "types/encoding.hpp"

namespace velkor::test {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened reads as an empty string and raises no error, so a caller learns of
// a missing file through its own comparison. Binary mode keeps each byte as stored, which the
// exact seed checks rely on.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A directory holding an `xdg-open` that writes each of its arguments on a
// line of `opened`, put first on PATH.
struct BrowserStandIn {
    TempDir dir;
    fs::path opened() const { return dir.path() / "opened"; }
    BrowserStandIn() {
        const fs::path script = dir.path() / "xdg-open";
        // The arguments go to a temporary name first and `mv` then renames it to `opened`. Since
        // recorded() waits for the mere existence of `opened`, writing there directly could let
        // the test read a half-written list. `$0` is the script's own path, which puts both files
        // in the temporary directory.
        write_fixture(script, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$0.tmp\"\nmv \"$0.tmp\" \"$(dirname \"$0\")/opened\"\n");
        // Without the execute bit the lookup on PATH would pass over this script and could go on
        // to a real browser opener.
        fs::permissions(script, fs::perms::owner_all);
    }
    EnvVars env(const FakeNode& node) const {
        return {{"VELKOR_RPC_URL", node.url()}, {"PATH", dir.path().string() + ":" + std::getenv("PATH")}};
    }
    // The opener is not waited for: give it the time it needs to finish.
    std::string recorded() const {
        // If `opened` does not turn up, slurp() yields an empty string, so the caller's comparison
        // with the expected link fails.
        eventually([&] { return fs::exists(opened()); });
        return slurp(opened());
    }
};

// One run of a plain sub-command: what is typed after `passkey`, the single call the node must
// receive, the answer it gives, and what the user must see. The defaults describe a successful
// run, so a row names only what differs from that.
struct PasskeyCase {
    std::string name;
    std::vector<std::string> args;
    std::string method;
    // JSON text, not a parsed value. It is checked against the raw request body, so the order of
    // keys, null against an absent key, and the spelling of numbers all count.
    std::string params;
    json reply = nullptr;
    std::string out = {};
    int status = 0;
    // Empty means that stderr is not compared, not that it must be empty.
    std::string err = {};
    // When set, the node answers with this error and `reply` is ignored.
    std::optional<NodeError> error = {};
};

// Runs one row against a node of its own, so the request count belongs to that row alone. An
// ASSERT in this helper ends only the helper, so the rows after a failing one still run.
void check_passkey(const PasskeyCase& c) {
    SCOPED_TRACE(c.name);
    FakeNode node;
    if (c.error) node.on(c.method).error(c.error->code, c.error->message);
    else node.on(c.method).result(c.reply);
    std::vector<std::string> args = {"passkey"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const RunResult r = run_velkor(args, {.env = {{"VELKOR_RPC_URL", node.url()}}});
    EXPECT_EQ(r.status, c.status) << r;
    EXPECT_EQ(r.out, c.out) << r;
    if (!c.err.empty()) {
            EXPECT_EQ(r.err, c.err) << r;
        }
    const auto requests = node.requests();
    // Must be an ASSERT: the next statement indexes the first request, which does not exist if the
    // command stopped before calling the node. Exactly one also rules out a retry or a preliminary
    // query.
    ASSERT_EQ(requests.size(), 1u) << r;
    EXPECT_EQ(requests[0].body, rpc_body(c.method, c.params));
}

// Adds the newline that ends a printed line. It is used for headings and list entries, while
// `field` gives the label and value rows.
std::string line(std::string_view text) { return std::string(text) + "\n"; }

// The odd replies pin how output is built. A missing or wrongly typed value prints "?", as with
// the string "1" or the number 2.5 where an integer is expected, but an empty DID prints as empty.
// A missing or negative list count prints 0, and a missing total gives "2 of 0". Lists skip
// entries of the wrong type, so {"c1", 5, "c2"} shows c1 and c2. The granted expiry and the
// spending caps are echoed from the command line: the reply says 5 and "7", yet 200 and "1e18" are
// printed.
TEST(Passkey, PlainSubCommandsSendTheirParamsAndReadTheReply) {
    // The arguments probe the edges of parsing. An omitted option is sent as null, but one given
    // as `--label=` style empty text is sent as "". 18446744073709551615 and 4294967295 are the
    // largest 64-bit and 32-bit unsigned values and must arrive unrounded, and "+3" is sent as 3.
    // `--selectors` splits at commas and also adds up over repeats, so two uses give three
    // selectors. Wei amounts and device kinds travel as typed, without a local check.
    const PasskeyCase rows[] = {
        {"list", {"list", "--account-address", "0xacc"}, "velkor_listPasskeys", R"({"account_address":"0xacc"})",
         json{{"count", 2}, {"account_address", "0xacc"}, {"credential_ids", {"c1", 5, "c2"}}},
         line("2 credential(s) on 0xacc") + line("  c1") + line("  c2")},
        {"list: fallbacks", {"list", "--account-address="}, "velkor_listPasskeys", R"({"account_address":""})",
         json{{"count", -2}}, line("0 credential(s) on ?")},
        {"remove", {"remove", "--account-address", "a", "--credential-id-hex", "c"}, "velkor_removePasskey",
         R"({"account_address":"a","credential_id_hex":"c"})", json{{"credentials_remaining", "1"}},
         line("Passkey removal") + field("Removed", "false") + field("Credentials remaining", "?")},
        {"set-policy: any text", {"set-policy", "--account-address", "a", "--second-factor", ""},
         "velkor_setPasskeyPolicy", R"({"account_address":"a","second_factor":""})",
         json{{"second_factor", "two_credentials"}, {"required_signatures", 2}, {"credentials_enrolled", 3}},
         line("Passkey second-factor policy updated") + field("Second factor", "two_credentials") +
             field("Required signatures", "2") + field("Credentials enrolled", "3")},
        {"get-policy: array reply", {"get-policy", "--account-address", "a"}, "velkor_getPasskeyPolicy",
         R"({"account_address":"a"})", json::array(),
         line("Passkey second-factor policy") + field("Second factor", "?") + field("Required signatures", "?") +
             field("Credentials enrolled", "?")},
        {"enroll: defaults", {"enroll", "--passkey-pubkey-hex", "04ab", "--credential-id-hex=", "--ml-dsa-pubkey-hex", "0xml"},
         "velkor_enrollPasskey",
         R"({"display_name":null,"passkey_public_key_hex":"04ab","credential_id_hex":"","ml_dsa_public_key_hex":"0xml","salt":0})",
         json{{"did", ""}, {"smart_account_address", "0xsa"}},
         line("Passkey enrollment") + field("DID", "") + field("Smart Account", "0xsa") + field("Credential ID", "?") +
             field("WebAuthn Validator", "?")},
        {"enroll: everything", {"enroll", "--passkey-pubkey-hex", "p", "--credential-id-hex", "c", "--ml-dsa-pubkey-hex",
                                "m", "--display-name", "Ann", "--salt", "18446744073709551615"},
         "velkor_enrollPasskey",
         R"({"display_name":"Ann","passkey_public_key_hex":"p","credential_id_hex":"c","ml_dsa_public_key_hex":"m","salt":18446744073709551615})",
         json::object(),
         line("Passkey enrollment") + field("DID", "?") + field("Smart Account", "?") + field("Credential ID", "?") +
             field("WebAuthn Validator", "?")},
        {"add-guardian: no threshold", {"add-guardian", "--account-address", "a", "--guardian-ed25519-hex", "e",
                                        "--guardian-ml-dsa-hex", "m"},
         "velkor_addGuardian",
         R"({"account_address":"a","guardian_ed25519_pubkey_hex":"e","guardian_ml_dsa_pubkey_hex":"m","label":null,"threshold":null})",
         json{{"guardian_count", 1}, {"threshold", 2.5}},
         line("Guardian added") + field("Guardians", "1") + field("Threshold", "?")},
        {"add-guardian: threshold 0", {"add-guardian", "--account-address", "a", "--guardian-ed25519-hex", "e",
                                       "--guardian-ml-dsa-hex", "m", "--label", "mum", "--threshold", "4294967295"},
         "velkor_addGuardian",
         R"({"account_address":"a","guardian_ed25519_pubkey_hex":"e","guardian_ml_dsa_pubkey_hex":"m","label":"mum","threshold":4294967295})",
         json{{"threshold", 0}}, line("Guardian added") + field("Guardians", "?") + field("Threshold", "0")},
        {"initiate-recovery", {"initiate-recovery", "--account-address", "a", "--new-passkey-pubkey-hex", "p",
                               "--new-credential-id-hex", "c", "--new-ml-dsa-pubkey-hex", "m"},
         "velkor_initiateRecovery",
         R"({"account_address":"a","new_passkey_public_key_hex":"p","new_credential_id_hex":"c","new_ml_dsa_public_key_hex":"m","ttl_secs":null})",
         json{{"recovery_id", "r1"}, {"guardians_required", 2}},
         line("Recovery initiated") + field("Recovery ID", "r1") + field("Op Hash", "?") +
             field("Quorum required", "2 of 0")},
        {"initiate-recovery: ttl 0", {"initiate-recovery", "--account-address", "a", "--new-passkey-pubkey-hex", "p",
                                      "--new-credential-id-hex", "c", "--new-ml-dsa-pubkey-hex", "m", "--ttl-secs", "0"},
         "velkor_initiateRecovery",
         R"({"account_address":"a","new_passkey_public_key_hex":"p","new_credential_id_hex":"c","new_ml_dsa_public_key_hex":"m","ttl_secs":0})",
         json{{"recovery_op_hash_hex", "oh"}, {"guardians_total", 3}},
         line("Recovery initiated") + field("Recovery ID", "?") + field("Op Hash", "oh") +
             field("Quorum required", "0 of 3")},
        {"submit-recovery-signature", {"submit-recovery-signature", "--recovery-id", "r1", "--guardian-index", "+3",
                                       "--composite-signature-hex", "sig"},
         "velkor_submitRecoverySignature",
         R"({"recovery_id":"r1","guardian_index":3,"composite_signature_hex":"sig"})",
         json{{"guardian_signatures_collected", 1}, {"guardians_required", 2}},
         line("Guardian signature submitted") + field("Collected", "1 of 2") + field("Quorum reached", "false")},
        {"finalize-recovery", {"finalize-recovery", "--recovery-id", "r1"}, "velkor_finalizeRecovery",
         R"({"recovery_id":"r1"})",
         json{{"account_address", "a"}, {"installed_validators", {"v1", 7, "v2"}}},
         line("Recovery finalized") + field("Account", "a") + field("New Credential", "?") +
             field("Installed Validators", "v1, v2")},
        {"finalize-recovery: no validators", {"finalize-recovery", "--recovery-id", "r1"}, "velkor_finalizeRecovery",
         R"({"recovery_id":"r1"})", json{{"new_credential_id_hex", "nc"}},
         line("Recovery finalized") + field("Account", "?") + field("New Credential", "nc")},
        {"list-pending-recoveries", {"list-pending-recoveries", "--account-address", "a"},
         "velkor_listPendingRecoveries", R"({"account_address":"a"})",
         json{{"count", 2},
              {"pending_recoveries",
               {json{{"recovery_id", "r1"}, {"guardian_signatures_collected", 1}, {"expires_at_ms", 99},
                     {"finalized", true}},
                "x"}}},
         line("2 pending recovery ceremonies") + field("Recovery ID", "r1") + field("Signatures", "1") +
             field("Expires (ms)", "99") + field("Finalized", "true") + "\n" + field("Recovery ID", "?") +
             field("Signatures", "?") + field("Expires (ms)", "?") + field("Finalized", "false") + "\n"},
        {"list-pending-recoveries: none", {"list-pending-recoveries", "--account-address", "a"},
         "velkor_listPendingRecoveries", R"({"account_address":"a"})", json{{"count", 0}},
         line("0 pending recovery ceremonies")},
        {"grant-session-key: minimal", {"grant-session-key", "--account-address", "a", "--session-pubkey-hex", "s",
                                        "--valid-until", "200"},
         "velkor_grantSessionKey",
         R"({"account_address":"a","session_pubkey_hex":"s","allowed_selectors_hex":[],"allowed_targets":[],"max_value_per_call_wei":null,"max_total_value_wei":null,"valid_after_unix":0,"valid_until_unix":200,"label":null})",
         json{{"account_address", "a"}, {"valid_until_unix", 5}},
         line("Session key granted") + field("Account", "a") + field("Session Pubkey", "?") +
             field("Valid Until", "200")},
        {"grant-session-key: lists and caps",
         {"grant-session-key", "--account-address", "a", "--session-pubkey-hex", "s", "--selectors",
          "a9059cbb,095ea7b3", "--selectors", "23b872dd", "--targets", "t1", "--max-per-call=", "--max-total", "9",
          "--valid-after", "+5", "--valid-until", "18446744073709551615", "--label", "bot"},
         "velkor_grantSessionKey",
         R"({"account_address":"a","session_pubkey_hex":"s","allowed_selectors_hex":["a9059cbb","095ea7b3","23b872dd"],"allowed_targets":["t1"],"max_value_per_call_wei":"","max_total_value_wei":"9","valid_after_unix":5,"valid_until_unix":18446744073709551615,"label":"bot"})",
         json{{"session_pubkey_hex", "s"}},
         line("Session key granted") + field("Account", "?") + field("Session Pubkey", "s") +
             field("Valid Until", "18446744073709551615")},
        {"revoke-session-key", {"revoke-session-key", "--account-address", "a"}, "velkor_revokeSessionKey",
         R"({"account_address":"a"})", json{{"account_address", "a"}, {"revoked", true}},
         line("Session key revoked") + field("Account", "a") + field("Revoked", "true")},
        {"set-spending-limit: caps as typed", {"set-spending-limit", "--account-address", "a", "--per-tx-cap-wei",
                                               "1e18", "--daily-cap-wei", "0", "--authenticator-pubkey-hex", "k"},
         "velkor_setSpendingLimit",
         R"({"account_address":"a","per_tx_cap_wei":"1e18","daily_cap_wei":"0","authenticator_pubkey_hex":"k"})",
         json{{"per_tx_cap_wei", "7"}},
         line("Spending limit updated") + field("Per-tx cap", "1e18") + field("Daily cap", "0")},
        {"add-hardware-signer", {"add-hardware-signer", "--account-address", "a", "--device-kind", "anything",
                                 "--public-key-hex", "02ab"},
         "velkor_addHardwareSigner",
         R"({"account_address":"a","device_kind":"anything","public_key_hex":"02ab","required_always":false,"required_above_wei":null,"label":null})",
         json{{"device_kind", "anything"}, {"validator_module_address", "0xv"}},
         line("Hardware signer installed") + field("Device", "anything") + field("Validator", "0xv")},
        {"add-hardware-signer: flag and options",
         {"add-hardware-signer", "--account-address", "a", "--device-kind", "ledger", "--public-key-hex", "02ab",
          "--required-always", "--required-above-wei=", "--label", "L"},
         "velkor_addHardwareSigner",
         R"({"account_address":"a","device_kind":"ledger","public_key_hex":"02ab","required_always":true,"required_above_wei":"","label":"L"})",
         json::object(), line("Hardware signer installed") + field("Device", "?") + field("Validator", "?")},
        {"get-smart-account", {"get-smart-account", "--account-address", "a"}, "velkor_getSmartAccount",
         R"({"account_address":"a"})",
         json{{"address", "a"},
              {"owner_hex", "o"},
              {"nonce", 4},
              {"installed_validators", {json{{"module_address", "m1"}}, json::object(), "m2"}}},
         field("Address", "a") + field("Owner", "o") + field("Nonce", "4") + field("Validators", "m1")},
        {"list-smart-accounts", {"list-smart-accounts"}, "velkor_listSmartAccounts", "{}",
         json{{"smart_accounts", {json{{"address", "a"}, {"installed_validators", json::array()}}, 5}}},
         line("0 smart account(s)") + field("Address", "a") + field("Owner", "?") + field("Nonce", "?") +
             field("Validators", "") + "\n" + field("Address", "?") + field("Owner", "?") + field("Nonce", "?") + "\n"},
        {"node error", {"get-policy", "--account-address", "a"}, "velkor_getPasskeyPolicy",
         R"({"account_address":"a"})", nullptr, "", 1, "Error: RPC error [-32000]: boom\n", kNodeBoom},
    };
    // The name of each row is put in the trace by the helper, so a failure here can be matched to
    // its row.
    for (const auto& row : rows) check_passkey(row);

    // A dead node: nothing printed, the transport's error, status 1.
    const std::string dead = refused_url();
    // Built by hand because check_passkey insists on one received request, and here there is no
    // node to receive it.
    const RunResult r = run_velkor({"passkey", "list-smart-accounts"}, {.env = {{"VELKOR_RPC_URL", dead}}});
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(starts_with(r.err, unreachable_report(dead))) << r;
}

// Errors in the command line end with status 2, in contrast to status 1 for a failed call, and are
// found before the node is contacted. A script can therefore tell a mistyped command from a
// refused one.
TEST(Passkey, UsageErrors) {
    // Each row breaks one parsing rule. 18446744073709551616 and 4294967296 are one past the
    // 64-bit and 32-bit limits, and "-1" and "1e3" are not unsigned integers. Sub-command names
    // are case-sensitive, a flag such as `--required-always` takes no value, and an empty seed
    // file path is refused although other text options accept empty. `--rpc` is no option here, as
    // the endpoint comes from the environment. The remaining rows leave out a required option or
    // give one the sub-command does not have.
    const std::vector<std::vector<std::string>> rows = {
        {"passkey"},
        {"passkey", "LOGIN"},
        {"passkey", "login", "--rpc", "http://x"},
        {"passkey", "login", "--salt", "18446744073709551616"},
        {"passkey", "login", "--salt", "-1"},
        {"passkey", "add"},
        {"passkey", "remove", "--account-address", "a"},
        {"passkey", "remove", "--credential-id-hex", "c"},
        {"passkey", "sign", "--account-address", "a", "--op-hash-hex", "00", "--ml-dsa-seed-file="},
        {"passkey", "list-smart-accounts", "--account-address", "0x01"},
        {"passkey", "add-guardian", "--account-address", "a", "--guardian-ed25519-hex", "e", "--guardian-ml-dsa-hex",
         "m", "--threshold", "4294967296"},
        {"passkey", "submit-recovery-signature", "--recovery-id", "r", "--composite-signature-hex", "s"},
        {"passkey", "finalize-recovery"},
        {"passkey", "grant-session-key", "--account-address", "a", "--session-pubkey-hex", "s"},
        {"passkey", "grant-session-key", "--account-address", "a", "--session-pubkey-hex", "s", "--valid-until", "1e3"},
        {"passkey", "set-spending-limit", "--account-address", "a", "--per-tx-cap-wei", "1", "--daily-cap-wei", "1"},
        {"passkey", "add-hardware-signer", "--account-address", "a", "--device-kind", "d", "--public-key-hex", "k",
         "--required-always=true"},
    };
    for (const auto& args : rows) {
        // Every row has at least the word `passkey`, so back() is valid. The last argument is
        // usually the offending one, though some rows share it.
        SCOPED_TRACE(args.back());
        FakeNode node;
        const RunResult r = run_velkor(args, {.env = {{"VELKOR_RPC_URL", node.url()}}});
        EXPECT_EQ(r.status, 2) << r;
        EXPECT_EQ(r.out, "") << r;
        // A working node is supplied on purpose: with a dead one, an absent request would not show
        // that parsing stopped the command.
        EXPECT_TRUE(node.requests().empty());
    }
}

// Calls the resolver directly, without starting the command. Its result is the base to which the
// ceremony appends the node's verification path.
TEST(Passkey, EndpointsOfTheCeremony) {
    using cli::passkey::resolve_web_url;
    const std::pair<std::string, std::string> derived[] = {
        {"http://localhost:8545", "http://127.0.0.1:8080"},
        {"http://127.0.0.1:9944", "http://127.0.0.1:8080"},
        {"https://example.com/localhost", "http://127.0.0.1:8080"},
        {"https://rpc.velkor.network", "https://api.velkor.network"},
        {"https://velkor.io:443/rpc", "https://api.velkor.io"},
        {"https://eu.rpc.velkor.network:8545", "https://api.velkor.network"},
    };
    for (const auto& [rpc, web] : derived) EXPECT_EQ(resolve_web_url(std::nullopt, rpc), web) << rpc;
    // An explicit web URL wins and the RPC URL is not even examined, as "anything" would not
    // resolve. All trailing slashes go, because the verification path brings its own leading
    // slash.
    EXPECT_EQ(resolve_web_url("https://w.example///", "anything"), "https://w.example");
    EXPECT_EQ(resolve_web_url("///", "anything"), "");
    // Hosts that must not be guessed at: the domain match is case-sensitive, it needs a dot before
    // the domain so that notvelkor.network does not pass, and a private address does not count as
    // local.
    for (const std::string rpc : {"https://RPC.VELKOR.NETWORK", "https://notvelkor.network", "http://10.0.0.1:8545"}) {
        EXPECT_EQ(error_chain_of([&] { resolve_web_url(std::nullopt, rpc); }),
                  "cannot derive the browser-ceremony URL from RPC URL " + rpc +
                      "; it is not a *.velkor.network / *.velkor.io host, so pass --web-url with the node's web API "
                      "base (default port 8080)");
    }
}

// Covers the two halves of the store in turn: building a file name from values the node supplies,
// then creating and reading the file itself.
TEST(Passkey, SeedStoreNamesAndFiles) {
    using namespace cli::passkey;
    // The name is the account without its 0x, a dash, and the first eight characters of the
    // credential without its 0x: 0123456789ab gives 01234567. Letter case is kept.
    EXPECT_EQ(account_seed_name("0xAbC", "0x0123456789ab"), "AbC-01234567.mldsa.seed");
    // A repeated 0x is removed entirely, but an upper-case 0X is not a prefix and stays. "0Xc1c2c"
    // has seven characters, below the limit of eight, and is used whole.
    EXPECT_EQ(account_seed_name("0x0xab", "0Xc1c2c"), "ab-0Xc1c2c.mldsa.seed");
    // The cut after eight counts characters, not bytes. The two accented letters take two bytes
    // each in UTF-8, so the part kept here is ten bytes long; a cut by bytes would end earlier.
    EXPECT_EQ(pending_seed_name("s\u00e9ss\u00efon-id"), "pending-s\u00e9ss\u00efon-.mldsa.seed");
    EXPECT_EQ(pending_seed_name("abc"), "pending-abc.mldsa.seed");
    // These values become part of a file name, so path separators, a colon and a NUL byte are
    // refused in every component. The explicit length 3 is needed because a plain literal would
    // end at the NUL and reach the function as "a".
    for (const std::string& bad : std::vector<std::string>{"a/b", "a\\b", "C:x", std::string("a\0b", 3)}) {
        EXPECT_NE(error_chain_of([&] { pending_seed_name(bad); }).find("refusing"), std::string::npos);
        EXPECT_NE(error_chain_of([&] { account_seed_name(bad, "c"); }).find("refusing"), std::string::npos);
        EXPECT_NE(error_chain_of([&] { account_seed_name("a", bad); }).find("refusing"), std::string::npos);
    }

    TempDir dir;
    const fs::path seed = dir.path() / "s.mldsa.seed";
    create_seed_file(seed, "aa");
    EXPECT_EQ(slurp(seed), "aa");
    // Compared for equality, so any group or other bit fails the test as surely as a missing owner
    // bit.
    EXPECT_EQ(fs::status(seed).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    // Creation must fail on an existing name instead of overwriting, since a lost seed cannot be
    // rebuilt. The joined text shows how error_chain_of renders a chain: outer message, " | ",
    // cause.
    EXPECT_EQ(error_chain_of([&] { create_seed_file(seed, "bb"); }),
              "creating ML-DSA seed file " + seed.string() + " | File exists (os error 17)");
    EXPECT_EQ(slurp(seed), "aa");
    // One entry means that neither the successful creation nor the refused one left a temporary
    // file beside the seed.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);

    const std::string hex64 = std::string(64, 'A');
    // The loader trims surrounding whitespace, decodes hex of either case, then checks the length:
    // 62 digits give 31 bytes and 66 give 33. Whitespace alone decodes to 0 bytes and so is a
    // length error, whereas 63 digits fail earlier, as hex. A 0x prefix is not accepted in a seed
    // file.
    const std::pair<std::string, std::string> loads[] = {
        {hex64 + "\n", "(no error)"},
        {" " + std::string(64, '0') + " ", "(no error)"},
        {std::string(62, '1'), " has the wrong length | ML-DSA-65 seed must be 32 bytes, got 31"},
        {std::string(66, '1'), " has the wrong length | ML-DSA-65 seed must be 32 bytes, got 33"},
        {" \n", " has the wrong length | ML-DSA-65 seed must be 32 bytes, got 0"},
        {std::string(63, '1'), " is not valid hex | "},
        {"0x" + std::string(64, '1'), " is not valid hex | "},
    };
    for (const auto& [content, expected] : loads) {
        const fs::path f = dir.path() / "load.seed";
        // Every round uses the same file name, so the file of the round before is cleared first.
        fs::remove(f);
        write_fixture(f, content);
        const std::string got = error_chain_of([&] { load_mldsa_seed_file(f); });
        // Success must match exactly. For failures only the start is compared, because the
        // invalid-hex rows stop after " | " and leave the decoder's own wording open.
        if (expected == "(no error)") EXPECT_EQ(got, expected) << content;
        else EXPECT_TRUE(starts_with(got, "ML-DSA seed file " + f.string() + expected)) << got;
    }
    EXPECT_TRUE(starts_with(error_chain_of([&] { load_mldsa_seed_file(dir.path() / "none"); }),
                            "reading ML-DSA seed file " + (dir.path() / "none").string() + " | "));
}

// The reply of velkor_createPasskeySession and the ceremony's outcome.
json session_reply(std::string id = "sess-0123456789") {
    // The path carries a command substitution, a semicolon and a space. If the link passed through
    // a shell, `touch pwned` would run or the link would be split, and both effects are looked for
    // in the login test.
    return json{{"session_id", std::move(id)}, {"verification_path", "/auth/passkey/v?s=$(touch pwned);a b"}};
}
// Wraps a result in the final poll reply. The lower-case spelling matters: the login test shows
// that "Completed" does not end the polling.
json completed(json result) { return json{{"status", "completed"}, {"result", std::move(result)}}; }

const std::string kWaiting = "Waiting for the browser ceremony to complete (Ctrl-C to abort)\u2026\n";
// The base is what the resolver derives for the fake node's local address, joined to the path from
// session_reply(). The link is shown to the user raw, without escaping.
const std::string kLink = "Open this link in your browser to continue:\n  http://127.0.0.1:8080/auth/passkey/v?s=$(touch pwned);a b\n\n";

// The verifying key the python library derives from a stored seed.
std::string python_mldsa_public_hex(const fs::path& seed_file) {
    // The seed path is passed as an argument and not pasted into the program text, so its
    // characters cannot alter the script. strip() accepts a file with or without a final newline.
    const RunResult r = run_process(
        {"python3", "-c",
         "import sys\nfrom cryptography.hazmat.primitives.asymmetric import mldsa\n"
         "seed = bytes.fromhex(open(sys.argv[1]).read().strip())\n"
         "print(mldsa.MLDSA65PrivateKey.from_seed_bytes(seed).public_key().public_bytes_raw().hex())",
         seed_file.string()},
        make_env({}, nullptr));
    EXPECT_EQ(r.status, 0) << r;
    // Drops the newline that print() adds. After a failed run the output holds no key, so the
    // caller's comparison fails too, next to the status check above.
    return r.out.substr(0, r.out.find('\n'));
}

// Follows a seed through a whole login. It is stored under a pending name tied to the session, its
// public key goes out with the session request, and once the node reports the account the file is
// renamed after account and credential.
TEST(Passkey, LoginKeepsTheSeedAndNamesItAfterTheAccount) {
    BrowserStandIn browser;
    FakeNode node;
    // The session id is the default one, whose first eight characters "sess-012" name the pending
    // file looked for below.
    node.on("velkor_createPasskeySession").result(session_reply());
    // One poll while the user is still in the browser, then the outcome.
    node.on("velkor_getPasskeySession")
        .result(json{{"status", "Completed"}})
        .result(completed(json{{"did", ""}, {"smart_account_address", "0xAbC"}, {"credential_id_hex", "0x0123456789ab"}}));
    // Held here as well as handed to the run, so the store can be inspected after the command has
    // ended.
    auto home = std::make_shared<TempHome>();
    const RunResult r = run_velkor({"passkey", "login"}, {.env = browser.env(node), .home = home});
    ASSERT_EQ(r.status, 0) << r;

    const fs::path store = home->velkor_home() / "passkey";
    const fs::path seed = store / "AbC-01234567.mldsa.seed";
    EXPECT_EQ(r.out, kLink + kWaiting + line("Passkey account created") + field("DID", "") +
                         field("Smart Account", "0xAbC") + field("Credential ID", "0x0123456789ab") +
                         field("ML-DSA seed file", seed.string()) +
                         line("Keep the seed file safe \u2014 `velkor passkey sign` needs it for the post-quantum leg."));
    // The pending name must be gone after success: the seed is moved, not copied, so a single file
    // holds it.
    EXPECT_FALSE(fs::exists(store / "pending-sess-012.mldsa.seed"));
    const std::string stored = slurp(seed);
    // 64 lower-case digits for 32 bytes and no newline, the form that load_mldsa_seed_file() reads
    // back.
    EXPECT_EQ(stored.size(), 64u);
    EXPECT_EQ(stored.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(fs::status(seed).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

    const auto requests = node.requests();
    // One request creates the session and two poll it. The first poll answers "Completed" with a
    // capital, which must count as still running.
    ASSERT_EQ(requests.size(), 3u);
    const json params = requests[0].body_json().at("params");
    // The public key is taken from the request itself, so this comparison covers the other values
    // and rules out extra keys. The key's own value is checked just below.
    EXPECT_EQ(params.dump(), json({{"kind", "enroll"},
                                   {"display_name", nullptr},
                                   {"ml_dsa_public_key_hex", params.at("ml_dsa_public_key_hex")},
                                   {"salt", 0}})
                                 .dump());
    // The key sent is the one an independent implementation derives from the
    // stored seed.
    EXPECT_EQ(params.at("ml_dsa_public_key_hex"), python_mldsa_public_hex(seed));
    // Each poll repeats the full session id, not the shortened form used in the file name. The
    // last argument to rpc_body rises with the request's place in the run.
    EXPECT_EQ(requests[1].body, rpc_body("velkor_getPasskeySession", R"({"session_id":"sess-0123456789"})", 2));
    EXPECT_EQ(requests[2].body, rpc_body("velkor_getPasskeySession", R"({"session_id":"sess-0123456789"})", 3));
    // The link reached the opener as one argument, untouched by any shell.
    EXPECT_EQ(browser.recorded(), "http://127.0.0.1:8080/auth/passkey/v?s=$(touch pwned);a b\n");
    // Would exist if the substitution in the link had been run from the home directory.
    EXPECT_FALSE(fs::exists(home->path() / "pwned"));
}

// Two credentials that share their first eight characters lead to the same file name. The command
// must then fail and leave both seeds on disk, since either may belong to a live account.
TEST(Passkey, LoginNeverReplacesAnExistingSeed) {
    BrowserStandIn browser;
    FakeNode node;
    node.on("velkor_createPasskeySession").result(session_reply("abc"));
    node.on("velkor_getPasskeySession")
        .result(completed(json{{"smart_account_address", "0xAbC"}, {"credential_id_hex", "0x0123456789ff"}}));
    auto home = std::make_shared<TempHome>();
    const fs::path store = home->velkor_home() / "passkey";
    fs::create_directories(store);
    const fs::path taken = store / "AbC-01234567.mldsa.seed";
    // A recognisable content of 64 sevens, so a replaced file would show at once.
    write_fixture(taken, std::string(64, '7'));
    const RunResult r = run_velkor({"passkey", "login", "--display-name", "Ann", "--salt", "+5"},
                                   {.env = browser.env(node), .home = home});
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_EQ(r.err, "Error: renaming seed file to " + taken.string() + "\n\nCaused by:\n    File exists (os error 17)\n")
        << r;
    // The account details are printed before the rename is tried, so the user still learns which
    // account was made. The seed file line is absent because no final file came about.
    EXPECT_EQ(r.out, kLink + kWaiting + line("Passkey account created") + field("DID", "?") +
                         field("Smart Account", "0xAbC") + field("Credential ID", "0x0123456789ff"));
    EXPECT_EQ(slurp(taken), std::string(64, '7'));
    // The new seed stays under its pending name and can still be recovered from there. The session
    // id "abc" is shorter than eight characters and is used whole.
    EXPECT_EQ(slurp(store / "pending-abc.mldsa.seed").size(), 64u);
    EXPECT_EQ(node.requests().at(0).body_json().at("params").at("display_name"), "Ann");
    EXPECT_EQ(node.requests().at(0).body_json().at("params").at("salt"), 5);
}

// Every row ends with status 1 but at a different stage: a broken session reply stops the command
// after one request with nothing printed, while a ceremony that fails or expires has already shown
// the link and taken a poll.
TEST(Passkey, CeremonyOutcomesOtherThanCompleted) {
    struct Case {
        std::string name;
        std::vector<std::string> args;
        // `create` answers the session request and `poll` each status request. Rows that stop
        // early leave `poll` null, because it is not asked for.
        json create;
        json poll;
        std::string out;
        std::string err;
        int requests;
    };
    // An error that is not text, here the number 5, is reported as "unknown error". In the last
    // row even the two-confirmations notice is missing, which shows that it is printed only after
    // the session reply has been accepted.
    const Case rows[] = {
        {"login: failed, pending seed kept", {"login"}, session_reply("ab"), json{{"status", "failed"}, {"error", 5}},
         kLink + kWaiting, "Error: passkey ceremony failed: unknown error\n", 2},
        {"add: expired", {"add", "--account-address", "0xa"}, session_reply(), json{{"status", "expired"}},
         line("Adding a device takes two confirmations in the browser: first with a device already on this account, "
              "then the new one.") + kLink + kWaiting,
         "Error: passkey session expired before the ceremony completed \u2014 run the command again\n", 2},
        {"login: no session id", {"login"}, json{{"verification_path", "/v"}}, nullptr, "",
         "Error: node returned no session_id\n", 1},
        {"add: no verification path", {"add", "--account-address", "0xa"}, json{{"session_id", "s"}}, nullptr, "",
         "Error: node returned no verification_path\n", 1},
    };
    for (const auto& c : rows) {
        SCOPED_TRACE(c.name);
        BrowserStandIn browser;
        FakeNode node;
        node.on("velkor_createPasskeySession").result(c.create);
        node.on("velkor_getPasskeySession").result(c.poll);
        auto home = std::make_shared<TempHome>();
        std::vector<std::string> args = {"passkey"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const RunResult r = run_velkor(args, {.env = browser.env(node), .home = home});
        EXPECT_EQ(r.status, 1) << r;
        EXPECT_EQ(r.out, c.out) << r;
        EXPECT_EQ(r.err, c.err) << r;
        EXPECT_EQ(node.requests().size(), static_cast<std::size_t>(c.requests));
        const fs::path pending = home->velkor_home() / "passkey" / "pending-ab.mldsa.seed";
        // The session id "ab" of the first row gives this name, and a failed login must keep its
        // seed. The row is picked out by its name, so renaming it there means changing the text
        // here as well.
        EXPECT_EQ(fs::exists(pending), c.name == "login: failed, pending seed kept");
    }
}

// The plain path of adding a device, with the web base given by hand. The trailing slash of
// `--web-url` must vanish, or the printed link would have two slashes before `auth`.
TEST(Passkey, AddReadsTheCeremonyResult) {
    BrowserStandIn browser;
    FakeNode node;
    node.on("velkor_createPasskeySession").result(session_reply());
    // The account is present but empty and is shown as "?", just like the credential id that is
    // not there at all.
    node.on("velkor_getPasskeySession").result(completed(json{{"account_address", ""}, {"credentials_total", 3}}));
    const RunResult r = run_velkor({"passkey", "add", "--account-address", "0xa", "--web-url", "https://w.example/"},
                                   {.env = browser.env(node)});
    ASSERT_EQ(r.status, 0) << r;
    EXPECT_EQ(r.out, line("Adding a device takes two confirmations in the browser: first with a device already on "
                          "this account, then the new one.") +
                         "Open this link in your browser to continue:\n  https://w.example/auth/passkey/v?s=$(touch "
                         "pwned);a b\n\n" +
                         kWaiting + line("Passkey added") + field("Account", "?") + field("Credential ID", "?") +
                         field("Credentials total", "3"));
    // The label was not given and goes out as null, not left out.
    EXPECT_EQ(node.requests().at(0).body,
              rpc_body("velkor_createPasskeySession", R"({"kind":"add","account_address":"0xa","label":null})"));
}

// The signature is made locally, before the session exists, and travels in the session request.
// The test checks that it is repeatable, that it covers the decoded 32 bytes and not the typed
// text, and that another library accepts it.
TEST(Passkey, SignAddsAPostQuantumSignatureOverTheHash) {
    TempDir dir;
    const std::string seed_hex = types::hex_encode(types::as_bytes(random_bytes(32, 7)));
    // The newline after the digits must be trimmed by the loader, as it would be in a file saved
    // from an editor.
    const fs::path seed = write_fixture(dir.path() / "acct.mldsa.seed", seed_hex + "\n");
    const std::string hash_hex = types::hex_encode(types::as_bytes(random_bytes(32, 9)));
    std::string upper = hash_hex;
    // toupper is undefined for negative values, hence the detour through unsigned char.
    for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    // A doubled prefix and upper-case digits are both accepted for the hash, and the request must
    // still carry exactly this text.
    const std::string typed = "0x0x" + upper;

    std::vector<std::string> signatures;
    // Two complete runs with the same seed and hash, each with a new node, collect one signature
    // apiece for the comparison after the loop.
    for (int run = 0; run < 2; ++run) {
        BrowserStandIn browser;
        FakeNode node;
        node.on("velkor_createPasskeySession").result(session_reply());
        node.on("velkor_getPasskeySession")
            .result(completed(json{{"verified", "true"}, {"op_hash_hex", "oh"}, {"validator", "0xv"}}));
        const RunResult r = run_velkor({"passkey", "sign", "--account-address", "0xa", "--op-hash-hex", typed,
                                        "--ml-dsa-seed-file", seed.string()},
                                       {.env = browser.env(node)});
        ASSERT_EQ(r.status, 0) << r;
        // The node sent the text "true" and not a boolean, and that must be shown as false: an
        // approval counts only when it is a real true.
        EXPECT_EQ(r.out, kLink + kWaiting + line("Passkey approval") + field("Verified", "false") +
                             field("Op Hash", "oh") + field("Validator", "0xv"));
        const json params = node.requests().at(0).body_json().at("params");
        // The conversion to a string throws if the field is null, so a run that left out the
        // signature stops here.
        const std::string sig = params.at("ml_dsa_signature_hex");
        EXPECT_EQ(params.dump(), json({{"kind", "sign"},
                                       {"account_address", "0xa"},
                                       {"op_hash_hex", typed},
                                       {"ml_dsa_signature_hex", sig}})
                                     .dump());
        // 6618 hex digits are 3309 bytes, the fixed size of an ML-DSA-65 signature.
        EXPECT_EQ(sig.size(), 6618u);
        signatures.push_back(sig);
    }
    // Equal signatures mean that signing is deterministic. Randomised signing would also verify,
    // but would differ between runs.
    EXPECT_EQ(signatures[0], signatures[1]);
    // An independent implementation accepts the signature over the 32 bytes
    // under the key of the stored seed.
    const RunResult check = run_process(
        {"python3", "-c",
         "import sys\nfrom cryptography.hazmat.primitives.asymmetric import mldsa\n"
         "key = mldsa.MLDSA65PrivateKey.from_seed_bytes(bytes.fromhex(sys.argv[1])).public_key()\n"
         "key.verify(bytes.fromhex(sys.argv[3]), bytes.fromhex(sys.argv[2]))\nprint('ok')",
         seed_hex, hash_hex, signatures[0]},
        make_env({}, nullptr));
    // verify() raises on a bad signature, so python ends with a non-zero status and "ok" is not
    // printed. The message given to it is the decoded hash, which shows that the typed prefixes
    // and letter case had no influence on what was signed.
    EXPECT_EQ(check.status, 0) << check;
    EXPECT_EQ(check.out, "ok\n");

    // Without a seed file the signature goes out as null.
    BrowserStandIn browser;
    FakeNode node;
    node.on("velkor_createPasskeySession").result(session_reply());
    // A null result still counts as a completed ceremony: the command exits with 0 even though
    // there is nothing to report.
    node.on("velkor_getPasskeySession").result(completed(nullptr));
    const RunResult r = run_velkor({"passkey", "sign", "--account-address", "0xa", "--op-hash-hex", "0x" + hash_hex},
                                   {.env = browser.env(node)});
    ASSERT_EQ(r.status, 0) << r;
    // The hash keeps its single 0x as typed, and the signature key is present with null instead of
    // being dropped.
    EXPECT_EQ(node.requests().at(0).body,
              rpc_body("velkor_createPasskeySession",
                       R"({"kind":"sign","account_address":"0xa","op_hash_hex":"0x)" + hash_hex +
                           R"(","ml_dsa_signature_hex":null})"));
}

// The hash, the seed file and the browser URL are all checked before a session is requested. A
// mistake therefore costs no ceremony, and no link is printed for one that could not finish.
TEST(Passkey, SignRefusesLocallyBeforeAnySession) {
    TempDir dir;
    const fs::path short_seed = write_fixture(dir.path() / "short.seed", std::string(62, 'a'));
    const std::string h64(64, 'a');
    struct Case {
        std::vector<std::string> extra;
        std::string err;
        // Overrides for the run's environment, used by the row that needs an endpoint from which
        // no web URL can be derived.
        EnvVars env = {};
    };
    // Only a lower-case 0x is a prefix, so for "0X" the decoder meets the X at position 1. 63
    // digits fail as hex, while 62 decode well and fail on length with 31 bytes. The last row has
    // a valid hash, which lets the run get as far as the URL.
    const Case rows[] = {
        {{"--op-hash-hex", "0X" + h64}, "Error: op-hash-hex is not valid hex\n\nCaused by:\n    Invalid character 'X' at position 1\n"},
        {{"--op-hash-hex", std::string(63, 'a')}, "Error: op-hash-hex is not valid hex\n\nCaused by:\n    Odd number of digits\n"},
        {{"--op-hash-hex", std::string(62, 'a')}, "Error: op-hash-hex must be exactly 32 bytes, got 31\n"},
        {{"--op-hash-hex", h64, "--ml-dsa-seed-file", short_seed.string()},
         "Error: ML-DSA seed file " + short_seed.string() +
             " has the wrong length\n\nCaused by:\n    ML-DSA-65 seed must be 32 bytes, got 31\n"},
        {{"--op-hash-hex", h64},
         "Error: cannot derive the browser-ceremony URL from RPC URL http://10.1.2.3:8545; it is not a "
         "*.velkor.network / *.velkor.io host, so pass --web-url with the node's web API base (default port 8080)\n",
         {{"VELKOR_RPC_URL", "http://10.1.2.3:8545"}}},
    };
    for (const auto& c : rows) {
        SCOPED_TRACE(c.err);
        FakeNode node;
        std::vector<std::string> args = {"passkey", "sign", "--account-address", "0xa"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        EnvVars env = {{"VELKOR_RPC_URL", node.url()}};
        // Applied after the default, so a row's VELKOR_RPC_URL replaces the address of the fake
        // node.
        for (const auto& [k, v] : c.env) env[k] = v;
        const RunResult r = run_velkor(args, {.env = env});
        EXPECT_EQ(r.status, 1) << r;
        EXPECT_EQ(r.out, "") << r;
        EXPECT_EQ(r.err, c.err) << r;
        EXPECT_TRUE(node.requests().empty());
    }
}

}  // namespace
}  // namespace velkor::test
