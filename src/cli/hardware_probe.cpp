#include "cli/hardware_probe.hpp"

#include <sys/statvfs.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <set>
#include <utility>

#include "cli/readers.hpp"
#include "tpm/transport.hpp"
#include "types/case_map.hpp"
#include "types/digest.hpp"
#include "types/encoding.hpp"
#include "types/error.hpp"
#include "types/hardware.hpp"
#include "types/paths.hpp"
#include "types/utf8.hpp"

namespace velkor::cli {

namespace fs = std::filesystem;

namespace {
using types::ascii_lower;
using types::trim;

constexpr double kGiB = 1024.0 * 1024.0 * 1024.0;

constexpr const char* build_os() { return "linux"; }

bool contains(std::string_view hay, std::string_view needle) { return hay.find(needle) != std::string_view::npos; }

// Lines split at "\n", a "\r" before it dropped; a final "\n" ends the last
// line rather than starting an empty one.
std::vector<std::string> text_lines(std::string_view text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            lines.emplace_back(text.substr(start));
            break;
        }
        std::string_view line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.emplace_back(line);
        start = end + 1;
    }
    return lines;
}

// The whole file, or nothing when it cannot be read.
std::optional<std::string> read_text_file(const fs::path& path) {
    try {
        return read_file_bytes(path.string());
    } catch (const Error&) {
        return std::nullopt;
    }
}

std::optional<double> parse_decimal(std::string_view s) {
    double v = 0;
    const auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || ptr != s.data() + s.size() || s.empty()) return std::nullopt;
    return v;
}

// A non-negative float rounded half away from zero into 0..u32::MAX.
std::uint32_t round_to_u32(double x) {
    const double r = std::round(x);
    if (!(r > 0)) return 0;
    if (r >= 4294967295.0) return std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(r);
}

std::uint32_t saturating_mul(std::uint32_t a, std::uint32_t b) {
    const std::uint64_t p = static_cast<std::uint64_t>(a) * b;
    return p > std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max()
                                                          : static_cast<std::uint32_t>(p);
}

AcceleratorInfo entry(std::string name, std::string kind, double memory_gb = 0.0) {
    return AcceleratorInfo{std::move(name), std::move(kind), memory_gb, std::nullopt};
}

// Physical cores from the kernel's CPU topology: distinct (package, core).
std::uint64_t sysfs_core_count() {
    std::set<std::pair<std::string, std::string>> cores;
    std::error_code ec;
    for (fs::directory_iterator it("/sys/devices/system/cpu", ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.size() < 4 || name.compare(0, 3, "cpu") != 0 ||
            !std::all_of(name.begin() + 3, name.end(), [](char c) { return c >= '0' && c <= '9'; }))
            continue;
        auto core = read_text_file(it->path() / "topology" / "core_id");
        auto package = read_text_file(it->path() / "topology" / "physical_package_id");
        if (!core || !package) continue;
        cores.emplace(std::string(trim(*package)), std::string(trim(*core)));
    }
    return cores.size();
}

// Whether the mount point's components lead `path`'s components.
bool mount_holds(const fs::path& target, const fs::path& mount) {
    auto ti = target.begin();
    for (auto mi = mount.begin(); mi != mount.end(); ++mi, ++ti) {
        if (mi->empty() && std::next(mi) == mount.end()) break;  // "/mnt/" ends in an empty part
        if (ti == target.end() || *ti != *mi) return false;
    }
    return true;
}

}  // namespace

// ------------------------------------------------------------------ pieces

double round_one_decimal(double x) { return std::round(x * 10.0) / 10.0; }

std::string compute_device_fingerprint(std::string_view cpu_model, std::uint64_t cpu_cores, double total_ram_gb,
                                       std::vector<std::string> device_names, std::string_view os,
                                       std::string_view arch) {
    std::stable_sort(device_names.begin(), device_names.end());
    std::string names;
    for (const auto& n : device_names) {
        if (!names.empty()) names += ',';
        names += n;
    }
    char ram[64];
    std::snprintf(ram, sizeof ram, "%.0f", std::nearbyint(total_ram_gb));  // ties to even
    std::string text;
    text.append(cpu_model).append("|").append(std::to_string(cpu_cores)).append("|").append(ram);
    text.append("|").append(names).append("|").append(os).append("|").append(arch);
    return types::hex_encode(types::sha256(types::as_bytes(text)));
}

CpuInfo parse_cpuinfo(std::string_view text) {
    CpuInfo info;
    bool first_block = false;
    bool model_seen = false;
    std::set<std::pair<std::string, std::string>> cores;
    std::string physical_id;
    for (const std::string& line : text_lines(text)) {
        const std::size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        const std::string key(trim(std::string_view(line).substr(0, colon)));
        std::string_view value = std::string_view(line).substr(colon + 1);
        if (!value.empty() && value.front() == ' ') value.remove_prefix(1);
        if (key == "processor") {
            ++info.threads;
            first_block = info.threads == 1;
            physical_id.clear();
        } else if (key == "model name" && first_block && !model_seen) {
            model_seen = true;
            if (!trim(value).empty()) info.model = std::string(value);
        } else if (key == "physical id") {
            physical_id = std::string(trim(value));
        } else if (key == "core id") {
            cores.emplace(physical_id, std::string(trim(value)));
        }
    }
    info.cores = cores.size();
    return info;
}

std::optional<std::uint64_t> meminfo_total_bytes(std::string_view text) {
    for (const std::string& line : text_lines(text)) {
        if (line.rfind("MemTotal:", 0) != 0) continue;
        std::string_view rest = trim(std::string_view(line).substr(9));
        std::uint64_t kb = 0;
        const auto [ptr, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), kb);
        if (ec != std::errc() || ptr == rest.data()) return std::nullopt;
        if (kb > std::numeric_limits<std::uint64_t>::max() / 1024) return std::nullopt;
        return kb * 1024;
    }
    return std::nullopt;
}

std::vector<std::string> parse_mount_points(std::string_view text) {
    std::vector<std::string> points;
    for (const std::string& line : text_lines(text)) {
        // device, mount point, type, ...: fields separated by single spaces,
        // with space, tab, newline and backslash written as \ooo.
        const std::size_t a = line.find(' ');
        if (a == std::string::npos) continue;
        const std::size_t b = line.find(' ', a + 1);
        const std::size_t len = b == std::string::npos ? std::string::npos : b - a - 1;
        const std::string_view raw = std::string_view(line).substr(a + 1, len);
        std::string point;
        for (std::size_t i = 0; i < raw.size(); ++i) {
            if (raw[i] == '\\' && i + 3 < raw.size() &&
                std::all_of(raw.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                            raw.begin() + static_cast<std::ptrdiff_t>(i) + 4,
                            [](char c) { return c >= '0' && c <= '7'; })) {
                point.push_back(static_cast<char>(((raw[i + 1] - '0') << 6) | ((raw[i + 2] - '0') << 3) |
                                                  (raw[i + 3] - '0')));
                i += 3;
            } else {
                point.push_back(raw[i]);
            }
        }
        if (!point.empty()) points.push_back(std::move(point));
    }
    return points;
}

std::optional<std::string> volume_holding(const std::string& path, const std::vector<std::string>& mount_points) {
    std::optional<std::string> best;
    for (const std::string& mp : mount_points)
        if (mount_holds(path, mp) && (!best || mp.size() >= best->size())) best = mp;
    return best;
}

// ------------------------------------------------------------------ GPUs

double parse_memory_size(std::string_view text) {
    const std::string lower = types::unicode_lower(trim(text));
    std::string number;
    for (char c : lower)
        if ((c >= '0' && c <= '9') || c == '.') number.push_back(c);
    double value = 0.0;
    const std::size_t points = static_cast<std::size_t>(std::count(number.begin(), number.end(), '.'));
    if (points <= 1 && number.size() > points) {
        // from_chars does not take a leading point; "5." and ".5" are fine here.
        std::string canonical = number;
        if (canonical.front() == '.') canonical.insert(canonical.begin(), '0');
        if (canonical.back() == '.') canonical.push_back('0');
        value = parse_decimal(canonical).value_or(0.0);
    }
    if (contains(lower, "tb") || contains(lower, "tib")) return value * 1024.0;
    if (contains(lower, "gb") || contains(lower, "gib")) return value;
    if (contains(lower, "mb") || contains(lower, "mib")) return round_one_decimal(value / 1024.0);
    if (contains(lower, "kb") || contains(lower, "kib")) return round_one_decimal(value / 1048576.0);
    if (value > 100.0) return round_one_decimal(value / 1024.0);
    return value;
}

std::string pci_device_name(std::string_view line) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    for (;;) {
        const std::size_t q = line.find('"', start);
        pieces.push_back(line.substr(start, q == std::string_view::npos ? std::string_view::npos : q - start));
        if (q == std::string_view::npos) break;
        start = q + 1;
    }
    if (pieces.size() >= 8) {
        const std::string_view sixth = trim(pieces[5]);
        const std::string_view eighth = trim(pieces[7]);
        if (!sixth.empty() && !eighth.empty()) return std::string(sixth) + " " + std::string(eighth);
    }
    const std::size_t bracket = line.rfind(']');
    return std::string(trim(bracket == std::string_view::npos ? line : line.substr(bracket + 1)));
}

GpuDiscovery discover_gpus(const GpuSources& sources, double total_ram_gb) {
    GpuDiscovery d;
    // Per GPU: whether its PCI line names NVIDIA, and whether an NVIDIA
    // line was merged into it. A NVIDIA line without a name match goes to
    // the first NVIDIA device not yet taken, so an integrated GPU listed
    // first never takes the discrete card's figures.
    std::vector<bool> nvidia_pci;
    std::vector<bool> merged;

    if (sources.pci_list) {
        for (const std::string& line : text_lines(types::utf8_lossy(*sources.pci_list))) {
            const std::string lower = ascii_lower(line);
            const bool gpu_like = contains(lower, "[0300]") || contains(lower, "[0302]") ||
                                  contains(lower, "[0380]") || contains(lower, "vga") ||
                                  contains(lower, "3d controller") || contains(lower, "display controller");
            const bool accel_like = contains(lower, "[1200]") || contains(lower, "[0b40]") ||
                                    contains(lower, "processing accelerator") || contains(lower, "co-processor");
            if (!gpu_like && !accel_like) continue;
            if (accel_like) {
                d.accelerators.push_back(entry(pci_device_name(line), "accelerator"));
            } else {
                d.gpus.push_back(entry(pci_device_name(line), "gpu"));
                nvidia_pci.push_back(contains(lower, "nvidia"));
                merged.push_back(false);
            }
        }
    }

    if (sources.nvidia) {
        for (const std::string& line : text_lines(types::utf8_lossy(*sources.nvidia))) {
            const std::vector<std::string> fields = split_commas(line, CommaPieces::Trimmed);
            if (fields.size() < 2) continue;
            const std::string& name = fields[0];
            double memory = 0.0;
            if (auto mib = parse_decimal(fields[1]); mib && *mib > 0) memory = round_one_decimal(*mib / 1024.0);
            std::optional<std::size_t> target;
            for (std::size_t i = 0; i < d.gpus.size() && !target; ++i)
                if (contains(d.gpus[i].name, name)) target = i;
            for (std::size_t i = 0; i < d.gpus.size() && !target; ++i)
                if (nvidia_pci[i] && !merged[i]) target = i;
            if (target) {
                d.gpus[*target].memory_gb = memory;
                if (!name.empty()) d.gpus[*target].name = name;
                merged[*target] = true;
            } else {
                d.gpus.push_back(entry(name, "gpu", memory));
                nvidia_pci.push_back(true);
                merged.push_back(true);
            }
        }
    }

    if (sources.rocm) {
        const std::vector<std::string> lines = text_lines(types::utf8_lossy(*sources.rocm));
        for (std::size_t n = 1; n < lines.size(); ++n) {
            const std::vector<std::string> fields = split_commas(lines[n], CommaPieces::Trimmed);
            if (fields.size() < 2) continue;
            const double memory = parse_memory_size(fields[1]);
            for (auto& gpu : d.gpus) {
                if (contains(gpu.name, fields[0])) {
                    gpu.memory_gb = memory;
                    break;
                }
            }
        }
    }

    // One GPU whose memory is (nearly) all of main memory shares it.
    if (d.gpus.size() == 1) {
        AcceleratorInfo& gpu = d.gpus.front();
        const std::uint32_t g = round_to_u32(gpu.memory_gb);
        const std::uint32_t r = round_to_u32(total_ram_gb);
        if (r == 0) {
            d.unified_memory = false;
        } else if (g == 0) {
            gpu.memory_gb = total_ram_gb;
            d.unified_memory = true;
        } else {
            d.unified_memory = saturating_mul(g, 8) >= saturating_mul(r, 7);
        }
    }

    for (const std::string& name : sources.accel_devices) d.accelerators.push_back(entry(name, "npu"));
    return d;
}

GpuDiscovery detect_gpus(double total_ram_gb) {
    GpuSources sources;
    sources.pci_list = types::capture_tool_output("lspci", {"-mm", "-nn"});
    sources.nvidia = types::capture_tool_output("nvidia-smi", {"--query-gpu=name,memory.total", "--format=csv,noheader,nounits"});
    sources.rocm = types::capture_tool_output("rocm-smi", {"--showproductname", "--showmeminfo", "vram", "--csv"});
    std::error_code ec;
    for (fs::directory_iterator it("/sys/class", ec), end; !ec && it != end; it.increment(ec)) {
        const std::string cls = types::utf8_lossy(it->path().filename().string());
        if (cls != "npu" && cls != "accel" && cls != "intel_vpu" && cls != "habanalabs") continue;
        std::error_code inner;
        for (fs::directory_iterator dev(it->path(), inner), dend; !inner && dev != dend; dev.increment(inner))
            sources.accel_devices.push_back(types::utf8_lossy(dev->path().filename().string()));
    }
    return discover_gpus(sources, total_ram_gb);
}

// ------------------------------------------------------------------ TEE

TeeProbe detect_tee() {
    TeeProbe probe;
    const tpm::TpmEndpoint endpoint = tpm::tpm_endpoint();
    bool present = false;
    if (endpoint.kind == tpm::TpmEndpoint::Kind::Device) {
        std::error_code ec;
        present = fs::exists(endpoint.device, ec);
    }
    const bool opens = endpoint.kind != tpm::TpmEndpoint::Kind::Unsupported && tpm::tpm_available();
    if (present || opens) probe.capabilities.push_back("tpm_available");
    if (opens) probe.capabilities.push_back("tpm_enabled");
    std::sort(probe.capabilities.begin(), probe.capabilities.end());
    probe.capabilities.erase(std::unique(probe.capabilities.begin(), probe.capabilities.end()),
                             probe.capabilities.end());
    probe.tee_available = false;
    return probe;
}

// ------------------------------------------------------------------ profile

HardwareProfile detect_hardware() {
    HardwareProfile p;

    if (auto cpuinfo = read_text_file("/proc/cpuinfo")) {
        const CpuInfo cpu = parse_cpuinfo(*cpuinfo);
        p.cpu_model = cpu.model;
        p.cpu_threads = cpu.threads;
        p.cpu_cores = cpu.cores;
    }
    if (p.cpu_cores == 0) p.cpu_cores = sysfs_core_count();

    if (auto meminfo = read_text_file("/proc/meminfo"))
        if (auto bytes = meminfo_total_bytes(*meminfo))
            p.total_ram_gb = round_one_decimal(static_cast<double>(*bytes) / kGiB);

    {
        std::string profile = "/";
        if (auto home = types::home_dir()) profile = home->string();
        std::vector<std::string> volumes;
        if (auto mounts = read_text_file("/proc/self/mounts")) {
            for (std::string& mp : parse_mount_points(*mounts)) {
                if (!mount_holds(profile, mp)) continue;
                struct statvfs st {};
                if (::statvfs(mp.c_str(), &st) != 0 || st.f_blocks == 0) continue;  // not a storage volume
                volumes.push_back(std::move(mp));
            }
        }
        if (auto volume = volume_holding(profile, volumes)) {
            struct statvfs st {};
            if (::statvfs(volume->c_str(), &st) == 0)
                p.storage_available_gb =
                    round_one_decimal(static_cast<double>(st.f_bfree) * static_cast<double>(st.f_frsize) / kGiB);
        }
    }

    GpuDiscovery gpus = detect_gpus(p.total_ram_gb);
    p.gpus = std::move(gpus.gpus);
    p.accelerators = std::move(gpus.accelerators);
    p.unified_memory = gpus.unified_memory;

    TeeProbe tee = detect_tee();
    p.tee_available = tee.tee_available;
    p.tee_type = std::move(tee.tee_type);
    p.tee_capabilities = std::move(tee.capabilities);

    p.os = build_os();
    p.arch = types::arch_name();

    std::vector<std::string> names;
    for (const auto& g : p.gpus) names.push_back(g.name);
    for (const auto& a : p.accelerators) names.push_back(a.name);
    p.device_fingerprint = compute_device_fingerprint(p.cpu_model, p.cpu_cores, p.total_ram_gb, std::move(names),
                                                      p.os, p.arch);
    return p;
}

}  // namespace velkor::cli
