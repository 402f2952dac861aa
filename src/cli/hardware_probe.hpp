#pragma once
// What this machine is: processor, memory, free storage, GPUs and other
// accelerators, the TPM, the platform and a device fingerprint. The setup
// wizard shows it, and the `hardware` command prints it whole.
//
// Probing never fails and prints nothing: a file that cannot be read or a
// tool that is missing, fails or answers in an unexpected form leaves its
// fields at their defaults. The tools (`lspci`, `nvidia-smi`, `rocm-smi`)
// are found through PATH and run without a shell, one after another, with
// standard input on the null device.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velkor::cli {

// One GPU or accelerator. Sizes are GB of 2^30 bytes.
struct AcceleratorInfo {
    std::string name;
    std::string kind;  // "gpu", "npu" or "accelerator"
    double memory_gb = 0.0;  // dedicated memory; 0 when unknown or shared
    std::optional<std::uint32_t> compute_units;

    bool operator==(const AcceleratorInfo&) const = default;
};

struct HardwareProfile {
    std::string cpu_model = "Unknown CPU";
    std::uint64_t cpu_cores = 0;  // physical cores; 0 when unknown
    std::uint64_t cpu_threads = 0;
    double total_ram_gb = 0.0;
    bool unified_memory = false;
    std::vector<AcceleratorInfo> gpus;
    std::vector<AcceleratorInfo> accelerators;
    double storage_available_gb = 0.0;
    bool tee_available = false;  // a secure enclave (never on Linux)
    std::optional<std::string> tee_type;
    std::vector<std::string> tee_capabilities;  // sorted, no repeats
    std::string os;
    std::string arch;
    std::string device_fingerprint;  // 64 lower-case hex digits
};

// Probes the machine now (nothing is cached between calls).
HardwareProfile detect_hardware();

// ------------------------------------------------------------------ GPUs

struct GpuDiscovery {
    std::vector<AcceleratorInfo> gpus;
    std::vector<AcceleratorInfo> accelerators;
    bool unified_memory = false;
};

// What the GPU discovery read; a tool that could not run, or exited with a
// failure, is nothing.
struct GpuSources {
    std::optional<std::string> pci_list;   // `lspci -mm -nn`
    std::optional<std::string> nvidia;     // `nvidia-smi --query-gpu=name,memory.total ...`
    std::optional<std::string> rocm;       // `rocm-smi --showproductname --showmeminfo vram --csv`
    // Entries of the accelerator device classes under /sys/class ("npu",
    // "accel", "intel_vpu", "habanalabs"), in listing order.
    std::vector<std::string> accel_devices;
};

// Runs the tools and reads the device classes, then `discover_gpus`.
GpuDiscovery detect_gpus(double total_ram_gb);

// The Linux discovery over what was read: the PCI list, the NVIDIA and AMD
// memory figures, the shared-memory rule, the accelerator classes.
GpuDiscovery discover_gpus(const GpuSources& sources, double total_ram_gb);

// A human-readable memory size ("8 GB", "1536 MiB", a bare number) in GB.
double parse_memory_size(std::string_view text);

// A display name from one line of the PCI device list.
std::string pci_device_name(std::string_view line);

// ------------------------------------------------------------------ TEE

struct TeeProbe {
    bool tee_available = false;
    std::optional<std::string> tee_type;
    std::vector<std::string> capabilities;
};

// The TPM: "tpm_available" when a TPM device is present or a channel to the
// configured TPM opens, and also "tpm_enabled" when the channel opens.
TeeProbe detect_tee();

// ------------------------------------------------------------------ pieces

// x rounded to one decimal, halves away from zero.
double round_one_decimal(double x);

// SHA-256 (hex) of "model|cores|ram|names|os|arch": ram rounded to a whole
// number with ties to even, the device names sorted and joined by ",".
std::string compute_device_fingerprint(std::string_view cpu_model, std::uint64_t cpu_cores, double total_ram_gb,
                                       std::vector<std::string> device_names, std::string_view os,
                                       std::string_view arch);

struct CpuInfo {
    std::string model = "Unknown CPU";
    std::uint64_t threads = 0;
    std::uint64_t cores = 0;  // distinct (physical id, core id) pairs
};

// Reads /proc/cpuinfo text: the first processor's "model name" (kept as
// written when it is not blank), the processor count, the physical cores.
CpuInfo parse_cpuinfo(std::string_view text);

// MemTotal of /proc/meminfo text, in bytes.
std::optional<std::uint64_t> meminfo_total_bytes(std::string_view text);

// The mount points of /proc/self/mounts text (octal escapes resolved), in
// listing order.
std::vector<std::string> parse_mount_points(std::string_view text);

// Of `mount_points`, the one that holds `path` (compared component by
// component) with the longest text; among equals the last listed.
std::optional<std::string> volume_holding(const std::string& path, const std::vector<std::string>& mount_points);

}  // namespace velkor::cli
