// The hand-built commands against a real TPM 2.0 (swtpm): the primary key
// and the signature match what the TPM tools give for the same template on
// the same simulator, and nothing stays loaded after a channel closes.
#include <gtest/gtest.h>

#include <array>
#include <fstream>

#include "support/file_util.hpp"
#include "support/run_velkor.hpp"
#include "support/swtpm.hpp"
#include "types/digest.hpp"
#include "types/encoding.hpp"
#include "tpm/commands.hpp"
#include "tpm/transport.hpp"

namespace {

namespace fs = std::filesystem;
using velkor::types::Bytes;

std::map<std::string, std::string> tool_env(const velkor::test::Swtpm& tpm) {
    auto env = velkor::test::make_env({}, nullptr);
    env["TPM2TOOLS_TCTI"] = tpm.tcti();
    return env;
}

TEST(TpmSimulator, SignatureMatchesTheToolsWithTheSameTemplate) {
    velkor::test::ScopedSwtpm tpm;
    velkor::test::TempHome dir;

    const auto digest = velkor::types::sha256(velkor::types::as_bytes("a fixed message for the TPM"));
    Bytes ours;
    {
        auto ctx = velkor::tpm::open_tpm_context();
        std::uint32_t handle = velkor::tpm::tpm_create_primary(ctx);
        EXPECT_EQ(handle >> 24, 0x80u);
        ours = velkor::tpm::tpm_sign(ctx, handle, digest);
    }
    ASSERT_EQ(ours.size(), 256u);

    {
        std::ofstream(dir.path() / "digest.bin", std::ios::binary)
            .write(reinterpret_cast<const char*>(digest.data()), digest.size());
    }
    const auto env_map = tool_env(tpm);
    auto r = velkor::test::run_process(
        {"tpm2_createprimary", "-C", "e", "-g", "sha256", "-G", "rsa2048:rsassa-sha256:null", "-a",
         "fixedtpm|fixedparent|sensitivedataorigin|userwithauth|sign", "-c", (dir.path() / "primary.ctx").string()},
        env_map);
    ASSERT_EQ(r.status, 0) << r;
    r = velkor::test::run_process({"tpm2_sign", "-c", (dir.path() / "primary.ctx").string(), "-g", "sha256", "-d",
                                   "-s", "rsassa", "-f", "plain", "-o", (dir.path() / "sig.bin").string(),
                                   (dir.path() / "digest.bin").string()},
                                  env_map);
    ASSERT_EQ(r.status, 0) << r;
    EXPECT_EQ(velkor::types::hex_encode(ours), velkor::types::hex_encode(velkor::test::read_file_bytes(dir.path() / "sig.bin")));

    // Deterministic: the same TPM signs the same digest the same way again.
    auto ctx = velkor::tpm::open_tpm_context();
    EXPECT_EQ(velkor::tpm::tpm_sign(ctx, velkor::tpm::tpm_create_primary(ctx), digest), ours);
}

TEST(TpmSimulator, ClosingReleasesTheTransientObject) {
    velkor::test::ScopedSwtpm tpm;
    // The simulator holds three transient objects at most: without the
    // release, the fourth round would be refused.
    for (int round = 0; round < 6; ++round) {
        auto ctx = velkor::tpm::open_tpm_context();
        (void)velkor::tpm::tpm_create_primary(ctx);
    }
    auto loaded = velkor::tpm::tpm_loaded_handles(0x80000000);
    ASSERT_TRUE(loaded.has_value());
    EXPECT_TRUE(loaded->empty());
}

TEST(TpmSimulator, RefusalCarriesTheResponseCode) {
    velkor::test::ScopedSwtpm tpm;
    auto ctx = velkor::tpm::open_tpm_context();
    std::array<std::uint8_t, 32> digest{};
    try {
        // No object at this handle.
        (void)velkor::tpm::tpm_sign(ctx, 0x80FFFFF0, digest);
        ADD_FAILURE() << "signed";
    } catch (const velkor::tpm::TeeError& e) {
        EXPECT_EQ(std::string(e.what()).rfind("Key generation failed: TPM refused the command: response code 0x0000", 0),
                  0u)
            << e.what();
    }
}

}  // namespace
