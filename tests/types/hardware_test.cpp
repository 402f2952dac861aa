#include "types/hardware.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/run_velkor.hpp"
#include "support/swtpm.hpp"

using namespace velkor::types;
namespace fs = std::filesystem;

namespace {

TEST(Hardware, PrecisionFlags) {
    struct Case {
        const char* cap;
        bool fp8, fp4;
    };
    const Case cases[] = {
        {"8.9", true, false}, {"8.6", false, false}, {"9.0", true, false}, {"10.0", true, true},
        {"12.0", true, true}, {"8.9.1", true, false}, {"8", false, false}, {"9", true, false},
        {" 8 . 9 ", true, false}, {"+8.+9", true, false}, {"x.9", false, false}, {"", false, false},
    };
    for (const auto& c : cases) {
        auto [fp8, fp4] = gpu_precision_flags(c.cap);
        EXPECT_EQ(fp8, c.fp8) << c.cap;
        EXPECT_EQ(fp4, c.fp4) << c.cap;
    }
}

TEST(Hardware, GpuLines) {
    auto g = parse_gpu_line(" NVIDIA RTX 4090 , 24576 , 8.9 , extra");
    ASSERT_TRUE(g);
    EXPECT_EQ(g->name, "NVIDIA RTX 4090");
    EXPECT_EQ(g->memory_gb, 24u);
    EXPECT_EQ(g->compute_capability, "8.9");
    EXPECT_TRUE(g->supports_fp8);
    EXPECT_FALSE(g->supports_fp4);
    EXPECT_EQ(parse_gpu_line("a, 1535, 8.0")->memory_gb, 1u);
    EXPECT_EQ(parse_gpu_line("a, 1536, 8.0")->memory_gb, 2u);
    EXPECT_EQ(parse_gpu_line("a, +2048, 8.0")->memory_gb, 2u);
    EXPECT_EQ(parse_gpu_line("a, [N/A], 8.0")->memory_gb, 0u);
    EXPECT_EQ(parse_gpu_line("a, 99999999999999999999999, 8.0")->memory_gb, 0u);
    EXPECT_FALSE(parse_gpu_line("a, 1024"));
    EXPECT_FALSE(parse_gpu_line(" , 1024, 8.0"));
    EXPECT_EQ(parse_gpu_list("a, 1024, 8.0\r\nb, 2048, 9.0\r\n").size(), 2u);
    EXPECT_EQ(parse_gpu_list("a, 1024, 8.0\nb, 2048, 9.0\n")[1].name, "b");
}

TEST(Hardware, MemInfo) {
    EXPECT_EQ(total_ram_gb_from_meminfo("MemTotal:       32768000 kB\nMemFree: 1 kB\n"), 31u);
    EXPECT_EQ(total_ram_gb_from_meminfo("MemFree: 1 kB\n"), 0u);
    EXPECT_EQ(total_ram_gb_from_meminfo(""), 0u);
}

// Runs the probe with PATH holding only a directory where a stand-in
// `nvidia-smi` script can be put.
class FakeSmi : public ::testing::Test {
protected:
    void script(const std::string& body) {
        fs::path p = dir_.path() / "nvidia-smi";
        std::ofstream(p) << "#!/bin/sh\n" << body;
        fs::permissions(p, fs::perms::owner_all);
    }
    velkor::test::TempHome dir_;
    velkor::test::ScopedEnv path_{"PATH", dir_.path().string()};
};

TEST_F(FakeSmi, NoToolMeansNoGpu) {
    HardwareSnapshot hw = probe_hardware();
    EXPECT_TRUE(hw.gpus.empty());
    EXPECT_EQ(hw.total_gpu_memory_gb, 0u);
    EXPECT_EQ(hw.accelerator, 0);
    EXPECT_TRUE(hw.gpu_backend);
#if defined(__x86_64__)
    EXPECT_EQ(hw.arch, "x86_64");
#endif
    EXPECT_GE(hw.cpu_threads, 1u);
    EXPECT_GT(hw.total_ram_gb, 0u);
}

TEST_F(FakeSmi, ToolOutputIsParsed) {
    script(
        "[ \"$1\" = --query-gpu=name,memory.total,compute_cap ] && [ \"$2\" = --format=csv,noheader,nounits ] || exit 3\n"
        "printf 'GPU A, 24576, 8.9\\r\\nGPU B, 16384, 12.0\\r\\nbroken line\\n'\n"
        "echo noise >&2\n");
    HardwareSnapshot hw = probe_hardware();
    ASSERT_EQ(hw.gpus.size(), 2u);
    EXPECT_EQ(hw.gpus[0].name, "GPU A");
    EXPECT_EQ(hw.total_gpu_memory_gb, 40u);
    EXPECT_EQ(hw.accelerator, 2);
    EXPECT_TRUE(hw.gpus[1].supports_fp4);
}

TEST_F(FakeSmi, SingleGpuWithoutMemoryTakesSystemMemory) {
    script("echo 'GB10, [N/A], 12.1'\n");
    HardwareSnapshot hw = probe_hardware();
    ASSERT_EQ(hw.gpus.size(), 1u);
    EXPECT_EQ(hw.gpus[0].memory_gb, hw.total_ram_gb);
    EXPECT_EQ(hw.total_gpu_memory_gb, hw.total_ram_gb);

    script("echo 'X, N/A, 8.0'; echo 'Y, N/A, 8.0'\n");
    hw = probe_hardware();
    ASSERT_EQ(hw.gpus.size(), 2u);
    EXPECT_EQ(hw.total_gpu_memory_gb, 0u);
}

TEST_F(FakeSmi, FailingToolOrBadOutputGivesNoGpu) {
    script("echo 'GPU A, 24576, 8.9'; exit 1\n");
    EXPECT_TRUE(probe_hardware().gpus.empty());
    script("printf 'GPU \\377, 24576, 8.9\\n'\n");  // not UTF-8
    EXPECT_TRUE(probe_hardware().gpus.empty());
}

TEST(Hardware, SnapshotIsProbedOnce) {
    const HardwareSnapshot* a = &hardware_snapshot();
    const HardwareSnapshot* b = &hardware_snapshot();
    EXPECT_EQ(a, b);
}

}  // namespace
