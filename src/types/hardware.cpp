#include "types/hardware.hpp"

#include <cerrno>
#include <string>
#include <thread>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "types/unicode.hpp"

extern char** environ;

namespace velkor::types {
namespace {

std::string run_nvidia_smi(bool& ok) {
    ok = false;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    char arg0[] = "nvidia-smi";
    char arg1[] = "--query-gpu=name,memory.total,compute_cap";
    char arg2[] = "--format=csv,noheader,nounits";
    char* argv[] = {arg0, arg1, arg2, nullptr};
    pid_t pid = 0;
    const int rc = ::posix_spawnp(&pid, "nvidia-smi", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (rc != 0) {
        ::close(fds[0]);
        return {};
    }
    std::string out;
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(fds[0], buf, sizeof buf);
        if (n > 0) {
            out.append(buf, static_cast<std::size_t>(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            break;
        }
    }
    ::close(fds[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    ok = WIFEXITED(status) && WEXITSTATUS(status) == 0 && is_valid_utf8(out);
    return out;
}

}  // namespace

std::vector<GpuInfo> parse_gpu_csv(std::string_view csv) {
    std::vector<GpuInfo> gpus;
    while (!csv.empty()) {
        const std::size_t nl = csv.find('\n');
        std::string_view line = csv.substr(0, nl);
        csv = nl == std::string_view::npos ? std::string_view{} : csv.substr(nl + 1);
        std::vector<std::string_view> fields;
        for (;;) {
            const std::size_t comma = line.find(',');
            fields.push_back(trim(line.substr(0, comma)));
            if (comma == std::string_view::npos) break;
            line.remove_prefix(comma + 1);
        }
        if (fields.size() < 3 || fields[0].empty()) continue;
        GpuInfo gpu;
        gpu.name = std::string(fields[0]);
        std::uint64_t mib = 0;
        bool number = !fields[1].empty();
        for (char c : fields[1]) {
            if (c < '0' || c > '9' || mib > (1ULL << 50)) {
                number = false;
                break;
            }
            mib = mib * 10 + static_cast<std::uint64_t>(c - '0');
        }
        gpu.memory_gb = number ? static_cast<std::uint32_t>((mib + 512) / 1024) : 0;
        gpu.compute_cap = std::string(fields[2]);
        gpus.push_back(std::move(gpu));
    }
    return gpus;
}

std::uint32_t total_gpu_vram_gb(const std::vector<GpuInfo>& gpus, std::uint32_t ram_gb) {
    if (gpus.size() == 1 && gpus[0].memory_gb == 0 && ram_gb > 0) return ram_gb;
    std::uint64_t total = 0;
    for (const auto& g : gpus) total += g.memory_gb;
    return total > 0xFFFFFFFFULL ? 0xFFFFFFFFU : static_cast<std::uint32_t>(total);
}

HostHardware probe_hardware() {
    HostHardware hw;
#if defined(__x86_64__)
    hw.cpu_arch = "x86_64";
#elif defined(__aarch64__)
    hw.cpu_arch = "aarch64";
#else
    hw.cpu_arch = "unknown";
#endif
    hw.cpu_count = std::thread::hardware_concurrency();
    if (hw.cpu_count == 0) hw.cpu_count = 4;
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long page = ::sysconf(_SC_PAGESIZE);
    if (pages > 0 && page > 0) {
        hw.ram_gb = static_cast<std::uint32_t>(
            (static_cast<unsigned long long>(pages) * static_cast<unsigned long long>(page)) >> 30);
    }
    bool ok = false;
    const std::string out = run_nvidia_smi(ok);
    if (ok) hw.gpus = parse_gpu_csv(out);
    hw.gpu_vram_gb = total_gpu_vram_gb(hw.gpus, hw.ram_gb);
    return hw;
}

const HostHardware& host_hardware() {
    static const HostHardware hw = probe_hardware();
    return hw;
}

}  // namespace velkor::types
