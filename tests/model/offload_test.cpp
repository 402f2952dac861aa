// GPU layer plan and context sizing on given figures, and the settings they
// read.
#include <gtest/gtest.h>

#include <fstream>

#include "log_capture.hpp"
#include "model/load.hpp"
#include "model/offload.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "support/tiny_gguf.hpp"

namespace velkor::model {
namespace {

using test::ScopedEnv;
using testing::LogCapture;
// Checks the GPU layer plan, the context cap, the KV cache type and the llama context parameters.
// File sizes, model shapes and GPU memory in GiB are passed in as plain figures, so the plans can
// be worked out by hand. The settings are read from the environment at the time of the call, so
// each test pins its variable with ScopedEnv first. LogCapture blocks collect the warnings a plan
// gives when it falls short of full offload or of the context asked for.
constexpr std::uint64_t GiB = 1ULL << 30;

TEST(Offload, GpuLayersSettingIsTakenAsIsWhenItParses) {
    // Blanks around the number and a plus sign are accepted. A minus sign, a fraction, empty text
    // and 4294967296, one more than 32 bits hold, count as unset. 5000 is kept as given, not cut
    // to kAllLayers.
    const struct {
        const char* value;
        std::optional<std::uint32_t> want;  // nothing: planned as if unset
    } cases[] = {{" 12 ", 12}, {"+7", 7}, {"0", 0}, {"5000", 5000}, {"-1", {}},
                 {"12.5", {}}, {"", {}},  {"4294967296", {}}, {"abc", {}}};
    for (const auto& c : cases) {
        ScopedEnv env("VELKOR_GPU_LAYERS", c.value);
        // With no GPU memory the unset plan is 0; with 24 GiB and a small file, 1000.
        EXPECT_EQ(plan_gpu_layers_for("/nonexistent", 1, 0), c.want.value_or(0)) << c.value;
        // The second figure is needed for "0": without GPU memory an accepted 0 and a rejected
        // value both give 0, but with 24 GiB a rejected one gives kAllLayers.
        EXPECT_EQ(plan_gpu_layers_for("/nonexistent", 1, 24), c.want.value_or(kAllLayers)) << c.value;
    }
}

TEST(Offload, PlanArithmetic) {
    ScopedEnv env("VELKOR_GPU_LAYERS", std::nullopt);
    test::TempDir dir;
    // A header with 40 blocks; the plan is given the file size separately.
    const auto path = dir / "m.gguf";
    test::write_tiny_gguf(path, {.n_layer = 40, .n_embd = 32, .n_ff = 32});
    std::ofstream(dir / "junk.bin") << "not a gguf file at all";

    EXPECT_FLOAT_EQ(model_need_gib(10 * GiB), 13.5F);
    {
        LogCapture log("velkor_model::runtime");
        EXPECT_EQ(plan_gpu_layers_for(dir / "missing.gguf", 10 * GiB, 0), 0U);  // never opened
        // 13.5 GiB needed against 24 GiB present, so the whole model fits and nothing is logged.
        EXPECT_EQ(plan_gpu_layers_for(path, 10 * GiB, 24), kAllLayers);
        EXPECT_EQ(plan_gpu_layers_for(path, 0, 1), kAllLayers);
        EXPECT_TRUE(log.lines().empty());
    }
    {
        LogCapture log("velkor_model::runtime");
        // The result is rounded down: 24 of 40 layers would take 24 x 13.5 / 40 = 8.1 GiB, more
        // than the 8 GiB given.
        EXPECT_EQ(plan_gpu_layers_for(path, 10 * GiB, 8), 23U);  // 8 x 40 / 13.5 = 23.7
        ASSERT_EQ(log.lines().size(), 1U);
        EXPECT_EQ(log.lines()[0], "warning Partial GPU offload for " + path.string() +
                                      ": 13.5 GiB needed vs 8 GiB VRAM \xE2\x80\x94 23/40 layers on GPU");
    }
    {
        LogCapture log("velkor_model::runtime");
        // The layer count matters only for a partial plan. When it can't be read, the plan asks
        // for all layers and warns, once for each of the two files.
        EXPECT_EQ(plan_gpu_layers_for(dir / "junk.bin", 10 * GiB, 8), kAllLayers);
        EXPECT_EQ(plan_gpu_layers_for(dir / "missing.gguf", 10 * GiB, 8), kAllLayers);
        ASSERT_EQ(log.lines().size(), 2U);
        EXPECT_EQ(log.lines()[0], "warning Could not read GGUF layer count from " + (dir / "junk.bin").string() +
                                      "; requesting full GPU offload");
    }
}

TEST(Offload, ContextSize) {
    ScopedEnv env("VELKOR_MAX_CONTEXT", std::nullopt);
    const auto q8 = KvCacheType::Q8_0;
    // With no GPU memory given there is no VRAM cap. The context is the smaller of the two
    // figures, 8192 when the first is absent, and at most 131072.
    EXPECT_EQ(decide_context_size_for("m", 262144, 40960, 1, 1, q8, 0), 40960U);
    EXPECT_EQ(decide_context_size_for("m", std::nullopt, 131072, 1, 1, q8, 0), 8192U);
    EXPECT_EQ(decide_context_size_for("m", 1000000, 1048576, 1, 1, q8, 0), 131072U);
    {
        LogCapture log("velkor_model::runtime");
        // The cap matches a third of the memory: 8 GiB / (2 x 64 x 5120 x 2 bytes = 1310720 per
        // token) = 6553.6, cut to 6553. Q8_0 counted at one byte per value doubles that to 13107.
        EXPECT_EQ(decide_context_size_for("big", 32768, 40960, 64, 5120, KvCacheType::F16, 24), 6553U);
        EXPECT_EQ(decide_context_size_for("big", 32768, 40960, 64, 5120, q8, 24), 13107U);
        ASSERT_EQ(log.lines().size(), 2U);
        EXPECT_EQ(log.lines()[0],
                  "warning big: context reduced 32768 -> 6553 so the KV cache fits detected VRAM. Set "
                  "VELKOR_MAX_CONTEXT to choose this yourself.");
    }
    // A cap below 2048 is raised to 2048; a base of 2048 or less stays.
    EXPECT_EQ(decide_context_size_for("m", 32768, 40960, 1000, 100000, q8, 1), 2048U);
    EXPECT_EQ(decide_context_size_for("m", 2048, 40960, 1000, 100000, q8, 1), 2048U);
    // A zero embedding width gives no per-token size to divide by, so the base stays as it is.
    EXPECT_EQ(decide_context_size_for("m", 32768, 40960, 64, 0, q8, 24), 32768U);  // n_embd 0

    // A setting that parses replaces the VRAM cap of 6553 but is held between 1 and the base of
    // 32768. One that does not parse leaves the cap in force.
    const struct {
        const char* value;
        std::uint32_t want;
    } env_cases[] = {{"0", 1}, {"100000", 32768}, {" 4096 ", 4096}, {"x", 6553}};
    for (const auto& c : env_cases) {
        ScopedEnv max("VELKOR_MAX_CONTEXT", c.value);
        EXPECT_EQ(decide_context_size_for("big", 32768, 40960, 64, 5120, KvCacheType::F16, 24), c.want) << c.value;
    }
}

TEST(Offload, KvCacheTypeSetting) {
    // Names match in either case and with blanks around them. Unknown names, empty text, an unset
    // variable and a byte that is not valid UTF-8 fall back to Q8_0.
    const struct {
        std::optional<std::string> value;
        KvCacheType want;
    } cases[] = {{" BF16 ", KvCacheType::BF16}, {"Q8_0", KvCacheType::Q8_0}, {"q8", KvCacheType::Q8_0},
                 {"f32", KvCacheType::Q8_0},    {"", KvCacheType::Q8_0},     {"FP16", KvCacheType::F16},
                 {"f16", KvCacheType::F16},     {"q4", KvCacheType::Q4_0},   {"Q4_0", KvCacheType::Q4_0},
                 {std::nullopt, KvCacheType::Q8_0}, {"\xff", KvCacheType::Q8_0}};
    for (const auto& c : cases) {
        ScopedEnv env("VELKOR_KV_CACHE_TYPE", c.value);
        EXPECT_EQ(kv_cache_type(), c.want) << c.value.value_or("<unset>");
    }
}

TEST(Offload, MmapSettingAndContextParameters) {
    {
        // Unlike the settings above, this one is neither trimmed nor case-folded: "TRUE" and " 1"
        // turn mmap off.
        ScopedEnv env("VELKOR_USE_MMAP", "TRUE");
        EXPECT_FALSE(use_mmap());
    }
    {
        ScopedEnv env("VELKOR_USE_MMAP", " 1");
        EXPECT_FALSE(use_mmap());
    }
    {
        ScopedEnv env("VELKOR_USE_MMAP", "true");
        EXPECT_TRUE(use_mmap());
    }
    {
        ScopedEnv env("VELKOR_USE_MMAP", std::nullopt);
        EXPECT_TRUE(use_mmap());  // this machine lists no integrated GPU
    }
    ScopedEnv kv("VELKOR_KV_CACHE_TYPE", "bf16");
    const auto defaults = llama_context_default_params();
    auto p = single_stream_context_params(1234, std::string("llama"));
    EXPECT_EQ(p.n_ctx, 1234U);
    EXPECT_EQ(p.type_k, GGML_TYPE_BF16);
    EXPECT_EQ(p.type_v, GGML_TYPE_BF16);
    EXPECT_EQ(p.flash_attn_type, LLAMA_FLASH_ATTN_TYPE_AUTO);
    EXPECT_EQ(p.n_batch, defaults.n_batch);
    EXPECT_EQ(p.n_ubatch, defaults.n_ubatch);
    // This shadows the bf16 setting above until the test ends; the two are undone in reverse
    // order.
    ScopedEnv q4("VELKOR_KV_CACHE_TYPE", "q4");
    p = single_stream_context_params(1234, std::string("qwen4exp"));
    EXPECT_EQ(p.type_k, GGML_TYPE_Q4_0);
    // llama.cpp refuses a quantized value cache with flash attention disabled. BF16 is not
    // quantized and was left on auto.
    EXPECT_EQ(p.flash_attn_type, LLAMA_FLASH_ATTN_TYPE_ENABLED);
    EXPECT_EQ(p.n_batch, 2048U);
    EXPECT_EQ(p.n_ubatch, 2048U);
}

}  // namespace
}  // namespace velkor::model
