#pragma once
// The small hardware probe the model host plans GPU offload with: NVIDIA
// GPUs from `nvidia-smi`, total memory from /proc/meminfo and the number of
// logical processors this process may use. Probed once per process.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velkor::types {

// Runs `program` (found through PATH) with `args`, standard input and
// standard error on the null device; its standard output when it exits
// with status 0, else nothing.
std::optional<std::string> capture_tool_output(const char* program, std::vector<std::string> args);

// The build target's architecture: "x86_64", "aarch64", "x86", "arm",
// "riscv64", else "unknown".
const char* arch_name();

struct GpuInfo {
    std::string name;
    std::string compute_capability;
    std::uint32_t memory_gb = 0;  // nearest whole GiB, halves up
    bool supports_fp8 = false;    // capability 8.9 or higher
    bool supports_fp4 = false;    // capability 10.0 or higher
};

struct HardwareSnapshot {
    std::string arch;  // build target's architecture, "x86_64" on x86-64
    std::vector<GpuInfo> gpus;
    std::uint32_t total_ram_gb = 0;
    std::uint32_t total_gpu_memory_gb = 0;
    std::uint32_t cpu_threads = 4;
    bool gpu_backend = true;
    std::uint8_t accelerator = 0;  // 0: no GPU, 2: NVIDIA GPU found
};

// Runs the probe now; never fails.
HardwareSnapshot probe_hardware();

// The process-wide snapshot, probed on the first call.
const HardwareSnapshot& hardware_snapshot();

// One line of `nvidia-smi --query-gpu=name,memory.total,compute_cap
// --format=csv,noheader,nounits`; nothing for a malformed line.
std::optional<GpuInfo> parse_gpu_line(std::string_view line);

// (supports_fp8, supports_fp4) for a compute capability text like "8.9".
std::pair<bool, bool> gpu_precision_flags(std::string_view capability);

// The probe's pieces, exposed for the model host and for tests.
std::uint32_t available_cpu_threads();
std::uint32_t total_ram_gb_from_meminfo(std::string_view meminfo);
std::vector<GpuInfo> parse_gpu_list(std::string_view output);

}  // namespace velkor::types
