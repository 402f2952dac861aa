// `hardware`, `machine`, `cluster`, `device`, `tee` and `attested-clock`
// against the fake node: the exact requests, the printed answers, the local
// checks that stop a command before anything is sent, and the secrets of
// `machine deploy` opened again with Python's cryptography.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "command_case.hpp"
#include "support/temp_dir.hpp"

namespace velkor::test {
namespace {

namespace fs = std::filesystem;

// Commands that make one call are rows of CommandCase tables, each naming the method, the exact
// parameters, the scripted answer or error, and the expected output; check() runs them. Deploying
// a machine takes up to three calls that depend on each other, so its tests script a FakeNode
// themselves and then examine the recorded requests in order. Input files live in temporary
// directories. Two tests pass results to python3 scripts that work them out independently, so they
// need Python, its cryptography package and the Linux /proc files. The error declared here is the
// refusal that several tables share.
const NodeError kBoom{-32000, "boom"};

// Binary mode keeps the bytes as given, so the sizes and base64 expected later hold. The stream
// closes on return, and the file is therefore complete before a command reads it.
void write(const fs::path& p, const std::string& bytes) {
    std::ofstream f(p, std::ios::binary);
    f << bytes;
}

// Expected text of a status entry: a bold label with a filled green circle when up or a hollow red
// one when not, then the detail on a line of its own, indented by 25 spaces.
std::string status_line(std::string_view label, std::string_view detail, bool up) {
    // The label is padded before the escape codes go round it, so the codes do not use up any of
    // the 20 columns.
    return "  \x1b[1m" + cli::pad_chars(label, 20) + "\x1b[0m " + (up ? "\x1b[32m\u25cf" : "\x1b[31m\u25cb") +
           "\x1b[0m\n" + std::string(25, ' ') + std::string(detail) + "\n";
}

// An absent --owner-did leaves the key out of the parameters, while an empty one is sent as an
// empty string, so the two are different requests to the node. Answers are printed as indented
// JSON with their keys in the order received, z before a, and a bare string keeps its quotes.
TEST(Machine, QueriesSendTheirParamsAndPrintTheAnswerWhole) {
    // For remove, the success line belongs to a successful answer: when the node refuses, standard
    // output stays empty and the node's code and message go to standard error.
    const CommandCase rows[] = {
        {.name = "get",
         .args = {"machine", "get", "--id", "m1"},
         .method = "velkor_machineGet",
         .params = R"({"id":"m1"})",
         .reply = json::parse(R"({"z":1,"a":2})"),
         .out = "{\n  \"z\": 1,\n  \"a\": 2\n}\n"},
        {.name = "list without an owner sends the empty object",
         .args = {"machine", "list"},
         .method = "velkor_listMachines",
         .params = "{}",
         .reply = json::array(),
         .out = "[]\n"},
        {.name = "list with an empty owner sends it",
         .args = {"machine", "list", "--owner-did", ""},
         .method = "velkor_listMachines",
         .params = R"({"owner_did":""})",
         .reply = json::array(),
         .out = "[]\n"},
        {.name = "remove prints the success line before the answer",
         .args = {"machine", "remove", "--id", "m1", "--owner-did", "did:x", "--did-envelope", "zz"},
         .method = "velkor_machineRemove",
         .params = R"({"id":"m1","owner_did":"did:x","did_envelope":"zz"})",
         .reply = "gone",
         .out = success("Machine removed") + "\"gone\"\n"},
        {.name = "remove refused by the node prints nothing and fails",
         .args = {"machine", "remove", "--id", "m1", "--owner-did", "did:x", "--did-envelope", "zz"},
         .method = "velkor_machineRemove",
         .params = R"({"id":"m1","owner_did":"did:x","did_envelope":"zz"})",
         .error = kBoom,
         .out = "",
         .status = 1,
         .err = "RPC error [-32000]: boom"},
        {.name = "status",
         .args = {"machine", "status", "--id", "m1"},
         .method = "velkor_machineStatus",
         .params = R"({"id":"m1"})",
         .reply = json::parse(R"({"state":"running"})"),
         .out = "{\n  \"state\": \"running\"\n}\n"},
    };
    for (const auto& row : rows) check(row);
    // Usage errors stay outside the table, whose rows expect a request to reach the node.
    check_usage_error({"machine", "get"}, "--id");
    check_usage_error({"machine"}, "Usage");
}

// The deployment of an image without secrets: one blob, one deployment.
TEST(MachineDeploy, PublishesTheImageThenTheDeployment) {
    TempDir dir;
    // Five bytes, which give both the printed size and the base64 text SU1BR0U= in the first
    // request.
    write(dir / "image.ext4", "IMAGE");
    FakeNode node;
    // Only the last segment of this URI, abc, is expected as artifact_caid in the deployment.
    node.on("velkor_iroh_publishBlob").result(json{{"velkor_uri", "velkor://blob/x/abc"}});
    // The answer is odd on purpose. A version of 2.5 is no whole number and prints as 0. The
    // placement list counts 3 entries, but the 7 is not a string and gets no node line.
    node.on("velkor_machineDeploy")
        .result(json::parse(R"({"id":"mach-1","version":2.5,"placement":["n1",7,"n2"]})"));
    // Edge values that must be accepted: port 0 is sent as it is, and the price +007 is read as a
    // number and sent as the string "7".
    const RunResult r = run_velkor({"machine", "deploy", "--name", "web", "--owner-did", "did:o", "--image",
                                    (dir / "image.ext4").string(), "--internal-port", "0", "--disk-mib", "512",
                                    "--price-per-request", "+007", "--did-envelope", "ee", "--rpc", node.url()});
    ASSERT_EQ(r.status, 0) << r;
    EXPECT_EQ(r.out, header("Deploy Machine") + field("Image size", "5 bytes") + success("Machine deployed") +
                         field("Machine ID", "mach-1") + field("Version", "0") + field("Placed on", "3 node(s)") +
                         field("  node", "n1") + field("  node", "n2") +
                         info("Point a hostname at this id with `velkor site set-alias` to serve it publicly."));
    const auto reqs = node.requests();
    // Two requests also mean that no sealing key was fetched, since no --env was given. The
    // assertion protects the indexing that follows.
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[0].body, rpc_body("velkor_iroh_publishBlob", R"({"bytes_b64":"SU1BR0U="})"));
    // Without secrets sealed_env is still sent, as an empty list, and tee_required as false. The
    // disk size appears inside resources. The 2 at the end goes with this being the second request
    // of the run.
    EXPECT_EQ(reqs[1].body,
              rpc_body("velkor_machineDeploy",
                       R"({"name":"web","owner_did":"did:o","artifact_caid":"abc","internal_port":0,"sealed_env":[],)"
                       R"("tee_required":false,"did_envelope":"ee","resources":{"disk_mib":512},)"
                       R"("price_per_request":"7"})",
                       2));
}

// Secrets are sealed one by one to the node's key and open again with an
// independent X25519 + HKDF + AES-GCM implementation.
TEST(MachineDeploy, SealsEachSecretToTheNodeKey) {
    TempDir dir;
    // An empty image is allowed: it is reported as 0 bytes and published with an empty base64
    // string.
    write(dir / "image", "");
    // The file holds four members but three names, because B occurs twice. The spaces around the
    // object must not matter, and the empty value of E is a secret like the others and has to be
    // sealed too.
    write(dir / "env.json", R"( {"B":"one\ntwo","A":"x","B":"last",  "E":""} )");
    // A fixed node key pair: the secret below and its X25519 public key.
    const std::string secret_hex = "7707424a079a42c75475c4f8a03391df5bd0a774af47a81c34a6d18b90bf13eb";
    // Written with capital hex digits, so the command must decode those as well as lower-case
    // ones.
    const std::string public_hex = "8520F0098930A754748B7DDCB43EF75A0DBF3A0D26381AF4EBA4A98EAA9B4E6A";
    FakeNode node;
    node.on("velkor_machineSealingKey").result(json{{"sealing_public_key", public_hex}});
    // A plain word instead of a URI with slashes; it is used whole as artifact_caid.
    node.on("velkor_iroh_publishBlob").result(json{{"velkor_uri", "abc"}});
    node.on("velkor_machineDeploy").result(json{{"id", "m"}, {"version", 1}});
    const RunResult r = run_velkor({"machine", "deploy", "--name", "n", "--owner-did", "o", "--image",
                                    (dir / "image").string(), "--internal-port", "8080", "--env",
                                    (dir / "env.json").string(), "--tee-required", "--did-envelope", "e", "--rpc",
                                    node.url()});
    ASSERT_EQ(r.status, 0) << r;
    // Three secrets are reported, not four, as the repeated name is merged before the count.
    EXPECT_NE(r.out.find(field("Image size", "0 bytes") + field("Sealed secrets", "3")), std::string::npos) << r;
    const auto reqs = node.requests();
    ASSERT_EQ(reqs.size(), 3u);
    // The key request comes first and the image is published only after it, so a node that gives
    // no usable key never receives the image.
    EXPECT_EQ(reqs[0].body, rpc_body("velkor_machineSealingKey", "{}"));
    EXPECT_EQ(reqs[1].body, rpc_body("velkor_iroh_publishBlob", R"({"bytes_b64":""})", 2));
    // rpc_params is optional, and dereferencing it relies on the third request being a proper RPC
    // call, which the count above makes likely but the method name is not compared here.
    const json params = *reqs[2].rpc_params;
    EXPECT_EQ(params["tee_required"], true);
    EXPECT_EQ(params["artifact_caid"], "abc");
    // No --disk-mib was given, so the whole resources object is left out instead of being sent
    // empty.
    EXPECT_FALSE(params.contains("resources"));
    // "last" is the value that B ends up with, so finding it anywhere in the body would mean that
    // it was sent unsealed.
    EXPECT_EQ(reqs[2].body.find("last"), std::string::npos) << "a secret left in the clear";

    // Open every entry with Python's cryptography.
    TempDir work;
    // A directory of its own keeps this file apart from the inputs of the command.
    write(work / "sealed.json", params["sealed_env"].dump());
    // Takes the sealed list as its first argument and the node's private key as its second. X25519
    // between that key and the entry's sender key gives a shared secret, and HKDF-SHA256 turns it
    // into a 32-byte wrap key, with sender key plus node key as salt, in that order. The wrap key
    // opens encrypted_key, and the result opens encrypted_data. Both fields start with a 12-byte
    // nonce, and neither uses associated data. Any change to this layout in the command has to be
    // made here as well.
    const char* opener = R"(
import json, sys
from cryptography.hazmat.primitives.asymmetric.x25519 import X25519PrivateKey, X25519PublicKey
from cryptography.hazmat.primitives.kdf.hkdf import HKDF
from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
sk = X25519PrivateKey.from_private_bytes(bytes.fromhex(sys.argv[2]))
pk = sk.public_key().public_bytes_raw()
for entry in json.load(open(sys.argv[1])):
    env = entry["sealed_value"]
    eph = bytes(env["sender_public_key"])
    shared = sk.exchange(X25519PublicKey.from_public_bytes(eph))
    wrap = HKDF(hashes.SHA256(), 32, eph + pk, b"velkor-envelope-x25519-wrap-key").derive(shared)
    ek, ed = bytes(env["encrypted_key"]), bytes(env["encrypted_data"])
    key = AESGCM(wrap).decrypt(ek[:12], ek[12:], None)
    print(entry["name"], repr(AESGCM(key).decrypt(ed[:12], ed[12:], None).decode()))
)";
    const RunResult py = run_process({"python3", "-c", opener, (work / "sealed.json").string(), secret_hex},
                                     make_env({}, nullptr));
    // AES-GCM checks its tag, so a wrong key, salt, info string or nonce position raises an
    // exception and the script ends with a nonzero status. The values are printed with repr, which
    // makes the empty secret visible as a pair of quotes.
    ASSERT_EQ(py.status, 0) << py;
    // A repeated key keeps its first place and its last value.
    EXPECT_EQ(py.out, "B 'last'\nA 'x'\nE ''\n");
}

// Each row breaks one thing and states which calls may still reach the node, which fixes the order
// of the steps: the image path and the shape of the env file are checked locally, then the key is
// fetched, then the key and the individual values are checked, and only then is the image
// published.
TEST(MachineDeploy, LocalAndReplyFaultsStopBeforeTheNextStep) {
    TempDir dir;
    write(dir / "image", "I");
    write(dir / "env-array.json", "[]");
    // A comes first and is valid, so the message has to name B, the entry that is really at fault.
    write(dir / "env-num.json", R"({"A":"x","B":2})");
    write(dir / "env-one.json", R"({"A":"x"})");
    write(dir / "env-empty.json", " {} ");
    // Rows are filled by position, so a field added in the middle shifts the values of all of
    // them.
    struct Row {
        std::string name;
        std::string image;
        // Path of the secrets file. Empty means that --env is not passed at all.
        std::string env;
        json key_reply;               // null: no sealing-key answer scripted
        std::vector<std::string> sent;  // methods that must reach the node
        // Text that standard error must contain.
        std::string error;
    };
    const std::string image = (dir / "image").string();
    // The key rows differ by little. With a 0x prefix the text is not plain hex and decoding
    // fails; 62 digits decode well but give 31 bytes, one too few. The row with the bad value uses
    // 64 digits, a key of the right length, so that the value is the only thing wrong.
    const Row rows[] = {
        {"a directory is no image", dir.path().string(), "", nullptr, {}, "not a file: " + dir.path().string()},
        {"a missing image", (dir / "none").string(), "", nullptr, {}, "not a file: " + (dir / "none").string()},
        {"an env file that is no object", image, (dir / "env-array.json").string(), nullptr, {}, "parse env "},
        {"a value that is no string stops after the key", image, (dir / "env-num.json").string(),
         json{{"sealing_public_key", std::string(64, 'a')}}, {"velkor_machineSealingKey"}, "env var B must be a string"},
        {"a key with 0x", image, (dir / "env-one.json").string(),
         json{{"sealing_public_key", "0x" + std::string(64, 'a')}}, {"velkor_machineSealingKey"},
         "decode sealing_public_key hex"},
        {"a short key", image, (dir / "env-one.json").string(), json{{"sealing_public_key", std::string(62, 'a')}},
         {"velkor_machineSealingKey"}, "sealing_public_key is not 32 bytes"},
        {"no key in the answer", image, (dir / "env-one.json").string(), json{{"key", 1}},
         {"velkor_machineSealingKey"}, "machineSealingKey returned no sealing_public_key"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // A new node for each row, so that the list of received methods belongs to this run alone.
        FakeNode node;
        // Rows without a key answer expect the command to stop before it asks for one.
        if (!row.key_reply.is_null()) node.on("velkor_machineSealingKey").result(row.key_reply);
        std::vector<std::string> args = {"machine", "deploy", "--name", "n", "--owner-did", "o", "--image", row.image,
                                         "--internal-port", "1", "--did-envelope", "e", "--rpc", node.url()};
        if (!row.env.empty()) {
            args.push_back("--env");
            args.push_back(row.env);
        }
        const RunResult r = run_velkor(args);
        // Status 1 and not 2: the command line itself is valid, and the fault is found while
        // running.
        EXPECT_EQ(r.status, 1) << r;
        EXPECT_NE(r.err.find(row.error), std::string::npos) << r;
        std::vector<std::string> sent;
        for (const auto& q : node.requests()) sent.push_back(q.rpc_method);
        // Comparing the whole list also rules out extra calls, such as publishing the image after
        // a bad key.
        EXPECT_EQ(sent, row.sent);
    }

    // An empty environment object asks for no key; a uri without a string is refused.
    FakeNode node;
    node.on("velkor_iroh_publishBlob").result(json{{"velkor_uri", 5}});
    // The empty object is a valid env file with nothing to seal, so the first call must already be
    // the publishing of the image.
    const RunResult r = run_velkor({"machine", "deploy", "--name", "n", "--owner-did", "o", "--image", image,
                                    "--internal-port", "1", "--env", (dir / "env-empty.json").string(),
                                    "--did-envelope", "e", "--rpc", node.url()});
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_NE(r.err.find("publishBlob returned no velkor_uri"), std::string::npos) << r;
    // A single request shows both things at once: no key was asked for, and no deployment followed
    // the unusable uri.
    ASSERT_EQ(node.requests().size(), 1u);
    EXPECT_EQ(node.requests()[0].rpc_method, "velkor_iroh_publishBlob");
}

TEST(Cluster, PlanPreviewAndMembers) {
    TempDir dir;
    // Spaces, a final newline and the number 24.00 show that the file is parsed and written anew:
    // the request must hold 24.0, not the text of the file.
    write(dir / "members.json", "  [{\"vram\": 24.00}]\n");
    const std::string members = (dir / "members.json").string();
    // The size 13.3 is held as a 32-bit float, so widening it to a double sends
    // 13.300000190734863. JSON has no nan, which therefore goes out as null. In the answers a
    // negative count is treated as absent: the -1 for activation bytes and for local_count prints
    // no line, while 8 does. A stage end of 1.5 is no whole number and becomes 0, giving "[0, 0)",
    // and an is_head of "true" is a string and does not mark the head.
    const CommandCase rows[] = {
        {.name = "plan: a float widened, the members file as JSON, the stages",
         .args = {"cluster", "plan", "--layers", "0", "--hidden-dim", "4096", "--total-vram-gb", "13.3", "--members",
                  members, "--force"},
         .method = "velkor_clusterPlan",
         .params = R"([{"model":{"layers":0,"hidden_dim":4096,"total_vram_gb":13.300000190734863},)"
                   R"("members":[{"vram":24.0}],"user_forced":true}])",
         .reply = json::parse(R"({"fit":"split","forms_cluster":true,"activation_bytes_per_token":-1,)"
                              R"("stages":[{"address":"a","start_layer":0,"end_layer":16},{"end_layer":1.5}]})"),
         .out = header("Cluster Plan") + "\n" + field("Fit Decision", "split") + field("Forms Cluster", "true") +
                "\n" + field("Stages", "2") + field("Stage 0", "a layers [0, 16)") + field("Stage 1", "? layers [0, 0)")},
        {.name = "plan: nan goes out as null; an empty stage list runs locally",
         .args = {"cluster", "plan", "--layers", "1", "--hidden-dim", "1", "--total-vram-gb", "nan", "--members",
                  members},
         .method = "velkor_clusterPlan",
         .params = R"([{"model":{"layers":1,"hidden_dim":1,"total_vram_gb":null},"members":[{"vram":24.0}],)"
                   R"("user_forced":false}])",
         .reply = json::parse(R"({"activation_bytes_per_token":8,"stages":[]})"),
         .out = header("Cluster Plan") + "\n" + field("Forms Cluster", "false") +
                field("Activation Bytes / Token", "8") + "\n" + field("Stages", "0") +
                info("Model runs locally; no cluster stages assigned.")},
        {.name = "preview: shape, members, rejected and the local case",
         .args = {"cluster", "preview", "qwen"},
         .method = "velkor_clusterPreview",
         .params = R"({"model_id":"qwen","user_forced":false,"force_single":false})",
         .reply = json::parse(R"({"model_shape":{"layers":32,"total_vram_gb":5},"members":[)"
                              R"({"address":"10.0.0.2","vram_gb":8,"backend":"cuda","reachability":"lan","is_head":true},)"
                              R"({"is_head":"true"}],"rejected":[{"address":"x","reason":{"kind":"low_vram"}},{}],)"
                              R"("stages":[]})"),
         .out = header("Cluster Preview: qwen") + "\n" + field("Model Shape", "32 layers, 5.0 GB weights") +
                field("Forms Cluster", "false") + "\n" + field("Discovered Members", "2") +
                field("  10.0.0.2", "8.0 GB cuda lan [head]") + field("  ?", "0.0 GB ? ?") + "\n" +
                field("Not Eligible", "2") + field("  x", "low_vram") + field("  ?", "?") + "\n" +
                info("Model runs locally; no cluster stages assigned.")},
        {.name = "members: a bare string prints only the empty line",
         .args = {"cluster", "members"},
         .method = "velkor_clusterMembers",
         .params = "{}",
         .reply = "odd",
         .out = header("Cluster Members") + "\n"},
        {.name = "members: counts, pooled memory and the members",
         .args = {"cluster", "members"},
         .method = "velkor_clusterMembers",
         .params = "{}",
         .reply = json::parse(R"({"member_count":2,"local_count":-1,"total_vram_gb":40,"members":[{"address":"h"}]})"),
         .out = header("Cluster Members") + "\n" + field("Total", "2") + field("Pooled Memory", "40.0 GB") + "\n" +
                field("  h", "0.0 GB ? ?")},
        {.name = "a node error fails the command with the group's wording",
         .args = {"cluster", "members"},
         .method = "velkor_clusterMembers",
         .params = "{}",
         .error = kBoom,
         .out = header("Cluster Members"),
         .status = 1,
         .err = "Failed to discover cluster members: RPC error [-32000]: boom"},
    };
    for (const auto& row : rows) check(row);

    // A complete JSON value followed by more text. The parser must refuse the rest instead of
    // stopping after the first value.
    write(dir / "bad.json", "[1] 2");
    // The address given is not a scripted node. The message expected is about the file, so the
    // file has to be parsed before a connection is tried.
    const RunResult r = run_velkor({"cluster", "plan", "--layers", "1", "--hidden-dim", "1", "--total-vram-gb", "1",
                                    "--members", (dir / "bad.json").string(), "--rpc", "http://127.0.0.1:9"});
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_NE(r.err.find("parsing members file '" + (dir / "bad.json").string() + "' as JSON"), std::string::npos) << r;
    // 4294967296 is 2 to the power of 32, one more than a 32-bit unsigned number can hold. It is
    // refused while the arguments are parsed, so the members file named here need not exist.
    check_usage_error({"cluster", "plan", "--layers", "4294967296", "--hidden-dim", "1", "--total-vram-gb", "1",
                       "--members", "m"},
                      "4294967296");
}

TEST(Device, EachSubCommandReadsItsAnswerLeniently) {
    // An em dash between spaces, as the command prints it between a state and its details.
    const std::string dash = " \u2014 ";
    // Counts are printed as the JSON they arrive as, so the string "2" keeps its quotes and a
    // missing count shows as null. A device that is not an object, here the 7, still gets a line
    // made of fallbacks. For readiness, ready being true decides: the blocker sent along with it
    // is not shown. In a transfer a null previous owner reads "(none)", while a missing new owner
    // reads "?". Identifiers that were not given are sent as explicit nulls instead of being left
    // out.
    const CommandCase rows[] = {
        {.name = "list: devices, fallbacks and the blocker",
         .args = {"device", "list", "did:me"},
         .method = "velkor_listBoundDevices",
         .params = R"({"identity_did":"did:me"})",
         .reply = json::parse(R"({"count":"2","hardware_bound_count":1,"devices":[)"
                              R"({"hardware_bound":true,"label":"laptop","attestation_format":"tpm","key_protection":"hw","chain_verified":true},)"
                              R"(7],"wallet_blocker":"bind a second device"})"),
         .out = header("Bound devices") + field("Identity", "did:me") + field("Devices", "\"2\"") +
                field("Hardware-bound", "1") + "\n" + field("laptop", "hardware-bound" + dash + "tpm / hw, chain verified") +
                field("(unlabelled)", "NOT hardware-bound" + dash + "? / ?, chain unverified") + "\n" +
                warning("bind a second device")},
        {.name = "list --json prints the answer only",
         .args = {"device", "list", "did:me", "--json"},
         .method = "velkor_listBoundDevices",
         .params = R"({"identity_did":"did:me"})",
         .reply = json::parse(R"({"count":0})"),
         .out = "{\n  \"count\": 0\n}\n"},
        {.name = "list of a bare answer",
         .args = {"device", "list", "d"},
         .method = "velkor_listBoundDevices",
         .params = R"({"identity_did":"d"})",
         .reply = 3,
         .out = header("Bound devices") + field("Identity", "d") + field("Devices", "null") +
                field("Hardware-bound", "null") + "\n\n" + field("Wallet", "ready")},
        {.name = "wallet-readiness sends a null device and warns",
         .args = {"device", "wallet-readiness", "d"},
         .method = "velkor_walletReadiness",
         .params = R"({"identity_did":"d","this_device_credential_id":null})",
         .reply = json::parse(R"({"bound_devices":1})"),
         .out = header("Wallet readiness") + field("Identity", "d") + field("Bound devices", "1 (null hardware-bound)") +
                warning("not ready")},
        {.name = "wallet-readiness ready",
         .args = {"device", "wallet-readiness", "d", "--this-device", "c1"},
         .method = "velkor_walletReadiness",
         .params = R"({"identity_did":"d","this_device_credential_id":"c1"})",
         .reply = json::parse(R"({"bound_devices":2,"hardware_bound_devices":2,"ready":true,"blocker":"x"})"),
         .out = header("Wallet readiness") + field("Identity", "d") + field("Bound devices", "2 (2 hardware-bound)") +
                field("Status", "ready" + dash + "a wallet may be created")},
        {.name = "revoke warns only on false",
         .args = {"device", "revoke", "d", "c1"},
         .method = "velkor_revokeBoundDevice",
         .params = R"({"identity_did":"d","credential_id":"c1"})",
         .reply = json::parse(R"({"removed":true,"sessions_ended":3,"devices_remaining":0,"wallet_ready":false})"),
         .out = header("Device revoked") + field("Removed", "true") + field("Sessions ended", "3") +
                field("Devices remaining", "0") +
                warning("This identity can no longer create a wallet" + dash + "bind another device.")},
        {.name = "transfer sends both identifiers as null by default",
         .args = {"device", "transfer", "did:m", "did:n"},
         .method = "velkor_transferMachineOwnership",
         .params = R"({"machine_did":"did:m","new_owner_did":"did:n","authority":"controller",)"
                   R"("controller_did":null,"hardware_root_hex":null})",
         .reply = json::parse(R"({"previous_owner":null})"),
         .out = header("Machine ownership transferred") + field("Machine", "did:m") +
                field("Previous owner", "(none)") + field("New owner", "?") + field("Authorised by", "?")},
        {.name = "a node error prints nothing",
         .args = {"device", "revoke", "d", "c"},
         .method = "velkor_revokeBoundDevice",
         .params = R"({"identity_did":"d","credential_id":"c"})",
         .error = kBoom,
         .out = "",
         .status = 1,
         .err = "RPC error [-32000]: boom"},
    };
    for (const auto& row : rows) check(row);
}

// Commands without arguments send an empty array here, while those with arguments send an object.
// Whether hardware is available depends on a real JSON true; the string "true" counts as no.
TEST(Tee, EachSubCommandSendsItsParamsAndPrintsTheVerdict) {
    // The attested quote of 20 digits is cut to its first and last 8, but the sealed ciphertext of
    // 22 digits is printed in full, since the user needs all of it to unseal. An invalid quote is
    // an answer and not a failure of the command, so its row sets no failing status. The text to
    // seal is passed on without a local check for hex.
    const CommandCase rows[] = {
        {.name = "detect sends an empty array; a string true is no",
         .args = {"tee", "detect"},
         .method = "velkor_detectTee",
         .params = "[]",
         .reply = json::parse(R"({"available":"true"})"),
         .out = header("TEE Hardware Detection") + warning("No TEE hardware detected. Simulation mode available.")},
        {.name = "detect with hardware",
         .args = {"tee", "detect"},
         .method = "velkor_detectTee",
         .params = "[]",
         .reply = json::parse(R"({"available":true})"),
         .out = header("TEE Hardware Detection") + success("TEE hardware detected!") + field("Provider", "unknown") +
                field("Type", "unknown")},
        {.name = "attest with the default provider; the quote shortened",
         .args = {"tee", "attest"},
         .method = "velkor_getTeeAttestation",
         .params = R"({"provider":"auto"})",
         .reply = json::parse(R"({"provider":"tdx","quote_hex":"00112233445566778899"})"),
         .out = header("TEE Attestation") + success("Attestation retrieved!") + field("Provider", "tdx") +
                field("Quote", "00112233...66778899")},
        {.name = "a failed verification is reported on standard error, not raised",
         .args = {"tee", "verify", "--provider", "nitro", "--quote", "ab"},
         .method = "velkor_verifyTeeAttestation",
         .params = R"({"provider":"nitro","quote_hex":"ab"})",
         .reply = json::parse(R"({"valid":false})"),
         .out = header("Verify TEE Attestation"),
         .err = "Attestation verification failed."},
        {.name = "seal sends the text as typed",
         .args = {"tee", "seal", "--data", "not-hex", "--key-id", "k"},
         .method = "velkor_sealData",
         .params = R"({"plaintext_hex":"not-hex","key_id":"k"})",
         .reply = json::parse(R"({"ciphertext_hex":"0011223344556677889900"})"),
         .out = header("Seal Data in TEE") + success("Data sealed!") + field("Ciphertext", "0011223344556677889900")},
        {.name = "unseal",
         .args = {"tee", "unseal", "--data", "c", "--key-id", "k"},
         .method = "velkor_unsealData",
         .params = R"({"ciphertext_hex":"c","key_id":"k"})",
         .reply = json::object(),
         .out = header("Unseal TEE Data") + success("Data unsealed!") + field("Plaintext", "")},
        {.name = "providers: one line each",
         .args = {"tee", "providers"},
         .method = "velkor_listTeeProviders",
         .params = "[]",
         .reply = json::parse(R"([{"address":"0xabc","tee_type":"sgx","status":"up"},{"address":"p"}])"),
         .out = header("TEE Providers") + field("0xabc", "sgx (up)") + field("p", "? (?)")},
        {.name = "providers: empty",
         .args = {"tee", "providers"},
         .method = "velkor_listTeeProviders",
         .params = "[]",
         .reply = json::array(),
         .out = header("TEE Providers") + info("No TEE providers currently registered.")},
        {.name = "providers: an object printed whole",
         .args = {"tee", "providers"},
         .method = "velkor_listTeeProviders",
         .params = "[]",
         .reply = json::parse(R"({"n":1})"),
         .out = header("TEE Providers") + "{\n  \"n\": 1\n}\n"},
    };
    for (const auto& row : rows) check(row);
    // Unlike attest, which falls back to "auto", verify has no default provider and must be told
    // which one to use.
    check_usage_error({"tee", "verify", "--quote", "ab"}, "--provider");
}

TEST(AttestedClock, NowSendsNullParamsAndPrintsTheAnswer) {
    // This method is called with null as its parameters, neither an empty object nor an empty
    // array. The --format json placed before the command does not remove the header from the
    // expected output.
    check({.name = "now",
           .args = {"--format", "json", "attested-clock", "now"},
           .method = "velkor_attestedClockNow",
           .params = "null",
           .reply = json::parse(R"({"b":1,"a":"t"})"),
           .out = header("Attested Clock \u2014 Now") + "{\n  \"b\": 1,\n  \"a\": \"t\"\n}\n"});
    check_usage_error({"attested-clock"}, "Usage");
}

// The profile of this machine against what the system itself says.
TEST(Hardware, JsonProfileMatchesTheSystem) {
    // No node address is passed, as the profile describes the local machine. Standard output must
    // be pure JSON for the parse below to work, so no header may be printed in this format.
    const RunResult r = run_velkor({"hardware", "--format", "json"});
    ASSERT_EQ(r.status, 0) << r;
    const json profile = json::parse(r.out);
    // Collected in the order of the output, so the comparison fixes the order of the keys as well
    // as their names. A new field in the profile has to be added to the list at its place.
    std::vector<std::string> keys;
    for (const auto& [k, v] : profile.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"cpu_model", "cpu_cores", "cpu_threads", "total_ram_gb",
                                               "unified_memory", "gpus", "accelerators", "storage_available_gb",
                                               "tee_available", "tee_type", "tee_capabilities", "os", "arch",
                                               "device_fingerprint"}));
    // Reads /proc afresh and compares. Threads are the "processor" lines; the model is compared
    // only where a "model name" line exists, as not all architectures have one. Memory is in units
    // of 1048576 kB rounded to one decimal: 16303428 kB is 15.548 and should read 15.5. The
    // tolerance of 0.06 leaves room for that rounding, which can be off by 0.05 at most.
    const char* checker = R"(
import json, os, sys
p = json.loads(sys.stdin.read())
cpu = open('/proc/cpuinfo').read()
names = [l.split(':', 1)[1].strip() for l in cpu.splitlines() if l.startswith('model name')]
threads = sum(1 for l in cpu.splitlines() if l.startswith('processor'))
mem_kb = next(int(l.split()[1]) for l in open('/proc/meminfo') if l.startswith('MemTotal:'))
assert p['cpu_threads'] == threads, (p['cpu_threads'], threads)
assert not names or p['cpu_model'] == names[0], (p['cpu_model'], names[:1])
assert p['total_ram_gb'] == round(mem_kb / 1024 / 1024 * 10) / 10 or abs(p['total_ram_gb'] - mem_kb / 1048576) < 0.06
assert p['os'] == 'linux' and len(p['device_fingerprint']) == 64
print('ok')
)";
    RunOptions opts;
    // The script reads the profile from standard input, so it sees exactly the bytes that the
    // command printed.
    opts.input = r.out;
    const RunResult py = run_process({"python3", "-c", checker}, make_env({}, nullptr), opts);
    EXPECT_EQ(py.status, 0) << py;

    // The same command without a format prints text, with values that vary by machine, so only
    // fixed parts are compared.
    const RunResult text = run_velkor({"hardware"});
    ASSERT_EQ(text.status, 0) << text;
    // rfind with position 0 can match only at the very start, which makes this a test of how the
    // output begins.
    EXPECT_EQ(text.out.rfind(header("Hardware Profile") + "\n" + header("CPU") + "\n", 0), 0u) << text;
    EXPECT_NE(text.out.find(field("Operating System", "linux")), std::string::npos) << text;
    // This comes from the real machine and not from a scripted answer, so it holds on hosts where
    // the status is reported as not available.
    EXPECT_NE(text.out.find(status_line("Status", "Not available", false)), std::string::npos) << text;
}

}  // namespace
}  // namespace velkor::test
