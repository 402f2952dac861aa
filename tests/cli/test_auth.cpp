// `auth` / `aap` against the fake node: the one-element params array, the
// token stored in config.json (and what is left as it was), the output, the
// local refusals and the node's failures; the DPoP key and proofs from a
// software TPM, verified by joserfc.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "command_case.hpp"
#include "dpop_check.hpp"
#include "support/file_util.hpp"
#include "support/swtpm.hpp"
#include "test_rpc_env.hpp"

namespace velkor::test {
namespace {

namespace fs = std::filesystem;

// Drives the token and DPoP sub-commands from end to end and checks both what leaves the process
// and what stays on disk. The exchange rows flow through check_auth, which seeds a temporary home,
// starts a fake node, runs the command, then compares exit status, output, request and
// config.json. The clock is read just before and just after each of those runs, because the stored
// expiry is an absolute time that can only be bounded. The DPoP test keeps one software TPM alive
// over several runs, since its comparisons rest on the same key coming back.
std::uint64_t now_secs() {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

// Binary mode keeps the bytes as they are, so two reads can be compared exactly. A file that
// cannot be opened gives an empty string, not an exception.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Each member has a value found in no reply, so a row can tell a kept member from a replaced one.
// The refresh token and wallet id also serve as defaults when a command line names neither.
constexpr const char* kStored =
    R"({"wallet_id":"w-stored","did":"did:velkor:old","refresh_token":"r-stored","access_token":"a-old"})";

// One run of a token command. Rows use designated initializers, so they must name the fields in
// the order declared here; a field left out keeps its default.
struct AuthCase {
    std::string name;
    std::vector<std::string> args;
    bool seeded = true;       // config.json holds kStored before the run
    std::string params;       // exact params sent; empty: nothing may be sent
    // Sent as the result when no error is set. The default is JSON null, which the command has to
    // treat as a failure.
    json reply = nullptr;
    // When set, this takes the place of the reply.
    std::optional<NodeError> error = {};
    int status = 0;
    // The whole of standard output. The text @CONFIG@ stands for the path of config.json, which is
    // known only once the temporary home exists.
    std::string out;
    std::string err = {};
    // Expected members of config.json after the run (checked by key); empty:
    // the file is unchanged.
    json config = json::object();
    // Lifetime in seconds that the command should have settled on, whether taken from the reply or
    // from the 3600 fallback. It is used only when config has members.
    std::uint64_t expires_in = 0;
};

// Runs one row. The fatal assertions leave this function only, so the caller goes on to its next
// row.
void check_auth(const AuthCase& c) {
    SCOPED_TRACE(c.name);
    FakeNode node;
    std::string method;
    // A handler is set up only for rows that expect a call. The second word of the command line
    // picks the method, so "aap refresh" and "auth refresh" lead to the same one.
    if (!c.params.empty()) {
        method = c.args.at(1) == "refresh" ? "velkor_refreshToken" : "velkor_linkWalletForAuth";
        if (c.error) node.on(method).error(c.error->code, c.error->message);
        else node.on(method).result(c.reply);
    }
    // The home is shared with the run, and the test keeps its own pointer so that config.json can
    // still be read afterwards.
    auto home = std::make_shared<TempHome>();
    const fs::path config = home->velkor_home() / "config.json";
    if (c.seeded) {
        fs::create_directories(config.parent_path());
        write_fixture(config, kStored);
    }
    // Taken before the run, because a failed exchange must leave these exact bytes; even a rewrite
    // with the same members in another layout would count as a change.
    const std::string before = c.seeded ? slurp(config) : "";
    std::vector<std::string> args = c.args;
    // The node's address is known only at run time, so it is added here and not in the rows.
    args.insert(args.end(), {"--rpc", node.url()});
    // The command works out the expiry somewhere between t0 and t1. With t0 = 1000, t1 = 1001 and
    // a lifetime of 120, both 1120 and 1121 are right.
    const std::uint64_t t0 = now_secs();
    const RunResult r = run_velkor(args, {.home = home});
    const std::uint64_t t1 = now_secs();
    EXPECT_EQ(r.status, c.status) << r;
    std::string out = c.out;
    // Puts the real path in for each placeholder; 8 is the length of "@CONFIG@". The search starts
    // over after each replacement and ends when none is left.
    for (std::size_t at; (at = out.find("@CONFIG@")) != std::string::npos;) out.replace(at, 8, config.string());
    EXPECT_EQ(r.out, out) << r;
    // Rows that succeed give no error text, and their standard error is then not compared.
    if (!c.err.empty()) {
        EXPECT_EQ(r.err, c.err) << r;
    }
    const auto requests = node.requests();
    if (c.params.empty()) {
        EXPECT_TRUE(requests.empty());
    } else {
        // Must be fatal, as the next line indexes the list. It also catches a command that sends
        // its request twice.
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].body, rpc_body(method, c.params));
    }
    // No expected members means that nothing may be saved: a seeded file keeps its bytes, and a
    // home without the file must not gain one.
    if (c.config.empty()) {
        if (c.seeded) {
            EXPECT_EQ(slurp(config), before);
        } else {
            EXPECT_FALSE(fs::exists(config));
        }
        return;
    }
    const json saved = json::parse(slurp(config));
    // A member missing from the file reads as null here, so it shows up as a mismatch under its
    // key instead of an exception. Members a row does not list are not compared.
    for (const auto& [key, value] : c.config.items()) EXPECT_EQ(saved.value(key, json()), value) << key;
    // Unlike the loop above, at() throws when the member is missing, which also fails the test.
    const std::uint64_t at = saved.at("access_token_expires_at").get<std::uint64_t>();
    EXPECT_GE(at, t0 + c.expires_in);
    EXPECT_LE(at, t1 + c.expires_in);
    // The file holds tokens, so the mode must be exactly 0600. The mask drops the special bits
    // before comparing; a read bit for group or others would fail.
    EXPECT_EQ(fs::status(config).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

// 40 characters, eight more than the 32 that refresh prints, so the tail GHIJKLMN must not show up
// in the output while the file still gets the whole token.
const std::string kToken40 = "0123456789abcdef0123456789abcdefGHIJKLMN";

// The heading is printed before the token or wallet is looked up, so it is expected in the failing
// rows as well.
TEST(Auth, TokensAreExchangedStoredAndShown) {
    const std::string refresh_head = header("Refresh Access Token");
    const std::string link_head = header("Link Wallet for Auth");
    const std::string link_info = info(
        "Use this access token via `Authorization: Bearer <token>` for privileged RPC calls. When it expires "
        "(default 1h), run `velkor auth refresh` to mint a new one.");
    // A lifetime counts only as a positive whole number: -5, 1.5 and a missing value all become
    // 3600. Only a JSON true makes the token DPoP-bound, so the text "true" gives false. The dots
    // follow the printed token even when nothing was cut, as in "short...". Refresh leaves the
    // stored refresh token alone, while link-wallet replaces it if the reply brings one. An option
    // given as empty or 0 is still sent, which sets it apart from one left out.
    const AuthCase rows[] = {
        {.name = "refresh: the given token and thumbprint; a new refresh token in the reply is not stored",
         .args = {"auth", "refresh", "--refresh-token", "r-given", "--dpop-jkt", "jkt1"},
         .params = R"([{"refresh_token":"r-given","dpop_jkt":"jkt1"}])",
         .reply = json{{"access_token", kToken40}, {"expires_in", 120}, {"dpop_bound", true}, {"refresh_token", "r-new"}},
         .out = refresh_head + success("Access token refreshed") + field("Token type", "Bearer") +
                field("Expires in", "120 seconds") + field("DPoP-bound", "true") +
                field("Token (truncated)", kToken40.substr(0, 32) + "...") + field("Saved to", "@CONFIG@"),
         .config = json{{"access_token", kToken40}, {"refresh_token", "r-stored"}, {"dpop_bound", true},
                        {"wallet_id", "w-stored"}},
         .expires_in = 120},
        {.name = "aap refresh: the stored token; a bad lifetime and a text flag fall back",
         .args = {"aap", "refresh"},
         .params = R"([{"refresh_token":"r-stored"}])",
         .reply = json{{"access_token", "short"}, {"expires_in", -5}, {"dpop_bound", "true"}},
         .out = refresh_head + success("Access token refreshed") + field("Token type", "Bearer") +
                field("Expires in", "3600 seconds") + field("DPoP-bound", "false") +
                field("Token (truncated)", "short...") + field("Saved to", "@CONFIG@"),
         .config = json{{"access_token", "short"}, {"dpop_bound", false}, {"did", "did:velkor:old"}},
         .expires_in = 3600},
        {.name = "refresh: an empty given token is sent; no config yet",
         .args = {"auth", "refresh", "--refresh-token", ""},
         .seeded = false,
         .params = R"([{"refresh_token":""}])",
         .reply = json{{"access_token", kToken40.substr(0, 32)}, {"expires_in", 1.5}},
         .out = refresh_head + success("Access token refreshed") + field("Token type", "Bearer") +
                field("Expires in", "3600 seconds") + field("DPoP-bound", "false") +
                field("Token (truncated)", kToken40.substr(0, 32) + "...") + field("Saved to", "@CONFIG@"),
         .config = json{{"access_token", kToken40.substr(0, 32)}, {"dpop_bound", false}},
         .expires_in = 3600},
        {.name = "refresh: nothing to exchange",
         .args = {"auth", "refresh"},
         .seeded = false,
         .status = 1,
         .out = refresh_head,
         .err = "Error: no refresh token provided and none stored in config; supply --refresh-token <value> or "
                "onboard first\n"},
        {.name = "refresh: a reply that is no object",
         .args = {"auth", "refresh"},
         .params = R"([{"refresh_token":"r-stored"}])",
         .reply = json::array({"access_token"}),
         .status = 1,
         .out = refresh_head,
         .err = "Error: response missing access_token\n"},
        {.name = "refresh: a node error on one line",
         .args = {"auth", "refresh"},
         .params = R"([{"refresh_token":"r-stored"}])",
         .error = NodeError{-32001, "token expired"},
         .status = 1,
         .out = refresh_head,
         .err = "Error: refresh failed: RPC error [-32001]: token expired\n"},
        {.name = "refresh: a null result",
         .args = {"auth", "refresh"},
         .params = R"([{"refresh_token":"r-stored"}])",
         .reply = nullptr,
         .status = 1,
         .out = refresh_head,
         .err = "Error: refresh failed: Empty RPC response\n"},
        {.name = "link-wallet: the stored wallet; refresh token and DID stored",
         .args = {"auth", "link-wallet"},
         .params = R"([{"wallet_id":"w-stored"}])",
         .reply = json{{"access_token", kToken40}, {"refresh_token", "r-new"}, {"expires_in", 60},
                       {"identity", {{"did", "did:velkor:new"}}}},
         .out = link_head + success("Wallet linked to auth session") + field("Wallet", "w-stored") +
                field("Token type", "Bearer") + field("Expires in", "60 seconds") + field("DPoP-bound", "false") +
                field("Refresh token", "stored in config") + field("Saved to", "@CONFIG@") + link_info,
         .config = json{{"access_token", kToken40}, {"refresh_token", "r-new"}, {"did", "did:velkor:new"},
                        {"wallet_id", "w-stored"}},
         .expires_in = 60},
        {.name = "link-wallet: every option; the given wallet is not stored, a numeric DID is ignored",
         .args = {"auth", "link-wallet", "--wallet-id", "w-other", "--dpop-jkt", "j", "--display-name", "Ann",
                  "--ttl-secs", "0"},
         .params = R"([{"wallet_id":"w-other","dpop_jkt":"j","display_name":"Ann","ttl_secs":0}])",
         .reply = json{{"access_token", "t"}, {"dpop_bound", true}, {"identity", {{"did", 7}}}},
         .out = link_head + success("Wallet linked to auth session") + field("Wallet", "w-other") +
                field("Token type", "Bearer") + field("Expires in", "3600 seconds") + field("DPoP-bound", "true") +
                field("Saved to", "@CONFIG@") + link_info,
         .config = json{{"access_token", "t"}, {"refresh_token", "r-stored"}, {"did", "did:velkor:old"},
                        {"wallet_id", "w-stored"}, {"dpop_bound", true}},
         .expires_in = 3600},
        {.name = "link-wallet: no wallet anywhere",
         .args = {"auth", "link-wallet"},
         .seeded = false,
         .status = 1,
         .out = link_head,
         .err = "Error: no wallet id provided and none stored in config; supply --wallet-id <id> or run `velkor "
                "wallet create` first\n"},
        {.name = "link-wallet: a node error",
         .args = {"aap", "link-wallet"},
         .params = R"([{"wallet_id":"w-stored"}])",
         .error = NodeError{-32000, "no such wallet"},
         .status = 1,
         .out = link_head,
         .err = "Error: link wallet failed: RPC error [-32000]: no such wallet\n"},
    };
    for (const auto& row : rows) check_auth(row);

    const std::string dead = velkor::test::refused_url();
    const RunResult r = run_velkor({"auth", "refresh", "--refresh-token", "x", "--rpc", dead});
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_EQ(r.out, refresh_head);
    // Only the start is compared, since what follows the URL is not fixed here. The address is
    // shown with a slash added at its end.
    EXPECT_TRUE(starts_with(r.err, "Error: refresh failed: error sending request for url (" + dead + "/)\n")) << r;
}

TEST(Auth, TheParserRefusesBadCommandLines) {
    // Each pair holds a command line and the text its refusal should name. The equals sign ties -1
    // to its option, so the value cannot be taken for an option itself.
    const std::pair<std::vector<std::string>, std::string> rows[] = {
        {{"auth", "link-wallet", "--ttl-secs=-1"}, "-1"},
        {{"auth", "link-wallet", "--ttl-secs", "soon"}, "soon"},
        {{"aap", "refresh", "--bogus"}, "--bogus"},
    };
    for (const auto& [args, holds] : rows) {
        SCOPED_TRACE(args.back());
        check_usage_error(args, holds);
    }
    // A group without a sub-command exits with 2, and its error text lists the choices; dpop-proof
    // stands in for the list.
    for (const char* word : {"auth", "aap"}) {
        const RunResult r = run_velkor({word});
        EXPECT_EQ(r.status, 2) << r;
        EXPECT_NE(r.err.find("dpop-proof"), std::string::npos) << r;
    }
    // Help succeeds and goes to standard output, where the default node address must appear.
    const RunResult help = run_velkor({"auth", "refresh", "--help"});
    EXPECT_EQ(help.status, 0) << help;
    EXPECT_NE(help.out.find("https://rpc.velkor.network"), std::string::npos) << help.out;
}

TEST(Auth, DpopKeyAndProofComeFromTheTpm) {
    const std::string no_tpm =
        "Error: no TPM available to derive the DPoP key from. A DPoP key authorises signing requests, so it must be "
        "rooted in a TPM (machine-delegated) or a passkey (human-delegated); this client will not fall back to a "
        "random key written to disk\n";
    // The device path does not exist, so both commands must stop with the same message. Standard
    // output stays empty, with no heading.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"auth", "dpop-key"}, std::vector<std::string>{"auth", "dpop-proof"}}) {
        const RunResult r = run_velkor(args, {.env = {{"TPM2TOOLS_TCTI", "device:/nonexistent/tpm"}}});
        EXPECT_EQ(r.status, 1) << r;
        EXPECT_EQ(r.out, "") << r;
        EXPECT_EQ(r.err, no_tpm) << r;
    }

    // Must outlive every run below, since they reach the TPM through the address it hands out.
    Swtpm tpm;
    const EnvVars env = {{"TPM2TOOLS_TCTI", tpm.tcti()}};
    // Two separate runs, one through each command name, must show the same key; a key made at
    // random for each run would differ.
    const RunResult k1 = run_velkor({"auth", "dpop-key"}, {.env = env});
    const RunResult k2 = run_velkor({"aap", "dpop-key"}, {.env = env});
    ASSERT_EQ(k1.status, 0) << k1;
    EXPECT_EQ(k1.out, k2.out);

    const std::string no_ath = info(
        "No access token given, so the proof carries no `ath`. That is right for a token request and wrong for "
        "anything else.");
    // Defaults, no token anywhere; an empty --token ignores the environment.
    const RunResult p1 = run_velkor({"auth", "dpop-proof"}, {.env = env});
    // A copy, so that p4 can later run without the variable and prove that the option alone
    // supplies the token.
    EnvVars with_env = env;
    with_env["VELKOR_BEARER_JWT"] = "env-token";
    const RunResult p2 = run_velkor({"auth", "dpop-proof", "--token", ""}, {.env = with_env});
    // Fatal, because the cuts below start at the length of the note and substr throws if the
    // output is shorter than that.
    for (const RunResult* r : {&p1, &p2}) {
        ASSERT_EQ(r->status, 0) << *r;
        ASSERT_TRUE(starts_with(r->out, no_ath)) << *r;
    }
    // Removes the note in front and the newline at the end. With a note of 100 characters and 301
    // in all, the proof is the 200 between.
    const std::string proof1 = p1.out.substr(no_ath.size(), p1.out.size() - no_ath.size() - 1);
    const std::string proof2 = p2.out.substr(no_ath.size(), p2.out.size() - no_ath.size() - 1);
    // Without a token the check is made for the default method and address.
    const json plain = joserfc_check({proof1, proof2}, std::nullopt, "POST", "http://127.0.0.1:8545/");
    ASSERT_EQ(plain.size(), 2u);
    // Even with the same key, method and address, each proof needs its own identifier, or a server
    // that refuses repeats would reject the second.
    EXPECT_NE(plain[0]["claims"]["jti"], plain[1]["claims"]["jti"]);

    // The token from the environment, and one given; method upper-cased,
    // query and fragment cut. Standard output is the proof alone.
    const RunResult p3 = run_velkor({"auth", "dpop-proof", "--method", "get", "--url", "https://n.example/rpc?a=1#f"},
                                    {.env = with_env});
    const RunResult p4 = run_velkor({"auth", "dpop-proof", "--method", "get", "--url", "https://n.example/rpc?a=1#f",
                                     "--token", "env-token"},
                                    {.env = env});
    // Exactly one newline means one line, so no note came before the proof, and cutting the last
    // character below leaves the bare proof.
    for (const RunResult* r : {&p3, &p4}) {
        ASSERT_EQ(r->status, 0) << *r;
        ASSERT_EQ(std::count(r->out.begin(), r->out.end(), '\n'), 1) << *r;
    }
    // Both proofs go through one check with the same token, which shows that the variable and the
    // option bind a proof alike.
    const json bound = joserfc_check({p3.out.substr(0, p3.out.size() - 1), p4.out.substr(0, p4.out.size() - 1)},
                                     "env-token", "GET", "https://n.example/rpc");
    ASSERT_EQ(bound.size(), 2u);

    // dpop-key shows the thumbprint joserfc computes for the proofs' key.
    const std::string thumb = bound[0]["thumbprint"];
    // The JWK members stand in alphabetical order, the order the standard thumbprint is computed
    // over. The x value comes from the proofs, which ties the key shown to the key that signs.
    EXPECT_EQ(k1.out, success("DPoP key ready") + field("Source", "derived from this TPM, never stored") +
                          field("JWK", "{\"crv\":\"Ed25519\",\"kty\":\"OKP\",\"x\":\"" +
                                           bound[0]["x"].get<std::string>() + "\"}") +
                          field("Thumbprint (jkt)", thumb) +
                          info("Bind a token to it, then every CLI call signs its own proof:\n"
                               "  velkor auth link-wallet --dpop-jkt <jkt>\n"
                               "  velkor auth refresh --dpop-jkt <jkt>"));
}

}  // namespace
}  // namespace velkor::test
