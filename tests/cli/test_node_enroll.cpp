// `node enroll` on a software TPM: controller entries, the request file
// (its passkey challenges recomputed by Python), a delegation signed by a
// controlling machine (both legs verified by Python), its installation and
// its report; and the refusals of each step.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "command_case.hpp"
#include "cli/commands/node_enroll/node_enroll.hpp"
#include "network/delegation.hpp"
#include "support/file_util.hpp"
#include "support/swtpm.hpp"
#include "types/encoding.hpp"

namespace velkor::test {
namespace {

namespace fs = std::filesystem;

// Hands the file to a separate Python implementation, so a mistake shared by the C++ writer and
// reader cannot hide. The script must exit with 0 and print exactly "ok". These are EXPECT checks,
// so the calling test runs on after a failure.
void python_check(const std::string& kind, const fs::path& file) {
    const RunResult r = run_process({"python3", std::string(VELKOR_TEST_DIR) + "/enroll_check.py", kind, file.string()},
                                    make_env({}, nullptr));
    EXPECT_EQ(r.status, 0) << r;
    EXPECT_EQ(r.out, "ok\n") << r;
}

std::string b64url(const std::vector<std::uint8_t>& b) { return types::base64url_encode(b); }

// One software TPM and one home directory that outlive the single commands. Each step of an
// enrolment is its own process, so keys and files left by one run must be there for the next.
// Relative arguments such as "node" or "set.json" refer to this home, which path() gives to the
// test itself.
struct Machine {
    Swtpm tpm;
    std::shared_ptr<TempHome> home = std::make_shared<TempHome>();
    RunResult run(std::vector<std::string> args) const {
        args.insert(args.begin(), {"node", "enroll"});
        RunOptions o{.home = home};
        // Points the TPM tools at this machine's simulator in place of any real device.
        o.env["TPM2TOOLS_TCTI"] = tpm.tcti();
        return run_velkor(args, o);
    }
    fs::path path(const std::string& rel) const { return home->path() / rel; }
};

TEST(NodeEnroll, Base64FieldsTakeEitherAlphabet) {
    using Bytes = std::vector<std::uint8_t>;
    // Surrounding blanks and missing padding are accepted, and blank text gives no bytes. Both
    // alphabets mean the same: "-_-_" and "+/+/" are the values 62, 63, 62, 63, whose 24 bits
    // split into 251, 255, 191.
    const std::vector<std::pair<std::string, Bytes>> good = {
        {"  AQID  ", {1, 2, 3}}, {"AQI", {1, 2}}, {"AQI=", {1, 2}}, {"-_-_", {251, 255, 191}},
        {"+/+/", {251, 255, 191}}, {"", {}}, {" \t", {}},
    };
    for (const auto& [text, bytes] : good) EXPECT_EQ(cli::node_enroll::decode_base64_field(text, "f"), bytes) << text;
    // The symbol number is the character code: 42 is '*', 61 is '=', 82 is 'R'. A lone "A" carries
    // 6 bits, too few for a byte. In "AR==" the R is 17, binary 010001; one byte needs only its
    // top two bits, and the four left over must be zero. "AQ=" has one padding sign where two are
    // due.
    const std::vector<std::pair<std::string, std::string>> bad = {
        {"AQ*D", "`signature` is not valid base64 | Invalid symbol 42, offset 2."},
        {"AQ=D", "`signature` is not valid base64 | Invalid symbol 61, offset 2."},
        {"A", "`signature` is not valid base64 | Invalid input length: 1"},
        {"AR==", "`signature` is not valid base64 | Invalid last symbol 82, offset 1."},
        {"AQ=", "`signature` is not valid base64 | Invalid padding"},
    };
    for (const auto& [text, error] : bad)
        EXPECT_EQ(error_chain_of([&] { cli::node_enroll::decode_base64_field(text, "signature"); }), error) << text;
}

// Walks the whole path in order, each step feeding the next through files: controller entries make
// set.json, begin turns that into a request, authorize signs the request into delegation.json,
// complete installs it, status reads it back. Controller and node share one TPM and home here and
// are told apart by their data directories, ctl and node.
TEST(NodeEnroll, AMachineControllerAuthorisesAndTheNodeInstallsIt) {
    Machine m;
    // Controller entries: this machine, and a person's passkey.
    RunResult r = m.run({"controller-ref", "machine", "--did", "did:ctl", "--data-dir", "ctl"});
    ASSERT_EQ(r.status, 0) << r;
    // The command prints a single entry, so brackets are added to make the list that the parser
    // expects. If the entry were of another kind, the std::get below would throw and fail the
    // test.
    const network::ControllerRef machine_ref = network::deserialize_controller_refs("[" + r.out + "]").at(0);
    const auto& mk = std::get<network::ControllerKind::Machine>(machine_ref.kind.value);
    EXPECT_EQ(mk.node_pubkey.size(), 32u);
    EXPECT_EQ(mk.pq_pubkey.size(), 1952u);

    // The credential id is passed in standard base64 and the key in the URL form, so this run uses
    // both alphabets on the command line. The 64 bytes are filler of the required length.
    std::vector<std::uint8_t> xy(64, 7), cred = {1, 2, 3};
    r = m.run({"controller-ref", "passkey", "--did", "did:alice", "--credential-id", types::base64_encode(cred),
               "--public-key-xy", b64url(xy)});
    ASSERT_EQ(r.status, 0) << r;
    network::ControllerRef passkey_ref{"did:alice", {network::ControllerKind::Passkey{cred, xy}}};
    EXPECT_EQ(r.out, network::serialize_controller_ref(passkey_ref) + "\n");

    // The order written here fixes the controller indexes used below: the machine is [0], the
    // passkey [1]. The temporary stream closes at the end of the statement, so the file is
    // complete before the next command reads it.
    std::ofstream(m.path("set.json")) << "[" << network::serialize_controller_ref(machine_ref) << ","
                                      << network::serialize_controller_ref(passkey_ref) << "]\n";
    // begin does not create its data directory; without this it fails when writing the request, as
    // the "missing" row in Refusals shows.
    fs::create_directories(m.path("node"));
    // Given in capitals and with blanks around it, to show that begin stores the key trimmed and
    // in lowercase.
    const std::string node_key(64, 'A');
    r = m.run({"begin", "--data-dir", "node", "--controllers", "set.json", "--node-pubkey", "  " + node_key + " ",
               "--days", "2"});
    ASSERT_EQ(r.status, 0) << r;
    const fs::path request = m.path("node/node_enrollment_request.json");
    python_check("request", request);
    const json req = json::parse(read_file(request));
    EXPECT_EQ(req["node_pubkey_hex"], std::string(64, 'a'));
    EXPECT_EQ(req["scope"], "node");
    // Two days are 2 * 86400 = 172800 seconds, counted from the request's own issue time and not
    // from the clock of the test.
    EXPECT_EQ(req["not_after"].get<std::int64_t>() - req["issued_at"].get<std::int64_t>(), 2 * 86400);
    // The two indexes differ on purpose: passkey_challenges holds entries for passkeys only, so
    // its element 0 belongs to controller [1]. The printed number is the position in the
    // controller set, which is also what an assertion names as its signer.
    EXPECT_NE(r.out.find("Controllers, in the order you gave them:\n  [0] machine        did:ctl\n  [1] human passkey  "
                         "did:alice\n\nHave each passkey sign its own challenge, with user verification:\n\n  [1] "
                         "did:alice\n      " + req["passkey_challenges"][0]["challenge_b64url"].get<std::string>()),
              std::string::npos)
        << r;

    // The controlling machine signs the request.
    r = m.run({"authorize", "--request", request.string(), "--data-dir", "ctl", "--out", "delegation.json"});
    ASSERT_EQ(r.status, 0) << r;
    // The expiry printed is the one in the request: signing takes over the period that begin
    // chose.
    EXPECT_EQ(r.out, "Authorised as controller [0] did:ctl.\nWrote delegation.json\nValid until " +
                         std::to_string(req["not_after"].get<std::int64_t>()) +
                         " (unix). Copy it back to the node and run `velkor node enroll complete --delegation`.\n");
    python_check("delegation", m.path("delegation.json"));
    // Written to standard output by name: the stream holds the delegation
    // alone, and the lines go to standard error.
    r = m.run({"authorize", "--request", request.string(), "--data-dir", "ctl", "--out", "/dev/stdout"});
    ASSERT_EQ(r.status, 0) << r;
    // All of standard output is parsed, so a stray progress line there would break the parse.
    // signed_by is 0, the machine's place in set.json.
    EXPECT_EQ(network::parse_node_delegation(r.out).signed_by, 0u) << r;
    EXPECT_NE(r.err.find("Authorised as controller [0] did:ctl.\nWrote /dev/stdout\nValid until " +
                         std::to_string(req["not_after"].get<std::int64_t>()) + " (unix)."),
              std::string::npos)
        << r;

    // Without the node key the client cannot verify: refused, nothing changes.
    r = m.run({"complete", "--data-dir", "node", "--delegation", "delegation.json"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("no seed source is configured"), std::string::npos) << r;
    // A refused complete has to leave the request in place, since the attempts that follow need
    // it.
    EXPECT_TRUE(fs::exists(request));
    // Another key than the request's: the service refuses it.
    r = m.run({"complete", "--data-dir", "node", "--delegation", "delegation.json", "--node-pubkey",
               std::string(64, 'b')});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("delegation authorises a different node key than this node runs as"), std::string::npos);

    // The capitals are accepted here too: the key is compared by its bytes, not by its spelling.
    r = m.run({"complete", "--data-dir", "node", "--delegation", "delegation.json", "--node-pubkey", node_key});
    ASSERT_EQ(r.status, 0) << r;
    // "1 other" is the set of two without the signer.
    EXPECT_EQ(r.out, "Enrolled by did:ctl.\nAuthorised until " + std::to_string(req["not_after"].get<std::int64_t>()) +
                         ".\n1 other controllers may re-authorise it without a new ceremony.\nRe-authorise before "
                         "then, or this node will refuse to start.\n");
    // Success uses up the request, so the same one cannot be completed twice; the last step of
    // this test depends on that.
    EXPECT_FALSE(fs::exists(request));
    const std::string installed = read_file(m.path("node/node_delegation.json"));
    // Compares the parsed delegations, so the installed file may be laid out differently from the
    // one handed in.
    EXPECT_EQ(network::parse_node_delegation(installed),
              network::parse_node_delegation(read_file(m.path("delegation.json"))));

    r = m.run({"status", "--data-dir", "node"});
    ASSERT_EQ(r.status, 0) << r;
    // rfind with position 0 matches only at the start of the text, which makes this a prefix
    // check. It ends before the time left, which depends on when the test runs.
    EXPECT_EQ(r.out.rfind("Scope:   node\nExpires: " + std::to_string(req["not_after"].get<std::int64_t>()) +
                              " (unix)\nStatus:  valid for ",
                          0),
              0u)
        << r;
    EXPECT_NE(r.out.find("  [0] machine        did:ctl <- signed this\n  [1] human passkey  did:alice\nCheck:   cannot "
                         "reach this node's owner — "),
              std::string::npos)
        << r;
    // The status line counts whole days left, and an expiry already past
    // reads as expired (the installed file is rewritten with other times).
    network::NodeDelegation d = network::parse_node_delegation(installed);
    const std::int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                                 std::chrono::system_clock::now().time_since_epoch())
                                 .count();
    // The first expiry is 3 days and 12 hours ahead: the half day is dropped from the count, and
    // it also keeps the result at 3 however long the command takes to start. The second lies 10
    // seconds in the past.
    for (const auto& [not_after, status] : std::vector<std::pair<std::int64_t, std::string>>{
             {now + 3 * 86400 + 43200, "Status:  valid for 3 more days\n"},
             {now - 10, "Status:  EXPIRED — this node will refuse to start. Re-authorise.\n"}}) {
        d.not_after = not_after;
        std::ofstream(m.path("node/node_delegation.json")) << network::serialize_node_delegation(d);
        r = m.run({"status", "--data-dir", "node"});
        EXPECT_NE(r.out.find(status), std::string::npos) << r;
    }

    // A second complete finds no request.
    r = m.run({"complete", "--data-dir", "node", "--delegation", "delegation.json"});
    EXPECT_EQ(r.status, 1);
    // The request is read before anything else is judged: this run also gives no node key, yet the
    // error is about the missing file.
    EXPECT_NE(r.err.find("Error: reading node/node_enrollment_request.json"), std::string::npos) << r;
}

// Runs in three stages that share the "node" directory: commands refused on their arguments or
// files, then refusals of complete against one recorded request, then status and usage errors. The
// middle stage relies on the begin that follows the table.
TEST(NodeEnroll, Refusals) {
    Machine m;
    fs::create_directories(m.path("node"));
    std::vector<std::uint8_t> xy(64, 1);
    // One-byte keys are enough, because the test ends before any signature by this machine would
    // be verified.
    const network::ControllerRef a{"did:a", {network::ControllerKind::Machine{{1}, {2}}}};
    const network::ControllerRef p{"did:p", {network::ControllerKind::Passkey{{9}, xy}}};
    std::ofstream(m.path("one.json")) << "[" << network::serialize_controller_ref(a) << "]";
    // The machine comes first and the passkey second. The signer cases and the reordered set below
    // rely on this order.
    std::ofstream(m.path("two.json")) << "[" << network::serialize_controller_ref(a) << ","
                                      << network::serialize_controller_ref(p) << "]";
    std::ofstream(m.path("empty.json")) << "[]";
    std::ofstream(m.path("trailing.json")) << "[] x";
    const std::string key(64, 'c');
    struct Case {
        std::vector<std::string> args;
        // Compared as a prefix of standard error, so a row can stop before text that varies, such
        // as the system's reason for a failed write.
        std::string error;
    };
    // Some rows break two things to pin down which check comes first. nowhere.json does not exist,
    // yet the 31 days are reported, so the limit is tested before the file is opened. Likewise the
    // 65-byte key is reported although the credential id is empty. The node key must be bare hex,
    // so a 0x in front is refused.
    const std::vector<Case> cases = {
        {{"begin", "--data-dir", "node", "--controllers", "nowhere.json", "--node-pubkey", key, "--days", "31"},
         "Error: a delegation may run at most 30 days; asked for 31."},
        {{"begin", "--data-dir", "node", "--controllers", "empty.json", "--node-pubkey", key},
         "Error: empty.json names no controllers."},
        {{"begin", "--data-dir", "node", "--controllers", "trailing.json", "--node-pubkey", key},
         "Error: parsing trailing.json\n\nCaused by:\n    trailing characters"},
        {{"begin", "--data-dir", "node", "--controllers", "one.json", "--node-pubkey", "0x" + key},
         "Error: --node-pubkey must be a 32-byte Ed25519 key, hex-encoded. It is what `velkor node own pubkey "
         "--subject <did> --scope node` prints"},
        {{"begin", "--data-dir", "missing", "--controllers", "one.json", "--node-pubkey", key},
         "Error: writing missing/node_enrollment_request.json"},
        {{"complete", "--data-dir", "other"}, "Error: reading other/node_enrollment_request.json"},
        {{"controller-ref", "passkey", "--did", "d", "--credential-id", "", "--public-key-xy",
          b64url(std::vector<std::uint8_t>(65, 4))},
         "Error: public_key_xy is 65 bytes; an uncompressed P-256 point is 64 (x || y, with no 0x04 prefix)"},
        {{"controller-ref", "passkey", "--did", "d", "--credential-id", "AQ*D", "--public-key-xy", b64url(xy)},
         "Error: `credential_id` is not valid base64\n\nCaused by:\n    Invalid symbol 42, offset 2.\n"},
    };
    for (const auto& c : cases) {
        const RunResult r = m.run(c.args);
        EXPECT_EQ(r.status, 1) << r;
        EXPECT_EQ(r.err.substr(0, c.error.size()), c.error) << r;
        EXPECT_EQ(r.out, "") << r;
    }

    // A request with a machine and a passkey: the assertion's signer rules.
    RunResult r = m.run({"begin", "--data-dir", "node", "--controllers", "two.json", "--node-pubkey", key});
    // ASSERT, because the cases below need the request that this run leaves behind.
    ASSERT_EQ(r.status, 0) << r;
    r = m.run({"complete", "--data-dir", "node"});
    EXPECT_EQ(r.err, "Error: pass exactly one of --assertion (a browser ceremony) or --delegation (a controlling "
                     "machine's signature)\n");
    // The set holds indexes 0 and 1. Signer 0 exists but is the machine, and signer 2 lies just
    // past the end. The other fields are filler, so these errors also show that the signer is
    // checked before the signature is.
    for (const auto& [signer, error] : std::vector<std::pair<std::string, std::string>>{
             {"0", "Error: controller 0 (did:a) is a machine, not a human — a browser assertion cannot stand in for "
                   "its signature\n"},
             {"2", "Error: the assertion claims controller 2, but the set names only 2\n"}}) {
        // The signer is written as a bare JSON number, which is why the loop keeps it as text.
        std::ofstream(m.path("assertion.json"))
            << R"({"authenticator_data":"AA","client_data_json":"AA","signature":"AA","relying_party":"x","signer":)"
            << signer << "}";
        r = m.run({"complete", "--data-dir", "node", "--assertion", "assertion.json", "--node-pubkey", key});
        EXPECT_EQ(r.err, error);
    }
    // Without a signer the first passkey answers; a forged assertion is
    // refused by verification and the request stays.
    std::ofstream(m.path("assertion.json"))
        << R"({"authenticator_data":"AAAA","client_data_json":"e30=","signature":"MAYCAQECAQE","relying_party":"x"})";
    r = m.run({"complete", "--data-dir", "node", "--assertion", "assertion.json", "--node-pubkey", key});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Error: "), std::string::npos);
    EXPECT_TRUE(fs::exists(m.path("node/node_enrollment_request.json")));
    // Nothing may be installed before verification has passed; otherwise a failed attempt would
    // leave a delegation behind.
    EXPECT_FALSE(fs::exists(m.path("node/node_delegation.json")));
    // A delegation for another controller set.
    network::NodeDelegation other;
    other.node_pubkey = types::hex_decode(key);
    // The same two controllers in reverse order. begin recorded the machine first, so order is
    // part of what makes two sets equal; an index such as signed_by would otherwise point at a
    // different controller.
    other.controllers = {p, a};
    other.scope = "node";
    // A filler proof is enough, since the sets are compared before the proof matters. No node key
    // is passed either, and the error is still about the set.
    other.proof.value = network::DelegationProof::Machine{{1}, {2}};
    std::ofstream(m.path("other.json")) << network::serialize_node_delegation(other);
    r = m.run({"complete", "--data-dir", "node", "--delegation", "other.json"});
    EXPECT_EQ(r.err.rfind("Error: other.json carries a different controller set from the one `begin` recorded.", 0), 0u) << r;

    r = m.run({"status", "--data-dir", "node"});
    // Having no delegation is something status reports, not a failure, so it exits with 0.
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "No delegation at node/node_delegation.json.\nIf this machine has no TPM, it will refuse to "
                     "start until enrolled.\n");
    // Giving both options is a usage error with status 2, raised although neither file exists.
    // Giving neither, as above, gets the command's own message.
    EXPECT_EQ(m.run({"complete", "--data-dir", "node", "--assertion", "a", "--delegation", "b"}).status, 2);
    // A negative number of days is likewise rejected as usage with status 2, while 31 is a valid
    // number that the command itself refuses with status 1.
    EXPECT_EQ(m.run({"begin", "--data-dir", "node", "--controllers", "x", "--node-pubkey", "k", "--days", "-1"}).status,
              2);
}

}  // namespace
}  // namespace velkor::test
