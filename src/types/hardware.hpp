#pragma once
// The host's hardware as the model host sees it: processor, memory and GPUs.
// Probed once per process on first use; later callers share the result.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace velkor::types {

struct GpuInfo {
    std::string name;
    std::uint32_t memory_gb = 0;  // (MiB + 512) / 1024; 0 when unreadable
    std::string compute_cap;

    bool operator==(const GpuInfo&) const = default;
};

struct HostHardware {
    std::string cpu_arch;           // "x86_64"
    std::uint32_t cpu_count = 0;    // logical processors; a reported 0 counts as 4
    std::uint32_t ram_gb = 0;       // total physical memory >> 30; 0 when unknown
    std::vector<GpuInfo> gpus;
    // GiB of GPU memory over all GPUs; a single GPU reporting 0 GiB while the
    // system memory is known counts with the system memory (unified memory).
    std::uint32_t gpu_vram_gb = 0;
};

// Runs the probe (never fails: a missing or failing tool leaves no GPUs).
HostHardware probe_hardware();

// The process-wide probe result, computed once; concurrent first callers wait.
const HostHardware& host_hardware();

// Parses nvidia-smi's "name, memory MiB, compute capability" CSV lines.
std::vector<GpuInfo> parse_gpu_csv(std::string_view csv);

// The GPU memory total of a probe, given its GPUs and the system memory.
std::uint32_t total_gpu_vram_gb(const std::vector<GpuInfo>& gpus, std::uint32_t ram_gb);

}  // namespace velkor::types
