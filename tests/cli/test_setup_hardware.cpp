// The hardware probe the setup wizard shows: readers of the system's files
// and tools' output, the GPU rules, the fingerprint, the TPM probe, and a
// whole probe with stand-in tools on PATH.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cli/hardware_probe.hpp"
#include "support/run_velkor.hpp"
#include "support/scoped_env.hpp"
#include "support/swtpm.hpp"
#include "test_rpc_env.hpp"

namespace {

using namespace velkor::cli;
using velkor::test::ScopedEnv;
namespace fs = std::filesystem;

// Tests the hardware probe from its small parsers up to a full run. The parsers and discover_gpus
// take plain text, so most cases need no real hardware: tool output and system files are given as
// strings and the resulting figures compared. The TPM and whole-probe tests go through the
// environment instead, using a software TPM and shell scripts on PATH. The parsers are shared by
// the later stages, so a changed rule for memory sizes also shifts the GPU and shared-memory
// results.
TEST(SetupHardware, MemorySizeTexts) {
    // Sizes come out in GB with one decimal, so 512 KB ends as 0.0. A bare number up to 100 is
    // taken as GB and a larger one as MB: "100" stays 100, "16384" is 16384 / 1024 = 16, and "101"
    // is about 0.099, rounded to 0.1. Commas are dropped as thousands separators, and text that is
    // no number gives 0.
    const std::vector<std::pair<std::string, double>> cases = {
        {"8 GB", 8.0},   {"1536 MB", 1.5},  {"2048 MiB", 2.0}, {"1.5 TB", 1536.0}, {"512 KB", 0.0},
        {"16384", 16.0}, {"100", 100.0},    {"101", 0.1},      {"1,536 MB", 1.5},  {"", 0.0},
        {"GB", 0.0},     {"1.2.3 GB", 0.0}, {"  8 gB ", 8.0},  {".5 GiB", 0.5},
    };
    for (const auto& [text, gb] : cases) EXPECT_DOUBLE_EQ(parse_memory_size(text), gb) << text;
}

TEST(SetupHardware, PciLinesAndNames) {
    // A line with bracketed ids but no quoted fields gives no name. In the quoted form the name
    // joins the device with the subsystem vendor and passes over the unquoted -r and -p words
    // between them.
    EXPECT_EQ(pci_device_name("00:02.0 VGA compatible controller [0300]: Intel Corporation Device [8086:3e92]"), "");
    EXPECT_EQ(pci_device_name("  no brackets here  "), "no brackets here");
    EXPECT_EQ(pci_device_name("01:00.0 \"VGA compatible controller [0300]\" \"NVIDIA Corporation [10de]\" "
                              "\"GA102 [GeForce RTX 3090] [2204]\" -ra1 -p00 \"eVga.com. Corp. [3842]\" \"Device [3987]\""),
              "GA102 [GeForce RTX 3090] [2204] eVga.com. Corp. [3842]");

    GpuSources sources;
    // The rows cover the sorting by class: VGA and 3D controllers count as GPUs, the Ethernet card
    // is dropped, and the last row matches both kinds but lands only among the accelerators. The
    // first line ends in \r\n to show that a carriage return does no harm.
    sources.pci_list =
        "00:02.0 \"VGA compatible controller [0300]\" \"Intel Corporation [8086]\" \"UHD Graphics [3e92]\" -r02 "
        "\"Dell [1028]\" \"Device [0869]\"\r\n"
        "00:03.0 \"Ethernet controller [0200]\" \"Red Hat, Inc. [1af4]\" \"Virtio [1041]\" \"\" \"\"\n"
        "01:00.0 \"3D controller [0302]\" \"NVIDIA Corporation [10de]\" \"GA100 [A100] [20b0]\" -ra1 "
        "\"NVIDIA Corporation [10de]\" \"Device [134f]\"\n"
        "02:00.0 \"Processing accelerators [1200]\" \"Habana [1da3]\" \"Gaudi [1000]\" \"Habana [1da3]\" \"G [0]\"\n"
        "03:00.0 \"Display controller [0380]\" \"X [1]\" \"co-processor thing [2]\" \"Y [3]\" \"Z [4]\"\n";
    // The NVIDIA card pairs with the NVIDIA device even though an integrated
    // GPU is listed first; the second line matches nothing and is added.
    sources.nvidia = "NVIDIA A100-SXM4-40GB, 40960\nOther Card, n/a\nshort\n";
    // The header line is skipped, and the second line matches the Intel device by name, giving it
    // 512 / 1024 = 0.5 GB.
    sources.rocm = "device,name\nUHD Graphics, 512 MB\n";
    sources.accel_devices = {"accel0"};

    const GpuDiscovery d = discover_gpus(sources, 64.0);
    // Asserted, not expected, because the elements are indexed next. Three entries also mean that
    // "short", a line with no comma, added none.
    ASSERT_EQ(d.gpus.size(), 3u);
    EXPECT_EQ(d.gpus[0], (AcceleratorInfo{"UHD Graphics [3e92] Dell [1028]", "gpu", 0.5, std::nullopt}));
    // The paired card takes its name from the NVIDIA line in place of the PCI one, and 40960 /
    // 1024 gives 40 GB.
    EXPECT_EQ(d.gpus[1], (AcceleratorInfo{"NVIDIA A100-SXM4-40GB", "gpu", 40.0, std::nullopt}));
    EXPECT_EQ(d.gpus[2], (AcceleratorInfo{"Other Card", "gpu", 0.0, std::nullopt}));
    ASSERT_EQ(d.accelerators.size(), 3u);
    EXPECT_EQ(d.accelerators[0].kind, "accelerator");
    EXPECT_EQ(d.accelerators[0].name, "Gaudi [1000] Habana [1da3]");
    EXPECT_EQ(d.accelerators[1].kind, "accelerator");  // GPU-like and accelerator-like
    EXPECT_EQ(d.accelerators[2], (AcceleratorInfo{"accel0", "npu", 0.0, std::nullopt}));
    EXPECT_FALSE(d.unified_memory);  // several GPUs: the shared-memory rule does not apply
}

TEST(SetupHardware, SharedMemoryRule) {
    struct Case {
        double gpu_gb, ram_gb;
        bool unified;
        double gpu_after;
    };
    // With 16 GB of main memory the rule starts between 13.4 and 13.5 GB on the GPU. A GPU without
    // a figure also counts as shared and takes over the 16 GB. With only 0.4 GB of main memory the
    // rule stays off, whatever the GPU reports.
    const std::vector<Case> cases = {
        {14.0, 16.0, true, 14.0}, {13.5, 16.0, true, 13.5}, {13.4, 16.0, false, 13.4},
        {0.0, 16.0, true, 16.0},  {8.0, 0.4, false, 8.0},   {0.0, 0.4, false, 0.0},
    };
    for (const auto& c : cases) {
        GpuSources sources;
        sources.pci_list = "01:00.0 \"VGA compatible controller [0300]\" \"V [1]\" \"Card [2]\" \"S [3]\" \"D [4]\"\n";
        // The figure is written in MB, so 13.5 becomes "13824.000000". The name "Card" pairs the
        // line with the single PCI device, which keeps the list at one entry.
        sources.nvidia = "Card, " + std::to_string(c.gpu_gb * 1024.0) + "\n";
        const GpuDiscovery d = discover_gpus(sources, c.ram_gb);
        ASSERT_EQ(d.gpus.size(), 1u);
        EXPECT_EQ(d.unified_memory, c.unified) << c.gpu_gb << " / " << c.ram_gb;
        EXPECT_DOUBLE_EQ(d.gpus[0].memory_gb, c.gpu_after) << c.gpu_gb << " / " << c.ram_gb;
    }
}

TEST(SetupHardware, Fingerprint) {
    // Reference digests from Python's hashlib.
    EXPECT_EQ(compute_device_fingerprint("X", 8, 31.9, {"B", "A"}, "windows", "x86_64"),
              "1e735bb2fd89b02b46949e82f3b045535ff4d9ea978ad80345446ab60953d4d1");
    EXPECT_EQ(compute_device_fingerprint("C", 4, 15.5, {}, "linux", "x86_64"),
              "271d2695a35035fa11adf2860dbcb734732faf527734b30a0cf5b7bbb2382fd2");
    // Nearby memory sizes may share a fingerprint: 15.5 and 16.5 both give 16 when halves are
    // rounded to the even number.
    EXPECT_EQ(compute_device_fingerprint("C", 4, 16.5, {}, "linux", "x86_64"),
              compute_device_fingerprint("C", 4, 15.5, {}, "linux", "x86_64"));
}

TEST(SetupHardware, SystemFileReaders) {
    // Threads count the processor entries, here 3. Cores count the distinct pairs of physical and
    // core id: (0,0) appears twice and (1,0) once, which makes 2.
    const CpuInfo two = parse_cpuinfo(
        "processor\t: 0\nmodel name\t:  Brand X  \nphysical id\t: 0\ncore id\t\t: 0\n\n"
        "processor\t: 1\nmodel name\t: Brand Y\nphysical id\t: 0\ncore id\t\t: 0\n\n"
        "processor\t: 2\nphysical id\t: 1\ncore id\t\t: 0\n");
    // The first model name is kept, and only one blank after the colon is removed, so the other
    // spaces remain part of the name.
    EXPECT_EQ(two.model, " Brand X  ");
    EXPECT_EQ(two.threads, 3u);
    EXPECT_EQ(two.cores, 2u);
    const CpuInfo blank = parse_cpuinfo("processor\t: 0\nmodel name\t:   \n");
    // A name of blanks only is replaced, and without the id lines the core count is 0, not a guess
    // from the threads.
    EXPECT_EQ(blank.model, "Unknown CPU");
    EXPECT_EQ(blank.cores, 0u);
    EXPECT_EQ(parse_cpuinfo("").threads, 0u);

    // The file counts in units of 1024 bytes: 16777216 * 1024 = 17179869184. Without a MemTotal
    // line there is no value at all, as opposed to 0.
    EXPECT_EQ(meminfo_total_bytes("MemTotal:       16777216 kB\nMemFree: 1 kB\n"), 17179869184u);
    EXPECT_FALSE(meminfo_total_bytes("MemFree: 1 kB\n"));
    EXPECT_DOUBLE_EQ(round_one_decimal(17179869184.0 / (1024.0 * 1024 * 1024)), 16.0);
    // 16911433728 bytes are exactly 15.75 GB, which rounds to 15.8.
    EXPECT_DOUBLE_EQ(round_one_decimal(16911433728.0 / (1024.0 * 1024 * 1024)), 15.8);

    const auto mounts = parse_mount_points(
        "overlay / overlay rw 0 0\n/dev/sda1 /home ext4 rw 0 0\n/dev/sdb1 /home/user/my\\040data ext4 rw 0 0\n"
        "/dev/sdc1 /homeless ext4 rw 0 0\n/dev/sdd1 / ext4 rw 0 0\n");
    // The octal escape \040 is decoded to a space, and order and repeated mount points are kept.
    EXPECT_EQ(mounts, (std::vector<std::string>{"/", "/home", "/home/user/my data", "/homeless", "/"}));
    // The longest mount point that contains the path wins, and it must end at a path separator.
    // That is why "/homeless/a" below belongs to "/" and not to "/home", and why "/srv" has no
    // volume when "/" is not listed.
    EXPECT_EQ(volume_holding("/home/user", mounts), "/home");
    EXPECT_EQ(volume_holding("/home/user/my data/x", mounts), "/home/user/my data");
    EXPECT_EQ(volume_holding("/srv", {"/home", "/homeless"}), std::nullopt);
    EXPECT_EQ(volume_holding("/homeless/a", {"/", "/home"}), "/");
}

TEST(SetupHardware, TpmCapabilities) {
    {
        ScopedEnv env({{"TPM2TOOLS_TCTI", "swtpm:host=127.0.0.1,port=1"}});  // nothing listens there
        EXPECT_TRUE(detect_tee().capabilities.empty());
    }
    // Started only after the block above has closed, so its override of the TPM address is gone by
    // now.
    velkor::test::ScopedSwtpm tpm;
    const TeeProbe probe = detect_tee();
    EXPECT_EQ(probe.capabilities, (std::vector<std::string>{"tpm_available", "tpm_enabled"}));
    // A TPM adds capabilities but does not by itself count as a TEE.
    EXPECT_FALSE(probe.tee_available);
    EXPECT_FALSE(probe.tee_type);
}

// The whole probe with stand-in tools: one that prints a PCI list, one that
// fails (its output is not used), and no rocm-smi at all.
TEST(SetupHardware, WholeProbeWithStandInTools) {
    velkor::test::TempHome home;
    const fs::path bin = home.path() / "bin";
    fs::create_directories(bin);
    // Writes an executable script into bin. The stream is a temporary that closes at the end of
    // its statement, so the file is complete before it is made executable and run.
    auto tool = [&](const char* name, const std::string& body) {
        std::ofstream(bin / name) << "#!/bin/sh\n" << body;
        fs::permissions(bin / name, fs::perms::owner_all);
    };
    // Fails unless called with exactly -mm -nn, so the GPU found below also proves that the probe
    // passes these arguments.
    tool("lspci", "[ \"$1 $2\" = \"-mm -nn\" ] || exit 1\n"
                  "echo '01:00.0 \"VGA compatible controller [0300]\" \"NVIDIA Corporation [10de]\" \"AD102 [2684]\" "
                  "\"NVIDIA Corporation [10de]\" \"Device [16f4]\"'\n");
    // Prints a usable line but exits with 3. Were it used, the card would have the GeForce name
    // and 24564 MB.
    tool("nvidia-smi", "echo 'NVIDIA GeForce RTX 4090, 24564'\nexit 3\n");
    ScopedEnv env({{"PATH", bin.string()}, {"TPM2TOOLS_TCTI", "swtpm:host=127.0.0.1,port=1"}});

    const HardwareProfile p = detect_hardware();
    ASSERT_EQ(p.gpus.size(), 1u);
    EXPECT_EQ(p.gpus[0].name, "AD102 [2684] NVIDIA Corporation [10de]");
    EXPECT_GT(p.cpu_threads, 0u);
    EXPECT_GT(p.total_ram_gb, 0.0);
    EXPECT_EQ(p.os, "linux");
    EXPECT_EQ(p.device_fingerprint.size(), 64u);
    EXPECT_TRUE(p.tee_capabilities.empty());
    // A GPU with no memory figure takes main memory as shared.
    EXPECT_TRUE(p.unified_memory);
    EXPECT_DOUBLE_EQ(p.gpus[0].memory_gb, p.total_ram_gb);

    // This directory is never created, so no tool can be found, and the probe has to return
    // without GPUs instead of failing.
    ScopedEnv none({{"PATH", (home.path() / "empty").string()}});
    EXPECT_TRUE(detect_hardware().gpus.empty());
}

}  // namespace
