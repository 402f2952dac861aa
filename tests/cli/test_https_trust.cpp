// The authorities an https exchange trusts: the system's store, or what the
// environment names as curl and OpenSSL read it (CURL_CA_BUNDLE, else
// SSL_CERT_FILE and SSL_CERT_DIR each on its own). A node's JSON-RPC and the
// model hub's download are served with a certificate that an authority made
// with openssl for this test signed, which no system store holds.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "model_support.hpp"
#include "support/fake_hub.hpp"
#include "support/test_ca.hpp"

namespace velkor::test {
namespace {

namespace fs = std::filesystem;

TEST(HttpsTrust, TheEnvironmentNamesTheAuthoritiesTrusted) {
    TempDir dir("velkor-ca");
    fs::create_directories(dir / "ours");
    fs::create_directories(dir / "other");
    const TestCa ca = make_test_ca(dir / "ours");
    const TestCa other = make_test_ca(dir / "other");

    FakeNode node(ca.server);
    node.on("eth_chainId").result("0x1");
    FakeHub hub(ca.server);
    const std::string body = random_bytes(100'000, 5);
    hub.add_file("unsloth/Qwen3-0.6B-GGUF", "Qwen3-0.6B-Q4_K_M.gguf", {.bytes = body, .redirect = true});

    struct Row {
        std::string name;
        EnvVars env;
        bool trusted;
    };
    const Row rows[] = {
        {"the system's store alone", {}, false},
        {"CURL_CA_BUNDLE", {{"CURL_CA_BUNDLE", ca.cert.string()}}, true},
        {"SSL_CERT_FILE", {{"SSL_CERT_FILE", ca.cert.string()}}, true},
        {"SSL_CERT_DIR", {{"SSL_CERT_DIR", ca.dir.string()}}, true},
        {"another authority", {{"SSL_CERT_FILE", other.cert.string()}}, false},
        {"SSL_CERT_FILE and SSL_CERT_DIR count each on its own",
         {{"SSL_CERT_FILE", other.cert.string()}, {"SSL_CERT_DIR", ca.dir.string()}},
         true},
        {"CURL_CA_BUNDLE comes first",
         {{"CURL_CA_BUNDLE", other.cert.string()}, {"SSL_CERT_FILE", ca.cert.string()}, {"SSL_CERT_DIR", ca.dir.string()}},
         false},
        {"an empty CURL_CA_BUNDLE counts as unset", {{"CURL_CA_BUNDLE", ""}, {"SSL_CERT_FILE", ca.cert.string()}}, true},
    };
    const std::string refused = "SSL certificate problem: unable to get local issuer certificate";
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const RunResult rpc = run_velkor({"rpc", "call", "eth_chainId", "--rpc", node.url()}, {.env = row.env});
        EXPECT_EQ(rpc.status, row.trusted ? 0 : 1) << rpc;
        if (row.trusted) {
            EXPECT_EQ(rpc.out, "\"0x1\"\n") << rpc;
        } else {
            EXPECT_NE(rpc.err.find(refused), std::string::npos) << rpc;
        }

        ModelMachine m;
        EnvVars env = row.env;
        env["HF_ENDPOINT"] = hub.url();
        const RunResult download = m.run({"model", "download", "qwen3-0.6b"}, env);
        EXPECT_EQ(download.status, row.trusted ? 0 : 1) << download;
        if (row.trusted) {
            EXPECT_TRUE(read_file(m.models() / "qwen3-0.6b.gguf") == body);
        } else {
            EXPECT_NE(download.err.find(refused), std::string::npos) << download;
        }
    }
}

}  // namespace
}  // namespace velkor::test
