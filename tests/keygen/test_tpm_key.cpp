// Keys derived from the TPM identity root, each scenario in fresh processes
// (the root is cached once per process) against swtpm or a stand-in.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <set>

#include <nlohmann/json.hpp>

#include "keygen/helper.hpp"
#include "keygen/tpm_key.hpp"
#include "support/file_util.hpp"
#include "support/run_velkor.hpp"
#include "support/swtpm.hpp"
#include "types/digest.hpp"
#include "types/encoding.hpp"

namespace {

namespace fs = std::filesystem;
using velkor::test::err;
using velkor::test::FakeTpm;
using velkor::test::HelperLine;
using velkor::test::ok;
using velkor::test::run_tpm_helper;
using velkor::test::Swtpm;
using velkor::test::TpmBytes;

TEST(TpmKey, SameTpmSameKeysFreshTpmOthers) {
    Swtpm tpm;
    const std::vector<std::string> labels = {"velkor/dpop/ed25519/v01", "velkor/v1/ed25519", "", "x"};
    std::vector<std::string> args = {"derive"};
    args.insert(args.end(), labels.begin(), labels.end());

    auto first = run_tpm_helper(args, tpm.tcti());
    ASSERT_EQ(first.size(), labels.size());
    for (const auto& line : first) {
        EXPECT_TRUE(line.ok) << line;
        EXPECT_EQ(line.text.size(), 64u);
    }
    // Every label its own key (the empty one included).
    std::set<std::string> distinct;
    for (const auto& l : first) distinct.insert(l.text);
    EXPECT_EQ(distinct.size(), labels.size());

    // A second process on the same TPM, and the same TPM after a restart.
    EXPECT_EQ(run_tpm_helper(args, tpm.tcti()), first);
    tpm.restart();
    EXPECT_EQ(run_tpm_helper(args, tpm.tcti()), first);

    // Another TPM (other seeds) gives other keys for the same labels.
    Swtpm other;
    auto fresh = run_tpm_helper(args, other.tcti());
    ASSERT_EQ(fresh.size(), labels.size());
    for (std::size_t i = 0; i < labels.size(); ++i) {
        EXPECT_TRUE(fresh[i].ok);
        EXPECT_NE(fresh[i].text, first[i].text) << "label '" << labels[i] << "'";
    }
}

// The root is the tools' own RSASSA signature of the root digest with the
// same template, and the keys are RFC 5869 HKDF of it: checked with the TPM
// tools and Python's cryptography, not with our code.
TEST(TpmKey, KeysAreHkdfOfTheToolsSignature) {
    Swtpm tpm;
    velkor::test::TempHome dir;
    auto env = velkor::test::make_env({}, nullptr);
    env["TPM2TOOLS_TCTI"] = tpm.tcti();
    const auto digest = velkor::types::sha256(velkor::types::as_bytes(velkor::keygen::kIdentityRootText));
    std::ofstream(dir.path() / "digest.bin", std::ios::binary)
        .write(reinterpret_cast<const char*>(digest.data()), digest.size());
    auto r = velkor::test::run_process(
        {"tpm2_createprimary", "-C", "e", "-g", "sha256", "-G", "rsa2048:rsassa-sha256:null", "-a",
         "fixedtpm|fixedparent|sensitivedataorigin|userwithauth|sign", "-c", (dir.path() / "p.ctx").string()},
        env);
    ASSERT_EQ(r.status, 0) << r;
    r = velkor::test::run_process({"tpm2_sign", "-c", (dir.path() / "p.ctx").string(), "-g", "sha256", "-d", "-s",
                                   "rsassa", "-f", "plain", "-o", (dir.path() / "root.bin").string(),
                                   (dir.path() / "digest.bin").string()},
                                  env);
    ASSERT_EQ(r.status, 0) << r;
    const std::vector<std::uint8_t> root = velkor::test::read_file_bytes(dir.path() / "root.bin");
    ASSERT_EQ(root.size(), 256u);

    const std::vector<std::string> labels = {"velkor/dpop/ed25519/v01", "", "velkor/node-id1//srv/node"};
    nlohmann::json job = {{"root", velkor::types::hex_encode(root)},
                          {"salt", std::string(velkor::keygen::kDerivationSalt)},
                          {"labels", labels}};
    auto py = velkor::test::run_process({"python3", std::string(VELKOR_TEST_DIR) + "/hkdf_check.py"},
                                        velkor::test::make_env({}, nullptr), {.input = job.dump()});
    ASSERT_EQ(py.status, 0) << py;

    std::vector<std::string> args = {"derive"};
    args.insert(args.end(), labels.begin(), labels.end());
    std::string ours;
    for (const auto& line : run_tpm_helper(args, tpm.tcti())) {
        EXPECT_TRUE(line.ok) << line;
        ours += line.text + "\n";
    }
    EXPECT_EQ(ours, py.out);

    // The HKDF step alone, for a known root.
    EXPECT_EQ(velkor::types::hex_encode(velkor::keygen::derive_from_root(root, velkor::types::as_bytes(labels[0]))) +
                  "\n",
              py.out.substr(0, 65));
}

// Proxies every command to the simulator and counts them.
TEST(TpmKey, ConcurrentFirstUseTalksToTheTpmOnce) {
    Swtpm tpm;
    // The simulator answers its very first TPM2_Sign with "retry" (which the
    // channel resubmits); use it up first so that the counts below are the
    // derivation's own commands.
    ASSERT_TRUE(run_tpm_helper({"derive", "warm-up"}, tpm.tcti()).at(0).ok);
    FakeTpm proxy([](const TpmBytes&) { return std::nullopt; }, tpm.port());
    auto lines = run_tpm_helper({"threads", "8", "label"}, proxy.tcti());
    ASSERT_EQ(lines.size(), 1u) << "all threads must get the same key";
    EXPECT_TRUE(lines[0].ok);
    EXPECT_EQ(lines[0].text.size(), 64u);
    EXPECT_EQ(proxy.count(velkor::test::kTpmCcCreatePrimary), 1u);
    EXPECT_EQ(proxy.count(velkor::test::kTpmCcSign), 1u);
}

TEST(TpmKey, FailedExchangeLeavesNothingCached) {
    Swtpm tpm;
    // The first CreatePrimary is refused; everything else reaches the TPM.
    std::atomic<int> refusals{1};
    FakeTpm refusing(
        [&](const TpmBytes& cmd) -> std::optional<TpmBytes> {
            if (velkor::test::tpm_command_code(cmd) == velkor::test::kTpmCcCreatePrimary && refusals-- > 0)
                return velkor::test::tpm_response(0x101);
            return std::nullopt;
        },
        tpm.port());
    auto lines = run_tpm_helper({"derive", "a", "a", "a"}, refusing.tcti());
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], err("Key generation failed: TPM refused the command: response code 0x00000101"));
    EXPECT_TRUE(lines[1].ok);
    EXPECT_EQ(lines[2], lines[1]);
    EXPECT_EQ(refusing.count(velkor::test::kTpmCcCreatePrimary), 2u);

    // A 31-byte signature is refused every time and never cached.
    FakeTpm short_sig(
        [](const TpmBytes& cmd) -> std::optional<TpmBytes> {
            if (velkor::test::tpm_command_code(cmd) != velkor::test::kTpmCcSign) return std::nullopt;
            TpmBytes body = {0, 0, 0, 0, 0x00, 0x14, 0x00, 0x0B, 0x00, 31};
            body.resize(body.size() + 31, 0x33);
            return velkor::test::tpm_response(0, body);
        },
        tpm.port());
    lines = run_tpm_helper({"derive", "a", "b"}, short_sig.tcti());
    const HelperLine too_little = err("Key generation failed: the chip returned too little material to derive from");
    EXPECT_EQ(lines, (std::vector<HelperLine>{too_little, too_little}));
    EXPECT_EQ(short_sig.count(velkor::test::kTpmCcSign), 2u);

    // A channel that cannot be opened (nothing listens on port 1).
    lines = run_tpm_helper({"derive", "a"}, "swtpm:host=127.0.0.1,port=1");
    EXPECT_EQ(lines, (std::vector<HelperLine>{err("Key generation failed: Tbsi_Context_Create failed: 0x0000006F")}));
}

TEST(TpmKey, PoisonedLockRefusesEvenWithARootCached) {
    Swtpm tpm;
    auto lines = run_tpm_helper({"poison", "a"}, tpm.tcti());
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_TRUE(lines[0].ok);
    EXPECT_EQ(lines[1], err("Key generation failed: the identity root lock is poisoned"));
    EXPECT_EQ(lines[2], lines[1]);
}

}  // namespace

namespace {

TEST(TpmKey, SealingParentHandleFromTheEnvironment) {
    Swtpm tpm;
    struct Case {
        std::optional<std::string> value;
        std::string handle;
    };
    std::vector<Case> cases = {
        {" \t0x81010021 \n", "0x81010021"},
        {"   ", "0x81010020"},
        {"", "0x81010020"},
        {std::nullopt, "0x81010020"},
    };
    for (const auto& c : cases) {
        auto lines = run_tpm_helper({"parent-handle"}, tpm.tcti(), {{"VELKOR_TPM_PARENT_HANDLE", c.value}});
        EXPECT_EQ(lines, (std::vector<HelperLine>{ok(c.handle)})) << c.value.value_or("(unset)");
    }
}

}  // namespace
